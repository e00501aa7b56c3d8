/*
 * Tracks which pages of the container file are free, in three bitmaps kept in memory and stored on
 * bitmap pages at fixed strides. PFS has one bit per page (set = free), GAM one bit per extent of
 * FE pages (set = wholly free), and SGAM one bit per extent (set = mixed, so its free pages may be
 * shared). GetPages takes pages first from a hinted extent, then by scanning the bitmaps, then by
 * appending extents (with new bitmap pages where their coverage ends) and growing the file.
 * FreePages sets the bits back and trims a freed tail off the file. Both write only the bitmap
 * pages they flag as changed, and GetPages rolls the in-memory state and header counts back
 * through Snapshot and Restore when growing fails or anything throws.
 */
#include "storage/container/FreeSpace.h"

#include "platform/runtime/Exception.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

namespace {
// Page 0 lies outside every extent: extent j holds pages 1 + j*FE through FE + j*FE, and PFS bit s
// stands for page 1 + s.
constexpr int kFirstExtentPage = 1;

// Rounds up for non-negative a and positive b: CeilDiv(10, 4) = 3.
int64_t CeilDiv(int64_t a, int64_t b)
{
  return (a + b - 1) / b;
}
}  // namespace

TFreeSpaceManager::TFreeSpaceManager(TPageFileManager& pageFile) : FPageFile(pageFile)
{
  FDataSize = pageFile.PageDataSize();
  FE = pageFile.ExtentPages();
  // A bitmap page holds as many bits as its data area, cut down so a PFS page covers whole extents
  // and a GAM page covers a whole number of PFS pages' extents. With 4064 data bytes and FE 8
  // there are 32512 bits: a PFS page covers 4064 extents (32512 pages), and a GAM page covers
  // 32512 extents, eight PFS pages' worth.
  const int64_t bits = int64_t(FDataSize) * 8;
  FPFSBytesPerPage = static_cast<int>((bits - bits % FE) / 8);
  FExtentsPerPFSPage = FPFSBytesPerPage * 8 / FE;
  FGAMBytesPerPage = static_cast<int>((bits - bits % FExtentsPerPFSPage) / 8);
  FExtentsPerGAMPage = FGAMBytesPerPage * 8;
  const int64_t total = pageFile.TotalPages();
  // Only whole extents are tracked: 100 pages with FE 8 give (100 - 1) / 8 = 12 extents, and pages
  // 97 to 99 are in none.
  FExtentCount = static_cast<int>((total - kFirstExtentPage) / FE);

  const int64_t pfsCount = pageFile.HeaderInt(HeaderField::PFSPageCount);
  const int64_t gamCount = pageFile.HeaderInt(HeaderField::GAMPageCount);
  if (pfsCount < 0 || pfsCount * FExtentsPerPFSPage < FExtentCount)
    throw Exception("TFreeSpaceManager.Create - PFSPageCount * FPageSize < FExtentCount!");
  if (gamCount < 0 || gamCount * FExtentsPerGAMPage < FExtentCount)
    throw Exception("TFreeSpaceManager.Create - GAMPageCount * FPageSize < FExtentCount!");
  // More bitmap pages than the extents need can only come from a damaged header; refusing them
  // here also bounds the bitmaps we allocate by the extents that the file holds.
  if (pfsCount > CeilDiv(FExtentCount, FExtentsPerPFSPage) || gamCount > CeilDiv(FExtentCount, FExtentsPerGAMPage))
    throw Exception("TFreeSpaceManager.Create - bitmap page counts do not match the extent count!");
  // A read-only container never takes or frees a page: its bitmaps are read for a check only.
  if (!pageFile.ReadOnly()) Load();
}

void TFreeSpaceManager::Load()
{
  if (FLoaded) return;
  LoadPFS();
  LoadGAM();
  CountSetBits();
  FLoaded = true;
}

