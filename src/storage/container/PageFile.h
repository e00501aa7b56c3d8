#pragma once
// The container proper: a 256-byte header at logical offset 0 of the multi-part file, then pages of
// P bytes numbered from 0 (page 0 holds the header; its other P - 256 bytes are unused).
//
// Container header, little-endian:
//   offset size field
//        0    8 signature "AASFSSGN"
//        8    4 checksum: XOR of the 61 unsigned 32-bit words at offsets 12..255
//       12    4 format version, IEEE single 2.6 (written, never read)
//       16    4 page size P (>= 544)
//       20    4 pages per extent E (>= 1)
//       24    4 first extent page F (1)
//       28    4 GAM page count            32  4 PFS page count
//       36    4 directory page count      40  4 first directory page
//       44    4 directory item count      48  4 total page count T (pages 0..T-1 exist)
//       52  172 container password record (zero without a password)
//      224    1 encrypted flag            225  7 reserved
//      232    8 commit stamp: changed by every commit, so that a reader in another program sees
//               that the file changed under it (zero in files that no such writer committed)
//      240    1 apply mark: 1 while a commit puts its pages in place (the header goes first with
//               it, and last without), so that a reader finds a commit stopped half way (its
//               writer killed, or a write refused) and reads through its journal; else 0
//      241   15 reserved
//
// Page header, the first 32 bytes of every page but page 0:
//   0 4 next page (-1 ends a chain)   4 4 checksum of the data as stored (after enciphering)
//   8 1 kind (1 dir, 2 GAM, 3 SGAM, 4 PFS, 5 page map, 6 user data)
//   9 1 cipher (0 none, 1 page cipher)   10 1 checksum kind (0 XOR of whole LE words, 1 CRC-16/ARC,
//   other: none)   11 21 reserved
//
// Crash safety: writes to pages that exist at the last commit point (the last Flush, or the open)
// are held in memory as whole page images; pages past that end may go to disk at any time, since
// nothing that is on disk names them yet: runs of whole pages are written at once, a page written
// alone or in part waits in memory until the commit (or until kFreshLimit of them wait), so that
// appending small records writes each page once. Flush writes those, syncs the container (the
// pages past the end, and the last commit's), writes the held images over the journal
// "<container>-journal" beside it, syncs the journal and copies the images into the container;
// the close syncs the container and removes the journal. Two syncs per commit, as a journal made
// and removed each time would take four.
// An open finds a complete journal and finishes it (a read-only open reads through it in memory
// and changes no file); an incomplete one is dropped. A complete journal is always safe to apply
// again: its images are the newest of their pages until the next commit writes over it. The container's writer flushes on its own
// between two whole operations once the held images pass kHeldLimit, so that rewriting a large
// inner file does not hold it all in memory (a crash then shows that later, consistent state).
// A commit that carries nothing but the last-access stamps of opened files (a read-only use of a
// writable container) needs to outlive a killed program, not a power loss: it goes through the
// journal without any sync, as every commit does when the writer asks for no syncs.
// A journal is applied only to the container it was written for: it names up to 16 pages that its
// commit leaves alone, with their CRC-32 as they stood (on disk as they are until the next commit
// writes over the journal), and an open checks them. Once the next commit's first sync has put
// this one on disk, the journal is written over or emptied (after a commit whose writes were
// refused half way, the next journal is made beside it and renamed over it once whole). A whole
// journal that names other bytes, or holds what no commit of this container can (a page outside
// the file, a cut past its end), is refused with a message and every file left as it is; a torn
// one is dropped.
// Journal, little-endian:
//   "ESFSJNL2", page size (4), image count n (4), size to cut the file to or -1 (8), identity page
//   count m (4), m times: page number (4) and CRC-32 of that page (4), n times in ascending page
//   order: page number (4) and the page image (P bytes), then CRC-32 of all before (4), "ESFSJEND".
//
// Password record, 172 bytes: +0 32 random bytes enciphered under the password; +32 the password
// enciphered under the recovery answer; +64 CRC-16/ARC of the plain random bytes; +68 CRC-16/ARC of
// the padded password; +72 the recovery question (100 bytes) enciphered under the recovery key.
// The page key is the 32 deciphered random bytes followed by one NUL (33 characters).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/Exception.h"
#include "storage/container/ContainerLocks.h"
#include "storage/container/HugeFile.h"

class TPageCipher;

// A whole journal beside a container that is not applied to it (written for another file, or
// holding what no commit of this one can): the open stops and says which journal to move away.
class EJournalRefused : public EFOpenError {
public:
  using EFOpenError::EFOpenError;
};

// A journal beside the container that a writer of another file holds: the name was given to this
// file (a program making the database anew renames the new file into place) while that writer
// still writes the file it replaced. Nothing is damaged, and the refusal clears once that writer
// is done: it says so, and passes every catch that lets a refused journal's message through.
class EFileReplaced : public EJournalRefused {
public:
  using EJournalRefused::EJournalRefused;
};

