// What the programs say when they refuse, run as the user runs them: the exit status and the one
// line on stderr, and that a refused makeshow leaves nothing behind. Every program answers --help
// and -h with its usage on stdout (status 0), and an option it does not know or an argument
// missing with one line naming it and pointing to --help (status 2).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "support/ScratchDir.h"
#include "tables/datasets/DbDataset.h"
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
  // A value the command line cannot take is status 2 and points to where the right ones are;
  // a file that will not do is status 1.
  struct TRefusal {
    std::string Args, Message;
    int Status = 1;
  };
  const TRefusal cases[] = {
      {"--transition iettNoSuch " + hopper, "makeshow: unknown transition 'iettNoSuch' (see --list-transitions)", 2},
      {"--transition 'Cross Fades' " + hopper, "makeshow: unknown transition 'Cross Fades' (see --list-transitions)", 2},
      {"--transition 189 " + hopper, "makeshow: --transition: out of range 0..188 (see --help)", 2},
      {"--interval 0 " + hopper, "makeshow: the interval must be 1..3600 seconds (see --help)", 2},
      {"--interval 86400 " + hopper, "makeshow: the interval must be 1..3600 seconds (see --help)", 2},
      {"--duration 600000 " + hopper, "makeshow: the duration must be 0..60000 milliseconds (see --help)", 2},
      {"--caption-align middle " + hopper, "makeshow: --caption-align: left, right or center (see --help)", 2},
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
      // A folder that is not there is said to be a missing folder.
      {hopper + " " + d + "/holiday/", "makeshow: " + d + "/holiday/: no such folder"},
      {d + "/holiday", "makeshow: " + d + "/holiday: no such folder"},
      {d + "/holiday/a.jpg", "makeshow: " + d + "/holiday/a.jpg: no such folder: " + d + "/holiday"},
      {d + "/a.jpg", "makeshow: " + d + "/a.jpg: no such picture file"},
  };
  for (const TRefusal& c : cases) {
    TRun run = s.Run(Makeshow("-o " + out + " " + c.Args));
    EXPECT_EQ(run.Status, c.Status) << c.Args;
    EXPECT_EQ(run.Err, c.Message + "\n") << c.Args;
    EXPECT_FALSE(fs::exists(out)) << c.Args;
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
  // One picture is one, not "1 pictures".
  run = s.Run(std::string(MAKESHOW) + " -o " + (s.Dir / "one").string() + " --no-audio-library " + Jpeg + "hopper.jpg");
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Err, "checking 1 picture\n[1/1] " + Jpeg + "hopper.jpg\n" + (s.Dir / "one").string() + ": 1 slide\n");
}

// The stored transition of a show made with --transition T.
std::string StoredTransition(TScratch& s, const std::string& typed) {
  const fs::path show = s.Dir / "transition.db";
  fs::remove(show);
  TRun run = s.Run(Makeshow("-o " + show.string() + " --no-audio-library --transition '" + typed + "' " + Jpeg +
                            "hopper.jpg"));
  if (run.Status != 0) return "refused: " + run.Err;
  std::string options;
  {
    TDbDatabase database(nullptr);
    database.SetDatabaseName("_TRANSITION");
    database.SetDatabaseFileName(show.string());
    TDbTable table(nullptr);
    table.SetDatabaseName("_TRANSITION");
    table.SetTableName("Data");
    table.SetIndexName("ixOrder");
    table.Open();
    table.First();
    options = table.FieldByName("Options").AsString();
    table.Close();
  }
  FreeAllDataManagers();
  const std::string key = "Transition=\"";
  size_t at = options.find(key);
  if (at == std::string::npos) return "none in: " + options;
  at += key.size();
  return options.substr(at, options.find('"', at) - at);
}

TEST(MakeshowCommandLine, TransitionByValueNameDisplayNameOrNumberInAnyCaseAndSpacing) {
  TScratch s;
  const std::pair<const char*, const char*> cases[] = {
      {"iettCrossDissolve", "iettCrossDissolve"}, {"1", "iettCrossDissolve"},
      {"Cross Fade", "iettCrossDissolve"},        {"cross fade", "iettCrossDissolve"},
      {"CROSSFADE", "iettCrossDissolve"},         {"iettcrossdissolve", "iettCrossDissolve"},
      {"Fade Out then In", "iettFadeOutIn"},      {"page flip 2", "iettPageFlipEffect2"},
      {"Pan and zoom", "iettPanZoom"},
  };
  for (const auto& [typed, stored] : cases) EXPECT_EQ(StoredTransition(s, typed), stored) << typed;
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
  };
  for (const auto& [args, message] : cases) {
    TRun run = s.Run("SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy " + exe + " " + args);
    EXPECT_EQ(run.Status, 1) << args;
    EXPECT_EQ(run.Err, message + "\n") << args;
  }
}

