#pragma once
// Which pages of a container are in use. Pages from F = 1 on form extents of E pages; three
// bitmaps kept in pages of the container describe them (bit i in byte i div 8, mask 1 shl (i mod 8)):
//   PFS  bit i = page F + i: 1 free, 0 in use. PFS page k is page 1 + k * extentsPerPFS * E.
//   GAM  bit j = extent j: 1 wholly free and unowned. GAM page k is page 2 + k * extentsPerGAM * E.
//   SGAM bit j = extent j: 1 shared by several owners and still holding a free page. Each SGAM page
//        follows its GAM page.
// Bitmap pages are themselves pages of the extents they describe: extent 0 holds PFS page 0
// (page 1), GAM page 0 (page 2) and SGAM page 0 (page 3).
//
// Invariants (checked when a container is opened): the header's PFS and GAM page counts are what
// the extent count needs, every bitmap page lies inside the file, and a page is in use exactly
// when some owner or the bitmaps themselves hold it.
#include <cstdint>
#include <vector>

#include "storage/container/IntegerArray.h"
#include "storage/container/PageFile.h"

class TFreeSpaceManager {
public:
  // Reads the bitmaps at once, or, for a read-only container, when Load is first called.
  explicit TFreeSpaceManager(TPageFileManager& pageFile);
  void Load();

  // Count pages in pages, preferring the extent of hintPage. A uniform owner takes only wholly
  // free extents in the scan. False when the file cannot grow; the bitmaps are then as before.
  bool GetPages(int count, int hintPage, bool uniform, TIntegerArray& pages);
  // Marks the pages free, returns wholly free extents and cuts free pages off the file's end.
  void FreePages(TIntegerArray& pages);

  // For checks and tools (after Load).
  bool IsPageFree(int pageNo) const;
  int ExtentCount() const { return FExtentCount; }
  int ExtentPages() const { return FE; }
  bool GAMBit(int extent) const { return Bit(FGAM, extent); }
  bool SGAMBit(int extent) const { return Bit(FSGAM, extent); }
  const TIntegerArray& PFSPageMap() const { return FPFSPageMap; }
  const TIntegerArray& GAMPageMap() const { return FGAMPageMap; }
  int FreeExtentCount() const { return FFreeExtentCount; }
  int MixedExtentCount() const { return FMixedExtentCount; }
  int LastUsedPage() const;

private:
  static bool Bit(const std::vector<uint8_t>& map, int64_t i) { return (map[static_cast<size_t>(i >> 3)] >> (i & 7)) & 1; }
  static void SetBit(std::vector<uint8_t>& map, int64_t i, bool v)
  {
    uint8_t m = static_cast<uint8_t>(1u << (i & 7));
    if (v) map[static_cast<size_t>(i >> 3)] |= m; else map[static_cast<size_t>(i >> 3)] &= static_cast<uint8_t>(~m);
  }
  void LoadPFS();
  void LoadGAM();
  void SavePFS(const TIntegerArray& changed);
  void SaveGAM(const TIntegerArray& changed);
  void TakeExtentPages(int j, int count, bool uniform, TIntegerArray& pages, TIntegerArray& pfsChanged,
                       TIntegerArray& gamChanged);
  int AddExtents(int needed, bool uniform, TIntegerArray& pfsChanged, TIntegerArray& gamChanged);
  void MarkExtentIfFree(int j, TIntegerArray& gamChanged);
  void CountSetBits();

  // Everything GetPages may change in memory, so that a failed request can be undone.
  struct TState {
    std::vector<uint8_t> PFS, GAM, SGAM;
    TIntegerArray PFSPageMap, GAMPageMap;
    int FreeExtentCount, MixedExtentCount, ExtentCount, PFSPageCount, GAMPageCount;
  };
  TState Snapshot() const;
  void Restore(TState&& s);

  TPageFileManager& FPageFile;
  std::vector<uint8_t> FPFS, FGAM, FSGAM;
  TIntegerArray FPFSPageMap, FGAMPageMap;
  int FDataSize;
  int FGAMBytesPerPage;
  int FExtentsPerGAMPage;
  int FExtentsPerPFSPage;
  int FPFSBytesPerPage;
  int FE;
  int FFreeExtentCount = 0;
  int FMixedExtentCount = 0;
  int FExtentCount = 0;
  bool FLoaded = false;
};
