// A single-file database made anew by a rename over its name (here with the same content, as a
// copy put into place) while programs open it, write and read it, each a program of its own
// started by exec. The file is never damaged: a program that meets a file replaced at its name
// (while it opened it, or while a writer of the file it replaced still keeps its journal beside
// the name) is told so and to open it again; never that the file is corrupted, that its journal
// cannot be applied, nor a read error from a journal of the other file read into this one.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "platform/db/Field.h"
#include "storage/stores/PFSManager.h"
#include "tables/datasets/DbDataset.h"
#include "tables/engine/DataManager.h"
#include "tables/engine/Session.h"
#include "../DatasetFixture.h"
#include "ProcessChildren.h"

namespace {

constexpr const char* kReplaced = ": the file was replaced while it was being opened: open it again.";

std::string ReadAll(const fs::path& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Puts a copy of the database as it was made into place by a rename, over and over, until the
// file "stop" is there. The argument: the database's path.
const TExecRoleRegistration gRecreator("re-creator", [](TChildren& test, const std::string& path) {
  const std::string made = ReadAll(path + ".made");
  test.ReadyAndWait();
  const fs::path stop = fs::path(path).parent_path() / "stop";
  for (int n = 0; !fs::exists(stop) && n < 200000; ++n) {
    std::ofstream(path + ".copy", std::ios::binary) << made;
    if (std::rename((path + ".copy").c_str(), path.c_str()) != 0)
      throw Exception("the rename failed");
  }
});

// Opens T of the database, writes three rows with BLOBs in three commits (or, opened read-only
// beside another program's writer, reads every row and BLOB), and closes it; 120 times. Whatever
// fails must say that the file was replaced. The argument: the database's path.
const TExecRoleRegistration gUser("database user", [](TChildren& test, const std::string& path) {
  SetEngineMessageBox([](const std::string&) {});
  test.ReadyAndWait();
  std::map<std::string, int> said;
  for (int n = 0; n < 120; ++n) {
    std::string step = "open";
    try {
      TDbTable t;
      t.SetDatabaseFileName(path);
      t.SetTableName("T");
      t.Open();
      step = t.ReadOnly() ? "read" : "write";
      if (!t.ReadOnly()) {
        for (int k = 0; k < 3; ++k) {
          t.Insert();
          t.FieldByName("K").SetAsInteger(n);
          static_cast<TBlobField&>(t.FieldByName("B")).SetAsString(std::string(40000, char('a' + k)));
          t.Post();
          t.DataManager()->FlushBuffers();
        }
      } else {
        for (t.First(); !t.Eof(); t.Next())
          (void)static_cast<TBlobField&>(t.FieldByName("B")).AsString();
      }
      step = "close";
      t.Close();
    } catch (const std::exception& e) {
      const std::string text = e.what();
      if (text.find(kReplaced) == std::string::npos)
        ++said[step + ": " + text];
    }
    FreeAllDataManagers();
    PFSManager().ClosePFS(path);
  }
  std::string wrong;
  for (const auto& [text, count] : said)
    wrong += std::to_string(count) + " x " + text + "; ";
  if (!wrong.empty())
    throw Exception(wrong);
});

TEST(RecreatedDatabase, ProgramsBesideARenameOverTheFileAreToldItWasReplacedNeverThatItIsDamaged)
{
  std::string pattern = (fs::temp_directory_path() / "recreated-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  const std::string path = (dir / "show.db").string();
  {
    TChildren maker;
    maker.Start([&] {
      TDbTable t;
      t.SetDatabaseFileName(path);
      t.SetTableName("T");
      t.FieldDefs().Add("ID", ftAutoInc);
      t.FieldDefs().Add("K", ftInteger);
      t.FieldDefs().Add("B", ftBlob);
      t.BuildTable();
    });
    std::string reports;
    ASSERT_EQ(maker.Wait(reports), std::vector<int>{0}) << reports;
  }
  fs::copy_file(path, path + ".made");
  TChildren children;
  children.StartExec("re-creator", path);
  constexpr int kUsers = 3;
  for (int u = 0; u < kUsers; ++u)
    children.StartExec("database user", path);
  children.Go(1 + kUsers);
  for (int u = 1; u <= kUsers; ++u)
    children.WaitFor(static_cast<size_t>(u));
  std::ofstream(dir / "stop") << "stop";
  std::string reports;
  const std::vector<int> codes = children.Wait(reports);
  EXPECT_EQ(codes, std::vector<int>(codes.size(), 0)) << reports;
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
