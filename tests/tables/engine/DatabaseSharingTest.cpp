// A single-file database that another program has open: beside a writer it opens read-only and
// says why; beside readers it opens for writing; beside an exclusive open it is refused, and the
// refusal says the file is in use, not that it is damaged. The other program is a child process.
#include "tables/engine/Session.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/wait.h>
#include <unistd.h>

#include "EngineFixture.h"
#include "platform/runtime/Exception.h"
#include "storage/container/SingleFileSystem.h"

namespace {

enum class THolder { Writer, Reader, Exclusive };

struct TSharingCase {
  const char* Name;
  THolder Holder;
  bool AskReadOnly;
  bool Opens;
  bool ReadOnly;
  bool Reason;  // ReadOnlyReason is given
};

const TSharingCase kSharingCases[] = {
  {"SecondWriterReadsBesideTheWriter", THolder::Writer, false, true, true, true},
  {"ReaderBesideTheWriter", THolder::Writer, true, true, true, false},
  {"WriterBesideAReader", THolder::Reader, false, true, false, false},
  {"RefusedBesideAnExclusiveOpen", THolder::Exclusive, false, false, false, false},
};

class DatabaseSharing : public EngineTest, public testing::WithParamInterface<TSharingCase> {
protected:
  void SetUp() override
  {
    EngineTest::SetUp();
    delete Manager;
    Manager = nullptr;
  }
};

// Runs hold in a child process until the parent ends it; returns once hold said it is ready.
class THoldingChild {
public:
  explicit THoldingChild(const std::function<void()>& hold)
  {
    int ready[2], go[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(go), 0);
    FPid = ::fork();
    if (FPid == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      char c = 'r';
      try {
        hold();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "holder: %s\n", e.what());
        c = 'x';
      }
      (void)!::write(ready[1], &c, 1);
      (void)!::read(go[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    char c = 0;
    Ready = ::read(ready[0], &c, 1) == 1 && c == 'r';
    ::close(ready[0]);
    FGo = go[1];
  }
  ~THoldingChild()
  {
    ::close(FGo);
    int status = 0;
    ::waitpid(FPid, &status, 0);
  }
  bool Ready = false;

private:
  pid_t FPid = -1;
  int FGo = -1;
};

TEST_P(DatabaseSharing, OpensAsTheOtherProgramAllows)
{
  const TSharingCase& c = GetParam();
  const std::string file = (Dir / "shared.db").string();
  {
    TDbDatabase made;
    made.SetDatabaseName("Made");
    made.SetDatabaseFileName(file);
    made.Open();
    made.Close();
  }
  // Kept open by the child until it ends; the database objects live in the child only.
  std::unique_ptr<TDbDatabase> held;
  std::unique_ptr<TESingleFileSystem> container;
  THoldingChild holder([&] {
    if (c.Holder == THolder::Exclusive) {
      container = std::make_unique<TESingleFileSystem>(file, uint16_t(kModeReadWrite | 0x10), false, "", "", "",
                                                       4096, 8, -1);
      return;
    }
    held = std::make_unique<TDbDatabase>();
    held->SetDatabaseName("Held");
    held->SetDatabaseFileName(file);
    held->ReadOnly = c.Holder == THolder::Reader;
    held->Open();
    if (held->ReadOnly != (c.Holder == THolder::Reader)) throw Exception("the holder did not get what it asked for");
  });
  ASSERT_TRUE(holder.Ready);
  static std::vector<std::string> said;
  said.clear();
  SetEngineMessageBox([](const std::string& text) { said.push_back(text); });
  TDbDatabase db;
  db.SetDatabaseName("Opener");
  db.SetDatabaseFileName(file);
  db.ReadOnly = c.AskReadOnly;
  std::string refusal;
  try {
    db.Open();
  } catch (const Exception& e) {
    refusal = e.what();
  }
  EXPECT_EQ(db.Connected(), c.Opens) << refusal;
  if (c.Opens) {
    EXPECT_EQ(db.ReadOnly, c.ReadOnly);
    EXPECT_EQ(db.ReadOnlyReason().empty(), !c.Reason) << db.ReadOnlyReason();
    if (c.Reason) {
      EXPECT_EQ(db.ReadOnlyReason(), "the file \"" + file + "\" is in use for writing by another program");
      EXPECT_EQ(said, std::vector<std::string>{"Database " + file + " is in use by another program: it is opened read-only."});
    } else {
      EXPECT_TRUE(said.empty());
    }
  } else {
    EXPECT_EQ(refusal, "TDbDatabase.Open - File '" + file + "' is in use by another program.");
  }
  db.Close();
  SetEngineMessageBox(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, DatabaseSharing, testing::ValuesIn(kSharingCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
