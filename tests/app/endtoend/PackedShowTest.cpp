// A show packed by makeshow into a copy of the slideshow executable, run as its own process on a
// private X server with SDL's dummy audio output.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/XvfbDisplay.h"
#include "tables/DataManager.h"
#include "tables/Session.h"

namespace {

namespace fs = std::filesystem;

const std::string Jpeg = std::string(FIXTURES_DIR) + "/media/jpeg/";

// The processes started here run under the leak checker too in the sanitizer build.
[[maybe_unused]] const bool LeakOptionsSet = [] {
  setenv("LSAN_OPTIONS", "suppressions=" TEST_SOURCE_DIR "/../support/lsan.supp:print_suppressions=0", 1);
  return true;
}();

int Shell(const std::string& command) { return std::system(command.c_str()); }

// The packed shows: two slides, one second each, a red-ish background, captions; with and
// without Loop. Each test process packs its own (CTest runs them side by side) and removes them
// at its end.
struct TPackedDir {
  fs::path Dir = fs::path(TEST_BINARY_DIR) / ("packed-" + std::to_string(getpid()));
  ~TPackedDir() {
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
};

const fs::path& PackedDir() {
  static TPackedDir dir;
  return dir.Dir;
}

std::string PackShow(bool loop) {
  fs::path dir = PackedDir();
  fs::create_directories(dir);
  std::ofstream(dir / "captions.txt") << "hopper.jpg=Grace\ntestorig.jpg=Second\n";
  std::string out = (dir / (loop ? "looping-show" : "show")).string();
    fs::remove(out);
  std::string cmd = std::string(MAKESHOW) + " -q -o " + out + " --exe " + SLIDESHOW + " --audio-library " +
                    AUDIO_LIBRARY + " --interval 1 --duration 200 --background '#802010' --font-size 28" +
                    " --caption-bottom --captions " + (dir / "captions.txt").string() + (loop ? " --loop " : " ") +
                    Jpeg + "hopper.jpg " + Jpeg + "testorig.jpg 2>" + (dir / "makeshow.log").string();
  return Shell(cmd) == 0 ? out : std::string();
}

class TShowProcess {
public:
  TShowProcess(const std::string& exe, const std::string& display) {
    FPid = fork();
    if (FPid == 0) {
      setenv("DISPLAY", display.c_str(), 1);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      setenv("SDL_VIDEODRIVER", "x11", 1);
      execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~TShowProcess() {
    if (FPid > 0 && !FDone) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
  }
  // Waits up to limit for the process to end; its exit status, or -1 while it runs.
  int WaitFor(std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (waitpid(FPid, &status, WNOHANG) == FPid) {
        FDone = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

private:
  pid_t FPid = -1;
  bool FDone = false;
};

class PackedShow : public ::testing::Test {
protected:
  virtual bool Looping() const { return false; }
  void SetUp() override {
    if (!FDisplay.Ok()) GTEST_SKIP() << "Xvfb is not available";
    FShow = PackShow(Looping());
    if (FShow.empty()) {
      std::ifstream log(PackedDir() / "makeshow.log");
      std::string why((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
      FAIL() << "makeshow failed: " << why;
    }
  }
  std::string Xdotool(const std::string& args) {
    return "DISPLAY=" + FDisplay.Display() + " timeout 20 xdotool " + args + " >/dev/null 2>&1";
  }
  // Waits until the show's window is on screen (a loaded machine, or the sanitizer build, may
  // take many seconds to start it).
  bool WaitForWindow() {
    return Shell("DISPLAY=" + FDisplay.Display() +
                 " timeout 90 xdotool search --sync --onlyvisible --name '^Slideshow$' >/dev/null 2>&1") == 0;
  }
  TXvfbDisplay FDisplay;
  std::string FShow;
};

TEST_F(PackedShow, ShowsThePictureOnItsBackgroundWithTheCaptionAndEndsByItself) {
  TShowProcess show(FShow, FDisplay.Display());
  ASSERT_TRUE(WaitForWindow());
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // past the 200 ms transition
  std::string shot = (PackedDir() / "screen.ppm").string();
  ASSERT_EQ(Shell("DISPLAY=" + FDisplay.Display() + " import -window root -depth 8 ppm:" + shot + " 2>/dev/null"), 0);
  std::ifstream in(shot, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  in.get();
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  ASSERT_EQ(magic, "P6");
  auto px = [&](int x, int y) { return &rgb[static_cast<size_t>((y * w + x) * 3)]; };
  // #802010 around the picture.
  EXPECT_EQ(px(2, 2)[0], 0x80);
  EXPECT_EQ(px(2, 2)[1], 0x20);
  EXPECT_EQ(px(2, 2)[2], 0x10);
  int picture = 0, yellow = 0;
  for (int y = h / 4; y < 3 * h / 4; y += 8)
    if (px(w / 2, y)[0] != 0x80 || px(w / 2, y)[2] != 0x10) ++picture;
  for (int y = h - 40; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (px(x, y)[0] > 200 && px(x, y)[1] > 200 && px(x, y)[2] < 90) ++yellow;
  EXPECT_GT(picture, 10) << "the picture is in the middle";
  EXPECT_GT(yellow, 30) << "the caption is drawn in yellow along the bottom";
  EXPECT_EQ(show.WaitFor(std::chrono::seconds(30)), 0) << "the show ends after its last slide";
}

struct TKeyCase {
  const char* Name;
  const char* Keys;  // xdotool arguments
  bool Ends;
};

// A looping show, which never ends by itself.
class PackedShowKeys : public PackedShow, public ::testing::WithParamInterface<TKeyCase> {
protected:
  bool Looping() const override { return true; }
};

TEST_P(PackedShowKeys, EscAndTypedLettersEndTheShowArrowsDoNot) {
  TShowProcess show(FShow, FDisplay.Display());
  ASSERT_TRUE(WaitForWindow());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Shell(Xdotool(GetParam().Keys));
  int status = show.WaitFor(std::chrono::milliseconds(GetParam().Ends ? 15000 : 1500));
  if (GetParam().Ends)
    EXPECT_EQ(status, 0);
  else
    EXPECT_EQ(status, -1) << "still running";
}

const TKeyCase KeyCases[] = {
    {"Esc", "key Escape", true},
    {"Letter", "type q", true},
    {"Right", "key Right", false},
    {"Left", "key Left", false},
};

INSTANTIATE_TEST_SUITE_P(Keys, PackedShowKeys, ::testing::ValuesIn(KeyCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(PackedShowInput, MakeshowRefusesANonJpegAndWritesNothing) {
  fs::path dir = fs::path(TEST_BINARY_DIR) / "refused";
  fs::create_directories(dir);
  std::ofstream(dir / "notes.jpg") << "plain text";
  fs::path out = dir / "show";
  fs::remove(out);
  std::string log = (dir / "log.txt").string();
  int status = Shell(std::string(MAKESHOW) + " -q -o " + out.string() + " " + Jpeg + "hopper.jpg " +
                   (dir / "notes.jpg").string() + " 2>" + log);
  EXPECT_NE(status, 0);
  EXPECT_FALSE(fs::exists(out));
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("notes.jpg: not a JPEG picture"), std::string::npos) << text;
}

TEST(PackedShowInput, TheExecutableAsBuiltSaysItHoldsNoShow) {
  std::string log = std::string(TEST_BINARY_DIR) + "/noshow.txt";
  int status = Shell("SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy " + std::string(SLIDESHOW) + " 2>" + log);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("no slideshow in this file"), std::string::npos) << text;
}

TEST(PackedShowInput, ADatabaseWithoutTheSlideshowTableSaysNoData) {
  fs::path file = fs::path(TEST_BINARY_DIR) / ("empty-" + std::to_string(getpid()) + ".db");
  fs::remove(file);
  {
    TDbDatabase database(nullptr);
    database.CreateDatabaseFile(file.string());
  }
  FreeAllDataManagers();
  ASSERT_TRUE(TDbDatabase::HasDatabaseSignature(file.string()));
  std::string log = file.string() + ".log";
  // No display: the message box becomes a line on stderr.
  int status = Shell("DISPLAY= SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy " + std::string(SLIDESHOW) + " " +
                     file.string() + " 2>" + log);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("No data!"), std::string::npos) << text;
  fs::remove(file);
  fs::remove(log);
}

}  // namespace
