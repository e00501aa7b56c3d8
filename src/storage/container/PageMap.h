#pragma once
// Page maps: for every inner file a chain of page-map pages lists its data pages in order.
//
// Page-map page: kind 5, cipher 0, checksum kind 0; next = the file's following map page (-1 on the
// last); data = EntriesPerMap = (P - 32) div 4 signed 32-bit data page numbers. A file of size S has
// N = ceil(S / D) data pages (D = P - 32) and ceil(N / EntriesPerMap) map pages; data page k is
// entry k mod EntriesPerMap of map page k div EntriesPerMap. A file without data has no map.
// Data page: kind 6, checksum kind 0; byte j of the file at offset j mod D of data page j div D.
// Pages a file grows by are first written full of zeros (cipher 0), so gaps read as zeros.
#include <cstdint>
#include <map>
#include <vector>

#include "storage/container/Directory.h"
#include "storage/container/FreeSpace.h"
#include "storage/container/IntegerArray.h"
#include "storage/container/PageFile.h"

class TUserFilePageMapManager {
public:
  TUserFilePageMapManager(TPageFileManager& pageFile, TFreeSpaceManager& freeSpace);

  int64_t DataPageCount(int64_t size) const;
  // The file's map pages and data pages (cached by first map page). Raises on a damaged chain.
  void GetMaps(const TDirItem& item, TIntegerArray*& maps, TIntegerArray*& dataPages);
  // Adds count data pages (and map pages as needed). On failure (LastError -17) nothing changes.
  bool AppendPages(TDirItem& item, int count, bool writeData);
  void DeletePagesFromEOF(TDirItem& item, int count);
  bool SetSize(TDirItem& item, bool writeData, int64_t newSize);
  // The data pages that hold bytes offset .. offset + count (growing the file first for writes).
  bool GetPageList(TDirItem& item, bool forWrite, TIntegerArray& pages, int64_t count, int64_t offset);
  void ClearCaches();

  int LastError = 0;
  int EntriesPerMap() const { return FEntriesPerMap; }

private:
  void WriteMaps(int first, int count, const TIntegerArray& dataPages, const TIntegerArray& maps);

  TPageFileManager& FPageFile;
  TFreeSpaceManager& FFreeSpace;
  std::map<int, TIntegerArray> FMapCache;
  std::map<int, TIntegerArray> FDataCache;
  int FEntriesPerMap;
  TIntegerArray FNewPages;
  void WriteZeroPages(int firstIndex);
  int64_t FCoveredFrom = 0, FCoveredTo = 0;  // bytes a pending write covers (no zeros needed)
};