void TFreeSpaceManager::CountSetBits()
{
  // Whole bytes at once; the bits past the last extent are not counted.
  auto count = [this](const std::vector<uint8_t>& map) {
    int n = 0;
    const int bytes = FExtentCount / 8;
    for (int i = 0; i < bytes; ++i) n += std::popcount(unsigned(map[size_t(i)]));
    for (int j = bytes * 8; j < FExtentCount; ++j) n += Bit(map, j);
    return n;
  };
  FFreeExtentCount = count(FGAM);
  FMixedExtentCount = count(FSGAM);
}

void TFreeSpaceManager::LoadPFS()
{
  FPFSPageMap.Clear();
  FPFS.clear();
  const int count = FPageFile.HeaderInt(HeaderField::PFSPageCount);
  if (count == 0) return;
  // PFS page k lies at 1 + k*step, the first page of the first extent it covers; with 32512 pages
  // per PFS page, the second would be page 32513.
  const int64_t step = int64_t(FExtentsPerPFSPage) * FE;
  const int64_t fileSize = FPageFile.FileSize();
  // Every bitmap page must lie inside the file before we size the bitmap after the count.
  const int64_t last = 1 + (count - 1) * step;
  if (last >= FPageFile.TotalPages() || (last + 1) * FPageFile.PageSize() > fileSize)
    throw Exception("TFreeSpaceManager.LoadPFS - can not load page, pageNo = " + std::to_string(last));
  FPFS.assign(size_t(count) * FPFSBytesPerPage, 0);
  TPage page;
  FPageFile.InitPage(page);
  for (int k = 0; k < count; ++k) {
    int pageNo = static_cast<int>(1 + k * step);
    if (!FPageFile.ReadPage(page, pageNo, FPFSBytesPerPage, ""))
      throw Exception("TFreeSpaceManager.LoadPFS - can not load page, pageNo = " + std::to_string(pageNo));
    std::memcpy(&FPFS[size_t(k) * FPFSBytesPerPage], page.Data.data(), size_t(FPFSBytesPerPage));
    FPFSPageMap.Add(pageNo);
  }
}

void TFreeSpaceManager::LoadGAM()
{
  FGAMPageMap.Clear();
  FGAM.clear();
  FSGAM.clear();
  const int count = FPageFile.HeaderInt(HeaderField::GAMPageCount);
  if (count == 0) return;
  const int64_t step = int64_t(FExtentsPerGAMPage) * FE;
  const int64_t fileSize = FPageFile.FileSize();
  // GAM page k lies at 2 + k*step and its SGAM page right after it, so the bounds check is made on
  // last + 1.
  const int64_t last = 2 + (count - 1) * step;
  if (last + 1 >= FPageFile.TotalPages() || (last + 2) * FPageFile.PageSize() > fileSize)
    throw Exception("TFreeSpaceManager.LoadGAM - can not load page, pageNo = " + std::to_string(last));
  FGAM.assign(size_t(count) * FGAMBytesPerPage, 0);
  FSGAM.assign(size_t(count) * FGAMBytesPerPage, 0);
  TPage page;
  FPageFile.InitPage(page);
  for (int k = 0; k < count; ++k) {
    int pageNo = static_cast<int>(2 + k * step);
    if (!FPageFile.ReadPage(page, pageNo, FGAMBytesPerPage, ""))
      throw Exception("TFreeSpaceManager.LoadGAM - can not load page, pageNo = " + std::to_string(pageNo));
    std::memcpy(&FGAM[size_t(k) * FGAMBytesPerPage], page.Data.data(), size_t(FGAMBytesPerPage));
    if (!FPageFile.ReadPage(page, pageNo + 1, FGAMBytesPerPage, ""))
      throw Exception("TFreeSpaceManager.LoadGAM - can not load SGAM page, pageNo = " + std::to_string(pageNo));
    std::memcpy(&FSGAM[size_t(k) * FGAMBytesPerPage], page.Data.data(), size_t(FGAMBytesPerPage));
    FGAMPageMap.Add(pageNo);
  }
}

