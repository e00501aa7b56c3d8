// The buffer ring and navigation of the dataset base, over a small in-memory dataset.
#include <gtest/gtest.h>

#include "MemDataSet.h"
#include "platform/db/DataSource.h"
#include "platform/db/DbError.h"

namespace {

// Reads the current record's "Id", which the rows made by MakeRows number from 1.
int CurrentId(TDataSet& ds) { return ds.FieldByName("Id").AsInteger(); }

// A link that asks for a window of records and counts what it hears.
class CountingLink : public TDataLink {
public:
  // Tallies of the link's notifications, reset or compared by the tests.
  int Changes = 0, Scrolls = 0, ActiveChanges = 0;

protected:
  void DataSetChanged() override { ++Changes; }
  void DataSetScrolled(int) override { ++Scrolls; }
  void ActiveChanged() override { ++ActiveChanges; }
};

// Buffer counts: one buffer (no controls), a small window, a window larger than the data.
class DataSetWalk : public ::testing::TestWithParam<int> {
protected:
  // Opens n rows with a link that asks for the parameter's buffer count.
  void OpenRows(int n)
  {
    // The link is attached and given its buffer count before the dataset opens.
    ds.Rows = MakeRows(n);
    link.SetDataSource(&source);
    link.SetBufferCount(GetParam());
    source.SetDataSet(&ds);
    ds.Open();
  }
  TMemDataSet ds;
  TDataSource source;
  CountingLink link;
};

TEST_P(DataSetWalk, NextAndPriorKeepTheirEdgeRules)
{
  OpenRows(5);

  // Right after opening, Bof is set and Eof is not.
  EXPECT_TRUE(ds.Bof());
  EXPECT_FALSE(ds.Eof());
  EXPECT_EQ(CurrentId(ds), 1);
  for (int id = 2; id <= 5; ++id) {
    ds.Next();
    EXPECT_EQ(CurrentId(ds), id);
    EXPECT_FALSE(ds.Bof());
    EXPECT_FALSE(ds.Eof()) << "reaching the last record is not yet the end";
  }
  // Eof is set only by a Next tried on the last record, and the cursor does not move.
  ds.Next();
  EXPECT_TRUE(ds.Eof()) << "Next on the last record sets Eof";
  EXPECT_EQ(CurrentId(ds), 5) << "and stays on it";
  ds.Next();
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(CurrentId(ds), 5);

  ds.Prior();
  EXPECT_FALSE(ds.Eof()) << "Prior clears Eof";
  EXPECT_EQ(CurrentId(ds), 4);
  for (int id = 3; id >= 1; --id) {
    ds.Prior();
    EXPECT_EQ(CurrentId(ds), id);
  }
  EXPECT_FALSE(ds.Bof());
  // Bof is set only by a Prior tried on the first record, mirroring Eof.
  ds.Prior();
  EXPECT_TRUE(ds.Bof());
  EXPECT_EQ(CurrentId(ds), 1);

  ds.Last();
  EXPECT_TRUE(ds.Eof());
  EXPECT_FALSE(ds.Bof());
  EXPECT_EQ(CurrentId(ds), 5);
  ds.First();
  EXPECT_TRUE(ds.Bof());
  EXPECT_EQ(CurrentId(ds), 1);
  // The dataset keeps exactly the buffer count the link asked for, and the link's active record
  // stays inside that window.
  EXPECT_EQ(ds.BufferCount(), GetParam());
  EXPECT_LT(link.ActiveRecord(), GetParam());
  EXPECT_GE(link.ActiveRecord(), 0);
}

TEST_P(DataSetWalk, MoveByCountsOnlyTheStepsMade)
{
  OpenRows(6);
  EXPECT_EQ(ds.MoveBy(3), 3);
  EXPECT_EQ(CurrentId(ds), 4);
  // From record 4 only two steps are possible, so MoveBy returns 2 and sets Eof.
  EXPECT_EQ(ds.MoveBy(10), 2);
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(CurrentId(ds), 6);
  // From record 6 down to 1 is five steps, so -10 returns -5 with Bof set.
  EXPECT_EQ(ds.MoveBy(-10), -5);
  EXPECT_TRUE(ds.Bof());
  EXPECT_EQ(CurrentId(ds), 1);
  EXPECT_EQ(ds.MoveBy(-1), 0) << "Bof already set: nothing to do";
}

TEST_P(DataSetWalk, BookmarkReturnsToItsRecord)
{
  OpenRows(8);
  // Two steps from the first record land on Id 3.
  ds.MoveBy(2);
  TBookmark bm = ds.GetBookmark();
  // The bookmark the test dataset gives is 4 bytes long.
  ASSERT_EQ(bm.size(), 4u);
  ds.Last();
  EXPECT_TRUE(ds.BookmarkValid(bm.data()));
  ds.GotoBookmark(bm);
  EXPECT_EQ(CurrentId(ds), 3);
  ds.Next();
  EXPECT_EQ(CurrentId(ds), 4) << "the ring around the bookmark is consistent";
  ds.Prior();
  ds.Prior();
  EXPECT_EQ(CurrentId(ds), 2);
}

INSTANTIATE_TEST_SUITE_P(BufferCounts, DataSetWalk, ::testing::Values(1, 3, 10));

TEST(DataSet, EmptyDataSetIsAtBothEnds)
{
  TMemDataSet ds;
  ds.Open();
  EXPECT_TRUE(ds.Bof());
  EXPECT_TRUE(ds.Eof());
  EXPECT_TRUE(ds.IsEmpty());
  // With no record, fields read as null, and an integer field reads as 0.
  EXPECT_TRUE(ds.FieldByName("Name").IsNull());
  EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 0);
  ds.Next();
  ds.Last();
  EXPECT_TRUE(ds.Eof());
  // An empty dataset gives an empty bookmark.
  EXPECT_TRUE(ds.GetBookmark().empty());
}

