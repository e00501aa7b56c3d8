// Search agrees with what the cursor shows: one visibility rule for the list, the one-record test
// and the upkeep after a post (filter NULL rules, a changed filter, exclusive range bounds), a
// master link on whole values, memo comparisons on their text and 16-bit search values that
// must fit their field.
#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include "platform/runtime/Exception.h"
#include "tables/search/FilterParser.h"
#include "SearchFixture.h"

namespace {

// Matches an Exception whose message equals text exactly.
auto Raises(const std::string& text) { return testing::ThrowsMessage<Exception>(testing::StrEq(text)); }

class VisibilityTest : public SearchTest {
protected:
  // The records a fresh rebuild shows must be the ones the dataset shows after its own changes.
  static void ExpectListAsRebuilt(TDbTable& t, const std::string& label)
  {
    const std::vector<int> kept = Ids(t);
    t.Refresh();
    EXPECT_EQ(Ids(t), kept) << label;
  }
  // Fields other than Age and the optional Name stay NULL in the posted record.
  static void InsertAge(TDbTable& t, int age, const char* name = nullptr)
  {
    t.Insert();
    t.FieldByName("Age").SetAsInteger(age);
    if (name)
      t.FieldByName("Name").SetAsString(name);
    t.Post();
  }
};

// ---- one visibility rule

struct NullFilterCase {
  const char* Name;
  const char* Filter;
  const char* Field;  // the filtered field
  int NullAge;        // the Age of a record whose filtered field is NULL
};

class NullUnderNotLike : public VisibilityTest, public testing::WithParamInterface<NullFilterCase> {};

// NOT LIKE rejects a NULL field, so the record with NullAge is hidden and neither Locate nor
// Lookup finds it. The inserted age-41 record is stored but stays out. Clearing the field on the
// Age 29 record removes one record from the list.
TEST_P(NullUnderNotLike, LocateAndLookupAnswerNothingAndAPostedNullStaysOut)
{
  TDbTable& t = Open("People", "ixAge");
  t.SetFilter(GetParam().Filter);
  t.SetFilteredValue(true);
  const std::vector<int> shown = Ids(t);
  EXPECT_FALSE(t.Locate("Age", {TVariant(int32_t{GetParam().NullAge})}, {}));
  EXPECT_TRUE(t.Lookup("Age", {TVariant(int32_t{GetParam().NullAge})}, "ID").IsNull());
  InsertAge(t, 41);  // Name and Notes NULL
  EXPECT_EQ(Ids(t), shown) << "stored, not shown";
  ExpectListAsRebuilt(t, "after the insert");
  // An update that makes the field NULL takes the record out, as a rebuild would.
  ASSERT_TRUE(t.Locate("Age", {TVariant(int32_t{29})}, {}));
  t.Edit();
  t.FieldByName(GetParam().Field).Clear();
  t.Post();
  EXPECT_EQ(Ids(t).size(), shown.size() - 1);
  ExpectListAsRebuilt(t, "after the update");
}

const NullFilterCase kNullFilterCases[] = {
    {"NullString", "Name not like 'J%'", "Name", 40},
    {"NullMemo", "[Notes] not like '%urgent%'", "Notes", 31},
};
INSTANTIATE_TEST_SUITE_P(Visibility, NullUnderNotLike, testing::ValuesIn(kNullFilterCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Changing the filter while filtering is on reapplies it at once: one record, the cursor on ID 3,
// and Locate seeing only that record.
TEST_F(VisibilityTest, AFilterChangedWhileFilteredAppliesAtOnce)
{
  TDbTable& t = Open("People", "ixAge");
  t.SetFilter("Age > 40");
  t.SetFilteredValue(true);
  EXPECT_EQ(Ids(t), (std::vector<int>{5, 8}));
  t.SetFilter("Age = 17");
  EXPECT_EQ(t.RecordCount(), 1);
  EXPECT_EQ(CurrentId(t), 3);
  EXPECT_TRUE(t.Locate("Age", {TVariant(int32_t{17})}, {}));
  EXPECT_FALSE(t.Locate("Age", {TVariant(int32_t{45})}, {})) << "shown by the old filter only";
  EXPECT_EQ(Ids(t), std::vector<int>{3});
}

TEST_F(VisibilityTest, AnEditPendingWhenTheFilterChangesIsPosted)
{
  TDbTable& t = Open("People", "ixAge");
  t.SetFilter("Age > 40");
  t.SetFilteredValue(true);
  // The edit is still pending when SetFilter runs. SetFilter posts it, which the return to
  // dsBrowse and the stored name show.
  t.Edit();
  t.FieldByName("Name").SetAsString("Brian");
  t.SetFilter("Age > 0");
  EXPECT_EQ(t.State(), dsBrowse);
  EXPECT_EQ(t.Lookup("ID", {TVariant(int32_t{5})}, "Name").AsString(), "Brian");
}

// With 25 and 31 exclusive, Locate on either bound fails. Inserts at those ages are stored but
// hidden, so only 28 joins IDs 6 and 10, making three.
TEST_F(VisibilityTest, ExclusiveRangeBoundsHoldForLocateAndForPosts)
{
  TDbTable& t = Open("People", "ixAge");
  SetIntRange(t, "Age", 25, true, 31, true);
  EXPECT_EQ(Ids(t), (std::vector<int>{6, 10}));
  EXPECT_FALSE(t.Locate("Age", {TVariant(int32_t{25})}, {}));
  EXPECT_FALSE(t.Locate("Age", {TVariant(int32_t{31})}, {}));
  EXPECT_TRUE(t.Locate("Age", {TVariant(int32_t{30})}, {}));
  InsertAge(t, 25, "Low");
  InsertAge(t, 31, "High");
  InsertAge(t, 28, "Inside");
  EXPECT_EQ(Ids(t).size(), 3u) << "only the record strictly inside joins";
  ExpectListAsRebuilt(t, "after the inserts");
}

// ---- master link on whole values

class WholeValueLink : public VisibilityTest {
protected:
  // The master keys Jo and Sal are each a prefix of other detail values, to show that the link
  // does not match on prefixes.
  void SetUp() override
  {
    VisibilityTest::SetUp();
    TFieldDefs f;
    f.Add("ID", ftAutoInc);
    f.Add("Key", ftString, 20);
    TTableBuilder b(*Database->DatabaseManager(), "Masters", f, TIndexDefs{});
    for (const char* key : {"Jo", "Sal", "Sales"}) {
      b.SetString("Key", key);
      b.Post();
    }
    b.Close();
  }
  void TearDown() override
  {
    Source.SetDataSet(nullptr);
    VisibilityTest::TearDown();
  }
  TDbTable& Detail(const std::string& index)
  {
    Master = &Open("Masters");
    Source.SetDataSet(Master);
    return OpenDetail(Source, index, "Key");
  }
  TDbTable* Master = nullptr;
  TDataSource Source;
};

TEST_F(WholeValueLink, ADetailShowsOnlyEqualValues)
{
  // Jo selects only the exact Name. Locate searches the shown records only, so John is not found.
  TDbTable& d = Detail("ixName");
  EXPECT_EQ(Ids(d), std::vector<int>{1}) << "Jo, not Joanna nor John";
  EXPECT_FALSE(d.Locate("Name", {TVariant("John")}, {}));
  Master->Next();
  EXPECT_TRUE(Ids(d).empty()) << "nobody is called Sal";
}

TEST_F(WholeValueLink, ADetailOnAPrefixOfADepartmentShowsNothingAndLocateAgrees)
{
  // Sal selects no department. Sales selects four records, and Locate agrees with that list.
  TDbTable& d = Detail("ixDeptAge");
  Master->Next();
  EXPECT_TRUE(Ids(d).empty()) << "Sal is not Sales";
  Master->Next();
  EXPECT_EQ(Ids(d).size(), 4u);
  EXPECT_TRUE(d.Locate("Name", {TVariant("John")}, {})) << "John is on screen";
  EXPECT_FALSE(d.Locate("Name", {TVariant("Joanna")}, {})) << "Joanna is in IT";
}

// ---- memo comparisons on the text

struct MemoCase {
  const char* Name;
  const char* Filter;
  std::vector<int> Ids;  // sorted
};

class MemoCompare : public VisibilityTest, public testing::WithParamInterface<MemoCase> {};

// foNoPartialCompare makes = compare whole texts. The expected IDs show that NULL Notes (2, 5, 7)
// fall under <> and < but not >=, so NULL orders below every text.
TEST_P(MemoCompare, FilterComparesTheMemoText)
{
  TDbTable& t = Open();
  t.SetFilter(GetParam().Filter);
  // Without case, so that the order of the texts does not hang on how capitals collate.
  t.FilterOptions = TFilterOptions{foNoPartialCompare, foCaseInsensitive};
  t.SetFilteredValue(true);
  std::vector<int> ids = Ids(t);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, GetParam().Ids);
}

const MemoCase kMemoCases[] = {
    {"EqualNoMatch", "[Notes] = 'zzz'", {}},
    {"EqualText", "[Notes] = 'nothing'", {3}},
    {"EqualIgnoringCase", "[Notes] = 'URGENT!'", {4}},
    {"NotEqualTakesNullsToo", "[Notes] <> 'nothing'", {1, 2, 4, 5, 6, 7, 8, 9, 10}},
    {"LessTakesNullsToo", "[Notes] < 'm'", {1, 2, 5, 7, 8}},
    {"GreaterEqual", "[Notes] >= 'n'", {3, 4, 6, 9, 10}},
    {"IsNull", "[Notes] is null", {2, 5, 7}},
};
INSTANTIATE_TEST_SUITE_P(Visibility, MemoCompare, testing::ValuesIn(kMemoCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(VisibilityTest, LocateOnAMemoFindsItsTextOnly)
{
  TDbTable& t = Open();
  EXPECT_FALSE(t.Locate("Notes", {TVariant("zzz")}, {}));
  // Locate compares the whole memo text unless loPartialKey asks for a prefix. The partial match
  // allows 9 or 10 because which candidate wins is not pinned.
  ASSERT_TRUE(t.Locate("Notes", {TVariant("later")}, {}));
  EXPECT_EQ(CurrentId(t), 8);
  ASSERT_TRUE(t.Locate("Notes", {TVariant("URGENT!")}, TLocateOptions{loCaseInsensitive}));
  EXPECT_EQ(CurrentId(t), 4);
  ASSERT_TRUE(t.Locate("Notes", {TVariant("Urgent")}, TLocateOptions{loPartialKey}));
  EXPECT_TRUE(CurrentId(t) == 9 || CurrentId(t) == 10);
}

// ---- 16-bit search values

class SmallValues : public VisibilityTest {
protected:
  void SetUp() override
  {
    VisibilityTest::SetUp();
    TFieldDefs f;
    f.Add("ID", ftAutoInc);
    f.Add("S", ftSmallint);
    f.Add("W", ftWord);
    TIndexDefs ix;
    ix.Add("ixS", "S", TIndexOptions{});
    TTableBuilder b(*Database->DatabaseManager(), "Small", f, ix);
    // -5 stores 65535 in W, so row 2 holds the top of the word range.
    for (int v : {4464, -5, 100}) {
      b.SetInteger("S", v);
      b.SetInteger("W", v < 0 ? 65535 : v);
      b.Post();
    }
    b.Close();
  }
};

// Out-of-range values are refused rather than wrapped. In 16 bits 70000 would wrap to 4464, row
// 1's S, and -1 would wrap to 65535, row 2's W. Enabling a filter with such a value throws and
// leaves Filtered false. The valid but absent -32768 finds nothing.
TEST_F(SmallValues, AValueTheFieldCannotHoldIsRefusedNeverWrapped)
{
  TDbTable& t = Open("Small");
  const std::string prefix = "Error in TDbDataSet.PrepareValueBuffer - value ";
  EXPECT_THAT([&] { t.Locate("S", {TVariant(int32_t{70000})}, {}); },
              Raises(prefix + "70000 is out of range for field \"S\"."));
  EXPECT_THAT([&] { t.Locate("W", {TVariant(int32_t{-1})}, {}); },
              Raises(prefix + "-1 is out of range for field \"W\"."));
  t.SetFilter("S = 70000");
  EXPECT_THAT([&] { t.SetFilteredValue(true); }, Raises(prefix + "70000 is out of range for field \"S\"."));
  EXPECT_FALSE(t.Filtered());
  EXPECT_EQ(Ids(t).size(), 3u);
  // The edges of each range are values like any other.
  EXPECT_FALSE(t.Locate("S", {TVariant(int32_t{-32768})}, {}));
  EXPECT_TRUE(t.Locate("W", {TVariant(int32_t{65535})}, {}));
  EXPECT_EQ(CurrentId(t), 2);
  EXPECT_TRUE(t.Locate("S", {TVariant(int32_t{4464})}, {}));
  EXPECT_EQ(CurrentId(t), 1);
}

}  // namespace
