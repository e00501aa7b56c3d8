// Editing through the table component: field values and their NULL rules, post with the
// required-value and unique-key checks, delete, cancel, and BLOB values written with the record.
#include "EditingFixture.h"

#include <gmock/gmock.h>

#include <cstring>

#include "platform/runtime/ByteCodec.h"
#include "platform/db/DataSource.h"
#include "storage/base/EngineException.h"

using testing::HasSubstr;

namespace {

// ---- field values and NULL

struct NullCase {
  // The gtest name of the case.
  const char* Name;
  // One of the fields S, W, D or DT that the test's table defines.
  const char* Field;
  std::vector<uint8_t> Native;  // the value as the field's native form
  // The NULL state expected both in the edit buffer and after the table is reopened.
  bool IsNull;
};

// Four bytes, little-endian: the native image of a date field's day number.
std::vector<uint8_t> Int32(int32_t v)
{
  std::vector<uint8_t> b(4);
  PutLE<int32_t>(b.data(), v);
  return b;
}
// Eight bytes, little-endian: the native image of a date-time value.
std::vector<uint8_t> Double(double v)
{
  std::vector<uint8_t> b(8);
  PutLE<double>(b.data(), v);
  return b;
}
// The text is zero-padded to 21 bytes, one more than S's size of 20, so the value ends in a zero
// byte. Text("") is all zeros.
std::vector<uint8_t> Text(const std::string& s)
{
  std::vector<uint8_t> b(s.begin(), s.end());
  b.resize(21, 0);
  return b;
}
// UTF-16 code units are written low byte first, followed by a zero character. Wide(u"") is just
// two zero bytes.
std::vector<uint8_t> Wide(const std::u16string& s)
{
  std::vector<uint8_t> b;
  for (char16_t c : s) {
    b.push_back(static_cast<uint8_t>(c & 0xFF));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  b.push_back(0);
  b.push_back(0);
  return b;
}

class FieldNullRules : public EditingTest, public testing::WithParamInterface<NullCase> {};

TEST_P(FieldNullRules, StoredValueOrNullSurvivesReopen)
{
  const NullCase& c = GetParam();
  TFieldDefs f;
  f.Add("S", ftString, 20);
  f.Add("W", ftWideString, 8);
  f.Add("D", ftDate);
  f.Add("DT", ftDateTime);
  auto t = Create("N", f, {});
  t->Insert();
  // SetData reads the value from its native byte form, bypassing the typed setters. NULL is
  // therefore decided by the value itself.
  t->FieldByName(c.Field).SetData(c.Native.data());
  EXPECT_EQ(t->FieldByName(c.Field).IsNull(), c.IsNull) << "in the edit buffer";
  t->Post();
  t->Close();
  t->Open();
  ASSERT_EQ(t->RecordCount(), 1);
  EXPECT_EQ(t->FieldByName(c.Field).IsNull(), c.IsNull) << "after reopening";
}

const int32_t kDay = MSecsPerDay;
INSTANTIATE_TEST_SUITE_P(
    Values, FieldNullRules,
    testing::Values(NullCase{"EmptyString", "S", Text(""), true}, NullCase{"String", "S", Text("a"), false},
                    NullCase{"EmptyWide", "W", Wide(u""), true}, NullCase{"Wide", "W", Wide(u"x"), false},
                    NullCase{"DayZero", "D", Int32(0), true}, NullCase{"DayOne", "D", Int32(1), false},
                    NullCase{"TimeOnDayZero", "DT", Double(5000), true},
                    NullCase{"JustBelowOneDay", "DT", Double(kDay - 0.4), false},  // rounds to one day
                    NullCase{"RoundsBelowOneDay", "DT", Double(kDay - 0.6), true},
                    NullCase{"FirstOfJanuaryYearOne", "DT", Double(kDay), false}),
    [](const testing::TestParamInfo<NullCase>& info) { return std::string(info.param.Name); });

TEST_F(EditingTest, ValuesReadBackAfterReopen)
{
  TFieldDefs f;
  f.Add("I", ftInteger);
  f.Add("S", ftString, 5);
  f.Add("W", ftWideString, 8);  // stored as 10 bytes: 8 of text and a zero character
  f.Add("F", ftFloat);
  f.Add("B", ftBoolean);
  auto t = Create("V", f, {});
  t->Insert();
  t->FieldByName("I").SetAsInteger(-7);
  // A string longer than the field's 5 characters is refused with an error, not cut short.
  EXPECT_THAT([&] { t->FieldByName("S").SetAsString("abcdefgh"); },
              Raises("Value \"abcdefgh\" is too long for field \"S\" (5 characters at most)."));
  t->FieldByName("S").SetAsString("abcde");
  t->FieldByName("W").SetData(u"abcdef");       // 12 bytes of text
  t->FieldByName("F").SetAsFloat(2.5);
  t->FieldByName("B").SetAsBoolean(true);
  t->Post();
  t->Close();
  t->Open();
  EXPECT_EQ(t->FieldByName("I").AsInteger(), -7);
  EXPECT_EQ(t->FieldByName("S").AsString(), "abcde");
  // W holds 8 bytes of text. Of the 12 bytes written for "abcdef", only the first 8 are kept,
  // which is 4 characters.
  EXPECT_EQ(t->FieldByName("W").AsWideString(), u"abcd");
  EXPECT_EQ(t->FieldByName("F").AsFloat(), 2.5);
  EXPECT_TRUE(t->FieldByName("B").AsBoolean());
}

TEST_F(EditingTest, FieldWritesOutsideEditStatesFail)
{
  auto t = OrderTable(false, {1});
  try {
    // In dsBrowse any field write fails with error code 1085.
    t->FieldByName("Order").SetAsInteger(2);
    FAIL() << "a write in dsBrowse was accepted";
  } catch (const ETblException& e) {
    EXPECT_EQ(e.ErrorCode, 1085);
  }
  // While keys are edited only key fields of the current index may change.
  const TDataSetState saved = t->SetTempState(dsSetKey);
  try {
    // Name is not part of ixOrder, so in dsSetKey the write fails with code 1086.
    t->FieldByName("Name").SetAsString("x");
    ADD_FAILURE() << "a field outside the index was accepted";
  } catch (const ETblException& e) {
    EXPECT_EQ(e.ErrorCode, 1086);
    EXPECT_THAT(e.Message(), HasSubstr("Field 'Name' is not indexed and cannot be modified"));
  }
  t->RestoreState(saved);
}

// ---- post: required values and unique keys

TEST_F(EditingTest, DuplicateKeyIsRefusedAndNothingIsWritten)
{
  auto t = OrderTable(true, {1, 2});
  t->Insert();
  t->FieldByName("Order").SetAsInteger(2);
  try {
    // The key 2 already exists in the unique ixOrder, so Post must raise the key-violation error
    // that names the table and the index.
    t->Post();
    FAIL() << "the duplicate key was posted";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "TDbDataSet.InternalPost - key violation.\r\nTable name = \"T\".\r\n"
                           "Unique index name = \"ixOrder\".");
  }
  // A refused Post leaves the record in dsInsert so the caller can correct it or cancel.
  EXPECT_EQ(t->State(), dsInsert);
  t->Cancel();
  EXPECT_EQ(Walk(*t), (std::vector<int>{1, 2}));
  EXPECT_EQ(WalkFresh("T", "ixOrder"), (std::vector<int>{1, 2}));
}

TEST_F(EditingTest, EditingKeepsOrMovesItsOwnKey)
{
  auto t = OrderTable(true, {1, 2, 3});
  t->First();
  t->Edit();
  t->Post();  // unchanged: the found entry is the record itself
  t->Edit();
  t->FieldByName("Order").SetAsInteger(3);
  // Moving onto another record's key is refused. The record stays in edit, so the key can be
  // changed again and posted.
  EXPECT_THROW(t->Post(), EDatabaseError);
  t->FieldByName("Order").SetAsInteger(4);
  t->Post();
  // The record that held 1 now holds 4 and moves to the end of the index.
  EXPECT_EQ(Walk(*t), (std::vector<int>{2, 3, 4}));
}

TEST_F(EditingTest, RequiredValueIsCheckedBeforeKeys)
{
  TFieldDefs f;
  f.Add("Order", ftInteger);
  f.Add("Name", ftString, 20, true);
  TIndexDefs ix;
  ix.Add("ixOrder", "Order", TIndexOptions{ixUnique});
  auto t = Create("R", f, ix, "ixOrder");
  InsertOrder(*t, 1, "one");
  t->Insert();
  // The record lacks its required Name and repeats Order 1. The handlers tell which check ran
  // first: EDatabaseError is caught before the general Exception.
  t->FieldByName("Order").SetAsInteger(1);  // a duplicate as well
  try {
    t->Post();
    FAIL() << "posted without the required value";
  } catch (const EDatabaseError&) {
    FAIL() << "the key was checked first";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Field 'Name' must have a value");
  }
  t->Cancel();
  EXPECT_EQ(t->RecordCount(), 1);
}

TEST_F(EditingTest, TakenRecordIdIsReplacedByAFreshOne)
{
  auto a = OrderTable(false, {1, 2});
  auto b = Component("T", "ixOrder");
  b->Open();
  // Both datasets share table T. b's post between a's Insert and a's Post takes ID 3 first, so a's
  // record must be given ID 4.
  a->Insert();  // takes ID 3 for its new record
  a->FieldByName("Order").SetAsInteger(10);
  InsertOrder(*b, 20);  // posts ID 3 first
  a->Post();
  EXPECT_EQ(a->FieldByName("ID").AsInteger(), 4);
  // IDs listed in Order order: Orders 1, 2, 10, 20 carry IDs 1, 2, 4, 3.
  EXPECT_EQ(WalkFresh("T", "ixOrder", "ID"), (std::vector<int>{1, 2, 4, 3}));
}

TEST_F(EditingTest, LoweredNextIdNeverRepeatsAnId)
{
  auto t = OrderTable(false, {1, 2, 3});
  // The next ID is set below the IDs already stored (1 to 3). The insert must still get an ID no
  // record has.
  t->SetNextRecordId(2);
  InsertOrder(*t, 4);
  std::vector<int> ids = WalkFresh("T", "ixOrder", "ID");
  ASSERT_EQ(ids.size(), 4u) << "a walk by ID cannot tell two records with one ID apart";
  // After sorting, adjacent_find finds any two equal neighbours, which would be a repeated ID.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "two records share an ID";
}

TEST_F(EditingTest, AddRecordChecksUniqueKeys)
{
  auto t = OrderTable(true, {1});
  // The buffer is 64 zero bytes longer than a record and starts as a copy of the stored record.
  std::vector<uint8_t> buffer(static_cast<size_t>(t->DataManager()->Geometry().RecordSize + 64), 0);
  // A copy of the stored record with a new ID: its key repeats.
  std::memcpy(buffer.data(), t->DataManager()->GetRecordBuffer(0), static_cast<size_t>(t->DataManager()->Geometry().RecordSize));
  // The new ID 9 is not in use, so only the unique key collides.
  PutLE<int32_t>(buffer.data() + t->DataManager()->Geometry().IdOffset(), 9);
  EXPECT_THROW(t->InternalAddRecord(buffer.data(), false), EDatabaseError);
  // A null record buffer is refused with an Exception as well.
  EXPECT_THROW(t->InternalAddRecord(nullptr, false), Exception);
}

// ---- delete and cancel

TEST_F(EditingTest, DeleteFromAnEmptyListFails)
{
  // With no Orders the table is empty, and InternalDelete is called directly, without going
  // through Delete.
  auto t = OrderTable(false);
  try {
    t->InternalDelete();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Error in TDbDataSet.InternalDelete - no records in table.");
  }
}

TEST_F(EditingTest, CancelledInsertWritesNothing)
{
  auto t = OrderTable(false, {1});
  t->Insert();
  t->FieldByName("Order").SetAsInteger(5);
  t->Cancel();
  EXPECT_EQ(t->RecordCount(), 1);
  EXPECT_EQ(WalkFresh("T", "ixOrder"), (std::vector<int>{1}));
}

TEST_F(EditingTest, ReadOnlyDatasetRefusesChanges)
{
  // The table is built and closed first, so a second component can open the same file read-only.
  OrderTable(false, {1})->Close();
  auto t = Component("T");
  t->SetReadOnly(true);
  t->Open();
  EXPECT_THROW(t->Edit(), EDatabaseError);
  // Edit raises EDatabaseError, while a direct InternalDelete raises the general Exception.
  EXPECT_THROW(t->InternalDelete(), Exception);
}

// ---- BLOB values

class BlobEditing : public EditingTest {
protected:
  std::unique_ptr<TEditTable> MakeTable()
  {
    TFieldDefs f;
    f.Add("Order", ftInteger);
    f.Add("Image", ftBlob);
    f.Add("Notes", ftMemo);
    TIndexDefs ix;
    ix.Add("ixOrder", "Order", {});
    return Create("B", f, ix, "ixOrder");
  }
  // An empty string leaves that field unset, so it stays NULL rather than storing an empty value.
  static void InsertWithBlobs(TDbTable& t, int order, const std::string& image, const std::string& notes)
  {
    t.Insert();
    t.FieldByName("Order").SetAsInteger(order);
    if (!image.empty())
      t.FieldByName("Image").SetAsString(image);
    if (!notes.empty())
      t.FieldByName("Notes").SetAsString(notes);
    t.Post();
  }
  // Walks the whole table and leaves the cursor at Eof. The "<null>" marker keeps a NULL value
  // apart from an empty one.
  static std::vector<std::string> Images(TDbTable& t)
  {
    std::vector<std::string> out;
    for (t.First(); !t.Eof(); t.Next())
      out.push_back(t.FieldByName("Image").IsNull() ? "<null>" : BlobText(t, "Image"));
    return out;
  }
};

TEST_F(BlobEditing, ValuesFollowTheirRecordsThroughEditDeleteAndReopen)
{
  auto t = MakeTable();
  const std::string big(1300, 'x');  // three blocks of 512
  InsertWithBlobs(*t, 1, "one", "n1");
  InsertWithBlobs(*t, 2, big, "");
  InsertWithBlobs(*t, 3, "three", "n3");
  EXPECT_EQ(Images(*t), (std::vector<std::string>{"one", big, "three"}));

  t->First();
  t->Next();
  t->Edit();
  // The second record's three-block value is replaced by a three-byte one.
  t->FieldByName("Image").SetAsString("two");
  t->Post();
  t->First();
  t->Edit();
  // Clear makes Notes NULL, and the Post must keep it NULL.
  t->FieldByName("Notes").Clear();
  t->Post();
  EXPECT_TRUE(t->FieldByName("Notes").IsNull());
  // Record 1 is physical record 0: the last record moves into its slot with its BLOBs.
  t->Delete();
  // Record 1 is gone, and the moved record still shows its own image.
  EXPECT_EQ(Images(*t), (std::vector<std::string>{"two", "three"}));
  t->Close();
  t->Open();
  EXPECT_EQ(Images(*t), (std::vector<std::string>{"two", "three"}));
  t->Last();
  // The last record's Notes came along when it moved into slot 0 and survive the reopen.
  EXPECT_EQ(BlobText(*t, "Notes"), "n3");
}

TEST_F(BlobEditing, EncryptedAndCompressedTableReadsBack)
{
  auto t = Component("E");
  t->FieldDefs().Add("Order", ftInteger);
  t->FieldDefs().Add("Image", ftBlob);
  t->SetEncrypted(true);
  t->SetPassword("secret");
  t->SetBLOBCompression(clFastest);
  // BuildTable creates the table from the component's own FieldDefs and settings: encrypted, with
  // the password and compressed BLOBs.
  t->BuildTable();
  t->Open();
  const std::string big(5000, 'z');
  InsertWithBlobs(*t, 1, big, "");
  InsertWithBlobs(*t, 2, "small", "");
  t->First();
  t->Edit();
  // Only Order changes, so the compressed and encrypted image must be kept through the record
  // rewrite.
  t->FieldByName("Order").SetAsInteger(3);
  t->Post();
  t->Close();
  auto again = Component("E");
  // The second component needs the same password to open the encrypted table.
  again->SetPassword("secret");
  again->Open();
  std::vector<std::string> rows;
  for (again->First(); !again->Eof(); again->Next())
    rows.push_back(again->FieldByName("Order").AsString() + ":" + BlobText(*again, "Image"));
  // The table has no index, so the rows come in the order they were inserted. The edited first
  // record, now Order 3, comes first.
  EXPECT_EQ(rows, (std::vector<std::string>{"3:" + big, "2:small"}));
}

TEST_F(BlobEditing, NewRecordDoesNotInheritTheShownRecordsStreams)
{
  auto t = MakeTable();
  InsertWithBlobs(*t, 1, "one", "");
  t->First();
  EXPECT_EQ(BlobText(*t, "Image"), "one");  // caches the shown record's stream
  // Empty strings leave Image unset on the new record. It must not pick up the stream cached for
  // record 1.
  InsertWithBlobs(*t, 2, "", "");
  EXPECT_EQ(Images(*t), (std::vector<std::string>{"one", "<null>"}));
}

TEST_F(BlobEditing, CancelledInsertLeavesLaterEditsOnTheirRecord)
{
  auto t = MakeTable();
  InsertWithBlobs(*t, 1, "one", "");
  InsertWithBlobs(*t, 2, "two", "");
  t->Insert();
  t->FieldByName("Image").SetAsString("never");
  // The cancelled insert had a BLOB value set. The later edit of record 1 must land on record 1,
  // and the reopen checks what was stored.
  t->Cancel();
  t->First();
  t->Edit();
  t->FieldByName("Image").SetAsString("ONE");
  t->Post();
  t->Close();
  t->Open();
  EXPECT_EQ(Images(*t), (std::vector<std::string>{"ONE", "two"}));
}

}  // namespace

