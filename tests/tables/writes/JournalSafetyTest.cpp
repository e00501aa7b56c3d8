// The table's journal touches nothing it was not written for: a journal beside other files, a
// forged one, a link planted in its place and a full disk after a failed apply all leave the
// table's files as they are (or finish the group the journal holds), and say so.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include <gmock/gmock.h>

#include "platform/cipher/Cipher.h"
#include "storage/stores/PFSManager.h"
#include "FlushFixture.h"

namespace {

class JournalSafetyTest : public FlushTest {
protected:
  // Copies the files of table "Data" into a folder of their own.
  static void CopyTable(const fs::path& from, const fs::path& to)
  {
    fs::create_directories(to);
    for (const auto& [name, bytes] : TableFiles(from))
      WriteFileBytes(to / name, bytes);
  }

  // What opening the table at `root` gives: its state, or the text of the refusal.
  static std::string OpenError(const fs::path& root, bool readOnly, TTableState* state = nullptr)
  {
    TTableState seen;
    const testing::AssertionResult opened = OpenTableState(root, "Data", readOnly, seen);
    if (state)
      *state = seen;
    return opened ? std::string() : std::string(opened.message());
  }

  // The journal of a flush that updates record `recNo`, as it stood whole on disk.
  std::vector<uint8_t> JournalOfAnUpdate(int32_t recNo, int version)
  {
    TDbDataManager* e = Reopen("Data");
    e->SuspendAutoFlush();
    Update(*e, recNo, version, 2500);
    std::vector<uint8_t> journal;
    static std::vector<uint8_t>* into;
    into = &journal;
    static fs::path dir;
    dir = Dir;
    SetFileWriteHook([](const char* what) {
      if (std::strcmp(what, "journal") == 0)
        *into = ReadFileBytes(dir / "Data.jnl");
    });
    e->FlushBuffers();
    SetFileWriteHook(nullptr);
    Disconnect(e);
    return journal;
  }
};

// A journal of the first layout: per change its file (0 .dat ... 3 .bdf), kind (0 write, 1 size
// change), offset or size, and bytes; with a good checksum.
struct TForgedChange {
  uint8_t File, Kind;
  int64_t Where;
  std::vector<uint8_t> Bytes;
};

std::vector<uint8_t> ForgedJournal(const std::vector<TForgedChange>& changes)
{
  std::vector<uint8_t> out = {'T', 'B', 'L', 'J', 'R', 'N', 'L', '1', 0};
  auto put = [&out](auto value) {
    const size_t at = out.size();
    out.resize(at + sizeof value);
    PutLE(out.data() + at, value);
  };
  put(static_cast<int32_t>(changes.size()));
  for (const TForgedChange& change : changes) {
    out.push_back(change.File);
    out.push_back(change.Kind);
    put(change.Where);
    put(static_cast<int32_t>(change.Bytes.size()));
    out.insert(out.end(), change.Bytes.begin(), change.Bytes.end());
  }
  put(Crc32(out.data(), out.size()));
  for (char c : std::string("TBLJEND."))
    out.push_back(static_cast<uint8_t>(c));
  return out;
}

}  // namespace

