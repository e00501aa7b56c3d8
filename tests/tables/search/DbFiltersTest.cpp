// Filters over a real table: the conditions through an index and by scanning, LIKE on text,
// memo and wide-string fields, NULL handling, the one-record test, Filtered and FindRecord.
#include <gtest/gtest.h>

#include "platform/runtime/Exception.h"
#include "tables/search/FilterParser.h"
#include "SearchFixture.h"

namespace {

// One "field = text" condition built as the locate code builds it; the caller frees its value.
TSearchOperation EqualCondition(TDbTable& t, const std::string& field, const std::string& text)
{
  TSearchOperation op;
  op.FieldName = field;
  op.FieldNo = t.DataManager()->InternalGetFieldNo(field, true);
  op.Operator = sopEqual;
  // PrepareValueBuffer builds the buffer for this field number and sopEqual, and callers that
  // later change Operator keep this buffer.
  t.PrepareValueBuffer(op.FieldNo, op.Operator, op.ValueBuffer, text);
  return op;
}

struct TFilterCase {
  const char* Name;
  const char* Filter;
  std::vector<int> Ids;  // record IDs shown, in ID order
  // Empty options mean case-sensitive and partial (prefix) comparison, as the Name cases show.
  TFilterOptions Options = {};
};

class FilterTest : public SearchTest, public testing::WithParamInterface<TFilterCase> {};

TEST_P(FilterTest, ShowsTheMatchingRecordsAndAgreesWithTheOneRecordTest)
{
  TDbTable& t = Open();
  t.FilterOptions = GetParam().Options;
  t.SetFilter(GetParam().Filter);
  t.SetFilteredValue(true);
  EXPECT_EQ(Ids(t), GetParam().Ids);
  // The one-record test agrees for every record that has a value where they could differ.
  TSearchParser& parser = t.FilterParser();
  TDbDataManager* engine = t.DataManager();
  // Record numbers start at 0 and record IDs at 1, so record rec is shown exactly when rec + 1 is
  // in the expected list. Each record's bytes are copied whole before MatchRecord sees them.
  for (int32_t rec = 0; rec < engine->TableHeader().RecordCount; ++rec) {
    std::vector<uint8_t> image(engine->GetRecordBuffer(rec), engine->GetRecordBuffer(rec) + engine->Geometry().RecordSize);
    const bool shown = std::find(GetParam().Ids.begin(), GetParam().Ids.end(), rec + 1) != GetParam().Ids.end();
    // The two tests differ by design only where NULL meets "not like" and for a NULL memo.
    const std::string filter = GetParam().Filter;
    if (filter.find("not like") == std::string::npos && filter.find("Notes") == std::string::npos) {
      EXPECT_EQ(parser.MatchRecord(image.data()), shown) << "record " << rec + 1;
    }
  }
}

// Read together, the cases show records 4 and 7 have a NULL Age, since "Age < 30" and "Age <> 31"
// keep them while "is not null" drops them. Record 9 has a NULL Name, and records 2, 5 and 7
// appear in neither memo list.
const TFilterCase kFilterCases[] = {
    {"LessThanIndexedAlsoSelectsNull", "Age < 30", {1, 3, 4, 6, 7}},
    {"IsNotNull", "Age is not null", {1, 2, 3, 5, 6, 8, 9, 10}},
    {"GreaterEqualThroughIndex", "Age >= 40", {5, 8, 9}},
    {"NotEqualThroughIndexKeepsNull", "Age <> 31", {1, 3, 4, 5, 6, 7, 8, 9, 10}},
    {"PrefixByDefault", "Name = 'Jo'", {1, 2, 3}},
    {"WholeValueWithNoPartialCompare", "Name = 'Jo'", {1}, TFilterOptions{foNoPartialCompare}},
    {"CaseInsensitivePrefix", "Name = 'Jo'", {1, 2, 3, 4, 8}, TFilterOptions{foCaseInsensitive}},
    {"StarIsPrefixToo", "Name = 'Jo*'", {1, 2, 3}},
    {"StarIsACharacterWithoutPartial", "Name = 'Jo*'", {}, TFilterOptions{foNoPartialCompare}},
    {"DoubledApostrophe", "Name = 'O''Brien'", {5}},
    {"EmptyStringIsNull", "Name = ''", {9}},
    {"EmptyStringNotEqualIsNotNull", "Name <> ''", {1, 2, 3, 4, 5, 6, 7, 8, 10}},
    {"AndOverTwoIndexes", "Dept = 'Sales' and Age >= 30", {2, 5, 10}},
    {"OrWithScannedField", "Age > 30 or Dept = 'HR'", {2, 5, 6, 7, 8, 9}},
    {"NotIsTheComplement", "not (Age > 30 or Dept = 'HR')", {1, 3, 4, 10}},
    {"RecordIdCondition", "ID <= 2", {1, 2}},
    {"LikeOnString", "Name like 'J%n%'", {2, 3}},
    {"LikeOnStringIgnoringCase", "Name like 'J%n%'", {2, 3, 4}, TFilterOptions{foCaseInsensitive}},
    {"LikeOnMemoReadsEachMemo", "[Notes] like '%urgent%'", {1, 4}},
    {"LikeOnMemoIgnoringCase", "[Notes] like '%urgent%'", {1, 4, 9, 10}, TFilterOptions{foCaseInsensitive}},
    {"NotLikeSkipsNullMemos", "[Notes] not like '%urgent%'", {3, 6, 8, 9, 10}},
    {"LikeOnWideStringMatchesCharacters", "WName like 'J_rg'", {1}},
    {"LikeOnWideStringIgnoringCase", "WName like 'jo%'", {3, 8}, TFilterOptions{foCaseInsensitive}},
};

// The case's Name becomes the test name, so each must be unique and usable as an identifier.
INSTANTIATE_TEST_SUITE_P(Search, FilterTest, testing::ValuesIn(kFilterCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(SearchTest, ANullMemoIsNeitherLikeNorNotLikeAloneOrOverAllRecords)
{
  TDbTable& t = Open();
  t.SetFilter("[Notes] not like '%urgent%'");
  t.SetFilteredValue(true);
  TDbDataManager* engine = t.DataManager();
  // Record 1 holds ID 2, whose memo is NULL.
  std::vector<uint8_t> image(engine->GetRecordBuffer(1), engine->GetRecordBuffer(1) + engine->Geometry().RecordSize);
  EXPECT_FALSE(t.FilterParser().MatchRecord(image.data())) << "record 2 has no memo";
  EXPECT_FALSE(t.IsRecordVisible(image.data(), false));
  const std::vector<int> ids = Ids(t);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 2), 0) << "over all records a NULL memo is neither";
}

TEST_F(SearchTest, IndexSearchComparesAsPrefixUnlessWholeValuesAreAsked)
{
  TDbTable& t = Open();
  TSearchOperation op = EqualCondition(t, "Name", "Jo");
  int32_t count = 0;
  std::vector<int32_t> records;
  // Through the index, "Jo" finds Jo, Joanna and John unless kSearchNoPartialCompare is given.
  // Passing 2 as the last argument returns a single record, record 0 (Jo), while 0 and 1 return
  // all three.
  t.GetMatchedRecordsArray(op, 0, count, records, 0);
  EXPECT_EQ(count, 3) << "no partial flag of its own, yet a prefix through the index";
  t.GetMatchedRecordsArray(op, kSearchNoPartialCompare, count, records, 0);
  EXPECT_EQ(count, 1);
  t.GetMatchedRecordsArray(op, 0, count, records, 1);
  EXPECT_EQ(count, 3);
  t.GetMatchedRecordsArray(op, 0, count, records, 2);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], 0) << "index order: Jo before Joanna and John";
  std::vector<uint8_t> john(t.DataManager()->GetRecordBuffer(1),
                            t.DataManager()->GetRecordBuffer(1) + t.DataManager()->Geometry().RecordSize);
  EXPECT_TRUE(t.IsRecordMatches(op, 0, john.data())) << "the one-record test follows the same prefix rule";
  EXPECT_FALSE(t.IsRecordMatches(op, kSearchNoPartialCompare, john.data()));
  op.Operator = sopLike;
  // LIKE cannot be answered through the index and raises. The value buffer is still freed
  // afterwards.
  EXPECT_THROW(t.GetMatchedRecordsArray(op, 0, count, records, 0), Exception);
  t.FreeValueBuffer(op.ValueBuffer);
}

