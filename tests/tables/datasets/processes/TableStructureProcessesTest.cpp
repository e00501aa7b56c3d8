// Changing a table's structure beside other programs, each a child of the test (fork; T's writer
// beside a whole-table operation a program of its own, started by exec): a
// whole-table operation is refused while another program writes the table, and loses none of
// that program's rows; an in-memory copy is loaded as an open reads the table (a committed journal
// included) and saved back only as the table's one writer; a reader that keeps the table open
// while another program restructures it is told so on every call, and reads nothing past its
// buffers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/db/DataSource.h"
#include "platform/db/Field.h"
#include "platform/runtime/Exception.h"
#include "storage/container/WriteHook.h"
#include "storage/stores/PFSManager.h"
#include "tables/datasets/DbDataset.h"
#include "tables/engine/DataManager.h"
#include "tables/engine/Session.h"
#include "../DatasetFixture.h"
#include "ProcessChildren.h"

namespace {

constexpr int kRows = 20;
constexpr const char* kDatabaseFile = "show.db";
constexpr const char* kInUse = "Table T is in use by another program";
constexpr const char* kRestructured = "Table T was restructured by another program: open it again.";

std::string NameOf(int key) { return Tagged("n", key); }
std::string PicOf(int key) { return std::string(300 + key * 7, static_cast<char>('a' + key % 26)); }

// A folder database, or a single-file one in that folder. A program that only reads opens the
// single file through a read-only database of its own.
class TPlace {
public:
  TPlace(fs::path dir, bool singleFile) : FDir(std::move(dir)), FSingleFile(singleFile) {}