// A journal left by a crash, put back beside the table's files after they changed (a later
// flush, or another table's files copied in): the open refuses it and changes nothing.
TEST_F(JournalSafetyTest, AJournalBesideFilesItWasNotWrittenForIsRefusedAndTouchesNothing)
{
  Build(6);
  const std::vector<uint8_t> journal = JournalOfAnUpdate(2, 1);
  ASSERT_FALSE(journal.empty());
  {
    TDbDataManager* e = Reopen("Data");
    e->SuspendAutoFlush();
    Update(*e, 3, 2, 1200);
    Insert(*e, 75);
    Disconnect(e);
  }
  const fs::path other = Dir / "other";
  fs::create_directories(other);
  {
    TDbDatabaseManager manager(other.string(), fsmDisk);
    TTableBuilder b(manager, "Data", TKeyFields(), TKeyIndex());
    b.SetInteger("K", 1);
    b.SetBlob("B", PatternValue(1, 0, 3000));
    b.Post();
    b.Close();
  }
  struct Case {
    const char* name;
    fs::path files;
  };
  for (const Case& c : {Case{"the same table after later flushes", Dir}, Case{"another table's files", other}}) {
    SCOPED_TRACE(c.name);
    const fs::path root = Dir / "stale" / c.name;
    CopyTable(c.files, root);
    TTableState expected;
    ASSERT_EQ(OpenError(root, true, &expected), "");
    WriteFileBytes(root / "Data.jnl", journal);
    const auto files = TableFiles(root);
    for (bool readOnly : {true, false}) {
      EXPECT_THAT(OpenError(root, readOnly), testing::HasSubstr("its journal Data.jnl does not fit"));
      EXPECT_EQ(TableFiles(root), files) << "the refused journal changed the files";
    }
    // Taken away, the table opens as its files stand.
    fs::remove(root / "Data.jnl");
    TTableState seen;
    ASSERT_EQ(OpenError(root, false, &seen), "");
    EXPECT_EQ(seen, expected);
  }
}