TEST(DataSet, ClosedDataSetRefusesToMove)
{
  TMemDataSet ds;
  ds.SetName("Mem");
  std::function<void()> moves[] = {
      [&] { ds.First(); }, [&] { ds.Next(); }, [&] { ds.Last(); }, [&] { ds.MoveBy(2); },
      [&] { ds.Edit(); },  [&] { ds.Delete(); }, [&] { ds.Insert(); },
  };
  for (auto& move : moves) {
    try {
      move();
      FAIL();
    } catch (const EDatabaseError& e) {
      // The message is prefixed with the dataset's name.
      EXPECT_EQ(e.Message(), "Mem: Cannot perform this operation on a closed dataset");
    }
  }
  EXPECT_TRUE(ds.GetBookmark().empty());
  ds.Open();
  // Adding a field while open raises.
  EXPECT_THROW(ds.AddField(std::make_unique<TIntegerField>()), EDatabaseError) << "fields are added while closed";
}

TEST(DataSet, FailedOpenLeavesItClosedAndReopenable)
{
  TMemDataSet ds;
  ds.Rows = MakeRows(2);
  // FailOpen makes the test dataset's open raise after the default fields exist, so the test can
  // check they are destroyed again.
  ds.FailOpen = true;
  EXPECT_THROW(ds.Open(), Exception);
  EXPECT_FALSE(ds.Active());
  EXPECT_EQ(ds.State(), dsInactive);
  EXPECT_EQ(ds.FieldCount(), 0) << "default fields are destroyed again";
  ds.FailOpen = false;
  ds.Open();
  EXPECT_EQ(CurrentId(ds), 1);
  ds.Close();
  EXPECT_FALSE(ds.Opened());
  EXPECT_EQ(ds.FieldCount(), 0);
}

TEST(DataSet, FilterRecordSkipsRejectedRecordsBothWays)
{
  TMemDataSet ds;
  ds.Rows = MakeRows(6);
  // Accepts odd Ids only, so 2, 4 and 6 are skipped in both directions.
  ds.OnFilterRecord = [](TDataSet& d, bool& accept) { accept = d.FieldByName("Id").AsInteger() % 2 == 1; };
  ds.SetFilteredValue(true);
  ds.Open();
  std::vector<int> seen;
  while (!ds.Eof()) {
    seen.push_back(CurrentId(ds));
    ds.Next();
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 3, 5}));
  // After Eof at 5, Prior skips the rejected 4 and lands on 3.
  ds.Prior();
  EXPECT_EQ(CurrentId(ds), 3);
  ds.SetFilteredValue(false);
  ds.First();
  // With the filter off, the record after 1 is 2 again.
  ds.Next();
  EXPECT_EQ(CurrentId(ds), 2);
}

