// The master-detail link: the detail follows the master's current record through the leading
// keys of its current index.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/runtime/Exception.h"
#include "tables/search/FilterParser.h"
#include "SearchFixture.h"

namespace {

// The fixture adds a "Keys" master table with six rows, all with Year 30. Each Key is chosen to
// test one link case: a match, a second match, NULL, no detail, a quote and a star.
class MasterDetailTest : public SearchTest {
protected:
  void SetUp() override
  {
    SearchTest::SetUp();
    // "Keys": one text key per record, NULL in the third.
    TFieldDefs f;
    f.Add("ID", ftAutoInc);
    f.Add("Key", ftString, 20);
    f.Add("Year", ftInteger);
    TTableBuilder b(*Database->DatabaseManager(), "Keys", f, TIndexDefs{});
    for (const char* key : {"Sales", "IT", "", "Nobody", "O'Brien", "Jo*"}) {
      // The empty literal is skipped rather than written, which leaves Key unset in the third row.
      if (*key)
        b.SetString("Key", key);
      b.SetInteger("Year", 30);
      b.Post();
    }
    b.Close();
  }
  // The master on "Keys" with its data source; the detail on "People" through index.
  TDbTable& Link(const std::string& index, const std::string& masterFields = "Key")
  {
    // The master is opened before Source points at it. The detail then links through Source on the
    // given index and master fields.
    Master = &Open("Keys");
    Source.SetDataSet(Master);
    return OpenDetail(Source, index, masterFields);
  }
  static std::vector<int> SortedIds(TDbTable& t)
  {
    std::vector<int> ids = Ids(t);
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  void TearDown() override
  {
    // Source is detached first, so it no longer refers to the master while the base fixture closes
    // the tables.
    Source.SetDataSet(nullptr);
    SearchTest::TearDown();
  }

  TDbTable* Master = nullptr;
  TDataSource Source;
};

TEST_F(MasterDetailTest, DetailFollowsTheMasterRecord)
{
  TDbTable& d = Link("ixDeptAge");
  EXPECT_EQ(Ids(d), (std::vector<int>{1, 10, 2, 5})) << "Sales, in Dept;Age order";
  // Each master move reselects the detail. The fourth row, Nobody, matches nothing, yet the link
  // still counts as a record condition.
  Master->Next();
  EXPECT_EQ(Ids(d), (std::vector<int>{4, 3, 8})) << "IT; the NULL age first";
  Master->Next();
  EXPECT_EQ(Ids(d), std::vector<int>{9}) << "a NULL master key selects the NULL detail keys";
  Master->Next();
  EXPECT_TRUE(Ids(d).empty());
  EXPECT_TRUE(d.HasRecordConditions());
}

TEST_F(MasterDetailTest, MovingTheMasterScrollsTheDetailOnce)
{
  TDbTable& d = Link("ixDeptAge");
  int before = 0, after = 0;
  d.BeforeScroll = [&](TDataSet&) { ++before; };
  d.AfterScroll = [&](TDataSet&) { ++after; };
  // One master move gives exactly one BeforeScroll and one AfterScroll on the detail, leaving it
  // on the first IT record, ID 4.
  Master->Next();
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 1);
  EXPECT_EQ(CurrentId(d), 4);
}

TEST_F(MasterDetailTest, ClosingTheMasterShowsEveryRecord)
{
  TDbTable& d = Link("ixDeptAge");
  EXPECT_EQ(Ids(d).size(), 4u);
  // Closing the master drops the detail's conditions, so all 10 records show. Reopening alone does
  // not restore the link; the master's first move does.
  Master->Close();
  EXPECT_FALSE(d.HasRecordConditions());
  EXPECT_EQ(Ids(d).size(), 10u);
  Master->Open();
  Master->First();
  EXPECT_EQ(Ids(d).size(), 4u) << "the master's first move after opening brings the link back";
}

TEST_F(MasterDetailTest, QuotesAndStarsInTheMasterValue)
{
  TDbTable& d = Link("ixName");
  // Last is Jo*, which is compared as literal text, and Prior is O'Brien. The expression shows the
  // single quote doubled inside the quoted value.
  Master->Last();
  EXPECT_TRUE(SortedIds(d).empty()) << "Jo* is a whole value: no detail record is named so";
  Master->Prior();
  EXPECT_EQ(Ids(d), std::vector<int>{5}) << "O'Brien quoted as 'O''Brien'";
  EXPECT_EQ(d.MasterParser().ExpressionText(), "([Name] = 'O''Brien')");
}

TEST_F(MasterDetailTest, TwoMasterFieldsJoinWithAnd)
{
  // Key and Year pair by position with the first two fields of ixDeptAge, Dept and Age, so Sales
  // with 30 selects only ID 10.
  TDbTable& d = Link("ixDeptAge", "Key;Year");
  EXPECT_EQ(d.MasterParser().ExpressionText(), "([Dept] = 'Sales') and ([Age] = 30)");
  EXPECT_EQ(Ids(d), std::vector<int>{10});
}

TEST_F(MasterDetailTest, MoreMasterFieldsThanKeysSkipTheCondition)
{
  // ixAge has one integer key field, so the string master field Key gives no active link. Naming
  // two master fields against one key field throws.
  TDbTable& d = Link("ixAge");
  EXPECT_TRUE(d.HasActiveMasterLink() == false) << "a string master against an integer key";
  EXPECT_THROW(d.SetMasterFields("Key;Year"), Exception) << "two master fields, one key field";
}

TEST_F(MasterDetailTest, AMasterSourceOnTheDetailItselfIsRefused)
{
  TDbTable& d = Link("ixDeptAge");
  TDataSource own;
  own.SetDataSet(&d);
  try {
    // A source whose dataset is the detail itself is refused, and the previous source stays. own
    // is detached before it goes out of scope.
    d.SetMasterSource(&own);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TDbDataSet.SetDataSource - Invalid DataSource");
  }
  EXPECT_EQ(d.MasterSource(), &Source);
  own.SetDataSet(nullptr);
}

TEST_F(MasterDetailTest, UnknownMasterFieldLeavesTheListEmpty)
{
  TDbTable& d = Link("ixDeptAge");
  // A failed SetMasterFields leaves no master fields rather than the previous ones.
  EXPECT_THROW(d.SetMasterFields("Nosuch"), Exception);
  EXPECT_TRUE(d.MasterFieldList().empty());
}

TEST_F(MasterDetailTest, ANewDetailRecordTakesTheMasterValues)
{
  TDbTable& d = Link("ixDeptAge");
  Master->Next();
  // Insert copies the master's current values into the linked key fields at once, so the posted
  // record passes the IT condition. AssignMasterValue(0, …) copies master field 0 into Dept again,
  // overwriting HR, and Cancel discards that insert.
  d.Insert();
  EXPECT_EQ(d.FieldByName("Dept").AsString(), "IT") << "filled when the record is made";
  d.FieldByName("Name").SetAsString("Neo");
  d.Post();
  EXPECT_EQ(SortedIds(d), (std::vector<int>{3, 4, 8, 11})) << "the new record belongs to IT";
  d.Insert();
  d.FieldByName("Dept").SetAsString("HR");
  d.AssignMasterValue(0, *d.MasterFieldList()[0]);
  EXPECT_EQ(d.FieldByName("Dept").AsString(), "IT");
  d.Cancel();
}

}  // namespace