TEST_F(SearchTest, UnsupportedOperatorInTheOneRecordTest)
{
  TDbTable& t = Open();
  TSearchOperation op = EqualCondition(t, "Age", "3");
  // The buffer was built for sopEqual, and IsRecordMatches refuses sopIsNull with its own message.
  op.Operator = sopIsNull;
  try {
    t.IsRecordMatches(op, 0, t.DataManager()->GetRecordBuffer(0));
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TDbDataSet.IsRecordMatches - Unsupported search operation in TDbDataSet.IsRecordMatches");
  }
  t.FreeValueBuffer(op.ValueBuffer);
}

// While the filter is off, a bad text is accepted by SetFilter and only fails when
// SetFilteredValue compiles it. While the filter is on, SetFilter itself throws and the old text
// stays.
TEST_F(SearchTest, FilterSyntaxErrorPropagatesAndClearsWhenFixed)
{
  TDbTable& t = Open();
  t.SetFilter("Age = ");
  EXPECT_THROW(t.SetFilteredValue(true), Exception);
  EXPECT_FALSE(t.Filtered()) << "a text that does not compile leaves the filter off";
  EXPECT_EQ(Ids(t).size(), 10u);
  t.SetFilter("Age = 25");
  t.SetFilteredValue(true);
  EXPECT_EQ(Ids(t), std::vector<int>{1});
  EXPECT_THROW(t.SetFilter("Age = "), Exception);
  EXPECT_EQ(t.Filter(), "Age = 25") << "while filtered a bad text is refused, the old one stays";
  EXPECT_EQ(Ids(t), std::vector<int>{1});
  t.SetFilteredValue(false);
  EXPECT_EQ(Ids(t).size(), 10u);
}