// The refusal of an open whose file was replaced at its name while it was opened, again at every
// try: the user is told to open it again, never that it is damaged.
EFileReplaced ReplacedWhileOpening(const std::string& fileName);

constexpr int kHeaderSize = 256;
constexpr int kPageHeaderSize = 32;
constexpr int kMinPageSize = 544;
// Larger pages are refused: no geometry of the system comes near, and a corrupt header must not
// make us allocate without bound.
constexpr int kMaxPageSize = 1 << 20;
constexpr int kPasswordRecordSize = 172;
constexpr int kMaxPasswordLength = 32;
constexpr int kMaxQuestionLength = 100;
// Held page images past this size are flushed at the next boundary between two operations.
constexpr int64_t kHeldLimit = 32 << 20;
// Pages past the commit point written in part wait in memory up to this size.
constexpr int64_t kFreshLimit = 4 << 20;

// Header field offsets.
namespace HeaderField {
constexpr int Checksum = 8, Version = 12, PageSize = 16, ExtentPages = 20, FirstExtentPage = 24,
              GAMPageCount = 28, PFSPageCount = 32, DirPageCount = 36, FirstDirPage = 40, DirItemCount = 44,
              TotalPages = 48, PasswordRecord = 52, Encrypted = 224, CommitStamp = 232, ApplyMark = 240;
}

enum TPageKind : uint8_t { pkDirectory = 1, pkGAM = 2, pkSGAM = 3, pkPFS = 4, pkPageMap = 5, pkUserData = 6 };

// Mode word: 0xFFFF creates; otherwise read-only when (mode & 3) = 0, exclusive when mode & 0x10.
constexpr uint16_t kModeCreate = 0xFFFF;
constexpr uint16_t kModeReadOnly = 0x40;
constexpr uint16_t kModeReadWrite = 0x22;

// Page-operation codes kept in LastError.
enum : int {
  errHeaderRead = -7, errHeaderWrite = -8, errDataRead = -9, errDataWrite = -10,
  errChecksum = -11, errDecipher = -12, errEncipher = -13
};

struct TPage {
  int32_t Next = -1;
  uint32_t Checksum = 0;
  uint8_t Kind = 0;
  uint8_t Cipher = 0;
  uint8_t ChecksumKind = 0;
  uint8_t Reserved[21] = {};
  std::vector<uint8_t> Data;  // P - 32 bytes after InitPage; empty = no buffer
};

// The fixed key under which recovery questions are stored; one value for every installation.
extern std::string RecoveryKey;

// Checks one page image (header and dataLen data bytes) and deciphers its data in place, or into
// out (dataLen bytes that do not overlap the image) when out is given: 0, or errChecksum /
// errDecipher. After an error the data bytes are undefined. Touches nothing else, so pages may be
// decoded on several threads.
int DecodePageImage(uint8_t* raw, int dataLen, const TPageCipher* cipher, uint8_t* out = nullptr);

// True for the page geometries whose bitmaps line up (every geometry the system creates does).
bool IsSupportedGeometry(int pageSize, int extentPages);

// Checksum of n bytes by kind: 0 XOR of n div 4 little-endian words, 1 CRC-16/ARC, else 0.
uint32_t PageChecksum(const uint8_t* data, int n, uint8_t kind);

// Fills a 172-byte record; raises on the password and question length limits before any change.
void MakePasswordRecord(uint8_t* record, const std::string& password, const std::string& question,
                        const std::string& answer);
// Deciphers the record's random bytes under password into pageKey (32 bytes and a NUL) and tells
// whether their CRC matches. An empty password gives false and leaves pageKey alone.
bool CheckPasswordRecord(const uint8_t* record, const std::string& password, std::string& pageKey);

class TPageFileManager {
public:
  // With lock, the open takes the locks of ContainerLocks.h: a reader's, a writer's or (creating,
  // or with the exclusive bit) an exclusive open's, and raises EFileInUse when they are held
  // elsewhere. Without, it only waits for a commit in hand while it reads (the probes).
  TPageFileManager(const std::string& fileName, uint16_t mode, const std::string& password,
                   const std::string& question, const std::string& answer, bool inMemory, int pageSize,
                   int extentPages, int64_t maxPartSize, bool lock = true);
  ~TPageFileManager();
  TPageFileManager(const TPageFileManager&) = delete;
  TPageFileManager& operator=(const TPageFileManager&) = delete;

