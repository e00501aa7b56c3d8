#include "storage/container/PageFile.h"

#include "platform/cipher/Cipher.h"
#include "platform/runtime/ByteCodec.h"
#include "platform/runtime/Exception.h"
#include "platform/system/RandomBytes.h"
#include "storage/base/ByteLock.h"
#include "storage/base/DurableFile.h"
#include "storage/base/FileError.h"

#include "storage/container/WriteHook.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

std::string RecoveryKey = "SfsRecoveryKey-17";

uint32_t PageChecksum(const uint8_t* data, int n, uint8_t kind)
{
  if (kind == 0) {
    // XOR of little-endian 32-bit words, taken eight bytes at a time into four sums (that run
    // side by side) and folded.
    uint64_t wide[4] = {};
    int i = 0;
    for (; i + 32 <= n; i += 32)
      for (int k = 0; k < 4; ++k) wide[k] ^= GetLE<uint64_t>(data + i + 8 * k);
    for (; i + 8 <= n; i += 8) wide[0] ^= GetLE<uint64_t>(data + i);
    const uint64_t all = wide[0] ^ wide[1] ^ wide[2] ^ wide[3];
    uint32_t x = uint32_t(all) ^ uint32_t(all >> 32);
    for (; i + 4 <= n; i += 4) x ^= GetLE<uint32_t>(data + i);
    return x;
  }
  if (kind == 1) return Crc16Arc(data, static_cast<size_t>(n));
  return 0;
}

void MakePasswordRecord(uint8_t* record, const std::string& password, const std::string& question,
                        const std::string& answer)
{
  if (password.size() > kMaxPasswordLength)
    throw Exception("Password length should be shorter then " + std::to_string(kMaxPasswordLength));
  if (question.size() > kMaxQuestionLength)
    throw Exception("Question length should be shorter then " + std::to_string(kMaxQuestionLength));
  uint8_t random[32];
  GetRandomBytes(random, sizeof random);
  std::memset(record, 0, kPasswordRecordSize);
  PutLE<uint32_t>(record + 64, Crc16Arc(random, sizeof random));
  std::memcpy(record, random, 32);
  PageEncrypt(record, 32, password);
  if (!question.empty() && !answer.empty()) {
    std::memcpy(record + 72, question.data(), question.size());
    std::memcpy(record + 32, password.data(), password.size());
    PageEncrypt(record + 72, 100, RecoveryKey);
    PutLE<uint32_t>(record + 68, Crc16Arc(record + 32, 32));
    PageEncrypt(record + 32, 32, answer);
  }
  std::memset(random, 0, sizeof random);
}

bool CheckPasswordRecord(const uint8_t* record, const std::string& password, std::string& pageKey)
{
  if (password.empty()) return false;
  std::string key(reinterpret_cast<const char*>(record), 32);
  PageDecrypt(key.data(), 32, password);
  bool ok = Crc16Arc(key.data(), 32) == GetLE<uint32_t>(record + 64);
  key.push_back('\0');
  WipeString(pageKey);
  pageKey = std::move(key);
  return ok;
}

bool IsSupportedGeometry(int pageSize, int extentPages)
{
  if (pageSize < kMinPageSize || pageSize > kMaxPageSize || extentPages < 1) return false;
  int64_t bits = int64_t(pageSize - kPageHeaderSize) * 8;
  if (extentPages > bits) return false;
  // The bitmaps are addressed bit by bit across pages: a PFS page must hold whole extents in whole
  // bytes, and a GAM page whole PFS pages' worth of extents in whole bytes.
  int64_t pfsBits = bits - bits % extentPages;
  if (pfsBits % 8) return false;
  int64_t extentsPerPFS = pfsBits / extentPages;
  int64_t gamBits = bits - bits % extentsPerPFS;
  return gamBits % 8 == 0;
}

namespace {
uint32_t HeaderChecksum(const uint8_t* header)
{
  uint32_t x = 0;
  for (int i = 12; i < kHeaderSize; i += 4) x ^= GetLE<uint32_t>(header + i);
  return x;
}
}  // namespace

