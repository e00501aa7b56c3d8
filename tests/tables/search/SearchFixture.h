#pragma once
// A single-file database "_DATA" in a private folder with a small "People" table made by the
// engine's table builder, for the filter, locate, range and master-detail tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/DataSource.h"
#include "platform/db/FieldDefs.h"
#include "platform/db/IndexDefs.h"
#include "tables/engine/DataManager.h"
#include "tables/engine/DatabaseManager.h"
#include "tables/datasets/DbDataset.h"
#include "tables/engine/Session.h"
#include "tables/writes/TableBuilder.h"

namespace fs = std::filesystem;

// One row of "People"; an empty optional is NULL.
struct TPerson {
  std::optional<std::string> Name;
  std::optional<int> Age;
  std::optional<std::string> Dept;
  std::optional<std::string> Notes;  // memo
  std::optional<std::u16string> WName;
};

// Row i has record ID i + 1.
inline const std::vector<TPerson>& People()
{
  static const std::vector<TPerson> rows = {
      {"Jo", 25, "Sales", "call back urgent", u"J\u00f6rg"},
      {"John", 31, "Sales", std::nullopt, u"jan"},
      {"Joanna", 17, "IT", "nothing", u"Jo"},
      {"JOHN", std::nullopt, "IT", "urgent!", std::nullopt},
      {"O'Brien", 45, "Sales", std::nullopt, u"Otto"},
      {"Ann", 29, "HR", "ok", u"Anne"},
      {"Bob", std::nullopt, "HR", std::nullopt, u"Bo"},
      {"jo", 52, "IT", "later", u"jo"},
      {std::nullopt, 40, std::nullopt, "Urgent matter", std::nullopt},
      {"Anna", 30, "Sales", "Urgent call", u"Ana"},
  };
  return rows;
}

class SearchTest : public testing::Test {
protected:
  void SetUp() override
  {
    std::string pattern = (fs::temp_directory_path() / "search-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
    Database = new TDbDatabase(nullptr);
    Database->SetName("SearchDb");
    Database->SetDatabaseName("_DATA");
    Database->SetDatabaseFileName((Dir / "search.db").string());
    Database->Open();
    BuildPeople();
  }
  void TearDown() override
  {
    Tables.clear();
    delete Database;
    FreeAllDataManagers();
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }

  void BuildPeople()
  {
    TFieldDefs f;
    f.Add("ID", ftAutoInc);
    f.Add("Name", ftString, 20);
    f.Add("Age", ftInteger);
    f.Add("Dept", ftString, 10);
    f.Add("Notes", ftMemo);
    f.Add("WName", ftWideString, 20);
    TIndexDefs ix;
    ix.Add("ixName", "Name", TIndexOptions{});
    ix.Add("ixAge", "Age", TIndexOptions{});
    ix.Add("ixDeptAge", "Dept;Age", TIndexOptions{});
    TTableBuilder b(*Database->DatabaseManager(), "People", f, ix);
    for (const TPerson& p : People()) {
      if (p.Name)
        b.SetString("Name", *p.Name);
      if (p.Age)
        b.SetInteger("Age", *p.Age);
      if (p.Dept)
        b.SetString("Dept", *p.Dept);
      if (p.Notes)
        b.SetBlob("Notes", *p.Notes);
      if (p.WName)
        b.SetWideString("WName", *p.WName);
      b.Post();
    }
    b.Close();
  }

  // An open table on "_DATA", owned by the fixture.
  TDbTable& Open(const std::string& table = "People", const std::string& index = "")
  {
    auto t = std::make_unique<TDbTable>();
    t->SetDatabaseName("_DATA");
    t->SetTableName(table);
    if (!index.empty())
      t->SetIndexName(index);
    t->Open();
    Tables.push_back(std::move(t));
    return *Tables.back();
  }

  // A table on "_DATA" that follows source through masterFields on index, owned by the fixture.
  TDbTable& OpenDetail(TDataSource& source, const std::string& index, const std::string& masterFields,
                       const std::string& table = "People")
  {
    auto d = std::make_unique<TDbTable>();
    d->SetDatabaseName("_DATA");
    d->SetTableName(table);
    d->SetIndexName(index);
    d->SetMasterSource(&source);
    d->SetMasterFields(masterFields);
    d->Open();
    Tables.push_back(std::move(d));
    return *Tables.back();
  }

  // Activates the key range low..high on an integer field of the current index.
  static void SetIntRange(TDbTable& t, const char* field, int low, bool lowExclusive, int high, bool highExclusive)
  {
    t.StartRangeLow();
    t.FieldByName(field).SetAsInteger(low);
    t.SetRangeBoundExclusive(1, lowExclusive);
    t.StartRangeHigh();
    t.FieldByName(field).SetAsInteger(high);
    t.SetRangeBoundExclusive(2, highExclusive);
    t.ActivateRange();
  }

  // The record IDs the dataset shows, in cursor order.
  static std::vector<int> Ids(TDbTable& t)
  {
    std::vector<int> ids;
    t.First();
    while (!t.Eof()) {
      ids.push_back(t.FieldByName("ID").AsInteger());
      t.Next();
    }
    return ids;
  }
  static int CurrentId(TDbTable& t) { return t.FieldByName("ID").AsInteger(); }

  fs::path Dir;
  TDbDatabase* Database = nullptr;
  std::vector<std::unique_ptr<TDbTable>> Tables;
};