TEST_F(SearchTest, FilterAndOnFilterRecordTogether)
{
  TDbTable& t = Open();
  // A record must pass both the filter (Sales: 1, 2, 5, 10) and the handler (even IDs), leaving 2
  // and 10.
  t.OnFilterRecord = [](TDataSet& ds, bool& accept) { accept = ds.FieldByName("ID").AsInteger() % 2 == 0; };
  t.SetFilter("Dept = 'Sales'");
  t.SetFilteredValue(true);
  EXPECT_EQ(Ids(t), (std::vector<int>{2, 10}));
}

TEST_F(SearchTest, FilterOnAnIndexOrdersByThatIndex)
{
  TDbTable& t = Open("People", "ixAge");
  t.SetFilter("Dept = 'Sales'");
  t.SetFilteredValue(true);
  // Through ixAge the Sales records come in Age order, and RecordCount counts only the filtered
  // ones.
  EXPECT_EQ(Ids(t), (std::vector<int>{1, 10, 2, 5}));
  EXPECT_EQ(t.RecordCount(), 4);
}

// FindFirst and its siblings use the filter text without turning Filtered on. FindNext and
// FindPrior continue from the last match, not from the cursor.
TEST_F(SearchTest, FindFirstNextPriorLast)
{
  TDbTable& t = Open();
  t.SetFilter("Dept = 'IT'");
  ASSERT_TRUE(t.FindFirst());
  EXPECT_EQ(CurrentId(t), 3);
  ASSERT_TRUE(t.FindNext());
  EXPECT_EQ(CurrentId(t), 4);
  ASSERT_TRUE(t.FindNext());
  EXPECT_EQ(CurrentId(t), 8);
  EXPECT_FALSE(t.FindNext()) << "past the last match";
  EXPECT_EQ(CurrentId(t), 8) << "the cursor stays";
  ASSERT_TRUE(t.FindPrior());
  EXPECT_EQ(CurrentId(t), 4);
  ASSERT_TRUE(t.FindLast());
  EXPECT_EQ(CurrentId(t), 8);
  t.First();
  ASSERT_TRUE(t.FindPrior()) << "continues from the last match wherever the cursor went";
  EXPECT_EQ(CurrentId(t), 4);
  EXPECT_EQ(Ids(t).size(), 10u) << "Filtered is off: the cursor shows every record";
}

// FindRecord compares whole values, unlike the filter's default prefix comparison. A trailing star
// turns it back into a prefix, so 'Jo*' also reaches Joanna.
TEST_F(SearchTest, FindRecordComparesWholeValuesUnlessTheFilterEndsInStar)
{
  TDbTable& t = Open();
  t.SetFilter("Name = 'Jo'");
  ASSERT_TRUE(t.FindFirst());
  EXPECT_EQ(CurrentId(t), 1);
  EXPECT_FALSE(t.FindNext());
  t.SetFilter("Name = 'Jo*'");
  ASSERT_TRUE(t.FindFirst());
  ASSERT_TRUE(t.FindNext());
  EXPECT_EQ(CurrentId(t), 2);
}

