// Changing a table's structure beside other programs: the program a test watches is a child of the
// test (fork), and the other program that writes T or changes it whole beside it is a program of
// its own, started by exec (a "table writer" or a "table change"). A whole-table operation is
// refused while another program writes the table, and loses none of that program's rows; an
// in-memory copy is loaded as an open reads the table (a committed journal included) and saved back
// only as the table's one writer; a reader that keeps the table open while another program
// restructures or replaces it is told so on every call, and reads nothing past its buffers.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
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
#include "ProcessRows.h"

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

// Marks that the programs of a test leave for each other in the database's folder.
void Mark(const fs::path& dir, const std::string& name) { std::ofstream(dir / name).put('m'); }
void WaitForMark(const fs::path& dir, const std::string& name)
{
  for (int i = 0; i < 6000 && !fs::exists(dir / name); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!fs::exists(dir / name))
    throw Exception("no mark " + name);
}

// Another program's restructure of T: as many fields as before, Name wider.
void WidenName(TPlace& place)
{
  auto t = place.Table("T");
  t->Open();
  t->Close();
  TFieldDefs& defs = t->OpenedFieldDefs();
  defs[defs.IndexOf("Name")].Size = 36;
  t->AlterStructure(false, "", 512, clNone);
}

// What a test gives a program it starts by exec: "1" for a single-file database or "0" for a
// folder, the folder, then after "|" the program's steps, separated by spaces.
struct TRoleArgument {
  explicit TRoleArgument(const std::string& argument)
      : SingleFile(!argument.empty() && argument[0] == '1'),
        Dir(argument.substr(1, argument.find('|') == std::string::npos ? std::string::npos : argument.find('|') - 1))
  {
    const size_t bar = argument.find('|');
    std::string word;
    for (char c : bar == std::string::npos ? std::string() : argument.substr(bar + 1) + " ")
      if (c != ' ')
        word += c;
      else if (!word.empty())
        Steps.push_back(std::move(word)), word.clear();
  }
  bool SingleFile;
  fs::path Dir;
  std::vector<std::string> Steps;
};

// A program that writes T, step by step: "o" opens T to write ("o?" may find it read-only beside
// another writer, and then only ends; "o!" must find it so, told that T, or in a single file the
// database, is in use), "w<key>" writes a row and commits it ("k<key>" also leaves the mark
// committed-<key>), "i<name>" adds an index on Name, "r" lets the test go on and waits for its go,
// "m<name>" leaves a mark, "a<name>" waits for one, "c" closes T and lets the database go.
const TExecRoleRegistration gWriter("table writer", [](TChildren& test, const std::string& argument) {
  static std::string told;
  SetEngineMessageBox([](const std::string& text) { told += text; });
  const TRoleArgument run(argument);
  TPlace place(run.Dir, run.SingleFile);
  std::unique_ptr<TDbTable> t;
  for (const std::string& step : run.Steps) {
    const std::string what = step.substr(1);
    switch (step[0]) {
    case 'o':
      t = place.Open("T");
      if (what == "!") {
        if (!t->ReadOnly() || !Contains(told, "is in use by another program: it is opened read-only."))
          throw Exception("the writable open beside another program's writer was taken (told \"" + told + "\")");
        return;
      }
      if (t->ReadOnly() && what == "?")
        return;
      if (t->ReadOnly())
        throw Exception("the writer was opened read-only");
      break;
    case 'w':
    case 'k':
      InsertRow(*t, std::stoi(what));
      t->DataManager()->FlushBuffers();
      if (step[0] == 'k')
        Mark(run.Dir, "committed-" + what);
      break;
    case 'i': t->DefineIndex(what, "Name", TIndexOptions{}); break;
    case 'r': test.ReadyAndWait(); break;
    case 'm': Mark(run.Dir, what); break;
    case 'a': WaitForMark(run.Dir, what); break;
    case 'c':
      t.reset();
      place.LetGo();
      break;
    default: throw Exception("no step " + step);
    }
  }
});

