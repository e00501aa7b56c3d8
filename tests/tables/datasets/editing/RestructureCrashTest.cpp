// A restructure reaches the disk as one step: whichever of its writes a crash follows, the table
// opens as it was before or as the restructure made it, never part-filled, and no half-built
// table is left among the database's tables once the table is opened for writing. Each case
// keeps a copy of the database's files after every write of the restructure (what a crash at
// that moment leaves) and opens every copy read-only and read-write.
#include "EditingFixture.h"

#include <fstream>
#include <map>

#include "../../../storage/container/CrashPoints.h"

namespace {

// What a table shows: its field names, then one line per record with every field's value.
struct TSeen {
  std::string Error;
  std::vector<std::string> Lines;
  bool operator==(const TSeen&) const = default;
};

// The parameter: true for a database that is a folder of files, false for a single-file one.
class RestructureCrashTest : public EditingTest, public testing::WithParamInterface<bool> {
protected:
  bool InFolder() const { return GetParam(); }
  // The folder whose files make the database.
  fs::path Store(const fs::path& root) const { return InFolder() ? root / "db" : root; }

  // A table component on the database under `root` (the test's own, or a copy of it, which a
  // single-file database opens as `opened` unless that is open already).
  std::unique_ptr<TDbTable> TableAt(const fs::path& root, const std::string& name, TDbDatabase*& opened)
  {
    auto t = std::make_unique<TDbTable>();
    if (InFolder()) {
      t->SetDatabaseName(Store(root).string());
    } else if (root == Dir) {
      t->SetDatabaseName("_DATA");
    } else if (!opened) {
      opened = new TDbDatabase(nullptr);
      opened->SetName("CopyDb");
      opened->SetDatabaseName("_COPY");
      opened->SetDatabaseFileName((root / "show.db").string());
      opened->Open();
      t->SetDatabaseName("_COPY");
    } else {
      t->SetDatabaseName("_COPY");
    }
    t->SetTableName(name);
    return t;
  }

  TSeen Seen(const fs::path& root, bool readOnly, bool* leftover = nullptr)
  {
    TSeen seen;
    TDbDatabase* db = nullptr;
    try {
      auto t = TableAt(root, "T", db);
      t->SetReadOnly(readOnly);
      t->Open();
      std::string names;
      for (const auto& f : t->Fields())
        names += f->FieldName + ' ';
      for (int i = 0; i < t->IndexDefs().Count(); ++i)
        names += t->IndexDefs()[i].Name + ' ';
      seen.Lines.push_back(names);
      for (t->First(); !t->Eof(); t->Next()) {
        std::string line;
        for (const auto& f : t->Fields())
          line += (f->IsNull() ? std::string("-") : f->AsString()) + '|';
        seen.Lines.push_back(line);
      }
      t->Close();
      if (leftover) {
        *leftover = TableAt(root, "T_rebuild", db)->Exists();
      }
    } catch (const std::exception& e) {
      seen.Error = e.what();
    }
    delete db;
    return seen;
  }
};

TEST_P(RestructureCrashTest, EveryCrashPointOpensAsTheOldTableOrTheNewOne)
{
  if (InFolder())
    fs::create_directories(Store(Dir));
  TDbDatabase* none = nullptr;
  {
    auto t = TableAt(Dir, "T", none);
    t->FieldDefs().Add("ID", ftAutoInc);
    t->FieldDefs().Add("K", ftInteger);
    t->FieldDefs().Add("S", ftString, 20);
    t->FieldDefs().Add("B", ftBlob);
    t->IndexDefs().Add("ixK", "K", TIndexOptions{ixUnique});
    t->BuildTable();
    t->Open();
    for (int i = 1; i <= 5; ++i) {
      t->Insert();
      t->FieldByName("K").SetAsInteger(i * 10);
      t->FieldByName("S").SetAsString(Tagged("s", i));
      static_cast<TBlobField&>(t->FieldByName("B")).SetAsString(std::string(900 * static_cast<size_t>(i), char('a' + i)));
      t->Post();
    }
    t->Close();
  }
  const TSeen before = Seen(Dir, false);
  ASSERT_TRUE(before.Error.empty()) << before.Error;

  const fs::path pointsDir = Dir / "points";
  TCrashPoints points(pointsDir, [&](const fs::path& into) {
    for (const auto& [name, bytes] : FilesIn(Store(Dir)))
      std::ofstream(into / name, std::ios::binary) << bytes;
  });
  {
    auto t = TableAt(Dir, "T", none);
    t->Open();
    t->Close();
    t->OpenedFieldDefs().Add("Extra", ftInteger);
    t->OpenedIndexDefs().Add("ixS", "S", {});
    t->AlterStructure(false, "", 512, clNone);
  }
  SetFileWriteHook(nullptr);
  const TSeen after = Seen(Dir, false);
  ASSERT_TRUE(after.Error.empty()) << after.Error;
  ASSERT_NE(after, before);
  ASSERT_GT(points.Points.size(), 5u);

  // The table turns new once the swap mark is whole on disk (at the write that names it), or in
  // a single-file database once the one commit that holds the whole swap is, and never back.
  bool swapped = false;
  for (size_t i = 0; i < points.Points.size(); ++i) {
    const auto& [what, dir] = points.Points[i];
    SCOPED_TRACE("crash after write " + std::to_string(i) + " (" + what + ")");
    const fs::path root = dir.parent_path() / ("root" + std::to_string(i));
    fs::create_directories(Store(root));
    fs::rename(dir, Store(root) == root ? root / "x" : Store(root));
    if (Store(root) == root)
      for (const auto& entry : fs::directory_iterator(root / "x"))
        fs::rename(entry.path(), root / entry.path().filename());
    const auto files = FilesIn(Store(root));
    const TSeen readOnly = Seen(root, true);
    if (InFolder()) {
      EXPECT_EQ(FilesIn(Store(root)), files) << "a read-only open changed the files";
    }
    bool leftover = true;
    const TSeen readWrite = Seen(root, false, &leftover);
    EXPECT_TRUE(readWrite == before || readWrite == after) << readWrite.Error;
    swapped = swapped || readWrite == after;
    EXPECT_EQ(readWrite, (swapped || (InFolder() && what == std::string("swap mark"))) ? after : before)
        << readWrite.Error;
    if (!readOnly.Error.empty())
      EXPECT_THAT(readOnly.Error, testing::HasSubstr("was being restructured when the program stopped"));
    else
      EXPECT_EQ(readOnly, readWrite);
    EXPECT_FALSE(leftover) << "the half-built table is still there";
    EXPECT_EQ(Seen(root, true), readWrite);
    if (InFolder()) {
      for (const char* ext : {".swp", ".bld", ".jnl"})
        EXPECT_FALSE(fs::exists(Store(root) / (std::string("T") + ext))) << ext;
    }
  }
  EXPECT_TRUE(swapped);
}

INSTANTIATE_TEST_SUITE_P(Stores, RestructureCrashTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Folder" : "SingleFile"; });

}  // namespace
