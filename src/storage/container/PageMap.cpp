/*
 * Keeps, for each inner file, the ordered list of its data pages by reading and writing the chain
 * of map pages that names them, and grows, shrinks or slices files on top of that list. A chain is
 * decoded once into two caches keyed by the file's first map page, and the growing, shrinking and
 * listing calls then work on those cached arrays through pointers, writing changed map pages back
 * afterwards. Pages are taken from and given back to the free-space manager. Before a write grows
 * a file, the byte range it will cover is recorded so that new pages inside it are not zero-filled
 * first.
 */
#include "storage/container/PageMap.h"

#include "platform/runtime/ByteCodec.h"
#include "platform/runtime/Exception.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <set>

namespace {
// Once either cache holds more than this many files, the next GetMaps empties it completely rather
// than evicting single entries.
constexpr size_t kMaxCachedFiles = 100;
}

// Each map entry is a 4-byte page number: with 4096-byte pages (4064 data bytes) a map page holds
// 1016 entries.
TUserFilePageMapManager::TUserFilePageMapManager(TPageFileManager& pageFile, TFreeSpaceManager& freeSpace)
    : FPageFile(pageFile), FFreeSpace(freeSpace), FEntriesPerMap(pageFile.PageDataSize() / 4)
{
}

int64_t TUserFilePageMapManager::DataPageCount(int64_t size) const
{
  const int64_t d = FPageFile.PageDataSize();
  // Ceiling division: with d = 4064, size 4065 gives 1 + 1 = 2 pages, and size 0 gives 0.
  return size / d + (size % d ? 1 : 0);
}

void TUserFilePageMapManager::ClearCaches()
{
  FMapCache.clear();
  FDataCache.clear();
}

