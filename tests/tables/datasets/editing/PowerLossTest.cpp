// A power loss at any moment of a table's creation, of a flush, of a restructure and of a rename
// leaves, after
// the next open, the table as before or as after, never a mix and never a table that cannot be
// opened; in a folder database, and in a single-file one, whose table flushes ride on one commit
// of the container each. The disk is the recording file layer of PowerLossRecorder.h.
#include "EditingFixture.h"

#include <cstdio>

#include "storage/stores/PFSManager.h"
#include "../../../storage/PowerLossRecorder.h"
#include "RenameStates.h"

namespace {

class PowerLossTest : public EditingTest {
protected:
  fs::path Folder() const { return Dir / "db"; }
  // In a single-file database, the file in a folder.
  static constexpr const char* kFile = "show.db";

  std::unique_ptr<TDbTable> At(const fs::path& folder) const
  {
    auto t = std::make_unique<TDbTable>();
    if (FSingleFile)
      t->SetDatabaseFileName((folder / kFile).string());
    else
      t->SetDatabaseName(folder.string());
    t->SetTableName("T");
    return t;
  }

  static void Define(TDbTable& t)
  {
    t.FieldDefs().Add("ID", ftAutoInc);
    t.FieldDefs().Add("K", ftInteger);
    t.FieldDefs().Add("S", ftString, 20);
    t.FieldDefs().Add("B", ftBlob);
    t.IndexDefs().Add("ixK", "K", TIndexOptions{ixUnique});
  }

  static void Put(TDbTable& t, int k, int version)
  {
    t.FieldByName("K").SetAsInteger(k);
    t.FieldByName("S").SetAsString(Tagged("s", k * 100 + version));
    static_cast<TBlobField&>(t.FieldByName("B")).SetAsString(std::string(600 + 300 * static_cast<size_t>(k + version), char('a' + (k + version) % 26)));
  }

  // Field and index names, then every record; "absent" when there is no table; the error else.
  std::string Seen(const fs::path& folder, bool readOnly) const
  {
    std::string seen;
    try {
      auto t = At(folder);
      t->SetReadOnly(readOnly);
      t->Open();
      for (const auto& f : t->Fields())
        seen += f->FieldName + ' ';
      for (int i = 0; i < t->IndexDefs().Count(); ++i)
        seen += t->IndexDefs()[i].Name + ' ';
      for (t->First(); !t->Eof(); t->Next()) {
        seen += '\n';
        for (const auto& f : t->Fields())
          seen += (f->IsNull() ? std::string("-") : f->AsString().substr(0, 24)) + '|';
      }
      t->Close();
    } catch (const std::exception& e) {
      seen = std::string("error: ") + e.what();
      if (seen.find("does not exist.") != std::string::npos)
        seen = "absent";
    }
    if (FSingleFile) {
      // Let go of the file, as another program would find it.
      FreeAllDataManagers();
      PFSManager().ClosePFS((folder / kFile).string());
    }
    return seen;
  }

  // Runs `act` on the folder under the recording layer, then opens every state a power loss
  // could have left: read-only first (which changes nothing), then for writing, each giving
  // `before` or `after`, and no mark or journal is left once opened for writing.
  void Watch(const std::function<void()>& act, const std::string& before)
  {
    std::vector<std::pair<std::string, fs::path>> states;
    {
      TPowerLossRecorder recorder(Folder(), Dir / ("states" + std::to_string(FWatched++)));
      act();
      states = recorder.States;
    }
    const std::string after = Seen(Folder(), false);
    ASSERT_NE(after, before);
    ASSERT_GT(states.size(), 6u);
    int asBefore = 0, asAfter = 0;
    for (const auto& [what, dir] : states) {
      SCOPED_TRACE("power lost after " + what + " (" + dir.filename().string() + ")");
      const std::string readOnly = Seen(dir, true);
      const std::string readWrite = Seen(dir, false);
      EXPECT_TRUE(readWrite == before || readWrite == after) << readWrite;
      if (readOnly.find("was being restructured") == std::string::npos) {
        EXPECT_EQ(readOnly, readWrite);
      }
      (readWrite == before ? asBefore : asAfter) += 1;
      // (A table not there yet is not opened, and keeps its creation mark until it is built.)
      for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (FSingleFile) {
          EXPECT_EQ(name, kFile) << "left behind: " << name;
        } else if (readWrite != "absent") {
          EXPECT_TRUE(name.rfind("T.", 0) == 0 && name.find(".jnl") == std::string::npos &&
                    name.find(".swp") == std::string::npos && name.find(".bld") == std::string::npos)
            << "left behind: " << name;
        }
      }
    }
    EXPECT_GT(asBefore, 0);
    EXPECT_GT(asAfter, 0);
    std::printf("%zu power-loss states: %d as before, %d as after\n", states.size(), asBefore, asAfter);
  }