// A program that changes T whole, beside programs that keep it open: "widen" (a restructure),
// "widen-and-write" (then row 500 written to the new table), "remove", "drop-index" (ixOrder), or a
// replacement by a table of the same layout: "save-from-memory" (row 600 added), "import" (S's rows),
// "build-anew" (row 700 only).
const TExecRoleRegistration gChange("table change", [](TChildren&, const std::string& argument) {
  SetEngineMessageBox([](const std::string&) {});
  const TRoleArgument run(argument);
  TPlace place(run.Dir, run.SingleFile);
  const std::string op = run.Steps.empty() ? "" : run.Steps[0];
  auto t = place.Table("T");
  if (op == "widen" || op == "widen-and-write") {
    WidenName(place);
    if (op == "widen-and-write") {
      t->Open();
      InsertRow(*t, 500);
    }
  } else if (op == "remove") {
    t->RemoveTable();
  } else if (op == "drop-index") {
    t->RemoveIndex("ixOrder");
  } else if (op == "save-from-memory") {
    t->SetInMemory(true);
    t->Open();
    InsertRow(*t, 600);
    t->SetInMemory(false);
  } else if (op == "import") {
    auto source = place.Open("S");
    TDataSource link;
    link.SetDataSet(source.get());
    std::string log;
    if (!t->ImportFrom(&link, nullptr, log))
      throw Exception("import refused: " + log);
  } else if (op == "build-anew") {
    BuildRowsTable(*t);
    t->Open();
    InsertRow(*t, 700);
  } else {
    throw Exception("no change " + op);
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
        BuildRowsTable(*t);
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

  // What a program started by exec gets to run `steps` on this database (see TRoleArgument).
  std::string RoleArgument(const std::string& steps) const { return (FSingleFile ? "1" : "0") + Dir.string() + "|" + steps; }
  // The writer of T in a program of its own: it writes rows 100 and 101, lets the test go on
  // (twice: once when it has the table, once to wait while the test has another program act),
  // then writes rows 102 and 103 and closes.
  void StartWriter(TChildren& children) { children.StartExec("table writer", RoleArgument("o w100 w101 r r w102 w103 c")); }

  // While the test's first child waits at its ReadyAndWait, a third program (a "table writer") runs
  // `steps` to its end; then the first child goes on, and every program must end well.
  void ThirdProgramWhileTheFirstWaits(TChildren& children, const std::string& steps)
  {
    children.WaitReady(1);
    children.StartExec("table writer", RoleArgument(steps));
    children.WaitFor(1);
    children.LetGo(1);
    std::string reports;
    const std::vector<int> codes = children.Wait(reports);
    EXPECT_EQ(codes, std::vector<int>(codes.size(), 0)) << reports;
  }

  std::set<int> WriterKeys() const { return KeysUpTo(kRows, {100, 101, 102, 103}); }

  // Two readers keep T open while another program makes `change` (a "table change"): each is told `message` on every
  // call until it closes T, then opens it again and reads `after`, every row whole (and what
  // `alsoCheck` asks).
  void RunBesideReaders(const std::string& message, const std::set<int>& after, const std::string& change,
                        const std::function<bool(TDbTable&)>& alsoCheck = {});

  fs::path Dir;
  std::unique_ptr<TPlace> Place;
  bool FSingleFile = false;
};

// A test whose first parameter says whether the database is a single file.
template <class TParams>
class DatabaseParamTest : public StructureProcessesFixture, public testing::TestWithParam<TParams> {
protected:
  void SetUp() override { MakeDatabase(std::get<0>(this->GetParam())); }
  void TearDown() override { RemoveDatabase(); }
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

using WholeTableOperationTest = DatabaseParamTest<std::tuple<bool, TOperation>>;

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

// Each kind of call, twice: every one raises `message`, and none reads past a buffer.
void ExpectToldOnEveryCall(TDbTable& t, const std::string& message)
{
  const std::vector<std::function<void()>> calls = {
      [&] { Keys(t); },
      [&] { t.Last(); },
      [&] { t.Locate("Order", {TVariant(int32_t{3})}, {}); },
      [&] { (void)t.RecordCount(); },
      [&] { t.Refresh(); },
  };
  for (int round = 0; round < 2; ++round)
    for (size_t c = 0; c < calls.size(); ++c) {
      std::string said = "nothing";
      try {
        calls[c]();
      } catch (const std::exception& e) {
        said = e.what();
      }
      if (said != message)
        throw Exception("call " + std::to_string(c) + " said \"" + said + "\"");
    }
}

void StructureProcessesFixture::RunBesideReaders(const std::string& message, const std::set<int>& after,
                                                 const std::string& change,
                                                 const std::function<bool(TDbTable&)>& alsoCheck)
{
  constexpr int kReaders = 2;
  TChildren children;
  for (int r = 0; r < kReaders; ++r)
    children.Start([&] {
      auto t = Place->Open("T", true);
      if (Keys(*t) != KeysUpTo(kRows))
        throw Exception("the reader does not read T as made");
      children.ReadyAndWait();
      ExpectToldOnEveryCall(*t, message);
      t->Close();
      t = Place->Open("T", true);
      if (Keys(*t) != after || (alsoCheck && !alsoCheck(*t)))
        throw Exception("opened again, the reader does not read the new table");
    });
  children.WaitReady(kReaders);
  children.StartExec("table change", RoleArgument(change));
  children.WaitFor(kReaders);
  children.LetGo(kReaders);
  std::string reports;
  const std::vector<int> codes = children.Wait(reports);
  EXPECT_EQ(codes, std::vector<int>(codes.size(), 0)) << reports;
}

class RestructureUnderReadersTest : public StructureProcessesFixture, public testing::TestWithParam<bool> {
protected:
  void SetUp() override { MakeDatabase(GetParam()); }
  void TearDown() override { RemoveDatabase(); }
};

TEST_P(RestructureUnderReadersTest, ReadersAreToldOnEveryCallUntilTheyClose)
{
  // As many fields as before, one of them wider; then a row written to the new table.
  RunBesideReaders(kRestructured, KeysUpTo(kRows, {500}), "widen-and-write",
                   [](TDbTable& t) { return t.FieldByName("Name").Size() == 36; });
}

INSTANTIATE_TEST_SUITE_P(Databases, RestructureUnderReadersTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "SingleFile" : "Folder"; });


// ---------------------------------------------------------------------------------------------
// Closing a table that another program restructured or removed

enum class TLoss { Restructure, Remove };

using CloseAfterLossTest = DatabaseParamTest<std::tuple<bool, TLoss, bool>>;

// The reader keeps T open (filtered, and through a data source) while another program changes it
// whole, then closes it, told first or not: its close goes through whatever the table says, the
// dataset leaves its database, and the same program opens the table again.
TEST_P(CloseAfterLossTest, TheTableClosesAndOpensAgain)
{
  const TLoss loss = std::get<1>(GetParam());
  const bool toldFirst = std::get<2>(GetParam());
  TChildren children;
  children.Start([&] {
    SetEngineMessageBox([](const std::string&) {});
    auto t = Place->Open("T", true);
    TDataSource link;
    link.SetDataSet(t.get());
    t->SetFilter("Order >= 0");
    t->SetFilteredValue(true);
    Keys(*t);
    children.ReadyAndWait();
    if (toldFirst) {
      std::string said;
      try {
        Keys(*t);
      } catch (const std::exception& e) {
        said = e.what();
      }
      const std::string told = loss == TLoss::Remove ? "removed by another program" : kRestructured;
      if (!Contains(said, told))
        throw Exception("the reader was told \"" + said + "\"");
    }
    try {
      t->Close();
    } catch (const std::exception& e) {
      throw Exception(std::string("the close raised \"") + e.what() + "\"");
    }
    if (t->Active())
      throw Exception("the table stayed open");
    link.SetDataSet(nullptr);
    t.reset();
    // Every later open in this program works, through the same database and a new one.
    const std::string table = loss == TLoss::Remove ? "S" : "T";
    auto again = Place->Open(table, true);
    if (Keys(*again).empty())
      throw Exception("opened again, the table reads no rows");
    again.reset();
    Place->LetGo();
    again = Place->Open(table, true);
    if (Keys(*again).empty())
      throw Exception("opened in a new database, the table reads no rows");
  });
  children.WaitReady(1);
  children.StartExec("table change", RoleArgument(loss == TLoss::Remove ? "remove" : "widen"));
  children.WaitFor(1);
  children.LetGo(1);
  std::string reports;
  const std::vector<int> codes = children.Wait(reports);
  EXPECT_EQ(codes, std::vector<int>(codes.size(), 0)) << reports;
}

INSTANTIATE_TEST_SUITE_P(Databases, CloseAfterLossTest,
                         testing::Combine(testing::Bool(), testing::Values(TLoss::Restructure, TLoss::Remove),
                                          testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<bool, TLoss, bool>>& info) {
                           return std::string(std::get<0>(info.param) ? "SingleFile" : "Folder") +
                                  (std::get<1>(info.param) == TLoss::Remove ? "Removed" : "Restructured") +
                                  (std::get<2>(info.param) ? "ToldFirst" : "ClosedAtOnce");
                         });

// ---------------------------------------------------------------------------------------------
// A restructure's claim and the other threads of its program

class ClaimAndThreadsTest : public StructureProcessesFixture, public testing::Test {
protected:
  void SetUp() override { MakeDatabase(false); }
  void TearDown() override { RemoveDatabase(); }
};

// While one thread restructures T, the program opens T to write through another database component
// (from the restructure's progress event) and from a second thread: neither writes under the
// restructure's claim. Then a third program opens T to write. One writer at a time: every row a
// writer committed is there.
TEST_F(ClaimAndThreadsTest, OnlyTheOperationWritesUnderItsClaim)
{
  // A writer's commit, kept as a file beside the database: the table must hold it.
  auto committed = [&](int key) { std::ofstream(Dir / Tagged("committed-", key)).put('k'); };
  auto writeRow = [&](TDbTable& t, int key) {
    InsertRow(t, key);
    t.DataManager()->FlushBuffers();
    committed(key);
  };
  TChildren children;
  children.Start([&] {
    SetEngineMessageBox([](const std::string&) {});
    std::mutex mutex;
    bool asked = false;
    std::condition_variable changed;
    std::string otherSaid;
    TDbSession session(nullptr);
    session.SetSessionName("Second");
    std::unique_ptr<TDbTable> second;
    std::thread thread([&] {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return asked; });
      lock.unlock();
      auto t = std::make_unique<TDbTable>();
      t->SetSessionName("Second");
      t->SetDatabaseName(Dir.string() + "/");
      t->SetTableName("T");
      try {
        t->Open();
        if (!t->ReadOnly())
          writeRow(*t, 200);
      } catch (const std::exception&) {
      }
      second = std::move(t);
    });
    TDbSession otherSession(nullptr);
    otherSession.SetSessionName("Other");
    std::unique_ptr<TDbTable> other;
    auto t = Place->Table("T");
    t->Open();
    t->Close();
    t->OpenedFieldDefs().Add("Extra", ftString, 12);
    t->OnProgress = [&](TDbDataset&, double, TaaProgressProcess) {
      if (other)
        return;
      {
        std::lock_guard<std::mutex> lock(mutex);
        asked = true;
        changed.notify_all();
      }
      // Another database component of this program (its session's), on the restructure's own thread.
      other = std::make_unique<TDbTable>();
      other->SetSessionName("Other");
      other->SetDatabaseName(Dir.string() + "/");
      other->SetTableName("T");
      try {
        other->Open();
        if (!other->ReadOnly())
          writeRow(*other, 210);
      } catch (const std::exception& e) {
        otherSaid = e.what();
      }
    };
    std::string said;
    try {
      t->AlterStructure(false, "", 512, clNone);
    } catch (const std::exception& e) {
      said = e.what();
    }
    thread.join();
    // The test waits for this program before the third starts, whatever became of it.
    children.ReadyAndWait();
    if (!said.empty())
      throw Exception("the restructure said \"" + said + "\"");
    if (!otherSaid.empty() && !Contains(otherSaid, kInUse))
      throw Exception("the other database component was told \"" + otherSaid + "\"");
    // Whoever of this program still writes T writes on beside the third program.
    for (TDbTable* writer : {second.get(), other.get()})
      if (writer && writer->Active() && !writer->ReadOnly()) {
        try {
          writeRow(*writer, writer == second.get() ? 201 : 211);
        } catch (const std::exception& e) {
          if (!Contains(e.what(), kInUse))
            throw;
        }
      }
    other.reset();
    second.reset();
  });
  ThirdProgramWhileTheFirstWaits(children, "o? k300");
  std::set<int> written = KeysUpTo(kRows);
  for (int key : {200, 201, 210, 211, 300})
    if (fs::exists(Dir / Tagged("committed-", key)))
      written.insert(key);
  InChild([&] {
    auto t = Place->Open("T", true);
    if (!t->FindField("Extra"))
      throw Exception("T was not restructured");
    std::string keys;
    for (int key : Keys(*t))
      keys += std::to_string(key) + " ";
    std::string expected;
    for (int key : written)
      expected += std::to_string(key) + " ";
    if (keys != expected)
      throw Exception("T holds " + keys + "but its writers committed " + expected);
  });
}

