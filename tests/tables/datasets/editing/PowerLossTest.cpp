// A power loss at any moment of a table's creation, of a flush and of a restructure leaves, after
// the next open, the table as before or as after, never a mix and never a table that cannot be
// opened; in a folder database, and in a single-file one, whose table flushes ride on one commit
// of the container each.
//
// A recording file layer stands in for the disk: every fsync and fdatasync of the process passes
// through it (the test binary defines them, over the system calls). It keeps, per file, the bytes
// it had at its last sync, and the folder's names as of the folder's last sync. At each write and
// each sync of the operation watched, the states a power loss could leave are built as folders:
// the names of the last folder sync, each file holding its last synced bytes (writes since then
// dropped), its present bytes (all kept), or a mix of both (a write torn).
#include "EditingFixture.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>

#include "storage/container/WriteHook.h"
#include "storage/stores/PFSManager.h"

namespace {

std::string ReadAll(const fs::path& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class TPowerLossRecorder {
public:
  explicit TPowerLossRecorder(fs::path folder, fs::path states) : FFolder(std::move(folder)), FStates(std::move(states))
  {
    ::sync();
    struct stat st {};
    ::stat(FFolder.c_str(), &st);
    FFolderIno = st.st_ino;
    SyncFolder();
    for (const auto& [name, ino] : FNames)
      FSynced[ino] = ReadAll(FFolder / name);
    Current = this;
    SetFileWriteHook([](const char* what) { Current->Take(what); });
  }
  ~TPowerLossRecorder()
  {
    SetFileWriteHook(nullptr);
    Current = nullptr;
  }
  TPowerLossRecorder(const TPowerLossRecorder&) = delete;
  TPowerLossRecorder& operator=(const TPowerLossRecorder&) = delete;

  // Called by the process's fsync and fdatasync before the system call.
  void Synced(int fd)
  {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
      return;
    if (S_ISDIR(st.st_mode)) {
      if (st.st_ino == FFolderIno)
        SyncFolder();
    } else if (S_ISREG(st.st_mode)) {
      FSynced[st.st_ino] = ReadAll("/proc/self/fd/" + std::to_string(fd));
    }
    Take("sync");
  }

  // The power-loss states taken, each a folder, with what had just been done.
  std::vector<std::pair<std::string, fs::path>> States;
  static inline TPowerLossRecorder* Current = nullptr;

private:
  void SyncFolder()
  {
    FNames.clear();
    for (const auto& entry : fs::directory_iterator(FFolder)) {
      struct stat st {};
      if (::lstat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
        FNames[entry.path().filename().string()] = st.st_ino;
    }
  }

  void Take(const char* what)
  {
    // Three states: every write since a file's last sync dropped, all kept, the first half of
    // each file's present bytes kept over its synced ones.
    for (int kind = 0; kind < 3; ++kind) {
      const fs::path into = FStates / std::to_string(States.size());
      fs::create_directories(into);
      for (const auto& [name, ino] : FNames) {
        const auto synced = FSynced.find(ino);
        std::string bytes = synced == FSynced.end() ? std::string() : synced->second;
        struct stat st {};
        const fs::path now = FFolder / name;
        if (kind > 0 && ::lstat(now.c_str(), &st) == 0 && st.st_ino == ino) {
          std::string present = ReadAll(now);
          if (kind == 2) {
            const size_t half = present.size() / 2;
            std::string torn = bytes;
            torn.resize(std::max(torn.size(), half));
            torn.replace(0, half, present, 0, half);
            torn.resize(std::min(torn.size(), std::max(present.size(), bytes.size())));
            present = torn;
          }
          bytes = present;
        }
        std::ofstream(into / name, std::ios::binary) << bytes;
      }
      States.emplace_back(std::string(what) + (kind == 0 ? ", unsynced writes dropped" : kind == 1 ? ", all kept" : ", torn"),
                          into);
    }
  }

  fs::path FFolder, FStates;
  ino_t FFolderIno = 0;
  std::map<std::string, ino_t> FNames;
  std::map<ino_t, std::string> FSynced;
};

}  // namespace

extern "C" int fsync(int fd)
{
  if (TPowerLossRecorder::Current)
    TPowerLossRecorder::Current->Synced(fd);
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd)
{
  if (TPowerLossRecorder::Current)
    TPowerLossRecorder::Current->Synced(fd);
  return static_cast<int>(::syscall(SYS_fdatasync, fd));
}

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
