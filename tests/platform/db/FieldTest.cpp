// Typed access to field values through the dataset's native forms.
#include <gtest/gtest.h>

#include "MemDataSet.h"
#include "platform/db/DbError.h"

namespace {

class FieldAccess : public ::testing::Test {
protected:
  void SetUp() override
  {
    ds.SetName("Mem");
    // There are three rows: a full record, one where only Id is set, and one with empty strings, a
    // negative price and the date-time origin. The name has exactly ten characters, the width
    // given to the Name definition.
    ds.Rows = {
        MemRow{7, "abcdefghij", 2.5, EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 30, 250), "memo text"},
        MemRow{8, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        MemRow{9, "", -0.125, EncodeDate(1899, 12, 30), std::string()},
    };
    ds.Open();
  }
  TMemDataSet ds;
};

TEST_F(FieldAccess, ValuesOfAFullRecord)
{
  EXPECT_EQ(ds.FieldByName("Id").AsString(), "7");
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "abcdefghij") << "all ten characters, no more";
  EXPECT_DOUBLE_EQ(ds.FieldByName("Price").AsFloat(), 2.5);
  EXPECT_EQ(ds.FieldByName("Price").AsString(), "2.5");
  EXPECT_EQ(ds.FieldByName("Price").AsInteger(), 2) << "rounded half to even";
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", ds.FieldByName("When").AsDateTime()),
            "2024-02-29 13:45:30.250");
  EXPECT_EQ(ds.FieldByName("Memo").AsString(), "memo text");
  TMemoryStream m;
  // The record buffer keeps only the memo's null bit, never its bytes. The text reaches the stream
  // from the row list through the dataset's blob stream.
  static_cast<TBlobField&>(ds.FieldByName("Memo")).SaveToStream(m);
  EXPECT_EQ(std::string(m.Bytes().begin(), m.Bytes().end()), "memo text");
  EXPECT_TRUE(ds.FieldByName("Id").AsVariant() == TVariant(int32_t{7}));
}

TEST_F(FieldAccess, NullValuesReadAsEmpty)
{
  // The second row has every optional column nullopt, so Fill set null bits 0 to 3 in its flags
  // byte.
  ds.Next();
  for (const char* name : {"Name", "Price", "When", "Memo"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(ds.FieldByName(name).IsNull());
    EXPECT_EQ(ds.FieldByName(name).AsString(), "");
    EXPECT_TRUE(ds.FieldByName(name).AsVariant().IsNull());
  }
  // A null float reads as 0.0 instead of raising.
  EXPECT_EQ(ds.FieldByName("Price").AsFloat(), 0.0);
  EXPECT_FALSE(ds.FieldByName("Id").IsNull());
}

TEST_F(FieldAccess, EmptyValuesAreNotNull)
{
  // Last lands on the third row. Empty strings are not null there. 1899-12-30 encodes to 0.0, the
  // zero of TDateTime.
  ds.Last();
  EXPECT_FALSE(ds.FieldByName("Name").IsNull());
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "");
  EXPECT_FALSE(ds.FieldByName("Memo").IsNull());
  EXPECT_EQ(ds.FieldByName("Memo").AsString(), "");
  EXPECT_EQ(ds.FieldByName("When").AsDateTime(), 0.0);
}

TEST_F(FieldAccess, WrongTypeNamesFieldAndType)
{
  struct Case {
    const char* field;
    std::function<void(TField&)> access;
    const char* message;
  } cases[] = {
      {"Id", [](TField& f) { f.AsDateTime(); }, "Mem: Cannot access field 'Id' as type DateTime"},
      {"Price", [](TField& f) { f.AsBoolean(); }, "Mem: Cannot access field 'Price' as type Boolean"},
      {"Memo", [](TField& f) { f.AsInteger(); }, "Mem: Cannot access field 'Memo' as type Integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    try {
      c.access(ds.FieldByName(c.field));
      FAIL();
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST(FieldDates, BothEndsOfTheCalendarReadBackToTheMillisecond)
{
  TMemDataSet ds;
  // The cases are both calendar ends, one millisecond above the lower end and one day below the
  // upper end. Fill stores each value as milliseconds through a timestamp, so reading back must
  // rebuild the identical double.
  const TDateTime values[] = {MinFieldDateTime, MinFieldDateTime + 1.0 / MSecsPerDay, MaxFieldDateTime - 1.0,
                              MaxFieldDateTime};
  for (TDateTime v : values)
    ds.Rows.push_back(MemRow{1, std::nullopt, std::nullopt, v, std::nullopt});
  ds.Open();
  for (TDateTime v : values) {
    SCOPED_TRACE(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", v));
    EXPECT_EQ(ds.FieldByName("When").AsDateTime(), v);
    ds.Next();
  }
}

TEST(FieldClasses, OneClassPerStoredType)
{
  struct Case {
    TFieldType type;
    int size;
    int dataSize;
  } cases[] = {
      {ftString, 10, 11}, {ftSmallint, 0, 2}, {ftInteger, 0, 4},   {ftWord, 0, 2},
      {ftBoolean, 0, 2},  {ftFloat, 0, 8},    {ftCurrency, 0, 8},  {ftDate, 0, 4},
      {ftTime, 0, 4},     {ftDateTime, 0, 8}, {ftBytes, 6, 6},     {ftAutoInc, 0, 4},
      {ftBlob, 0, 0},     {ftMemo, 0, 0},     {ftGraphic, 0, 0},   {ftFmtMemo, 0, 0},
      {ftLargeint, 0, 8}, {ftBCD, 0, kBcdSize}, {ftWideString, 20, static_cast<int>(sizeof(void*))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(FieldTypeName(c.type));
    std::unique_ptr<TField> f = CreateFieldForType(c.type, c.size);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->DataType(), c.type);
    EXPECT_EQ(f->DataSize(), c.dataSize);
    EXPECT_EQ(dynamic_cast<TBlobField*>(f.get()) != nullptr, IsBlobFieldType(c.type));
  }
  EXPECT_EQ(CreateFieldForType(ftCursor, 0), nullptr);
}

}  // namespace
