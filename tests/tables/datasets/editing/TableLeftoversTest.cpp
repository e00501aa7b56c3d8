// What a user meets around a table's own files in a folder database: a restructure stopped after
// its swap mark, then the table deleted, built anew or renamed; a crash while a table is built;
// Exists on a folder named by its path. Each time the usual steps give the table the user asked
// for, never an older one or a mix.
#include "EditingFixture.h"

#include <fstream>
#include <map>

#include "../../../storage/container/CrashPoints.h"

namespace {

class TRenamingTable : public TDbTable {
public:
  using TDbDataset::InternalRenameTable;
};

void CopyFolder(const fs::path& from, const fs::path& to)
{
  fs::create_directories(to);
  for (const auto& [name, bytes] : FilesIn(from))
    std::ofstream(to / name, std::ios::binary) << bytes;
}

class TableLeftoversTest : public EditingTest {
protected:
  fs::path Folder() const { return Dir / "db"; }

  static std::unique_ptr<TRenamingTable> At(const fs::path& folder, const std::string& name)
  {
    auto t = std::make_unique<TRenamingTable>();
    t->SetDatabaseName(folder.string());
    t->SetTableName(name);
    return t;
  }

  // Table `name` with K integer and B BLOB, and the given keys.
  static void Build(const fs::path& folder, const std::string& name, const std::vector<int>& keys)
  {
    auto t = At(folder, name);
    t->FieldDefs().Add("ID", ftAutoInc);
    t->FieldDefs().Add("K", ftInteger);
    t->FieldDefs().Add("B", ftBlob);
    t->BuildTable();
    t->Open();
    for (int k : keys) {
      t->Insert();
      t->FieldByName("K").SetAsInteger(k);
      static_cast<TBlobField&>(t->FieldByName("B")).SetAsString(std::string(700 + 40 * static_cast<size_t>(k), char('a' + k % 26)));
      t->Post();
    }
    t->Close();
  }

  // Field names, then every record's values; or the open's error.
  static std::vector<std::string> Seen(const fs::path& folder, const std::string& name)
  {
    std::vector<std::string> lines;
    try {
      auto t = At(folder, name);
      t->Open();
      std::string names;
      for (const auto& f : t->Fields())
        names += f->FieldName + ' ';
      lines.push_back(names);
      for (t->First(); !t->Eof(); t->Next()) {
        std::string line;
        for (const auto& f : t->Fields())
          line += (f->IsNull() ? std::string("-") : f->AsString().substr(0, 20)) + '|';
        lines.push_back(line);
      }
      t->Close();
    } catch (const std::exception& e) {
      lines = {std::string("error: ") + e.what()};
    }
    return lines;
  }
};

}  // namespace

