// Locate and Lookup, positioning on a physical record, key state, SeekExactKey and ranges.
#include <gtest/gtest.h>

#include "platform/runtime/Exception.h"
#include "tables/search/FilterParser.h"
#include "SearchFixture.h"

namespace {

class LocateTest : public SearchTest {
protected:
  // "Many": 30 records, K = i mod Mod, V = 100 - i; the cursor on ixV runs against physical order.
  void BuildMany(int mod)
  {
    // With mod 2, rows i = 0..29 get K 0, 1, 0, 1, … and V 100 down to 71, so ixV lists i = 29
    // first and physical record 0 last.
    TFieldDefs f;
    f.Add("ID", ftAutoInc);
    f.Add("K", ftInteger);
    f.Add("V", ftInteger);
    TIndexDefs ix;
    ix.Add("ixK", "K", TIndexOptions{});
    ix.Add("ixV", "V", TIndexOptions{});
    // The builder writes rows through the database manager, and each Post stores the values set
    // since the previous one. Close ends the build before any test opens the table.
    TTableBuilder b(*Database->DatabaseManager(), "Many", f, ix);
    for (int i = 0; i < 30; ++i) {
      b.SetInteger("K", i % mod);
      b.SetInteger("V", 100 - i);
      b.Post();
    }
    b.Close();
  }
};

// The first Locate matches any Name beginning with jo in any case. The second matches only the
// exact text jo. The third, for j alone, fails and keeps the cursor where the second left it.
TEST_F(LocateTest, CaseInsensitivePartialKeyFindsAnyCase)
{
  TDbTable& t = Open();
  ASSERT_TRUE(t.Locate("Name", {TVariant("jo")}, TLocateOptions{loCaseInsensitive, loPartialKey}));
  EXPECT_EQ(CurrentId(t), 1) << "of Jo, John, Joanna, JOHN and jo the smallest key of the current index";
  ASSERT_TRUE(t.Locate("Name", {TVariant("jo")}, {}));
  EXPECT_EQ(CurrentId(t), 8) << "without options only the whole value jo";
  EXPECT_FALSE(t.Locate("Name", {TVariant("j")}, {}));
  EXPECT_EQ(CurrentId(t), 8) << "a failed Locate leaves the cursor";
}

// A NULL search value matches no record, not even one whose Name is NULL. An empty text matches
// the record with no Name, ID 9.
TEST_F(LocateTest, NullFindsNothingAndAnEmptyTextFindsNull)
{
  TDbTable& t = Open();
  EXPECT_FALSE(t.Locate("Name", {TVariant::Null()}, {}));
  ASSERT_TRUE(t.Locate("Name", {TVariant("")}, {}));
  EXPECT_EQ(CurrentId(t), 9);
}

TEST_F(LocateTest, UnassignedValueIsRejected)
{
  TDbTable& t = Open();
  try {
    t.Locate("Name", {TVariant()}, {});
    // Reached only if Locate returns instead of throwing for the unassigned variant.
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TDbDataset.PrepareAndLocate - Unsupported variant type 0");
  }
  EXPECT_THROW(t.Locate("Nosuch", {TVariant(1)}, {}), Exception);
}

// Field lists may be separated by ';' or ', '. int32, int64 and double values all compare against
// the integer Age. A NULL among several values makes the whole Locate fail.
TEST_F(LocateTest, SeveralFieldsAndValueTypes)
{
  TDbTable& t = Open();
  ASSERT_TRUE(t.Locate("Dept;Age", {TVariant("IT"), TVariant(int32_t{52})}, {}));
  EXPECT_EQ(CurrentId(t), 8);
  ASSERT_TRUE(t.Locate("Dept, Age", {TVariant("Sales"), TVariant(int64_t{45})}, {}));
  EXPECT_EQ(CurrentId(t), 5);
  ASSERT_TRUE(t.Locate("Age", {TVariant(30.0)}, {}));
  EXPECT_EQ(CurrentId(t), 10);
  ASSERT_TRUE(t.Locate("ID", {TVariant(int32_t{7})}, {}));
  EXPECT_EQ(t.FieldByName("Name").AsString(), "Bob");
  EXPECT_FALSE(t.Locate("Dept;Age", {TVariant("IT"), TVariant::Null()}, {}));
}

TEST_F(LocateTest, ManyCandidatesGiveTheFirstInTheCursor)
{
  BuildMany(2);
  TDbTable& t = Open("Many", "ixV");
  ASSERT_TRUE(t.Locate("K;V", {TVariant(int32_t{0}), TVariant(int32_t{0})}, {}) == false);
  // 15 records with K = 0 drive the search; the cursor runs from V 71 (i = 29) upwards.
  ASSERT_TRUE(t.Locate("K", {TVariant(int32_t{0})}, {}));
  // 72 is V of i = 28. ixV starts at i = 29 (V 71), whose K is 1, so the first K = 0 record in
  // cursor order is i = 28.
  EXPECT_EQ(t.FieldByName("V").AsInteger(), 72);
}

TEST_F(LocateTest, FewCandidatesGiveTheSmallestKeyOfTheCurrentIndex)
{
  BuildMany(10);
  TDbTable& t = Open("Many", "ixV");
  // Only i = 1, 11 and 21 have K = 1. The one chosen has the smallest V, so it is also the first
  // the ixV cursor reaches.
  ASSERT_TRUE(t.Locate("K", {TVariant(int32_t{1})}, {}));
  EXPECT_EQ(t.FieldByName("V").AsInteger(), 79) << "i = 1, 11, 21: V 99, 89, 79";
}

TEST_F(LocateTest, OnFilterRecordHidesRecordsFromAnIndexedLocate)
{
  TDbTable& t = Open();
  int calls = 0;
  t.OnFilterRecord = [&](TDataSet& ds, bool& accept) {
    ++calls;
    accept = ds.FieldByName("ID").AsInteger() != 5;
  };
  t.SetFilteredValue(true);
  // The counter is reset after filtering is switched on, so only the handler calls made by the
  // Locate below are counted.
  calls = 0;
  EXPECT_FALSE(t.Locate("Name", {TVariant("O'Brien")}, {}));
  EXPECT_EQ(calls, 1) << "the one candidate is shown to the handler";
  // A single condition on a field without an index walks the list; the handler hides the record
  // there too (Locate would otherwise land on a record that fetching refuses).
  EXPECT_EQ(t.PrepareAndLocate("WName", {TVariant("Otto")}, kSearchNoPartialCompare, sopEqual), -1);
  t.SetFilteredValue(false);
  EXPECT_EQ(t.PrepareAndLocate("WName", {TVariant("Otto")}, kSearchNoPartialCompare, sopEqual), 4);
}

TEST_F(LocateTest, LookupLeavesTheCursor)
{
  TDbTable& t = Open();
  t.Next();
  t.Next();
  ASSERT_EQ(CurrentId(t), 3);
  int scrolls = 0;
  // Both events feed one counter, so a single total shows that Lookup fired neither of them.
  t.BeforeScroll = [&](TDataSet&) { ++scrolls; };
  t.AfterScroll = [&](TDataSet&) { ++scrolls; };
  EXPECT_TRUE(t.Lookup("Name", {TVariant("Nobody")}, "Age").IsNull());
  EXPECT_EQ(CurrentId(t), 3);
  EXPECT_EQ(t.Lookup("Name", {TVariant("O'Brien")}, "Age").AsInteger(), 45);
  EXPECT_EQ(CurrentId(t), 3);
  std::vector<TVariant> both = t.LookupValues("Name", {TVariant("Ann")}, "Dept;Age");
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].AsString(), "HR");
  EXPECT_EQ(both[1].AsInteger(), 29);
  EXPECT_TRUE(t.Lookup("Name", {TVariant("jo")}, "Age").IsNull() == false) << "case-sensitive, whole value";
  EXPECT_TRUE(t.Lookup("Name", {TVariant("j")}, "Age").IsNull());
  EXPECT_EQ(CurrentId(t), 3);
  EXPECT_EQ(scrolls, 0) << "Lookup raises no scroll events";
  // An empty result field list is refused with an exception.
  EXPECT_THROW(t.Lookup("Name", {TVariant("Ann")}, ""), Exception);
  ASSERT_TRUE(t.Locate("Name", {TVariant("Ann")}, {}));
  EXPECT_EQ(scrolls, 2) << "Locate: one before and one after";
}

