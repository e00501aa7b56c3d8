// A table edited, posted and closed while every sync fails, as a dying disk's do (EIO): the post or the close
// says so with the system's reason and the file, instead of a message box or nothing, and the table
// opens afterwards as before the edit or after it.
#include "EditingFixture.h"

#include <cerrno>

#include "storage/base/FileError.h"
#include "storage/container/WriteHook.h"

namespace {
int FailingSync(int, bool)
{
  errno = EIO;
  return -1;
}
}  // namespace

TEST_F(EditingTest, AnEditClosedWhileEverySyncFailsIsReportedWithTheReason)
{
  struct TStore {
    const char* Name;
    std::function<void(TDbTable&)> Place;
    std::string Path;  // the database file (or its journal) the error names; empty: a table file
  };
  fs::create_directories(Dir / "folder");
  const TStore stores[] = {
    {"the single-file database", [](TDbTable& t) { t.SetDatabaseName("_DATA"); }, (Dir / "show.db").string()},
    {"a folder database", [this](TDbTable& t) { t.SetDatabaseName((Dir / "folder").string()); }, ""},
  };
  for (const TStore& store : stores) {
    SCOPED_TRACE(store.Name);
    auto t = std::make_unique<TDbTable>();
    store.Place(*t);
    t->SetTableName("Edited");
    t->FieldDefs().Add("A", ftInteger);
    t->BuildTable();
    t->Open();
    t->Insert();
    t->FieldByName("A").SetAsInteger(3);
    t->Post();
    t->Close();
    t->Open();
    SetFileSyncHook(FailingSync);
    try {
      t->Edit();
      t->FieldByName("A").SetAsInteger(7);
      t->Post();
      t->Close();
      ADD_FAILURE() << "an edit whose syncs fail reported success";
    } catch (const EFileError& e) {
      EXPECT_EQ(e.Code(), EIO);
      if (!store.Path.empty()) EXPECT_TRUE(e.Path() == store.Path || e.Path() == store.Path + "-journal") << e.Path();
      else EXPECT_EQ(fs::path(e.Path()).parent_path(), Dir / "folder") << e.Path();
      EXPECT_EQ(std::string(e.what()), "cannot write " + e.Path() + ": input/output error");
    }
    SetFileSyncHook(nullptr);
    if (t->Active()) {
      // The post failed: the edit is given up and the table closed.
      if (t->State() == dsEdit) t->Cancel();
      t->Close();
    }
    t->Open();
    const int a = t->FieldByName("A").AsInteger();
    EXPECT_TRUE(a == 3 || a == 7) << a;
    t->Close();
  }
}