void TUserFilePageMapManager::GetMaps(const TDirItem& item, TIntegerArray*& maps, TIntegerArray*& dataPages)
{
  if (item.FirstMapPage == -1)
    throw Exception("TUserFilePageMapManager.GetMaps - Invalid parameter FileRec.FirstMapPageNo");
  if (FMapCache.size() > kMaxCachedFiles) FMapCache.clear();
  if (FDataCache.size() > kMaxCachedFiles) FDataCache.clear();
  auto m = FMapCache.find(item.FirstMapPage);
  auto d = FDataCache.find(item.FirstMapPage);
  // The chain is read only when either cache lacks this file.
  if (m == FMapCache.end() || d == FDataCache.end()) {
    const int total = FPageFile.TotalPages();
    const int64_t n = DataPageCount(item.Size);
    auto badChain = [] { return Exception("TUserFilePageMapManager.GetMaps - Invalid page No in map chain."); };
    // A file cannot own more pages than the container has.
    if (n >= total) throw badChain();
    TIntegerArray mapList, dataList(static_cast<int>(n));
    // Ceiling of n / entries. For n = 0 this is 0, so the loop never runs, and the next line
    // records the first map page so the map list is never empty.
    const int64_t mapCount = (n + FEntriesPerMap - 1) / FEntriesPerMap;
    int pageNo = item.FirstMapPage;
    // Page numbers already visited: a chain that loops back raises instead of running forever.
    std::set<int> seen;
    if (n == 0) mapList.Add(pageNo);
    // Map pages are read in runs up to the end of their extent, where a file's next map pages
    // usually lie; each page is checked as it is taken.
    const int p = FPageFile.PageSize(), e = FPageFile.ExtentPages();
    std::vector<uint8_t> run;
    int runFirst = 0, runCount = 0;
    TPage header;
    int have = 0;
    for (int64_t k = 0; k < mapCount; ++k) {
      if (pageNo == -1 || !seen.insert(pageNo).second) throw badChain();
      if (pageNo < runFirst || pageNo >= runFirst + runCount) {
        // Extents begin at page 1 and span e pages. With e = 8 and pageNo 10: 1 + (9 / 8 + 1) * 8
        // = 17, so the run may cover pages 10..16. A page below 1 is read alone.
        const int64_t extentEnd = pageNo < 1 ? pageNo + 1 : 1 + ((int64_t(pageNo) - 1) / e + 1) * e;
        runFirst = pageNo;
        // The run stops at whichever comes first: the map pages still needed, the extent end or
        // the container end. It is never shorter than one page.
        runCount = static_cast<int>(std::max<int64_t>(1, std::min({mapCount - k, extentEnd - pageNo, int64_t(total) - pageNo})));
        run.resize(size_t(runCount) * size_t(p));
        // If the longer read fails, only the needed page is retried before giving up.
        if (!FPageFile.ReadRawPages(runFirst, runCount, run.data())) {
          runCount = 1;
          if (!FPageFile.ReadRawPages(runFirst, 1, run.data()))
            throw Exception("TUserFilePageMapManager.GetMaps - Error on reading map page.");
        }
      }
      uint8_t* raw = run.data() + size_t(pageNo - runFirst) * size_t(p);
      if (!FPageFile.DecodeRawPage(raw, header, ""))
        throw Exception("TUserFilePageMapManager.GetMaps - Error on reading map page.");
      mapList.Add(pageNo);
      // Every map page supplies a full page of entries except the last, which supplies only what
      // is left of n.
      const int take = static_cast<int>(std::min<int64_t>(FEntriesPerMap, n - have));
      if (take > 0) {
        int32_t* out = &dataList[have];
        std::memcpy(out, raw + kPageHeaderSize, size_t(take) * 4);
        // Entries are stored little-endian, so on a big-endian host they are swapped in place.
        if constexpr (std::endian::native == std::endian::big)
          for (int i = 0; i < take; ++i) out[i] = GetLE<int32_t>(&out[i]);
        // 1 <= entry < total, for all at once: entry - 1 and total - 2 - (entry - 1) both keep
        // their top bit clear exactly then (taken modulo 2^32), so the OR of them all does.
        const uint32_t last = uint32_t(total) - 2;
        uint32_t outside = 0;
        for (int i = 0; i < take; ++i) {
          // With total 100, last = 98. Entry 0 gives k = 0xFFFFFFFF, top bit set. Entry 100 gives
          // k = 99 and last - k wraps, top bit set. Entry 50 gives 49 and 49, both clear.
          const uint32_t k = uint32_t(out[i]) - 1;
          outside |= k | (last - k);
        }
        if ((outside >> 31) != 0) throw badChain();
      }
      have += take;
      pageNo = header.Next;
    }
    FMapCache[item.FirstMapPage] = std::move(mapList);
    FDataCache[item.FirstMapPage] = std::move(dataList);
    // The lookups above missed, so fresh iterators are needed for the entries just stored.
    m = FMapCache.find(item.FirstMapPage);
    d = FDataCache.find(item.FirstMapPage);
  }
  if (m->second.Count() == 0 || m->second[0] != item.FirstMapPage)
    throw Exception("TUserFilePageMapManager.GetMaps - UFPMMap.Items[0] <> FirstMapPageNo");
  maps = &m->second;
  dataPages = &d->second;
}

// For each map page in the range, writes that page's slice of dataPages and links it to the
// following map page. The data is zeroed first, so unused entries on a last, partly filled page
// read as 0.
void TUserFilePageMapManager::WriteMaps(int first, int count, const TIntegerArray& dataPages, const TIntegerArray& maps)
{
  TPage page;
  FPageFile.InitPage(page);
  for (int m = first; m < first + count && m < maps.Count(); ++m) {
    std::fill(page.Data.begin(), page.Data.end(), 0);
    page.Next = m + 1 < maps.Count() ? maps[m + 1] : -1;
    page.Kind = pkPageMap;
    page.Cipher = 0;
    page.ChecksumKind = 0;
    int from = m * FEntriesPerMap;
    int to = std::min(dataPages.Count(), from + FEntriesPerMap);
    for (int k = from; k < to; ++k) PutLE<int32_t>(page.Data.data() + (k - from) * 4, dataPages[k]);
    FPageFile.WritePage(page, maps[m], -1, "");
  }
}

