// A disk that fills up under a program, as the user meets it: the program stops with one line
// that names the file it was writing and the system's reason, and exits non-zero. The disk is a
// small tmpfs where this process may mount one (in a mount namespace of its own), and always a
// file-size limit (the shell's ulimit -f), under which the system refuses the write as too large;
// each while the show is written and when there is no room for even a new file.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "storage/base/FileError.h"
#include "support/ScratchDir.h"

namespace {

namespace fs = std::filesystem;

const std::string Jpeg = std::string(FIXTURES_DIR) + "/media/jpeg/";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct TDisk {
  const char* Name;
  int Code;
  bool Tmpfs;
  int Kilobytes;  // the tmpfs's size, or the file-size limit
  bool Filled;    // the tmpfs is full before the program starts
  // The shell command that runs `command` with `folder` on this disk.
  std::string Wrap(const std::string& folder, const std::string& command) const {
    const std::string size = std::to_string(Kilobytes);
    if (!Tmpfs) return "bash -c 'ulimit -f " + size + "; trap \"\" XFSZ; " + command + "'";
    const std::string fill = Filled ? " && (dd if=/dev/zero of=" + folder + "/fill bs=1k 2>/dev/null; true)" : "";
    return "unshare -m sh -c 'mount -t tmpfs -o size=" + size + "k tmpfs " + folder + fill + " && " + command + "'";
  }
};

bool CanMountTmpfs(const fs::path& folder) {
  return std::system(("unshare -m sh -c 'mount -t tmpfs -o size=1m tmpfs " + folder.string() + "' 2>/dev/null").c_str()) == 0;
}

}  // namespace

TEST(FullDisk, EachProgramSaysWhichFileAndWhyInOneLine) {
  TScratchDir scratch;
  const fs::path disk = scratch.Dir / "disk";
  fs::create_directories(disk);
  const std::string pictures = Jpeg + "Storm.jpg " + Jpeg + "free_by_Peter_Nerlich.jpg " + Jpeg + "Wood.jpg";
  const std::string data = scratch.Write("data", std::string(3 << 20, 'x'));
  struct TProgram {
    const char* Name;
    std::string Command;  // writes Target on the disk
    std::string Target;
  };
  const TProgram programs[] = {
    {"makeshow", std::string(MAKESHOW) + " -q --no-audio-library -o " + (disk / "show").string() + " " + pictures,
     (disk / "show").string()},
    // A self-contained show's database is written first under a name of makeshow's own: the line
    // names the show.
    {"makeshow", std::string(MAKESHOW) + " -q --no-audio-library -o " + (disk / "show").string() + " --exe " + SLIDESHOW +
                     " " + pictures,
     (disk / "show").string()},
    {"sfs", std::string(SFS) + " create " + (disk / "box").string() + " && " + SFS + " put " +
                (disk / "box").string() + " big < " + data,
     (disk / "box").string()},
  };
  const bool tmpfs = CanMountTmpfs(disk);
  const TDisk disks[] = {
    {"a 1 MB tmpfs", ENOSPC, true, 1024, false},
    {"a tmpfs full from the start", ENOSPC, true, 64, true},
    {"a file-size limit", EFBIG, false, 512, false},
    {"a file-size limit below a new file's size", EFBIG, false, 1, false},
  };
  for (const TDisk& d : disks) {
    if (d.Tmpfs && !tmpfs) {
      std::printf("[  NOTE    ] no tmpfs can be mounted here: %s is not tried\n", d.Name);
      continue;
    }
    for (const TProgram& p : programs) {
      SCOPED_TRACE(std::string(p.Name) + " on " + d.Name);
      const fs::path err = scratch.Dir / "err.txt";
      const int status = std::system((d.Wrap(disk.string(), p.Command) + " 2>" + err.string()).c_str());
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_NE(WEXITSTATUS(status), 0);
      EXPECT_EQ(ReadFile(err), std::string(p.Name) + ": cannot write " + p.Target + ": " + SystemReason(d.Code) + "\n");
      for (const auto& entry : fs::directory_iterator(disk)) fs::remove_all(entry.path());
    }
  }
}
