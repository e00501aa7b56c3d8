// What makeshow and the slideshow say when they refuse, run as the user runs them: the exit
// status and the one line on stderr, and that a refused makeshow leaves nothing behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "support/ScratchDir.h"
#include "tables/engine/DataManager.h"
#include "tables/engine/Session.h"

namespace {

namespace fs = std::filesystem;

const std::string Jpeg = std::string(FIXTURES_DIR) + "/media/jpeg/";

struct TRun {
  int Status = -1;
  std::string Out, Err;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A scratch folder per test that also runs the commands.
struct TScratch : TScratchDir {
  // Runs a shell command in the C.UTF-8 locale (code page 1252), capturing both outputs.
  TRun Run(const std::string& command) {
    TRun run;
    std::string out = (Dir / "out.txt").string(), err = (Dir / "err.txt").string();
    int status = std::system(("LC_ALL=C.UTF-8 " + command + " >" + out + " 2>" + err).c_str());
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.Out = ReadFile(out);
    run.Err = ReadFile(err);
    fs::remove(out);
    fs::remove(err);
    return run;
  }
};

std::string Makeshow(const std::string& args) { return std::string(MAKESHOW) + " -q " + args; }

TEST(MakeshowCommandLine, EachRefusalSaysWhatIsWrongAndWritesNothing) {
  TScratch s;
  const std::string d = s.Dir.string();
  const std::string out = d + "/show";
  const std::string hopper = Jpeg + "hopper.jpg";
  s.Write("notes.txt", "plain text");
  std::ifstream orig(Jpeg + "testorig.jpg", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(orig)), std::istreambuf_iterator<char>());
  s.Write("cut.jpg", bytes.substr(0, bytes.size() / 2));
  s.Write("captions.txt", "hopper.jpg=Caf\xC3\xA9\nmissing.jpg=no such picture\n");
  s.Write("chinese.txt", "hopper.jpg=\xE4\xB8\xAD\xE6\x96\x87\n");
  s.Write("twice.txt", "hopper.jpg=one\nhopper.jpg=two\n");
  fs::create_directories(s.Dir / "folder");
  const std::string packed = out + "-packed";
  ASSERT_EQ(s.Run(Makeshow("-o " + packed + " --exe " + SLIDESHOW + " " + hopper)).Status, 0);
  const std::pair<std::string, std::string> cases[] = {
      {"--transition iettNoSuch " + hopper, "makeshow: unknown transition 'iettNoSuch' (see --list-transitions)"},
      {"--transition 189 " + hopper, "makeshow: --transition: out of range 0..188"},
      {"--interval 0 " + hopper, "makeshow: the interval must be 1..3600 seconds"},
      {"--interval 86400 " + hopper, "makeshow: the interval must be 1..3600 seconds"},
      {"--duration 600000 " + hopper, "makeshow: the duration must be 0..60000 milliseconds"},
      {"--exe " + std::string(MAKESHOW) + " " + hopper,
       "makeshow: " + std::string(MAKESHOW) + ": not the slideshow executable (--exe needs build/release/src/app/slideshow)"},
      {"--exe " + d + "/notes.txt " + hopper, "makeshow: " + d + "/notes.txt: not an executable"},
      {"--exe " + packed + " " + hopper,
       "makeshow: " + packed + ": carries a show already; give the slideshow executable as built"},
      {"--music " + d + "/notes.txt " + hopper, "makeshow: " + d + "/notes.txt: not a music file the audio library can play"},
      {"--music " + hopper + " " + hopper, "makeshow: " + hopper + ": not a music file the audio library can play"},
      {d + "/cut.jpg", "makeshow: " + d + "/cut.jpg: not a readable JPEG picture: Premature end of JPEG file"},
      {"--captions " + d + "/folder " + hopper, "makeshow: " + d + "/folder: a folder, not a captions file"},
      {"--captions " + d + "/captions.txt " + hopper,
       "makeshow: " + d + "/captions.txt:2: no picture named 'missing.jpg' in the show"},
      {"--captions " + d + "/chinese.txt " + hopper,
       "makeshow: " + d + "/chinese.txt:1: the caption holds '\xE4\xB8\xAD', which code page 1252 cannot store"},
      {"--captions " + d + "/twice.txt " + hopper,
       "makeshow: " + d + "/twice.txt:2: 'hopper.jpg' has a caption already (line 1)"},
  };
  for (const auto& [args, message] : cases) {
    TRun run = s.Run(Makeshow("-o " + out + " " + args));
    EXPECT_EQ(run.Status, 1) << args;
    EXPECT_EQ(run.Err, message + "\n") << args;
    EXPECT_FALSE(fs::exists(out)) << args;
  }
  // The output's place is checked before any picture.
  const std::pair<std::string, std::string> places[] = {
      {d + "/no/such/show", "makeshow: cannot create " + d + "/no/such/show: no such folder"},
      {d + "/folder", "makeshow: cannot create " + d + "/folder: it is a folder"},
  };
  for (const auto& [target, message] : places) {
    TRun run = s.Run(Makeshow("-o " + target + " " + hopper));
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Err, message + "\n");
  }
  // Nothing of a refused run is left in the output's folder.
  for (const auto& entry : fs::directory_iterator(s.Dir))
    EXPECT_NE(entry.path().filename().string().rfind(".makeshow-", 0), 0u) << entry.path();
}

