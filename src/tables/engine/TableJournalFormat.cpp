#include "tables/engine/TableJournalFormat.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/cipher/Cipher.h"
#include "platform/runtime/ByteCodec.h"

namespace TableJournal {

namespace {

constexpr char kMagic1[8] = {'T', 'B', 'L', 'J', 'R', 'N', 'L', '1'};
constexpr char kMagic2[8] = {'T', 'B', 'L', 'J', 'R', 'N', 'L', '2'};
constexpr char kEnd[8] = {'T', 'B', 'L', 'J', 'E', 'N', 'D', '.'};
constexpr size_t kTail = 4 + 8;
constexpr uint8_t kCreationMark = 1;

template <typename T>
void Append(std::vector<uint8_t>& out, T value)
{
  const size_t at = out.size();
  out.resize(at + sizeof(T));
  PutLE<T>(out.data() + at, value);
}

// Reads forward through a journal's body; every read checks the bytes are there.
class TReader {
public:
  TReader(const std::vector<uint8_t>& in, size_t pos, size_t end) : FIn(in), FPos(pos), FEnd(end) {}
  bool Has(size_t n) const { return FEnd - FPos >= n; }
  template <typename T>
  bool Get(T& value)
  {
    if (!Has(sizeof(T)))
      return false;
    value = GetLE<T>(FIn.data() + FPos);
    FPos += sizeof(T);
    return true;
  }
  bool Bytes(size_t n, std::vector<uint8_t>& out)
  {
    if (!Has(n))
      return false;
    out.assign(FIn.begin() + static_cast<ptrdiff_t>(FPos), FIn.begin() + static_cast<ptrdiff_t>(FPos + n));
    FPos += n;
    return true;
  }
  bool AtEnd() const { return FPos == FEnd; }

private:
  const std::vector<uint8_t>& FIn;
  size_t FPos, FEnd;
};

// Per change of one file, the smallest size a later size change gives the file: the change's
// bytes past it never reach the disk, so the journal leaves them out.
std::vector<int64_t> CutsAfter(const std::vector<TPendingChange>& changes)
{
  std::vector<int64_t> cutAfter(changes.size() + 1, std::numeric_limits<int64_t>::max());
  for (size_t i = changes.size(); i-- > 0;)
    cutAfter[i] = changes[i].IsSizeChange() ? std::min(cutAfter[i + 1], changes[i].NewSize) : cutAfter[i + 1];
  cutAfter.erase(cutAfter.begin());
  return cutAfter;
}

// The bytes of a write that the journal keeps.
size_t KeptBytes(const TPendingChange& change, int64_t cutAfter)
{
  if (change.Offset >= cutAfter)
    return 0;
  return static_cast<size_t>(std::min<int64_t>(int64_t(change.Bytes.size()), cutAfter - change.Offset));
}

}  // namespace

std::vector<uint8_t> Encode(bool creating, const std::array<THeldWritesFile*, 4>& files)
{
  std::array<std::vector<int64_t>, 4> cuts;
  int32_t count = 0;
  size_t bytes = 0;
  for (size_t k = 0; k < files.size(); ++k) {
    if (!files[k] || !files[k]->HasPending())
      continue;
    const auto& changes = files[k]->Pending();
    cuts[k] = CutsAfter(changes);
    for (size_t i = 0; i < changes.size(); ++i) {
      const size_t kept = changes[i].IsSizeChange() ? 0 : KeptBytes(changes[i], cuts[k][i]);
      if (changes[i].IsSizeChange() || kept > 0) {
        ++count;
        bytes += 14 + kept;
      }
    }
  }
  std::vector<uint8_t> out(kMagic2, kMagic2 + 8);
  out.reserve(9 + 4 * (1 + 8 + 2 + kIdentityBytes) + 4 + bytes + kTail);
  out.push_back(creating ? kCreationMark : 0);
  for (size_t k = 0; k < files.size(); ++k) {
    if (!files[k] || !files[k]->HasPending()) {
      out.push_back(0);
      continue;
    }
    const std::vector<uint8_t> head = files[k]->StoredHead(kIdentityBytes);
    out.push_back(1);
    Append<int64_t>(out, files[k]->StoredSize());
    Append<uint16_t>(out, static_cast<uint16_t>(head.size()));
    out.insert(out.end(), head.begin(), head.end());
  }
  Append<int32_t>(out, count);
  for (size_t k = 0; k < files.size(); ++k) {
    if (cuts[k].empty())
      continue;
    const auto& changes = files[k]->Pending();
    for (size_t i = 0; i < changes.size(); ++i) {
      const TPendingChange& change = changes[i];
      const size_t kept = change.IsSizeChange() ? 0 : KeptBytes(change, cuts[k][i]);
      if (!change.IsSizeChange() && kept == 0)
        continue;
      out.push_back(static_cast<uint8_t>(k));
      out.push_back(change.IsSizeChange() ? 1 : 0);
      Append<int64_t>(out, change.IsSizeChange() ? change.NewSize : change.Offset);
      Append<int32_t>(out, static_cast<int32_t>(kept));
      out.insert(out.end(), change.Bytes.begin(), change.Bytes.begin() + static_cast<ptrdiff_t>(kept));
    }
  }
  Append<uint32_t>(out, Crc32(out.data(), out.size()));
  out.insert(out.end(), kEnd, kEnd + 8);
  return out;
}

bool Decode(const std::vector<uint8_t>& in, TContent& content)
{
  content = TContent();
  if (in.size() < 9 + 4 + kTail || std::memcmp(in.data() + in.size() - 8, kEnd, 8) != 0)
    return false;
  const bool second = std::memcmp(in.data(), kMagic2, 8) == 0;
  if (!second && std::memcmp(in.data(), kMagic1, 8) != 0)
    return false;
  const size_t body = in.size() - kTail;
  if (GetLE<uint32_t>(in.data() + body) != Crc32(in.data(), body))
    return false;
  content.Creating = (in[8] & kCreationMark) != 0;
  TReader reader(in, 9, body);
  if (second)
    for (TFileChanges& file : content.Files) {
      uint8_t present = 0;
      if (!reader.Get(present) || present > 1)
        return false;
      if (!present)
        continue;
      uint16_t length = 0;
      file.Identified = true;
      if (!reader.Get(file.SizeBefore) || !reader.Get(length) || file.SizeBefore < 0 || length > kIdentityBytes ||
          int64_t{length} > file.SizeBefore || (length < kIdentityBytes && int64_t{length} != file.SizeBefore) ||
          !reader.Bytes(length, file.HeadBefore))
        return false;
    }
  int32_t count = 0;
  if (!reader.Get(count) || count < 0)
    return false;
  for (int32_t i = 0; i < count; ++i) {
    uint8_t file = 0, kind = 0;
    int64_t where = 0;
    int32_t length = 0;
    if (!reader.Get(file) || !reader.Get(kind) || !reader.Get(where) || !reader.Get(length))
      return false;
    if (file >= content.Files.size() || kind > 1 || where < 0 || length < 0 || (kind == 1 && length != 0))
      return false;
    // A file the journal changes is one it describes.
    if (second && !content.Files[file].Identified)
      return false;
    TPendingChange change;
    if (kind == 1) {
      change.NewSize = where;
    } else {
      change.Offset = where;
      if (!reader.Bytes(size_t(length), change.Bytes))
        return false;
    }
    content.Files[file].Changes.push_back(std::move(change));
  }
  return reader.AtEnd();
}

std::string Check(const TFileChanges& journal, const TFileState& now)
{
  if (journal.Changes.empty())
    return {};
  // How far the changes carry the file from its size now: every byte past its end must come
  // from the journal's own writes. A genuine journal writes its appends end to end (its writes
  // past a later cut are cut when it is written), so whatever part of it the file took already,
  // no change finds a gap before it; the writes' total is left as slack.
  int64_t written = 0;
  for (const TPendingChange& change : journal.Changes)
    written += int64_t(change.Bytes.size());
  int64_t size = now.Missing ? 0 : now.Size, gaps = 0;
  for (const TPendingChange& change : journal.Changes) {
    const int64_t end = change.IsSizeChange() ? change.NewSize : change.Offset;
    const int64_t length = change.IsSizeChange() ? 0 : int64_t(change.Bytes.size());
    if (end > std::numeric_limits<int64_t>::max() - length)
      return "a change past the largest file size";
    // Compared without adding: a change at the largest offset must not wrap the sum of gaps.
    if (end > size) {
      if (end - size > written - gaps)
        return "a change far past the end of the file";
      gaps += end - size;
    }
    size = change.IsSizeChange() ? change.NewSize : std::max(size, end + length);
  }
  if (!journal.Identified)
    return {};
  // Every first byte holds what it held when the journal was written, or a value the journal
  // puts there (its changes taken or not, in any mix).
  for (size_t b = 0; b < kIdentityBytes; ++b) {
    const bool present = b < now.Head.size();
    const bool before = b < journal.HeadBefore.size();
    if (!present && !before)
      continue;
    bool fits = present ? before && now.Head[b] == journal.HeadBefore[b] : false;
    for (const TPendingChange& change : journal.Changes) {
      if (fits)
        break;
      if (change.IsSizeChange()) {
        // Cut below this byte: gone, or zero when grown back.
        fits = int64_t(b) >= change.NewSize && (!present || now.Head[b] == 0);
      } else if (present && int64_t(b) >= change.Offset && int64_t(b) < change.Offset + int64_t(change.Bytes.size())) {
        fits = now.Head[b] == change.Bytes[b - size_t(change.Offset)];
      }
    }
    if (!fits && present && !before)
      fits = now.Head[b] == 0;
    if (!fits)
      return "the file is not the one the journal was written for";
  }
  return {};
}

}  // namespace TableJournal
