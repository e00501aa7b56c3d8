/*
 * Presents a wrapped file either as it is or as a list of held-back changes would leave it. While
 * no change is pending and nothing is captured, every call passes straight to the wrapped file.
 * Otherwise writes and size changes are queued in FPending, and reads rebuild the requested range
 * from the stored bytes with each change laid over it in order. FBasePosition caches where the
 * wrapped file stands so repeated sequential reads skip a seek; any call that may move the wrapped
 * file resets it to -1. BeginCapture must precede writes meant to be held, and ApplyPending
 * replays the queue in the order it was built.
 */
#include "storage/stores/HeldWritesFile.h"

#include <algorithm>
#include <cstring>

#include "platform/runtime/Exception.h"

// The base-class fields are read from base before FBase takes it over; members are initialised
// after the base class, so base is still valid here.
THeldWritesFile::THeldWritesFile(PAbstractFile base)
  : TAbstractFile(base->Owner(), base->Exclusive(), base->ReadOnly(), base->Name()), FBase(std::move(base))
{
}

void THeldWritesFile::BeginCapture(int64_t directFrom)
{
  FCapturing = true;
  FDirectFrom = directFrom;
}

void THeldWritesFile::AddPending(TPendingChange change)
{
  FPending.push_back(std::move(change));
}

bool THeldWritesFile::TakeDirectWrites()
{
  const bool written = FDirectWrites;
  FDirectWrites = false;
  return written;
}

int64_t THeldWritesFile::StoredSize()
{
  // The wrapped file's position is forgotten, so the next BaseSeek seeks again.
  FBasePosition = -1;
  return FBase->GetSize();
}

std::vector<uint8_t> THeldWritesFile::StoredHead(size_t limit)
{
  const int64_t size = StoredSize();
  // The length is the stored size clamped to [0, limit]: a 100-byte file with a limit of 32 gives
  // 32 bytes, and an empty file gives none.
  std::vector<uint8_t> head(static_cast<size_t>(std::clamp<int64_t>(size, 0, static_cast<int64_t>(limit))));
  if (!head.empty()) {
    if (!BaseSeek(0))
      throw EReadError();
    FBase->ReadBuffer(head.data(), static_cast<int32_t>(head.size()));
    FBasePosition = -1;
  }
  return head;
}

void THeldWritesFile::SetReadOnly(bool value)
{
  FBase->SetReadOnly(value);
  FReadOnly = FBase->ReadOnly();
  FBasePosition = -1;
}

void THeldWritesFile::Open(bool create)
{
  FBase->Open(create);
  FBasePosition = -1;
}

bool THeldWritesFile::BaseSeek(int64_t position)
{
  if (FBasePosition != position)
    FBasePosition = FBase->Seek(position, 0);
  return FBasePosition == position;
}

int64_t THeldWritesFile::GetSize()
{
  if (FPending.empty())
    return FBase->GetSize();
  int64_t size = FBase->GetSize();
  FBasePosition = -1;
  // (Ends past the largest size are held at it: changes read back from a journal are checked
  // before they come here, this only keeps the sum from wrapping.)
  for (const TPendingChange& change : FPending) {
    const int64_t length = int64_t(change.Bytes.size());
    const int64_t end = change.Offset > INT64_MAX - length ? INT64_MAX : change.Offset + length;
    // The changes are folded in order, so a size change overrides all earlier writes. Stored 100,
    // then 10 bytes at 95 gives 105, a size change to 50 gives 50, and 4 bytes at 60 gives 64.
    size = change.IsSizeChange() ? change.NewSize : std::max<int64_t>(size, end);
  }
  return size;
}

int64_t THeldWritesFile::Seek(int64_t offset, uint16_t origin)
{
  int64_t target;
  switch (origin) {
    case 0: target = offset; break;
    case 1: target = FPosition + offset; break;
    case 2: target = GetSize() + offset; break;
    default: return -1;
  }
  // A negative target fails and leaves FPosition unchanged; the wrapped file is never moved here.
  if (target < 0)
    return -1;
  FPosition = target;
  return FPosition;
}