TEST(MakeshowCommandLine, ListsEveryTransitionWithItsNumberAndDisplayName) {
  TScratch s;
  TRun run = s.Run(std::string(MAKESHOW) + " --list-transitions");
  ASSERT_EQ(run.Status, 0);
  std::istringstream lines(run.Out);
  std::vector<std::string> list;
  for (std::string line; std::getline(lines, line);) list.push_back(line);
  ASSERT_EQ(list.size(), 189u);
  EXPECT_EQ(list[0].find("  0  iettNone "), 0u) << list[0];
  EXPECT_NE(list[0].find("a random built-in effect (1..29) for each slide"), std::string::npos);
  EXPECT_EQ(list[1].find("  1  iettCrossDissolve "), 0u) << list[1];
  EXPECT_NE(list[1].find("Cross Fade"), std::string::npos);
  EXPECT_EQ(list[188].find("188  iettPanZoom "), 0u) << list[188];
}

TEST(MakeshowCommandLine, ProgressIsALogLinePerPictureWhenStderrIsNoTerminal) {
  TScratch s;
  TRun run = s.Run(std::string(MAKESHOW) + " -o " + (s.Dir / "show").string() + " --no-audio-library " + Jpeg +
                   "hopper.jpg " + Jpeg + "testorig.jpg");
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Err, "checking 2 pictures\n[1/2] " + Jpeg + "hopper.jpg\n[2/2] " + Jpeg + "testorig.jpg\n" + (s.Dir / "show").string() +
                         ": 2 slides\n");
  run = s.Run(Makeshow("-o " + (s.Dir / "show").string() + " " + Jpeg + "hopper.jpg"));
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Err, "") << "-q";
}

// The slideshow without a show to play: one line naming what was typed, exit status 1.
TEST(SlideshowCommandLine, WithoutAShowItNamesWhatWasTyped) {
  TScratch s;
  s.Write("notes.txt", "plain text");
  const std::string d = s.Dir.string();
  const std::string exe = SLIDESHOW;
  const std::pair<std::string, std::string> cases[] = {
      {"", "slideshow: " + exe + ": no show in this program; name a show file (slideshow SHOW) or make a "
           "self-contained show with makeshow --exe"},
      {"/s", "slideshow: " + exe + ": no show in this program; name a show file (slideshow SHOW) or make a "
             "self-contained show with makeshow --exe"},
      {d + "/missing.db", "slideshow: " + d + "/missing.db: no such file"},
      {d, "slideshow: " + d + ": a folder, not a show file"},
      {d + "/notes.txt", "slideshow: " + d + "/notes.txt: not a show (no show database in this file)"},
      {d + "/notes.txt other", "slideshow: " + d + "/notes.txt: give the show file alone, without further arguments"},
  };
  for (const auto& [args, message] : cases) {
    TRun run = s.Run("SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy " + exe + " " + args);
    EXPECT_EQ(run.Status, 1) << args;
    EXPECT_EQ(run.Err, message + "\n") << args;
  }
}

