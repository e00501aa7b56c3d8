// The one way journals and marks are written: a new file, never through a link or into a file
// already there, owner-only, whole or not at all, and failures that name the system's reason.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/runtime/Exception.h"
#include "platform/system/DurableFile.h"

namespace fs = std::filesystem;

namespace {

class DurableFileTest : public testing::Test {
protected:
  void SetUp() override
  {
    std::string pattern = (fs::temp_directory_path() / "durable-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
  }
  void TearDown() override
  {
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
  static std::string Read(const fs::path& path)
  {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  static unsigned Mode(const fs::path& path)
  {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
  }
  fs::path Dir;
};

const std::string kBytes = "journal bytes";

}  // namespace

TEST_F(DurableFileTest, ANewFileIsOwnerOnlyAndWhole)
{
  for (bool sync : {true, false}) {
    const fs::path path = Dir / (sync ? "synced" : "unsynced");
    WriteNewFileDurably(path.string(), kBytes.data(), kBytes.size(), sync);
    EXPECT_EQ(Read(path), kBytes);
    EXPECT_TRUE(S_ISREG(Mode(path)));
    EXPECT_EQ(Mode(path) & 0777, 0600u);
  }
}

// What stands at the name is never written through: an existing file and a link (to a file or
// dangling) make the call fail, the target keeping its bytes; a replace puts a new file in place
// of the link itself.
TEST_F(DurableFileTest, AnExistingNameOrALinkIsNeverWrittenThrough)
{
  const fs::path victim = Dir / "victim";
  struct Case {
    const char* name;
    bool link;
    bool dangling;
  };
  for (const Case& c : {Case{"a file", false, false}, Case{"a link to a file", true, false}, Case{"a dangling link", true, true}}) {
    SCOPED_TRACE(c.name);
    Write(victim, "precious");
    const fs::path path = Dir / "T.jnl";
    if (!c.link)
      Write(path, "old journal");
    else
      fs::create_symlink(c.dangling ? Dir / "nowhere" : victim, path);
    EXPECT_THAT([&] { WriteNewFileDurably(path.string(), kBytes.data(), kBytes.size()); },
                testing::ThrowsMessage<EWriteError>(testing::HasSubstr("file exists")));
    EXPECT_EQ(Read(victim), "precious");
    EXPECT_FALSE(fs::exists(Dir / "nowhere"));

    ReplaceFileDurably(path.string(), kBytes.data(), kBytes.size());
    EXPECT_EQ(Read(victim), "precious");
    EXPECT_FALSE(fs::exists(Dir / "nowhere"));
    EXPECT_TRUE(S_ISREG(Mode(path)));
    EXPECT_EQ(Read(path), kBytes);
    EXPECT_FALSE(fs::exists(DurablePrivateName(path.string())));

    RemoveFileDurably(path.string());
    EXPECT_FALSE(fs::exists(path));
    RemoveFileDurably(path.string());  // already gone: no error
  }
}

// A write the file system refuses (a file size limit stands in for a full disk): the call names
// the file and the reason, the private file is gone, and the file being replaced is whole.
TEST_F(DurableFileTest, AFailedWriteNamesTheReasonAndLeavesTheOldFileWhole)
{
  const fs::path path = Dir / "T.jnl";
  Write(path, "the journal still needed");
  const std::string large(64 * 1024, 'x');
  rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  limited.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  std::string message;
  try {
    ReplaceFileDurably(path.string(), large.data(), large.size());
  } catch (const EWriteError& e) {
    message = e.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_THAT(message, testing::HasSubstr("T.jnl.new"));
  EXPECT_THAT(message, testing::HasSubstr("file too large"));
  EXPECT_EQ(Read(path), "the journal still needed");
  EXPECT_FALSE(fs::exists(DurablePrivateName(path.string())));
}
