// Master-detail links, Locate and Lookup compare a key as the value it is: UTF-16 text outside
// the user's code page, date-times and times to the millisecond, floats and currency to the last
// bit (1E-07, 0.1 + 0.2, values of more than 15 digits). Every case is written in one engine
// session and checked in new ones, so what counts is what the file holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/DataSource.h"
#include "tables/datasets/DbDataset.h"
#include "tables/engine/DataManager.h"
#include "tables/engine/Session.h"

namespace fs = std::filesystem;

namespace {

// One engine session on the database file, with its own database component and tables. When it
// ends everything is closed and the table engines freed, so the next session reads the file anew.
class TEngineSession {
public:
  TEngineSession(const fs::path& file, const std::string& name)
  {
    Session.SetSessionName(name);
    Database.SetName("ValuesDb");
    Database.SetSessionName(name);
    Database.SetDatabaseName("_VALUES");
    Database.SetDatabaseFileName(file.string());
    Database.Open();
    FName = name;
  }
  ~TEngineSession()
  {
    Source.SetDataSet(nullptr);
    Tables.clear();
    Database.Close();
    FreeAllDataManagers();
  }
  TEngineSession(const TEngineSession&) = delete;
  TEngineSession& operator=(const TEngineSession&) = delete;

  TDbTable& Table(const std::string& name, const std::string& index = "")
  {
    auto t = std::make_unique<TDbTable>();
    t->SetSessionName(FName);
    t->SetDatabaseName("_VALUES");
    t->SetTableName(name);
    if (!index.empty())
      t->SetIndexName(index);
    Tables.push_back(std::move(t));
    return *Tables.back();
  }

  // "Detail" on its index ixK, following "Master" through K; Master is open too.
  TDbTable& LinkedDetail()
  {
    Master = &Table("Master");
    Master->Open();
    Source.SetDataSet(Master);
    TDbTable& detail = Table("Detail", "ixK");
    detail.SetMasterSource(&Source);
    detail.SetMasterFields("K");
    detail.Open();
    return detail;
  }

