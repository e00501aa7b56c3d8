// The cursor after the dataset's own inserts, updates and deletes: the list keeps the index's
// order, the cursor stands on the changed record (or its successor), and a fresh dataset that
// builds its list from the indexes sees the same records.
#include "EditingFixture.h"

#include <map>

#include "platform/runtime/Random.h"

namespace {

int CurrentOrder(TDbTable& t) { return t.FieldByName("Order").AsInteger(); }

TEST_F(EditingTest, InsertAfterAllKeysIsAppendedAndCurrent)
{
  auto t = OrderTable(true, {10, 20, 30});
  InsertOrder(*t, 40);
  EXPECT_EQ(t->CursorPosition(), 3);
  EXPECT_EQ(t->RecNo(), 4);
  EXPECT_EQ(CurrentOrder(*t), 40);
  InsertOrder(*t, 15);
  EXPECT_EQ(t->RecNo(), 2);
  t->Append();  // an appended record still takes its place in the index order
  t->FieldByName("Order").SetAsInteger(25);
  t->Post();
  EXPECT_EQ(t->RecNo(), 4);
  EXPECT_EQ(Walk(*t), (std::vector<int>{10, 15, 20, 25, 30, 40}));
}

TEST_F(EditingTest, UpdateMovesTheRecordToItsNewPlace)
{
  auto t = OrderTable(true, {10, 20, 30, 40});
  t->First();
  t->Edit();
  t->FieldByName("Order").SetAsInteger(35);  // from the first place to just before the last
  t->Post();
  EXPECT_EQ(t->CursorPosition(), 2);
  EXPECT_EQ(CurrentOrder(*t), 35);
  EXPECT_EQ(Walk(*t), (std::vector<int>{20, 30, 35, 40}));
  t->Last();
  t->Edit();
  t->FieldByName("Order").SetAsInteger(5);  // and back to the front
  t->Post();
  EXPECT_EQ(t->RecNo(), 1);
  EXPECT_EQ(Walk(*t), (std::vector<int>{5, 20, 30, 35}));
}

struct DeleteCase {
  const char* Name;
  std::vector<int> Orders;  // inserted in this order: physical record k holds Orders[k]
  int Position;             // cursor position of the record deleted
  std::vector<int> Left;
  int Current;  // the Order the cursor stands on afterwards, -1 for an empty dataset
};

class DeleteCursor : public EditingTest, public testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteCursor, LeavesTheSuccessorCurrent)
{
  const DeleteCase& c = GetParam();
  auto t = OrderTable(false, c.Orders);
  t->First();
  t->MoveBy(c.Position);
  t->Delete();
  if (c.Current < 0) {
    EXPECT_EQ(t->CursorPosition(), -1);
    EXPECT_TRUE(t->IsEmpty());
  } else {
    EXPECT_EQ(CurrentOrder(*t), c.Current);
  }
  EXPECT_EQ(Walk(*t), c.Left);
  EXPECT_EQ(WalkFresh("T", "ixOrder"), c.Left);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeleteCursor,
    testing::Values(
        // Order 30 is the last physical record: nothing moves into a hole.
        DeleteCase{"LastPhysicalRecord", {10, 20, 30}, 2, {10, 20}, 20},
        // Order 10 (physical 1) goes; physical 2 (Order 20) moves into its slot.
        DeleteCase{"RecordBeforeTheLast", {30, 10, 20}, 0, {20, 30}, 20},
        DeleteCase{"MovedRecordListedBefore", {30, 20, 10}, 2, {10, 20}, 20},
        DeleteCase{"OnlyRecord", {10}, 0, {}, -1}),
    [](const testing::TestParamInfo<DeleteCase>& info) { return std::string(info.param.Name); });

// With a filter the list is a subsequence of the index: changes enter, move and leave it.
class FilteredUpkeep : public EditingTest {
protected:
  std::unique_ptr<TEditTable> Filtered(const std::vector<int>& orders)
  {
    auto t = OrderTable(false, orders);
    t->SetFilter("Order > 10");
    t->SetFilteredValue(true);
    return t;
  }
};