// What each command line does to a self-contained show and to the slideshow given a show file:
// the screensaver's switches and one show file are taken; a show file that is not there is said
// to be missing (status 1); anything else is a command line it cannot take (status 2). Run
// without a display, so that a command line taken ends at once with the line that says so.
TEST(SlideshowCommandLine, ASelfContainedShowTakesTheSlideshowsCommandLineAndNothingElse) {
  TScratch s;
  const std::string d = s.Dir.string();
  const std::string myshow = d + "/myshow", full = d + "/full.db";
  ASSERT_EQ(s.Run(Makeshow("-o " + myshow + " --no-audio-library --exe " + SLIDESHOW + " " + Jpeg + "hopper.jpg")).Status, 0);
  ASSERT_EQ(s.Run(Makeshow("-o " + full + " --no-audio-library " + Jpeg + "hopper.jpg")).Status, 0);
  // The hint names the program as it was run; one without a show of its own needs a show file.
  const std::string noDisplay = "no X display to show on (DISPLAY is not set or cannot be opened); on a machine "
                                "without one, run it under a virtual display: xvfb-run -a ";
  struct TCase {
    std::string Args;
    int Status;
    std::string Line;  // after "<program>: "
  };
  const TCase cases[] = {
      {"", 1, noDisplay},
      {"/s", 1, noDisplay},
      {"-s", 1, noDisplay},
      {"/S", 1, noDisplay},
      {"/a", 1, noDisplay},
      {full, 1, noDisplay},
      {"/s " + full, 1, noDisplay},
      {d + "/nonexist.db", 1, d + "/nonexist.db: no such file"},
      {"/s " + d + "/nonexist.db", 1, d + "/nonexist.db: no such file"},
      {"/foo", 1, "/foo: no such file"},
      {"/x", 2, "unknown switch /x (see --help)"},
      {"/x:12", 2, "unknown switch /x:12 (see --help)"},
      {full + " /x", 2, "unknown switch /x (see --help)"},
      {"-x", 2, "unknown option -x (see --help)"},
      {full + " " + d + "/myshow", 2, "too many arguments: '" + d + "/myshow' after the show file " + full + " (see --help)"},
      {full + " other", 2, "too many arguments: 'other' after the show file " + full + " (see --help)"},
      {"/p", 2, "/p needs a window id (see --help)"},
  };
  for (const auto& [exe, name] : {std::pair<std::string, std::string>{myshow, "myshow"}, {SLIDESHOW, "slideshow"}}) {
    for (const TCase& c : cases) {
      // The slideshow as built has no show of its own to fall back on: that line is its own.
      if (name == "slideshow" && (c.Args.empty() || c.Args == "/s" || c.Args == "-s" || c.Args == "/S" || c.Args == "/a"))
        continue;
      TRun run = s.Run("env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER -u XSCREENSAVER_WINDOW "
                       "SDL_AUDIODRIVER=dummy timeout 60 " + exe + " " + c.Args);
      // The hint is the command as typed, which runs as printed.
      const std::string line = c.Line == noDisplay ? noDisplay + exe + (c.Args.empty() ? "" : " " + c.Args) : c.Line;
      EXPECT_EQ(run.Status, c.Status) << name << " " << c.Args;
      EXPECT_EQ(run.Err, name + ": " + line + "\n") << name << " " << c.Args;
    }
  }
}

