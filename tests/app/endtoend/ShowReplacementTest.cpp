// makeshow writing a show where there is one already, as the user meets it: the files beside the
// output stay as they are, a replace stopped at any point leaves the earlier show whole and
// readable, and an interrupted run leaves no private folder behind (or the next run removes it).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/db/Field.h"
#include "support/ScratchDir.h"
#include "tables/datasets/DbDataset.h"
#include "tables/engine/DataManager.h"
#include "tables/engine/Session.h"

namespace {

namespace fs = std::filesystem;

const std::string Jpeg = std::string(FIXTURES_DIR) + "/media/jpeg/";
// At --part-size 1: three parts, and two.
const std::vector<std::string> ThreeParts = {"Storm.jpg", "Wood.jpg", "seeding_by_Clements_Engelhardt.jpg", "hopper.jpg"};
const std::vector<std::string> TwoParts = {"Storm.jpg", "Wood.jpg", "free_by_Peter_Nerlich.jpg", "hopper.jpg"};
const std::vector<std::string> OnePart = {"hopper.jpg"};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The show's pictures read back through the engine in show order; one line saying why when it
// cannot be read.
std::vector<std::string> ShowPictures(const fs::path& show) {
  std::vector<std::string> pictures;
  try {
    TDbDatabase database(nullptr);
    database.SetDatabaseName("_REPLACEDB");
    database.SetDatabaseFileName(show.string());
    TDbTable table(nullptr);
    table.SetDatabaseName("_REPLACEDB");
    table.SetTableName("Data");
    table.SetIndexName("ixOrder");
    table.Open();
    for (table.First(), table.Next(); !table.Eof(); table.Next()) pictures.push_back(table.FieldByName("Image").AsString());
    table.Close();
  } catch (const std::exception& e) {
    pictures = {std::string("unreadable: ") + e.what()};
  }
  FreeAllDataManagers();
  return pictures;
}

std::vector<std::string> PictureBytes(const std::vector<std::string>& names) {
  std::vector<std::string> bytes;
  for (const std::string& name : names) bytes.push_back(ReadFile(Jpeg + name));
  return bytes;
}

struct TFolder : TScratchDir {
  std::string Err;
  fs::path Show = Dir / "holiday";

  // Runs makeshow -o Dir/name; env: variables for makeshow alone. The exit status, or 128 + the
  // signal that ended it.
  int Makeshow(const std::vector<std::string>& pictures, const std::string& options = {}, const std::string& env = {},
               const std::string& name = "holiday") {
    std::string command = "LC_ALL=C.UTF-8 env " + env + " " + MAKESHOW + " -q --no-audio-library " + options + " -o " +
                          (Dir / name).string();
    for (const std::string& picture : pictures) command += " " + Jpeg + picture;
    const fs::path err = Dir.parent_path() / (Dir.filename().string() + ".err");
    const int status = std::system((command + " 2>" + err.string()).c_str());
    Err = ReadFile(err);
    fs::remove(err);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Every file in the folder with its bytes; a folder as "<folder>".
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(Dir))
      files[entry.path().filename().string()] = entry.is_directory() ? "<folder>" : ReadFile(entry.path());
    return files;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : Files()) names.push_back(name);
    return names;
  }
  bool Checks(const fs::path& show) const {
    return std::system((std::string(SFS) + " check " + show.string() + " >/dev/null 2>&1").c_str()) == 0;
  }
};

std::string Fault(const std::string& call, int at, const std::string& what) {
  return std::string("LD_PRELOAD=") + CALL_FAULT + " FAULT_CALL=" + call + " FAULT_AT=" + std::to_string(at) +
         " FAULT_DO=" + what;
}

