// Record access through the dataset: field values of every stored type, heavy duplicates,
// search values.
#include "DatasetFixture.h"

#include "platform/db/DbError.h"

namespace {

// Field numbers of the Types table in the order FieldValues adds them; they index both the record
// image and FieldHeaders.
enum { fText, fShort, fInt, fWord, fBool, fFloat, fDate, fTime, fStamp, fBytes, fWide, fBig };

// Fixture whose table Types holds three records over every stored type, opened with no index:
// record 1 with a value in every field, record 2 with zero dates and an empty text, record 3 with
// nothing set.
class FieldValues : public DatasetTest {
protected:
  void SetUp() override
  {
    DatasetTest::SetUp();
    TFieldDefs fields;
    fields.Add("Text", ftString, 9);
    fields.Add("Short", ftSmallint);
    fields.Add("Int", ftInteger);
    fields.Add("Word", ftWord);
    fields.Add("Bool", ftBoolean);
    fields.Add("Float", ftFloat);
    fields.Add("Date", ftDate);
    fields.Add("Time", ftTime);
    fields.Add("Stamp", ftDateTime);
    fields.Add("Bytes", ftBytes, 4);
    fields.Add("Wide", ftWideString, 10);
    fields.Add("Big", ftLargeint);
    // 29 February 2024, a leap day, as the day count stored by Date and added into Stamp.
    const TTimeStamp day = DateTimeToTimeStamp(EncodeDate(2024, 2, 29));
    MakeTable("Types", fields, TIndexDefs(), 3, [&](TRecordImage& r, int i) {
      // Record 1: Time holds (13 * 3600 + 5 * 60 + 7) * 1000 = 47107000 ms, read as 13:05:07;
      // Stamp is the day in ms plus 3600000, one hour, read as 2/29/2024 1:00:00.
      if (i == 1) {
        // Every byte of the text slot used: the value must stop at the field's size.
        r.Text(fText, "abcdefghijXYZ")
            .Set<int16_t>(fShort, -2)
            .Set<int32_t>(fInt, 123456)
            .Set<uint16_t>(fWord, 65535)
            .Set<uint16_t>(fBool, 1)
            .Set<double>(fFloat, 2.75)
            .Set<int32_t>(fDate, day.Date)
            .Set<int32_t>(fTime, (13 * 3600 + 5 * 60 + 7) * 1000)
            .Set<double>(fStamp, static_cast<double>(day.Date) * MSecsPerDay + 3600000.0)
            .Wide(fWide, u"\u00e9t\u00e9 long text")
            .Set<int64_t>(fBig, int64_t{1} << 40);
        // The four raw bytes fill the 4-byte slot of Bytes completely.
        std::memcpy(r.At(fBytes), "\x01\x02\x03\x04", 4);
      } else if (i == 2) {
        // Zero dates are stored values that read as NULL; NULL bits stay clear.
        r.Set<int32_t>(fDate, 0).Set<double>(fStamp, 3600000.0).Text(fText, "");
      }
      // Record 3: every field NULL.
    });
    // Opened here so every test starts on record 1.
    T = NewTable("Types");
    T->Open();
  }
  std::unique_ptr<TDbTable> T;
};

TEST_F(FieldValues, EveryStoredTypeReadsBack)
{
  struct Case {
    const char* field;
    const char* text;
  } cases[] = {
      {"Text", "abcdefghi"}, {"Short", "-2"},    {"Int", "123456"},   {"Word", "65535"},
      {"Bool", "True"},      {"Float", "2.75"},  {"Date", "2/29/2024"}, {"Time", "13:05:07"},
      {"Stamp", "2/29/2024 1:00:00"}, {"Bytes", "\x01\x02\x03\x04"}, {"Wide", "\xe9t\xe9 l"}, {"Big", "1099511627776"},
  };
  // Every field of record 1 must be non-NULL and give its text from the table: Text stops at 9 of
  // its 13 characters and Big is 2^40 = 1099511627776.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_FALSE(T->FieldByName(c.field).IsNull());
    EXPECT_EQ(T->FieldByName(c.field).AsString(), c.text);
  }
  EXPECT_EQ(T->FieldByName("Wide").AsWideString(), u"\u00e9t\u00e9 l")
      << "a slot filled to its end stops at the field's size of 5 characters";
  EXPECT_TRUE(T->FieldByName("Bool").AsBoolean());
  // 65535 fits a 16-bit word only unsigned; AsInteger must not read it as -1.
  EXPECT_EQ(T->FieldByName("Word").AsInteger(), 65535);
  EXPECT_EQ(T->FieldByName("Big").AsLargeInt(), int64_t{1} << 40);
}