namespace {

TEST_F(EditingTest, PostInKeyStateKeepsTheEditedKey)
{
  auto t = OrderTable(true, {1, 2, 3});
  // Key editing starts, and the Order written afterwards goes into the key buffer, not a record.
  t->StartLookupKey();
  t->FieldByName("Order").SetAsInteger(2);
  // In the key state, Post returns to dsBrowse without writing a record. The edited key stays for
  // SeekExactKey.
  t->Post();
  EXPECT_EQ(t->State(), dsBrowse);
  ASSERT_TRUE(t->SeekExactKey());
  EXPECT_EQ(t->FieldByName("Order").AsInteger(), 2);
}

TEST_F(EditingTest, DetailRecordTakesItsMastersKey)
{
  auto master = OrderTable(true, {5, 7});
  TFieldDefs f;
  f.Add("MasterOrder", ftInteger);
  f.Add("Line", ftInteger);
  TIndexDefs ix;
  // The index's first field, MasterOrder, is matched to the master's Order field through
  // SetMasterFields.
  ix.Add("ixMaster", "MasterOrder;Line", {});
  auto detail = Create("D", f, ix, "ixMaster");
  TDataSource source;
  source.SetDataSet(master.get());
  detail->SetMasterSource(&source);
  detail->SetMasterFields("Order");
  master->Last();
  detail->Insert();
  // Insert fills the detail's link field from the master's current record, Order 7.
  EXPECT_EQ(detail->FieldByName("MasterOrder").AsInteger(), 7);
  detail->FieldByName("Line").SetAsInteger(1);
  detail->Post();
  EXPECT_EQ(Walk(*detail, "MasterOrder"), (std::vector<int>{7}));
  master->First();
  // With the master on Order 5, the detail shows only lines for 5, and there are none.
  EXPECT_EQ(detail->RecordCount(), 0);
}

}  // namespace
