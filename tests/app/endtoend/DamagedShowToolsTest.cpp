// The tools on a damaged show, run as the user runs them: each says which file is damaged and
// where, in one line that begins with its name; the engine's own words come only with --verbose;
// dbdump marks the record it cannot read and prints the others. Then every program on each kind
// of file that cannot be read or written (damaged, cut short, missing a part, read-only, a name
// that is not there): the exact line and status, and never the engine's class names unless
// --verbose asks for its words.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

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

// The line sfs check gives for a page of name that cannot be read: "item Data.dat: data page 8 is
// damaged: its checksum does not match"; the page's number, or -1.
int CheckedDamagedPage(const fs::path& file, const std::string& name) {
  const TToolRun check = RunTool(std::string(SFS) + " check " + file.string());
  const std::regex line("item " + name + R"(: data page ([0-9]+) is damaged: its checksum does not match)");
  std::smatch m;
  return std::regex_search(check.Out, m, line) ? std::stoi(m[1]) : -1;
}

// Flips four bits of the first page of an inner file of a plain database, found by its bytes.
bool FlipBitsInTheFirstPageOf(const fs::path& file, const std::string& name) {
  const fs::path copy = file.parent_path() / "inner.bin";
  if (Shell(std::string(SFS) + " get " + file.string() + " " + name + " >" + copy.string()) != 0) return false;
  const std::string bytes = ReadAll(file), inner = ReadAll(copy);
  const size_t at = inner.size() < 64 ? std::string::npos : bytes.find(inner.substr(0, 64));
  if (at == std::string::npos) return false;
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(at + 40));
  f.put(static_cast<char>(bytes[at + 40] ^ 0x0F));
  return static_cast<bool>(f);
}

// Whether this process may take another user's identity for a child (it runs as root) and the
// tool for it is there; a test run as another user is that user already.
bool CanRunAsNobody() {
  return ::geteuid() == 0 && Shell("command -v setpriv >/dev/null 2>&1") == 0;
}

struct TSaid {
  std::string Name;
  std::string Command;  // the program and its arguments; " --verbose" is added after the program
  int Status;
  std::string Err;      // the whole of stderr
  bool VerboseHasEngineWords = false;  // with --verbose the engine's words follow
};

// The command with --verbose after its program (the first word that is one of ours).
std::string WithVerbose(const std::string& command) {
  for (const char* program : {SLIDESHOW, SFS, DBDUMP}) {
    const size_t at = command.find(program);
    if (at != std::string::npos) return command.substr(0, at + std::strlen(program)) + " --verbose" + command.substr(at + std::strlen(program));
  }
  return command;
}

