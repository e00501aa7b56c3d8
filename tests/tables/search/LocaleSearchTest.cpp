// Searches under the user's locale, each run in a program of its own (the locale is read from the
// environment once per process): filters, ranges, Locate and key finds give the records that a
// scan comparing with the table's collation gives; a unique index tells apart texts that differ
// by one control byte; the commit at exit runs with the code pages still there; a table written
// under one locale gives the same records under another.
//
// The test re-runs its own executable (exec, with LC_ALL set) on the LocaleChild.Run case, which
// does the work its role names and is skipped when run without one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/db/DataSource.h"
#include "platform/db/DbError.h"
#include "platform/db/FieldDefs.h"
#include "platform/db/IndexDefs.h"
#include "platform/system/UserLocale.h"
#include "storage/base/Collation.h"
#include "tables/datasets/DbDataset.h"
#include "tables/datasets/DbSearchState.h"
#include "tables/engine/DataManager.h"
#include "tables/engine/DatabaseManager.h"
#include "tables/engine/Session.h"
#include "tables/writes/TableBuilder.h"

// Declared here for the walk over the current environment in RunChild.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The parent sets both variables for the child; LocaleChild.Run reads them to pick its work and
// its directory.
const char* const kRoleVariable = "LOCALE_TEST_ROLE";
const char* const kDirVariable = "LOCALE_TEST_DIR";

// Runs this executable's LocaleChild.Run under the locale for the role; its exit code, and its
// output in log.
int RunChild(const std::string& locale, const std::string& role, const fs::path& dir, std::string& log)
{
  // One log per role and locale, so a failing child's output can be shown with the parent's
  // failure.
  const fs::path logFile = dir / ("child-" + role + "-" + locale + ".log");
  std::vector<std::string> env;
  std::string asan;
  // The child gets the parent's environment without any locale variables or earlier LOCALE_TEST_
  // ones, so LC_ALL and LANG below alone choose its locale. ASAN_OPTIONS is held aside so that it
  // can be extended.
  for (char** e = environ; *e; ++e) {
    const std::string item = *e;
    if (item.rfind("ASAN_OPTIONS=", 0) == 0) {
      asan = item.substr(std::strlen("ASAN_OPTIONS="));
      continue;
    }
    if (item.rfind("LC_", 0) == 0 || item.rfind("LANG=", 0) == 0 || item.rfind("LANGUAGE=", 0) == 0 ||
        item.rfind("LOCALE_TEST_", 0) == 0)
      continue;
    env.push_back(item);
  }
  // A program that exits with its database open leaves its objects to the exit: no leak report.
  if (role == "exit")
    asan += asan.empty() ? "detect_leaks=0" : ":detect_leaks=0";
  if (!asan.empty())
    env.push_back("ASAN_OPTIONS=" + asan);
  env.push_back("LC_ALL=" + locale + ".UTF-8");
  env.push_back("LANG=" + locale + ".UTF-8");
  env.push_back(std::string(kRoleVariable) + "=" + role);
  env.push_back(std::string(kDirVariable) + "=" + dir.string());
  // The child runs the same binary, found through the Linux /proc link.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args = {self, "--gtest_filter=LocaleChild.Run", "--gtest_also_run_disabled_tests"};
  // The pointers point into args and env, which stay alive until execve has been called.
  std::vector<char*> argv, envp;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    // The child sends stdout and stderr to the log file. If the file cannot be opened, output goes
    // where the parent's does.
    const int fd = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    execve(self.c_str(), argv.data(), envp.data());
    // execve returns only on failure. _exit ends the forked copy without running its exit handlers
    // and gives 127.
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  std::ifstream in(logFile);
  std::stringstream text;
  text << in.rdbuf();
  log = text.str();
  // A child killed by a signal gives 128 plus the signal number, for example 139 for signal 11.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class TTempDir {
public:
  TTempDir()
  {
    std::string pattern = (fs::temp_directory_path() / "locale-search-XXXXXX").string();
    // mkdtemp writes the name into the pattern in place, which is why it works on a mutable
    // string's data.
    if (!mkdtemp(pattern.data()))
      throw std::runtime_error("mkdtemp failed");
    Path = pattern;
  }
  ~TTempDir()
  {
    std::error_code ec;
    // The error_code form keeps the destructor from throwing.
    fs::remove_all(Path, ec);
  }
  fs::path Path;
};

// ---- the work of a child

