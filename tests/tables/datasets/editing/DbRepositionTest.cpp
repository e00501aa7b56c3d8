// Calls that move the cursor or change the order while a record is being edited or inserted: each
// one posts a modified record (or cancels an untouched one) first, so that no edit is lost and no
// record is stored twice. (The random mix of changes and repositioning calls checked against a
// model is in DbCursorUpkeepTest.)
#include "EditingFixture.h"

#include <gmock/gmock.h>

#include <functional>
#include <utility>

namespace {

using TRow = std::pair<int, std::string>;  // Order, Name
using TRows = std::vector<TRow>;

class RepositionTest : public EditingTest {
protected:
  // "T": ID, Order, Name with ixOrder and ixName; opened on ixOrder with 10/A, 20/B, 30/C, 40/D.
  std::unique_ptr<TEditTable> Table()
  {
    TFieldDefs f;
    f.Add("ID", ftAutoInc);
    f.Add("Order", ftInteger);
    f.Add("Name", ftString, 20);
    TIndexDefs ix;
    ix.Add("ixOrder", "Order", TIndexOptions{});
    ix.Add("ixName", "Name", TIndexOptions{});
    auto t = Create("T", f, ix, "ixOrder");
    const char* names[] = {"A", "B", "C", "D"};
    for (int i = 0; i < 4; ++i)
      InsertOrder(*t, 10 * (i + 1), names[i]);
    t->First();
    return t;
  }