// Under ixK with mod 2, each key value has 15 equal records. Positioning by physical number must
// reach the exact one, which V = 100 - rec confirms: 28 and 29 are the last two, and 0 is the
// first.
TEST_F(LocateTest, PositionOnTheLastOfEqualKeys)
{
  BuildMany(2);
  TDbTable& t = Open("Many", "ixK");
  for (int32_t rec : {28, 29, 0}) {
    t.SetTablePositionByPhysRecNo(rec);
    // Resync with rmExact reloads the record at the position just set, so FieldByName reads that
    // record.
    t.Resync(TResyncMode{rmExact});
    EXPECT_EQ(t.FieldByName("V").AsInteger(), 100 - rec);
  }
  try {
    // Physical records run from 0 to 29, so 30 is one past the end and throws.
    t.SetTablePositionByPhysRecNo(30);
    ADD_FAILURE();
  } catch (const Exception& e) {
    // rfind(..., 0) == 0 checks only that the message starts with this prefix. The result code
    // after it is not pinned.
    EXPECT_EQ(e.Message().rfind("TDbDataSet.SetTablePositionByPhysRecNo - record not found, physRecNo = 30, result = ", 0),
              0u);
  }
}

TEST_F(LocateTest, RangeShowsKeysBetweenBothBounds)
{
  TDbTable& t = Open("People", "ixAge");
  // Each Start call switches key editing to one bound, and the Age value set after it becomes that
  // bound. ActivateRange applies both bounds, and Ids lists the matches in ixAge order.
  t.StartRangeLow();
  t.FieldByName("Age").SetAsInteger(25);
  t.StartRangeHigh();
  t.FieldByName("Age").SetAsInteger(40);
  t.ActivateRange();
  EXPECT_TRUE(t.RangeActive());
  EXPECT_EQ(CurrentId(t), 1) << "the cursor stands on the first";
  EXPECT_EQ(Ids(t), (std::vector<int>{1, 6, 10, 2, 9}));
  t.DeactivateRange();
  EXPECT_EQ(Ids(t).size(), 10u);
}