TEST(MakeshowReplacing, FilesBesideTheShowThatAreNotItsPartsStayAsTheyAre) {
  struct TCase {
    const char* Neighbour;  // "holiday1": a show of its own, or a text file
    std::vector<std::string> Pictures;
    bool Refused;        // the new show's second part would take the name
    bool BeforeWriting;  // the pictures alone need two parts, so it is known before writing
  };
  const TCase cases[] = {
      {"show", OnePart, false, false},
      {"show", TwoParts, true, true},
      {"text", TwoParts, true, true},
      // Pictures that one part holds, but not with the tables around them.
      {"text", {"Storm.jpg", "Landscape_0.jpg"}, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Neighbour) + ", " + std::to_string(c.Pictures.size()) + " pictures");
    TFolder f;
    if (std::string(c.Neighbour) == "show") {
      ASSERT_EQ(f.Makeshow({"testorig.jpg"}, {}, {}, "holiday1"), 0) << f.Err;
    } else {
      f.Write("holiday1", "my notes");
    }
    const std::string neighbour = ReadFile(f.Dir / "holiday1");
    // A first write would end makeshow.
    const int status = f.Makeshow(c.Pictures, "--part-size 1", c.BeforeWriting ? Fault("pwrite", 1, "SIGKILL") : "");
    EXPECT_EQ(ReadFile(f.Dir / "holiday1"), neighbour);
    if (c.Refused) {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(f.Err, "makeshow: cannot write " + (f.Dir / "holiday1").string() + ": a file of that name is in the way\n");
      EXPECT_EQ(f.Names(), std::vector<std::string>{"holiday1"}) << "nothing else is left";
    } else {
      EXPECT_EQ(status, 0) << f.Err;
      EXPECT_TRUE(ShowPictures(f.Show) == PictureBytes(c.Pictures));
    }
    if (std::string(c.Neighbour) == "show") {
      EXPECT_TRUE(ShowPictures(f.Dir / "holiday1") == PictureBytes({"testorig.jpg"}));
    }
  }
}

// One show after another under one name: each leaves just its own parts, and the journal of the
// show it replaced (left by a killed writer) goes with it.
TEST(MakeshowReplacing, EachShowLeavesItsOwnPartsAndNoJournalOfTheOneBefore) {
  TFolder f;
  for (const auto& pictures : {ThreeParts, TwoParts, OnePart, ThreeParts, TwoParts}) {
    SCOPED_TRACE(pictures.size() == 1 ? "one part" : pictures[2]);
    f.Write("holiday-journal", "ESFSJNL1 the journal of the show before");
    ASSERT_EQ(f.Makeshow(pictures, "--part-size 1"), 0) << f.Err;
    EXPECT_FALSE(fs::exists(f.Dir / "holiday-journal"));  // before an open, which would drop it too
    EXPECT_TRUE(ShowPictures(f.Show) == PictureBytes(pictures));
    const size_t parts = pictures == ThreeParts ? 3 : pictures == TwoParts ? 2 : 1;
    EXPECT_EQ(f.Names().size(), parts) << testing::PrintToString(f.Names());
    EXPECT_TRUE(f.Checks(f.Show));
  }
}

// The new show's parts moved into place over the earlier show's three parts and its journal
// (left by a killed writer), stopped at the first move (a later part), at the second (the first
// part: the one step from the earlier show to the new one), by a kill or a failing move, or killed
// just after that step. The show there is whole, the earlier one with its journal until that
// step; a failure leaves nothing of the new one, and the next run in the folder, whatever show it
// writes, finishes what a kill left.
TEST(MakeshowReplacing, AReplaceStoppedInTheMiddleLeavesOneShowWhole) {
  struct TCase {
    const char* Call;
    int At;
    const char* Fault;
    int Status;
  };
  const TCase cases[] = {{"move", 1, "EIO", 1},         {"move", 2, "EIO", 1},          {"move", 1, "SIGKILL", 128 + 9},
                         {"move", 2, "SIGKILL", 128 + 9}, {"unlink", 1, "SIGKILL", 128 + 9}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Fault) + " at " + c.Call + " " + std::to_string(c.At));
    TFolder f;
    ASSERT_EQ(f.Makeshow(ThreeParts, "--part-size 1"), 0) << f.Err;
    f.Write("holiday-journal", "ESFSJNL1 the journal of a writer killed");
    const std::map<std::string, std::string> earlier = f.Files();
    EXPECT_EQ(f.Makeshow(TwoParts, "--part-size 1", Fault(c.Call, c.At, c.Fault)), c.Status) << f.Err;
    const bool replaced = std::string(c.Call) == "unlink";
    if (!replaced) {
      for (const auto& [name, bytes] : earlier) EXPECT_TRUE(ReadFile(f.Dir / name) == bytes) << name;
    }
    if (c.Status == 1) {
      EXPECT_EQ(f.Err.rfind("makeshow: cannot write " + f.Dir.string() + "/holiday", 0), 0u) << f.Err;
      EXPECT_NE(f.Err.find(": Input/output error\n"), std::string::npos) << f.Err;
      EXPECT_TRUE(f.Files() == earlier) << testing::PrintToString(f.Names());
    }
    ASSERT_EQ(f.Makeshow(OnePart, {}, {}, "other"), 0) << f.Err;
    EXPECT_EQ(f.Names().size(), replaced ? 3u : 5u) << testing::PrintToString(f.Names());
    EXPECT_EQ(fs::exists(f.Dir / "holiday-journal"), !replaced);
    if (!replaced) {
      for (const auto& [name, bytes] : earlier) EXPECT_TRUE(ReadFile(f.Dir / name) == bytes) << name;
    }
    EXPECT_TRUE(f.Checks(f.Show));
    EXPECT_TRUE(ShowPictures(f.Show) == PictureBytes(replaced ? TwoParts : ThreeParts));
  }
}