  // The stored table read back record by record through a fresh dataset, in Order order.
  TRows Stored()
  {
    auto other = Component("T", "ixOrder");
    other->Open();
    TRows rows;
    for (other->First(); !other->Eof(); other->Next())
      rows.emplace_back(other->FieldByName("Order").AsInteger(), other->FieldByName("Name").AsString());
    return rows;
  }
};

struct RepositionCase {
  const char* Name;
  std::function<void(TDbTable&)> Call;
};

const RepositionCase kRepositionCases[] = {
    {"Locate", [](TDbTable& t) { EXPECT_TRUE(t.Locate("Order", {TVariant(int32_t{30})}, {})); }},
    {"LocateNotFound", [](TDbTable& t) { EXPECT_FALSE(t.Locate("Order", {TVariant(int32_t{31})}, {})); }},
    {"Lookup", [](TDbTable& t) { EXPECT_EQ(t.Lookup("Order", {TVariant(int32_t{30})}, "Name").AsString(), "C"); }},
    {"LookupValues",
     [](TDbTable& t) { EXPECT_EQ(t.LookupValues("Order", {TVariant(int32_t{20})}, "Name;Order").size(), 2u); }},
    {"RecNo", [](TDbTable& t) { t.SetRecNo(3); }},
    {"IndexName", [](TDbTable& t) { t.SetIndexName("ixName"); }},
    {"IndexFieldNames", [](TDbTable& t) { t.SetIndexFieldNames("Name"); }},
    {"DefaultIndex", [](TDbTable& t) { t.SetIndexName(""); }},
    {"Filtered",
     [](TDbTable& t) {
       t.SetFilter("Order > 0");
       t.SetFilteredValue(true);
     }},
};

class RepositionWhileEditing : public RepositionTest, public testing::WithParamInterface<RepositionCase> {};

TEST_P(RepositionWhileEditing, TheEditIsPostedFirstAndKept)
{
  auto t = Table();
  ASSERT_EQ(t->FieldByName("Order").AsInteger(), 10);
  t->Edit();
  t->FieldByName("Name").SetAsString("EDITED");
  GetParam().Call(*t);
  EXPECT_EQ(t->State(), dsBrowse);
  t->Post();
  EXPECT_EQ(Stored(), (TRows{{10, "EDITED"}, {20, "B"}, {30, "C"}, {40, "D"}}));
}

TEST_P(RepositionWhileEditing, TheInsertIsPostedOnceAndNothingIsCopied)
{
  auto t = Table();
  t->Insert();
  t->FieldByName("Order").SetAsInteger(99);
  t->FieldByName("Name").SetAsString("NEW");
  GetParam().Call(*t);
  EXPECT_EQ(t->State(), dsBrowse);
  t->Post();
  t->Cancel();
  EXPECT_EQ(Stored(), (TRows{{10, "A"}, {20, "B"}, {30, "C"}, {40, "D"}, {99, "NEW"}}));
}

TEST_P(RepositionWhileEditing, AnUntouchedInsertIsCancelled)
{
  auto t = Table();
  t->Insert();
  GetParam().Call(*t);
  EXPECT_EQ(t->State(), dsBrowse);
  EXPECT_EQ(Stored().size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Editing, RepositionWhileEditing, testing::ValuesIn(kRepositionCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(RepositionTest, LocateAfterAnInsertLandsOnTheWantedRecord)
{
  auto t = Table();
  t->Insert();
  t->FieldByName("Order").SetAsInteger(99);
  t->FieldByName("Name").SetAsString("NEW");
  ASSERT_TRUE(t->Locate("Order", {TVariant(int32_t{30})}, {}));
  EXPECT_EQ(t->FieldByName("Name").AsString(), "C");
  ASSERT_TRUE(t->Locate("Name", {TVariant("NEW")}, {}));
  EXPECT_EQ(t->FieldByName("Order").AsInteger(), 99);
}

// A post either stores the record and leaves the insert state, or stores nothing: switching on a
// filter that does not compile posts the pending insert first and then refuses, filter off.
TEST_F(RepositionTest, AFilterThatDoesNotCompileNeverLeavesAHalfPost)
{
  auto t = Table();
  t->Insert();
  t->FieldByName("Order").SetAsInteger(99);
  t->SetFilter("Order = ");
  EXPECT_THROW(t->SetFilteredValue(true), Exception);
  EXPECT_FALSE(t->Filtered());
  EXPECT_EQ(t->State(), dsBrowse);
  t->Cancel();
  t->Insert();
  t->FieldByName("Order").SetAsInteger(98);
  t->Post();
  EXPECT_EQ(t->State(), dsBrowse);
  EXPECT_EQ(Stored(), (TRows{{10, "A"}, {20, "B"}, {30, "C"}, {40, "D"}, {98, ""}, {99, ""}}));
}

TEST_F(RepositionTest, AnOpenInMemoryTableLeavesMemoryBySavingIntoTheDatabase)
{
  auto t = Table();
  t->Close();
  t->SetInMemory(true);
  t->Open();
  InsertOrder(*t, 50, "E");
  t->SetInMemory(false);
  EXPECT_TRUE(t->Active());
  EXPECT_FALSE(t->InMemory());
  EXPECT_EQ(Walk(*t), (std::vector<int>{10, 20, 30, 40, 50}));
  InsertOrder(*t, 60, "F");
  t->Close();
  EXPECT_EQ(Stored(), (TRows{{10, "A"}, {20, "B"}, {30, "C"}, {40, "D"}, {50, "E"}, {60, "F"}}))
      << "saved, and written to from there on";
}

TEST_F(RepositionTest, ATableMadeInMemoryIsSavedWhenAskedToLeave)
{
  auto m = Component("OnlyInMemory");
  m->SetInMemory(true);
  m->FieldDefs().Add("Order", ftInteger);
  m->BuildTable();
  m->Open();
  InsertOrder(*m, 7);
  EXPECT_FALSE(Component("OnlyInMemory")->Exists());
  m->SetInMemory(false);
  ASSERT_TRUE(m->Active());
  EXPECT_EQ(Walk(*m), std::vector<int>{7});
  m->Close();
  EXPECT_EQ(WalkFresh("OnlyInMemory", ""), std::vector<int>{7});
  auto inMemory = Component("OnlyInMemory");
  inMemory->SetInMemory(true);
  inMemory->SetDatabaseName("MEMORY");
  EXPECT_FALSE(inMemory->Exists()) << "the in-memory copy is gone";
}

}  // namespace