TEST(SlideshowCommandLine, WithoutADisplayItSaysSoAndStops) {
  TScratch s;
  const std::string show = (s.Dir / "show.db").string();
  ASSERT_EQ(s.Run(Makeshow("-o " + show + " " + Jpeg + "hopper.jpg")).Status, 0);
  const std::string said = "slideshow: no X display to show on (DISPLAY is not set or cannot be opened); on a machine "
                           "without one, run it under a virtual display: xvfb-run -a ";
  // No display named, and one named that does not answer; without a show file named, the hint
  // says where it goes.
  for (const char* display : {"-u DISPLAY", "DISPLAY=:987"}) {
    TRun run = s.Run(std::string("env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER ") + display +
                     " SDL_AUDIODRIVER=dummy timeout 60 " + SLIDESHOW + " " + show);
    EXPECT_EQ(run.Status, 1) << display;
    EXPECT_EQ(run.Err, said + SLIDESHOW + " " + show + "\n") << display;
    run = s.Run(std::string("env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER ") + display +
                " SDL_AUDIODRIVER=dummy timeout 60 " + SLIDESHOW);
    EXPECT_EQ(run.Status, 1) << display;
    EXPECT_EQ(run.Err, said + SLIDESHOW + " SHOW\n") << display;
  }
}

// The hint's command, run as printed, plays the show: a self-contained one of one slide that
// ends by itself, typed by a relative path from its folder and by a path with a space in it.
TEST(SlideshowCommandLine, TheNoDisplayHintRunsAsPrinted) {
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  TScratch s;
  fs::create_directories(s.Dir / "my shows");
  const std::string myshow = (s.Dir / "my shows" / "myshow").string();
  ASSERT_EQ(s.Run(Makeshow("-o '" + myshow + "' --no-audio-library --interval 1 --exe " + SLIDESHOW + " " + Jpeg +
                           "hopper.jpg")).Status, 0);
  const std::string marker = "run it under a virtual display: ";
  for (const std::string& typed : {std::string("./myshow"), "'" + myshow + "'"}) {
    SCOPED_TRACE(typed);
    TRun run = s.Run("cd '" + (s.Dir / "my shows").string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "
                     "SDL_AUDIODRIVER=dummy timeout 60 " + typed);
    EXPECT_EQ(run.Status, 1);
    const size_t at = run.Err.find(marker);
    ASSERT_NE(at, std::string::npos) << run.Err;
    const std::string hint = run.Err.substr(at + marker.size(), run.Err.size() - at - marker.size() - 1);
    EXPECT_EQ(hint.rfind("xvfb-run -a ", 0), 0u) << hint;
    run = s.Run("cd '" + (s.Dir / "my shows").string() + "' && env -u DISPLAY SDL_AUDIODRIVER=dummy timeout 120 " + hint);
    EXPECT_EQ(run.Status, 0) << hint << ": " << run.Err;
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
    EXPECT_EQ(run.Err, "slideshow: no audio device: playing silently\n") << driver;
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
  EXPECT_EQ(run.Err, "No data!\nslideshow: " + damaged.string() + " is damaged: its header cannot be read\n");
  // The engine's own words only when asked for.
  run = s.Run("DISPLAY= SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy " + std::string(SLIDESHOW) + " --verbose " +
              damaged.string());
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Err, "No data!\nslideshow: " + damaged.string() +
                         " is damaged: its header cannot be read [TESingleFileSystem.LoadHeader - Invalid ESFS file, "
                         "header is corrupted.]\n");
}

// Runs exe with args in folder dir, without a display or a terminal.
TRun RunIn(const fs::path& dir, const std::string& exe, std::vector<std::string> args) {
  const fs::path out = dir / ".out", err = dir / ".err";
  TRun run;
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int in = open("/dev/null", O_RDONLY);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || o < 0 || e < 0) _exit(126);
    dup2(in, STDIN_FILENO);
    dup2(o, STDOUT_FILENO);
    dup2(e, STDERR_FILENO);
    // No display: a program that took the command line for a show stops at once.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XSCREENSAVER_WINDOW");
    unsetenv("SFS_PASSWORD");
    unsetenv("DB_PASSWORD");
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  if (pid < 0) return run;
  // Whatever it makes of its command line, a program here ends by itself; one that does not
  // within minutes is stopped and fails the test rather than hold it up.
  int status = 0;
  for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; ++waited) {
    if (waited == 120 * 20) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    usleep(50 * 1000);
  }
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.Out = ReadFile(out);
  run.Err = ReadFile(err);
  return run;
}

struct TBadCall {
  std::vector<std::string> Args;
  std::string Line;  // on stderr, after "name: "
};

struct TProgram {
  const char* Name;
  std::string Path;
  std::vector<TBadCall> Bad;  // besides an unknown option
};

const char* const Unknown = "--no-such-option";

