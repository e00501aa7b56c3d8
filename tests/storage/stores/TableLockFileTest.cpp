// The lock file of a table in a folder. Each open of it is one holder, as another process would
// be, so two opens in this process show how two processes meet.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "storage/stores/TableLockFile.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

TEST(TableLockFile, OneWriterAtATimeAndTheWriterByteGoesWithItsHolder)
{
  TTempDir dir;
  const std::string path = dir.File("T.lck");
  auto first = std::make_unique<TTableLockFile>(path);
  TTableLockFile second(path);
  ASSERT_TRUE(first->IsOpen());
  ASSERT_TRUE(second.IsOpen());
  EXPECT_TRUE(first->TryLockWriter());
  EXPECT_FALSE(second.TryLockWriter());
  first.reset();
  EXPECT_TRUE(second.TryLockWriter());
}

TEST(TableLockFile, TheGroupCountIsSeenByEveryHolder)
{
  TTempDir dir;
  const std::string path = dir.File("T.lck");
  TTableLockFile writer(path), reader(path);
  ASSERT_TRUE(writer.TryLockWriter());
  EXPECT_EQ(reader.Generation(), 0u);
  writer.LockContent(true);
  writer.RaiseGeneration();
  writer.UnlockContent();
  reader.LockContent(false);
  EXPECT_EQ(reader.Generation(), 1u);
  reader.UnlockContent();
}

// Who removes the file when it closes: its last holder, when that one made it or wrote the
// table; a reader never removes what it found.
TEST(TableLockFile, TheLastHolderRemovesWhatItMadeOrWroteAndAReaderLeavesWhatItFound)
{
  struct TCase {
    const char* Name;
    bool LeftBefore;    // a stopped program left the file
    bool Writes;        // the holder takes the writer's byte
    bool OtherHolder;   // another holder still has it when the first closes
    bool Removed;
  };
  const TCase cases[] = {
      {"a reader that made it", false, false, false, true},
      {"a reader that found it", true, false, false, false},
      {"a writer that found it", true, true, false, true},
      {"a writer, with a reader still there", false, true, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    const std::string path = dir.File("T.lck");
    if (c.LeftBefore)
      std::ofstream(path) << std::string(8, '\0');
    std::unique_ptr<TTableLockFile> other;
    {
      TTableLockFile holder(path);
      ASSERT_TRUE(holder.IsOpen());
      if (c.Writes) {
        ASSERT_TRUE(holder.TryLockWriter());
      }
      if (c.OtherHolder)
        other = std::make_unique<TTableLockFile>(path);
    }
    EXPECT_EQ(!fs::exists(path), c.Removed);
  }
}

TEST(TableLockFile, AfterItsLastHolderANewOpenMakesTheFileAgainAndStillExcludesASecondWriter)
{
  TTempDir dir;
  const std::string path = dir.File("T.lck");
  auto writer = std::make_unique<TTableLockFile>(path);
  ASSERT_TRUE(writer->TryLockWriter());
  writer.reset();  // the last holder: the file goes
  ASSERT_FALSE(fs::exists(path));
  TTableLockFile next(path), second(path);
  EXPECT_TRUE(next.TryLockWriter());
  EXPECT_FALSE(second.TryLockWriter());
}

TEST(TableLockFile, ALinkInItsPlaceIsNeverFollowed)
{
  TTempDir dir;
  const std::string target = dir.File("elsewhere");
  std::ofstream(target) << "kept";
  ASSERT_EQ(::symlink(target.c_str(), dir.File("T.lck").c_str()), 0);
  {
    TTableLockFile file(dir.File("T.lck"));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(file.TryLockWriter());
  }
  std::ifstream in(target);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "kept");
  EXPECT_TRUE(fs::is_symlink(dir.File("T.lck")));
}

TEST(TableLockFile, AFolderNobodyMayWriteLocksNothing)
{
  if (::geteuid() == 0)
    GTEST_SKIP() << "root writes into any folder";
  TTempDir dir;
  fs::permissions(dir.Path(), fs::perms::owner_read | fs::perms::owner_exec);
  TTableLockFile file(dir.File("T.lck"));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(file.TryLockWriter());
  EXPECT_NO_THROW(file.LockContent(false));
}

}  // namespace
