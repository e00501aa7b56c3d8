/*
 * Gives each dataset test a fresh temporary folder with an opened database named DataDb, alias
 * _DATA, whose file is show.db there. SetUp makes the folder and opens the database, and tests
 * then build tables through MakeTable and get table components on them through NewTable. TearDown
 * deletes the database, frees every data manager, then removes the folder with everything in it.
 */
#pragma once
// A single-file database "_DATA" in a private folder for the dataset tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/db/FieldDefs.h"
#include "platform/db/IndexDefs.h"
#include "platform/runtime/ByteCodec.h"
#include "tables/engine/DataManager.h"
#include "tables/engine/DatabaseManager.h"
#include "tables/datasets/DbDataset.h"
#include "tables/engine/Session.h"
#include "tables/engine/TableFormat.h"
#include "RawTableWriter.h"

namespace fs = std::filesystem;

// "p" + n, built by appending (GCC 12 warns wrongly on a short literal inserted before a string).
inline std::string Tagged(const char* prefix, int n)
{
  std::string s(prefix);
  s += std::to_string(n);
  return s;
}

class DatasetTest : public testing::Test {
protected:
  void SetUp() override
  {
    std::string pattern = (fs::temp_directory_path() / "datasets-XXXXXX").string();
    // mkdtemp fills in the XXXXXX inside the string's own buffer; a null result fails the test
    // before any database is made.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
    Database = new TDbDatabase(nullptr);
    Database->SetName("DataDb");
    Database->SetDatabaseName("_DATA");
    Database->SetDatabaseFileName((Dir / "show.db").string());
    Database->Open();
  }
  void TearDown() override
  {
    delete Database;
    FreeAllDataManagers();
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }

  // Tables are created through this manager of the open database.
  TDbDatabaseManager* Manager() { return Database->DatabaseManager(); }

  void MakeTable(const std::string& table, const TFieldDefs& fields, const TIndexDefs& indexes, int records,
                 const std::function<void(TRecordImage&, int)>& fill)
  {
    MakeRawTable(Manager(), table, fields, indexes, records, fill);
  }

  // A table component on "_DATA" in the default session.
  std::unique_ptr<TDbTable> NewTable(const std::string& table, const std::string& index = "")
  {
    auto t = std::make_unique<TDbTable>();
    t->SetName("Table1");
    t->SetDatabaseName("_DATA");
    t->SetTableName(table);
    // An empty index name leaves the index unset, so the table reads in its default order.
    if (!index.empty())
      t->SetIndexName(index);
    return t;
  }

  fs::path Dir;
  TDbDatabase* Database = nullptr;
};