TPageFileManager::TPageFileManager(const std::string& fileName, uint16_t mode, const std::string& password,
                                   const std::string& question, const std::string& answer, bool inMemory,
                                   int pageSize, int extentPages, int64_t maxPartSize, bool lock)
    : FFileName(fileName), FInMemory(inMemory), FPassword(password)
{
  if (pageSize < kMinPageSize)
    throw Exception("TPageFileManager.Create - page size should be >= " + std::to_string(kMinPageSize) + "bytes .");
  if (extentPages <= 0) throw Exception("TPageFileManager.Create - extent page count should be >= 1 Page.");
  bool create = mode == kModeCreate;
  FReadOnly = !create && (mode & 3) == 0;
  FExclusive = create || (mode & 0x10) != 0;
  if (create) {
    if (!IsSupportedGeometry(pageSize, extentPages))
      throw Exception("TPageFileManager.Create - unsupported page geometry.");
    // A file of this name in use elsewhere is never emptied under its users.
    std::error_code exists;
    if (lock && !inMemory && std::filesystem::exists(fileName, exists))
      FLocks = std::make_unique<TContainerLocks>(fileName, TContainerAccess::Exclusive);
    FHugeFile = std::make_unique<TESFSHugeFile>(fileName, FReadOnly, FExclusive, inMemory, maxPartSize, false);
    if (!FHugeFile->Open(true, false)) {
      // A full disk refuses even the part header: say so, with the file.
      if (FHugeFile->LastErrorCode() != 0) throw EFileError(fileName, FHugeFile->LastErrorCode());
      // A folder that is read-only or not the user's: the system's reason.
      if (FHugeFile->OpenErrorCode() != 0)
        throw EFileOpenError(fileName, FHugeFile->OpenErrorCode(), EFileOpenError::TPurpose::Creating);
      throw EFOpenError("Cannot create file '" + fileName + "'");
    }
    std::memcpy(FHeader, kContainerSignature, 8);
    PutLE<float>(FHeader + HeaderField::Version, 2.6f);
    SetHeaderInt(HeaderField::PageSize, pageSize);
    SetHeaderInt(HeaderField::ExtentPages, extentPages);
    SetHeaderInt(HeaderField::FirstExtentPage, 1);
    SetHeaderInt(HeaderField::TotalPages, 1);
    if (!password.empty()) {
      FHeader[HeaderField::Encrypted] = 1;
      MakePasswordRecord(FHeader + HeaderField::PasswordRecord, password, question, answer);
    }
    FPageSize = pageSize;
    // The new file is a new inode: its users are held off from now on.
    if (lock && !inMemory) {
      FLocks = std::make_unique<TContainerLocks>(fileName, TContainerAccess::Exclusive);
      FLocks->UnlockCommit();
    }
    SaveHeader();
    // A new container is exactly one page long.
    FHugeFile->SetSize(FPageSize);
    // A journal left by an earlier container of this name must never reach the new one.
    if (!inMemory) ::unlink(JournalName().c_str());
  } else {
    auto missing = [&fileName] {
      std::error_code ec;
      return !std::filesystem::exists(fileName, ec);
    };
    auto notFound = [&fileName] { return EFOpenError("File '" + fileName + "' not found"); };
    // The locks are taken on one open of the file and its parts read through others, by name:
    // should a rename put another file at the name in between, the open starts again, so that it
    // never writes a file whose locks it does not hold.
    for (int attempt = 0;; ++attempt) {
      if (lock) {
        const TContainerAccess access = FExclusive ? TContainerAccess::Exclusive
                                        : FReadOnly ? TContainerAccess::Reader
                                                    : TContainerAccess::Writer;
        try {
          FLocks = std::make_unique<TContainerLocks>(fileName, access);
        } catch (const EFileInUse&) {
          throw;
        } catch (const EFOpenError&) {
          // Only a file that cannot be opened is looked for, to say which it is.
          if (missing()) throw notFound();
          throw;
        }
      } else {
        if (missing()) throw notFound();
        // A probe holds nothing; it only keeps out of a commit in hand while it reads.
        try {
          FLocks = std::make_unique<TContainerLocks>(fileName, TContainerAccess::Probe);
        } catch (const EFOpenError&) {
        }
      }
      // The open takes the part size from the file's first part: the volume's default (a statfs)
      // would only be replaced.
      FHugeFile = std::make_unique<TESFSHugeFile>(fileName, FReadOnly, FExclusive, inMemory, INT64_MAX - 1, false);
      if (!FHugeFile->Open(false, true)) {
        FHugeFile.reset();
        throw Exception("File " + std::filesystem::path(fileName).filename().string() + " has corrupted header.");
      }
      uint64_t lockedDevice = 0, lockedInode = 0, readDevice = 0, readInode = 0;
      if (inMemory || !FLocks || !FLocks->Identity(lockedDevice, lockedInode) ||
          !FHugeFile->PartIdentity(0, readDevice, readInode) ||
          (lockedDevice == readDevice && lockedInode == readInode)) {
        if (FReadOnly) FileReadHook("container file opened");
        try {
          LoadView();
          break;
        } catch (const std::exception&) {
          // A probe holds nothing that keeps the file at its name: the journal beside it (or a
          // commit half applied) may belong to a file put there since, and says nothing of ours.
          // The look starts again on the file the name gives now.
          if (inMemory || StillAtItsName()) throw;
        }
      }
      FHugeFile.reset();
      FLocks.reset();
      if (attempt == 100) throw ReplacedWhileOpening(fileName);
    }
    if (FLocks && (FLocks->Access() == TContainerAccess::Writer || FLocks->Access() == TContainerAccess::Exclusive))
      FLocks->UnlockCommit();
    // Nothing is written yet: a commit that finds nothing new has nothing to sync.
    FUnsynced = FNeedsSync = false;
  }
  FJournaled = !FReadOnly && !inMemory;
  // The commits sync what needs it; a close after an unsynced one must not sync it after all.
  if (FJournaled) FHugeFile->SetSyncOnClose(false);
  if (!FReadOnly) {
    // Each writing session counts its commits from a random start: a reader's remembered stamp
    // never meets a later state by chance, whichever program wrote it.
    GetRandomBytes(&FStamp, sizeof FStamp);
  }
  MarkCommitted();
  FDiskEnd = FHugeFile->GetSize();
  if (Encrypted()) CheckPasswordRecord(FHeader + HeaderField::PasswordRecord, password, FPageKey);
}

void TPageFileManager::Close()
{
  if (!FJournaled || !FHugeFile) return;
  FCommitsHeld = 0;
  // Once: a close that raised has said its failure, and its whole journal stays for the next open.
  try {
    Commit(FLastDurable);
    CloseJournal();
  } catch (...) {
    FJournaled = false;
    throw;
  }
  FJournaled = false;
}