// A second thread of the restructuring program opens T to write while the restructure holds it
// (through the default session, or a session of its own): the open waits for the restructure to
// end (or is refused as beside another program, and opens again once it has ended), and then
// writes as T's one writer, holding its own writer byte: a third program's writable open is
// refused while the thread's dataset is open, and no committed row is lost.
using ThreadBesideARestructureTest = DatabaseParamTest<std::tuple<bool, bool>>;

TEST_P(ThreadBesideARestructureTest, WaitsThenWritesAsTheOneWriter)
{
  const bool ownSession = std::get<1>(GetParam());
  TChildren children;
  children.Start([&] {
    static std::mutex mutex;
    static std::string told;
    SetEngineMessageBox([](const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex);
      told += text;
    });
    std::condition_variable changed;
    bool asked = false, restructured = false;
    std::string threadSaid;
    std::unique_ptr<TDbSession> session;
    if (ownSession) {
      session = std::make_unique<TDbSession>(nullptr);
      session->SetSessionName("Second");
    }
    std::unique_ptr<TDbTable> second;
    std::thread thread([&] {
      try {
        {
          std::unique_lock<std::mutex> lock(mutex);
          changed.wait(lock, [&] { return asked; });
        }
        auto openT = [&] {
          auto t = Place->Table("T");
          if (ownSession)
            t->SetSessionName("Second");
          t->Open();
          return t;
        };
        second = openT();
        if (second->ReadOnly()) {
          std::unique_lock<std::mutex> lock(mutex);
          if (!Contains(told, kInUse))
            throw Exception("the thread's open was read-only, told \"" + told + "\"");
          changed.wait(lock, [&] { return restructured; });
          lock.unlock();
          second = openT();
        }
        if (second->ReadOnly())
          throw Exception("the thread's open after the restructure was read-only");
        if (!second->FindField("Extra"))
          throw Exception("the thread's open does not read the restructured table");
        InsertRow(*second, 200);
        second->DataManager()->FlushBuffers();
      } catch (const std::exception& e) {
        threadSaid = e.what();
      }
    });
    auto t = Place->Table("T");
    t->Open();
    t->Close();
    t->OpenedFieldDefs().Add("Extra", ftString, 12);
    t->OnProgress = [&](TDbDataset&, double, TaaProgressProcess) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (asked)
          return;
        asked = true;
      }
      changed.notify_all();
      // Time for the thread's open to come while the restructure holds T.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    };
    t->AlterStructure(false, "", 512, clNone);
    {
      std::lock_guard<std::mutex> lock(mutex);
      restructured = true;
    }
    changed.notify_all();
    thread.join();
    if (!threadSaid.empty())
      throw Exception(threadSaid);
    // The third program tries while the thread's dataset is open.
    children.ReadyAndWait();
    InsertRow(*second, 201);
    second->DataManager()->FlushBuffers();
    second.reset();
  });
  ThirdProgramWhileTheFirstWaits(children, "o!");
  InChild([&] {
    auto t = Place->Open("T", true);
    if (!t->FindField("Extra"))
      throw Exception("T was not restructured");
    if (Keys(*t) != KeysUpTo(kRows, {200, 201}))
      throw Exception("T lost rows");
  });
}