  std::unique_ptr<TDbTable> Table(const std::string& name, bool readOnly = false)
  {
    auto t = std::make_unique<TDbTable>();
    if (!FSingleFile) {
      t->SetDatabaseName(FDir.string() + "/");
    } else if (!readOnly) {
      t->SetDatabaseFileName((FDir / kDatabaseFile).string());
    } else {
      if (!FReaders) {
        FReaders = std::make_unique<TDbDatabase>();
        FReaders->SetDatabaseName("Readers");
        FReaders->SetDatabaseFileName((FDir / kDatabaseFile).string());
        FReaders->ReadOnly = true;
        FReaders->Open();
      }
      t->SetDatabaseName("Readers");
    }
    t->SetTableName(name);
    t->SetReadOnly(readOnly);
    return t;
  }
  std::unique_ptr<TDbTable> Open(const std::string& name, bool readOnly = false)
  {
    auto t = Table(name, readOnly);
    t->Open();
    return t;
  }
  void LetGo()
  {
    FReaders.reset();
    FreeAllDataManagers();
    if (FSingleFile)
      PFSManager().ClosePFS((FDir / kDatabaseFile).string());
  }

private:
  fs::path FDir;
  bool FSingleFile;
  std::unique_ptr<TDbDatabase> FReaders;
};

void InsertRow(TDbTable& t, int key)
{
  t.Insert();
  t.FieldByName("Order").SetAsInteger(key);
  t.FieldByName("Name").SetAsString(NameOf(key));
  t.FieldByName("Pic").SetAsString(PicOf(key));
  t.Post();
}

// The table's keys, each row checked whole (its name and BLOB belong to its key).
std::set<int> Keys(TDbTable& t)
{
  std::set<int> keys;
  for (t.First(); !t.Eof(); t.Next()) {
    const int key = t.FieldByName("Order").AsInteger();
    if (t.FieldByName("Name").AsString() != NameOf(key) ||
        static_cast<TBlobField&>(t.FieldByName("Pic")).AsString() != PicOf(key))
      throw Exception(Tagged("row ", key) + " does not read as written");
    keys.insert(key);
  }
  return keys;
}

std::set<int> KeysUpTo(int count, std::set<int> more = {})
{
  for (int key = 0; key < count; ++key)
    more.insert(key);
  return more;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Runs `work` in a child of its own and waits for it: nothing of the database stays in the test
// process for later children to inherit.
void InChild(const std::function<void()>& work)
{
  TChildren child;
  child.Start(work);
  std::string reports;
  ASSERT_EQ(child.Wait(reports), std::vector<int>{0}) << reports;
}

// The writer of T: it writes rows 100 and 101, lets the test go on (twice: once when it has the
// table, once to wait while the test has another program act), then writes rows 102 and 103 and
// closes. Every one of its writes must succeed. The argument: "1" for a single-file database, "0"
// for a folder, then the folder.
const TExecRoleRegistration gWriter("structure writer", [](TChildren& test, const std::string& argument) {
  TPlace place(argument.substr(1), argument[0] == '1');
  auto t = place.Open("T");
  if (t->ReadOnly())
    throw Exception("the writer was opened read-only");
  for (int key : {100, 101}) {
    InsertRow(*t, key);
    t->DataManager()->FlushBuffers();
  }
  test.ReadyAndWait();
  test.ReadyAndWait();
  for (int key : {102, 103}) {
    InsertRow(*t, key);
    t->DataManager()->FlushBuffers();
  }
  t->Close();
});

class StructureProcessesFixture {
protected:
  void MakeDatabase(bool singleFile)
  {
    FSingleFile = singleFile;
    std::string pattern = (fs::temp_directory_path() / "structure-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
    Place = std::make_unique<TPlace>(Dir, singleFile);
    InChild([&] {
      for (const char* name : {"T", "S"}) {
        auto t = Place->Table(name);
        t->FieldDefs().Add("ID", ftAutoInc);
        t->FieldDefs().Add("Order", ftInteger);
        t->FieldDefs().Add("Name", ftString, 24);
        t->FieldDefs().Add("Pic", ftBlob);
        t->IndexDefs().Add("ixOrder", "Order", TIndexOptions{ixUnique});
        t->BuildTable();
        t->Open();
        for (int key = 0; key < (name[0] == 'T' ? kRows : 3); ++key)
          InsertRow(*t, key);
        t->Close();
      }
      Place->LetGo();
    });
  }
  void RemoveDatabase()
  {
    if (Place)
      Place->LetGo();
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }

  // The writer of T in a program of its own (see WriteBesideTheTest), started by exec.
  void StartWriter(TChildren& children)
  {
    children.StartExec("structure writer", (FSingleFile ? "1" : "0") + Dir.string());
  }

  std::set<int> WriterKeys() const { return KeysUpTo(kRows, {100, 101, 102, 103}); }

  fs::path Dir;
  std::unique_ptr<TPlace> Place;
  bool FSingleFile = false;
};

// ---------------------------------------------------------------------------------------------
// Whole-table operations beside a writer in another process

enum class TOperation { Remove, Rename, RenameOnto, BuildAnew, Restructure, Import, SaveFromMemory, SaveUneditedFromMemory };

const char* NameOfOperation(TOperation op)
{
  switch (op) {
  case TOperation::Remove: return "Remove";
  case TOperation::Rename: return "Rename";
  case TOperation::RenameOnto: return "RenameOnto";
  case TOperation::BuildAnew: return "BuildAnew";
  case TOperation::Restructure: return "Restructure";
  case TOperation::Import: return "Import";
  case TOperation::SaveFromMemory: return "SaveFromMemory";
  case TOperation::SaveUneditedFromMemory: return "SaveUneditedFromMemory";
  }
  return "?";
}

// The operation on T, run by a program beside T's writer: what it said ("" when it was taken).
std::string RunOperation(TPlace& place, TOperation op)
{
  auto t = place.Table("T");
  try {
    switch (op) {
    case TOperation::Remove:
      t->RemoveTable();
      break;
    case TOperation::Rename:
      t->InternalRenameTable("U", false);
      break;
    case TOperation::RenameOnto:
      // Another table takes the name of the one being written.
      place.Table("S")->InternalRenameTable("T", false);
      break;
    case TOperation::BuildAnew:
      t->FieldDefs().Add("Order", ftInteger);
      t->BuildTable();
      break;
    case TOperation::Restructure:
      t->Open();
      t->Close();
      t->OpenedFieldDefs().Add("Extra", ftString, 12);
      t->AlterStructure(false, "", 512, clNone);
      break;
    case TOperation::Import: {
      auto source = place.Open("S");
      TDataSource link;
      link.SetDataSet(source.get());
      std::string log;
      if (!t->ImportFrom(&link, nullptr, log))
        return "import refused: " + log;
      break;
    }
    case TOperation::SaveFromMemory: {
      // Another table of the database open from its own store beside the in-memory one.
      auto other = place.Open("S");
      t->SetInMemory(true);
      t->Open();
      t->Locate("Order", {TVariant(int32_t{0})}, {});
      t->Edit();
      t->FieldByName("Name").SetAsString("saved from memory");
      t->Post();
      t->SetInMemory(false);
      break;
    }
    case TOperation::SaveUneditedFromMemory:
      // An in-memory copy saved back as it was loaded: the save itself is what is refused.
      t->SetInMemory(true);
      t->Open();
      t->SetInMemory(false);
      break;
    }
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// What the operation says beside the writer: a table in use, as a folder's table says it. In a
// single-file database the whole file is the other program's: a rename onto T says so of the
// table renamed, and an in-memory copy, opened read-only there, refuses the edit before any save.
std::string Refusal(bool singleFile, TOperation op)
{
  if (singleFile && op == TOperation::RenameOnto)
    return "Table S is in use by another program";
  if (singleFile && op == TOperation::SaveFromMemory)
    return "Cannot modify a read-only dataset";
  return kInUse;
}

class WholeTableOperationTest : public StructureProcessesFixture,
                                public testing::TestWithParam<std::tuple<bool, TOperation>> {
protected:
  void SetUp() override { MakeDatabase(std::get<0>(GetParam())); }
  void TearDown() override { RemoveDatabase(); }
};

TEST_P(WholeTableOperationTest, IsRefusedBesideAWriterAndLosesNothing)
{
  const bool singleFile = std::get<0>(GetParam());
  const TOperation op = std::get<1>(GetParam());
  TChildren children;
  StartWriter(children);
  children.Go(1);
  children.Start([&] {
    SetEngineMessageBox([](const std::string&) {});
    const std::string said = RunOperation(*Place, op);
    if (said.empty())
      throw Exception("the operation was taken");
    const std::string expected = Refusal(singleFile, op);
    if (!Contains(said, expected))
      throw Exception("it said \"" + said + "\"");
  });
  children.WaitFor(1);
  children.Go(1);
  std::string reports;
  const std::vector<int> codes = children.Wait(reports);
  EXPECT_EQ(codes, std::vector<int>(codes.size(), 0)) << reports;

  InChild([&] {
    if (Place->Table("U")->Exists())
      throw Exception("a table U was made");
    auto t = Place->Open("T");
    if (Keys(*t) != WriterKeys())
      throw Exception("T lost rows");
    if (t->FindField("Extra"))
      throw Exception("T was restructured");
  });
}

INSTANTIATE_TEST_SUITE_P(
    Databases, WholeTableOperationTest,
    testing::Combine(testing::Bool(),
                     testing::Values(TOperation::Remove, TOperation::Rename, TOperation::RenameOnto, TOperation::BuildAnew,
                                     TOperation::Restructure, TOperation::Import, TOperation::SaveFromMemory,
                                     TOperation::SaveUneditedFromMemory)),
    [](const testing::TestParamInfo<std::tuple<bool, TOperation>>& info) {
      return std::string(std::get<0>(info.param) ? "SingleFile" : "Folder") + NameOfOperation(std::get<1>(info.param));
    });

// ---------------------------------------------------------------------------------------------
// An in-memory copy of a folder table with a committed journal

class InMemoryJournalTest : public StructureProcessesFixture, public testing::TestWithParam<bool> {
protected:
  void SetUp() override { MakeDatabase(false); }
  void TearDown() override { RemoveDatabase(); }
};

TEST_P(InMemoryJournalTest, LoadReadsTheJournalAndSaveKeepsIt)
{
  const bool otherTableFirst = GetParam();
  // A writer killed once its group's journal is whole: the group is committed, the files not
  // yet changed.
  InChild([&] {
    auto t = Place->Open("T");
    t->Locate("Order", {TVariant(int32_t{0})}, {});
    t->Edit();
    t->FieldByName("Name").SetAsString("committed");
    t->Post();
    SetFileWriteHook([](const char* what) {
      if (std::string(what) == "journal")
        _exit(0);
    });
    t->DataManager()->FlushBuffers();
    throw Exception("the flush wrote no journal");
  });
  ASSERT_TRUE(fs::exists(Dir / "T.jnl"));

  InChild([&] {
    std::unique_ptr<TDbTable> other;
    if (otherTableFirst)
      other = Place->Open("S");
    auto t = Place->Table("T");
    t->SetInMemory(true);
    t->Open();
    if (!t->Locate("Order", {TVariant(int32_t{0})}, {}) || t->FieldByName("Name").AsString() != "committed")
      throw Exception("the in-memory copy reads \"" + t->FieldByName("Name").AsString() + "\"");
    t->Locate("Order", {TVariant(int32_t{1})}, {});
    t->Edit();
    t->FieldByName("Name").SetAsString("in memory");
    t->Post();
    t->SetInMemory(false);
    t->Close();
    other.reset();
    Place->LetGo();
  });
  EXPECT_FALSE(fs::exists(Dir / "T.jnl"));

  InChild([&] {
    auto t = Place->Open("T");
    std::vector<std::string> names;
    for (int key : {0, 1, 2}) {
      t->Locate("Order", {TVariant(int32_t{key})}, {});
      names.push_back(t->FieldByName("Name").AsString());
    }
    if (names != std::vector<std::string>{"committed", "in memory", NameOf(2)})
      throw Exception("saved rows read " + names[0] + ", " + names[1] + ", " + names[2]);
  });
}

INSTANTIATE_TEST_SUITE_P(Opens, InMemoryJournalTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "AfterAnotherTable" : "FirstOfItsDatabase";
                         });

// ---------------------------------------------------------------------------------------------
// Readers that keep the table open while another program restructures it

class RestructureUnderReadersTest : public StructureProcessesFixture, public testing::TestWithParam<bool> {
protected:
  void SetUp() override { MakeDatabase(GetParam()); }
  void TearDown() override { RemoveDatabase(); }
};

TEST_P(RestructureUnderReadersTest, ReadersAreToldOnEveryCallUntilTheyClose)
{
  constexpr int kReaders = 2;
  TChildren children;
  for (int r = 0; r < kReaders; ++r)
    children.Start([&] {
      auto t = Place->Open("T", true);
      if (Keys(*t) != KeysUpTo(kRows))
        throw Exception("the reader does not read T as made");
      children.ReadyAndWait();
      // Each kind of call, twice: every one raises the same message, and none reads past a buffer.
      const std::vector<std::function<void()>> calls = {
          [&] { Keys(*t); },
          [&] { t->Last(); },
          [&] { t->Locate("Order", {TVariant(int32_t{3})}, {}); },
          [&] { (void)t->RecordCount(); },
          [&] { t->Refresh(); },
      };
      for (int round = 0; round < 2; ++round)
        for (size_t c = 0; c < calls.size(); ++c) {
          std::string said = "nothing";
          try {
            calls[c]();
          } catch (const std::exception& e) {
            said = e.what();
          }
          if (said != kRestructured)
            throw Exception("call " + std::to_string(c) + " said \"" + said + "\"");
        }
      t->Close();
      t = Place->Open("T", true);
      if (Keys(*t) != KeysUpTo(kRows, {500}) || t->FieldByName("Name").Size() != 36)
        throw Exception("opened again, the reader does not read the restructured table");
    });
  children.WaitReady(kReaders);
  // As many fields as before, one of them wider; then a row written to the new table.
  children.Start([&] {
    auto t = Place->Table("T");
    t->Open();
    t->Close();
    TFieldDefs& defs = t->OpenedFieldDefs();
    defs[defs.IndexOf("Name")].Size = 36;
    t->AlterStructure(false, "", 512, clNone);
    t->Open();
    InsertRow(*t, 500);
    t->Close();
  });
  children.WaitFor(kReaders);
  children.LetGo(kReaders);
  std::string reports;
  const std::vector<int> codes = children.Wait(reports);
  EXPECT_EQ(codes, std::vector<int>(codes.size(), 0)) << reports;
}

INSTANTIATE_TEST_SUITE_P(Databases, RestructureUnderReadersTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "SingleFile" : "Folder"; });

}  // namespace