  TDbSession Session;
  TDbDatabase Database;
  TDataSource Source;
  TDbTable* Master = nullptr;
  std::vector<std::unique_ptr<TDbTable>> Tables;

private:
  std::string FName;
};

void SetValue(TField& field, const TVariant& value)
{
  const TVariant::Storage& v = value.Value();
  if (const auto* w = std::get_if<std::u16string>(&v))
    field.SetAsWideString(*w);
  else if (const auto* d = std::get_if<double>(&v))
    field.SetAsFloat(*d);
  else if (const auto* t = std::get_if<TVarDate>(&v))
    field.SetAsDateTime(t->Value);
  else
    field.SetAsString(value.AsString());
}

// Whether a field holds exactly the value: dates to the millisecond, everything else bit for bit.
bool Holds(const TField& field, const TVariant& value)
{
  if (const auto* t = std::get_if<TVarDate>(&value.Value())) {
    if (field.IsNull())
      return false;
    const TTimeStamp a = DateTimeToTimeStamp(field.AsDateTime()), b = DateTimeToTimeStamp(t->Value);
    return a.Date == b.Date && a.Time == b.Time;
  }
  return field.AsVariant() == value;
}

TVariant At(int hour, int min, int sec, int msec, bool withDate = true)
{
  return TVariant(TVarDate{(withDate ? EncodeDate(2004, 1, 2) : 0.0) + EncodeTime(hour, min, sec, msec)});
}

struct TMasterRow {
  TVariant Key;
  std::vector<std::string> Details;  // the tags of the detail records it shows
};

struct TValueCase {
  const char* Name;
  TFieldType Type;
  int Size;
  std::vector<TVariant> DetailKeys;  // tagged d0, d1, ...
  std::vector<TMasterRow> Masters;   // at least two
};

void PrintTo(const TValueCase& c, std::ostream* os) { *os << c.Name; }

std::vector<TValueCase> Cases()
{
  const std::u16string nihon = u"\u65e5\u672c", omega = u"\u03a9\u03bc\u03ad\u03b3\u03b1", zhe = u"\u0416\u0416";
  return {
      {"WideStringsOutsideTheCodePage",
       ftWideString,
       20,
       {TVariant(u"??"), TVariant(nihon), TVariant(omega), TVariant(zhe), TVariant(nihon)},
       {{TVariant(nihon), {"d1", "d4"}}, {TVariant(omega), {"d2"}}, {TVariant(zhe), {"d3"}}, {TVariant(u"??"), {"d0"}}}},
      {"DateTimesWithMilliseconds",
       ftDateTime,
       0,
       {At(10, 0, 0, 0), At(10, 0, 0, 500), At(10, 0, 0, 500), At(10, 0, 0, 501), At(10, 0, 1, 0)},
       {{At(10, 0, 0, 500), {"d1", "d2"}}, {At(10, 0, 0, 501), {"d3"}}, {At(10, 0, 0, 0), {"d0"}}}},
      // Before 1899-12-30 the fraction counts away from zero: the first millisecond after
      // midnight of 0001-01-01 is a number below that day's.
      {"DateTimesOfTheFirstAndLastDay",
       ftDateTime,
       0,
       {TVariant(TVarDate{MinFieldDateTime}), TVariant(TVarDate{MinFieldDateTime - 1.0 / MSecsPerDay}),
        TVariant(TVarDate{MinFieldDateTime - 1.0 / MSecsPerDay}), TVariant(TVarDate{MaxFieldDateTime})},
       {{TVariant(TVarDate{MinFieldDateTime - 1.0 / MSecsPerDay}), {"d1", "d2"}},
        {TVariant(TVarDate{MinFieldDateTime}), {"d0"}},
        {TVariant(TVarDate{MaxFieldDateTime}), {"d3"}}}},
      {"TimesWithMilliseconds",
       ftTime,
       0,
       {At(10, 0, 0, 0, false), At(10, 0, 0, 250, false), At(23, 59, 59, 999, false)},
       {{At(10, 0, 0, 250, false), {"d1"}}, {At(23, 59, 59, 999, false), {"d2"}}, {At(10, 0, 0, 0, false), {"d0"}}}},
      {"Floats",
       ftFloat,
       0,
       {TVariant(1e-7), TVariant(0.3), TVariant(0.1 + 0.2), TVariant(123456789.12345679), TVariant(-2.5e-300)},
       {{TVariant(0.1 + 0.2), {"d2"}},
        {TVariant(1e-7), {"d0"}},
        {TVariant(123456789.12345679), {"d3"}},
        {TVariant(-2.5e-300), {"d4"}},
        {TVariant(0.3), {"d1"}}}},
      {"Currency",
       ftCurrency,
       0,
       {TVariant(0.3), TVariant(0.1 + 0.2), TVariant(922337203685477.5), TVariant(1e-7)},
       {{TVariant(1e-7), {"d3"}}, {TVariant(0.1 + 0.2), {"d1"}}, {TVariant(0.3), {"d0"}}}},
  };
}

// A database file in a private folder.
class ValuesFile : public testing::Test {
protected:
  void SetUp() override
  {
    std::string pattern = (fs::temp_directory_path() / "values-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
    File = Dir / "values.db";
  }
  void TearDown() override
  {
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }

  static std::vector<std::string> Tags(TDbTable& t)
  {
    std::vector<std::string> tags;
    for (t.First(); !t.Eof(); t.Next())
      tags.push_back(t.FieldByName("Tag").AsString());
    std::sort(tags.begin(), tags.end());
    return tags;
  }

  fs::path Dir, File;
};

class ExactValuesTest : public ValuesFile, public testing::WithParamInterface<TValueCase> {
protected:

