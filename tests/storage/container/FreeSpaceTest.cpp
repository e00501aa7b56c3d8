#include "storage/container/FreeSpace.h"

#include "platform/runtime/ByteCodec.h"
#include "platform/runtime/Exception.h"
#include "TestSupport.h"

namespace {
struct TContainer {
  std::unique_ptr<TPageFileManager> Pages;
  std::unique_ptr<TFreeSpaceManager> Space;
  TContainer(const std::string& path, int pageSize, int extentPages, uint16_t mode = kModeCreate)
  {
    Pages = std::make_unique<TPageFileManager>(path, mode, "", "", "", false, pageSize, extentPages, -1);
    Space = std::make_unique<TFreeSpaceManager>(*Pages);
  }
  TIntegerArray Get(int count, int hint, bool uniform)
  {
    TIntegerArray pages;
    EXPECT_TRUE(Space->GetPages(count, hint, uniform, pages));
    return pages;
  }
};
}  // namespace

TEST(FreeSpace, FirstRequestPlacesTheBitmapPages)
{
  TTempDir dir;
  TContainer c(dir / "db", 4096, 8);
  auto pages = c.Get(1, 1, false);
  ASSERT_EQ(pages.Count(), 1);
  EXPECT_EQ(pages[0], 4);
  EXPECT_EQ(c.Pages->TotalPages(), 9);
  EXPECT_EQ(c.Space->PFSPageMap()[0], 1);
  EXPECT_EQ(c.Space->GAMPageMap()[0], 2);
  EXPECT_TRUE(c.Space->SGAMBit(0));
  EXPECT_FALSE(c.Space->GAMBit(0));

  TContainer small(dir / "small", 544, 2);
  pages = small.Get(1, 1, false);
  EXPECT_EQ(pages[0], 4);
  EXPECT_EQ(small.Space->ExtentCount(), 2);
  EXPECT_EQ(small.Pages->TotalPages(), 5);
}

TEST(FreeSpace, UniformOwnersSkipMixedExtentsButTakeTheHint)
{
  TTempDir dir;
  TContainer c(dir / "db", 4096, 8);
  c.Get(1, 1, false);                 // extent 0 mixed, pages 5..8 free
  auto uniform = c.Get(2, 100, true);  // hint beyond the extents: scan, then new extent
  EXPECT_EQ(uniform[0], 9);
  EXPECT_EQ(uniform[1], 10);
  auto hinted = c.Get(1, 5, true);  // the hinted extent is taken whatever its state
  EXPECT_EQ(hinted[0], 5);
}

TEST(FreeSpace, FreeingRestoresExtentsAndTrimsTheTail)
{
  TTempDir dir;
  const std::string path = dir / "db";
  TContainer c(path, 4096, 8);
  c.Get(1, 1, false);               // page 4
  auto whole = c.Get(8, 9, true);  // extent 1: pages 9..16
  ASSERT_EQ(whole.Count(), 8);
  EXPECT_EQ(c.Pages->TotalPages(), 17);
  // All but one page: the extent stays out of the scan.
  TIntegerArray some;
  for (int p = 9; p <= 15; ++p) some.Add(p);
  c.Space->FreePages(some);
  EXPECT_FALSE(c.Space->GAMBit(1));
  auto fileSize = std::filesystem::file_size(path);
  TIntegerArray last;
  last.Add(16);
  last.Add(16);   // listed twice: freed once
  last.Add(2);    // a bitmap page: never freed
  c.Space->FreePages(last);
  EXPECT_TRUE(c.Space->GAMBit(1));
  EXPECT_FALSE(c.Space->IsPageFree(2));
  EXPECT_EQ(c.Pages->TotalPages(), 17);  // the count stays
  EXPECT_LT(std::filesystem::file_size(path), fileSize);
  // Only the pages freed by this call are cut: page 16, not the run 9..15 freed before.
  EXPECT_EQ(std::filesystem::file_size(path), 280u + 16u * 4096u);
  EXPECT_EQ(c.Space->LastUsedPage(), 4);
  // A page beyond the total changes no bit.
  TIntegerArray beyond;
  beyond.Add(500);
  c.Space->FreePages(beyond);
  EXPECT_EQ(c.Space->LastUsedPage(), 4);
  EXPECT_EQ(c.Space->FreeExtentCount(), 1);
  // The freed extent is found again, and the file grows back when written.
  auto again = c.Get(8, 100, true);
  EXPECT_EQ(again[0], 9);
}

TEST(FreeSpace, CountsBeyondTheBitmapsAreRefused)
{
  TTempDir dir;
  {
    TContainer c(dir / "db", 4096, 8);
    c.Get(1, 1, false);
  }
  auto file = ReadAll(dir / "db");
  auto patch = [&](size_t offset, int32_t value) {
    auto f = file;
    PutLE<int32_t>(&f[280 + offset], value);
    uint32_t x = 0;
    for (size_t i = 12; i < 256; i += 4) x ^= GetLE<uint32_t>(&f[280 + i]);
    PutLE<uint32_t>(&f[280 + 8], x);
    WriteAll(dir / "db", f);
  };
  const std::pair<size_t, int32_t> cases[] = {
      {48, 100000},  // total pages: more extents than one PFS page describes
      {32, 0},       // no PFS page for extent 0
      {32, 5},       // more PFS pages than the extents need
      {28, 2},       // more GAM pages than the extents need
  };
  for (auto [offset, value] : cases) {
    patch(offset, value);
    auto pages = std::make_unique<TPageFileManager>(dir / "db", kModeReadWrite, "", "", "", false, 4096, 8, -1);
    EXPECT_THROW(TFreeSpaceManager space(*pages), Exception) << offset << "=" << value;
  }
}

TEST(FreeSpace, FailedGrowthLeavesNothingBehind)
{
  TTempDir dir;
  const std::string path = dir / "db";
  {
    TContainer c(path, 4096, 8);
    c.Get(4, 1, false);
    TIntegerArray pages;
    TFileSizeLimit limit(280 + 12 * 4096);
    EXPECT_FALSE(c.Space->GetPages(40, 1, true, pages));
    EXPECT_EQ(pages.Count(), 0);
    EXPECT_EQ(c.Pages->TotalPages(), 9);
    EXPECT_EQ(c.Space->ExtentCount(), 1);
  }
  // The container on disk still opens and still hands out the same pages.
  TContainer c(path, 4096, 8, kModeReadWrite);
  EXPECT_EQ(c.Space->ExtentCount(), 1);
  auto pages = c.Get(1, 1, false);
  EXPECT_EQ(pages[0], 8);
}