  void LoadHeader();
  void SaveHeader();
  int PageSize() const { return FPageSize; }
  int PageDataSize() const { return FPageSize - kPageHeaderSize; }
  int64_t PagePosition(int pageNo) const { return static_cast<int64_t>(pageNo) * FPageSize; }
  void InitPage(TPage& page) const;
  static void FreePage(TPage& page) { page.Data.clear(); page.Data.shrink_to_fit(); }

  bool ReadPage(TPage& page, int pageNo, int dataLen, const std::string& key, bool raw = false);
  bool WritePage(TPage& page, int pageNo, int dataLen, const std::string& key);
  bool GrowFile(int count);
  // The container's length in bytes as its pages see it (a cut held until the next Flush counts),
  // and the cut or growth of it; a cut below the last commit point is held until Flush.
  int64_t FileSize() const;
  void SetFileSize(int64_t newSize);

  // Runs of whole pages (P bytes each: header and all data) in one transfer, for sequential file
  // access. The raw forms check and decipher, or encipher and checksum, one page image in place
  // (DecodeRawPage: or its data into out, as DecodePageImage).
  bool ReadRawPages(int firstPage, int count, uint8_t* raw);
  bool DecodeRawPage(uint8_t* raw, TPage& header, const std::string& key, uint8_t* out = nullptr);
  bool EncodeRawPage(uint8_t* raw, TPage& header, const std::string& key);
  bool WriteRawPages(int firstPage, int count, const uint8_t* raw);
  // Changes count data bytes at offset of a user-data page in place, when the page waits in
  // memory as a whole-page write leaves it (unenciphered, XOR checksum, checksum right), updating
  // its checksum. False otherwise: the caller then reads and writes the whole page.
  bool PatchPageData(int pageNo, int offset, const uint8_t* data, int count);
  // The writer's last whole page read from the disk, pageNo, passed its check (and decipher) as it
  // was read. Until that page is read anew or anything in memory stands over it, the data bytes
  // [offset, offset + count) of an unenciphered one are then copied straight from it by
  // ReadCheckedCachedData (records read one after another need no transfer and no second check);
  // false when it cannot serve.
  void CachedPageChecked(int pageNo);
  bool ReadCheckedCachedData(int pageNo, int offset, uint8_t* to, int count) const;
  // A commit point: held page images go to the container through the journal (see above).
  // Raises EFileError (the system's reason and the file) when the container or the journal
  // cannot be written or synced; the images stay held then. True otherwise.
  // Once the last commit is on disk, a Flush that finds nothing new also syncs the container so
  // that the journal can be emptied.
  bool Flush() { return CommitPoint(true, true); }
  // A commit point whose syncs are left out unless durable (and something but access stamps
  // waits): it then outlives a killed program, not a power loss. The close that follows makes its
  // last commit just as durable as the last one asked for. A durable commit that finds nothing
  // new does nothing: the last commit's journal already keeps it.
  bool Commit(bool durable) { return CommitPoint(durable, false); }
  // The last commit, the container synced (when a commit asked for it) and the journal removed;
  // raises as Flush. Writers call it before they let go: the destructor can only report a
  // failure, not raise it.
  void Close();
  // Whether the last commit asked for syncs.
  bool LastCommitDurable() const { return FLastDurable; }
  // Whether commits go through the journal (a writer on disk): each then reaches the disk whole.
  bool Journaled() const { return FJournaled; }
  // While held, the commits asked for (Commit, Flush, and the one past kHeldLimit) are left out:
  // the holder makes one commit for its whole group of changes once the group is whole, so that
  // no part of it reaches the disk alone. Held and released in pairs; Close ends any hold.
  void HoldCommits() { ++FCommitsHeld; }
  void ReleaseCommits() { FCommitsHeld = FCommitsHeld > 0 ? FCommitsHeld - 1 : 0; }
  std::string JournalName() const { return FFileName + "-journal"; }
  // Whether the name still gives the file this open reads (not one put there by a rename since).
  bool StillAtItsName() const;
  int64_t HeldBytes() const { return int64_t(FHeld.size()) * FPageSize; }
  bool EncodeBuffer(uint8_t* buffer, int count, const std::string& key, uint8_t cipherKind);
  bool DecodeBuffer(uint8_t* buffer, int count, const std::string& key, uint8_t cipherKind);

  // Header fields.
  int32_t HeaderInt(int offset) const;
  void SetHeaderInt(int offset, int32_t value);
  bool Encrypted() const { return FHeader[HeaderField::Encrypted] != 0; }
  // Whether the container may be opened with this password (any, when it has none).
  bool PasswordFits(const std::string& password) const;
  const uint8_t* Header() const { return FHeader; }
  int ExtentPages() const { return HeaderInt(HeaderField::ExtentPages); }
  int TotalPages() const { return HeaderInt(HeaderField::TotalPages); }

