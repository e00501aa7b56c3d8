/*
 * Holds the container's directory: fixed-size item records packed kDirItemSize apart on a chain of
 * directory pages. TDIRManager reads the whole chain once at construction and decodes it into a
 * TDIRArray, which indexes the live items in two sorted arrays, one by name and one by parent.
 * Every change goes through TDIRArray first, then rewrites the single directory page that holds
 * the record. New items reuse deleted slots before the chain grows, and a new page is linked in
 * and counted in the header. Path helpers step a character at a time through the lead-byte table
 * of the name code page, so a trail byte equal to a separator never splits a name. A search keeps
 * its matches in a list per handle, which FindNext steps through and FindClose frees.
 */
#include "storage/container/Directory.h"

#include "platform/runtime/ByteCodec.h"
#include "platform/runtime/Exception.h"
#include "platform/system/UserLocale.h"
#include "storage/base/Collation.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <random>
#include <set>

// Once the directory has more pages than this, new directory pages are requested with the uniform
// flag set.
int DirUniformThreshold = 8;
// Zero means the user's code page is used (see NameLeadBytes).
int ContainerNameCodePage = 0;

namespace {
namespace Item {
// Byte offsets within one kDirItemSize record. The name takes NameSize bytes starting at Name, so
// 224 + 260 = 484 is where Serial begins.
constexpr int FirstMapPage = 0, Size = 4, CreationTime = 12, LastWriteTime = 20, LastAccessTime = 28,
              Attributes = 36, Parent = 40, PasswordRecord = 48, IsFolder = 220, Deleted = 221,
              HasPassword = 222, Name = 224, NameSize = 260, Serial = 484;
}

constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;  // 1970-01-01 in 100-ns since 1601

bool IsSeparator(char c)
{
  return c == '/' || c == '\\';
}

// The lead bytes of the code page names are written in. In a double-byte code page a trail byte
// may have the value of '\\' and is part of its character, so paths are walked a character at a
// time. Kept for the life of the process, never freed: the engine's exit handler still closes
// tables (and looks up their files) after the code page tables of the locale are gone.
const std::bitset<256>& NameLeadBytes()
{
  static std::mutex* lock = new std::mutex;
  // Each code page's table is computed once, under the mutex. The returned reference stays valid
  // because std::map never moves its entries when others are added.
  static auto* leads = new std::map<int, std::bitset<256>>;
  const int cp = ContainerNameCodePage != 0 ? ContainerNameCodePage : UserCodePage();
  std::lock_guard<std::mutex> guard(*lock);
  auto it = leads->find(cp);
  if (it == leads->end()) {
    std::bitset<256> lead;
    for (int c = 0; c < 256; ++c)
      lead[size_t(c)] = IsLeadByte(uint8_t(c), cp);
    it = leads->emplace(cp, lead).first;
  }
  return it->second;
}

// The position after the character at path[i]: a lead byte with a byte after it starts two.
size_t NextChar(const std::string& path, size_t i, const std::bitset<256>& leads)
{
  // A lead byte in the last position counts as a single byte, so a walk never steps past the end.
  // For example, in a 3-byte path with a lead byte at index 2, the next position is 3.
  return i + (leads.test(uint8_t(path[i])) && i + 1 < path.size() ? 2 : 1);
}

// Whether a name that should be one name holds a separator (a character of its own, never a
// trail byte), or is a walk step; such a name is refused.
bool IsBadItemName(const std::string& name)
{
  // Empty names and the walk steps "." and ".." are refused before any scan.
  if (name.empty() || name == "." || name == "..") return true;
  const auto& leads = NameLeadBytes();
  for (size_t i = 0; i < name.size(); i = NextChar(name, i, leads))
    if (IsSeparator(name[i])) return true;
  return false;
}
}  // namespace

std::string CutItemName(const std::string& name)
{
  // Names no longer than kMaxItemName are kept whole.
  if (name.size() <= kMaxItemName)
    return name;
  // At a character's edge: half a two-byte character would name another file.
  const auto& leads = NameLeadBytes();
  size_t end = 0;
  while (end < name.size()) {
    const size_t next = NextChar(name, end, leads);
    // The cut stops before any character whose end would pass kMaxItemName, so a two-byte
    // character straddling the limit is dropped whole.
    if (next > kMaxItemName)
      break;
    end = next;
  }
  return name.substr(0, end);
}