// A restructure stopped right after its swap mark reached the disk. Deleting the table then
// leaves no table; building a new one gives the new one; renaming gives the restructured table
// whole under the new name. None of them leaves a mark, a journal or the half-built table.
TEST_F(TableLeftoversTest, ARestructureStoppedAfterItsSwapMarkNeverComesBack)
{
  fs::create_directories(Folder());
  Build(Folder(), "T", {1, 2, 3});
  fs::path stopped;
  {
    TCrashPoints points(Dir / "points", [&](const fs::path& into) { CopyFolder(Folder(), into); });
    auto t = At(Folder(), "T");
    t->Open();
    t->Close();
    t->OpenedFieldDefs().Add("Extra", ftInteger);
    t->AlterStructure(false, "", 512, clNone);
    for (const auto& [what, dir] : points.Points)
      if (what == "swap mark")
        stopped = dir;
  }
  ASSERT_FALSE(stopped.empty());
  const std::vector<std::string> restructured = Seen(Folder(), "T");
  ASSERT_EQ(restructured.size(), 4u);
  ASSERT_EQ(restructured[0], "K B Extra ID ");

  struct Case {
    const char* name;
    std::function<void(const fs::path&)> act;
    const char* table;      // the table to look at afterwards
    bool fresh;             // it is the newly built table
  };
  const Case cases[] = {
      {"RemoveTable", [](const fs::path& folder) { At(folder, "T")->RemoveTable(); }, "T", false},
      {"BuildTable of a new T", [](const fs::path& folder) { Build(folder, "T", {7}); }, "T", true},
      {"RemoveTable, then BuildTable of a new T",
       [](const fs::path& folder) {
         At(folder, "T")->RemoveTable();
         Build(folder, "T", {7});
       },
       "T", true},
      {"RenameTable to U", [](const fs::path& folder) { At(folder, "T")->InternalRenameTable("U", false); }, "U", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = Dir / ("case" + std::to_string(n++));
    CopyFolder(stopped, folder);
    c.act(folder);
    const std::vector<std::string> seen = Seen(folder, c.table);
    if (std::string(c.name) == "RemoveTable") {
      EXPECT_FALSE(At(folder, "T")->Exists());
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_THAT(seen[0], testing::HasSubstr("does not exist"));
    } else if (c.fresh) {
      ASSERT_EQ(seen.size(), 2u);
      EXPECT_EQ(seen[0], "K B ID ");
      EXPECT_THAT(seen[1], testing::StartsWith("7|"));
    } else {
      EXPECT_EQ(seen, restructured);
    }
    for (const auto& [name, bytes] : FilesIn(folder)) {
      EXPECT_EQ(name.find("rebuild"), std::string::npos) << name;
      for (const char* ext : {".swp", ".bld", ".jnl"})
        EXPECT_FALSE(name.size() > 4 && name.substr(name.size() - 4) == ext) << name;
    }
  }
}

// Killed at any write while a table is being built: Exists agrees with the open, and the usual
// "if not Exists then BuildTable; Open" gives the table.
TEST_F(TableLeftoversTest, ATableCaughtInItsCreationIsBuiltByTheUsualSteps)
{
  fs::create_directories(Folder());
  TCrashPoints points(Dir / "points", [&](const fs::path& into) { CopyFolder(Folder(), into); });
  Build(Folder(), "T", {});
  SetFileWriteHook(nullptr);
  ASSERT_GT(points.Points.size(), 3u);
  int absent = 0, present = 0;
  for (size_t i = 0; i < points.Points.size(); ++i) {
    const auto& [what, dir] = points.Points[i];
    SCOPED_TRACE("killed after write " + std::to_string(i) + " (" + what + ")");
    const bool exists = At(dir, "T")->Exists();
    (exists ? present : absent) += 1;
    auto readOnly = At(dir, "T");
    readOnly->SetReadOnly(true);
    bool opens = true;
    try {
      readOnly->Open();
      readOnly->Close();
    } catch (const std::exception&) {
      opens = false;
    }
    EXPECT_EQ(opens, exists);
    auto t = At(dir, "T");
    if (!t->Exists()) {
      t->FieldDefs().Add("ID", ftAutoInc);
      t->FieldDefs().Add("K", ftInteger);
      t->FieldDefs().Add("B", ftBlob);
      t->BuildTable();
    }
    ASSERT_NO_THROW(t->Open());
    EXPECT_EQ(t->FieldCount(), 3);
    t->Close();
  }
  EXPECT_GT(absent, 0);
  EXPECT_GT(present, 0);
}

// A folder database named by its path, with no database component open: Exists sees a whole
// table, and "if not Exists then BuildTable" keeps its records.
TEST_F(TableLeftoversTest, ExistsOnAFolderNamedByItsPathSeesAWholeTable)
{
  fs::create_directories(Folder());
  Build(Folder(), "T", {1, 2, 3});
  for (int run = 0; run < 2; ++run) {
    // As in a new run of the program: no database component of the session is left over.
    const std::vector<TDbDatabase*> left = Sessions().Default()->Databases();
    for (TDbDatabase* db : left)
      if (db->Temporary)
        delete db;
    auto t = At(Folder(), "T");
    EXPECT_TRUE(t->Exists());
    if (!t->Exists()) {
      t->FieldDefs().Add("ID", ftAutoInc);
      t->FieldDefs().Add("K", ftInteger);
      t->BuildTable();
    }
    t->Open();
    EXPECT_EQ(t->RecordCount(), 3);
    t->Close();
  }
  EXPECT_FALSE(At(Folder(), "Missing")->Exists());
}