  // "Master" (K, one row per master value) and "Detail" (K indexed, Tag), written through the
  // dataset API.
  void Write(const TValueCase& c)
  {
    TEngineSession s(File, "Writing");
    TDbTable& master = s.Table("Master");
    master.FieldDefs().Add("ID", ftAutoInc);
    master.FieldDefs().Add("K", c.Type, c.Size);
    master.BuildTable();
    master.Open();
    for (const TMasterRow& m : c.Masters) {
      master.Insert();
      SetValue(master.FieldByName("K"), m.Key);
      master.Post();
    }
    TDbTable& detail = s.Table("Detail");
    detail.FieldDefs().Add("ID", ftAutoInc);
    detail.FieldDefs().Add("Tag", ftString, 9);
    detail.FieldDefs().Add("K", c.Type, c.Size);
    detail.IndexDefs().Add("ixK", "K", TIndexOptions{});
    detail.BuildTable();
    detail.Open();
    for (size_t i = 0; i < c.DetailKeys.size(); ++i) {
      detail.Insert();
      std::string tag = "d";
      tag += std::to_string(i);  // appended: GCC 12 warns wrongly on "d" + std::to_string(i)
      detail.FieldByName("Tag").SetAsString(tag);
      SetValue(detail.FieldByName("K"), c.DetailKeys[i]);
      detail.Post();
    }
  }
};

TEST_P(ExactValuesTest, TheLinkShowsTheDetailsOfTheMasterValueAndANewDetailKeepsIt)
{
  const TValueCase& c = GetParam();
  Write(c);
  const TMasterRow& first = c.Masters[0];
  {
    TEngineSession s(File, "Reading");
    TDbTable& detail = s.LinkedDetail();
    TDbTable& master = *s.Master;
    size_t row = 0;
    for (master.First(); !master.Eof(); master.Next(), ++row) {
      SCOPED_TRACE("master row " + std::to_string(row));
      ASSERT_LT(row, c.Masters.size());
      EXPECT_EQ(Tags(detail), c.Masters[row].Details);
    }
    EXPECT_EQ(row, c.Masters.size());
    master.First();
    detail.Insert();
    detail.FieldByName("Tag").SetAsString("new");
    detail.Post();
    std::vector<std::string> withNew = first.Details;
    withNew.push_back("new");
    std::sort(withNew.begin(), withNew.end());
    EXPECT_EQ(Tags(detail), withNew);
  }
  TEngineSession s(File, "Checking");
  TDbTable& detail = s.Table("Detail");
  detail.Open();
  ASSERT_TRUE(detail.Locate("Tag", {TVariant("new")}, {}));
  EXPECT_TRUE(Holds(detail.FieldByName("K"), first.Key)) << "the new record took the master's value as it is";
}

TEST_P(ExactValuesTest, LocateAndLookupFindTheValueAndEditOrDeleteActOnIt)
{
  const TValueCase& c = GetParam();
  Write(c);
  const TMasterRow& first = c.Masters[0];
  const TMasterRow& second = c.Masters[1];
  {
    TEngineSession s(File, "Reading");
    TDbTable& detail = s.Table("Detail", "ixK");
    detail.Open();
    // Without options, each value lands on a record holding it.
    for (const TMasterRow& m : c.Masters) {
      SCOPED_TRACE("value of " + m.Details[0]);
      ASSERT_TRUE(detail.Locate("K", {m.Key}, {}));
      EXPECT_TRUE(Holds(detail.FieldByName("K"), m.Key));
      EXPECT_NE(std::find(m.Details.begin(), m.Details.end(), detail.FieldByName("Tag").AsString()), m.Details.end());
      const TVariant tag = detail.Lookup("K", {m.Key}, "Tag");
      ASSERT_FALSE(tag.IsNull());
      EXPECT_NE(std::find(m.Details.begin(), m.Details.end(), tag.AsString()), m.Details.end());
      // With a second field the record is found through both values.
      ASSERT_TRUE(detail.Locate("K;Tag", {m.Key, TVariant(m.Details[0])}, {}));
      EXPECT_EQ(detail.FieldByName("Tag").AsString(), m.Details[0]);
    }
    ASSERT_TRUE(detail.Locate("K;Tag", {first.Key, TVariant(first.Details[0])}, {}));
    detail.Edit();
    detail.FieldByName("Tag").SetAsString("edited");
    detail.Post();
    ASSERT_TRUE(detail.Locate("K", {second.Key}, {}));
    detail.Delete();
  }
  TEngineSession s(File, "Checking");
  TDbTable& detail = s.Table("Detail");
  detail.Open();
  std::map<std::string, bool> holdsFirst;  // tag -> whether K holds the first value
  for (detail.First(); !detail.Eof(); detail.Next())
    holdsFirst[detail.FieldByName("Tag").AsString()] = Holds(detail.FieldByName("K"), first.Key);
  EXPECT_EQ(holdsFirst.size(), c.DetailKeys.size() - 1) << "one record deleted";
  EXPECT_TRUE(holdsFirst["edited"]) << "the edited record is the one located";
  EXPECT_EQ(holdsFirst.count(first.Details[0]), 0u);
  EXPECT_EQ(holdsFirst.count(second.Details[0]), 0u) << "the deleted record holds the located value";
}

INSTANTIATE_TEST_SUITE_P(Keys, ExactValuesTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<TValueCase>& info) { return std::string(info.param.Name); });

// A wide master value against an 8-bit detail key: a character the code page lacks matches no
// detail record (not the ones holding '?'), and a new detail record refuses it.
TEST_F(ValuesFile, AWideMasterValueTheCodePageCannotHoldFindsNoEightBitDetail)
{
  {
    TEngineSession s(File, "Writing");
    TDbTable& master = s.Table("Master");
    master.FieldDefs().Add("K", ftWideString, 20);
    master.BuildTable();
    master.Open();
    TDbTable& detail = s.Table("Detail");
    detail.FieldDefs().Add("Tag", ftString, 9);
    detail.FieldDefs().Add("K", ftString, 10);
    detail.IndexDefs().Add("ixK", "K", TIndexOptions{});
    detail.BuildTable();
    detail.Open();
    for (const char16_t* k : {u"\u65e5\u672c", u"Otto"}) {
      master.Insert();
      master.FieldByName("K").SetAsWideString(k);
      master.Post();
    }
    for (const char* k : {"??", "Otto"}) {
      detail.Insert();
      detail.FieldByName("Tag").SetAsString(k[0] == '?' ? "marks" : "otto");
      detail.FieldByName("K").SetAsString(k);
      detail.Post();
    }
  }
  {
    TEngineSession s(File, "Reading");
    TDbTable& detail = s.LinkedDetail();
    TDbTable& master = *s.Master;
    EXPECT_TRUE(Tags(detail).empty());
    EXPECT_FALSE(detail.Locate("K", {TVariant("??")}, {})) << "the one record test agrees with the list";
    EXPECT_THROW(detail.Insert(), Exception) << "the key would be stored as \"??\"";
    if (detail.State() == dsInsert)
      detail.Cancel();
    master.Next();
    EXPECT_EQ(Tags(detail), std::vector<std::string>{"otto"});
  }
  TEngineSession s(File, "Checking");
  TDbTable& detail = s.Table("Detail");
  detail.Open();
  EXPECT_EQ(Tags(detail), (std::vector<std::string>{"marks", "otto"}));
}

// Values no field can hold find nothing: NaN would otherwise compare equal to every float, and a
// date-time outside the years 1 to 9999 has no stamp to compare.
TEST_F(ValuesFile, ValuesNoFieldHoldsFindNothing)
{
  TEngineSession s(File, "Writing");
  TDbTable& t = s.Table("Values");
  t.FieldDefs().Add("F", ftFloat);
  t.FieldDefs().Add("DT", ftDateTime);
  t.IndexDefs().Add("ixF", "F", TIndexOptions{});
  t.BuildTable();
  t.Open();
  t.Insert();
  t.FieldByName("F").SetAsFloat(1.5);
  t.FieldByName("DT").SetAsDateTime(EncodeDate(2004, 1, 2));
  t.Post();
  EXPECT_FALSE(t.Locate("F", {TVariant(std::nan(""))}, {}));
  EXPECT_TRUE(t.Lookup("F", {TVariant(std::nan(""))}, "DT").IsNull());
  EXPECT_FALSE(t.Locate("DT", {TVariant(TVarDate{1e12})}, {}));
  EXPECT_FALSE(t.Locate("DT", {TVariant(TVarDate{-1e12})}, {}));
  ASSERT_TRUE(t.Locate("F;DT", {TVariant(1.5), TVariant(TVarDate{EncodeDate(2004, 1, 2)})}, {}));
}

}  // namespace