  bool ReadOnly() const { return FReadOnly; }
  bool Exclusive() const { return FExclusive; }
  const std::string& PageKey() const { return FPageKey; }
  int LastError() const { return FLastError; }
  TESFSHugeFile& HugeFile() { return *FHugeFile; }
  const std::string& FileName() const { return FFileName; }
  // The locks this open holds (nil for an in-memory container or one that could not lock).
  TContainerLocks* Locks() const { return FLocks.get(); }
  // For a reader, with the commit lock held: whether a writer committed since the view (header,
  // journal) was loaded, and loading it again.
  bool ViewChanged();
  void ReloadView();
  // A reader's stamp of the commit its view shows (read through a journal it reads through); it
  // moves with every commit.
  uint64_t ViewStamp() const { return FStamp; }

private:
  const TPageCipher& CipherFor(const std::string& key);
  bool PageInRange(int pageNo) const;
  bool TransferRawPages(int firstPage, int count, uint8_t* readInto, const uint8_t* writeFrom);
  // Byte transfers at container positions, through the held page images.
  bool ReadAt(int64_t position, uint8_t* to, int count);
  bool WriteAt(int64_t position, const uint8_t* from, int count);
  std::vector<uint8_t>& HeldImage(int pageNo, bool wholePage = false);
  void ZeroHeldFrom(int64_t from, int64_t to);
  // Journal steps: write (and sync) it, copy the images into the container and sync, read one back.
  void WriteJournal(bool sync);
  bool CommitPoint(bool durable, bool emptyJournal);
  // Pages past the commit point written in part, kept in memory, go to the container.
  void WriteFresh();
  std::vector<uint8_t>& FreshImage(int pageNo, bool wholePage);
  // Whether the last whole page read from the disk is pageNo, with nothing in memory over it.
  bool CachedImageServes(int pageNo) const;
  // Whether [position, position + count) lies wholly in held or fresh images.
  bool CoveredInMemory(int64_t position, int count) const;
  void ApplyHeld(bool sync);
  // After the last commit: the container synced and the journal removed.
  void CloseJournal();
  // Syncs the container unless nothing was written to it since the last sync.
  bool SyncContainer();
  bool ReadJournal();
  // The pages (and their CRC-32) that tell this container's journal from another's.
  std::vector<std::pair<int, uint32_t>> IdentityPages();
  [[noreturn]] void RefuseJournal(const std::string& why) const;
  void RecoverJournal();
  void MarkCommitted();
  uint64_t StampOnDisk();
  // Whether the header on disk says that a commit's pages were being put in place.
  bool ApplyMarkedOnDisk();
  void LoadView();

  std::unique_ptr<TContainerLocks> FLocks;
  std::unique_ptr<TESFSHugeFile> FHugeFile;
  std::string FFileName;
  bool FInMemory;
  uint8_t FHeader[kHeaderSize] = {};
  bool FReadOnly = false;
  bool FExclusive = false;
  std::string FPageKey;
  int FLastError = 0;
  std::string FPassword;
  int FPageSize = 0;
  // The last key's cipher, kept so that a run of pages does not rebuild the key schedule.
  std::string FCipherKey;
  std::unique_ptr<TPageCipher> FCipher;
  // Held page images by page number, the pages that existed at the last commit point (writes
  // below are held), and a cut of the file to make at the next Flush (-1: none).
  std::map<int, std::vector<uint8_t>> FHeld;
  int64_t FCommittedPages = 0;
  int64_t FHeldSize = -1;
  bool FJournaled = false;
  int FJournalFile = -1;
  bool FJournalHolds = false;  // the journal file holds a synced commit not yet known to be on disk
  bool FJournalNamed = false;  // the journal's name is synced into its folder
  bool FApplyUnfinished = false;  // the last commit's pages were refused half way
  bool FUnsynced = true;       // written since the container was last synced
  bool FNeedsSync = true;      // ... and what they changed is not yet synced
  bool FLastDurable = true;    // what the last commit asked for
  int FCommitsHeld = 0;        // HoldCommits depth
  // Pages past the commit point written in part, by page number.
  std::map<int, std::vector<uint8_t>> FFresh;
  // The container's bytes from here on are zeros on disk (the file only grew by them).
  int64_t FDiskEnd = 0;
  // The last whole page read from the disk, as it stands there (-1: none).
  int FCachedPage = -1;
  std::vector<uint8_t> FCachedImage;
  std::vector<uint8_t> FPageImage;  // a page read whole by ReadPage
  int FCheckedCachePage = -1;  // FCachedImage passed its check while it held this page
  // The page in memory whose checksum PatchPageData checked last (-1: none).
  int FCheckedPage = -1;
  // The commit stamp of the header the last view loaded (readers), or as the last commit wrote it
  // (writers); and, for readers, the stamp the header on disk had then, which a commit moves.
  uint64_t FStamp = 0;
  uint64_t FDiskStamp = 0;
};
