// The player's row beside another program that rewrites the show's pictures: a picture whose value
// later commits wrote over after the player read its row is read with its row again, caption and
// picture of one commit, never refused as a damaged slide. The other program is this test program
// started again by exec, running the role test alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/DataModule.h"
#include "platform/db/Field.h"
#include "platform/runtime/Stream.h"
#include "support/ScratchDir.h"
#include "tables/datasets/DbDataset.h"
#include "tables/engine/DataManager.h"
#include "tables/engine/Session.h"

namespace {

// Slide `order`'s picture and caption as version `version` of the show has them.
std::string Picture(int order, int version) { return std::string(2000 + order * 10, char('a' + version)) + std::to_string(order); }
std::string Caption(int version) { return "version " + std::to_string(version); }

const char* const kEditorFile = "SLIDE_ROW_EDITOR_FILE";

// Every slide rewritten to `version` and committed, as an editor of the show would.
void RewriteShow(const std::string& file, int version) {
  TDbDatabase database(nullptr);
  database.SetDatabaseName("_EDITOR");
  database.SetDatabaseFileName(file);
  TDbTable table(nullptr);
  table.SetDatabaseName("_EDITOR");
  table.SetTableName("Data");
  table.SetIndexName("ixOrder");
  table.Open();
  for (table.First(); !table.Eof(); table.Next()) {
    table.Edit();
    table.FieldByName("Comment").SetAsString(Caption(version));
    static_cast<TBlobField&>(table.FieldByName("Image")).SetAsString(Picture(table.FieldByName("Order").AsInteger(), version));
    table.Post();
  }
  table.Close();
  FreeAllDataManagers();
}

// The other program: three versions of the show, each committed (the last takes blocks that the
// first one's pictures held). Run only when the test starts it.
TEST(SlideRowEditorRole, Run) {
  const char* file = std::getenv(kEditorFile);
  if (!file) GTEST_SKIP() << "run by SlideRow tests only";
  for (int version = 1; version <= 3; ++version) RewriteShow(file, version);
}

TEST(SlideRow, APictureWrittenOverSinceItsRowWasReadIsReadWithItsRowAgain) {
  TScratchDir scratch;
  const std::string file = (scratch.Dir / "show.db").string();
  {
    TDbDatabase database(nullptr);
    database.SetDatabaseName("_MAKER");
    database.SetDatabaseFileName(file);
    TDbTable table(nullptr);
    table.SetDatabaseName("_MAKER");
    table.SetTableName("Data");
    table.FieldDefs().Add("ID", ftAutoInc);
    table.FieldDefs().Add("Order", ftInteger);
    table.FieldDefs().Add("Comment", ftString, 20);
    table.FieldDefs().Add("Image", ftBlob);
    table.IndexDefs().Add("ixOrder", "Order", TIndexOptions{ixUnique});
    table.BuildTable();
    table.Open();
    for (int order = 0; order < 4; ++order) {
      table.Insert();
      table.FieldByName("Order").SetAsInteger(order);
      table.FieldByName("Comment").SetAsString(Caption(0));
      static_cast<TBlobField&>(table.FieldByName("Image")).SetAsString(Picture(order, 0));
      table.Post();
    }
    table.Close();
  }
  FreeAllDataManagers();

  TDataModuleView module(nullptr);
  ASSERT_TRUE(module.OpenShow(file, true));
  module.First();
  for (int i = 0; i < 3; ++i) module.Next();
  ASSERT_EQ(module.FieldText("Comment"), Caption(0));

  const std::string editor = "env " + std::string(kEditorFile) + "=" + file + " /proc/" + std::to_string(getpid()) +
                             "/exe --gtest_filter=SlideRowEditorRole.Run >/dev/null 2>&1";
  ASSERT_EQ(std::system(editor.c_str()), 0);

  std::string picture;
  ASSERT_NO_THROW({
    std::unique_ptr<TStream> blob = module.OpenBlob("Image");
    picture.resize(static_cast<size_t>(blob->Size()));
    blob->ReadBuffer(picture.data(), blob->Size());
  });
  // Read again from the commit now seen: the caption shown with the picture is that commit's too.
  EXPECT_EQ(module.FieldText("Comment"), Caption(3));
  EXPECT_EQ(picture, Picture(3, 3));
}

}  // namespace
