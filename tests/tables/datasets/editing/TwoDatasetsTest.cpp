// Two datasets on one table in one thread: each edit and delete acts on the record its dataset
// shows, whatever the other dataset changed in between, and the record's BLOB values go with it.
// A table damaged by a repeated record ID still reads as a list that ends.
#include "EditingFixture.h"

#include "platform/runtime/ByteCodec.h"

#include <gmock/gmock.h>

#include <functional>
#include <string>
#include <tuple>

namespace {

class TwoDatasetsTest : public EditingTest {
protected:
  // "T": ID, Order, Name, Pic (BLOB) on ixOrder; rows 1..4, each with Pic "pic<Order>".
  std::unique_ptr<TEditTable> Table()
  {
    TFieldDefs f;
    f.Add("ID", ftAutoInc);
    f.Add("Order", ftInteger);
    f.Add("Name", ftString, 20);
    f.Add("Pic", ftBlob);
    TIndexDefs ix;
    ix.Add("ixOrder", "Order", TIndexOptions{});
    auto t = Create("T", f, ix, "ixOrder");
    for (int order = 1; order <= 4; ++order)
      Add(*t, order);
    return t;
  }

  static void Add(TDbTable& t, int order)
  {
    t.Insert();
    t.FieldByName("Order").SetAsInteger(order);
    t.FieldByName("Name").SetAsString(Tagged("n", order));
    t.FieldByName("Pic").SetAsString(Tagged("pic", order));
    t.Post();
  }

