// The tools on a damaged show, run as the user runs them: each says which file is damaged and
// where, in one line that begins with its name; the engine's own words come only with --verbose;
// dbdump marks the record it cannot read and prints the others.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <string>

#include "ShowProcess.h"

namespace {

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct TToolRun {
  int Status = -1;
  std::string Out, Err;
};

TToolRun RunTool(const std::string& command) {
  const fs::path out = PackedDir() / "tool-out.txt", err = PackedDir() / "tool-err.txt";
  const int status = Shell("env LC_ALL=C.UTF-8 " + command + " >" + out.string() + " 2>" + err.string());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(out), ReadAll(err)};
}

// Overwrites bytes of a file at an offset.
void Damage(const fs::path& file, int64_t at, const std::string& bytes) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(at);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A plain show database of three slides, the second picture of which is damaged in its middle.
fs::path ShowWithADamagedPicture() {
  fs::create_directories(PackedDir());
  const fs::path show = PackedDir() / "damaged-picture.db";
  fs::remove(show);
  if (Shell(std::string(MAKESHOW) + " -q -o " + show.string() + " " + Jpeg + "hopper.jpg " + Jpeg + "testorig.jpg " +
            Jpeg + "Landscape_2.jpg") != 0)
    return {};
  const std::string bytes = ReadAll(show), picture = ReadAll(Jpeg + "testorig.jpg");
  const size_t at = bytes.find(picture.substr(picture.size() / 2, 64));
  if (at == std::string::npos) return {};
  Damage(show, static_cast<int64_t>(at), std::string(16, '\xFF'));
  return show;
}

TEST(DamagedShowTools, DbdumpMarksTheRecordItCannotReadAndGoesOn) {
  const fs::path show = ShowWithADamagedPicture();
  ASSERT_FALSE(show.empty());
  const TToolRun run = RunTool(std::string(DBDUMP) + " " + show.string() + " Data");
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Err, "dbdump: " + show.string() + " is damaged: in table Data, record 3 cannot be read\n");
  // The project record and the first and third slides, around the mark.
  EXPECT_NE(run.Out.find("\n1\t"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("\n2\t"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("\n# record 3 cannot be read\n4\t"), std::string::npos) << run.Out;
  const TToolRun verbose = RunTool(std::string(DBDUMP) + " --verbose " + show.string() + " Data");
  EXPECT_EQ(verbose.Status, 1);
  EXPECT_EQ(verbose.Err.rfind("dbdump: " + show.string() + " is damaged: in table Data, record 3 cannot be read [", 0), 0u)
      << verbose.Err;
  EXPECT_NE(verbose.Err.find("Stream read error"), std::string::npos) << verbose.Err;
}

TEST(DamagedShowTools, SfsSaysWhichFileIsDamagedAndWhere) {
  const fs::path show = ShowWithADamagedPicture();
  ASSERT_FALSE(show.empty());
  const std::string sfs = std::string(SFS) + " ";
  TToolRun get = RunTool(sfs + "get " + show.string() + " Data.bdf");
  EXPECT_EQ(get.Status, 1);
  EXPECT_EQ(get.Err, "sfs: " + show.string() + " is damaged: a page of Data.bdf cannot be read (its checksum does not match)\n");
  TToolRun check = RunTool(sfs + "check " + show.string());
  EXPECT_EQ(check.Status, 1);
  EXPECT_NE(check.Out.find("is damaged: its checksum does not match"), std::string::npos) << check.Out;
  EXPECT_EQ(check.Out.find("fails to read"), std::string::npos) << check.Out;

  // A header that is no header: the engine's words only with --verbose.
  Damage(show, 300, std::string(8, '\xFF'));
  const TToolRun ls = RunTool(sfs + "ls " + show.string());
  EXPECT_EQ(ls.Status, 1);
  EXPECT_EQ(ls.Err, "sfs: " + show.string() + " is damaged: its header cannot be read\n");
  const TToolRun verbose = RunTool(sfs + "ls -v " + show.string());
  EXPECT_NE(verbose.Err.find("is damaged: its header cannot be read [TESingleFileSystem.LoadHeader"), std::string::npos)
      << verbose.Err;
  const TToolRun dump = RunTool(std::string(DBDUMP) + " " + show.string());
  EXPECT_EQ(dump.Err, "dbdump: " + show.string() + " is damaged: its header cannot be read\n");

  // No file, or a folder, by that name.
  const std::string missing = (PackedDir() / "missing").string();
  EXPECT_EQ(RunTool(sfs + "ls " + missing).Err, "sfs: no such file: " + missing + "\n");
  EXPECT_EQ(RunTool(sfs + "ls " + PackedDir().string()).Err,
            "sfs: " + PackedDir().string() + " is a folder, not a container\n");
}

}  // namespace