// The texts of the table, written as UTF-8 and stored in the user's code page (a character the
// code page lacks becomes '?'); control bytes go in as they are.
std::vector<std::string> TableTexts()
{
  // The order fixes the IDs: scans take text i to be record ID i + 1. Texts that the code page
  // maps to '?' may end up equal.
  const char* utf8[] = {"Jo", "john", "O'Brien", "ANNA%", "x_y", "J", "jo", "JOHN", "Ann", "a", "A", "z",
                        "\u30a2", "\u30c0", "\u30a2\u30a4", "\uff71\uff72\uff73", "\u65e5\u672c", "\u8868",
                        "\u4e2d\u6587", "\ud55c\uad6d", "\uff21", "\uff41", "Jo\u30a2", "\u00e4", "ae", "a\u0308"};
  std::vector<std::string> texts;
  for (const char* t : utf8)
    texts.push_back(Utf8ToCodePage(t, UserCodePage()));
  // Splitting the literal stops the escape from taking in the B as a hex digit.
  texts.push_back("A\x01" "B");
  texts.push_back("A\x7F" "B");
  texts.push_back("AB");
  return texts;
}

// The search values: every text, its first character, and a few cut ones.
std::vector<std::string> SearchValues(const std::vector<std::string>& texts)
{
  // The set removes repeats and sorts bytewise.
  std::set<std::string> values(texts.begin(), texts.end());
  for (const std::string& t : texts)
    if (!t.empty())
      values.insert(t.substr(0, CharLengthAt(t, 0, UserCodePage())));
  for (const char* v : {"Jo", "jo", "J", "j", "JO", "O", "x", "AB", "ab"})
    values.insert(v);
  return std::vector<std::string>(values.begin(), values.end());
}

struct TChildDb {
  explicit TChildDb(const fs::path& file, const std::string& alias = "_LOC")
  {
    Database = std::make_unique<TDbDatabase>(nullptr);
    Database->SetName("LocDb");
    Database->SetDatabaseName(alias);
    Database->SetDatabaseFileName(file.string());
    Database->Open();
  }
  ~TChildDb()
  {
    // Tables go first, then the database, then the data managers.
    Tables.clear();
    Database.reset();
    FreeAllDataManagers();
  }
  // The returned table lives in Tables until this object is destroyed.
  TDbTable& Open(const std::string& name, const std::string& index = "", TDataSource* master = nullptr,
                 const std::string& masterFields = "")
  {
    auto t = std::make_unique<TDbTable>();
    t->SetDatabaseName("_LOC");
    t->SetTableName(name);
    if (!index.empty())
      t->SetIndexName(index);
    if (master) {
      t->SetMasterSource(master);
      t->SetMasterFields(masterFields);
    }
    t->Open();
    Tables.push_back(std::move(t));
    return *Tables.back();
  }
  std::unique_ptr<TDbDatabase> Database;
  std::vector<std::unique_ptr<TDbTable>> Tables;
};

// Table T: Name (indexed) and Plain (no index) hold the same texts.
void BuildTextTable(TChildDb& db, const std::vector<std::string>& texts, bool uniqueName = false)
{
  TFieldDefs f;
  f.Add("ID", ftAutoInc);
  f.Add("Name", ftString, 20);
  f.Add("Plain", ftString, 20);
  TIndexDefs ix;
  ix.Add("ixName", "Name", uniqueName ? TIndexOptions{ixUnique} : TIndexOptions{});
  TTableBuilder b(*db.Database->DatabaseManager(), "T", f, ix);
  for (const std::string& t : texts) {
    b.SetString("Name", t);
    b.SetString("Plain", t);
    b.Post();
  }
  b.Close();
}

std::set<int> Ids(TDbTable& t)
{
  std::set<int> ids;
  // Walks from First to Eof, so only records that pass the current filter or range count; the
  // cursor ends at Eof.
  for (t.First(); !t.Eof(); t.Next())
    ids.insert(t.FieldByName("ID").AsInteger());
  return ids;
}

