#pragma once
// The container's directory: one 512-byte item per inner file or folder, kept in a chain of
// directory pages and, while the container is open, wholly in memory with two sorted indexes
// (by name, case-insensitive through the engine's collation, and by parent folder).
//
// Directory item, little-endian:
//   offset size field
//        0    4 first page-map page, -1 without data      4  8 size in bytes
//       12    8 creation time (FILETIME, UTC)             20  8 last write time
//       28    8 last access time                          36  4 attributes (0 file, 16 folder)
//       40    4 parent item number, -1 = root             44  4 reserved
//       48  172 password record (zero without password)  220  1 is-folder flag
//      221    1 deleted flag (slot free for reuse)       222  1 has-password flag
//      223    1 reserved                                 224 260 name, NUL-terminated (<= 259 chars)
//      484   28 reserved
// Directory pages: kind 1, checksum kind 0, cipher = the container's encrypted flag; item k lies in
// page k div itemsPerPage, slot k mod itemsPerPage; itemsPerPage = (P - 32) div 512. The header
// names the first page, the page count and the item count; each page's next field names the
// following page (a new page names itself), and readers follow exactly the header's page count.
//
// Invariants: deleted items are in neither index, live items in both; a live item's parent is -1
// or a live folder-or-file item; no item is its own ancestor.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/system/SearchRec.h"
#include "storage/container/FreeSpace.h"
#include "storage/container/IntegerArray.h"
#include "storage/container/PageFile.h"

constexpr int kDirItemSize = 512;
constexpr int kMaxItemName = 259;

// Process-wide: the directory asks for uniform extents once it has more pages than this. The
// single-file store sets it to the pages per extent of each container it creates.
extern int DirUniformThreshold;
// Process-wide: the code page the names in containers are written in, in which a path is split
// and a long name cut (a trail byte is never a separator, and never left alone); 0, the default,
// is the user's. A tool working on a show written in another code page sets the show's.
extern int ContainerNameCodePage;

struct TDirItem {
  int32_t FirstMapPage = -1;
  int64_t Size = 0;
  uint64_t CreationTime = 0;
  uint64_t LastWriteTime = 0;
  uint64_t LastAccessTime = 0;
  int32_t Attributes = 0;
  int32_t Parent = -1;
  uint8_t PasswordRecord[kPasswordRecordSize] = {};
  bool IsFolder = false;
  bool Deleted = false;
  bool HasPassword = false;
  std::string Name;
  // Drawn at random when the item is made (never 0 then), and kept through renames and writes:
  // tells a file made anew under a name from the one removed before it, though the new one may
  // reuse its first map page within the same two-second creation time. 0 in items made before
  // items carried one (the bytes were reserved, zero).
  uint64_t Serial = 0;
};

// A serial for a new item: random, never 0.
uint64_t NewItemSerial();

void EncodeDirItem(const TDirItem& item, uint8_t* raw);
// False when the image cannot be an item (a name without its terminator, a negative size).
bool DecodeDirItem(const uint8_t* raw, TDirItem& item);

// The local date and time as a DOS date-time (to an even second), as a UTC FILETIME.
uint64_t CurrentFileTime();
// Whether an open renews a file's last-access stamp (the relatime rule): written since it was
// stamped, or stamped a day or more before now.
bool AccessStampIsStale(uint64_t lastAccess, uint64_t lastWrite, uint64_t now);
// A UTC FILETIME as a local DOS date-time.
int32_t FileTimeToDosDateTime(uint64_t fileTime);

// The name an item is stored and looked up under: at most kMaxItemName bytes, cut at a
// character's edge in a double-byte code page.
std::string CutItemName(const std::string& name);
// The first name along path (between separators) longer than an item holds (kMaxItemName
// bytes), or empty when every one fits whole: a longer one would be stored and found cut, under
// the name of another file.
std::string FirstOverlongName(const std::string& path);
// Splits at the last separator ('\\' or '/') before the last character; in a double-byte code
// page a trail byte is never a separator.
bool SplitPath(const std::string& path, std::string& folder, std::string& name);
// '*' any run (a '*' followed by more mask needs at least one name character for the rest), '?'
// one character; "*.*" matches everything. With ignoreCase, codes 32 apart whose AND is >= 65 match.
bool WildcardMatch(const std::string& name, const std::string& mask, bool ignoreCase);