void EncodeDirItem(const TDirItem& item, uint8_t* raw)
{
  // Zeroing the whole record leaves unused name bytes and gaps as zero, so a name shorter than
  // NameSize is NUL-terminated for strnlen when it is decoded.
  std::memset(raw, 0, kDirItemSize);
  PutLE<int32_t>(raw + Item::FirstMapPage, item.FirstMapPage);
  PutLE<int64_t>(raw + Item::Size, item.Size);
  PutLE<uint64_t>(raw + Item::CreationTime, item.CreationTime);
  PutLE<uint64_t>(raw + Item::LastWriteTime, item.LastWriteTime);
  PutLE<uint64_t>(raw + Item::LastAccessTime, item.LastAccessTime);
  PutLE<int32_t>(raw + Item::Attributes, item.Attributes);
  PutLE<int32_t>(raw + Item::Parent, item.Parent);
  std::memcpy(raw + Item::PasswordRecord, item.PasswordRecord, kPasswordRecordSize);
  raw[Item::IsFolder] = item.IsFolder;
  raw[Item::Deleted] = item.Deleted;
  raw[Item::HasPassword] = item.HasPassword;
  std::string name = CutItemName(item.Name);
  std::memcpy(raw + Item::Name, name.data(), name.size());
  PutLE<uint64_t>(raw + Item::Serial, item.Serial);
}

bool DecodeDirItem(const uint8_t* raw, TDirItem& item)
{
  item.FirstMapPage = GetLE<int32_t>(raw + Item::FirstMapPage);
  item.Size = GetLE<int64_t>(raw + Item::Size);
  item.CreationTime = GetLE<uint64_t>(raw + Item::CreationTime);
  item.LastWriteTime = GetLE<uint64_t>(raw + Item::LastWriteTime);
  item.LastAccessTime = GetLE<uint64_t>(raw + Item::LastAccessTime);
  item.Attributes = GetLE<int32_t>(raw + Item::Attributes);
  item.Parent = GetLE<int32_t>(raw + Item::Parent);
  std::memcpy(item.PasswordRecord, raw + Item::PasswordRecord, kPasswordRecordSize);
  item.IsFolder = raw[Item::IsFolder] != 0;
  item.Deleted = raw[Item::Deleted] != 0;
  item.HasPassword = raw[Item::HasPassword] != 0;
  const char* name = reinterpret_cast<const char*>(raw + Item::Name);
  size_t len = strnlen(name, Item::NameSize);
  item.Name.assign(name, len);
  item.Serial = GetLE<uint64_t>(raw + Item::Serial);
  // A record is valid only if a NUL falls within NameSize, the size is not negative, and the first
  // map page is -1 (no map) or higher. Load refuses any record that fails.
  return len < Item::NameSize && item.Size >= 0 && item.FirstMapPage >= -1;
}

uint64_t NewItemSerial()
{
  // Drawn from the system for each item (never from a generator a forked program would share);
  // a system without a source still gets serials that differ within a process and between
  // processes.
  try {
    std::random_device source;
    const uint64_t serial = uint64_t(source()) << 32 | source();
    // A zero draw falls back to the counter formula. That formula always sets the low bit, so
    // neither path returns zero.
    if (serial != 0)
      return serial;
  } catch (const std::exception&) {
  }
  static std::atomic<uint64_t> count{0};
  // The process id, the time in seconds and a per-process counter are mixed with XOR, so calls
  // within one process differ by the counter.
  return (uint64_t(getpid()) << 40 ^ uint64_t(std::time(nullptr)) << 8 ^ ++count) | 1;
}

bool AccessStampIsStale(uint64_t lastAccess, uint64_t lastWrite, uint64_t now)
{
  constexpr uint64_t kDay = 24ULL * 3600 * 10000000;  // in the 100 ns ticks of a file time
  // A stamp is stale when it is older than the last write, or a full day (in 100 ns ticks) older
  // than now.
  return lastAccess < lastWrite || lastAccess + kDay <= now;
}

uint64_t CurrentFileTime()
{
  std::time_t now = std::time(nullptr);
  // The conversion asks the system for the time zone every time: once a second is enough.
  thread_local std::time_t lastNow = -1;
  thread_local uint64_t lastTime = 0;
  // Each thread caches the result for the current second.
  if (now == lastNow) return lastTime;
  lastNow = now;
  std::tm local{};
  localtime_r(&now, &local);
  // For example, 12:00:07 becomes 12:00:06. A tm_isdst of -1 lets mktime decide whether daylight
  // time applies.
  local.tm_sec -= local.tm_sec % 2;  // DOS times count in two-second steps
  local.tm_isdst = -1;
  std::time_t back = std::mktime(&local);
  // Seconds are scaled to 100 ns ticks and then shifted by the epoch offset.
  lastTime = uint64_t(int64_t(back)) * 10000000ULL + kUnixEpochAsFileTime;
  return lastTime;
}