std::string Shown(const std::string& text)
{
  std::string out;
  for (unsigned char c : text) {
    char hex[8];
    // Printable ASCII is kept; every other byte shows as \xNN, so control bytes are readable in
    // messages.
    std::snprintf(hex, sizeof hex, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02X", c);
    out += hex;
  }
  return "'" + out + "'";
}

// The scan: the same compare as the engine's, record by record.
int ScanCompare(const TCollation& c, const std::string& record, const std::string& value, bool ignoreCase,
                bool partial)
{
  const int length = static_cast<int>(value.size());
  // The partial forms compare only the value's byte length. The result is folded to -1, 0 or 1.
  const int r = partial ? (ignoreCase ? c.LIComp(record.c_str(), value.c_str(), length)
                                      : c.LComp(record.c_str(), value.c_str(), length))
                        : (ignoreCase ? c.IComp(record.c_str(), value.c_str()) : c.Comp(record.c_str(), value.c_str()));
  return (r > 0) - (r < 0);
}

bool Decide(const std::string& op, int c)
{
  if (op == "=") return c == 0;
  if (op == "<>") return c != 0;
  if (op == "<") return c < 0;
  if (op == "<=") return c <= 0;
  if (op == ">") return c > 0;
  // Anything else is read as ">=".
  return c >= 0;
}

void SearchRole(const fs::path& dir)
{
  const std::vector<std::string> texts = TableTexts();
  const std::vector<std::string> values = SearchValues(texts);
  // One database file per code page.
  TChildDb db(dir / ("search-" + std::to_string(UserCodePage()) + ".db"));
  BuildTextTable(db, texts);
  TDbTable& t = db.Open("T");
  const TCollation& c = t.DataManager()->Collation();
  // The scan uses this collation, so it must be the process's current one, or the expected sets
  // would come from another ordering.
  ASSERT_EQ(c.Name(), CurrentCollation().Name());
  // The plain cases first: "Jo" is row 1.
  t.SetFilter("Name = 'Jo'");
  t.SetFilteredValue(true);
  EXPECT_EQ(Ids(t).count(1), 1u) << "Name = 'Jo'";
  t.SetFilteredValue(false);
  t.SetFilter("Name >= 'Jo'");
  t.SetFilteredValue(true);
  EXPECT_EQ(Ids(t).count(1), 1u) << "Name >= 'Jo'";
  t.SetFilteredValue(false);
  // A partial-key Locate must land on a record whose Name starts with the key.
  for (const char* key : {"Jo", "J"}) {
    ASSERT_TRUE(t.Locate("Name", {TVariant(key)}, {loPartialKey})) << key;
    EXPECT_EQ(t.FieldByName("Name").AsString().rfind(key, 0), 0u) << key;
  }
  int checks = 0;
  auto scan = [&](auto match) {
    // checks counts scans; the test later demands more than 2000 of them.
    ++checks;
    std::set<int> ids;
    for (size_t i = 0; i < texts.size(); ++i)
      if (match(texts[i]))
        ids.insert(static_cast<int>(i) + 1);
    return ids;
  };
  // Every filter option, every operator, indexed and not.
  for (const char* field : {"Name", "Plain"}) {
    // The two low bits give four combinations: case-insensitive on or off, and partial on unless
    // kSearchNoPartialCompare is set.
    for (uint32_t options = 0; options < 4; ++options) {
      const bool ignoreCase = (options & kSearchCaseInsensitive) != 0;
      const bool partial = (options & kSearchNoPartialCompare) == 0;
      t.FilterOptions = TFilterOptions::FromBits(options);
      for (const std::string& v : values) {
        if (v.find('\'') != std::string::npos || v.find('\x01') != std::string::npos || v.find('\x7F') != std::string::npos)
          continue;  // not written in a filter text
        for (const char* op : {"=", "<>", "<", "<=", ">", ">="}) {
          t.SetFilter(std::string(field) + " " + op + " '" + v + "'");
          t.SetFilteredValue(true);
          const std::set<int> expected =
              scan([&](const std::string& r) { return Decide(op, ScanCompare(c, r, v, ignoreCase, partial)); });
          EXPECT_EQ(Ids(t), expected) << field << " " << op << " " << Shown(v) << " options " << options;
          t.SetFilteredValue(false);
        }
        // The patterns are exact, prefix, suffix and one-character wildcards. Values such as
        // "ANNA%" and "x_y" already hold wildcard characters.
        for (const std::string& pattern : {v, v + "%", "%" + v, "_" + v, v + "_"}) {
          t.SetFilter(std::string(field) + " like '" + pattern + "'");
          t.SetFilteredValue(true);
          const std::set<int> expected =
              scan([&](const std::string& r) { return c.Like(r.c_str(), pattern.c_str(), ignoreCase); });
          EXPECT_EQ(Ids(t), expected) << field << " like " << Shown(pattern) << " options " << options;
          t.SetFilteredValue(false);
        }
      }
    }
  }
  t.SetFilter("");
  // Locate, with and without a partial key and case.
  for (const char* field : {"Name", "Plain"}) {
    for (const TLocateOptions options :
         {TLocateOptions{}, TLocateOptions{loPartialKey}, TLocateOptions{loCaseInsensitive},
          TLocateOptions{loCaseInsensitive, loPartialKey}}) {
      const bool ignoreCase = options.Contains(loCaseInsensitive), partial = options.Contains(loPartialKey);
      for (const std::string& v : values) {
        const std::set<int> expected =
            scan([&](const std::string& r) { return ScanCompare(c, r, v, ignoreCase, partial) == 0; });
        const bool found = t.Locate(field, {TVariant(v)}, options);
        // Locate must find something exactly when the scan does, and the record it lands on must
        // be one the scan picked.
        EXPECT_EQ(found, !expected.empty()) << "Locate " << field << " " << Shown(v) << " partial " << partial
                                            << " ignore case " << ignoreCase;
        if (found && !expected.empty()) {
          EXPECT_EQ(expected.count(t.FieldByName("ID").AsInteger()), 1u)
              << "Locate " << field << " " << Shown(v) << " landed on " << Shown(t.FieldByName(field).AsString());
        }
      }
    }
  }
  // Key finds and ranges over the index.
  t.SetIndexName("ixName");
  for (const std::string& v : values) {
    // Key finds use the full, case-keeping Comp.
    const std::set<int> expected = scan([&](const std::string& r) { return c.Comp(r.c_str(), v.c_str()) == 0; });
    t.StartLookupKey();
    t.FieldByName("Name").SetAsString(v);
    const bool found = t.SeekExactKey();
    EXPECT_EQ(found, !expected.empty()) << "FindKey " << Shown(v);
    if (found && !expected.empty()) {
      EXPECT_EQ(expected.count(t.FieldByName("ID").AsInteger()), 1u) << "FindKey " << Shown(v);
    }
  }
  // Every third value as low and every fifth as high. Both ends are inclusive, and a low above the
  // high gives an empty set.
  for (size_t i = 0; i < values.size(); i += 3) {
    for (size_t j = 0; j < values.size(); j += 5) {
      const std::string& low = values[i];
      const std::string& high = values[j];
      t.StartRangeLow();
      t.FieldByName("Name").SetAsString(low);
      t.StartRangeHigh();
      t.FieldByName("Name").SetAsString(high);
      t.ActivateRange();
      const std::set<int> expected = scan([&](const std::string& r) {
        return c.Comp(r.c_str(), low.c_str()) >= 0 && c.Comp(r.c_str(), high.c_str()) <= 0;
      });
      EXPECT_EQ(Ids(t), expected) << "range " << Shown(low) << " .. " << Shown(high);
      t.DeactivateRange();
    }
  }
  EXPECT_GT(checks, 2000);
}

// A unique index takes each of the texts; only the repeat is refused.
void UniqueRole(const fs::path& dir)
{
  TChildDb db(dir / ("unique-" + std::to_string(UserCodePage()) + ".db"));
  // An empty table whose Name index is unique.
  BuildTextTable(db, {}, true);
  TDbTable& t = db.Open("T");
  // The six texts differ only by a control byte, case, a high byte or a blank, and each must post.
  // Cancel leaves the insert state if a post did not go through.
  for (const char* text : {"AB", "A\x01" "B", "A\x7F" "B", "ab", "A\x80" "B", "A B"}) {
    t.Insert();
    t.FieldByName("Name").SetAsString(text);
    EXPECT_NO_THROW(t.Post()) << Shown(text);
    if (t.State() != dsBrowse)
      t.Cancel();
  }
  t.Insert();
  t.FieldByName("Name").SetAsString("A\x01" "B");
  // A repeat of the second text is refused, and the count stays at six.
  EXPECT_THROW(t.Post(), EDatabaseError);
  t.Cancel();
  EXPECT_EQ(t.RecordCount(), 6);
}

// Leaves a writable single-file database open with a change not yet committed and exits: the
// engine's close at exit commits it.
void ExitRole(const fs::path& dir)
{
  // The database is made with new and never deleted, so nothing closes it before std::exit;
  // RunChild turns off the leak report for this role.
  auto* db = new TChildDb(dir / "exit.db");
  BuildTextTable(*db, TableTexts());
  TDbTable& t = db->Open("T");
  t.Insert();
  t.FieldByName("Name").SetAsString("\x83\x41 at exit");
  t.Post();
  std::exit(0);
}

void ExitReadRole(const fs::path& dir)
{
  TChildDb db(dir / "exit.db");
  TDbTable& t = db.Open("T");
  // The table's texts plus the one row posted before exit.
  EXPECT_EQ(t.RecordCount(), static_cast<int>(TableTexts().size()) + 1);
  EXPECT_TRUE(t.Locate("Name", {TVariant("\x83\x41 at exit")}, {}));
}

// Table S of one writer's texts, with master table M holding each text once.
void WriteRole(const fs::path& dir)
{
  TChildDb db(dir / "moved.db");
  const std::vector<std::string> texts = TableTexts();
  BuildTextTable(db, texts);
  TFieldDefs f;
  f.Add("ID", ftAutoInc);
  f.Add("Name", ftString, 20);
  TTableBuilder b(*db.Database->DatabaseManager(), "M", f, TIndexDefs{});
  for (const std::string& t : texts) {
    b.SetString("Name", t);
    b.Post();
  }
  b.Close();
  // The ranges as the writer sees them, for the reader to give again.
  TDbTable& t = db.Open("T", "ixName");
  std::ofstream out(dir / "ranges.txt");
  for (size_t i = 0; i < texts.size(); i += 4)
    for (size_t j = 0; j < texts.size(); j += 3) {
      t.StartRangeLow();
      t.FieldByName("Name").SetAsString(texts[i]);
      t.StartRangeHigh();
      t.FieldByName("Name").SetAsString(texts[j]);
      t.ActivateRange();
      out << i << " " << j;
      for (int id : Ids(t))
        out << " " << id;
      out << "\n";
      t.DeactivateRange();
    }
}

void ReadRole(const fs::path& dir)
{
  TChildDb db(dir / "moved.db");
  // The reader takes the texts as stored, because '?' substitution depended on the writer's code
  // page and its own TableTexts might differ.
  const std::vector<std::string> texts = [&] {
    // The writer's texts, as stored.
    TDbTable& m = db.Open("M");
    std::vector<std::string> all;
    for (m.First(); !m.Eof(); m.Next())
      all.push_back(m.FieldByName("Name").AsString());
    return all;
  }();
  ASSERT_EQ(texts.size(), TableTexts().size());
  // Bytewise equality; ID i + 1 assumes that M and T were filled in the same order.
  auto equalTo = [&](const std::string& v) {
    std::set<int> ids;
    for (size_t i = 0; i < texts.size(); ++i)
      if (texts[i] == v)
        ids.insert(static_cast<int>(i) + 1);
    return ids;
  };
  TDbTable& t = db.Open("T");
  for (const std::string& v : texts) {
    const std::set<int> same = equalTo(v);
    for (const char* field : {"Name", "Plain"}) {
      // With no index set, Locate runs over the records without the Name index.
      t.SetIndexName("");
      ASSERT_TRUE(t.Locate(field, {TVariant(v)}, {})) << "Locate " << field << " " << Shown(v);
      EXPECT_EQ(same.count(t.FieldByName("ID").AsInteger()), 1u) << "Locate " << field << " " << Shown(v);
      if (v.find('\'') == std::string::npos && v.find('\x01') == std::string::npos && v.find('\x7F') == std::string::npos) {
        // Full compare, so "=" does not also pick texts that merely start with v.
        t.FilterOptions = TFilterOptions::FromBits(kSearchNoPartialCompare);
        t.SetFilter(std::string(field) + " = '" + v + "'");
        t.SetFilteredValue(true);
        EXPECT_EQ(Ids(t), same) << "filter " << field << " = " << Shown(v);
        t.SetFilteredValue(false);
      }
    }
    t.SetIndexName("ixName");
    t.StartLookupKey();
    t.FieldByName("Name").SetAsString(v);
    ASSERT_TRUE(t.SeekExactKey()) << "FindKey " << Shown(v);
    EXPECT_EQ(same.count(t.FieldByName("ID").AsInteger()), 1u) << "FindKey " << Shown(v);
    t.StartRangeLow();
    t.FieldByName("Name").SetAsString(v);
    t.StartRangeHigh();
    t.FieldByName("Name").SetAsString(v);
    t.ActivateRange();
    EXPECT_EQ(Ids(t), same) << "range " << Shown(v);
    t.DeactivateRange();
  }
  std::ifstream in(dir / "ranges.txt");
  std::string line;
  int ranges = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    size_t i = 0, j = 0;
    words >> i >> j;
    std::set<int> expected;
    for (int id; words >> id;)
      expected.insert(id);
    // Guards the indices read from the file before they reach texts.
    ASSERT_LT(std::max(i, j), texts.size());
    t.StartRangeLow();
    t.FieldByName("Name").SetAsString(texts[i]);
    t.StartRangeHigh();
    t.FieldByName("Name").SetAsString(texts[j]);
    t.ActivateRange();
    EXPECT_EQ(Ids(t), expected) << "range " << Shown(texts[i]) << " .. " << Shown(texts[j]);
    t.DeactivateRange();
    ++ranges;
  }
  EXPECT_GT(ranges, 0);
  // Master-detail: each master record shows the detail records of its text.
  TDbTable& master = db.Open("M");
  TDataSource source(nullptr);
  source.SetDataSet(&master);
  // The detail follows the master's Name through ixName, so each master row should show the detail
  // records with equal text.
  TDbTable& detail = db.Open("T", "ixName", &source, "Name");
  for (master.First(); !master.Eof(); master.Next())
    EXPECT_EQ(Ids(detail), equalTo(master.FieldByName("Name").AsString()))
        << "detail of " << Shown(master.FieldByName("Name").AsString());
  // source is destroyed before db, so the detail is detached from it first.
  detail.SetMasterSource(nullptr);
}

}  // namespace