bool TUserFilePageMapManager::AppendPages(TDirItem& item, int count, bool writeData)
{
  if (count <= 0) throw Exception("TUserFilePageMapManager.AppendPages - PageCount <= 0.");
  TIntegerArray* maps = nullptr;
  TIntegerArray* data = nullptr;
  TIntegerArray newMaps;
  int firstToWrite;
  bool fresh = item.FirstMapPage == -1;
  auto noSpace = [&] {
    LastError = -17;
    // Give back the map pages this call took, so that a failed growth leaves no stray pages.
    if (newMaps.Count()) FFreeSpace.FreePages(newMaps);
    return false;
  };
  if (fresh) {
    int mapCount = (count + FEntriesPerMap - 1) / FEntriesPerMap;
    if (!FFreeSpace.GetPages(mapCount, 1, false, FNewPages)) return noSpace();
    // A copy is needed because FNewPages is refilled with the data pages below.
    newMaps = FNewPages;
    firstToWrite = 0;
  } else {
    GetMaps(item, maps, data);
    // With 1016 entries, 1016 existing data pages, one map page and count 1: (1016 + 1 + 1015) /
    // 1016 - 1 = 1 extra map page.
    int64_t extra = (int64_t(data->Count()) + count + FEntriesPerMap - 1) / FEntriesPerMap - maps->Count();
    // The current last map page is rewritten because it gains entries and a Next link.
    firstToWrite = maps->Count() - 1;
    if (extra > 0) {
      if (!FFreeSpace.GetPages(static_cast<int>(extra), maps->Last() + 1, false, FNewPages)) return noSpace();
      newMaps = FNewPages;
    }
  }
  int have = data ? data->Count() : 0;
  // New data pages are sought after the file's last data page, or from page 1 for an empty file.
  int hint = have ? data->Last() + 1 : 1;
  // The free-space manager is asked for uniform placement once the file would outgrow one extent.
  bool uniform = FPageFile.ExtentPages() < have + count;
  if (!FFreeSpace.GetPages(count, hint, uniform, FNewPages)) return noSpace();

  if (fresh) {
    item.FirstMapPage = newMaps[0];
    FMapCache[item.FirstMapPage] = newMaps;
    FDataCache[item.FirstMapPage] = TIntegerArray();
    maps = &FMapCache[item.FirstMapPage];
    data = &FDataCache[item.FirstMapPage];
  } else {
    for (int k = 0; k < newMaps.Count(); ++k) maps->Add(newMaps[k]);
  }
  for (int k = 0; k < FNewPages.Count(); ++k) data->Add(FNewPages[k]);
  // Map pages are written before the new data pages are zeroed.
  WriteMaps(firstToWrite, maps->Count() - firstToWrite, *data, *maps);
  if (writeData) WriteZeroPages(have);
  return true;
}

// Zero-fills the data pages just appended (FNewPages), with firstIndex as the file-relative index
// of the first one. Consecutive page numbers are batched into raw writes of at most 256 pages.
void TUserFilePageMapManager::WriteZeroPages(int firstIndex)
{
  // Pages that the caller's write will cover whole need no zeros first.
  const int64_t d = FPageFile.PageDataSize();
  const int p = FPageFile.PageSize();
  std::vector<uint8_t> run;
  TPage header;
  header.Kind = pkUserData;
  auto flush = [&](int first, int count) {
    if (count > 0) FPageFile.WriteRawPages(first, count, run.data());
  };
  int runFirst = 0, runCount = 0;
  for (int k = 0; k < FNewPages.Count(); ++k) {
    int64_t start = (firstIndex + int64_t(k)) * d;
    // With d = 4064, covered bytes 0..8128 and firstIndex 0, pages 0 and 1 are skipped. A skipped
    // page breaks the run, since the next page number no longer follows the run.
    if (start >= FCoveredFrom && start + d <= FCoveredTo) continue;
    if (runCount == 0 || FNewPages[k] != runFirst + runCount || runCount == 256) {
      flush(runFirst, runCount);
      runFirst = FNewPages[k];
      runCount = 0;
    }
    run.resize(size_t(runCount + 1) * size_t(p));
    uint8_t* raw = run.data() + size_t(runCount) * size_t(p);
    std::fill(raw, raw + p, 0);
    FPageFile.EncodeRawPage(raw, header, "");
    ++runCount;
  }
  flush(runFirst, runCount);
}