INSTANTIATE_TEST_SUITE_P(Databases, ThreadBesideARestructureTest, testing::Combine(testing::Bool(), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<bool, bool>>& info) {
                           return std::string(std::get<0>(info.param) ? "SingleFile" : "Folder") +
                                  (std::get<1>(info.param) ? "OwnSession" : "DefaultSession");
                         });

// ---------------------------------------------------------------------------------------------
// In-memory saves of one program beside another program's writer

using InMemorySavesTest = DatabaseParamTest<std::tuple<bool>>;

// Saves the in-memory copy t, which must be refused as changed by another program since it was
// loaded, naming the changes (the save over `what`).
void ExpectSaveRefusedAsChanged(TDbTable& t, const std::string& what, const std::string& changes)
{
  std::string said;
  try {
    t.SetInMemory(false);
  } catch (const std::exception& e) {
    said = e.what();
  }
  if (!Contains(said, "Table T was changed by another program after it was loaded in memory (" + changes +
                          "): saving it would undo those changes."))
    throw Exception("the save over " + what + " said \"" + said + "\"");
}

// The program's first save is refused while another program writes T; the next in-memory open,
// once that writer has committed more and closed, loads T as it is then, and its save keeps the
// writer's rows. A copy saved after another program committed to T is refused (a folder, where a
// program beside the copy's may write).
TEST_P(InMemorySavesTest, ARefusedCopyIsNeverSavedOverLaterCommits)
{
  const bool singleFile = std::get<0>(GetParam());
  TChildren children;
  children.StartExec("table writer", RoleArgument("o w100 w101 mwriter-ready afirst-refused w102 w103 c mwriter-done"));
  children.Start([&] {
    SetEngineMessageBox([](const std::string&) {});
    WaitForMark(Dir, "writer-ready");
    auto t = Place->Table("T");
    t->SetInMemory(true);
    t->Open();
    // A single-file database that another program writes is opened read-only, its copy too.
    if (!t->ReadOnly())
      InsertRow(*t, 901);
    std::string said;
    try {
      t->SetInMemory(false);
    } catch (const std::exception& e) {
      said = e.what();
    }
    if (!singleFile && !Contains(said, kInUse))
      throw Exception("the first save said \"" + said + "\"");
    t.reset();
    Mark(Dir, "first-refused");
    WaitForMark(Dir, "writer-done");
    t = Place->Table("T");
    t->SetInMemory(true);
    t->Open();
    if (Keys(*t) != KeysUpTo(kRows, {100, 101, 102, 103}))
      throw Exception("the second in-memory open does not read T as the writer left it");
    // (The program's single-file database stays read-only, as it was opened beside the writer.)
    if (singleFile)
      return;
    InsertRow(*t, 902);
    t->SetInMemory(false);
    t.reset();
    // A copy, then another program's commit, then the copy's save.
    t = Place->Table("T");
    t->SetInMemory(true);
    t->Open();
    Mark(Dir, "copy-loaded");
    WaitForMark(Dir, "second-writer-done");
    InsertRow(*t, 903);
    ExpectSaveRefusedAsChanged(*t, "a later commit", "1 change of its records");
  });
  if (!singleFile)
    children.StartExec("table writer", RoleArgument("acopy-loaded o w104 c msecond-writer-done"));
  std::string reports;
  const std::vector<int> codes = children.Wait(reports);
  EXPECT_EQ(codes, std::vector<int>(codes.size(), 0)) << reports;
  InChild([&] {
    auto t = Place->Open("T", true);
    // The rows of the refused copies (901, 903) are not there; the saved copy's (902) is.
    std::set<int> expected = KeysUpTo(kRows, {100, 101, 102, 103});
    if (!singleFile)
      expected.insert({104, 902});
    std::string keys;
    for (int key : Keys(*t))
      keys += std::to_string(key) + " ";
    if (Keys(*t) != expected)
      throw Exception("T holds " + keys);
  });
}

