// A rename of a table of a folder database is one step: a program killed at any of its writes
// (each of its file renames and marks) leaves the table whole under the old name or the new one,
// once either name is opened for writing or built anew, and never split between them. A copy of
// the folder is kept after every write of the rename (what a kill at that moment leaves); the
// same rename cut by a power loss is in PowerLossTest.cpp.
#include <fstream>

#include "../../../storage/container/CrashPoints.h"
#include "RenameStates.h"

namespace {

using RenameStates::CheckCutShortRename;
using RenameStates::Seen;

class RenameCrashTest : public EditingTest {};

TEST_F(RenameCrashTest, AKillAtAnyWriteLeavesTheTableWholeUnderOneName)
{
  const fs::path folder = Dir / "db";
  fs::create_directories(folder);
  {
    TDbTable t;
    t.SetDatabaseName(folder.string());
    t.SetTableName("T");
    t.FieldDefs().Add("ID", ftAutoInc);
    t.FieldDefs().Add("K", ftInteger);
    t.FieldDefs().Add("B", ftBlob);
    t.IndexDefs().Add("ixK", "K", TIndexOptions{ixUnique});
    t.BuildTable();
    t.Open();
    for (int k = 1; k <= 4; ++k) {
      t.Insert();
      t.FieldByName("K").SetAsInteger(k);
      const std::string blob(700 * static_cast<size_t>(k), char('a' + k));
      static_cast<TBlobField&>(t.FieldByName("B")).SetAsString(blob);
      t.Post();
    }
    t.Close();
  }
  const std::string table = Seen(folder, "T", false);
  ASSERT_EQ(table.find("error"), std::string::npos) << table;

  const fs::path pointsDir = Dir / "points";
  {
    TCrashPoints points(pointsDir, [&](const fs::path& into) {
      for (const auto& [name, bytes] : FilesIn(folder))
        std::ofstream(into / name, std::ios::binary) << bytes;
    });
    TDbTable t;
    t.SetDatabaseName(folder.string());
    t.SetTableName("T");
    t.InternalRenameTable("U", false);
    SetFileWriteHook(nullptr);
    ASSERT_EQ(Seen(folder, "U", false), table);
    ASSERT_EQ(Seen(folder, "T", false), "absent");
    // Each of the four content files moved by a rename of its own, between the marks.
    int moves = 0;
    for (const auto& point : points.Points)
      moves += point.first == std::string("rename move");
    ASSERT_EQ(moves, 4);

    bool renamed = false;
    for (size_t i = 0; i < points.Points.size(); ++i) {
      const auto& [what, dir] = points.Points[i];
      SCOPED_TRACE("killed after write " + std::to_string(i) + " (" + what + ")");
      const bool underU = CheckCutShortRename(dir, table);
      // Decided once the new name's move mark is on disk, and never undone after.
      EXPECT_EQ(underU, renamed || what == std::string("move mark"));
      renamed = renamed || underU;
    }
    EXPECT_TRUE(renamed);
  }
}

}  // namespace