// changed holds one flag per PFS page, in map order; only pages flagged 1 are rebuilt from the
// bitmap and written, so a caller must flag every page whose bits it altered.
void TFreeSpaceManager::SavePFS(const TIntegerArray& changed)
{
  if (changed.Count() != FPFSPageMap.Count())
    throw Exception("TFreeSpaceManager.SavePFS - pages.ItemCount <> PFSPageMap.ItemCount!");
  TPage page;
  for (int k = 0; k < changed.Count(); ++k) {
    if (changed[k] != 1) continue;
    FPageFile.InitPage(page);
    page.Kind = pkPFS;
    std::memcpy(page.Data.data(), &FPFS[size_t(k) * FPFSBytesPerPage], size_t(FPFSBytesPerPage));
    if (!FPageFile.WritePage(page, FPFSPageMap[k], FPFSBytesPerPage, ""))
      throw Exception("TFreeSpaceManager.SavePFS - can not save page, pageNo = " + std::to_string(FPFSPageMap[k]));
  }
}

// For each flagged entry, writes the GAM page and then its SGAM page (the page after it); one flag
// covers both.
void TFreeSpaceManager::SaveGAM(const TIntegerArray& changed)
{
  if (changed.Count() != FGAMPageMap.Count())
    throw Exception("TFreeSpaceManager.SaveGAM - pages.ItemCount <> GAMPageMap.ItemCount!");
  TPage page;
  for (int k = 0; k < changed.Count(); ++k) {
    if (changed[k] != 1) continue;
    FPageFile.InitPage(page);
    page.Kind = pkGAM;
    std::memcpy(page.Data.data(), &FGAM[size_t(k) * FGAMBytesPerPage], size_t(FGAMBytesPerPage));
    if (!FPageFile.WritePage(page, FGAMPageMap[k], FGAMBytesPerPage, ""))
      throw Exception("TFreeSpaceManager.SaveGAM - can not save page, pageNo = " + std::to_string(FGAMPageMap[k]));
    FPageFile.InitPage(page);
    page.Kind = pkSGAM;
    std::memcpy(page.Data.data(), &FSGAM[size_t(k) * FGAMBytesPerPage], size_t(FGAMBytesPerPage));
    if (!FPageFile.WritePage(page, FGAMPageMap[k] + 1, FGAMBytesPerPage, ""))
      throw Exception("TFreeSpaceManager.SaveGAM - can not save SGAM page, pageNo = " + std::to_string(FGAMPageMap[k]));
  }
}

// Page 0 and pages past the last whole extent count as not free.
bool TFreeSpaceManager::IsPageFree(int pageNo) const
{
  int64_t s = int64_t(pageNo) - kFirstExtentPage;
  if (s < 0 || s >= int64_t(FExtentCount) * FE) return false;
  return Bit(FPFS, s);
}

// Scans PFS downward from the highest page that is both in the file and in an extent, and returns
// the first page not free, or 0 (the header page) when every tracked page is free.
int TFreeSpaceManager::LastUsedPage() const
{
  int64_t top = std::min<int64_t>(int64_t(FPageFile.TotalPages()) - 1 - kFirstExtentPage, int64_t(FExtentCount) * FE - 1);
  for (int64_t i = top; i >= 0; --i)
    if (!Bit(FPFS, i)) return static_cast<int>(kFirstExtentPage + i);
  return 0;
}

// Takes free pages of extent j in page order until pages holds count entries, and flags each
// changed PFS page. Taking the extent's first page ends its wholly-free state and makes it mixed
// only for a non-uniform request. Taking its last page clears both bits, so later scans no longer
// offer the extent.
void TFreeSpaceManager::TakeExtentPages(int j, int count, bool uniform, TIntegerArray& pages,
                                        TIntegerArray& pfsChanged, TIntegerArray& gamChanged)
{
  // The counters follow the bits exactly (they only decide whether a scan can succeed).
  auto setGAM = [&](bool v) {
    if (Bit(FGAM, j) != v) { FFreeExtentCount += v ? 1 : -1; SetBit(FGAM, j, v); }
  };
  auto setSGAM = [&](bool v) {
    if (Bit(FSGAM, j) != v) { FMixedExtentCount += v ? 1 : -1; SetBit(FSGAM, j, v); }
  };
  for (int idx = 0; idx < FE && pages.Count() < count; ++idx) {
    int64_t s = int64_t(j) * FE + idx;
    if (!Bit(FPFS, s)) continue;
    SetBit(FPFS, s, false);
    pfsChanged[j / FExtentsPerPFSPage] = 1;
    pages.Add(static_cast<int32_t>(kFirstExtentPage + s));
    // The first owner of an extent's first page decides whether others may share it.
    if (idx == 0) {
      setGAM(false);
      setSGAM(!uniform);
      gamChanged[j / FExtentsPerGAMPage] = 1;
    }
    if (idx == FE - 1) {
      setGAM(false);
      setSGAM(false);
      gamChanged[j / FExtentsPerGAMPage] = 1;
    }
  }
}