// Path results: an item number, -1 for the root, or -2 / -3.
enum : int { errNoSuchPath = -2, errNoSuchItem = -3, errSearchClosed = -4, errNoMoreFiles = -5 };

class TDIRArray {
public:
  int ItemCount() const { return static_cast<int>(FItems.size()); }
  int IndexCount() const { return FIndexCount; }
  void Clear();
  void AddItem(const TDirItem& item);
  void ReadItem(int itemNo, TDirItem& item) const;
  const TDirItem& Item(int itemNo) const;
  void UpdateItem(const TDirItem& item, int itemNo);
  int ResolvePath(const std::string& path, int startDir) const;
  int FindFirst(const std::string& path, int attr, int startDir, TSearchRec& rec);
  int FindNext(TSearchRec& rec);
  void FindClose(TSearchRec& rec);
  void FillSearchRec(int itemNo, TSearchRec& rec) const;
  const TIntegerArray& NameIndex() const { return FNameIndex; }
  const TIntegerArray& ParentIndex() const { return FParentIndex; }

private:
  int CompareKey(int itemNo, const TDirItem& key, bool byName) const;
  // Bisection: with forInsert a position that keeps the index sorted; otherwise the position of
  // an equal key (the first of its run with first), or -1.
  int FindInIndex(const TDirItem& key, bool byName, bool forInsert, bool first) const;
  int PositionOf(int itemNo, bool byName) const;
  void IndexInsert(int itemNo);
  void IndexRemove(int itemNo);

  std::vector<TIntegerArray*> FSearches;
  std::vector<TDirItem> FItems;
  TIntegerArray FNameIndex, FParentIndex;
  int FIndexCount = 0;

public:
  TDIRArray() = default;
  ~TDIRArray();
  TDIRArray(const TDIRArray&) = delete;
  TDIRArray& operator=(const TDIRArray&) = delete;
};

class TDIRManager {
public:
  TDIRManager(TPageFileManager& pageFile, TFreeSpaceManager& freeSpace);

  void Load();
  // The number of the item written (a reused slot or a new last item), or -1 (LastError -17).
  int AddItem(const TDirItem& item);
  void ReadItem(int itemNo, TDirItem& item) const { FItems.ReadItem(itemNo, item); }
  void WriteItem(int itemNo, const TDirItem& item);
  int ResolvePath(const std::string& path) const { return FItems.ResolvePath(path, FCurrentDir); }
  int CreateFile(const std::string& fileName, const std::string& password, const std::string& question,
                 const std::string& answer);
  bool CreateDir(const std::string& dirName);
  bool ForceDirectories(const std::string& path);
  bool DirectoryExists(const std::string& path);
  int OpenFile(const std::string& fileName, const std::string& password, std::string& key);
  void CloseFile(int itemNo);
  int GetOpenCount(int itemNo) const;
  bool IsFilePasswordValid(const std::string& fileName, const std::string& password) const;
  bool RenameFile(const std::string& oldName, const std::string& newName);
  int FindFirst(const std::string& path, int attr, TSearchRec& rec);
  int FindNext(TSearchRec& rec) { return FItems.FindNext(rec); }
  void FindClose(TSearchRec& rec) { FItems.FindClose(rec); }

  int LastError = 0;
  const TDIRArray& Items() const { return FItems; }
  const TIntegerArray& DirPages() const { return FDirPages; }
  int ItemsPerPage() const { return FItemsPerPage; }

private:
  int CreateItem(const std::string& fileName, bool folder, const std::string& password,
                 const std::string& question, const std::string& answer);
  void WriteDirPage(int pageIndex, TPage& page, const char* failure);
  bool IsAncestorOrSelf(int itemNo, int folder) const;

  TFreeSpaceManager& FFreeSpace;
  TIntegerArray FDirPages;
  int FItemsPerPage;
  int FPageDataSize;
  TPageFileManager& FPageFile;
  TDIRArray FItems;
  TIntegerArray FOpenCounts;
  int FCurrentDir = -1;  // always the root: relative paths start there
};
