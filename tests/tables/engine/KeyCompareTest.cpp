/*
 * Tests KeyCompare, which orders two record images by an index's key fields, and QuickSortIndex,
 * which sorts a vector of record numbers with such a compare. Records come from one shared
 * twelve-field TRecordLayout. They start with every field NULL and get their values from Setter
 * lambdas, while MakeIndex supplies the index header. A result of +1 puts the first record first
 * in index order, -1 puts the second first and 0 is a tie. The sort tests check their output
 * against that same convention.
 */
#include "tables/engine/KeyCompare.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <random>

#include "RecordImage.h"
#include "platform/runtime/Exception.h"

namespace {

// The enumerators follow the order of the fields in Layout, so each one is that field's position,
// used both as its NULL-bitmap bit and as an index key.
enum Field { fS, fI, fB, fDT, fD, fW, fBCD, fWS, fF, fL, fT, fSI };

// Built once on first use and shared by every test here, so all records have the same geometry and
// field offsets.
const TRecordLayout& Layout()
{
  static const TRecordLayout layout({
      MakeField("S", ftString, 11), MakeField("I", ftInteger, 4), MakeField("B", ftBoolean, 2),
      MakeField("DT", ftDateTime, 8), MakeField("D", ftDate, 8), MakeField("W", ftWord, 2),
      MakeField("BCD", ftBCD, 8), MakeField("WS", ftWideString, 22), MakeField("F", ftFloat, 8),
      MakeField("L", ftLargeint, 8), MakeField("T", ftTime, 8), MakeField("SI", ftSmallint, 2)});
  return layout;
}

using Record = std::vector<uint8_t>;
using Setter = std::function<void(Record&)>;

// Compares over all keys of the index (KeyCount()) with a key layout built from the shared Layout,
// so the result depends only on the two images, the index and the options.
int Compare(const Record& a, const Record& b, const IndexHeaderType& ix, unsigned options = 0)
{
  TKeyLayout layout{&Layout().Fields(), &Layout().Geometry()};
  return KeyCompare(a.data(), b.data(), ix, ix.KeyCount(), options, layout);
}

// Date-time values here are milliseconds with 1 January 0001 as day 1; kDec29_1899 is 693593 ×
// 86400000 = 59926435200000 ms, far below 2^53, so adding 1 ms to it still gives a distinct
// double.
constexpr double kMsPerDay = 86400000.0;
// 29 December 1899 is day 693593 with 1 January 0001 as day 1.
constexpr double kDec29_1899 = 693593 * kMsPerDay;

// One row of the case table: Key is the single index key, A and B fill the two blank records,
// Options go to KeyCompare, and Expected is the result for (A, B).
struct CompareCase {
  const char* Name;
  int Key;  // field, or -1 for the record ID
  Setter A, B;
  bool Ascending;
  unsigned Options;
  bool CaseInsensitiveKey;
  int Expected;
};

// The field and value are captured by copy, so the setter can run long after Value returns; Set
// writes through At, which also clears the field's NULL bit.
template <typename T>
Setter Value(int field, T v)
{
  return [=](Record& r) { Layout().Set<T>(r, field, v); };
}
// Text always writes field fS and Wide always fWS, so the cases that use them key on those fields.
Setter Text(const char* s)
{
  return [=](Record& r) { Layout().SetText(r, fS, s); };
}
Setter Wide(const char16_t* s)
{
  return [=](Record& r) { Layout().SetWide(r, fWS, s); };
}
// Leaves the record untouched, so the field keeps the NULL bit that Blank gave it.
Setter Null()
{
  return [](Record&) {};
}
// Writes the record ID in place; the field NULL bitmap is not touched.
Setter Id(uint32_t id)
{
  return [=](Record& r) { PutLE<uint32_t>(r.data() + Layout().Geometry().IdOffset(), id); };
}

TEST(KeyCompareTest, CaseTable)
{
  // With an ascending integer key, 1 against 2 expects +1 because A is smaller and comes first,
  // and the descending row expects -1 for the same values. The rows also expect BCD keys and NaN
  // floats to tie, dates below day 1 to count as day 1, and a partial compare to read only as much
  // as B holds. The ID key ignores the descending flag.
  const CompareCase cases[] = {
      // +1: A first in index order. Ascending keys put the smaller value first.
      {"int ascending smaller first", fI, Value<int32_t>(fI, 1), Value<int32_t>(fI, 2), true, 0, false, 1},
      {"int descending larger first", fI, Value<int32_t>(fI, 1), Value<int32_t>(fI, 2), false, 0, false, -1},
      {"int equal", fI, Value<int32_t>(fI, 5), Value<int32_t>(fI, 5), true, 0, false, 0},
      {"int negative", fI, Value<int32_t>(fI, -5), Value<int32_t>(fI, 3), true, 0, false, 1},
      {"NULL first ascending", fI, Null(), Value<int32_t>(fI, -100), true, 0, false, 1},
      {"NULL last descending", fI, Null(), Value<int32_t>(fI, -100), false, 0, false, -1},
      {"both NULL equal", fI, Null(), Null(), true, 0, false, 0},
      {"false before true", fB, Value<uint16_t>(fB, 0), Value<uint16_t>(fB, 1), true, 0, false, 1},
      {"any non-zero first byte is true", fB, Value<uint16_t>(fB, 2), Value<uint16_t>(fB, 1), true, 0, false, 0},
      {"second byte of boolean ignored", fB, Value<uint16_t>(fB, 0x100), Value<uint16_t>(fB, 0), true, 0, false, 0},
      {"word is unsigned", fW, Value<uint16_t>(fW, 0x8000), Value<uint16_t>(fW, 1), true, 0, false, -1},
      {"smallint is signed", fSI, Value<int16_t>(fSI, -1), Value<int16_t>(fSI, 1), true, 0, false, 1},
      {"largeint 64-bit", fL, Value<int64_t>(fL, int64_t(1) << 40), Value<int64_t>(fL, 1), true, 0, false, -1},
      {"float", fF, Value<double>(fF, 1.5), Value<double>(fF, 1.25), true, 0, false, -1},
      {"float NaN never decides", fF, Value<double>(fF, std::nan("")), Value<double>(fF, 1.0), true, 0, false, 0},
      {"time", fT, Value<int32_t>(fT, 1000), Value<int32_t>(fT, 999), true, 0, false, -1},
      {"BCD never decides", fBCD, Value<int64_t>(fBCD, 1), Value<int64_t>(fBCD, 2), true, 0, false, 0},
      {"date below day 1 is day 1", fD, Value<int32_t>(fD, -7), Value<int32_t>(fD, 1), true, 0, false, 0},
      {"date", fD, Value<int32_t>(fD, 700000), Value<int32_t>(fD, 700001), true, kcoExactDates, false, 1},
      {"date-time 1 ms apart", fDT, Value<double>(fDT, kDec29_1899 + 1), Value<double>(fDT, kDec29_1899), true, 0, false, -1},
      {"date-time 1 ms apart exact", fDT, Value<double>(fDT, kDec29_1899 + 1), Value<double>(fDT, kDec29_1899), true, kcoExactDates, false, -1},
      {"date-time sub-ms rounds equal", fDT, Value<double>(fDT, kDec29_1899 + 0.2), Value<double>(fDT, kDec29_1899), true, 0, false, 0},
      {"06:00 before 12:00 before 1899-12-30", fDT, Value<double>(fDT, kDec29_1899 + 6 * 3600000.0),
       Value<double>(fDT, kDec29_1899 + 12 * 3600000.0), true, 0, false, 1},
      {"string shorter first", fS, Text("Smith"), Text("Smithson"), true, 0, false, 1},
      {"string partial over B", fS, Text("Smithson"), Text("Smith"), true, kcoPartial, false, 0},
      {"string whole compare", fS, Text("Smithson"), Text("Smith"), true, 0, false, -1},
      {"string key case-insensitive", fS, Text("abc"), Text("ABC"), true, 0, true, 0},
      {"string caller ignores case", fS, Text("abc"), Text("ABC"), true, kcoIgnoreCase, false, 0},
      {"string partial ignoring case", fS, Text("SMITHSON"), Text("smith"), true, kcoPartial | kcoIgnoreCase, false, 0},
      {"wide string", fWS, Wide(u"alpha"), Wide(u"beta"), true, 0, false, 1},
      {"wide string partial", fWS, Wide(u"alphabet"), Wide(u"alpha"), true, kcoPartial, false, 0},
      {"wide string case-insensitive", fWS, Wide(u"Alpha"), Wide(u"aLPHA"), true, 0, true, 0},
      {"ID ascending", -1, Id(1), Id(2), true, 0, false, 1},
      {"ID unsigned", -1, Id(0x80000000u), Id(1), true, 0, false, -1},
      {"ID ignores descending", -1, Id(1), Id(2), false, 0, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Fresh blank records for each case, so no value set by one case is seen by the next.
    Record a = Layout().Blank(), b = Layout().Blank();
    c.A(a);
    c.B(b);
    // The case-insensitive flag travels in the index, while kcoIgnoreCase comes through the
    // options; both kinds of case expect "abc" and "ABC" to tie.
    const IndexHeaderType ix = MakeIndex({c.Key}, c.Ascending, c.CaseInsensitiveKey);
    EXPECT_EQ(Compare(a, b, ix, c.Options), c.Expected);
    // Swapping the records flips the sign (a partial compare is not symmetric).
    if ((c.Options & kcoPartial) == 0) {
      EXPECT_EQ(Compare(b, a, ix, c.Options), -c.Expected);
    }
  }
  // Which case comes first is the locale's choice; that case counts is ours.
  Record a = Layout().Blank(), b = Layout().Blank();
  Layout().SetText(a, fS, "abc");
  Layout().SetText(b, fS, "ABC");
  // With neither the index flag nor kcoIgnoreCase set, "abc" and "ABC" must not tie; only the sign
  // is left unchecked.
  EXPECT_NE(Compare(a, b, MakeIndex({fS})), 0);
}

TEST(KeyCompareTest, NextKeyDecidesWhenEarlierKeysTieAndKeyCountLimits)
{
  // Blank(1) and Blank(2) give IDs 1 and 2, which the third key (-1) compares once the other keys
  // tie.
  Record a = Layout().Blank(1), b = Layout().Blank(2);
  Layout().Set<int64_t>(a, fBCD, 1);
  Layout().Set<int64_t>(b, fBCD, 2);
  Layout().Set<int32_t>(a, fI, 9);
  Layout().Set<int32_t>(b, fI, 3);
  IndexHeaderType ix = MakeIndex({fBCD, fI, -1});
  EXPECT_EQ(Compare(a, b, ix), -1);  // BCD ties, the integer decides
  TKeyLayout layout{&Layout().Fields(), &Layout().Geometry()};
  // With a key count of 1 only the BCD key is read, and BCD always ties, so the records compare
  // equal even though their integers differ.
  EXPECT_EQ(KeyCompare(a.data(), b.data(), ix, 1, 0, layout), 0);  // first key only

  Layout().Set<int32_t>(b, fI, 9);
  // The integers are now both 9 and the BCD still ties, so ID 1 against ID 2 puts A first.
  EXPECT_EQ(Compare(a, b, ix), 1);  // the ID decides

  // The all-descending byte overrides the ascending bitmap.
  ix.AllDescending = 1;
  Layout().Set<int32_t>(b, fI, 3);
  // Under AllDescending the integer 9 against 3 now puts A first, the reverse of the -1 seen above
  // with the same values.
  EXPECT_EQ(Compare(a, b, ix), 1);
}

TEST(KeyCompareTest, StringWithoutTerminatorStaysInsideItsField)
{
  Record a = Layout().Blank(), b = Layout().Blank();
  std::memset(Layout().At(a, fS), 'z', 11);  // no NUL in the field
  // SetText zero-fills the 11-byte field and then copies all 11 characters, so no terminator fits
  // and both fields hold identical bytes; a tie shows the compare stops at the field size.
  Layout().SetText(b, fS, "zzzzzzzzzzz");    // same 11 characters, NUL cut off as well
  EXPECT_EQ(Compare(a, b, MakeIndex({fS})), 0);
}

// Random rows with duplicates and NULLs: every index built is a sorted permutation.
TEST(KeyCompareTest, SortGivesASortedPermutationForRandomRows)
{
  // A fixed seed gives the same rows on every run, so a failure repeats.
  std::mt19937 rng(12345);
  const int count = 2000;
  std::vector<Record> rows;
  for (int i = 0; i < count; ++i) {
    // IDs run from 1 to 2000, so rows with equal fields still differ when the ID is a key.
    Record r = Layout().Blank(static_cast<int32_t>(i + 1));
    // Each field is set with a chance of 4/5, 3/4, 2/3 and 1/2 in turn and is otherwise left NULL;
    // the small value ranges (20 integers, 7 names, 50 hours, 2 booleans) make duplicates common.
    if (rng() % 5)
      Layout().Set<int32_t>(r, fI, static_cast<int32_t>(rng() % 20) - 10);
    if (rng() % 4) {
      const char* names[] = {"ann", "Ann", "bob", "BOB", "carl", "", "anna"};
      Layout().SetText(r, fS, names[rng() % 7]);
    }
    if (rng() % 3)
      Layout().Set<double>(r, fDT, kDec29_1899 + double(rng() % 50) * 3600000.0);
    if (rng() % 2)
      Layout().Set<uint16_t>(r, fB, static_cast<uint16_t>(rng() % 2));
    rows.push_back(std::move(r));
  }
  // Covers single and several keys, both directions, case-insensitive strings and an ID-only
  // index.
  const IndexHeaderType indexes[] = {
      MakeIndex({fI}), MakeIndex({fI}, false), MakeIndex({fS}, true, true), MakeIndex({fS, fI}),
      MakeIndex({fDT, fB}, false), MakeIndex({-1}), MakeIndex({fB, fS, fI})};
  TKeyLayout layout{&Layout().Fields(), &Layout().Geometry()};
  for (const auto& ix : indexes) {
    std::vector<int32_t> order(count);
    std::iota(order.begin(), order.end(), 0);
    // Sorts positions 0 to 1999: the first lambda maps a position to its row image, and the second
    // passes a record and the pivot to KeyCompare.
    QuickSortIndex(order.data(), 0, count - 1, Layout().Geometry().RecordSize,
                   [&](int32_t n) { return rows[static_cast<size_t>(n)].data(); },
                   [&](const uint8_t* x, const uint8_t* p) { return KeyCompare(x, p, ix, ix.KeyCount(), 0, layout); });
    // A sorted copy that equals 0 to count-1 shows no position was lost or repeated.
    std::vector<int32_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < count; ++i)
      ASSERT_EQ(sorted[static_cast<size_t>(i)], i) << "not a permutation";
    // Neighbours may tie (0); only -1, which means the later row belongs first, fails.
    for (int i = 1; i < count; ++i)
      ASSERT_NE(KeyCompare(rows[static_cast<size_t>(order[i - 1])].data(), rows[static_cast<size_t>(order[i])].data(), ix,
                           ix.KeyCount(), 0, layout), -1)
          << "out of order at " << i;
  }
}

TEST(KeyCompareTest, SortedAndEqualInputDoNotRecurseDeeply)
{
  // 200000 equal keys or an already sorted run would overflow a stack that recursed on
  // both sides; the depth stays logarithmic.
  const int count = 200000;
  std::vector<int32_t> keys(count);
  // Pattern 0 makes every key 7, and pattern 1 makes the keys already ascending from 0 to 199999.
  for (int pattern = 0; pattern < 2; ++pattern) {
    for (int i = 0; i < count; ++i)
      keys[static_cast<size_t>(i)] = pattern == 0 ? 7 : i;
    std::vector<int32_t> order(count);
    std::iota(order.begin(), order.end(), 0);
    // Every fetch rewrites this one-element image and returns its address; the record size 4
    // passed to the sort is the size of this image.
    int32_t image[1];
    QuickSortIndex(order.data(), 0, count - 1, 4,
                   [&](int32_t n) {
                     image[0] = keys[static_cast<size_t>(n)];
                     return reinterpret_cast<const uint8_t*>(image);
                   },
                   [](const uint8_t* x, const uint8_t* p) {
                     const int32_t a = GetLE<int32_t>(x), b = GetLE<int32_t>(p);
                     // Follows the KeyCompare convention: the smaller key returns +1.
                     return a < b ? 1 : (a > b ? -1 : 0);
                   });
    // ASSERT_LE accepts equal neighbours, which pattern 0 has everywhere.
    for (int i = 1; i < count; ++i)
      ASSERT_LE(keys[static_cast<size_t>(order[i - 1])], keys[static_cast<size_t>(order[i])]);
  }
}

TEST(KeyCompareTest, InconsistentCompareRaisesOrStaysInRange)
{
  std::vector<int32_t> order{0, 1, 2, 3, 4};
  int32_t image = 0;
  // Every record claims to come after the pivot, the pivot included.
  try {
    QuickSortIndex(order.data(), 0, 4, 4, [&](int32_t) { return reinterpret_cast<const uint8_t*>(&image); },
                   [](const uint8_t*, const uint8_t*) { return -1; });
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "TDbDataManager.BuildIndex - Sorting error");
  }
  // Either way, order must still hold each of 0 to 4 exactly once.
  std::vector<int32_t> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<int32_t>{0, 1, 2, 3, 4}));
}

}  // namespace