// Appends extents after FExtentCount until at least needed free pages are gained, and returns how
// many it appended; the caller grows the file by that many extents. An extent that starts where
// the existing PFS or GAM pages stop covering must hold the new bitmap pages.
int TFreeSpaceManager::AddExtents(int needed, bool uniform, TIntegerArray& pfsChanged, TIntegerArray& gamChanged)
{
  const int e0 = FExtentCount;
  int added = 0;
  int64_t gained = 0;
  while (gained < needed) {
    const int e = e0 + added;
    const int pfsCount = FPageFile.HeaderInt(HeaderField::PFSPageCount);
    const int gamCount = FPageFile.HeaderInt(HeaderField::GAMPageCount);
    const bool newPFS = int64_t(e) == int64_t(FExtentsPerPFSPage) * pfsCount;
    const bool newGAM = int64_t(e) == int64_t(FExtentsPerGAMPage) * gamCount;
    if (!newPFS && !newGAM) {
      // Its bits are already free in PFS and GAM and clear in SGAM, from when its bitmap pages were made.
      gained += FE;
      ++FFreeExtentCount;
      ++added;
      continue;
    }
    // The new PFS page lands on the first page of extent e, page 1 + e*FE. Its fresh bits start
    // free (0xFF), and only that page's own bit is cleared.
    FPageFile.SetHeaderInt(HeaderField::PFSPageCount, pfsCount + 1);
    FPFS.resize(FPFS.size() + size_t(FPFSBytesPerPage), 0xFF);
    int pfsPage = FPFSPageMap.Count() == 0 ? 1 : FPFSPageMap.Last() + FExtentsPerPFSPage * FE;
    FPFSPageMap.Add(pfsPage);
    pfsChanged.Add(1);
    SetBit(FPFS, int64_t(e) * FE, false);
    int systemPages = 1;
    // A new GAM page and its SGAM page take the next two pages. Their new GAM bits start free and
    // their new SGAM bits start clear.
    if (newGAM) {
      FPageFile.SetHeaderInt(HeaderField::GAMPageCount, gamCount + 1);
      FGAM.resize(FGAM.size() + size_t(FGAMBytesPerPage), 0xFF);
      FSGAM.resize(FSGAM.size() + size_t(FGAMBytesPerPage), 0x00);
      int gamPage = FGAMPageMap.Count() == 0 ? 2 : FGAMPageMap.Last() + FExtentsPerGAMPage * FE;
      FGAMPageMap.Add(gamPage);
      gamChanged.Add(1);
      SetBit(FPFS, int64_t(e) * FE + 1, false);
      SetBit(FPFS, int64_t(e) * FE + 2, false);
      systemPages = 3;
    }
    // Extents holding new bitmap pages stop being wholly free. With FE 8 and a new GAM page, the 3
    // system pages touch 1 extent, which is made mixed with 5 free pages: a non-uniform request
    // counts those 5, a uniform one counts none. With FE 2 they touch 2 extents, and the second
    // keeps 1 free page.
    const int touched = static_cast<int>(CeilDiv(systemPages, FE));
    for (int t = 0; t < touched; ++t) {
      SetBit(FGAM, e + t, false);
      SetBit(FSGAM, e + t, false);
    }
    if (systemPages % FE > 0) {
      SetBit(FSGAM, e + touched - 1, true);
      ++FMixedExtentCount;
      if (!uniform) gained += FE - systemPages % FE;
    }
    added += touched;
  }
  FExtentCount = e0 + added;
  return added;
}