TEST(DataSet, CalculatedFieldsAreFilledForEveryRecord)
{
  TMemDataSet ds;
  ds.Rows = MakeRows(3);
  auto id = std::make_unique<TIntegerField>();
  id->FieldName = "Id";
  ds.AddField(std::move(id));
  auto twice = std::make_unique<TIntegerField>();
  twice->FieldName = "Twice";
  twice->FieldKind = fkCalculated;
  ds.AddField(std::move(twice));
  // Runs for each record read, filling "Twice" from "Id" of that record.
  ds.OnCalcFields = [](TDataSet& d) { d.FieldByName("Twice").SetAsInteger(d.FieldByName("Id").AsInteger() * 2); };
  ds.Open();
  EXPECT_EQ(ds.CalcFieldsSize(), 5);
  // Since persistent fields were added before opening, no default fields are made.
  EXPECT_FALSE(ds.DefaultFields());
  for (int i = 1; i <= 3; ++i, ds.Next())
    EXPECT_EQ(ds.FieldByName("Twice").AsInteger(), i * 2);
  ds.Close();
  EXPECT_EQ(ds.FieldCount(), 2) << "persistent fields outlive a close";
}

TEST(DataSet, PersistentFieldOfTheWrongTypeFailsTheOpen)
{
  TMemDataSet ds;
  ds.Rows = MakeRows(1);
  auto name = std::make_unique<TIntegerField>();
  name->FieldName = "Name";
  ds.AddField(std::move(name));
  try {
    ds.Open();
    FAIL();
  } catch (const EDatabaseError& e) {
    // The persistent Integer field named "Name" clashes with the column's string type, and the
    // open is undone.
    EXPECT_EQ(e.Message(), "Type mismatch for field 'Name', expecting: Integer actual: String");
  }
  EXPECT_FALSE(ds.Active());
}

TEST(DataSet, FieldByNameNamesTheDataSet)
{
  TMemDataSet ds;
  ds.SetName("Mem");
  ds.Open();
  // Lookup by name ignores case, and FieldByName returns the same field FindField finds.
  EXPECT_EQ(&ds.FieldByName("nAmE"), ds.FindField("Name"));
  try {
    ds.FieldByName("Nope");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Mem: Field 'Nope' not found");
  }
}

TEST(DataSet, FieldDefsUpdateOnAClosedDataSetReadsTheDefinitions)
{
  TMemDataSet ds;
  ds.FieldDefs().Update();
  // Update reads the five field definitions without opening the dataset.
  EXPECT_EQ(ds.FieldDefs().Count(), 5);
  EXPECT_FALSE(ds.Active());
  EXPECT_FALSE(ds.Opened());
}

TEST(DataSet, ControlsHearOneChangeAfterEnableControls)
{
  TMemDataSet ds;
  ds.Rows = MakeRows(4);
  TDataSource source;
  source.SetDataSet(&ds);
  CountingLink link;
  link.SetDataSource(&source);
  ds.Open();
  EXPECT_TRUE(link.Active());
  link.Changes = link.Scrolls = 0;
  ds.DisableControls();
  ds.Next();
  ds.Next();
  ds.First();
  // While controls are disabled, no notification reaches the link.
  EXPECT_EQ(link.Changes + link.Scrolls, 0);
  ds.EnableControls();
  // Re-enabling sends one change notice in place of the three moves.
  EXPECT_EQ(link.Changes, 1);
  ds.EnableControls();  // unmatched: no effect
  EXPECT_EQ(link.Changes, 1);
  ds.Next();
  EXPECT_EQ(link.Scrolls, 1);
  ds.Close();
  EXPECT_FALSE(link.Active());
  // One activation on open and one deactivation on close.
  EXPECT_EQ(link.ActiveChanges, 2);
}