// A copy loaded in memory, then another program adds an index to T (or drops one), then the copy's
// save: refused, and the index stays added (or dropped) for every program. (A folder only: beside
// a program that writes a single-file database, no other program writes it.)
using InMemoryFolderSavesTest = DatabaseParamTest<std::tuple<bool>>;

TEST_P(InMemoryFolderSavesTest, ACopyIsNeverSavedOverAnIndexAddedOrDroppedSinceItWasLoaded)
{
  for (const bool add : {true, false}) {
    SCOPED_TRACE(add ? "index added" : "index dropped");
    const std::string loaded = add ? "copy-loaded-1" : "copy-loaded-2", changed = add ? "changed-1" : "changed-2";
    const int row = add ? 905 : 906;
    TChildren holder, changer;
    holder.Start([&] {
      SetEngineMessageBox([](const std::string&) {});
      auto t = Place->Table("T");
      t->SetInMemory(true);
      t->Open();
      Mark(Dir, loaded);
      WaitForMark(Dir, changed);
      InsertRow(*t, row);
      ExpectSaveRefusedAsChanged(*t, "another program's index change", "its indexes");
    });
    WaitForMark(Dir, loaded);
    changer.StartExec(add ? "table writer" : "table change", RoleArgument(add ? "o iByName c" : "drop-index"));
    EXPECT_EQ(changer.WaitFor(0), 0);
    Mark(Dir, changed);
    std::string reports;
    EXPECT_EQ(holder.Wait(reports), std::vector<int>{0}) << reports;
    changer.Wait(reports);
    InChild([&] {
      auto t = Place->Open("T", true);
      const bool byName = t->IndexDefs().IndexOf("ByName") >= 0, byOrder = t->IndexDefs().IndexOf("ixOrder") >= 0;
      if (!byName || byOrder != add)
        throw Exception(std::string("T has ") + (byName ? "" : "no ") + "ByName and " + (byOrder ? "" : "no ") +
                        "ixOrder");
      if (Keys(*t).count(row))
        throw Exception("the refused copy's row is in T");
    });
  }
}