// Captures the bitmaps, page maps, counters and both header counts, so that Restore can undo a
// failed request as a whole.
TFreeSpaceManager::TState TFreeSpaceManager::Snapshot() const
{
  return TState{FPFS, FGAM, FSGAM, FPFSPageMap, FGAMPageMap, FFreeExtentCount, FMixedExtentCount, FExtentCount,
                FPageFile.HeaderInt(HeaderField::PFSPageCount), FPageFile.HeaderInt(HeaderField::GAMPageCount)};
}

void TFreeSpaceManager::Restore(TState&& s)
{
  FPFS = std::move(s.PFS);
  FGAM = std::move(s.GAM);
  FSGAM = std::move(s.SGAM);
  FPFSPageMap = std::move(s.PFSPageMap);
  FGAMPageMap = std::move(s.GAMPageMap);
  FFreeExtentCount = s.FreeExtentCount;
  FMixedExtentCount = s.MixedExtentCount;
  FExtentCount = s.ExtentCount;
  FPageFile.SetHeaderInt(HeaderField::PFSPageCount, s.PFSPageCount);
  FPageFile.SetHeaderInt(HeaderField::GAMPageCount, s.GAMPageCount);
}

// Fills pages with count page numbers and writes the changed bitmap pages. It returns false, with
// pages empty, when the file cannot grow or the page numbers would pass half the signed 32-bit
// range. On an exception it restores the state, empties pages and rethrows.
bool TFreeSpaceManager::GetPages(int count, int hintPage, bool uniform, TIntegerArray& pages)
{
  Load();
  pages.Clear();
  if (count <= 0) return true;
  // Nothing the page numbers (signed 32-bit) cannot address.
  if (int64_t(count) + FPageFile.TotalPages() > INT32_MAX / 2) return false;
  TIntegerArray pfsChanged(FPFSPageMap.Count()), gamChanged(FGAMPageMap.Count());
  TState before = Snapshot();
  try {
    // The hinted page's extent is tried first, taking whichever of its pages are free without
    // consulting GAM or SGAM. A hint below page 1 or past the extents leaves j at extent 0.
    int j = hintPage >= kFirstExtentPage ? (hintPage - kFirstExtentPage) / FE : FExtentCount;
    if (j < FExtentCount)
      TakeExtentPages(j, count, uniform, pages, pfsChanged, gamChanged);
    else
      j = 0;
    // scan assigns j by reference, so j ends where it stopped; the later scan(j) resumes there and
    // reaches the appended extents.
    auto scan = [&](int from) {
      for (j = from; j < FExtentCount && pages.Count() < count; ++j)
        if (Bit(FGAM, j) || (Bit(FSGAM, j) && !uniform))
          TakeExtentPages(j, count, uniform, pages, pfsChanged, gamChanged);
    };
    // The counters only spare a scan that could find nothing: a uniform request needs a wholly
    // free extent, and a non-uniform one a free or mixed extent.
    if ((uniform && FFreeExtentCount > 0) || (!uniform && (FMixedExtentCount > 0 || FFreeExtentCount > 0))) scan(0);
    if (pages.Count() < count) {
      int added = AddExtents(count - pages.Count(), uniform, pfsChanged, gamChanged);
      if (added == 0) throw Exception("TFreeSpaceManager.GetPages - AddExtents does not append any extents.");
      // GrowFile takes a page count here, FE pages per appended extent.
      if (!FPageFile.GrowFile(FE * added)) {
        Restore(std::move(before));
        pages.Clear();
        return false;
      }
      scan(j);
      if (pages.Count() < count) throw Exception("TFreeSpaceManager.GetPages - AddExtents appends too small pages.");
    }
    int m = 0;
    for (int k = 0; k < pages.Count(); ++k) m = std::max(m, int(pages[k]));
    // A taken page past the file's current last page grows the file to include it.
    if (m > FPageFile.TotalPages() - 1 && !FPageFile.GrowFile(m - FPageFile.TotalPages() + 1)) {
      Restore(std::move(before));
      pages.Clear();
      return false;
    }
    SaveGAM(gamChanged);
    SavePFS(pfsChanged);
  } catch (...) {
    Restore(std::move(before));
    pages.Clear();
    throw;
  }
  return true;
}