TEST(LocaleChild, Run)
{
  const char* role = std::getenv(kRoleVariable);
  const char* dir = std::getenv(kDirVariable);
  // Without the variables, as in an ordinary run, this case does nothing.
  if (!role || !dir)
    GTEST_SKIP() << "run by the LocaleSearch tests in a program of its own";
  const std::string r = role;
  if (r == "search")
    SearchRole(dir);
  else if (r == "unique")
    UniqueRole(dir);
  else if (r == "exit")
    ExitRole(dir);
  else if (r == "exitread")
    ExitReadRole(dir);
  else if (r == "write")
    WriteRole(dir);
  else if (r == "read")
    ReadRole(dir);
  else
    FAIL() << "unknown role " << r;
}

namespace {
// Each locale sets the code page and collation the child runs with.
const char* const kLocales[] = {"ja_JP", "zh_CN", "zh_TW", "ko_KR", "en_US", "sv_SE"};
}

TEST(LocaleSearch, FiltersRangesAndFindsGiveTheRecordsOfAScan)
{
  for (const char* locale : kLocales) {
    // A fresh directory per locale; at most 20000 characters of the log go into a failure message.
    TTempDir dir;
    std::string log;
    EXPECT_EQ(RunChild(locale, "search", dir.Path, log), 0) << locale << ":\n" << log.substr(0, 20000);
  }
}

