// A database file with a journal beside it that another file's writer left (the file was replaced
// after that writer was killed): opening a table says which journal stands in the way, rather than
// "corrupted database file", and changes nothing.
#include "EditingFixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "storage/container/SingleFileSystem.h"
#include "storage/stores/PFSManager.h"

namespace {
std::vector<char> Bytes(const fs::path& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
}  // namespace

TEST_F(EditingTest, ATableBesideAnotherFilesJournalNamesTheJournal)
{
  const fs::path file = Dir / "mine.db", other = Dir / "other.db";
  for (const fs::path& path : {file, other}) {
    auto t = std::make_unique<TDbTable>();
    t->SetDatabaseFileName(path.string());
    t->SetTableName("T");
    t->FieldDefs().Add("A", ftInteger);
    t->BuildTable();
  }
  FreeAllDataManagers();
  for (const fs::path& path : {file, other}) PFSManager().ClosePFS(path.string());
  // The other file's writer is killed right after a commit: its journal stays.
  const pid_t child = ::fork();
  if (child == 0) {
    TESingleFileSystem container(other.string(), kModeReadWrite, false, "", "", "", 4096, 8, -1);
    int h = container.FileOpen("note", kModeCreate);
    container.FileWrite(h, "left behind", 11);
    container.FileClose(h);
    container.Flush();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(fs::exists(other.string() + "-journal"));
  fs::rename(other.string() + "-journal", file.string() + "-journal");
  const auto before = Bytes(file);
  auto t = std::make_unique<TDbTable>();
  t->SetDatabaseFileName(file.string());
  t->SetTableName("T");
  try {
    t->Open();
    ADD_FAILURE() << "a table was opened through another file's journal";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find(file.string() + "-journal"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Bytes(file), before);
}