// A link becomes active once the dataset is open, fields and first record in place; a failed
// open never activates it.
TEST(DataSet, LinksSeeAnOpenDataSetOnly)
{
  class FieldCountingLink : public TDataLink {
  public:
    std::vector<int> FieldsSeen;

  protected:
    void ActiveChanged() override
    {
      // Records the field count when activated and -1 when deactivated.
      FieldsSeen.push_back(Active() ? DataSet()->FieldCount() : -1);
      if (Active()) {
        EXPECT_TRUE(DataSet()->Active());
        EXPECT_EQ(DataSet()->FieldByName("Id").AsInteger(), 1);
      }
    }
  };
  TMemDataSet ds;
  ds.Rows = MakeRows(2);
  TDataSource source;
  source.SetDataSet(&ds);
  FieldCountingLink link;
  link.SetDataSource(&source);
  ds.FailOpen = true;
  EXPECT_THROW(ds.Open(), Exception);
  EXPECT_TRUE(link.FieldsSeen.empty());
  EXPECT_FALSE(ds.Active());
  ds.FailOpen = false;
  ds.Open();
  ds.Close();
  ds.Open();
  // The failed open sent nothing; the open, close and open that follow give 5, -1, 5.
  EXPECT_EQ(link.FieldsSeen, (std::vector<int>{5, -1, 5}));
}

TEST(DataSet, EditAndCancelReturnToTheSameRecord)
{
  TMemDataSet ds;
  ds.Rows = MakeRows(3);
  ds.Open();
  ds.Next();
  ds.Edit();
  EXPECT_EQ(ds.State(), dsEdit);
  ds.Cancel();
  EXPECT_EQ(ds.State(), dsBrowse);
  // Cancel returns to record 2, where editing began.
  EXPECT_EQ(CurrentId(ds), 2);
  ds.Edit();
  // The base dataset has no storage, so Post raises in edit state.
  EXPECT_THROW(ds.Post(), EDatabaseError) << "the base refuses to store";
}

TEST(DataSet, ScrollEventsSurroundEveryMove)
{
  TMemDataSet ds;
  ds.Rows = MakeRows(3);
  std::vector<std::string> log;
  ds.BeforeScroll = [&](TDataSet&) { log.push_back("before"); };
  ds.AfterScroll = [&](TDataSet& d) { log.push_back("after " + d.FieldByName("Id").AsString()); };
  ds.Open();
  ds.Next();
  ds.Last();
  // The open sends only an after-scroll; each later move is bracketed by before and after.
  EXPECT_EQ(log, (std::vector<std::string>{"after 1", "before", "after 2", "before", "after 3"}));
}

}  // namespace

// A wide-string field may lie at any offset of a record buffer, an odd one after a field of odd
// size: its characters are copied from and to any address (the sanitizer build checks the loads).
TEST(DataSet, WideTextIsCopiedAtAnyAlignment)
{
  TMemDataSet ds;
  // Eight bytes hold four 16-bit characters.
  TWideStringField field(8);  // four characters
  const char16_t text[] = u"\u65e5\u672cab";
  alignas(8) uint8_t record[16] = {};
  // The field starts at odd offset 1 and fills all 8 bytes, with no terminating zero.
  std::memcpy(record + 1, text, 8);  // all four, no room for a NUL inside the field
  const uint8_t* address = record + 1;
  char16_t out[5];
  // Copying out of the record yields the four characters plus a terminating zero, which is why out
  // has room for five.
  ds.DataConvert(&field, &address, out, false);
  EXPECT_EQ(std::u16string(out), u"\u65e5\u672cab");
  alignas(8) uint8_t native[16];
  std::memset(native, 0xAA, sizeof native);
  // Copying into the record buffer writes the 8 bytes at odd offset 3, followed by a two-byte zero
  // terminator.
  ds.DataConvert(&field, record + 1, native + 3, true);
  EXPECT_EQ(std::memcmp(native + 3, text, 8), 0);
  // Bytes 11 and 12 hold that terminator, and byte 13 must keep its 0xAA fill.
  EXPECT_EQ(native[11], 0);
  EXPECT_EQ(native[12], 0);
  EXPECT_EQ(native[13], 0xAA) << "nothing past the closing NUL";
}