TEST(LocaleSearch, AUniqueIndexTellsTextsApartByEveryByte)
{
  for (const char* locale : kLocales) {
    TTempDir dir;
    std::string log;
    EXPECT_EQ(RunChild(locale, "unique", dir.Path, log), 0) << locale << ":\n" << log.substr(0, 20000);
  }
}

TEST(LocaleSearch, TheCommitAtExitRunsWithTheCodePagesInPlace)
{
  TTempDir dir;
  std::string log;
  // The exit run must succeed before the read of the same directory.
  ASSERT_EQ(RunChild("ja_JP", "exit", dir.Path, log), 0) << log.substr(0, 20000);
  EXPECT_EQ(RunChild("ja_JP", "exitread", dir.Path, log), 0) << log.substr(0, 20000);
}

TEST(LocaleSearch, ATableWrittenUnderOneLocaleGivesTheSameRecordsUnderAnother)
{
  // Writer and reader locales; the readers include de_DE, which kLocales does not.
  const std::pair<const char*, const char*> moves[] = {
      {"ja_JP", "en_US"}, {"ja_JP", "de_DE"}, {"sv_SE", "en_US"}, {"sv_SE", "de_DE"}, {"en_US", "ja_JP"}};
  for (const auto& [writer, reader] : moves) {
    TTempDir dir;
    std::string log;
    ASSERT_EQ(RunChild(writer, "write", dir.Path, log), 0) << writer << ":\n" << log.substr(0, 20000);
    EXPECT_EQ(RunChild(reader, "read", dir.Path, log), 0)
        << writer << " -> " << reader << ":\n" << log.substr(0, 20000);
  }
}