INSTANTIATE_TEST_SUITE_P(Databases, InMemoryFolderSavesTest, testing::Combine(testing::Values(false)),
                         [](const testing::TestParamInfo<std::tuple<bool>>&) { return std::string("Folder"); });

INSTANTIATE_TEST_SUITE_P(Databases, InMemorySavesTest, testing::Combine(testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<bool>>& info) {
                           return std::get<0>(info.param) ? "SingleFile" : "Folder";
                         });

// ---------------------------------------------------------------------------------------------
// Indexes added and dropped beside another program's writer

using IndexBesideWriterTest = DatabaseParamTest<std::tuple<bool>>;

// Beside T's writer another program adds an index and drops one: refused, in the words of the other
// whole-table operations, and a new program finds the indexes as they were. The writer itself adds
// one: a new program finds it and looks rows up by it.
TEST_P(IndexBesideWriterTest, IsDoneForEveryProgramOrRefused)
{
  TChildren children;
  children.StartExec("table writer", RoleArgument("o r iixWriter c"));
  children.WaitReady(1);
  children.Start([&] {
    SetEngineMessageBox([](const std::string&) {});
    const std::vector<std::function<void()>> changes = {
        [&] { Place->Table("T")->DefineIndex("ixName", "Name", TIndexOptions{}); },
        [&] { Place->Table("T")->RemoveIndex("ixOrder"); },
        [&] {
          auto t = Place->Open("T");
          t->DefineIndex("ixOpen", "Name", TIndexOptions{});
        },
    };
    for (size_t c = 0; c < changes.size(); ++c) {
      std::string said = "nothing";
      try {
        changes[c]();
      } catch (const std::exception& e) {
        said = e.what();
      }
      if (!Contains(said, kInUse))
        throw Exception("change " + std::to_string(c) + " said \"" + said + "\"");
    }
  });
  children.WaitFor(1);
  children.LetGo(1);
  std::string reports;
  const std::vector<int> codes = children.Wait(reports);
  EXPECT_EQ(codes, std::vector<int>(codes.size(), 0)) << reports;
  InChild([&] {
    auto t = Place->Open("T", true);
    for (const char* name : {"ixName", "ixOpen"})
      if (t->IndexDefs().IndexOf(name) >= 0)
        throw Exception(std::string("a new program finds ") + name);
    for (const char* name : {"ixOrder", "ixWriter"})
      if (t->IndexDefs().IndexOf(name) < 0)
        throw Exception(std::string("a new program does not find ") + name);
    t->SetIndexName("ixWriter");
    if (!t->Locate("Name", {TVariant(NameOf(7))}, {}) || t->FieldByName("Order").AsInteger() != 7)
      throw Exception("a lookup by the writer's index does not find its row");
    if (Keys(*t) != KeysUpTo(kRows))
      throw Exception("T lost rows");
  });
}