  // "Order:Name:Pic" of every stored row, read by a fresh dataset.
  std::vector<std::string> Rows()
  {
    auto other = Component("T", "ixOrder");
    other->Open();
    std::vector<std::string> rows;
    for (other->First(); !other->Eof(); other->Next())
      rows.push_back(other->FieldByName("Order").AsString() + ":" + other->FieldByName("Name").AsString() + ":" +
                     BlobText(*other, "Pic"));
    return rows;
  }
};

struct TOtherChange {
  const char* Name;
  // What dataset B does to the table while A shows Order 4.
  std::function<void(TEditTable& b)> Change;
  // Whether B's change removed the record A shows.
  bool RemovesShown;
};

// Deleting Order 1 moves the last physical record (Order 4, the one A shows) into its slot; the
// insert then takes the slot A's cursor still names.
void LocateAndDelete(TEditTable& b, int order)
{
  ASSERT_TRUE(b.Locate("Order", {TVariant(int32_t{order})}, {}));
  b.Delete();
}

void InsertSix(TEditTable& b)
{
  b.Insert();
  b.FieldByName("Order").SetAsInteger(6);
  b.FieldByName("Name").SetAsString("n6");
  b.FieldByName("Pic").SetAsString("pic6");
  b.Post();
}

const TOtherChange kOtherChanges[] = {
    {"DeleteFirstThenInsert", [](TEditTable& b) { LocateAndDelete(b, 1), InsertSix(b); }, false},
    {"DeleteFirst", [](TEditTable& b) { LocateAndDelete(b, 1); }, false},
    {"DeleteShown", [](TEditTable& b) { LocateAndDelete(b, 4); }, true},
    {"DeleteShownThenInsert", [](TEditTable& b) { LocateAndDelete(b, 4), InsertSix(b); }, true},
};

struct TShownAction {
  const char* Name;
  // Dataset A's action on the record it shows (Order 4).
  std::function<void(TEditTable& a)> Act;
  // Row 4 as the action leaves it; empty: the row is gone.
  const char* Row;
};

void EditField(TEditTable& a, const char* field, const char* value)
{
  a.Edit();
  a.FieldByName(field).SetAsString(value);
  try {
    a.Post();
  } catch (...) {
    a.Cancel();
    throw;
  }
}

const TShownAction kShownActions[] = {
    {"Delete", [](TEditTable& a) { a.Delete(); }, ""},
    {"EditName", [](TEditTable& a) { EditField(a, "Name", "edited"); }, "4:edited:pic4"},
    {"EditBlob", [](TEditTable& a) { EditField(a, "Pic", "new4"); }, "4:n4:new4"},
};

class OtherDatasetChanged : public TwoDatasetsTest,
                            public testing::WithParamInterface<std::tuple<TOtherChange, TShownAction>> {};

TEST_P(OtherDatasetChanged, TheShownRecordIsTheOneChangedWithItsBlobs)
{
  const TOtherChange& change = std::get<0>(GetParam());
  const TShownAction& action = std::get<1>(GetParam());
  auto a = Table();
  ASSERT_TRUE(a->Locate("Order", {TVariant(int32_t{4})}, {}));
  auto b = Component("T", "ixOrder");
  b->Open();
  change.Change(*b);
  auto expected = Rows();
  if (change.RemovesShown) {
    EXPECT_THAT([&] { action.Act(*a); },
                testing::ThrowsMessage<Exception>(testing::HasSubstr("record ID = 4 was deleted by another user.")));
    EXPECT_EQ(Rows(), expected) << "a record B deleted must not take a neighbour with it";
    return;
  }
  action.Act(*a);
  auto row = std::find(expected.begin(), expected.end(), std::string("4:n4:pic4"));
  ASSERT_NE(row, expected.end());
  if (*action.Row)
    *row = action.Row;
  else
    expected.erase(row);
  EXPECT_EQ(Rows(), expected);
}

INSTANTIATE_TEST_SUITE_P(Changes, OtherDatasetChanged, testing::Combine(testing::ValuesIn(kOtherChanges), testing::ValuesIn(kShownActions)),
                         [](const testing::TestParamInfo<std::tuple<TOtherChange, TShownAction>>& info) {
                           return std::string(std::get<0>(info.param).Name) + "_" + std::get<1>(info.param).Name;
                         });

// Record 3 is given record 2's ID behind the dataset's back (the engine's own update checks no
// keys), the way a second writer of the table used to leave it.
TEST_F(TwoDatasetsTest, AWalkOverARepeatedRecordIdEndsAndReadsEachRecordsOwnBlobs)
{
  {
    auto t = Table();
    TDbDataManager& engine = *t->DataManager();
    TDataManagerLock lock(engine);
    const TRecordGeometry& g = engine.Geometry();
    for (int32_t recNo = 0; recNo < engine.TableHeader().RecordCount; ++recNo) {
      std::vector<uint8_t> image(engine.GetRecordBuffer(recNo), engine.GetRecordBuffer(recNo) + g.RecordSize);
      if (GetLE<int32_t>(image.data() + g.IdOffset()) != 3)
        continue;
      PutLE<int32_t>(image.data() + g.IdOffset(), 2);
      engine.aaUpdateRecord(image.data(), 0, recNo);
    }
    engine.FlushBuffers();
  }
  for (const char* index : {"ixOrder", ""}) {
    auto t = Component("T", index);
    t->Open();
    std::vector<std::string> rows;
    // Bounded, so that a walk that cycles fails instead of hanging.
    for (t->First(); !t->Eof() && rows.size() < 12; t->Next())
      rows.push_back(t->FieldByName("Order").AsString() + ":" + t->FieldByName("ID").AsString() + ":" +
                     BlobText(*t, "Pic"));
    std::sort(rows.begin(), rows.end());
    EXPECT_THAT(rows, testing::ElementsAre("1:1:pic1", "2:2:pic2", "3:2:pic3", "4:4:pic4")) << "index " << index;
  }
  // Deleting one of the two takes that one, with its own BLOB values, and leaves the other.
  {
    auto t = Component("T", "ixOrder");
    t->Open();
    LocateAndDelete(*t, 3);
  }
  EXPECT_THAT(Rows(), testing::ElementsAre("1:n1:pic1", "2:n2:pic2", "4:n4:pic4"));
}

struct TWalkCase {
  const char* Name;
  std::vector<int> DeletedByB;
  std::vector<int> RestOfTheWalk;  // what A's Next calls show after Order 2
};

class WalkWhileOtherDeletes : public TwoDatasetsTest, public testing::WithParamInterface<TWalkCase> {};

// A walks to Order 2; B deletes records (Order 2 itself among them, or records whose slots the
// table refills); A's walk goes on after Order 2's key, each remaining record once.
TEST_P(WalkWhileOtherDeletes, TheWalkGoesOnAfterTheShownRecord)
{
  auto a = Table();
  a->First();
  a->Next();
  ASSERT_EQ(a->FieldByName("Order").AsInteger(), 2);
  auto b = Component("T", "ixOrder");
  b->Open();
  for (int order : GetParam().DeletedByB)
    LocateAndDelete(*b, order);
  std::vector<int> rest;
  for (a->Next(); !a->Eof() && rest.size() < 8; a->Next())
    rest.push_back(a->FieldByName("Order").AsInteger());
  EXPECT_EQ(rest, GetParam().RestOfTheWalk);
}

const TWalkCase kWalkCases[] = {
    {"ShownDeleted", {2}, {3, 4}},
    {"FirstDeletedLastMoves", {1}, {3, 4}},
    {"ShownAndFirstDeleted", {1, 2}, {3, 4}},
    {"ShownAndLastDeleted", {2, 4}, {3}},
    {"AllAfterDeleted", {2, 3, 4}, {}},
};

INSTANTIATE_TEST_SUITE_P(Deletes, WalkWhileOtherDeletes, testing::ValuesIn(kWalkCases),
                         [](const testing::TestParamInfo<TWalkCase>& info) { return std::string(info.param.Name); });

}  // namespace