// Ctrl-C, SIGTERM or a closed terminal while the pictures are checked or while the show is
// written, with music or without (the audio library that checks the tracks must not take the
// signals over): the run stops at once with the signal's status and one line that says so, the
// private folder goes, and the earlier show stays as it was.
TEST(MakeshowInterrupted, ASignalInEitherStepStopsTheRunAndKeepsTheEarlierShow) {
  const struct {
    const char* Step;
    const char* Call;
    int At;
  } steps[] = {{"checking", "picture", 2}, {"writing", "pwrite", 20}};
  const std::string music =
      std::string(" --audio-library ") + AUDIO_LIBRARY + " --music " + FIXTURES_DIR + "/media/audio/house_lo.ogg";
  for (const auto& step : steps) {
    for (const bool withMusic : {false, true}) {
      for (const char* signal : {"SIGINT", "SIGTERM", "SIGHUP"}) {
        SCOPED_TRACE(std::string(step.Step) + (withMusic ? " with music, " : ", ") + signal);
        TFolder f;
        ASSERT_EQ(f.Makeshow(OnePart), 0) << f.Err;
        const std::map<std::string, std::string> earlier = f.Files();
        const int number = std::string(signal) == "SIGINT" ? 2 : std::string(signal) == "SIGTERM" ? 15 : 1;
        EXPECT_EQ(f.Makeshow(TwoParts, std::string("--part-size 1") + (withMusic ? music : ""),
                             Fault(step.Call, step.At, signal)),
                  128 + number)
            << f.Err;
        // Its line first; the shell that ran it may add the signal's name ("Terminated").
        EXPECT_EQ(f.Err.substr(0, f.Err.find('\n') + 1),
                  "makeshow: interrupted: " + f.Show.string() + " was not written; the earlier show of that name is kept\n");
        EXPECT_TRUE(f.Files() == earlier) << testing::PrintToString(f.Names());
      }
    }
  }
}

// Ctrl-C, SIGTERM or a closed terminal once the new show is in place: the run is complete, so
// makeshow says so and ends with status 0, with the new show whole and nothing else left.
TEST(MakeshowInterrupted, ASignalOnceTheShowIsInPlaceEndsTheRunAsMade) {
  for (const char* signal : {"SIGINT", "SIGTERM", "SIGHUP"}) {
    SCOPED_TRACE(signal);
    TFolder f;
    ASSERT_EQ(f.Makeshow(ThreeParts, "--part-size 1"), 0) << f.Err;
    // The first removal beside the show comes after the move that puts the new one in place.
    EXPECT_EQ(f.Makeshow(TwoParts, "--part-size 1", Fault("unlink", 1, signal)), 0) << f.Err;
    EXPECT_EQ(f.Err, "makeshow: interrupted after the show was in place: " + f.Show.string() + " is complete\n");
    EXPECT_TRUE(ShowPictures(f.Show) == PictureBytes(TwoParts));
    EXPECT_EQ(f.Names().size(), 2u) << testing::PrintToString(f.Names());
    EXPECT_TRUE(f.Checks(f.Show));
  }
}

// A private folder whose run was killed outright is removed by the next run in that folder; one
// whose process lives, or that is not a folder of ours, stays.
TEST(MakeshowInterrupted, APrivateFolderLeftByAGoneRunIsRemovedByTheNext) {
  TFolder f;
  EXPECT_EQ(f.Makeshow(TwoParts, "--part-size 1", Fault("pwrite", 20, "SIGKILL")), 128 + 9);
  std::vector<std::string> left = f.Names();
  ASSERT_EQ(left.size(), 1u);
  ASSERT_EQ(left[0].rfind(".makeshow-", 0), 0u) << left[0];
  const std::string living = ".makeshow-" + std::to_string(getpid());
  fs::create_directory(f.Dir / living);
  f.Write(living + "/part", "a run that goes on");
  f.Write(".makeshow-notanumber", "");
  ASSERT_EQ(f.Makeshow(OnePart), 0) << f.Err;
  std::vector<std::string> expected{".makeshow-notanumber", living, "holiday"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(f.Names(), expected);
  EXPECT_EQ(ReadFile(f.Dir / living / "part"), "a run that goes on");
}

}  // namespace