std::vector<TProgram> Programs() {
  return {
      {"slideshow", SLIDESHOW, {{{"show.db", "-x"}, "unknown option -x"}}},
      {"slideshow-demo", SLIDESHOW_DEMO, {}},
      {"makeshow",
       MAKESHOW,
       {{{}, "no -o OUTPUT and no pictures given"},
        {{"-o", "show"}, "no pictures given: name JPEG files or folders"},
        {{"picture.jpg"}, "no -o OUTPUT given: name the show to write"},
        {{"picture.jpg", "-o"}, "-o needs a value"},
        {{"-o", "show", "--interval", "soon", "picture.jpg"}, "--interval: 'soon' is not a number"},
        {{"-o", "show", "--interval", "0", "picture.jpg"}, "the interval must be 1..3600 seconds"},
        {{"-o", "show", "--background", "red", "picture.jpg"}, "--background: 'red' is not a colour"}}},
      {"sfs",
       SFS,
       {{{}, "no command given"},
        {{"ls"}, "ls needs FILE"},
        {{"get", "store"}, "get needs FILE and NAME"},
        {{"frob", "store"}, "unknown command 'frob'"},
        {{"create", "store", "--mode", "huge"}, "--mode: compact, normal or large, not 'huge'"},
        {{"ls", "store", "--password"}, "--password needs a value"}}},
      {"dbdump",
       DBDUMP,
       {{{}, "no FILE given"},
        {{"show.db", "Data", "--limit"}, "--limit needs a value"},
        {{"show.db", "Data", "--limit", "many"}, "--limit needs a number of 0 or more, not \"many\""}}},
      {"blobcodec",
       BLOBCODEC,
       {{{}, "no mode given: compress or decompress"},
        {{"compress"}, "no LEVEL given: none, fastest, default or max"},
        {{"squeeze", "max"}, "unknown mode 'squeeze': compress or decompress"},
        {{"decompress", "max", "--size", "-1"}, "--size: '-1' is not a size of 1..2147483647 bytes"}}},
      {"transition-sheet",
       TRANSITION_SHEET,
       {{{}, "no pictures given: FROM.jpg and TO.jpg"},
        {{"a.jpg"}, "no TO.jpg given"},
        {{"a.jpg", "b.jpg", "-e", "0"}, "-e: bad effect list '0'"}}},
      {"ppmdfollow",
       PPMDFOLLOW,
       {{{"5", "20", "input"}, "no PACKED given"},
        {{"99", "20", "input", "packed"}, "ORDER: '99' is not a number of 2..64"}}},
      {"demo-media", DEMO_MEDIA, {{{}, "no OUTPUT_FOLDER given"}, {{"a", "b"}, "too many arguments: 'b'"}}},
      {"plain-window", PLAIN_WINDOW, {{{"window"}, "too many arguments: 'window'"}}},
  };
}

TEST(EveryProgram, HelpIsTheUsageOnStdoutAndAWrongCommandLineOneLineWithStatusTwo) {
  TScratchDir s;
  // Files named like the switches: asked for help, a program helps rather than open them.
  s.Write("--help", "not a show");
  s.Write("-h", "not a show");
  for (const TProgram& p : Programs()) {
    SCOPED_TRACE(p.Name);
    const std::string usage = std::string("usage: ") + p.Name + " ";
    TRun help = RunIn(s.Dir, p.Path, {"--help"});
    EXPECT_EQ(help.Status, 0);
    EXPECT_EQ(help.Out.rfind(usage, 0), 0u) << help.Out;
    EXPECT_NE(help.Out.find("--help"), std::string::npos) << "the usage names the switch itself: " << help.Out;
    EXPECT_EQ(help.Err, "");
    TRun h = RunIn(s.Dir, p.Path, {"-h"});
    EXPECT_EQ(h.Status, 0);
    EXPECT_EQ(h.Out, help.Out);
    EXPECT_EQ(h.Err, "");

    std::vector<TBadCall> bad = p.Bad;
    bad.insert(bad.begin(), TBadCall{{Unknown}, std::string("unknown option ") + Unknown});
    for (const TBadCall& call : bad) {
      std::string typed;
      for (const std::string& a : call.Args) typed += " " + a;
      TRun run = RunIn(s.Dir, p.Path, call.Args);
      EXPECT_EQ(run.Status, 2) << typed;
      EXPECT_EQ(run.Err, std::string(p.Name) + ": " + call.Line + " (see --help)\n") << typed;
      EXPECT_EQ(run.Out, "") << typed;
    }
  }
}

}  // namespace