int32_t THeldWritesFile::Read(void* buffer, int32_t count)
{
  if (count < 0)
    return -1;
  if (FPending.empty()) {
    if (!BaseSeek(FPosition))
      return -1;
    const int32_t n = FBase->Read(buffer, count);
    FBasePosition = n >= 0 ? FPosition + n : -1;
    if (n > 0)
      FPosition += n;
    return n;
  }
  // The file as the pending changes leave it: the stored bytes, then each change in order.
  const int64_t size = GetSize();
  if (FPosition >= size)
    return 0;
  const int64_t n = std::min<int64_t>(count, size - FPosition);
  auto* out = static_cast<uint8_t*>(buffer);
  // Only the part of the window below the stored size comes from disk. The rest starts as zeros
  // for the overlay. At position 90, count 20, stored size 100 and one 4-byte write at 104, n is
  // 18, 10 bytes are read, 8 are zeroed, and the write lands at out + 14.
  const int64_t stored = std::clamp<int64_t>(FBase->GetSize() - FPosition, 0, n);
  FBasePosition = -1;
  if (stored > 0) {
    if (!BaseSeek(FPosition))
      return -1;
    const int32_t got = FBase->Read(out, static_cast<int32_t>(stored));
    FBasePosition = -1;
    if (got != stored)
      return -1;
  }
  std::memset(out + stored, 0, static_cast<size_t>(n - stored));
  const int64_t from = FPosition, to = FPosition + n;
  for (const TPendingChange& change : FPending) {
    if (change.IsSizeChange()) {
      // Bytes cut off and grown back read as zeros.
      if (change.NewSize < to)
        std::memset(out + std::max<int64_t>(change.NewSize, from) - from, 0,
                    static_cast<size_t>(to - std::max<int64_t>(change.NewSize, from)));
      continue;
    }
    const int64_t start = std::max<int64_t>(change.Offset, from);
    const int64_t end = std::min<int64_t>(change.Offset + int64_t(change.Bytes.size()), to);
    if (start < end)
      std::memcpy(out + (start - from), change.Bytes.data() + (start - change.Offset), static_cast<size_t>(end - start));
  }
  FPosition += n;
  return static_cast<int32_t>(n);
}

bool THeldWritesFile::WritesDirect(int64_t offset, int64_t count) const
{
  // Without pending changes or a capture there is nothing to keep in order, so even a zero count
  // passes through.
  if (FPending.empty() && !FCapturing)
    return true;
  if (!FCapturing || offset < FDirectFrom)
    return false;
  // Past every pending change, and with no size change pending, so that reads and the later
  // replay of the pending changes agree with the order the changes were made in.
  for (const TPendingChange& change : FPending)
    if (change.IsSizeChange() || change.Offset + int64_t(change.Bytes.size()) > offset)
      return false;
  // A zero count means a truncation, which must be queued as a size change.
  return count > 0;
}

int32_t THeldWritesFile::Write(const void* buffer, int32_t count)
{
  if (count < 0 || FReadOnly)
    return -1;
  if (WritesDirect(FPosition, count)) {
    if (!BaseSeek(FPosition))
      return -1;
    const int32_t n = FBase->Write(buffer, count);
    TakeWriteError(*FBase);
    FBasePosition = n >= 0 ? FPosition + n : -1;
    if (n > 0) {
      FPosition += n;
      if (FCapturing)
        FDirectWrites = true;
      FileWriteHook("write");
    }
    return n;
  }
  if (count == 0) {
    // A zero-byte write truncates at the position, as it does on the wrapped disk file, so it
    // becomes a pending size change.
    SetSize(FPosition);
    return 0;
  }
  TPendingChange change;
  change.Offset = FPosition;
  change.Bytes.assign(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + count);
  FPending.push_back(std::move(change));
  FPosition += count;
  return count;
}

void THeldWritesFile::SetSize(int64_t newSize)
{
  if (FPending.empty() && !FCapturing) {
    FBase->SetSize(newSize);
    FBasePosition = -1;
    FileWriteHook("size");
    return;
  }
  if (FReadOnly)
    throw EWriteError("TAbstractFile.WriteBuffer - Stream write error");
  TPendingChange change;
  // Negative sizes are held as 0, because a negative NewSize would mark a write.
  change.NewSize = std::max<int64_t>(newSize, 0);
  FPending.push_back(std::move(change));
}

void THeldWritesFile::ApplyOne(const TPendingChange& change)
{
  FBasePosition = -1;
  if (change.IsSizeChange()) {
    FBase->SetSize(change.NewSize);
    return;
  }
  // A seek that lands elsewhere raises rather than writing the bytes at the wrong offset.
  if (FBase->Seek(change.Offset, 0) != change.Offset)
    throw EWriteError("TAbstractFile.WriteBuffer - Stream write error");
  FBase->WriteBuffer(change.Bytes.data(), static_cast<int32_t>(change.Bytes.size()));
}