// Forged journals with good checksums: changes far past a file's end, an empty write or a size
// change at a huge offset, a write at the largest offset. Each is refused with a message, read-only
// and read-write, and no file changes.
TEST_F(JournalSafetyTest, AForgedJournalIsRefusedWithAMessageAndChangesNoFile)
{
  Build(3);
  const int64_t huge = int64_t{1} << 40;
  const std::vector<uint8_t> some(16, 0x5A);
  struct Case {
    const char* name;
    std::vector<TForgedChange> changes;
  };
  const Case cases[] = {
      {"T.dat grown to a terabyte", {{0, 1, huge, {}}}},
      {"an empty write far past T.dat's end", {{0, 0, huge, {}}}},
      {"a few bytes far past T.bdf's end", {{3, 0, huge, some}}},
      {"a write at the largest offset", {{1, 0, std::numeric_limits<int64_t>::max(), some}}},
      {"a write ending past the largest offset", {{2, 0, std::numeric_limits<int64_t>::max() - 4, some}}},
      {"a genuine header write, then T.idx grown", {{0, 0, 0, some}, {1, 1, huge, {}}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = Dir / ("forged" + std::to_string(n++));
    CopyTable(Dir, root);
    WriteFileBytes(root / "Data.jnl", ForgedJournal(c.changes));
    const auto files = TableFiles(root);
    for (bool readOnly : {true, false}) {
      EXPECT_THAT(OpenError(root, readOnly), testing::ContainsRegex("far past|largest file size"));
      EXPECT_EQ(TableFiles(root), files);
      for (const auto& entry : fs::directory_iterator(root))
        EXPECT_LT(fs::file_size(entry.path()), 1u << 20) << entry.path();
    }
  }
}

// A link planted where the journal or a restructure's mark is written: the link is replaced,
// never followed, and the file it names keeps its bytes. The journal is readable by its owner
// only.
TEST_F(JournalSafetyTest, ALinkPlantedAtTheJournalOrAMarkIsNeverFollowed)
{
  Build(3);
  const fs::path victim = Dir / "victim.txt";
  const std::vector<uint8_t> precious = {'k', 'e', 'e', 'p'};
  struct Case {
    const char* name;
    const char* link;
    std::function<void(TDbDataManager&)> write;
  };
  const Case cases[] = {
      {"a flush's journal", "Data.jnl",
       [](TDbDataManager& e) {
         e.SuspendAutoFlush();
         Update(e, 1, 1, 900);
         e.FlushBuffers();
       }},
      {"a restructure's build mark", "Data.bld",
       [](TDbDataManager& e) {
         e.BeginRebuild("Data_rebuild");
         e.EndRebuild();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(victim, precious);
    fs::create_symlink(victim, Dir / c.link);
    static mode_t journalMode;
    static fs::path journal;
    journalMode = 0;
    journal = Dir / "Data.jnl";
    SetFileWriteHook([](const char* what) {
      struct stat st {};
      if (std::strcmp(what, "journal") == 0 && ::lstat(journal.c_str(), &st) == 0)
        journalMode = st.st_mode;
    });
    TDbDataManager* e = Reopen("Data");
    c.write(*e);
    Disconnect(e);
    SetFileWriteHook(nullptr);
    EXPECT_EQ(ReadFileBytes(victim), precious);
    EXPECT_FALSE(fs::is_symlink(Dir / c.link));
    if (journalMode != 0) {
      EXPECT_TRUE(S_ISREG(journalMode));
      EXPECT_EQ(journalMode & 0777, 0600u);
    }
    std::error_code ec;
    fs::remove(Dir / c.link, ec);
  }
  TTableState seen;
  EXPECT_EQ(OpenError(Dir, false, &seen), "");
}

// An apply step fails (the group stays pending, its journal whole on disk), then the disk fills
// up while the next commit writes its journal (a file size limit stands in for the full disk:
// the kernel refuses the write as it would on a full one). The commit fails and says so, and the
// journal still on disk is the whole first one: a crash now leaves the first group whole.
TEST_F(JournalSafetyTest, AFullDiskAfterAFailedApplyKeepsTheNeededJournalWhole)
{
  Build(6);
  TDbDataManager* e = Reopen("Data");
  e->SuspendAutoFlush();
  Update(*e, 2, 1, 2500);
  Delete(*e, 4);
  SetFileWriteHook([](const char* what) {
    if (std::strcmp(what, "apply") == 0)
      throw Exception("injected: the disk refused a write");
  });
  EXPECT_THROW(e->FlushBuffers(), Exception);
  SetFileWriteHook(nullptr);
  // (Read only now: reading a BLOB flushes what the log holds.)
  const TTableState afterFirst = TableState(*e);
  const std::vector<uint8_t> firstJournal = ReadFileBytes(Dir / "Data.jnl");
  ASSERT_FALSE(firstJournal.empty());

  Insert(*e, 95);
  Update(*e, 0, 3, 4000);
  rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* previous = ::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  limited.rlim_cur = firstJournal.size() + 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  bool failed = false;
  try {
    e->FlushBuffers();
  } catch (const Exception& error) {
    failed = true;
    EXPECT_THAT(error.what(), testing::HasSubstr("file too large"));
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);
  EXPECT_TRUE(failed) << "the failed commit was not reported";
  const TTableState afterSecond = TableState(*e);

  // Killed now: the files on disk finish the first group.
  const fs::path killed = Dir / "killed";
  CopyTable(Dir, killed);
  EXPECT_EQ(ReadFileBytes(killed / "Data.jnl"), firstJournal);
  TTableState seen;
  EXPECT_EQ(OpenError(killed, false, &seen), "");
  EXPECT_EQ(seen, afterFirst);

  // With room again, the next flush puts both groups on disk.
  e->FlushBuffers();
  Disconnect(e);
  EXPECT_FALSE(fs::exists(Dir / "Data.jnl"));
  EXPECT_EQ(OpenError(Dir, false, &seen), "");
  EXPECT_EQ(seen, afterSecond);
}

// The same on a real file system that fills up: the table lives on a 2 MB tmpfs (mounted in a
// private mount namespace of a child process; skipped where that is not allowed). The first
// flush's journal fits, its apply runs out of space; the next flush's journal finds no room. The
// journal on disk is still the whole first one, and a copy of the files taken then (a kill)
// opens as after the first flush.
TEST_F(JournalSafetyTest, ATmpfsThatFillsUpAfterAFailedApplyKeepsTheNeededJournalWhole)
{
  const fs::path killed = Dir.parent_path() / (Dir.filename().string() + "-killed");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit codes: 0 as expected, 77 no tmpfs here, else the step that went wrong.
    if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
      ::_exit(77);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", Dir.c_str(), "tmpfs", 0, "size=2m") != 0)
      ::_exit(77);
    try {
      Build(6);
      TDbDataManager* e = Reopen("Data");
      if (!e)
        ::_exit(2);
      e->SuspendAutoFlush();
      // (Below the size whose new blocks would be written before the journal.)
      Update(*e, 2, 1, 200000);
      // Fill the file system, then give back room for the journal and a little more.
      {
        std::ofstream filler(Dir / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())))
          filler.flush();
      }
      fs::resize_file(Dir / "filler", fs::file_size(Dir / "filler") - 280000);
      std::string applyError;
      try {
        e->FlushBuffers();
      } catch (const Exception& error) {
        applyError = error.what();
      }
      if (applyError.empty() || !fs::exists(Dir / "Data.jnl")) {
        std::fprintf(stderr, "first flush: \"%s\"\n", applyError.c_str());
        ::_exit(3);
      }
      const TTableState afterFirst = TableState(*e);
      const std::vector<uint8_t> firstJournal = ReadFileBytes(Dir / "Data.jnl");
      Insert(*e, 95);
      WriteBlob(*e, 0, PatternValue(10, 5, 100000));
      std::string reason;
      try {
        e->FlushBuffers();
      } catch (const Exception& error) {
        reason = error.what();
      }
      CopyTable(Dir, killed);
      if (ReadFileBytes(killed / "Data.jnl") != firstJournal)
        ::_exit(4);
      TTableState seen;
      const std::string error = OpenError(killed, false, &seen);
      if (!error.empty() || !(seen == afterFirst)) {
        std::fprintf(stderr, "the killed copy: %s\n", error.c_str());
        ::_exit(5);
      }
      if (reason.find("no space left on device") == std::string::npos) {
        std::fprintf(stderr, "second flush: \"%s\"\n", reason.c_str());
        ::_exit(6);
      }
      ::_exit(0);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "raised: %s\n", error.what());
      ::_exit(7);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  std::error_code ec;
  fs::remove_all(killed, ec);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77)
    GTEST_SKIP() << "no private tmpfs can be mounted here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the step that went wrong (see the test)";
}

// In a single-file database a flush rides on one commit of the container: one whose apply fails
// part-way is not committed, and whichever commit of the container comes next (another file's,
// the close) carries the table's journal with the changes applied so far, so that a kill then
// opens as after the flush; the next flush of the table finishes the group.
TEST_F(JournalSafetyTest, InASingleFileDatabaseAFlushThatFailsPartWayIsCommittedOnlyWithItsJournal)
{
  const fs::path file = Dir / "single.db", killed = Dir / "killed.db";
  auto manager = std::make_unique<TDbDatabaseManager>(file.string(), fsmSingleFile);
  manager->CreateDatabase();
  Build(6, manager.get());
  TStubDataset dataset;
  TDbDataManager* e = aaGetDataManager("Data", manager.get());
  ASSERT_EQ(e->ConnectDataset(&dataset), otOk);
  e->SuspendAutoFlush();
  Update(*e, 2, 1, 2500);
  Delete(*e, 4);
  static int applied;
  applied = 0;
  SetFileWriteHook([](const char* what) {
    if (std::strcmp(what, "apply") == 0 && ++applied == 2)
      throw Exception("injected: the disk refused a write");
  });
  EXPECT_THROW(e->FlushBuffers(), Exception);
  SetFileWriteHook(nullptr);
  const TTableState after = TableState(*e);

  // Another commit of the container, then a kill: the copy finishes the flush.
  manager->GetPlainFileSystem(fsmSingleFile)->Commit(true);
  fs::copy_file(file, killed);
  if (fs::exists(file.string() + "-journal"))
    fs::copy_file(file.string() + "-journal", killed.string() + "-journal");
  TTableState seen;
  EXPECT_TRUE(OpenTableState(killed, "Data", false, seen, fsmSingleFile));
  EXPECT_EQ(seen, after);

  e->FlushBuffers();
  e->DisconnectDataset(&dataset);
  manager.reset();
  PFSManager().ClosePFS(file.string());
  EXPECT_TRUE(OpenTableState(file, "Data", false, seen, fsmSingleFile));
  EXPECT_EQ(seen, after);
}
