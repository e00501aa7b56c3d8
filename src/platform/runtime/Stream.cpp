/*
 * Implements the stream family. TStream builds exact reads, exact writes, sizing and copying on
 * the four primitives each subclass provides. TBufferStream keeps its bytes in a vector or string
 * with its own position, and TFileStream maps the primitives onto a POSIX file descriptor.
 * TMemoryStream loads and saves whole files through a TFileStream.
 */
#include "platform/runtime/Stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

int64_t TStream::Size()
{
  // Size is found by seeking, so the position is saved first and restored after the seek to the
  // end.
  const int64_t pos = Seek(0, TSeekOrigin::soCurrent);
  const int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count)
{
  // A zero count never calls Read at all.
  if (count != 0 && Read(buffer, count) != count)
    throw EReadError();
}

void TStream::WriteBuffer(const void* buffer, int64_t count)
{
  if (count != 0 && Write(buffer, count) != count)
    throw EWriteError();
}

int64_t TStream::CopyFrom(TStream& source, int64_t count)
{
  // Count 0 rewinds source and takes its whole size; any other count copies from source's current
  // position.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  const int64_t total = count;
  // The buffer holds at most 64 KiB, so 150000 bytes move as 65536, 65536 and 18928.
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(count, 1 << 16)));
  while (count > 0) {
    const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(chunk.size()));
    source.ReadBuffer(chunk.data(), n);
    WriteBuffer(chunk.data(), n);
    count -= n;
  }
  return total;
}

template <typename Buffer>
int64_t TBufferStream<Buffer>::Read(void* buffer, int64_t count)
{
  // The count is clamped to what lies between the position and the end; a position past the end
  // gives 0, never a negative count.
  const int64_t n = std::max<int64_t>(0, std::min(count, Size() - FPosition));
  if (n > 0)
    std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

template <typename Buffer>
int64_t TBufferStream<Buffer>::Write(const void* buffer, int64_t count)
{
  if (count <= 0)
    return 0;
  // Growing the buffer value-initialises the new bytes, so a gap left by seeking past the end
  // reads back as zeros.
  if (FPosition + count > Size())
    FData.resize(static_cast<size_t>(FPosition + count));
  std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition += count;
  return count;
}

template <typename Buffer>
int64_t TBufferStream<Buffer>::Seek(int64_t offset, TSeekOrigin origin)
{
  int64_t base = 0;
  switch (origin) {
  case TSeekOrigin::soBeginning: base = 0; break;
  case TSeekOrigin::soCurrent: base = FPosition; break;
  case TSeekOrigin::soEnd: base = Size(); break;
  }
  // Only the start is a bound: a negative target stops at 0, and a target beyond the end is kept.
  FPosition = std::max<int64_t>(0, base + offset);
  return FPosition;
}

template <typename Buffer>
void TBufferStream<Buffer>::SetSize(int64_t newSize)
{
  FData.resize(static_cast<size_t>(std::max<int64_t>(0, newSize)));
  FPosition = std::min(FPosition, Size());
}

// The member bodies live in this file, so both buffer types are instantiated here to match the
// header's extern declarations.
template class TBufferStream<std::vector<uint8_t>>;
template class TBufferStream<std::string>;

void TMemoryStream::Clear()
{
  FData.clear();
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& stream)
{
  stream.SetPosition(0);
  const int64_t size = stream.Size();
  SetSize(size);
  stream.ReadBuffer(FData.data(), size);
  FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream& stream)
{
  stream.WriteBuffer(FData.data(), Size());
}

void TMemoryStream::LoadFromFile(const std::string& fileName)
{
  TFileStream file(fileName, fmOpenRead);
  LoadFromStream(file);
}

void TMemoryStream::SaveToFile(const std::string& fileName)
{
  TFileStream file(fileName, fmCreate);
  SaveToStream(file);
}

TFileStream::TFileStream(const std::string& fileName, uint32_t mode) : FFileName(fileName)
{
  int flags = O_CLOEXEC;
  // fmCreate is tested first because its low two bits are 0, which would otherwise read as
  // fmOpenRead.
  if (mode == fmCreate)
    flags |= O_RDWR | O_CREAT | O_TRUNC;
  else if ((mode & 3) == fmOpenWrite)
    flags |= O_WRONLY;
  else if ((mode & 3) == fmOpenReadWrite)
    flags |= O_RDWR;
  else
    flags |= O_RDONLY;
  FHandle = ::open(fileName.c_str(), flags, 0644);
  if (FHandle < 0) {
    const std::string reason = std::strerror(errno);
    if (mode == fmCreate)
      throw EFOpenError("Cannot create file \"" + fileName + "\". " + reason);
    throw EFOpenError("Cannot open file \"" + fileName + "\". " + reason);
  }
}

TFileStream::~TFileStream()
{
  if (FHandle >= 0)
    ::close(FHandle);
}

// Repeats a system call until count bytes have moved, it fails, or it reaches the end of the
// file; an interrupted call is simply tried again. Returns the bytes moved.
template <typename Transfer>
static int64_t TransferAll(int64_t count, Transfer transfer)
{
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = transfer(done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR)
      continue;
    // A return of 0 is the end of the file for read, and it ends the loop with done short of
    // count.
    if (n <= 0)
      break;
    done += n;
  }
  return done;
}

int64_t TFileStream::Read(void* buffer, int64_t count)
{
  auto* p = static_cast<uint8_t*>(buffer);
  return TransferAll(count, [&](int64_t done, size_t n) { return ::read(FHandle, p + done, n); });
}

int64_t TFileStream::Write(const void* buffer, int64_t count)
{
  const auto* p = static_cast<const uint8_t*>(buffer);
  return TransferAll(count, [&](int64_t done, size_t n) { return ::write(FHandle, p + done, n); });
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin)
{
  const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                     : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                         : SEEK_END;
  const off_t pos = ::lseek(FHandle, offset, whence);
  return pos < 0 ? -1 : pos;
}

void TFileStream::SetSize(int64_t newSize)
{
  if (::ftruncate(FHandle, newSize) != 0)
    throw EWriteError();
  // The descriptor may sit past a shortened end, so it is pulled back to the new size.
  if (Position() > newSize)
    SetPosition(newSize);
}