TEST_F(FilteredUpkeep, InsertPassingIntoAnEmptyList)
{
  auto t = Filtered({1, 2});
  EXPECT_EQ(t->VisibleRecordCount(), 0);
  InsertOrder(*t, 20);
  EXPECT_EQ(t->VisibleRecordCount(), 1);
  EXPECT_EQ(t->CursorPosition(), 0);
  EXPECT_EQ(CurrentOrder(*t), 20);
}

TEST_F(FilteredUpkeep, InsertRejectedIsStoredNotShown)
{
  auto t = Filtered({11, 12, 13});
  t->First();
  t->Next();
  InsertOrder(*t, 5);
  EXPECT_EQ(t->DataManager()->TableHeader().RecordCount, 4);
  EXPECT_EQ(Walk(*t), (std::vector<int>{11, 12, 13}));
  InsertOrder(*t, 12);
  EXPECT_EQ(CurrentOrder(*t), 12);
  EXPECT_EQ(Walk(*t), (std::vector<int>{11, 12, 12, 13}));
}

TEST_F(FilteredUpkeep, UpdateLeavingTheFilter)
{
  auto t = Filtered({11, 12, 13});
  t->First();
  t->Edit();
  t->FieldByName("Order").SetAsInteger(1);
  t->Post();
  EXPECT_EQ(CurrentOrder(*t), 12) << "the record that followed";
  t->Last();
  t->Edit();
  t->FieldByName("Order").SetAsInteger(2);
  t->Post();
  EXPECT_EQ(CurrentOrder(*t), 12) << "the new last record";
  EXPECT_EQ(Walk(*t), (std::vector<int>{12}));
  t->Edit();
  t->FieldByName("Order").SetAsInteger(3);
  t->Post();
  EXPECT_EQ(t->VisibleRecordCount(), 0);
  EXPECT_EQ(t->CursorPosition(), -1);
}

TEST_F(FilteredUpkeep, UpdateMovesAmongTheVisibleRecords)
{
  auto t = Filtered({11, 5, 12, 13});
  t->First();
  t->Edit();
  t->FieldByName("Order").SetAsInteger(20);
  t->Post();
  EXPECT_EQ(CurrentOrder(*t), 20);
  EXPECT_EQ(t->RecNo(), 3);
  EXPECT_EQ(Walk(*t), (std::vector<int>{12, 13, 20}));
}

TEST_F(FilteredUpkeep, DeleteWhileTheLastPhysicalRecordIsFilteredOut)
{
  auto t = Filtered({11, 12, 5});  // physical record 2 (Order 5) moves into the hole
  t->First();
  t->Delete();
  EXPECT_EQ(Walk(*t), (std::vector<int>{12}));
  t->SetFilteredValue(false);
  EXPECT_EQ(Walk(*t), (std::vector<int>{5, 12}));
}

TEST_F(FilteredUpkeep, DeleteRepointsTheMovedVisibleRecord)
{
  auto t = Filtered({11, 5, 12});  // physical record 2 (Order 12) moves into slot 0
  t->First();
  t->Delete();
  EXPECT_EQ(CurrentOrder(*t), 12);
  EXPECT_EQ(Walk(*t), (std::vector<int>{12}));
  InsertOrder(*t, 30);
  EXPECT_EQ(Walk(*t), (std::vector<int>{12, 30}));
}

TEST_F(EditingTest, RangeAdmitsOnlyKeysInsideIt)
{
  auto t = OrderTable(false, {5, 12, 18, 25});
  t->StartRangeLow();
  t->FieldByName("Order").SetAsInteger(10);
  t->StartRangeHigh();
  t->FieldByName("Order").SetAsInteger(20);
  t->ActivateRange();
  EXPECT_EQ(Walk(*t), (std::vector<int>{12, 18}));
  InsertOrder(*t, 30);
  InsertOrder(*t, 15);
  EXPECT_EQ(CurrentOrder(*t), 15);
  EXPECT_EQ(Walk(*t), (std::vector<int>{12, 15, 18}));
  t->DeactivateRange();
  EXPECT_EQ(Walk(*t), (std::vector<int>{5, 12, 15, 18, 25, 30}));
}