// An extent becomes wholly free again only when all FE of its pages are free. Its SGAM bit is then
// cleared and its GAM bit set, and the counters follow the bits.
void TFreeSpaceManager::MarkExtentIfFree(int j, TIntegerArray& gamChanged)
{
  for (int idx = 0; idx < FE; ++idx)
    if (!Bit(FPFS, int64_t(j) * FE + idx)) return;
  if (Bit(FSGAM, j)) { --FMixedExtentCount; SetBit(FSGAM, j, false); }
  if (!Bit(FGAM, j)) { ++FFreeExtentCount; SetBit(FGAM, j, true); }
  gamChanged[j / FExtentsPerGAMPage] = 1;
}

// Frees the listed pages, sorting the caller's array in place. It then writes the changed bitmap
// pages and shortens the file when the freed pages reach its end.
void TFreeSpaceManager::FreePages(TIntegerArray& pages)
{
  Load();
  TIntegerArray pfsChanged(FPFSPageMap.Count()), gamChanged(FGAMPageMap.Count());
  std::vector<bool> extentFlags(size_t(FExtentCount), false);
  const int last = LastUsedPage();
  const int total = FPageFile.TotalPages();
  pages.Sort(false);
  // Bitmap pages sit at fixed strides: PFS at 1 + k*pfsStep, and GAM and SGAM at 2 and 3 +
  // k*gamStep, for each k that exists.
  auto isSystemPage = [&](int64_t p) {
    int64_t pfsStep = int64_t(FExtentsPerPFSPage) * FE, gamStep = int64_t(FExtentsPerGAMPage) * FE;
    if ((p - 1) % pfsStep == 0 && (p - 1) / pfsStep < FPFSPageMap.Count()) return true;
    for (int off = 2; off <= 3; ++off)
      if (p >= off && (p - off) % gamStep == 0 && (p - off) / gamStep < FGAMPageMap.Count()) return true;
    return false;
  };
  // bound is the highest page kept after a trim. Each freed page at or above it lowers it to just
  // below that page: with last used page 100 and pages visited as 100 then 99, bound goes to 99,
  // then 98, and the file is cut to 99 pages.
  int64_t bound = last;
  int previous = INT32_MIN;
  for (int k = 0; k < pages.Count(); ++k) {
    const int p = pages[k];
    // A page listed twice, page 0, or a bitmap page is never freed (and never moves the bound):
    // any of them would let the trim below cut pages still in use.
    if (p == previous || p < kFirstExtentPage || isSystemPage(p)) continue;
    previous = p;
    if (p >= bound) bound = int64_t(p) - 1;
    // A page past the file's end still moves the bound but has no bit to set.
    if (p >= total) continue;
    int64_t s = int64_t(p) - kFirstExtentPage;
    if (s >= int64_t(FExtentCount) * FE) continue;
    SetBit(FPFS, s, true);
    int j = static_cast<int>(s / FE);
    extentFlags[size_t(j)] = true;
    pfsChanged[j / FExtentsPerPFSPage] = 1;
  }
  // Each extent is checked once, after all of its listed pages are freed.
  for (int j = 0; j < FExtentCount; ++j)
    if (extentFlags[size_t(j)]) MarkExtentIfFree(j, gamChanged);
  SaveGAM(gamChanged);
  SavePFS(pfsChanged);
  // last was read before any page was freed. A bound below it means the last used page itself was
  // freed, and every page after bound is dropped from the file.
  if (bound < last && !FPageFile.ReadOnly()) FPageFile.SetFileSize((bound + 1) * FPageFile.PageSize());
}