TEST(WhatTheProgramsSay, EachCaseGetsItsOneLineAndStatusAndNoEngineWordsWithoutVerbose) {
  TScratchDir s;
  fs::create_directories(PackedDir());  // where the runs' outputs go
  const std::string d = s.Dir.string();
  const std::string pictures = Jpeg + "hopper.jpg " + Jpeg + "testorig.jpg";
  const std::string show = d + "/show.db";
  ASSERT_EQ(Shell(std::string(MAKESHOW) + " -q --no-audio-library -o " + show + " " + pictures), 0);

  // A damaged header page of the table "Data" (four bits flipped), which sfs check reports.
  const std::string damaged = s.Copy(show, "damaged.db");
  ASSERT_TRUE(FlipBitsInTheFirstPageOf(damaged, "Data.dat"));
  const int page = CheckedDamagedPage(damaged, "Data.dat");
  ASSERT_GT(page, 0) << "sfs check does not report the page";
  const std::string where = "page " + std::to_string(page) + " of Data.dat: its checksum does not match";

  // Cut short: a database file, and a self-contained show cut in the middle of its show (the
  // program whole, the show behind it cut) and in the middle of its program.
  const std::string cutDb = s.Copy(show, "cut.db");
  fs::resize_file(cutDb, fs::file_size(cutDb) / 2);
  const std::string big = d + "/big";
  ASSERT_EQ(Shell(std::string(MAKESHOW) + " -q --no-audio-library --interval 1 --duration 0 -o " + big + " --exe " +
                  SLIDESHOW + " " + Jpeg +
                  "Storm.jpg " + Jpeg + "Wood.jpg " + Jpeg + "Landscape_0.jpg"),
            0);
  const uintmax_t program = fs::file_size(SLIDESHOW), whole = fs::file_size(big);
  ASSERT_GT(whole, program);
  const std::string half = s.Copy(big, "half"), third = s.Copy(big, "third");
  fs::resize_file(half, program + (whole - program) / 2);
  fs::resize_file(third, program / 2);
  fs::permissions(half, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read | fs::perms::others_exec);

  // A show in parts whose second part was not copied beside the first.
  fs::create_directories(s.Dir / "made");
  fs::create_directories(s.Dir / "copied");
  ASSERT_EQ(Shell(std::string(MAKESHOW) + " -q --no-audio-library --part-size 1 -o " + d + "/made/show.db " + Jpeg +
                  "Landscape_0.jpg " + Jpeg + "Landscape_1.jpg " + Jpeg + "Landscape_2.jpg"),
            0);
  ASSERT_TRUE(fs::exists(s.Dir / "made" / "show.db1"));
  const std::string parted = s.Copy(d + "/made/show.db", "copied/show.db");

  // How many bytes a cut-short file says it needs: read from the program's own line, checked to
  // lie past the cut and not past the file as it was.
  auto needs = [&](const std::string& file, uintmax_t most) {
    const TToolRun run = RunTool(std::string(SFS) + " ls " + file);
    std::smatch m;
    const std::regex said(R"(needs at least ([0-9]+);)");
    if (!std::regex_search(run.Err, m, said)) return std::string("?");
    const uintmax_t n = std::stoull(m[1]);
    EXPECT_GT(n, fs::file_size(file)) << run.Err;
    EXPECT_LE(n, most) << run.Err;
    return m[1].str();
  };
  const std::string cutDbNeeds = needs(cutDb, fs::file_size(show)), halfNeeds = needs(half, whole),
                    thirdNeeds = needs(third, program);
  const std::string cutDbLine = cutDb + " is cut short: it has " + std::to_string(fs::file_size(cutDb)) +
                                " bytes where it needs at least " + cutDbNeeds + "; copy it again whole";
  const std::string halfLine = half + " is cut short: it has " + std::to_string(fs::file_size(half)) +
                               " bytes where it needs at least " + halfNeeds + "; copy it again whole";
  const std::string thirdLine = third + " is cut short: it has " + std::to_string(fs::file_size(third)) +
                                " bytes where the program at its start needs at least " + thirdNeeds +
                                "; copy it again whole";
  const std::string partLine = parted + " is in parts and its part " + d + "/copied/show.db1" +
                               " is missing; copy every part of it into the same folder";

  const std::string slideshow = "DISPLAY= SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 120 " + std::string(SLIDESHOW);
  const std::string sfs = std::string(SFS), dbdump = std::string(DBDUMP);
  std::vector<TSaid> cases = {
      {"a damaged table header, listed", dbdump + " " + damaged, 1,
       "dbdump: " + damaged + " is damaged: table Data cannot be read (" + where + ")\n", true},
      {"a damaged table header, dumped", dbdump + " " + damaged + " Data", 1,
       "dbdump: " + damaged + " is damaged: table Data cannot be read (" + where + ")\n", true},
      {"a damaged table header, shown", slideshow + " " + damaged, 1,
       "No data!\nslideshow: " + damaged + ": the show is damaged: table Data cannot be read (" + where + ")\n", true},
      {"a table that is not there", dbdump + " " + show + " Nope", 1,
       "dbdump: " + show + " has no table \"Nope\"; its tables: Data\n"},
      {"an index that is not there", dbdump + " " + show + " Data --index nope", 1,
       "dbdump: table Data has no index \"nope\"; its indexes: @id0, ixOrder\n", true},
      {"a database cut short, listed by sfs", sfs + " ls " + cutDb, 1, "sfs: " + cutDbLine + "\n"},
      {"a database cut short, checked", sfs + " check " + cutDb, 1, "sfs: " + cutDbLine + "\n"},
      {"a database cut short, dumped", dbdump + " " + cutDb, 1, "dbdump: " + cutDbLine + "\n"},
      {"a database cut short, shown", slideshow + " " + cutDb, 1,
       "No data!\nslideshow: " + cutDb + ": the show " + cutDbLine.substr(cutDb.size() + 1) + "\n"},
      {"a self-contained show cut inside its show, listed", sfs + " ls " + half, 1, "sfs: " + halfLine + "\n"},
      {"a self-contained show cut inside its show, dumped", dbdump + " " + half, 1, "dbdump: " + halfLine + "\n"},
      {"a self-contained show cut inside its show, run",
       "sh -c 'cd " + d + " && DISPLAY= SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 120 ./half'",
       // The first slide plays; the two the cut went through are skipped.
       0, "half: slide 2 cannot be read, the show is cut short; it is skipped\n"
          "half: slide 3 cannot be read, the show is cut short; it is skipped\n"},
      {"a self-contained show cut inside its program, checked", sfs + " check " + third, 1, "sfs: " + thirdLine + "\n"},
      {"a self-contained show cut inside its program, dumped", dbdump + " " + third, 1, "dbdump: " + thirdLine + "\n"},
      {"a show in parts without its second, checked", sfs + " check " + parted, 1, "sfs: " + partLine + "\n"},
      {"a show in parts without its second, dumped", dbdump + " " + parted, 1, "dbdump: " + partLine + "\n"},
      {"a show in parts without its second, shown", slideshow + " " + parted, 1,
       "slideshow: " + parted + ": the show is in parts and its part " + d + "/copied/show.db1" +
           " is missing; copy every part of the show into the same folder\n"},
      {"an empty inner name", sfs + " put " + show + " '' </dev/null", 2,
       "sfs: put: the NAME is empty; give the name of a file in FILE (see --help)\n"},
  };

  // Read-only: a file of mode 444 and a folder the user may not write, as a user other than
  // root (root writes them all the same).
  const bool asNobody = CanRunAsNobody();
  if (::geteuid() != 0 || asNobody) {
    const std::string user = asNobody ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    fs::create_directories(s.Dir / "ro");
    const std::string locked = s.Copy(show, "ro/locked.db");
    fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // The folder is the test's: with root's ownership another user may not write it.
    fs::permissions(s.Dir / "ro", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(s.Dir, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    if (::geteuid() != 0) fs::permissions(s.Dir / "ro", fs::perms::owner_write, fs::perm_options::remove);
    cases.push_back({"a file of mode 444, written", user + sfs + " put " + locked + " note </dev/null", 1,
                     "sfs: cannot open " + locked + " for writing: permission denied\n"});
    cases.push_back({"a file of mode 444, an inner file removed", user + sfs + " rm " + locked + " Data.dat", 1,
                     "sfs: cannot open " + locked + " for writing: permission denied\n"});
    cases.push_back({"a folder not the user's, created in", user + sfs + " create " + d + "/ro/new.sfs", 1,
                     "sfs: cannot create " + d + "/ro/new.sfs: permission denied\n"});
    cases.push_back({"a folder not the user's, a show made in", user + MAKESHOW + " -q -o " + d + "/ro/new " + pictures, 1,
                     "makeshow: cannot create " + d + "/ro/new: the folder is not writable\n"});
  } else {
    std::printf("[  NOTE    ] no other user to run as (no setpriv): the read-only cases are not tried\n");
  }
  // A read-only file system, where this process may mount one (in a mount namespace of its own).
  fs::create_directories(s.Dir / "rofs");
  s.Copy(show, "rofs/show.db");
  const std::string rofs = (s.Dir / "rofs").string();
  const std::string mountReadOnly = "unshare -m sh -c 'mount --bind " + rofs + " " + rofs + " && mount -o remount,bind,ro " +
                                    rofs + " " + rofs + " && ";
  if (Shell(mountReadOnly + "true' 2>/dev/null") == 0) {
    cases.push_back({"a read-only file system, written", mountReadOnly + sfs + " put " + rofs + "/show.db note </dev/null'", 1,
                     "sfs: cannot open " + rofs + "/show.db for writing: read-only file system\n"});
    cases.push_back({"a read-only file system, created in", mountReadOnly + sfs + " create " + rofs + "/new.sfs'", 1,
                     "sfs: cannot create " + rofs + "/new.sfs: read-only file system\n"});
  } else {
    std::printf("[  NOTE    ] no file system can be mounted read-only here: those cases are not tried\n");
  }

  const std::regex engineClass(R"(\bT[A-Z][A-Za-z]+\.)");
  for (const TSaid& c : cases) {
    SCOPED_TRACE(c.Name);
    const TToolRun run = RunTool(c.Command);
    EXPECT_EQ(run.Status, c.Status);
    EXPECT_EQ(run.Err, c.Err);
    EXPECT_FALSE(std::regex_search(run.Err, engineClass)) << run.Err;
    if (c.VerboseHasEngineWords) {
      const TToolRun verbose = RunTool(WithVerbose(c.Command));
      EXPECT_EQ(verbose.Status, c.Status);
      EXPECT_TRUE(std::regex_search(verbose.Err, engineClass)) << verbose.Err;
      // The same line, the engine's words after it.
      EXPECT_EQ(verbose.Err.rfind(c.Err.substr(0, c.Err.size() - 1) + " [", 0), 0u) << verbose.Err;
    }
  }
  std::error_code ec;
  fs::permissions(s.Dir / "ro", fs::perms::owner_all, fs::perm_options::add, ec);
}

}  // namespace