namespace {

TEST_F(SearchTest, DateMasterValuesTravelAsTextAndBack)
{
  // Date fields are written as the day number of the time stamp. Events gets days 6, 5, 7 and 5,
  // so the 5th selects IDs 2 and 4 and the 6th selects ID 1.
  auto day = [](int y, int m, int d) { return DateTimeToTimeStamp(EncodeDate(y, m, d)).Date; };
  {
    TFieldDefs f;
    f.Add("ID", ftAutoInc);
    f.Add("Day", ftDate);
    TTableBuilder b(*Database->DatabaseManager(), "Days", f, TIndexDefs{});
    for (int d : {5, 6}) {
      b.SetInteger("Day", day(2004, 3, d));
      b.Post();
    }
    b.Close();
    TFieldDefs e;
    e.Add("ID", ftAutoInc);
    e.Add("When", ftDate);
    TIndexDefs ix;
    ix.Add("ixWhen", "When", TIndexOptions{});
    TTableBuilder events(*Database->DatabaseManager(), "Events", e, ix);
    for (int d : {6, 5, 7, 5}) {
      events.SetInteger("When", day(2004, 3, d));
      events.Post();
    }
    events.Close();
  }
  TDbTable& master = Open("Days");
  TDataSource source;
  source.SetDataSet(&master);
  TDbTable& detail = Open("Events", "ixWhen");
  detail.SetMasterSource(&source);
  detail.SetMasterFields("Day");
  // The master date goes into the expression as text and must convert back to the same day for the
  // match to succeed.
  EXPECT_EQ(detail.MasterParser().ExpressionText(), "([When] = '3/5/2004')");
  std::vector<int> fifth = Ids(detail);
  std::sort(fifth.begin(), fifth.end());
  EXPECT_EQ(fifth, (std::vector<int>{2, 4}));
  master.Next();
  EXPECT_EQ(Ids(detail), std::vector<int>{1});
  // Clearing the master source removes the condition, and all four events show again.
  detail.SetMasterSource(nullptr);
  EXPECT_EQ(Ids(detail).size(), 4u);
}

}  // namespace
