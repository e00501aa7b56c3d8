/*
 * Checks the growable integer, sorted-key, bit and BLOB arrays and the critical section. It covers
 * how capacity grows and shrinks with count, how items move and where indexes are refused, and how
 * keys are found. It also checks the little-endian byte images of BLOB headers and parts, and that
 * a section can be locked again on the same thread. Make builds a TaaIntArray from a list using
 * the same growth settings as the first growth test, and Values copies its live items out for
 * comparison.
 */
#include "storage/stores/EngineContainers.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/runtime/Exception.h"

namespace {

std::vector<int32_t> Values(const TaaIntArray& a)
{
  return std::vector<int32_t>(a.Items(), a.Items() + a.Count());
}

TaaIntArray Make(const std::vector<int32_t>& values)
{
  TaaIntArray a(0, 10000, 1000);
  for (int32_t v : values)
    a.Append(v);
  return a;
}

TEST(GrowthRule, DoublesItsStepUpToTheMaximumAndShrinksOnlyPastTheSlack)
{
  TaaIntArray a(0, 10000, 1000);
  struct Step {
    int32_t count;
    int32_t capacity;
    int32_t shrinkStep;
  };
  // Growth doubles the step (2000, 4000, 8000, then capped at 10000); a cut to 100 frees the
  // slack of 13,900 > 1000 and doubles the shrink step; a cut to 50 stays within 2000.
  const Step steps[] = {{1, 2000, 1000},     {2001, 6000, 1000}, {6001, 14000, 1000}, {14000, 14000, 1000},
                        {14001, 24000, 1000}, {14000, 14000, 2000}};
  // In a, the last step from 14001 down to 14000 frees 10000 of the 24000 slots, more than 1000.
  // Capacity therefore falls to the count and the shrink step becomes 2000.
  for (const Step& s : steps) {
    a.SetCount(s.count);
    EXPECT_EQ(a.Capacity(), s.capacity) << "count " << s.count;
    EXPECT_EQ(a.ShrinkStep(), s.shrinkStep) << "count " << s.count;
  }
  TaaIntArray b(0, 10000, 1000);
  b.SetCount(1);
  b.SetCount(2001);
  b.SetCount(6001);
  b.SetCount(14000);
  b.SetCount(100);
  EXPECT_EQ(b.Capacity(), 100);
  EXPECT_EQ(b.ShrinkStep(), 2000);
  b.SetCount(50);
  EXPECT_EQ(b.Capacity(), 100);
  EXPECT_EQ(b.Count(), 50);
  // Count 0 releases all storage whatever the slack, and a negative count throws.
  b.SetCount(0);
  EXPECT_EQ(b.Capacity(), 0);
  EXPECT_THROW(b.SetCount(-1), Exception);
}

TEST(GrowthRule, SlotsBeyondTheCountKeepTheirValuesWithinCapacity)
{
  TaaIntArray a(1500, 10000, 1000);
  a[1499] = 8;
  a.SetCount(1499);   // a slack of 501 stays allocated
  a.SetCount(1500);
  // The value at 1499 survives because the shrink kept the storage and the growth did not clear
  // it.
  EXPECT_EQ(a[1499], 8);
  a.SetCount(1);      // a slack of 1999 is released
  a.SetCount(1500);
  // Storage grown after a release reads as zero.
  EXPECT_EQ(a[1499], 0);
}

TEST(TaaIntArray, MoveItem)
{
  struct Case {
    int32_t from, to;
    std::vector<int32_t> expected;
  };
  // Moving forward puts the item just before the element that stood at to: 0→3 puts 10 at index 2,
  // and 0→4 puts it at index 3. A move to the next slot swaps the two (0→1). Moving back puts the
  // item at to.
  const Case cases[] = {
    {0, 3, {20, 30, 10, 40, 50}}, {0, 1, {20, 10, 30, 40, 50}}, {4, 1, {10, 50, 20, 30, 40}},
    {1, 0, {20, 10, 30, 40, 50}}, {2, 2, {10, 20, 30, 40, 50}}, {0, 4, {20, 30, 40, 10, 50}},
  };
  for (const Case& c : cases) {
    TaaIntArray a = Make({10, 20, 30, 40, 50});
    a.MoveItem(c.from, c.to);
    EXPECT_EQ(Values(a), c.expected) << c.from << " -> " << c.to;
  }
}

TEST(TaaIntArray, InsertDeleteAndBounds)
{
  TaaIntArray a = Make({1, 2, 3});
  a.Insert(3, 4);    // at the end: appends
  a.Insert(99, 5);   // past the end: appends
  a.Insert(0, 0);
  EXPECT_EQ(Values(a), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
  a.Delete(0);
  a.Delete(4);
  EXPECT_EQ(Values(a), (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_TRUE(a.Contains(3));
  EXPECT_FALSE(a.Contains(5));   // 5 still sits beyond Count
  EXPECT_THROW(a.Insert(-1, 0), EListError);
  EXPECT_THROW(a.Delete(4), EListError);
  // A target index equal to Count throws.
  EXPECT_THROW(a.MoveItem(0, 4), EListError);

  int32_t out[2] = {};
  // Copying two items from index 2 gives 3 and 4. A request reaching past Count throws.
  a.CopyTo(out, 2, 2);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[1], 4);
  EXPECT_THROW(a.CopyTo(out, 2, 3), EListError);

  TaaIntArray b(0, 10, 1);
  b.Assign(a);
  EXPECT_EQ(Values(b), Values(a));
  // A deletion never gives storage back; emptying does.
  const int32_t capacity = a.Capacity();
  a.Delete(0);
  EXPECT_EQ(a.Capacity(), capacity);
  while (a.Count() > 0)
    a.Delete(0);
  EXPECT_EQ(a.Capacity(), 0);
}

TEST(TaaSortedIntArray, FindPositionAndLookups)
{
  TaaSortedIntArray m;
  EXPECT_EQ(m.FindPosition(5), 0);
  for (int32_t k : {20, 10, 30})
    m.AddKey(k, k * 10);
  // FindPosition gives a present key's index, or the slot where a missing key would go: 25 falls
  // between 20 and 30 (index 2), and 99 comes after all three (index 3).
  const std::pair<int32_t, int32_t> positions[] = {{20, 1}, {5, 0}, {25, 2}, {99, 3}, {10, 0}, {30, 2}};
  for (auto [key, pos] : positions)
    EXPECT_EQ(m.FindPosition(key), pos) << key;
  // Absent keys give -1, for the index and the value alike.
  EXPECT_EQ(m.IndexOfKey(25), -1);
  EXPECT_EQ(m.ValueOfKey(30), 300);
  EXPECT_EQ(m.ValueOfKey(31), -1);
  for (int32_t i = 0; i + 1 < m.Count(); ++i)
    EXPECT_LT(m.Key(i), m.Key(i + 1));
}

TEST(TaaSortedIntArray, DeleteMessages)
{
  TaaSortedIntArray m;
  try {
    m.Delete(1);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TaaSortedIntArray.Delete - no elements in array!");
  }
  m.AddKey(10, 1);
  m.AddKey(20, 2);
  try {
    m.Delete(15);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TaaSortedIntArray.Delete - element not found, key = 15, itemCount = 2!");
  }
  m.Delete(10);
  EXPECT_EQ(m.Count(), 1);
  m.Delete(12345);   // the last entry goes whatever the key
  EXPECT_EQ(m.Count(), 0);
}

TEST(TBitsArray, InvertFillAndCombine)
{
  TBitsArray bits(3);
  bits.SetValue(1, 1);
  // Any non-zero value sets the bit, so index 2, set with 255, reads 0 after Invert.
  bits.SetValue(2, 255);
  bits.Invert();
  EXPECT_EQ(bits.GetValue(0), 1);
  EXPECT_EQ(bits.GetValue(1), 0);
  EXPECT_EQ(bits.GetValue(2), 0);
  bits.SetSize(5);
  EXPECT_EQ(bits.GetValue(0), 1);   // kept
  EXPECT_EQ(bits.GetValue(4), 0);   // new
  TBitsArray other(5);
  other.Fill(1);
  other.SetValue(0, 0);
  TBitsArray copy = bits;
  // An array of the same size combines bit by bit. The shorter one below throws.
  copy.AndWith(other);
  EXPECT_EQ(copy.GetValue(0), 0);
  bits.OrWith(other);
  EXPECT_EQ(bits.GetValue(4), 1);
  TBitsArray shorter(2);
  EXPECT_THROW(bits.AndWith(shorter), Exception);
  EXPECT_THROW(bits.GetValue(5), EListError);
}

TEST(TaaBLOBArrays, HeadersRestartTheirGrowthAfterEmptying)
{
  TaaBLOBHeadersArray headers(0);
  headers.SetCount(3);
  headers.Header(1).PlainSize = 9;
  headers.PartList(1).push_back({4, 2});
  headers.ClearHeader(1);
  EXPECT_EQ(headers.Header(1).PlainSize, 0);
  EXPECT_TRUE(headers.PartList(1).empty());
  headers.PartList(2).push_back({1, 1});
  headers.SetCount(0);
  headers.SetCount(1);
  // After emptying, growth restarts at 2000 with a step of 2000, and slot 2's part list, filled
  // earlier, comes back empty.
  EXPECT_EQ(headers.Capacity(), 2000);
  EXPECT_EQ(headers.GrowStep(), 2000);
  headers.SetCount(3);
  EXPECT_TRUE(headers.PartList(2).empty());

  TaaBLOBPartsArray parts(0);
  const TBLOBPart some[] = {{1, 2}, {3, 4}, {5, 6}};
  parts.AppendParts(some, 3);
  // Appending zero parts adds nothing.
  parts.AppendParts(some, 0);
  parts.Delete(0);
  ASSERT_EQ(parts.Count(), 2);
  EXPECT_EQ(parts[0].FirstBlock, 3);
  EXPECT_EQ(parts[1].BlockCount, 6);
}

TEST(TaaBLOBArrays, HeaderAndPartImagesAreLittleEndian)
{
  uint8_t image[kBLOBHeaderSize] = {};
  TBLOBHeader h;
  h.PartCount = 2;
  h.PartListOffset = 0x01020304;
  h.StoredSize = 100;
  h.PlainSize = -1;
  h.Crc[0] = 8;
  h.Crc[12] = 'z';
  WriteBLOBHeader(image, h);
  // PartListOffset sits at bytes 4 to 7, lowest byte first. Crc starts at byte 16, so Crc[12] is
  // byte 28.
  EXPECT_EQ(image[4], 0x04);
  EXPECT_EQ(image[7], 0x01);
  EXPECT_EQ(image[16], 8);
  EXPECT_EQ(image[28], 'z');
  const TBLOBHeader back = ReadBLOBHeader(image);
  EXPECT_EQ(back.PartListOffset, h.PartListOffset);
  // PlainSize of -1 comes back as -1, keeping its sign.
  EXPECT_EQ(back.PlainSize, -1);
  EXPECT_EQ(back.Crc, h.Crc);

  uint8_t part[kBLOBPartSize];
  WriteBLOBPart(part, {7, 0x100});
  // BlockCount 0x100 puts 1 in byte 5, so the count is stored from byte 4, lowest byte first.
  EXPECT_EQ(part[5], 1);
  EXPECT_EQ(ReadBLOBPart(part).BlockCount, 0x100);
}

TEST(CriticalSection, IsReentrant)
{
  TCriticalSection* cs = AllocCriticalSection();
  InitCriticalSection(cs);
  {
    TSectionLock outer(cs);
    // A second lock on the same thread must not deadlock.
    TSectionLock inner(cs);
  }
  DoneCriticalSection(cs);
  FreeCriticalSection(cs);
  // FreeCriticalSection clears the caller's pointer.
  EXPECT_EQ(cs, nullptr);
}

}  // namespace
