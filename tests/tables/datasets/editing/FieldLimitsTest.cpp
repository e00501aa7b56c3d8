// Every field type at the ends of what it holds, written through the dataset, then read back
// after the table is closed and opened again: a value is stored exactly or refused with the
// field's name and the value, and a refused write leaves the field as it was.
#include "EditingFixture.h"

#include "platform/system/UserLocale.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

namespace {

// A field's value as text exact enough to tell any two stored values apart.
std::string Exact(TField& f)
{
  // A NULL field gives "NULL" before its type is looked at, so an empty field and a stored empty
  // string never produce the same text.
  if (f.IsNull())
    return "NULL";
  switch (f.DataType()) {
  case ftFloat:
  case ftCurrency: {
    char buf[40];
    // Seventeen significant digits let any double print back exactly, so DBL_MAX gives
    // "1.7976931348623157e+308" and infinities give "inf" or "-inf", the texts the float and
    // currency cases expect.
    std::snprintf(buf, sizeof buf, "%.17g", f.AsFloat());
    return buf;
  }
  case ftDate:
  case ftTime:
  case ftDateTime:
    return FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", f.AsDateTime());
  case ftLargeint:
    return IntToStr(f.AsLargeInt());
  case ftWideString: {
    std::string out;
    // Each UTF-16 unit is written as its hex code with a trailing space, so the result does not
    // depend on the user's code page; Omega gives "U+03A9 ".
    for (char16_t c : f.AsWideString())
      out += "U+" + IntToHex(c, 4) + " ";
    return out;
  }
  default:
    return f.AsString();
  }
}

// One write attempt at one field: when `stored` is set the write must succeed and read back as
// that text; when it is null the write must throw exactly `refusal`.
struct TLimitCase {
  const char* what;
  const char* field;
  std::function<void(TField&)> write;
  const char* stored;   // what reads back; nullptr when the write is refused
  std::string refusal;  // the refusal's message
};

const TDateTime kDay1 = MinFieldDateTime;                   // 0001-01-01 00:00:00.000
const TDateTime kLastMs = MaxFieldDateTime;                 // 9999-12-31 23:59:59.999
const TDateTime kBeforeDay1 = -(693594.0 + 86399999.0 / 86400000.0);  // 0000-12-31 23:59:59.999
const TDateTime kAfterLastDay = 2958466.0;                  // 10000-01-01 00:00:00.000
const TDateTime kLastMsOfDay = 86399999.0 / 86400000.0;     // 23:59:59.999

std::vector<TLimitCase> LimitCases()
{
  // These factories return writers that capture by value; `text` and `wide` keep a pointer, which
  // stays valid after LimitCases returns because every argument is a string literal with static
  // storage.
  auto integer = [](int64_t v) { return [v](TField& f) { f.SetAsLargeInt(v); }; };
  auto int32 = [](int32_t v) { return [v](TField& f) { f.SetAsInteger(v); }; };
  auto text = [](const char* v) { return [v](TField& f) { f.SetAsString(v); }; };
  auto real = [](double v) { return [v](TField& f) { f.SetAsFloat(v); }; };
  auto date = [](TDateTime v) { return [v](TField& f) { f.SetAsDateTime(v); }; };
  auto wide = [](const char16_t* v) { return [v](TField& f) { f.SetAsWideString(v); }; };
  // Infinities are expected to be stored, unlike NaN, which the cases expect to be refused.
  const double inf = std::numeric_limits<double>::infinity();
  // A case's position in this list becomes its record's Case key, so reordering or inserting cases
  // shifts which stored value each key expects.
  return {
      {"smallint min", "SI", int32(-32768), "-32768", ""},
      {"smallint max", "SI", int32(32767), "32767", ""},
      {"smallint below", "SI", int32(-32769), nullptr, "Value -32769 is out of range for field \"SI\"."},
      {"smallint above", "SI", int32(32768), nullptr, "Value 32768 is out of range for field \"SI\"."},
      {"smallint 70000", "SI", int32(70000), nullptr, "Value 70000 is out of range for field \"SI\"."},
      {"smallint as text", "SI", text("-32768"), "-32768", ""},
      {"word min", "WO", int32(0), "0", ""},
      {"word max", "WO", int32(65535), "65535", ""},
      {"word below", "WO", int32(-1), nullptr, "Value -1 is out of range for field \"WO\"."},
      {"word above", "WO", int32(65536), nullptr, "Value 65536 is out of range for field \"WO\"."},
      {"integer min", "IN", int32(INT32_MIN), "-2147483648", ""},
      {"integer max", "IN", int32(INT32_MAX), "2147483647", ""},
      {"integer below", "IN", integer(int64_t{INT32_MIN} - 1), nullptr,
       "Value -2147483649 is out of range for field \"IN\"."},
      {"integer above", "IN", integer(int64_t{INT32_MAX} + 1), nullptr,
       "Value 2147483648 is out of range for field \"IN\"."},
      {"integer above as text", "IN", text("2147483648"), nullptr, "Value 2147483648 is out of range for field \"IN\"."},
      {"largeint min", "LI", integer(INT64_MIN), "-9223372036854775808", ""},
      {"largeint max", "LI", integer(INT64_MAX), "9223372036854775807", ""},
      {"largeint below as text", "LI", text("-9223372036854775809"), nullptr,
       "Value -9223372036854775809 is out of range for field \"LI\"."},
      {"largeint above as text", "LI", text("9223372036854775808"), nullptr,
       "Value 9223372036854775808 is out of range for field \"LI\"."},
      {"largeint from a 32-bit integer", "LI", int32(INT32_MIN), "-2147483648", ""},
      {"float lowest", "FL", real(-DBL_MAX), "-1.7976931348623157e+308", ""},
      {"float highest", "FL", real(DBL_MAX), "1.7976931348623157e+308", ""},
      {"float smallest", "FL", real(DBL_TRUE_MIN), "4.9406564584124654e-324", ""},
      {"float below", "FL", real(-inf), "-inf", ""},
      {"float above", "FL", real(inf), "inf", ""},
      {"float NaN", "FL", real(std::nan("")), nullptr, "Value NaN is out of range for field \"FL\"."},
      {"currency lowest", "CU", real(-DBL_MAX), "-1.7976931348623157e+308", ""},
      {"currency highest", "CU", real(DBL_MAX), "1.7976931348623157e+308", ""},
      {"boolean false", "BO", [](TField& f) { f.SetAsBoolean(false); }, "False", ""},
      {"boolean true", "BO", [](TField& f) { f.SetAsBoolean(true); }, "True", ""},
      {"date min", "DA", date(kDay1), "0001-01-01 00:00:00.000", ""},
      {"date max", "DA", date(kLastMs - kLastMsOfDay), "9999-12-31 00:00:00.000", ""},
      {"date below", "DA", date(-693594.0), nullptr, "Value -693594 is out of range for field \"DA\"."},
      {"date above", "DA", date(kAfterLastDay), nullptr, "Value 2958466 is out of range for field \"DA\"."},
      {"time min", "TI", date(0.0), "1899-12-30 00:00:00.000", ""},
      {"time max", "TI", date(kLastMsOfDay), "1899-12-30 23:59:59.999", ""},
      {"time below", "TI", date(-1.0 - kLastMsOfDay), nullptr,
       "Value -1.99999998842593 is out of range for field \"TI\"."},
      {"time above", "TI", date(1.0), nullptr, "Value 1 is out of range for field \"TI\"."},
      {"date-time min", "DT", date(kDay1), "0001-01-01 00:00:00.000", ""},
      {"date-time max", "DT", date(kLastMs), "9999-12-31 23:59:59.999", ""},
      {"date-time below", "DT", date(kBeforeDay1), nullptr,
       "Value -693594.999999988 is out of range for field \"DT\"."},
      {"date-time above", "DT", date(kAfterLastDay), nullptr, "Value 2958466 is out of range for field \"DT\"."},
      {"string full", "ST", text("abcde"), "abcde", ""},
      {"string too long", "ST", text("abcdef"), nullptr,
       "Value \"abcdef\" is too long for field \"ST\" (5 characters at most)."},
      {"string from wide text the code page lacks", "ST", wide(u"\u65e5\u672c"), nullptr,
       "Value \"??\" has characters that field \"ST\" cannot hold in code page " + std::to_string(UserCodePage()) +
           "."},
      {"wide string full", "WS", wide(u"\u03a9\u03bc\u03ad\u03b3"), "U+03A9 U+03BC U+03AD U+03B3 ", ""},
      {"wide string too long", "WS", wide(u"abcde"), nullptr,
       "Value \"abcde\" is too long for field \"WS\" (4 characters at most)."},
  };
}

// The value a field holds before a refused write, so that a change would show.
void WriteBefore(TField& f)
{
  // The value must fit every field that a refusing case targets. "keep" has four characters,
  // within ST's 5 and WS's 4 as the refusal messages state them.
  switch (f.DataType()) {
  case ftFloat:
  case ftCurrency:
    f.SetAsFloat(1.5);
    break;
  case ftDate:
  case ftDateTime:
    // An ordinary date, well inside the DA and DT ranges, so it differs from every boundary value
    // tried.
    f.SetAsDateTime(EncodeDate(2000, 1, 2));
    break;
  case ftTime:
    f.SetAsDateTime(EncodeTime(1, 2, 3, 4));
    break;
  case ftString:
  case ftWideString:
    f.SetAsString("keep");
    break;
  default:
    // Integer-like fields and anything else fall through to 5. That value fits SI, WO, IN and LI.
    f.SetAsInteger(5);
  }
}

TEST_F(EditingTest, EveryFieldTypeAtItsLimitsIsStoredExactlyOrRefused)
{
  TFieldDefs defs;
  // Case comes first and carries the unique index ixCase, so records read back in the order of the
  // cases.
  defs.Add("Case", ftInteger);
  defs.Add("SI", ftSmallint);
  defs.Add("WO", ftWord);
  defs.Add("IN", ftInteger);
  defs.Add("LI", ftLargeint);
  defs.Add("FL", ftFloat);
  defs.Add("CU", ftCurrency);
  defs.Add("BO", ftBoolean);
  defs.Add("DA", ftDate);
  defs.Add("TI", ftTime);
  defs.Add("DT", ftDateTime);
  defs.Add("ST", ftString, 5);
  defs.Add("WS", ftWideString, 8);
  TIndexDefs ix;
  ix.Add("ixCase", "Case", TIndexOptions{ixUnique});
  auto t = Create("Limits", defs, ix, "ixCase");
  const std::vector<TLimitCase> cases = LimitCases();
  std::vector<std::string> expected;
  // Each case inserts and posts its own record, so one refused write cannot hide or disturb
  // another case.
  for (size_t i = 0; i < cases.size(); ++i) {
    const TLimitCase& c = cases[i];
    SCOPED_TRACE(c.what);
    t->Insert();
    t->FieldByName("Case").SetAsInteger(static_cast<int32_t>(i));
    TField& f = t->FieldByName(c.field);
    if (c.stored) {
      c.write(f);
      expected.push_back(c.stored);
    } else {
      // The refused path first writes a known value and records its text. After the throw, the
      // field must still show that text, and the record is posted with it.
      WriteBefore(f);
      const std::string before = Exact(f);
      EXPECT_THAT([&] { c.write(f); }, testing::ThrowsMessage<EDatabaseError>(testing::StrEq(c.refusal)));
      EXPECT_EQ(Exact(f), before) << "a refused write changed the record";
      expected.push_back(before);
    }
    // Posting on both paths gives every case a record, which keeps `i`, the Case key and
    // `expected[i]` aligned for the read-back loop.
    t->Post();
  }
  // Closing and reopening makes the second loop read stored values rather than the edit buffer.
  t->Close();
  t->Open();
  t->First();
  // Next() runs in the loop increment, after each check. The Case assertion stops the loop at the
  // first misaligned record instead of comparing against the wrong expectation.
  for (size_t i = 0; i < cases.size(); ++i, t->Next()) {
    SCOPED_TRACE(cases[i].what);
    ASSERT_FALSE(t->Eof());
    ASSERT_EQ(t->FieldByName("Case").AsInteger(), static_cast<int>(i));
    EXPECT_EQ(Exact(t->FieldByName(cases[i].field)), expected[i]);
  }
}

TEST_F(EditingTest, TheLastMillisecondOfTheCalendarReadsBackAsWritten)
{
  TFieldDefs defs;
  defs.Add("DT", ftDateTime);
  auto t = Create("Until", defs, {});
  // 1.0/86400000.0 is one millisecond as a fraction of a day. The four values are the first
  // millisecond, the next one, one day before the last millisecond, and the last millisecond.
  const TDateTime values[] = {kDay1, kDay1 + 1.0 / 86400000.0, kLastMs - 1.0, kLastMs};
  for (TDateTime v : values) {
    t->Insert();
    t->FieldByName("DT").SetAsDateTime(v);
    t->Post();
  }
  t->Close();
  t->Open();
  t->First();
  for (TDateTime v : values) {
    SCOPED_TRACE(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", v));
    // The comparison is exact between doubles, so any rounding in storage, even below a
    // millisecond, fails it.
    EXPECT_EQ(t->FieldByName("DT").AsDateTime(), v) << "read back to the millisecond, as the same TDateTime";
    t->Next();
  }
  // Only kLastMs is later than 11:00 on the last day, because kLastMs - 1.0 falls on 9999-12-30.
  // The filtered First() must therefore land on that record.
  t->SetFilter("DT > '9999-12-31 11:00'");
  t->SetFilteredValue(true);
  t->First();
  ASSERT_FALSE(t->Eof());
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", t->FieldByName("DT").AsDateTime()), "9999-12-31 23:59:59.999");
}

TEST_F(EditingTest, ALargeintFieldTakesAnyIntegerAndReadsOneThatFits)
{
  TFieldDefs defs;
  defs.Add("L", ftLargeint);
  auto t = Create("Large", defs, {});
  const int32_t small[] = {INT32_MIN, -1, 0, INT32_MAX};
  for (int32_t v : small) {
    t->Insert();
    // The 32-bit setter is used on a 64-bit field to show that it widens without loss.
    t->FieldByName("L").SetAsInteger(v);
    t->Post();
  }
  t->Insert();
  // INT32_MAX + 1 is the smallest value that AsInteger cannot return.
  t->FieldByName("L").SetAsLargeInt(int64_t{INT32_MAX} + 1);
  t->Post();
  t->Close();
  t->Open();
  t->First();
  for (int32_t v : small) {
    EXPECT_EQ(t->FieldByName("L").AsInteger(), v);
    EXPECT_EQ(t->FieldByName("L").AsLargeInt(), v);
    t->Next();
  }
  // After the loop's four Next() calls, the cursor is on this fifth record.
  EXPECT_EQ(t->FieldByName("L").AsLargeInt(), int64_t{INT32_MAX} + 1);
  // Reading a value that does not fit as a 32-bit integer must throw naming the field, rather than
  // return a truncated number.
  EXPECT_THAT([&] { t->FieldByName("L").AsInteger(); },
              testing::ThrowsMessage<EDatabaseError>(
                  testing::StrEq("Value 2147483648 of field \"L\" does not fit type Integer.")));
}

}  // namespace