TEST_F(FieldValues, ZeroDatesAndNullBitsReadAsNull)
{
  // Record 2, with zero dates and the empty text.
  T->Next();
  EXPECT_TRUE(T->FieldByName("Date").IsNull() == false) << "the NULL bit alone decides IsNull";
  uint8_t buffer[8] = {};
  // GetData returns false for no value; the 8-byte buffer holds the largest of these, the double
  // of Stamp.
  EXPECT_FALSE(T->FieldByName("Date").GetData(buffer)) << "a day count of 0 reads as no value";
  EXPECT_FALSE(T->FieldByName("Stamp").GetData(buffer)) << "a time within the first day reads as no value";
  EXPECT_EQ(T->FieldByName("Date").AsString(), "");
  EXPECT_EQ(T->FieldByName("Text").AsString(), "");
  // The empty text is a stored value: the field stays non-NULL while reading as an empty string.
  EXPECT_FALSE(T->FieldByName("Text").IsNull());
  // Record 3, where no field was set.
  T->Next();
  for (const char* name : {"Text", "Short", "Int", "Float", "Stamp", "Bytes", "Wide", "Big"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(T->FieldByName(name).IsNull());
    EXPECT_EQ(T->FieldByName(name).AsString(), "");
  }
}

TEST_F(FieldValues, SearchValuesAreCutToTheField)
{
  TRecordBuffer buffer = nullptr;
  uint8_t op = soEqual;
  // A 20-character value for the 9-character Text field: the buffer must hold only the first 9,
  // read here as a C string at the field's offset.
  T->PrepareValueBuffer(fText, op, buffer, std::string(20, 'x'));
  const TFieldHeader& fh = T->DataManager()->FieldHeaders()[fText];
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer + fh.Offset)), std::string(9, 'x'));
  uint8_t like = soLike;
  try {
    // like needs a string field; on Int it raises this message.
    T->PrepareValueBuffer(fInt, like, buffer, "1%");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "Error in TDbDataSet.PrepareValueBuffer - 'like / not like' operation call with not string field!");
  }
  // op is passed by reference and soIsNull comes back rewritten as soEqual.
  uint8_t isNull = soIsNull;
  T->PrepareValueBuffer(fInt, isNull, buffer, "");
  EXPECT_EQ(isNull, soEqual);
  uint8_t stamp = soEqual;
  // A text date-time is parsed into the stored form, the day count in ms plus the time, here
  // 01:00:00 adding 3600000.
  T->PrepareValueBuffer(fStamp, stamp, buffer, "2024-02-29 01:00:00");
  const TFieldHeader& sh = T->DataManager()->FieldHeaders()[fStamp];
  EXPECT_EQ(GetLE<double>(buffer + sh.Offset),
            static_cast<double>(DateTimeToTimeStamp(EncodeDate(2024, 2, 29)).Date) * MSecsPerDay + 3600000.0);
  uint8_t bad = soEqual;
  // Text that does not parse as a date-time raises EConvertError.
  EXPECT_THROW(T->PrepareValueBuffer(fStamp, bad, buffer, "yesterday"), EConvertError);
  // FreeValueBuffer takes the pointer by reference and leaves it null.
  T->FreeValueBuffer(buffer);
  EXPECT_EQ(buffer, nullptr);
}

// Many records share each key: every step still lands on the right record and position.
TEST_F(DatasetTest, HeavyDuplicatesKeepPositionsExact)
{
  // Table Dups: 300 records, Key = i % 3 so each of 0, 1 and 2 has exactly 100 records, Seq = i
  // from 1 to 300.
  TFieldDefs fields;
  fields.Add("Key", ftInteger);
  fields.Add("Seq", ftInteger);
  TIndexDefs indexes;
  indexes.Add("ixKey", "Key", {});
  const int n = 300;
  MakeTable("Dups", fields, indexes, n, [](TRecordImage& r, int i) { r.Set<int32_t>(0, i % 3).Set<int32_t>(1, i); });
  auto t = NewTable("Dups", "ixKey");
  t->Open();
  std::vector<int> seqs;
  int lastKey = -1;
  // Walking by ixKey, RecNo must count 1, 2, 3 and so on, and keys must never go down.
  for (int pos = 1; !t->Eof(); ++pos, t->Next()) {
    EXPECT_EQ(t->RecNo(), pos);
    EXPECT_GE(t->FieldByName("Key").AsInteger(), lastKey);
    lastKey = t->FieldByName("Key").AsInteger();
    seqs.push_back(t->FieldByName("Seq").AsInteger());
  }
  ASSERT_EQ(seqs.size(), static_cast<size_t>(n));
  // Sorted, the Seq values must be exactly 1 to 300: first 1, last 300, no repeats among 300
  // values.
  std::sort(seqs.begin(), seqs.end());
  EXPECT_EQ(seqs.front(), 1);
  EXPECT_EQ(seqs.back(), n);
  EXPECT_EQ(std::adjacent_find(seqs.begin(), seqs.end()), seqs.end()) << "each record once";
  // Backwards, through the middle of a run of equal keys.
  t->SetRecNoValue(150);
  const int seq = t->FieldByName("Seq").AsInteger();
  // Prior then Next must come back to the same record, not another one with the same key.
  t->Prior();
  t->Next();
  EXPECT_EQ(t->FieldByName("Seq").AsInteger(), seq);
  EXPECT_EQ(t->RecNo(), 150);
}