void TUserFilePageMapManager::DeletePagesFromEOF(TDirItem& item, int count)
{
  if (item.FirstMapPage == -1) throw Exception("TUserFilePageMapManager.DeletePagesFromEOF - File map not exists.");
  TIntegerArray* maps;
  TIntegerArray* data;
  GetMaps(item, maps, data);
  count = std::clamp(count, 0, data->Count());
  int remaining = data->Count() - count;
  // Map pages still needed. For example, 1017 remaining pages with 1016 entries keeps 2 map pages.
  int keep = (remaining + FEntriesPerMap - 1) / FEntriesPerMap;
  TIntegerArray toFree;
  for (int k = keep; k < maps->Count(); ++k) toFree.Add((*maps)[k]);
  for (int k = remaining; k < data->Count(); ++k) toFree.Add((*data)[k]);
  // The cached map list keeps at least its first page, so GetMaps' first-entry check holds until
  // the entry is erased below.
  maps->SetCount(std::max(keep, 1));
  data->SetCount(remaining);
  if (keep == 0) {
    int first = item.FirstMapPage;
    FMapCache.erase(first);
    FDataCache.erase(first);
    item.FirstMapPage = -1;
    FFreeSpace.FreePages(toFree);
  } else {
    FFreeSpace.FreePages(toFree);
    // The new last map page is rewritten so its Next becomes -1 and its dropped entries become 0.
    WriteMaps(keep - 1, 1, *data, *maps);
  }
}

bool TUserFilePageMapManager::SetSize(TDirItem& item, bool writeData, int64_t newSize)
{
  const int64_t need = DataPageCount(newSize);
  if (newSize < 0) return false;
  // Very large sizes fail as out of space.
  if (need > INT32_MAX / 2) {
    LastError = -17;
    return false;
  }
  // A file without a map gets one only when it gains bytes.
  if (item.FirstMapPage == -1) return newSize == 0 ? true : AppendPages(item, static_cast<int>(need), writeData);
  TIntegerArray* maps;
  TIntegerArray* data;
  GetMaps(item, maps, data);
  if (newSize == item.Size) return true;
  const int have = data->Count();
  // Only page counts are compared. A size change within the same page count returns true without
  // touching pages.
  if (need < have) DeletePagesFromEOF(item, have - static_cast<int>(need));
  if (need > have) return AppendPages(item, static_cast<int>(need) - have, writeData);
  return true;
}

bool TUserFilePageMapManager::GetPageList(TDirItem& item, bool forWrite, TIntegerArray& pages, int64_t count,
                                          int64_t offset)
{
  pages.Clear();
  const int64_t end = offset + count;
  // Only writes that reach past the current end grow the file. Reads never change it.
  if (forWrite && (item.FirstMapPage == -1 || item.Size < end)) {
    // The bytes offset .. end are about to be written: new pages inside them are not zeroed first.
    FCoveredFrom = offset;
    FCoveredTo = end;
    bool grown = SetSize(item, true, std::max(end, item.Size));
    // Reset so that any later growth outside this write zero-fills every new page.
    FCoveredFrom = FCoveredTo = 0;
    if (!grown) return false;
  }
  if (item.FirstMapPage == -1) return true;
  TIntegerArray* maps;
  TIntegerArray* data;
  GetMaps(item, maps, data);
  const int64_t d = FPageFile.PageDataSize();
  // Lists pages offset / d through end / d inclusive. With d = 4064, offset 4000 and count 100,
  // end is 4100, giving pages 0 and 1. The count bound stops at the file's last page.
  for (int64_t k = offset / d; k <= end / d && k < data->Count(); ++k) pages.Add((*data)[static_cast<int>(k)]);
  return true;
}