  // Watches `act` from the table as it stands.
  void WatchChange(const std::function<void()>& act) { Watch(act, Seen(Folder(), false)); }

  void Create() const
  {
    auto t = At(Folder());
    Define(*t);
    t->BuildTable();
  }

  void InsertFive() const
  {
    auto t = At(Folder());
    t->Open();
    for (int k = 1; k <= 5; ++k) {
      t->Insert();
      Put(*t, k, 0);
      t->Post();
    }
    t->Close();
  }

  // Edits the second record; with more, also inserts one and deletes the first, in one flush.
  void Edit(bool more) const
  {
    auto t = At(Folder());
    t->Open();
    t->First();
    t->Next();
    t->Edit();
    Put(*t, 2, 7);
    t->Post();
    if (more) {
      t->Insert();
      Put(*t, 9, 1);
      t->Post();
      t->First();
      t->Delete();
    }
    t->Close();
  }

  int FWatched = 0;
  bool FSingleFile = false;
};

}  // namespace

TEST_F(PowerLossTest, ACreationAFlushAndARestructureAreWholeOrAbsentAfterAPowerLoss)
{
  fs::create_directories(Folder());
  {
    SCOPED_TRACE("creation");
    Watch([&] { Create(); }, "absent");
  }
  InsertFive();
  {
    SCOPED_TRACE("flush");
    WatchChange([&] { Edit(false); });
  }
  {
    SCOPED_TRACE("restructure");
    WatchChange([&] {
      auto t = At(Folder());
      t->Open();
      t->Close();
      t->OpenedFieldDefs().Add("Extra", ftInteger);
      t->OpenedIndexDefs().Add("ixS", "S", {});
      t->AlterStructure(false, "", 512, clNone);
    });
  }
}

TEST_F(PowerLossTest, ATableOfASingleFileDatabaseIsWholeOrAbsentAfterAPowerLoss)
{
  FSingleFile = true;
  fs::create_directories(Folder());
  {
    // The file itself, made and synced before the watch.
    auto t = At(Folder());
    t->FieldDefs().Add("A", ftInteger);
    t->SetTableName("Other");
    t->BuildTable();
    FreeAllDataManagers();
    PFSManager().ClosePFS((Folder() / kFile).string());
  }
  {
    SCOPED_TRACE("creation");
    Watch([&] { Create(); }, "absent");
  }
  {
    SCOPED_TRACE("inserts");
    WatchChange([&] { InsertFive(); });
  }
  {
    SCOPED_TRACE("an edit, an insert and a delete in one flush");
    WatchChange([&] { Edit(true); });
  }
}

TEST_F(PowerLossTest, ARenamedTableIsWholeUnderOneOfItsNamesAfterAPowerLoss)
{
  fs::create_directories(Folder());
  Create();
  InsertFive();
  const std::string table = RenameStates::Seen(Folder(), "T", false);
  std::vector<std::pair<std::string, fs::path>> states;
  {
    TPowerLossRecorder recorder(Folder(), Dir / "states", TPowerLossRecorder::TNames::InAnyOrder);
    TDbTable t;
    t.SetDatabaseName(Folder().string());
    t.SetTableName("T");
    t.InternalRenameTable("U", false);
    states = recorder.States;
  }
  ASSERT_EQ(RenameStates::Seen(Folder(), "U", false), table);
  ASSERT_GT(states.size(), 6u);
  int underT = 0, underU = 0;
  for (const auto& [what, dir] : states) {
    SCOPED_TRACE("power lost after " + what + " (" + dir.filename().string() + ")");
    (RenameStates::CheckCutShortRename(dir, table) ? underU : underT) += 1;
  }
  EXPECT_GT(underT, 0);
  EXPECT_GT(underU, 0);
  std::printf("%zu power-loss states: %d under the old name, %d under the new one\n", states.size(), underT, underU);
}