TEST_F(LocateTest, ExclusiveBoundsAndAnEmptyRange)
{
  TDbTable& t = Open("People", "ixAge");
  // The true flags make 25 and 31 exclusive, leaving only IDs 6 and 10. The second range has its
  // low bound above its high bound, which gives an empty dataset rather than an error.
  SetIntRange(t, "Age", 25, true, 31, true);
  EXPECT_EQ(Ids(t), (std::vector<int>{6, 10}));
  SetIntRange(t, "Age", 50, false, 20, false);
  EXPECT_TRUE(Ids(t).empty());
  EXPECT_TRUE(t.IsEmpty());
}

TEST_F(LocateTest, RangeAppliesToTheOneRecordTest)
{
  TDbTable& t = Open("People", "ixAge");
  t.StartRangeLow();
  t.FieldByName("Age").SetAsInteger(30);
  t.StartRangeHigh();
  t.FieldByName("Age").SetAsInteger(31);
  // An active range counts as a record condition. IsRecordVisible then judges raw record buffers
  // against the 30..31 range without moving the cursor. Physical records 0 and 9 are copied so the
  // test holds its own bytes.
  t.ActivateRange();
  EXPECT_TRUE(t.HasRecordConditions());
  TDbDataManager* e = t.DataManager();
  std::vector<uint8_t> jo(e->GetRecordBuffer(0), e->GetRecordBuffer(0) + e->Geometry().RecordSize);
  std::vector<uint8_t> anna(e->GetRecordBuffer(9), e->GetRecordBuffer(9) + e->Geometry().RecordSize);
  EXPECT_FALSE(t.IsRecordVisible(jo.data(), false));
  EXPECT_TRUE(t.IsRecordVisible(anna.data(), false));
}

TEST_F(LocateTest, SeekExactKey)
{
  TDbTable& t = Open("People", "ixAge");
  // StartLookupKey enters dsSetKey, and the Age set there becomes the search key. SeekExactKey
  // returns to dsBrowse and moves only on a match. For 46 the cursor stays on ID 5.
  t.StartLookupKey();
  EXPECT_EQ(t.State(), dsSetKey);
  t.FieldByName("Age").SetAsInteger(45);
  ASSERT_TRUE(t.SeekExactKey());
  EXPECT_EQ(t.State(), dsBrowse);
  EXPECT_EQ(CurrentId(t), 5);
  t.StartLookupKey();
  t.FieldByName("Age").SetAsInteger(46);
  EXPECT_FALSE(t.SeekExactKey());
  EXPECT_EQ(CurrentId(t), 5);
}

TEST_F(LocateTest, CancelledKeyEditGoesBackToTheSavedKey)
{
  TDbTable& t = Open("People", "ixAge");
  t.StartLookupKey();
  t.FieldByName("Age").SetAsInteger(45);
  // LeaveKeyState(true) keeps 45 as the saved key. LeaveKeyState(false) then discards the 17 typed
  // after EnterKeyState, so the seek still uses 45.
  t.LeaveKeyState(true);
  t.EnterKeyState(0, false);
  t.FieldByName("Age").SetAsInteger(17);
  t.LeaveKeyState(false);
  ASSERT_TRUE(t.SeekExactKey());
  EXPECT_EQ(CurrentId(t), 5);
}

TEST_F(LocateTest, IndexFields)
{
  // GetIndexField(i) names the i-th field of the current index, and an index past the last throws
  // with that number in the message. A table opened without an index name reports ID as field 0.
  TDbTable& t = Open("People", "ixDeptAge");
  EXPECT_EQ(t.GetIndexField(0)->FieldName, "Dept");
  EXPECT_EQ(t.GetIndexField(1)->FieldName, "Age");
  try {
    t.GetIndexField(2);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Error in TDbDataSet.GetIndexField - invalid index, index = 2.");
  }
  TDbTable& byId = Open();
  ASSERT_NE(byId.GetIndexField(0), nullptr);
  EXPECT_EQ(byId.GetIndexField(0)->FieldName, "ID");
}

}  // namespace