TEST_F(EditingTest, FilterEventRejectsAreListedButSkipped)
{
  auto t = OrderTable(false, {2, 4});
  t->OnFilterRecord = [](TDataSet& d, bool& accept) { accept = d.FieldByName("Order").AsInteger() % 2 == 0; };
  t->SetFilteredValue(true);
  InsertOrder(*t, 3);
  InsertOrder(*t, 6);
  EXPECT_EQ(t->VisibleRecordCount(), 4);
  std::vector<int> shown;
  for (t->First(); !t->Eof(); t->Next())
    shown.push_back(CurrentOrder(*t));
  EXPECT_EQ(shown, (std::vector<int>{2, 4, 6}));
  EXPECT_EQ(WalkFresh("T", "ixOrder"), (std::vector<int>{2, 3, 4, 6}));
}

TEST_F(EditingTest, OtherDatasetsSeeTheChange)
{
  auto a = OrderTable(false, {1, 2});
  auto b = Component("T", "ixOrder");
  b->Open();
  EXPECT_EQ(Walk(*b), (std::vector<int>{1, 2}));
  InsertOrder(*a, 3);
  a->First();
  a->Delete();
  EXPECT_EQ(Walk(*b), (std::vector<int>{2, 3}));
}

// Random inserts, updates and deletes over duplicate keys, half of them with a repositioning call
// (Locate, Lookup, RecNo, an index switch) between the change and its post. After every step the
// stored table equals the model (record ID -> Order), the list matches a rebuilt one key for
// key, and without a repositioning call the cursor stands where the change left it.
TEST_F(EditingTest, RandomChangesKeepListAndReverseMapInStep)
{
  auto t = OrderTable(false);
  std::map<int, int> model;
  RandSeed = 12345;
  for (int step = 0; step < 300; ++step) {
    const std::string label = "step " + std::to_string(step);
    const int action = static_cast<int>(Random(4));
    const int key = static_cast<int>(Random(12));
    const int count = t->RecordCount();
    if (count > 0) {
      t->First();
      t->MoveBy(static_cast<int>(Random(static_cast<uint32_t>(count))));
    }
    int id = -1;
    if (action <= 1 || count == 0) {
      t->Insert();
      t->FieldByName("Order").SetAsInteger(key);
    } else if (action == 2) {
      t->Edit();
      t->FieldByName("Order").SetAsInteger(key);
    } else {
      model.erase(t->FieldByName("ID").AsInteger());
      t->Delete();
    }
    if (t->State() != dsBrowse) {
      id = t->FieldByName("ID").AsInteger();
      model[id] = key;
    }
    const uint32_t move = Random(8);
    switch (move) {
    case 0: t->Locate("Order", {TVariant(int32_t{static_cast<int32_t>(Random(12))})}, {}); break;
    case 1: t->Lookup("Order", {TVariant(int32_t{static_cast<int32_t>(Random(12))})}, "ID"); break;
    case 2: t->SetRecNo(1 + static_cast<int>(Random(static_cast<uint32_t>(std::max(t->RecordCount(), 1))))); break;
    case 3: t->SetIndexName(""); break;
    default: break;
    }
    ASSERT_EQ(t->State() == dsBrowse, move <= 3 || id < 0) << label << ": a repositioning call posts first";
    t->Post();
    t->SetIndexName("ixOrder");
    if (id >= 0 && move > 3) {
      ASSERT_EQ(t->FieldByName("ID").AsInteger(), id) << label;
      ASSERT_EQ(CurrentOrder(*t), key) << label;
    }
    std::map<int, int> stored;
    auto fresh = Component("T");
    fresh->Open();
    for (fresh->First(); !fresh->Eof(); fresh->Next())
      stored[fresh->FieldByName("ID").AsInteger()] = fresh->FieldByName("Order").AsInteger();
    ASSERT_EQ(stored, model) << label;
    std::vector<int> mine = Walk(*t);
    ASSERT_TRUE(std::is_sorted(mine.begin(), mine.end())) << label;
    ASSERT_EQ(mine, WalkFresh("T", "ixOrder")) << label;
  }
}

}  // namespace