TEST(SlideshowCommandLine, WithoutADisplayItSaysSoAndStops) {
  TScratch s;
  ASSERT_EQ(s.Run(Makeshow("-o " + (s.Dir / "show.db").string() + " " + Jpeg + "hopper.jpg")).Status, 0);
  // No display named, and one named that does not answer.
  for (const char* display : {"-u DISPLAY", "DISPLAY=:987"}) {
    TRun run = s.Run(std::string("env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER ") + display +
                     " SDL_AUDIODRIVER=dummy timeout 60 " + SLIDESHOW + " " + (s.Dir / "show.db").string());
    EXPECT_EQ(run.Status, 1) << display;
    EXPECT_EQ(run.Err,
              "slideshow: no X display to show on (DISPLAY is not set or cannot be opened); on a machine without "
              "one, run it under a virtual display: xvfb-run -a slideshow SHOW\n")
        << display;
  }
}

TEST(SlideshowCommandLine, WithoutASoundDeviceOneLineSaysItPlaysSilently) {
  TScratch s;
  ASSERT_EQ(s.Run(Makeshow("-o " + (s.Dir / "show.db").string() + " --interval 1 " + Jpeg + "hopper.jpg")).Status, 0);
  // One slide of one second without Loop: the show ends by itself.
  std::vector<std::string> drivers{"SDL_AUDIODRIVER=nosuchdevice"};
  // On a machine without a sound card, the drivers SDL tries by itself, ALSA's among them, which
  // would print its own errors.
  if (!fs::exists("/dev/snd")) drivers.push_back("-u SDL_AUDIODRIVER");
  for (const std::string& driver : drivers) {
    TRun run = s.Run("env " + driver + " SDL_VIDEODRIVER=dummy timeout 60 " + std::string(SLIDESHOW) + " " +
                     (s.Dir / "show.db").string());
    EXPECT_EQ(run.Status, 0) << driver;
    EXPECT_EQ(run.Err, "no audio device: playing silently\n") << driver;
  }
}

TEST(SlideshowCommandLine, AShowThatCannotBeOpenedSaysWhy) {
  TScratch s;
  const fs::path empty = s.Dir / "empty.db";
  {
    TDbDatabase database(nullptr);
    database.CreateDatabaseFile(empty.string());
  }
  FreeAllDataManagers();
  TRun run = s.Run("DISPLAY= SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy " + std::string(SLIDESHOW) + " " +
                   empty.string());
  EXPECT_EQ(run.Status, 1);
  // Without a display the message box is a line on stderr; the reason follows it.
  EXPECT_EQ(run.Err, "No data!\nslideshow: " + empty.string() + ": not a show: the database has no table \"Data\"\n");

  // A show whose container header is damaged.
  const fs::path damaged = s.Dir / "damaged.db";
  ASSERT_EQ(s.Run(Makeshow("-o " + damaged.string() + " " + Jpeg + "hopper.jpg")).Status, 0);
  {
    std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(320);
    file.write("\xFF\xFF\xFF\xFF", 4);
  }
  run = s.Run("DISPLAY= SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy " + std::string(SLIDESHOW) + " " + damaged.string());
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Err, "No data!\nslideshow: " + damaged.string() +
                         ": the show cannot be read, it may be damaged (TESingleFileSystem.LoadHeader - Invalid ESFS "
                         "file, header is corrupted.)\n");
}

}  // namespace