// Wide-string fields after fields of odd size lie at odd offsets of the record: they read,
// edit and search whole (the sanitizer build checks every load on the way).
TEST_F(DatasetTest, WideStringsAtOddOffsetsReadEditAndSearch)
{
  {
    // Builds the table from field definitions instead of MakeTable and fills it through the
    // dataset; the block ends so the table is closed before it is read back.
    auto t = NewTable("Odd");
    t->FieldDefs().Add("Flag", ftString, 2);  // 3 bytes: W starts at offset 3
    t->FieldDefs().Add("W", ftWideString, 20);
    t->FieldDefs().Add("W2", ftWideString, 6);  // after W's 22 bytes: offset 25
    t->BuildTable();
    t->Open();
    // Values of 3, 4 and 2 characters, none ASCII-only except the last, so both length and
    // two-byte characters must survive the odd offset.
    for (const char16_t* w : {u"\u65e5\u672c\u8a9e", u"J\u00f6rg", u"ab"}) {
      t->Insert();
      t->FieldByName("Flag").SetAsString("x");
      t->FieldByName("W").SetAsWideString(w);
      t->FieldByName("W2").SetAsWideString(u"\u0416\u0416\u0416");
      t->Post();
    }
  }
  auto t = NewTable("Odd");
  t->Open();
  EXPECT_EQ(t->FieldByName("W").AsWideString(), u"\u65e5\u672c\u8a9e");
  EXPECT_EQ(t->FieldByName("W2").AsWideString(), u"\u0416\u0416\u0416");
  // AsVariant must give the same wide value as AsWideString.
  EXPECT_TRUE(t->FieldByName("W").AsVariant() == TVariant(u"\u65e5\u672c\u8a9e"));
  ASSERT_TRUE(t->Locate("W", {TVariant(u"J\u00f6rg")}, {}));
  t->Edit();
  t->FieldByName("W").SetAsWideString(u"\u03a9");
  EXPECT_EQ(t->FieldByName("W").AsWideString(), u"\u03a9") << "the edited buffer";
  t->Post();
  // Close and Open so the edited value comes from the stored table, not the edit buffer.
  t->Close();
  t->Open();
  ASSERT_TRUE(t->Locate("W", {TVariant(u"\u03a9")}, {}));
  EXPECT_EQ(t->FieldByName("W2").AsWideString(), u"\u0416\u0416\u0416");
  // Jörg was edited to Ω, so the lookup finds no record and returns a NULL variant.
  EXPECT_TRUE(t->Lookup("W", {TVariant(u"J\u00f6rg")}, "Flag").IsNull());
}

// A table damaged so that record IDs repeat or stand out of their order: a walk that asks the
// record number at every step, as the slideshow does, reads each record once and ends.
TEST_F(DatasetTest, AWalkAskingTheRecordNumberEndsOverRepeatedOrMisplacedRecordIds)
{
  // Record IDs for the five records of each case; in every case Order is 10 * i, giving 10 to 50.
  const struct {
    const char* Name;
    std::vector<int32_t> Ids;
  } cases[] = {
      {"Repeated", {1, 2, 2, 2, 5}},
      {"RepeatedFirstAndLast", {3, 2, 3, 4, 3}},
      {"OutOfOrder", {5, 3, 1, 4, 2}},
      {"OutOfOrderAndRepeated", {4, 4, 1, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const int n = static_cast<int>(c.Ids.size());
    TFieldDefs fields;
    fields.Add("Order", ftInteger);
    TIndexDefs indexes;
    indexes.Add("ixOrder", "Order", {});
    MakeTable(c.Name, fields, indexes, n,
              [&](TRecordImage& r, int i) { r.Id(c.Ids[static_cast<size_t>(i - 1)]).Set<int32_t>(0, 10 * i); });
    // Each table is walked once by ixOrder and once with no index, in record-ID order.
    for (const char* index : {"ixOrder", ""}) {
      SCOPED_TRACE(*index != 0 ? index : "record ID");
      auto t = NewTable(c.Name, index);
      t->Open();
      std::vector<int> orders;
      int last = 0;
      // Bounded, so that a walk that cycles fails instead of hanging.
      for (t->First(); !t->Eof() && static_cast<int>(orders.size()) <= n; t->Next()) {
        const int recNo = t->RecNo();
        EXPECT_GT(recNo, last) << "the record number never goes back";
        last = recNo;
        orders.push_back(t->FieldByName("Order").AsInteger());
      }
      // Sorting makes the check independent of walk order, so both orders pass only when each
      // record appears exactly once.
      std::sort(orders.begin(), orders.end());
      EXPECT_EQ(orders, (std::vector<int>{10, 20, 30, 40, 50})) << "each record once";
      t->Close();
    }
  }
}

}  // namespace