TPageFileManager::~TPageFileManager()
{
  // Without Close (a writer unwound by an error, or one that leaves the commit to its end) the last
  // commit is made here, and a failure printed, since nobody is left to raise it to. A whole
  // journal stays for the next open then.
  try {
    Close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
  if (FJournalFile >= 0) ::close(FJournalFile);
  WipeString(FPageKey);
  WipeString(FPassword);
  WipeString(FCipherKey);
  FCipher.reset();
  std::memset(FHeader + HeaderField::PasswordRecord, 0, kPasswordRecordSize);
}

bool TPageFileManager::PasswordFits(const std::string& password) const
{
  if (!Encrypted()) return true;
  std::string key;
  const bool ok = CheckPasswordRecord(FHeader + HeaderField::PasswordRecord, password, key);
  WipeString(key);
  return ok;
}

int32_t TPageFileManager::HeaderInt(int offset) const
{
  return GetLE<int32_t>(FHeader + offset);
}

void TPageFileManager::SetHeaderInt(int offset, int32_t value)
{
  PutLE<int32_t>(FHeader + offset, value);
}

void TPageFileManager::LoadHeader()
{
  if (!ReadAt(0, FHeader, kHeaderSize)) throw EReadError("TPageFileManager.LoadHeader - Stream read error");
  auto corrupt = [] { return Exception("TESingleFileSystem.LoadHeader - Invalid ESFS file, header is corrupted."); };
  if (std::memcmp(FHeader, kContainerSignature, 8) != 0 || GetLE<uint32_t>(FHeader + 8) != HeaderChecksum(FHeader))
    throw corrupt();
  // The geometry decides every later allocation and division: refuse what no writer makes.
  int p = HeaderInt(HeaderField::PageSize), e = HeaderInt(HeaderField::ExtentPages);
  int t = HeaderInt(HeaderField::TotalPages);
  if (!IsSupportedGeometry(p, e) || t < 1 ||
      HeaderInt(HeaderField::FirstExtentPage) != 1 || FHeader[HeaderField::Encrypted] > 1)
    throw corrupt();
  FPageSize = p;
}

void TPageFileManager::SaveHeader()
{
  if (FReadOnly) return;
  PutLE<uint32_t>(FHeader + 8, HeaderChecksum(FHeader));
  if (!WriteAt(0, FHeader, kHeaderSize)) throw EWriteError("TPageFileManager.SaveHeader - Stream write error");
}

void TPageFileManager::InitPage(TPage& page) const
{
  page = TPage{};
  page.Data.assign(static_cast<size_t>(PageDataSize()), 0);
}

bool TPageFileManager::PageInRange(int pageNo) const
{
  return pageNo >= 1 && pageNo < TotalPages();
}

const TPageCipher& TPageFileManager::CipherFor(const std::string& key)
{
  if (!FCipher || FCipherKey != key) {
    FCipher = std::make_unique<TPageCipher>(key);
    WipeString(FCipherKey);
    FCipherKey = key;
  }
  return *FCipher;
}

bool TPageFileManager::EncodeBuffer(uint8_t* buffer, int count, const std::string& key, uint8_t cipherKind)
{
  if (cipherKind == 0) return true;
  if (cipherKind != 1) throw Exception("TPageFileManager.EncodeBuffer - Unknown encryption type");
  if (key.empty()) return false;
  try {
    CipherFor(key).Encrypt(buffer, static_cast<size_t>(count));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

bool TPageFileManager::DecodeBuffer(uint8_t* buffer, int count, const std::string& key, uint8_t cipherKind)
{
  if (cipherKind == 0) return true;
  if (cipherKind != 1 || key.empty()) return false;
  try {
    CipherFor(key).Decrypt(buffer, static_cast<size_t>(count));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

namespace {
void DecodePageHeader(const uint8_t* raw, TPage& page)
{
  page.Next = GetLE<int32_t>(raw);
  page.Checksum = GetLE<uint32_t>(raw + 4);
  page.Kind = raw[8];
  page.Cipher = raw[9];
  page.ChecksumKind = raw[10];
  std::memcpy(page.Reserved, raw + 11, sizeof page.Reserved);
}

void EncodePageHeader(const TPage& page, uint8_t* raw)
{
  PutLE<int32_t>(raw, page.Next);
  PutLE<uint32_t>(raw + 4, page.Checksum);
  raw[8] = page.Kind;
  raw[9] = page.Cipher;
  raw[10] = page.ChecksumKind;
  std::memcpy(raw + 11, page.Reserved, sizeof page.Reserved);
}
}  // namespace

bool TPageFileManager::ReadPage(TPage& page, int pageNo, int dataLen, const std::string& key, bool raw)
{
  FLastError = 0;
  const std::string& k = key.empty() ? FPageKey : key;
  if (dataLen < 0) dataLen = PageDataSize();
  if (dataLen > PageDataSize()) throw Exception("TPageFileManager.ReadPage - data length exceeds the page.");
  uint8_t rawHeader[kPageHeaderSize];
  try {
    // A page number from a damaged structure must not send us outside the container.
    if (!PageInRange(pageNo)) {
      FLastError = errHeaderRead;
      return false;
    }
    // Header and data in one transfer; when that fails, apart, to tell which of them failed.
    FPageImage.resize(size_t(kPageHeaderSize + dataLen));
    const bool whole = dataLen > 0 && ReadAt(PagePosition(pageNo), FPageImage.data(), kPageHeaderSize + dataLen);
    if (!whole && !ReadAt(PagePosition(pageNo), rawHeader, kPageHeaderSize)) {
      FLastError = errHeaderRead;
      return false;
    }
    DecodePageHeader(whole ? FPageImage.data() : rawHeader, page);
    if (dataLen == 0) return true;
    if (page.Data.size() < static_cast<size_t>(dataLen)) throw Exception("TPageFileManager.ReadPage - pData is nil.");
    if (whole) {
      std::memcpy(page.Data.data(), FPageImage.data() + kPageHeaderSize, size_t(dataLen));
    } else if (!ReadAt(PagePosition(pageNo) + kPageHeaderSize, page.Data.data(), dataLen)) {
      FLastError = errDataRead;
      return false;
    }
  } catch (const EReadError&) {
    FLastError = errHeaderRead;
    return false;
  }
  if (page.ChecksumKind <= 1 && PageChecksum(page.Data.data(), dataLen, page.ChecksumKind) != page.Checksum) {
    FLastError = errChecksum;
    return false;
  }
  if (!raw && !DecodeBuffer(page.Data.data(), dataLen, k, page.Cipher)) {
    FLastError = errDecipher;
    return false;
  }
  return true;
}

bool TPageFileManager::WritePage(TPage& page, int pageNo, int dataLen, const std::string& key)
{
  FLastError = 0;
  const std::string& k = key.empty() ? FPageKey : key;
  if (dataLen < 0) dataLen = PageDataSize();
  if (dataLen > PageDataSize()) throw Exception("TPageFileManager.WritePage - data length exceeds the page.");
  bool hasData = !page.Data.empty() && dataLen > 0;
  if (hasData && page.Data.size() < static_cast<size_t>(dataLen))
    throw Exception("TPageFileManager.WritePage - pData is too short.");
  if (FReadOnly || !PageInRange(pageNo)) {
    FLastError = errHeaderWrite;
    return false;
  }
  if (hasData) {
    if (!EncodeBuffer(page.Data.data(), dataLen, k, page.Cipher)) {
      FLastError = errEncipher;
      return false;
    }
    page.Checksum = PageChecksum(page.Data.data(), dataLen, page.ChecksumKind);
  }
  uint8_t rawHeader[kPageHeaderSize];
  EncodePageHeader(page, rawHeader);
  try {
    if (!WriteAt(PagePosition(pageNo), rawHeader, kPageHeaderSize)) {
      FLastError = errHeaderWrite;
      return false;
    }
    if (hasData && !WriteAt(PagePosition(pageNo) + kPageHeaderSize, page.Data.data(), dataLen)) {
      FLastError = errDataWrite;
      return false;
    }
  } catch (const Exception&) {
    FLastError = errHeaderWrite;
    return false;
  }
  return true;
}

bool TPageFileManager::TransferRawPages(int firstPage, int count, uint8_t* readInto, const uint8_t* writeFrom)
{
  FLastError = 0;
  const bool write = writeFrom != nullptr;
  if (count <= 0) return true;
  if ((write && FReadOnly) || !PageInRange(firstPage) || !PageInRange(firstPage + count - 1)) {
    FLastError = write ? errHeaderWrite : errHeaderRead;
    return false;
  }
  const int64_t bytes = int64_t(count) * FPageSize;
  try {
    const int64_t at = PagePosition(firstPage);
    if (!(write ? WriteAt(at, writeFrom, int(bytes)) : ReadAt(at, readInto, int(bytes)))) {
      FLastError = write ? errDataWrite : errDataRead;
      return false;
    }
  } catch (const Exception&) {
    FLastError = write ? errHeaderWrite : errHeaderRead;
    return false;
  }
  return true;
}

bool TPageFileManager::ReadRawPages(int firstPage, int count, uint8_t* raw)
{
  return TransferRawPages(firstPage, count, raw, nullptr);
}

int DecodePageImage(uint8_t* raw, int dataLen, const TPageCipher* cipher, uint8_t* out)
{
  const uint8_t* h = raw;
  const uint32_t checksum = GetLE<uint32_t>(h + 4);
  const uint8_t cipherKind = h[9], checksumKind = h[10];
  uint8_t* data = raw + kPageHeaderSize;
  uint8_t* target = out ? out : data;
  if (cipherKind == 1 && cipher && checksumKind == 0) {
    // The XOR checksum of the ciphertext is the XOR of its whole 16-byte blocks, which the
    // decipher's feedback chain yields, folded to 32 bits, plus the words of the tail: the page
    // is read once. The tail words are taken before an in-place decipher overwrites them.
    const int whole = dataLen / 16 * 16;
    uint32_t sum = PageChecksum(data + whole, dataLen - whole, 0);
    uint8_t blockXor[16];
    cipher->Decrypt(data, target, size_t(dataLen), blockXor);
    for (int i = 0; i < 16; i += 4) sum ^= GetLE<uint32_t>(blockXor + i);
    return sum == checksum ? 0 : errChecksum;
  }
  if (checksumKind <= 1 && PageChecksum(data, dataLen, checksumKind) != checksum) return errChecksum;
  if (cipherKind == 0) {
    if (out) std::memcpy(out, data, size_t(dataLen));
    return 0;
  }
  if (cipherKind != 1 || !cipher) return errDecipher;
  cipher->Decrypt(data, target, size_t(dataLen));
  return 0;
}

bool TPageFileManager::DecodeRawPage(uint8_t* raw, TPage& header, const std::string& key, uint8_t* out)
{
  FLastError = 0;
  DecodePageHeader(raw, header);
  const std::string& k = key.empty() ? FPageKey : key;
  try {
    FLastError = DecodePageImage(raw, PageDataSize(), k.empty() ? nullptr : &CipherFor(k), out);
  } catch (const std::exception&) {
    FLastError = errDecipher;
  }
  return FLastError == 0;
}

bool TPageFileManager::EncodeRawPage(uint8_t* raw, TPage& header, const std::string& key)
{
  FLastError = 0;
  const int dataLen = PageDataSize();
  uint8_t* data = raw + kPageHeaderSize;
  if (!EncodeBuffer(data, dataLen, key.empty() ? FPageKey : key, header.Cipher)) {
    FLastError = errEncipher;
    return false;
  }
  header.Checksum = PageChecksum(data, dataLen, header.ChecksumKind);
  EncodePageHeader(header, raw);
  return true;
}

bool TPageFileManager::WriteRawPages(int firstPage, int count, const uint8_t* raw)
{
  return TransferRawPages(firstPage, count, nullptr, raw);
}

bool TPageFileManager::PatchPageData(int pageNo, int offset, const uint8_t* data, int count)
{
  const int dataLen = PageDataSize();
  if (!FJournaled || !PageInRange(pageNo) || offset < 0 || count <= 0 || offset + count > dataLen) return false;
  std::vector<uint8_t>* image = nullptr;
  if (auto it = FFresh.find(pageNo); it != FFresh.end()) image = &it->second;
  else if (auto jt = FHeld.find(pageNo); jt != FHeld.end()) image = &jt->second;
  if (!image) return false;
  uint8_t* raw = image->data();
  static const uint8_t kNoReserved[21] = {};
  if (GetLE<int32_t>(raw) != -1 || raw[8] != pkUserData || raw[9] != 0 || raw[10] != 0 ||
      std::memcmp(raw + 11, kNoReserved, sizeof kNoReserved) != 0)
    return false;
  uint8_t* pageData = raw + kPageHeaderSize;
  uint32_t sum = GetLE<uint32_t>(raw + 4);
  // A page that fails its checksum is left to the whole-page path, which says so; once checked,
  // its image changes only here or by whole pages checksummed as they are written.
  if (pageNo != FCheckedPage) {
    if (PageChecksum(pageData, dataLen, 0) != sum) return false;
    FCheckedPage = pageNo;
  }
  // The words the change touches leave the XOR and come back changed.
  const int from = offset / 4 * 4, to = std::min(dataLen / 4 * 4, (offset + count + 3) / 4 * 4);
  if (to > from) sum ^= PageChecksum(pageData + from, to - from, 0);
  std::memcpy(pageData + offset, data, size_t(count));
  if (to > from) sum ^= PageChecksum(pageData + from, to - from, 0);
  PutLE<uint32_t>(raw + 4, sum);
  FNeedsSync = true;
  return true;
}

bool TPageFileManager::GrowFile(int count)
{
  if (FReadOnly || count < 0) return false;
  const int32_t before = TotalPages();
  try {
    int64_t total = static_cast<int64_t>(before) + count;
    if (total > INT32_MAX) return false;
    int64_t length = total * FPageSize;
    SetFileSize(length);
    if (FileSize() != length) return false;
    SetHeaderInt(HeaderField::TotalPages, static_cast<int32_t>(total));
    SaveHeader();
    return true;
  } catch (const std::exception&) {
    SetHeaderInt(HeaderField::TotalPages, before);
    return false;
  }
}

// ---- Held pages and the journal ----------------------------------------------------------------

namespace {
constexpr char kJournalSignature[] = "ESFSJNL2";
constexpr char kJournalEnd[] = "ESFSJEND";
constexpr int kJournalHead = 28, kJournalTail = 12;
// The byte of the journal file that its writer holds locked while it keeps the journal open.
constexpr off_t kJournalWriterByte = 0;
// Pages named in a journal as the identity of its container.
constexpr int kIdentityPages = 16;

std::string BareName(const std::string& path)
{
  return std::filesystem::path(path).filename().string();
}

[[noreturn]] void JournalFailure(const std::string& name)
{
  throw EFileError(name, errno != 0 ? errno : EIO);
}
}  // namespace

EFileReplaced ReplacedWhileOpening(const std::string& fileName)
{
  return EFileReplaced("File " + BareName(fileName) +
                       ": the file was replaced while it was being opened: open it again.");
}

int64_t TPageFileManager::FileSize() const
{
  return FHeldSize >= 0 ? FHeldSize : FHugeFile->GetSize();
}

void TPageFileManager::MarkCommitted()
{
  FCommittedPages = std::min<int64_t>(TotalPages(), FHugeFile->GetSize() / FPageSize);
}

std::vector<uint8_t>& TPageFileManager::HeldImage(int pageNo, bool wholePage)
{
  auto it = FHeld.find(pageNo);
  if (it != FHeld.end()) return it->second;
  if (pageNo == FCheckedPage) FCheckedPage = -1;
  std::vector<uint8_t> image(static_cast<size_t>(FPageSize), 0);
  const int64_t at = PagePosition(pageNo);
  // A write of the whole page needs nothing of its old bytes.
  if (!wholePage && (FHeldSize < 0 || at < FHeldSize) && at < FHugeFile->GetSize()) {
    FHugeFile->SetPosition(at);
    FHugeFile->Read(image.data(), FPageSize);
  }
  return FHeld.emplace(pageNo, std::move(image)).first->second;
}

void TPageFileManager::ZeroHeldFrom(int64_t from, int64_t to)
{
  // Only the bytes from the cut on read as zeros: those of its page in front of it stay, as the
  // page was written (a page header written alone moves the cut into the middle of its page).
  to = std::min(to, FCommittedPages * FPageSize);
  for (int64_t p = from / FPageSize; p * FPageSize < to; ++p) {
    const int64_t at = PagePosition(static_cast<int>(p));
    const int64_t keep = std::max<int64_t>(0, from - at);
    auto& image = HeldImage(static_cast<int>(p), keep == 0);
    std::fill(image.begin() + keep, image.end(), 0);
  }
}

bool TPageFileManager::CoveredInMemory(int64_t position, int count) const
{
  if (count <= 0 || (FHeld.empty() && FFresh.empty())) return false;
  for (int64_t p = position / FPageSize; p * FPageSize < position + count; ++p)
    if (!FHeld.count(static_cast<int>(p)) && !FFresh.count(static_cast<int>(p))) return false;
  return true;
}

bool TPageFileManager::ReadAt(int64_t position, uint8_t* to, int count)
{
  // Past a cut held until the next commit, as past the end of the file.
  if (FHeldSize >= 0 && position + count > FHeldSize) return false;
  // Pages in memory are not read from the disk first; a page kept in memory may lie past the
  // file's end on disk.
  if (!CoveredInMemory(position, count)) {
    const int onDisk = static_cast<int>(std::clamp<int64_t>(FHugeFile->GetSize() - position, 0, count));
    if (onDisk < count && !CoveredInMemory(position + onDisk, count - onDisk)) return false;
    // Kept only by the container's one writer: nobody else changes the file under it.
    const bool onePage = FJournaled && count == FPageSize && onDisk == count && position % FPageSize == 0;
    if (onePage && position / FPageSize == FCachedPage) {
      // The same page read again (records read one at a time): no second transfer.
      std::memcpy(to, FCachedImage.data(), size_t(count));
    } else if (onDisk > 0) {
      FHugeFile->SetPosition(position);
      if (FHugeFile->Read(to, onDisk) != onDisk) return false;
      if (onePage) {
        FCachedImage.assign(to, to + count);
        FCachedPage = static_cast<int>(position / FPageSize);
        FCheckedCachePage = -1;
      }
    }
  }
  const int64_t end = position + count;
  for (const auto* images : {&FHeld, &FFresh}) {
    if (images->empty()) continue;
    for (auto it = images->lower_bound(static_cast<int>(position / FPageSize));
         it != images->end() && PagePosition(it->first) < end; ++it) {
      const int64_t from = std::max(position, PagePosition(it->first));
      const int64_t until = std::min(end, PagePosition(it->first) + FPageSize);
      std::memcpy(to + (from - position), it->second.data() + (from - PagePosition(it->first)), size_t(until - from));
    }
  }
  return true;
}

bool TPageFileManager::CachedImageServes(int pageNo) const
{
  // The image is the page as it stands on disk; one with a change in memory over it, or past a
  // cut held until the next commit, reads otherwise.
  return pageNo >= 0 && pageNo == FCachedPage && !FHeld.count(pageNo) && !FFresh.count(pageNo) &&
         (FHeldSize < 0 || PagePosition(pageNo) + FPageSize <= FHeldSize);
}

void TPageFileManager::CachedPageChecked(int pageNo)
{
  if (CachedImageServes(pageNo)) FCheckedCachePage = pageNo;
}

bool TPageFileManager::ReadCheckedCachedData(int pageNo, int offset, uint8_t* to, int count) const
{
  if (pageNo != FCheckedCachePage || !CachedImageServes(pageNo) || offset < 0 || count < 0 ||
      offset + count > PageDataSize() || FCachedImage.size() != size_t(FPageSize) || FCachedImage[9] != 0)
    return false;
  std::memcpy(to, FCachedImage.data() + kPageHeaderSize + offset, size_t(count));
  return true;
}

std::vector<uint8_t>& TPageFileManager::FreshImage(int pageNo, bool wholePage)
{
  auto it = FFresh.find(pageNo);
  if (it != FFresh.end()) return it->second;
  if (pageNo == FCheckedPage) FCheckedPage = -1;
  std::vector<uint8_t> image(static_cast<size_t>(FPageSize), 0);
  const int64_t at = PagePosition(pageNo);
  // Bytes that the file only grew by are zeros: nothing to read for them.
  if (!wholePage && at < FDiskEnd) {
    FHugeFile->SetPosition(at);
    FHugeFile->Read(image.data(), static_cast<int>(std::min<int64_t>(FPageSize, FDiskEnd - at)));
  }
  return FFresh.emplace(pageNo, std::move(image)).first->second;
}

void TPageFileManager::WriteFresh()
{
  FCheckedPage = -1;
  FHugeFile->ClearError();
  for (auto it = FFresh.begin(); it != FFresh.end();) {
    const int64_t at = PagePosition(it->first);
    FUnsynced = true;
    FCachedPage = -1;
    FHugeFile->SetPosition(at);
    if (FHugeFile->Write(it->second.data(), FPageSize) != FPageSize)
      FHugeFile->RaiseWriteError("TPageFileManager.Flush - the container cannot be written");
    FDiskEnd = std::max(FDiskEnd, at + FPageSize);
    it = FFresh.erase(it);
  }
}

bool TPageFileManager::WriteAt(int64_t position, const uint8_t* from, int count)
{
  // A write past a held cut grows the file again, as a write past its end does.
  if (FHeldSize >= 0 && position + count > FHeldSize) SetFileSize(position + count);
  FNeedsSync = true;
  // Written otherwise, the checked page is checked again before its next patch.
  if (FCheckedPage >= 0 && position < PagePosition(FCheckedPage) + FPageSize &&
      position + count > PagePosition(FCheckedPage))
    FCheckedPage = -1;
  const int64_t limit = FJournaled ? FCommittedPages * FPageSize : 0;
  int held = 0;
  while (held < count && position + held < limit) {
    const int64_t at = position + held;
    const int pageNo = static_cast<int>(at / FPageSize);
    const int64_t offset = at - PagePosition(pageNo);
    const int n = static_cast<int>(std::min<int64_t>(count - held, FPageSize - offset));
    std::memcpy(HeldImage(pageNo, n == FPageSize).data() + offset, from + held, size_t(n));
    held += n;
  }
  if (held == count) return true;
  if (!FJournaled) {
    FHugeFile->SetPosition(position + held);
    FUnsynced = true;
    FCachedPage = -1;
    return FHugeFile->Write(from + held, count - held) == count - held;
  }
  // Past the commit point: runs of whole pages go to the disk at once; a page written alone, or
  // in part, waits in memory, so that the next small write to it (the next record appended)
  // costs no read and no write.
  const bool run = count - held > FPageSize;
  for (int done = held; done < count;) {
    const int64_t at = position + done;
    const int pageNo = static_cast<int>(at / FPageSize);
    const int64_t offset = at - PagePosition(pageNo);
    const int n = static_cast<int>(std::min<int64_t>(count - done, FPageSize - offset));
    if (run && n == FPageSize && !FFresh.count(pageNo)) {
      int bytes = n;
      while (count - done - bytes >= FPageSize && !FFresh.count(pageNo + bytes / FPageSize)) bytes += FPageSize;
      FHugeFile->SetPosition(at);
      FUnsynced = true;
      FCachedPage = -1;
      if (FHugeFile->Write(from + done, bytes) != bytes) return false;
      FDiskEnd = std::max(FDiskEnd, at + bytes);
      done += bytes;
      continue;
    }
    std::memcpy(FreshImage(pageNo, n == FPageSize).data() + offset, from + done, size_t(n));
    done += n;
  }
  if (int64_t(FFresh.size()) * FPageSize > kFreshLimit) WriteFresh();
  return true;
}

void TPageFileManager::SetFileSize(int64_t newSize)
{
  FNeedsSync = true;
  // Pages in memory past the new end go; one cut inside keeps zeros past it, as a file grown
  // again reads.
  FFresh.erase(FFresh.lower_bound(static_cast<int>((newSize + FPageSize - 1) / FPageSize)), FFresh.end());
  if (newSize % FPageSize != 0) {
    auto it = FFresh.find(static_cast<int>(newSize / FPageSize));
    if (it != FFresh.end()) std::fill(it->second.begin() + newSize % FPageSize, it->second.end(), 0);
  }
  FDiskEnd = std::min(FDiskEnd, newSize);
  FCachedPage = FCheckedPage = -1;
  const int64_t committed = FCommittedPages * FPageSize;
  if (!FJournaled || newSize >= committed) {
    // Pages cut off earlier and now grown again read as zeros, as a grown file does.
    if (FHeldSize >= 0) ZeroHeldFrom(FHeldSize, committed);
    FHeldSize = -1;
    FUnsynced = true;
    FHugeFile->SetSize(newSize);
    return;
  }
  if (FHeldSize >= 0 && newSize > FHeldSize) ZeroHeldFrom(FHeldSize, newSize);
  if (FHugeFile->GetSize() > committed) {
    FUnsynced = true;
    FHugeFile->SetSize(committed);
  }
  FHeld.erase(FHeld.lower_bound(static_cast<int>((newSize + FPageSize - 1) / FPageSize)), FHeld.end());
  FHeldSize = newSize;
}

void TPageFileManager::WriteJournal(bool sync)
{
  std::vector<uint8_t> out;
  out.reserve(size_t(kJournalHead + kJournalTail + 8 * kIdentityPages) + FHeld.size() * size_t(4 + FPageSize));
  auto put = [&out](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  };
  uint8_t field[8];
  const std::vector<std::pair<int, uint32_t>> identity = IdentityPages();
  put(kJournalSignature, 8);
  PutLE<int32_t>(field, FPageSize), put(field, 4);
  PutLE<int32_t>(field, static_cast<int32_t>(FHeld.size())), put(field, 4);
  PutLE<int64_t>(field, FHeldSize), put(field, 8);
  PutLE<int32_t>(field, static_cast<int32_t>(identity.size())), put(field, 4);
  for (const auto& [pageNo, crc] : identity) {
    PutLE<int32_t>(field, pageNo), put(field, 4);
    PutLE<uint32_t>(field, crc), put(field, 4);
  }
  for (const auto& [pageNo, image] : FHeld) {
    PutLE<int32_t>(field, pageNo), put(field, 4);
    put(image.data(), image.size());
  }
  PutLE<uint32_t>(field, Crc32(out.data(), out.size())), put(field, 4);
  put(kJournalEnd, 8);

  // The journal file is made once per writing session (its name synced into the folder) and then
  // written over in place: a torn copy fails its checksum or its length and is dropped, and the
  // container holds none of its changes then, since they are applied only after it is synced.
  const std::string name = JournalName();
  // After a commit whose writes were refused half way the journal holds the only whole copy of
  // pages that are on disk in part: the next one is made beside it and put in its place once
  // whole, so that a crash meanwhile leaves one whole journal or the other.
  const bool beside = FApplyUnfinished && FJournalFile >= 0;
  const std::string target = beside ? name + ".next" : name;
  if (FJournalFile < 0 || beside) {
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
      ::unlink(target.c_str());
      try {
        fd = OpenNewFile(target);
      } catch (const EFileError& e) {
        // A writer of another file at the container's name made its journal there in between:
        // one of the two files was replaced at the name. This one, while it was open, is told so;
        // else the other's journal goes (its file is no longer at the name).
        if (e.Code() != EEXIST || attempt == 100) throw;
        if (!StillAtItsName()) throw ReplacedWhileOpening(FFileName);
      }
    }
    // Held while this writer keeps it: an open of another file put at the container's name meanwhile
    // learns whose the journal beside it is (see ReadJournal).
    SetByteLock(fd, kJournalWriterByte, F_WRLCK, false);
    if (beside) ::close(FJournalFile);
    FJournalFile = fd;
    FJournalNamed = false;
  }
  // The journal's name must be on disk before the commit relies on it.
  auto syncName = [&] {
    std::string folder = std::filesystem::path(name).parent_path().string();
    int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = dir >= 0 && SyncFile(dir, true) == 0;
    if (dir >= 0) ::close(dir);
    if (!synced) JournalFailure(name);
    FJournalNamed = true;
  };
  if (sync && !FJournalNamed && !beside) syncName();
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pwrite(FJournalFile, out.data() + done, out.size() - done, off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) JournalFailure(name);
    done += size_t(n);
  }
  if (::ftruncate(FJournalFile, off_t(out.size())) != 0) JournalFailure(name);
  if (sync && SyncFile(FJournalFile) != 0) JournalFailure(name);
  if (beside) {
    if (::rename(target.c_str(), name.c_str()) != 0) JournalFailure(name);
    if (sync) syncName();
  }
  FileWriteHook("container journal");
}

void TPageFileManager::ApplyHeld(bool sync)
{
  FUnsynced = true;
  FCachedPage = FCheckedPage = -1;
  auto put = [this](int pageNo, const std::vector<uint8_t>& image) {
    FHugeFile->SetPosition(PagePosition(pageNo));
    FHugeFile->WriteBuffer(image.data(), static_cast<int>(image.size()));
    FileWriteHook("container page");
  };
  // The header goes first with the apply mark (and the new stamp, which sends readers to load
  // their view again) and last as the commit made it: until then a reader that finds the mark
  // reads through the journal, whether the writer was killed or its writes were refused.
  const auto header = FHeld.find(0);
  if (header != FHeld.end()) {
    std::vector<uint8_t> marked = header->second;
    marked[HeaderField::ApplyMark] = 1;
    PutLE<uint32_t>(marked.data() + HeaderField::Checksum, HeaderChecksum(marked.data()));
    put(0, marked);
  }
  for (const auto& [pageNo, image] : FHeld)
    if (pageNo != 0) put(pageNo, image);
  if (FHeldSize >= 0) {
    FHugeFile->SetSize(FHeldSize);
    FileWriteHook("container size");
  }
  if (header != FHeld.end()) put(0, header->second);
  if (sync && !SyncContainer()) FHugeFile->RaiseWriteError("TPageFileManager.Flush - the container cannot be synced");
  FHeld.clear();
  FHeldSize = -1;
}

std::vector<std::pair<int, uint32_t>> TPageFileManager::IdentityPages()
{
  // Pages that this commit leaves as they are, spread over the file: they stay on disk as they
  // read now until the next commit writes over the journal, whatever the moment of a crash.
  int64_t pages = FCommittedPages;
  if (FHeldSize >= 0) pages = std::min<int64_t>(pages, FHeldSize / FPageSize);
  std::vector<std::pair<int, uint32_t>> identity;
  std::vector<uint8_t> page(static_cast<size_t>(FPageSize));
  int64_t next = 0;
  for (int k = 0; k < kIdentityPages && next < pages; ++k) {
    int64_t p = std::max(next, pages * k / kIdentityPages);
    while (p < pages && FHeld.count(static_cast<int>(p))) ++p;
    if (p >= pages) break;
    FHugeFile->SetPosition(PagePosition(static_cast<int>(p)));
    FHugeFile->ReadBuffer(page.data(), FPageSize);
    identity.emplace_back(static_cast<int>(p), Crc32(page.data(), page.size()));
    next = p + 1;
  }
  return identity;
}

bool TPageFileManager::ReadJournal()
{
  // Never a link followed, nor a pipe waited on: only a plain file is read.
  int fd = ::open(JournalName().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // A journal that a live writer holds is that writer's. It is this container's only when that is
  // this container's writer: never beside a writer's own open (one writer per container), nor
  // while no other open holds the writer lock. Else it, or one that does not fit this container,
  // is the journal of the file that this one replaced at the name, whose writer still writes it:
  // said so, not as damage, and never read into this container, however alike the two files are.
  const bool writerHoldsIt = !SetByteLock(fd, kJournalWriterByte, F_RDLCK, false);
  if (writerHoldsIt && FLocks &&
      (FLocks->Access() == TContainerAccess::Writer || FLocks->Access() == TContainerAccess::Exclusive ||
       !FLocks->WriterElsewhere())) {
    ::close(fd);
    throw ReplacedWhileOpening(FFileName);
  }
  auto refuse = [&](const std::string& why) {
    if (writerHoldsIt) throw ReplacedWhileOpening(FFileName);
    RefuseJournal(why);
  };
  // What a genuine journal of this container can be: its page size, its pages inside the file,
  // its cut no larger than the file; so at most as large as the file and a little.
  const int64_t fileSize = FHugeFile->GetSize();
  int pageSize = 0;
  {
    uint8_t size[4];
    FHugeFile->SetPosition(HeaderField::PageSize);
    if (FHugeFile->Read(size, 4) == 4) pageSize = GetLE<int32_t>(size);
  }
  const bool geometry = pageSize >= kMinPageSize && pageSize <= kMaxPageSize;
  const int64_t limit = kJournalHead + kJournalTail + 8 * kIdentityPages +
                        (geometry ? fileSize / pageSize * (4 + int64_t(pageSize)) : 0);
  struct stat st {};
  std::vector<uint8_t> in;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= limit) {
    in.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < in.size()) {
      ssize_t n = ::read(fd, in.data() + done, in.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += size_t(n);
    }
    in.resize(done);
  } else if (st.st_size > limit) {
    ::close(fd);
    refuse("it is larger than any journal of it can be");
  }
  ::close(fd);
  // A journal cut short or torn by a crash fails its length or its checksum: its commit never
  // began, and it is dropped.
  if (in.size() < size_t(kJournalHead + kJournalTail) || std::memcmp(in.data(), kJournalSignature, 8) != 0) return false;
  const size_t body = in.size() - kJournalTail;
  if (GetLE<uint32_t>(in.data() + body) != Crc32(in.data(), body) || std::memcmp(in.data() + body + 4, kJournalEnd, 8) != 0)
    return false;
  // A whole journal: it must be this container's, and hold only what a commit of it can.
  const int jPageSize = GetLE<int32_t>(in.data() + 8), count = GetLE<int32_t>(in.data() + 12);
  const int64_t cut = GetLE<int64_t>(in.data() + 16);
  const int identityCount = GetLE<int32_t>(in.data() + 24);
  if (jPageSize != pageSize) refuse("it was written for another container");
  if (count < 0 || identityCount < 0 || identityCount > kIdentityPages ||
      in.size() != size_t(kJournalHead + kJournalTail) + size_t(identityCount) * 8 + size_t(count) * size_t(4 + jPageSize))
    refuse("its length does not match its contents");
  // The page size is not yet this object's own: positions are taken with the journal's.
  auto at = [pageSize](int pageNo) { return int64_t(pageNo) * pageSize; };
  const uint8_t* p = in.data() + kJournalHead;
  std::vector<uint8_t> page(static_cast<size_t>(pageSize));
  for (int k = 0; k < identityCount; ++k, p += 8) {
    const int pageNo = GetLE<int32_t>(p);
    if (pageNo < 0 || at(pageNo) + pageSize > fileSize) refuse("it was written for another container");
    FHugeFile->SetPosition(at(pageNo));
    if (FHugeFile->Read(page.data(), pageSize) != pageSize || Crc32(page.data(), page.size()) != GetLE<uint32_t>(p + 4))
      refuse("it was written for another container");
  }
  if (cut < -1 || cut > fileSize || (cut >= 0 && cut < pageSize)) refuse("its size change lies outside the file");
  const uint8_t* images = p;
  int previous = -1;
  for (int k = 0; k < count; ++k, p += 4 + pageSize) {
    const int pageNo = GetLE<int32_t>(p);
    // In order, each once, inside the file and below the cut, as a commit writes them.
    if (pageNo <= previous || at(pageNo) + pageSize > fileSize ||
        (cut >= 0 && at(pageNo) + pageSize > cut))
      refuse("a page of it lies outside the file");
    previous = pageNo;
  }
  // Every image is a page as a commit writes it: the header whole and of this geometry, every
  // other page with its checksum right.
  p = images;
  for (int k = 0; k < count; ++k, p += 4 + pageSize) {
    const uint8_t* image = p + 4;
    if (GetLE<int32_t>(p) == 0) {
      if (std::memcmp(image, kContainerSignature, 8) != 0 || GetLE<uint32_t>(image + 8) != HeaderChecksum(image) ||
          GetLE<int32_t>(image + HeaderField::PageSize) != pageSize)
        refuse("its container header is damaged");
    } else if (image[10] <= 1 &&
               PageChecksum(image + kPageHeaderSize, pageSize - kPageHeaderSize, image[10]) != GetLE<uint32_t>(image + 4)) {
      refuse("a page of it is damaged");
    }
  }
  FPageSize = pageSize;
  p = images;
  for (int k = 0; k < count; ++k, p += 4 + pageSize) FHeld[GetLE<int32_t>(p)].assign(p + 4, p + 4 + pageSize);
  FHeldSize = cut;
  return true;
}

bool TPageFileManager::StillAtItsName() const
{
  uint64_t device = 0, inode = 0;
  return FHugeFile && FHugeFile->PartIdentity(0, device, inode) && NameGivesFile(FFileName, device, inode);
}

void TPageFileManager::RefuseJournal(const std::string& why) const
{
  throw EJournalRefused("File " + BareName(FFileName) + " has a journal beside it that cannot be applied (" + why +
                  "): " + JournalName() + ". The file is left as it is; move the journal away to open it.");
}

void TPageFileManager::LoadView()
{
  // A reader loads the header (and a crash's journal) of one commit: a commit in hand is waited
  // for. A writer puts a crash's journal in place while no reader reads.
  TContainerRead read(FLocks.get());
  // A reader takes the host file's size under the same lock as the header: the size seen when the
  // file was opened (or before this load) may be of an older commit, and the pages by which a later
  // one grew the file would read as lying past its end.
  if (FReadOnly) FHugeFile->RefreshSize();
  RecoverJournal();
  LoadHeader();
  if (!FReadOnly && FHeader[HeaderField::ApplyMark] != 0) {
    // A commit stopped half way with no whole journal left to finish it: nothing more can be put
    // back, and the mark must not send readers to look for one.
    FHeader[HeaderField::ApplyMark] = 0;
    PutLE<uint32_t>(FHeader + HeaderField::Checksum, HeaderChecksum(FHeader));
    FHugeFile->SetPosition(0);
    FHugeFile->WriteBuffer(FHeader, kHeaderSize);
  }
  if (FReadOnly) {
    // The view's own stamp, of the header it loaded (a journal's when it reads through one): the
    // tables over it catch up when it moves, also when the commit is still only in the journal.
    FStamp = GetLE<uint64_t>(FHeader + HeaderField::CommitStamp);
    FDiskStamp = StampOnDisk();
  }
}

uint64_t TPageFileManager::StampOnDisk()
{
  uint8_t stamp[8] = {};
  FHugeFile->SetPosition(HeaderField::CommitStamp);
  if (FHugeFile->Read(stamp, 8) != 8) return ~uint64_t(0);
  return GetLE<uint64_t>(stamp);
}

bool TPageFileManager::ApplyMarkedOnDisk()
{
  uint8_t mark = 0;
  FHugeFile->SetPosition(HeaderField::ApplyMark);
  return FHugeFile->Read(&mark, 1) == 1 && mark != 0;
}

bool TPageFileManager::ViewChanged()
{
  if (!FReadOnly || !FLocks) return false;
  // The size too: a file cut or copied over in place by another program may keep its header.
  const uint64_t size = FHugeFile->GetSize();
  FHugeFile->RefreshSize();
  return StampOnDisk() != FDiskStamp || uint64_t(FHugeFile->GetSize()) != size;
}

void TPageFileManager::ReloadView()
{
  FHeld.clear();
  FHeldSize = -1;
  FCachedPage = FCheckedPage = -1;
  LoadView();
}

void TPageFileManager::RecoverJournal()
{
  bool complete = false;
  // A writer at work keeps its journal only for a crash: what it holds is in the file already,
  // and a commit in hand is held off by the commit lock. Not so after a commit whose writes were
  // refused half way: the mark it left in the header sends its readers to the journal too.
  const bool unfinished = FReadOnly && ApplyMarkedOnDisk();
  if (FReadOnly && FLocks && FLocks->WriterElsewhere() && !unfinished) {
    FHeld.clear();
    FHeldSize = -1;
    return;
  }
  try {
    complete = ReadJournal();
  } catch (const EReadError&) {
    complete = false;
  }
  if (!complete) {
    FHeld.clear();
    FHeldSize = -1;
    // Pages of a commit on disk in part, and no whole journal to read them through: no view of
    // one commit can be had (the next look tries again).
    if (unfinished)
      throw EReadError("File " + BareName(FFileName) + " holds a commit that was not put in place whole, and its journal " +
                       JournalName() + " is not whole: it cannot be read as one commit.");
  }
  // A read-only open reads through the held images and changes no file.
  if (FReadOnly) return;
  if (complete) ApplyHeld(true);
  if (!FInMemory) {
    ::unlink(JournalName().c_str());
    // A journal that was being made beside it when its writer stopped never counted.
    ::unlink((JournalName() + ".next").c_str());
  }
}

bool TPageFileManager::CommitPoint(bool durable, bool emptyJournal)
{
  // The holder commits the whole group.
  if (FCommitsHeld > 0) return true;
  FLastDurable = durable;
  if (!FJournaled) {
    FHugeFile->ClearError();
    if (!FHugeFile->Flush()) FHugeFile->RaiseWriteError("TPageFileManager.Flush - the container cannot be synced");
    return true;
  }
  WriteFresh();
  // Access stamps alone need no sync.
  const bool requested = durable;
  durable = durable && FNeedsSync;
  const bool held = !FHeld.empty() || FHeldSize >= 0;
  if (!held) {
    if (!requested || (!FNeedsSync && !(emptyJournal && FJournalHolds))) return true;
    if (!SyncContainer()) FHugeFile->RaiseWriteError("TPageFileManager.Flush - the container cannot be synced");
    // The last commit is on disk now: its journal is void, and emptied so that no later open
    // takes it up (beside this file or any other put in its place).
    if (FJournalFile >= 0 && FJournalHolds) {
      if (::ftruncate(FJournalFile, 0) != 0) JournalFailure(JournalName());
      FJournalHolds = false;
    }
    FNeedsSync = false;
    return true;
  }
  // Readers in other programs see by the stamp that the file changed under them; the stamp alone
  // needs no sync.
  PutLE<uint64_t>(FHeader + HeaderField::CommitStamp, ++FStamp);
  const bool needsSync = FNeedsSync;
  SaveHeader();
  FNeedsSync = needsSync;
  // Pages written past the commit point go to disk before the images that name them; a synced
  // journal is not written over before the pages of its commit are on disk.
  if ((durable || FJournalHolds) && !SyncContainer())
    FHugeFile->RaiseWriteError("TPageFileManager.Flush - the container cannot be synced");
  // Readers read no page while this commit puts its pages in place.
  TCommitLock commit(FLocks.get());
  WriteJournal(durable);
  // A synced journal stays until the next commit's first sync, or the close, has put these pages
  // on disk; an unsynced one need only outlive the program, as the pages in the system's cache do.
  FJournalHolds = durable;
  FApplyUnfinished = true;
  ApplyHeld(false);
  FApplyUnfinished = false;
  MarkCommitted();
  FDiskEnd = std::min(FDiskEnd, FHugeFile->GetSize());
  if (durable) FNeedsSync = false;
  return true;
}

bool TPageFileManager::SyncContainer()
{
  if (!FUnsynced) return true;
  FHugeFile->ClearError();
  if (!FHugeFile->Flush()) return false;
  FUnsynced = false;
  return true;
}

void TPageFileManager::CloseJournal()
{
  if (FJournalFile < 0) return;
  // A synced journal goes only once its pages are on disk.
  if (FJournalHolds && !SyncContainer())
    FHugeFile->RaiseWriteError("TPageFileManager.Flush - the container cannot be synced");
  // Removed while still held: an open of another file at the container's name that reads it in
  // between learns whose it is (see ReadJournal). Gone already (its folder removed under us) is as
  // good as removed.
  const bool removed = ::unlink(JournalName().c_str()) == 0 || errno == ENOENT;
  const int error = errno;
  ::close(FJournalFile);
  FJournalFile = -1;
  errno = error;
  if (!removed) JournalFailure(JournalName());
  FileWriteHook("container journal removed");
}
