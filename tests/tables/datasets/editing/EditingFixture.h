#pragma once
// Tables made and edited through TDbTable in the "_DATA" single-file database of the dataset
// tests, and small helpers to post records and read them back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/DbError.h"
#include "platform/runtime/Stream.h"
#include "tables/datasets/DbDataset.h"
#include "../DatasetFixture.h"

// The files of a folder by name, with their bytes.
inline std::map<std::string, std::string> FilesIn(const fs::path& dir)
{
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      files[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  return files;
}

// The text of the exception an action raises.
inline auto Raises(const std::string& text) { return testing::ThrowsMessage<Exception>(testing::StrEq(text)); }

// A table component with the protected steps that tests drive directly.
class TEditTable : public TDbTable {
public:
  using TDbTable::TDbTable;
  using TDataSet::RestoreState;
  using TDataSet::SetTempState;
  using TDbDataset::InternalAddRecord;
  using TDbDataset::InternalDelete;
};

class EditingTest : public DatasetTest {
protected:
  // A table created through the dataset from the definitions, then opened on index.
  std::unique_ptr<TEditTable> Create(const std::string& name, const TFieldDefs& fields, const TIndexDefs& indexes,
                                     const std::string& index = "")
  {
    auto t = Component(name);
    t->FieldDefs().Assign(fields);
    t->IndexDefs().Assign(indexes);
    t->BuildTable();
    if (!index.empty())
      t->SetIndexName(index);
    t->Open();
    return t;
  }

  std::unique_ptr<TEditTable> Component(const std::string& name, const std::string& index = "")
  {
    auto t = std::make_unique<TEditTable>();
    t->SetDatabaseName("_DATA");
    t->SetTableName(name);
    if (!index.empty())
      t->SetIndexName(index);
    return t;
  }

  // "Order" and "Name" (string 20), with index "ixOrder" on Order.
  std::unique_ptr<TEditTable> OrderTable(bool unique, const std::vector<int>& orders = {})
  {
    TFieldDefs f;
    f.Add("ID", ftAutoInc);
    f.Add("Order", ftInteger);
    f.Add("Name", ftString, 20);
    TIndexDefs ix;
    ix.Add("ixOrder", "Order", unique ? TIndexOptions{ixUnique} : TIndexOptions{});
    auto t = Create("T", f, ix, "ixOrder");
    for (int order : orders)
      InsertOrder(*t, order);
    return t;
  }

  static void InsertOrder(TDbTable& t, int order, const std::string& name = "")
  {
    t.Insert();
    t.FieldByName("Order").SetAsInteger(order);
    if (!name.empty())
      t.FieldByName("Name").SetAsString(name);
    t.Post();
  }

  // Every record's field in the dataset's order; checks on the way that RecNo follows the walk.
  static std::vector<int> Walk(TDbTable& t, const char* field = "Order")
  {
    std::vector<int> values;
    t.First();
    while (!t.Eof()) {
      values.push_back(t.FieldByName(field).AsInteger());
      EXPECT_EQ(t.RecNo(), static_cast<int>(values.size())) << "reverse map out of step";
      t.Next();
    }
    return values;
  }

  // The same table seen by a fresh dataset, which builds its list from the indexes.
  std::vector<int> WalkFresh(const std::string& table, const std::string& index, const char* field = "Order")
  {
    auto other = Component(table, index);
    other->Open();
    return Walk(*other, field);
  }

  static std::string BlobText(TDbTable& t, const char* field)
  {
    return static_cast<TBlobField&>(t.FieldByName(field)).AsString();
  }
};