// With BDELikeFilter on and Filtered off, FindFirst is a plain First and ignores the filter,
// giving ID 1 rather than the first HR record, 6.
TEST_F(SearchTest, FindRecordWithBDELikeFilter)
{
  TDbTable& t = Open();
  t.SetFilter("Dept = 'HR'");
  t.BDELikeFilter = true;
  t.Last();
  ASSERT_TRUE(t.FindFirst()) << "Filtered off: plain First";
  EXPECT_EQ(CurrentId(t), 1);
  t.BDELikeFilter = false;
  ASSERT_TRUE(t.FindFirst());
  EXPECT_EQ(CurrentId(t), 6);
}

TEST_F(SearchTest, FindFirstWithABlankFilterRaises)
{
  TDbTable& t = Open();
  t.SetFilter("   ");
  try {
    t.FindFirst();
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TSearchParser.Parse - Expression is blank.");
  }
}

// Closing and reopening compiles the same text again for the reopened table, so the memo filter
// still shows records 1 and 4.
TEST_F(SearchTest, FilterOfAReopenedTableIsCompiledForIt)
{
  TDbTable& t = Open();
  t.SetFilter("[Notes] like '%urgent%'");
  t.SetFilteredValue(true);
  EXPECT_EQ(Ids(t), (std::vector<int>{1, 4}));
  t.Close();
  t.Open();
  EXPECT_EQ(Ids(t), (std::vector<int>{1, 4}));
}

}  // namespace

namespace {

// Options and filter set before Open take effect at Open: ignoring case, 'JOANNA' finds record 3.
TEST_F(SearchTest, FilterSetBeforeOpeningKeepsItsOptions)
{
  TDbTable t;
  t.SetDatabaseName("_DATA");
  t.SetTableName("People");
  t.FilterOptions = TFilterOptions{foCaseInsensitive};
  t.SetFilter("Name = 'JOANNA'");
  t.SetFilteredValue(true);
  t.Open();
  EXPECT_EQ(Ids(t), std::vector<int>{3});
}

TEST_F(SearchTest, FindNextAfterARecordChangeTakesTheMatchesAgain)
{
  TDbTable& t = Open();
  t.SetFilter("Dept = 'IT'");
  ASSERT_TRUE(t.FindFirst());
  EXPECT_EQ(CurrentId(t), 3);
  // Record 8, the last match, leaves IT and record 6 joins it: the matches are taken again.
  for (auto [id, dept] : {std::pair{8, "HR"}, std::pair{6, "IT"}}) {
    // Locate moves the cursor, yet FindNext at 726 still continues after the last match, 3. It
    // works over the matches taken again after the edits: 4, then 6, with 8 gone.
    ASSERT_TRUE(t.Locate("ID", {TVariant(int32_t{id})}, {}));
    t.Edit();
    t.FieldByName("Dept").SetAsString(dept);
    t.Post();
  }
  ASSERT_TRUE(t.FindNext());
  EXPECT_EQ(CurrentId(t), 4);
  ASSERT_TRUE(t.FindNext());
  EXPECT_EQ(CurrentId(t), 6);
  EXPECT_FALSE(t.FindNext()) << "record 8 is no match any more";
}

TEST_F(SearchTest, EditedMemoLeavesAndJoinsAMemoFilter)
{
  TDbTable& t = Open();
  t.SetFilter("[Notes] like '%urgent%'");
  t.SetFilteredValue(true);
  ASSERT_EQ(Ids(t), (std::vector<int>{1, 4}));
  t.First();
  t.Edit();
  t.FieldByName("Notes").SetAsString("not now");
  t.Post();
  // Posting the memo change updates the filtered view, and the edit made while unfiltered shows
  // once filtering is back on.
  EXPECT_EQ(Ids(t), std::vector<int>{4}) << "the edited memo no longer matches";
  t.SetFilteredValue(false);
  ASSERT_TRUE(t.Locate("ID", {TVariant(int32_t{3})}, {}));
  t.Edit();
  t.FieldByName("Notes").SetAsString("very urgent");
  t.Post();
  t.SetFilteredValue(true);
  EXPECT_EQ(Ids(t), (std::vector<int>{3, 4}));
}

}  // namespace