int32_t FileTimeToDosDateTime(uint64_t fileTime)
{
  // Times before 1970, or before tm_year 80, give 0.
  if (fileTime < kUnixEpochAsFileTime) return 0;
  std::time_t t = static_cast<std::time_t>((fileTime - kUnixEpochAsFileTime) / 10000000ULL);
  std::tm local{};
  if (!localtime_r(&t, &local) || local.tm_year < 80) return 0;
  uint32_t date = uint32_t((local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
  // Hour, minute and half-seconds are packed from bit 11, bit 5 and bit 0. For example, 2:30:10
  // becomes 2<<11 | 30<<5 | 5. The date fields are packed the same way, from bit 9, bit 5 and bit
  // 0.
  uint32_t time = uint32_t(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
  // The date goes in the high 16 bits and the time in the low 16.
  return static_cast<int32_t>(date << 16 | time);
}

std::string FirstOverlongName(const std::string& path)
{
  const auto& leads = NameLeadBytes();
  size_t start = 0;
  // Each component is measured when a separator or the end is reached. The first component longer
  // than kMaxItemName is returned, or an empty string if none is.
  for (size_t i = 0;; i = NextChar(path, i, leads)) {
    if (i == path.size() || IsSeparator(path[i])) {
      if (i - start > kMaxItemName)
        return path.substr(start, i - start);
      if (i == path.size())
        return {};
      start = i + 1;
    }
  }
}

bool SplitPath(const std::string& path, std::string& folder, std::string& name)
{
  // Paths of fewer than two bytes are never split.
  if (path.size() < 2) return false;
  // The last character is not a split point: a trailing separator belongs to the name.
  size_t split = std::string::npos, last = 0;
  const auto& leads = NameLeadBytes();
  for (size_t i = 0; i < path.size(); i = NextChar(path, i, leads)) {
    last = i;
    if (IsSeparator(path[i]) && i + 1 < path.size()) split = i;
  }
  if (split == std::string::npos) return false;
  // Examples: "\\a" splits into folder "\\" and name "a". "x\\y\\" splits at index 1, since its
  // final separator is not a split point, so the name "y\\" loses its trailing separator and
  // becomes "y".
  folder = split == 0 ? std::string("\\") : path.substr(0, split);
  name = path.substr(split + 1);
  if (IsSeparator(path[last])) name.pop_back();
  return true;
}

bool WildcardMatch(const std::string& name, const std::string& mask, bool ignoreCase)
{
  // "*.*" matches every name, including names with no dot.
  if (mask == "*.*") return true;
  auto same = [ignoreCase](unsigned char a, unsigned char b) {
    if (a == b) return true;
    // Letters fold when their codes differ by 32. For example, 'a' (97) and 'A' (65) give 97 & 65
    // = 65, so they match.
    return ignoreCase && (a > b ? a - b : b - a) == 32 && (a & b) >= 65;
  };
  // Each (star, name position) pair is tried at most once, so many stars cannot take exponential time.
  std::vector<size_t> stars;
  for (size_t j = 0; j < mask.size(); ++j)
    if (mask[j] == '*') stars.push_back(j);
  // One flag per star and name position. For example, 2 stars and a 5-byte name give 2 * 6 = 12
  // flags.
  std::vector<bool> failed(stars.size() * (name.size() + 1), false);
  auto walk = [&](auto&& self, size_t i, size_t j) -> bool {
    for (;;) {
      // A star that ends the mask matches any rest, including an empty one.
      if (mask.size() - j == 1 && mask[j] == '*') return true;
      if (i == name.size()) return j == mask.size();
      if (j == mask.size()) return false;
      if (mask[j] == '*') {
        // Stars were collected in ascending order, so lower_bound gives this star's ordinal.
        size_t star = std::lower_bound(stars.begin(), stars.end(), j) - stars.begin();
        for (size_t k = i; k < name.size(); ++k) {
          size_t slot = star * (name.size() + 1) + k;
          if (failed[slot]) continue;
          if (self(self, k, j + 1)) return true;
          // Whether the rest of the mask matches depends only on (star, k), so a failure recorded
          // here is never tried again.
          failed[slot] = true;
        }
        return false;
      }
      if (mask[j] != '?' && !same(static_cast<unsigned char>(name[i]), static_cast<unsigned char>(mask[j])))
        return false;
      ++i;
      ++j;
    }
  };
  return walk(walk, 0, 0);
}

// ---- TDIRArray --------------------------------------------------------------------------------

TDIRArray::~TDIRArray()
{
  Clear();
}

void TDIRArray::Clear()
{
  // Every open search list is freed along with the items.
  for (auto* s : FSearches) delete s;
  FSearches.clear();
  FItems.clear();
  FNameIndex.Clear();
  FParentIndex.Clear();
  FIndexCount = 0;
}

int TDIRArray::CompareKey(int itemNo, const TDirItem& key, bool byName) const
{
  const TDirItem& it = FItems[size_t(itemNo)];
  // Names compare through the collated case-insensitive comparison, and parents compare as
  // numbers.
  if (byName) return CollatedStrIComp(it.Name.c_str(), key.Name.c_str());
  return it.Parent < key.Parent ? -1 : it.Parent > key.Parent ? 1 : 0;
}

int TDIRArray::FindInIndex(const TDirItem& key, bool byName, bool forInsert, bool first) const
{
  const TIntegerArray& index = byName ? FNameIndex : FParentIndex;
  int lo = 0, hi = index.Count();
  // Lower bound: the first entry not below the key.
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    // Lower-bound binary search. For example, names [a, b, b, c] and key b give lo = 1.
    if (CompareKey(index[mid], key, byName) < 0) lo = mid + 1; else hi = mid;
  }
  if (forInsert) return lo;
  (void)first;  // the lower bound is always the first of its run
  if (lo < index.Count() && CompareKey(index[lo], key, byName) == 0) return lo;
  return -1;
}

int TDIRArray::PositionOf(int itemNo, bool byName) const
{
  const TIntegerArray& index = byName ? FNameIndex : FParentIndex;
  int pos = FindInIndex(FItems[size_t(itemNo)], byName, false, true);
  if (pos < 0) return -1;
  // Several items can share a name or a parent, so the run of equal keys is scanned for this exact
  // item number.
  for (; pos < index.Count() && CompareKey(index[pos], FItems[size_t(itemNo)], byName) == 0; ++pos)
    if (index[pos] == itemNo) return pos;
  return -1;
}

void TDIRArray::IndexInsert(int itemNo)
{
  const TDirItem& it = FItems[size_t(itemNo)];
  // Inserting at the lower bound puts the new item first in its run.
  FNameIndex.Insert(FindInIndex(it, true, true, false), itemNo);
  FParentIndex.Insert(FindInIndex(it, false, true, false), itemNo);
  ++FIndexCount;
}

void TDIRArray::IndexRemove(int itemNo)
{
  const TDirItem& old = FItems[size_t(itemNo)];
  // This must run while the record still holds its old name and parent, so UpdateItem calls it
  // before overwriting the record.
  int n = PositionOf(itemNo, true);
  if (n < 0)
    throw Exception("TDIRArray.UpdateItem - old name position not found. Position = " + std::to_string(itemNo) +
                    ", ItemCount = " + std::to_string(ItemCount()) + ", FileName = \"" + old.Name + "\"");
  int p = PositionOf(itemNo, false);
  if (p < 0)
    throw Exception("TDIRArray.UpdateItem - old parentID position not found. Position = " + std::to_string(itemNo) +
                    ", ItemCount = " + std::to_string(ItemCount()) + ", ParentID = " + std::to_string(old.Parent));
  FNameIndex.Delete(n);
  FParentIndex.Delete(p);
  --FIndexCount;
}

void TDIRArray::AddItem(const TDirItem& item)
{
  FItems.push_back(item);
  // Deleted items take up slots but never enter the indexes.
  if (!item.Deleted) IndexInsert(ItemCount() - 1);
}

void TDIRArray::ReadItem(int itemNo, TDirItem& item) const
{
  item = Item(itemNo);
}

const TDirItem& TDIRArray::Item(int itemNo) const
{
  if (itemNo < 0 || itemNo >= ItemCount())
    throw Exception("TDIRArray.ReadItem - invalid itemNo = " + std::to_string(itemNo));
  return FItems[size_t(itemNo)];
}

void TDIRArray::UpdateItem(const TDirItem& item, int itemNo)
{
  if (itemNo < 0 || itemNo >= ItemCount())
    throw Exception("TDIRArray.UpdateItem - invalid itemNo = " + std::to_string(itemNo));
  // The order is remove under the old keys, overwrite, then insert under the new keys, which keeps
  // both indexes sorted.
  if (!FItems[size_t(itemNo)].Deleted) IndexRemove(itemNo);
  FItems[size_t(itemNo)] = item;
  if (!item.Deleted) IndexInsert(itemNo);
}

int TDIRArray::ResolvePath(const std::string& path, int startDir) const
{
  // startDir -1 means the root. The result is an item number, or -1 for the root; callers treat
  // anything below -1 as failure.
  if (path.empty() || startDir < -1 || startDir >= ItemCount()) return errNoSuchPath;
  if (path == "\\" || path == "/") return -1;
  const auto& leads = NameLeadBytes();
  int current = startDir;
  size_t pos = 0;
  for (;;) {
    if (pos == path.size()) return current;
    size_t end = pos;
    while (end < path.size() && !IsSeparator(path[end])) end = NextChar(path, end, leads);
    std::string component = path.substr(pos, end - pos);
    if (component.empty()) {
      // An empty component is allowed only at the start, where it means the root, so "\\x" starts
      // from the root. A doubled separator in mid-path fails.
      if (pos != 0) return errNoSuchPath;
      current = -1;
    } else if (component == "..") {
      // The root has no parent: stop there rather than name an item that does not exist.
      if (current < 0 || current >= ItemCount()) return errNoSuchItem;
      current = FItems[size_t(current)].Parent;
    } else {
      TDirItem key;
      // The component is cut the same way stored names were, so an overlong name still finds its
      // item.
      key.Name = CutItemName(component);
      int at = FindInIndex(key, true, false, true);
      if (at < 0) return errNoSuchPath;
      int found = -1;
      // Among the items sharing this name, the one whose parent is the current folder is taken.
      for (; at < FNameIndex.Count() && CompareKey(FNameIndex[at], key, true) == 0; ++at)
        if (FItems[size_t(FNameIndex[at])].Parent == current) { found = FNameIndex[at]; break; }
      if (found < 0) return errNoSuchItem;
      current = found;
    }
    // After a trailing separator pos reaches the end, and the next pass returns current.
    pos = end < path.size() ? end + 1 : end;
  }
}

int TDIRArray::FindFirst(const std::string& path, int attr, int startDir, TSearchRec& rec)
{
  size_t slot = 0;
  while (slot < FSearches.size() && FSearches[slot]) ++slot;
  if (slot == FSearches.size()) FSearches.push_back(nullptr);
  auto* list = new TIntegerArray();
  FSearches[slot] = list;
  rec.FindHandle = static_cast<int32_t>(slot);
  rec.ExcludeAttr = ~attr & 0x1E;
  std::string folderPart, mask;
  int folder;
  if (SplitPath(path, folderPart, mask)) {
    folder = ResolvePath(folderPart, startDir);
  } else {
    mask = path;
    // Without a split, a leading separator means the root.
    folder = !path.empty() && IsSeparator(path[0]) ? -1 : startDir;
  }
  if (folder < -1) return errNoSuchPath;
  TDirItem key;
  key.Parent = folder;
  int at = FindInIndex(key, false, false, true);
  // The slot stays allocated even when nothing matches, so callers still call FindClose, as
  // DirectoryExists does.
  if (at < 0) return errNoMoreFiles;
  for (; at < FParentIndex.Count() && FItems[size_t(FParentIndex[at])].Parent == folder; ++at) {
    const TDirItem& it = FItems[size_t(FParentIndex[at])];
    if (it.Attributes & rec.ExcludeAttr) continue;
    // Candidates come from the parent index, so only direct children of the folder are matched
    // against the mask.
    if (WildcardMatch(it.Name, mask, true)) list->Add(FParentIndex[at]);
  }
  if (list->Count() == 0) return errNoMoreFiles;
  list->Cursor = 0;
  FillSearchRec((*list)[0], rec);
  return 0;
}

int TDIRArray::FindNext(TSearchRec& rec)
{
  if (rec.FindHandle < 0 || size_t(rec.FindHandle) >= FSearches.size()) return errNoMoreFiles;
  TIntegerArray* list = FSearches[size_t(rec.FindHandle)];
  if (!list) return errSearchClosed;
  // With the cursor on the last entry, no more matches remain.
  if (list->Cursor >= list->Count() - 1) return errNoMoreFiles;
  ++list->Cursor;
  FillSearchRec((*list)[list->Cursor], rec);
  return 0;
}

void TDIRArray::FindClose(TSearchRec& rec)
{
  if (rec.FindHandle < 0 || size_t(rec.FindHandle) >= FSearches.size()) return;
  delete FSearches[size_t(rec.FindHandle)];
  FSearches[size_t(rec.FindHandle)] = nullptr;
}

void TDIRArray::FillSearchRec(int itemNo, TSearchRec& rec) const
{
  const TDirItem& it = Item(itemNo);
  rec.Attr = it.Attributes;
  rec.FindData.FileAttributes = uint32_t(it.Attributes);
  rec.Time = FileTimeToDosDateTime(it.LastWriteTime);
  rec.Size = it.Size;
  // The 64-bit size is split into high and low 32-bit halves.
  rec.FindData.FileSizeHigh = uint32_t(uint64_t(it.Size) >> 32);
  rec.FindData.FileSizeLow = uint32_t(uint64_t(it.Size));
  rec.Name = it.Name;
  rec.FindData.FileName = it.Name;
  rec.FindData.CreationTime = it.CreationTime;
  rec.FindData.LastAccessTime = it.LastAccessTime;
  rec.FindData.LastWriteTime = it.LastWriteTime;
}

// ---- TDIRManager ------------------------------------------------------------------------------

TDIRManager::TDIRManager(TPageFileManager& pageFile, TFreeSpaceManager& freeSpace)
    : FFreeSpace(freeSpace), FItemsPerPage(pageFile.PageDataSize() / kDirItemSize),
      FPageDataSize(FItemsPerPage * kDirItemSize), FPageFile(pageFile)
{
  // The whole directory is loaded at construction, so a damaged chain makes the constructor throw.
  Load();
}

void TDIRManager::Load()
{
  const int pageCount = FPageFile.HeaderInt(HeaderField::DirPageCount);
  const int itemCount = FPageFile.HeaderInt(HeaderField::DirItemCount);
  int pageNo = FPageFile.HeaderInt(HeaderField::FirstDirPage);
  auto fail = [](int p) { return Exception("TDIRManager.Load - can not load page, pageNo = " + std::to_string(p)); };
  // Counts from the header bound the allocation only after they are held against the file.
  const int64_t pagesInFile = FPageFile.FileSize() / FPageFile.PageSize();
  // The header counts are checked against the file's page count and page capacity before they size
  // the buffer.
  if (pageCount < 0 || pageCount > pagesInFile || itemCount < 0 || int64_t(itemCount) > int64_t(pageCount) * FItemsPerPage)
    throw fail(pageNo);
  std::vector<uint8_t> raw(size_t(pageCount) * size_t(FPageDataSize));
  FDirPages.Clear();
  std::set<int> seen;
  TPage page;
  FPageFile.InitPage(page);
  for (int k = 0; k < pageCount; ++k) {
    // A page met twice means the chain loops, and loading fails.
    if (!seen.insert(pageNo).second) throw fail(pageNo);
    FDirPages.Add(pageNo);
    if (!FPageFile.ReadPage(page, pageNo, FPageDataSize, "")) throw fail(pageNo);
    std::memcpy(&raw[size_t(k) * size_t(FPageDataSize)], page.Data.data(), size_t(FPageDataSize));
    pageNo = page.Next;
  }
  FItems.Clear();
  FOpenCounts.Clear();
  for (int i = 0; i < itemCount; ++i) {
    TDirItem item;
    bool ok = DecodeDirItem(&raw[size_t(i) * kDirItemSize], item);
    // A parent must be -1 or another item within the count, and never the item itself.
    if (!ok || item.Parent < -1 || item.Parent >= itemCount || item.Parent == i)
      throw fail(FDirPages[i / FItemsPerPage]);
    FItems.AddItem(item);
    FOpenCounts.Add(0);
  }
}

void TDIRManager::WriteDirPage(int pageIndex, TPage& page, const char* failure)
{
  if (int(page.Data.size()) < FPageFile.PageDataSize()) page.Data.assign(size_t(FPageFile.PageDataSize()), 0);
  // The page buffer is resized if needed, then zeroed whole, so slots past the last item are
  // written as zeros.
  std::fill(page.Data.begin(), page.Data.end(), 0);
  int first = pageIndex * FItemsPerPage;
  for (int s = 0; s < FItemsPerPage && first + s < FItems.ItemCount(); ++s)
    EncodeDirItem(FItems.Item(first + s), page.Data.data() + s * kDirItemSize);
  page.Kind = pkDirectory;
  page.ChecksumKind = 0;
  int pageNo = FDirPages[pageIndex];
  if (!FPageFile.WritePage(page, pageNo, FPageDataSize, ""))
    throw Exception(std::string(failure) + std::to_string(pageNo));
}

int TDIRManager::AddItem(const TDirItem& item)
{
  // A deleted slot is rewritten in place, with no new page and no change to the header.
  for (int i = 0; i < FItems.ItemCount(); ++i)
    if (FItems.Item(i).Deleted) {
      WriteItem(i, item);
      return i;
    }
  TPage page;
  FPageFile.InitPage(page);
  bool newPage = false;
  // A page is added only when every existing page is full. For example, 2 pages of 8 slots holding
  // 16 items.
  if (FDirPages.Count() * FItemsPerPage == FItems.ItemCount()) {
    bool uniform = FDirPages.Count() > DirUniformThreshold;
    int hint = FDirPages.Count() ? FDirPages.Last() : FPageFile.HeaderInt(HeaderField::FirstExtentPage);
    TIntegerArray pages;
    // When no space is available, the call returns -1 before anything is changed.
    if (!FFreeSpace.GetPages(1, hint, uniform, pages)) {
      LastError = -17;
      return -1;
    }
    int fresh = pages[0];
    if (FDirPages.Count()) {
      int last = FDirPages.Last();
      if (!FPageFile.ReadPage(page, last, 0, ""))
        throw Exception("TDIRManager.AddItem - can not load last page, pageNo = " + std::to_string(last));
      // The old last page is rewritten so that its Next field points to the new page.
      page.Next = fresh;
      if (!FPageFile.WritePage(page, last, 0, ""))
        throw Exception("TDIRManager.AddItem - can not save last page, pageNo = " + std::to_string(last));
    } else {
      FPageFile.SetHeaderInt(HeaderField::FirstDirPage, fresh);
    }
    FDirPages.Add(fresh);
    FPageFile.SetHeaderInt(HeaderField::DirPageCount, FDirPages.Count());
    // A new page names itself in its next field, and is enciphered like the container.
    page.Next = fresh;
    page.Cipher = FPageFile.Encrypted() ? 1 : 0;
    newPage = true;
  }
  // The header count is set before the item is added, and the header is saved only after the page
  // is written.
  FPageFile.SetHeaderInt(HeaderField::DirItemCount, FItems.ItemCount() + 1);
  FItems.AddItem(item);
  FOpenCounts.Add(0);
  int itemNo = FItems.ItemCount() - 1;
  int pageIndex = itemNo / FItemsPerPage;
  // A slot partway through an existing page is written over that page as read, so its other fields
  // survive. A slot that starts an existing page writes the initialised buffer with only its
  // cipher flag set.
  if (!newPage && itemNo % FItemsPerPage != 0) {
    if (!FPageFile.ReadPage(page, FDirPages[pageIndex], 0, ""))
      throw Exception("TDIRManager.AddItem - can not load  page, pageNo = " + std::to_string(FDirPages[pageIndex]));
  } else if (!newPage) {
    page.Cipher = FPageFile.Encrypted() ? 1 : 0;
  }
  WriteDirPage(pageIndex, page, "TDIRManager.AddItem - can not save page, pageNo = ");
  FPageFile.SaveHeader();
  return itemNo;
}

void TDIRManager::WriteItem(int itemNo, const TDirItem& item)
{
  FItems.UpdateItem(item, itemNo);
  // A deleted item's open count is reset to zero.
  if (item.Deleted) FOpenCounts[itemNo] = 0;
  int pageIndex = itemNo / FItemsPerPage;
  TPage page;
  FPageFile.InitPage(page);
  // The page is read first so its non-data fields survive, since WriteDirPage rewrites only the
  // data, kind and checksum kind.
  if (!FPageFile.ReadPage(page, FDirPages[pageIndex], 0, ""))
    throw Exception("TDIRManager.WriteItem - can not load  page, pageNo = " + std::to_string(FDirPages[pageIndex]));
  WriteDirPage(pageIndex, page, "TDIRManager.WriteItem - can not save page, pageNo = ");
}

int TDIRManager::CreateItem(const std::string& fileName, bool folder, const std::string& password,
                            const std::string& question, const std::string& answer)
{
  // An empty path and the root cannot be created.
  if (fileName.empty() || fileName == "\\" || fileName == "/") return -1;
  TDirItem item;
  std::string folderPart, name;
  int parent = FCurrentDir;
  if (SplitPath(fileName, folderPart, name)) {
    if (!folderPart.empty()) parent = ResolvePath(folderPart);
  } else {
    name = fileName;
  }
  // A name must be a name: not empty, no separator left in it, not a walk step.
  if (parent < -1 || IsBadItemName(name)) return -1;
  item.Name = CutItemName(name);
  item.Parent = parent;
  if (!password.empty()) {
    item.HasPassword = true;
    MakePasswordRecord(item.PasswordRecord, password, question, answer);
  }
  item.FirstMapPage = -1;
  item.Size = 0;
  // All three stamps take the same time.
  item.CreationTime = item.LastWriteTime = item.LastAccessTime = CurrentFileTime();
  item.Attributes = folder ? faDirectory : 0;
  item.IsFolder = folder;
  item.Serial = NewItemSerial();
  return AddItem(item);
}

int TDIRManager::CreateFile(const std::string& fileName, const std::string& password, const std::string& question,
                            const std::string& answer)
{
  return CreateItem(fileName, false, password, question, answer);
}

bool TDIRManager::CreateDir(const std::string& dirName)
{
  // An existing folder makes CreateDir return false.
  if (dirName.empty() || dirName == "\\" || dirName == "/" || DirectoryExists(dirName)) return false;
  return CreateItem(dirName, true, "", "", "") >= 0;
}

bool TDIRManager::DirectoryExists(const std::string& path)
{
  if (path == "\\" || path == "/" || path == ".") return true;
  TSearchRec rec;
  int start = !path.empty() && IsSeparator(path[0]) ? -1 : FCurrentDir;
  // A file whose name matches can also come back, so the directory attribute is checked. FindClose
  // always runs, because FindFirst always takes a slot.
  bool found = FItems.FindFirst(path, faDirectory, start, rec) == 0 && (rec.Attr & faDirectory);
  FItems.FindClose(rec);
  return found;
}

bool TDIRManager::ForceDirectories(const std::string& path)
{
  if (path.empty()) return false;
  std::string folder, name;
  if (SplitPath(path, folder, name)) {
    // Missing ancestors are created first, by recursion. For example, "a\\b\\c" creates a, then
    // a\\b, then a\\b\\c.
    if (!DirectoryExists(folder) && !ForceDirectories(folder))
      throw Exception("TDIRManager.ForceDirectories - ForceDirectories error!");
    // Under the root, the separator is not doubled.
    std::string full = folder == "\\" ? "\\" + name : folder + "\\" + name;
    return DirectoryExists(full) ? true : CreateDir(full);
  }
  return DirectoryExists(path) ? true : CreateDir(path);
}

int TDIRManager::OpenFile(const std::string& fileName, const std::string& password, std::string& key)
{
  int itemNo = ResolvePath(fileName);
  if (itemNo < 0) return -1;
  TDirItem item = FItems.Item(itemNo);
  if (item.IsFolder) return -1;
  // The open count rises here and falls in CloseFile. A rename is refused while the count is at
  // least 1.
  ++FOpenCounts[itemNo];
  key.clear();
  if (item.HasPassword) CheckPasswordRecord(item.PasswordRecord, password, key);
  // The last-access stamp is renewed as a relatime mount does: when the file was written since
  // it was last stamped, or the stamp is a day old. A stamp rewrites the directory page in place,
  // and that is a commit as durable as any (a page torn by a power loss would take the whole
  // container with it); so most opens of a show write nothing, and none risks it.
  const uint64_t now = CurrentFileTime();
  // A read-only container never rewrites the stamp.
  if (!FPageFile.ReadOnly() && AccessStampIsStale(item.LastAccessTime, item.LastWriteTime, now)) {
    item.LastAccessTime = now;
    WriteItem(itemNo, item);
  }
  return itemNo;
}

void TDIRManager::CloseFile(int itemNo)
{
  // The count never drops below zero, and out-of-range numbers are ignored.
  if (itemNo >= 0 && itemNo < FOpenCounts.Count() && FOpenCounts[itemNo] > 0) --FOpenCounts[itemNo];
}

int TDIRManager::GetOpenCount(int itemNo) const
{
  return itemNo >= 0 && itemNo < FOpenCounts.Count() ? FOpenCounts[itemNo] : -1;
}

bool TDIRManager::IsFilePasswordValid(const std::string& fileName, const std::string& password) const
{
  int itemNo = ResolvePath(fileName);
  if (itemNo < 0) return false;
  const TDirItem& item = FItems.Item(itemNo);
  if (!item.HasPassword) return true;
  std::string key;
  bool ok = CheckPasswordRecord(item.PasswordRecord, password, key);
  // The derived key is wiped before returning.
  std::fill(key.begin(), key.end(), '\0');
  return ok;
}

bool TDIRManager::IsAncestorOrSelf(int itemNo, int folder) const
{
  // Parent chains are finite: Load refuses self-parents and every step moves to an existing item;
  // the step count guards against a longer loop all the same.
  for (int steps = 0; folder >= 0 && steps <= FItems.ItemCount(); ++steps) {
    if (folder == itemNo) return true;
    folder = FItems.Item(folder).Parent;
  }
  return false;
}

bool TDIRManager::RenameFile(const std::string& oldName, const std::string& newName)
{
  int oldItem = ResolvePath(oldName);
  int existing = ResolvePath(newName);
  // Another item under the new name blocks the rename; the item itself (a change of letter case) does not.
  if (existing >= 0 && existing != oldItem) return false;
  // An item that does not resolve, or that is open, cannot be renamed.
  if (oldItem < 0 || FOpenCounts[oldItem] >= 1) return false;
  std::string folderPart, name;
  int folder = FCurrentDir;
  if (SplitPath(newName, folderPart, name)) {
    folder = ResolvePath(folderPart);
    if (folder < -1) {
      // A missing target folder is created, then resolved again.
      ForceDirectories(folderPart);
      folder = ResolvePath(folderPart);
      if (folder < -1) return false;
    }
  } else {
    name = newName;
  }
  if (IsBadItemName(name)) return false;
  // A folder moved below itself would leave the tree.
  if (IsAncestorOrSelf(oldItem, folder)) return false;
  TDirItem item = FItems.Item(oldItem);
  item.Parent = folder;
  item.Name = CutItemName(name);
  item.LastWriteTime = item.LastAccessTime = CurrentFileTime();
  // One write: the item never leaves the directory on disk.
  WriteItem(oldItem, item);
  return true;
}

int TDIRManager::FindFirst(const std::string& path, int attr, TSearchRec& rec)
{
  int start = !path.empty() && IsSeparator(path[0]) ? -1 : FCurrentDir;
  return FItems.FindFirst(path, attr, start, rec);
}