// An index that T's only writer drops moves the indexes after it, by which the readers' datasets
// know theirs: a reader that kept T open is told as after a restructure.
TEST_P(IndexBesideWriterTest, ReadersOfADroppedIndexAreToldOnEveryCall)
{
  RunBesideReaders(kRestructured, KeysUpTo(kRows), "drop-index",
                   [](TDbTable& t) { return t.IndexDefs().IndexOf("ixOrder") < 0; });
}

INSTANTIATE_TEST_SUITE_P(Databases, IndexBesideWriterTest, testing::Combine(testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<bool>>& info) {
                           return std::get<0>(info.param) ? "SingleFile" : "Folder";
                         });

// ---------------------------------------------------------------------------------------------
// Readers that keep the table open while another program replaces it by one of the same layout

enum class TReplacement { SaveFromMemory, Import, BuildAnew };

using ReplacedUnderReadersTest = DatabaseParamTest<std::tuple<bool, TReplacement>>;

// What T holds once replaced.
std::set<int> KeysAfter(TReplacement replacement)
{
  switch (replacement) {
  case TReplacement::SaveFromMemory: return KeysUpTo(kRows, {600});
  case TReplacement::Import: return KeysUpTo(3);
  case TReplacement::BuildAnew: return {700};
  }
  return {};
}

TEST_P(ReplacedUnderReadersTest, ReadersAreToldOnEveryCallUntilTheyClose)
{
  const TReplacement replacement = std::get<1>(GetParam());
  const char* change = replacement == TReplacement::SaveFromMemory ? "save-from-memory"
                       : replacement == TReplacement::Import       ? "import"
                                                                   : "build-anew";
  RunBesideReaders("Table T was replaced by another program: open it again.", KeysAfter(replacement), change);
}

std::string NameOfReplacement(const testing::TestParamInfo<std::tuple<bool, TReplacement>>& info)
{
  const std::string place = std::get<0>(info.param) ? "SingleFile" : "Folder";
  switch (std::get<1>(info.param)) {
  case TReplacement::SaveFromMemory: return place + "SaveFromMemory";
  case TReplacement::Import: return place + "Import";
  case TReplacement::BuildAnew: return place + "BuildAnew";
  }
  return "?";
}

INSTANTIATE_TEST_SUITE_P(Databases, ReplacedUnderReadersTest,
                         testing::Combine(testing::Bool(), testing::Values(TReplacement::SaveFromMemory, TReplacement::Import,
                                                                           TReplacement::BuildAnew)),
                         NameOfReplacement);

}  // namespace
