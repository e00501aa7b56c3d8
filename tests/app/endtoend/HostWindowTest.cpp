// The show drawn into another program's window, as the X11 screensaver daemon and settings
// previews start it: a plain window made by a helper program, the show packed by makeshow.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>

#include "ShowProcess.h"
#include "support/XvfbDisplay.h"

namespace {

struct TRect {
  int X, Y, W, H;
  bool Contains(int x, int y) const { return x >= X && x < X + W && y >= Y && y < Y + H; }
};

bool IsBlack(const TScreenShot& s, int x, int y) {
  const uint8_t* p = s.At(x, y);
  return p[0] == 0 && p[1] == 0 && p[2] == 0;
}

// Points outside the window that are not the root window's black.
int TouchedOutside(const TScreenShot& s, const TRect& window) {
  int n = 0;
  for (int y = 0; y < s.Height; ++y)
    for (int x = 0; x < s.Width; ++x)
      if (!window.Contains(x, y) && !IsBlack(s, x, y)) ++n;
  return n;
}

// The show fills the window: its background at the window's corners, the picture in its middle.
bool ShowInside(const TScreenShot& s, const TRect& w) {
  if (!s.IsBackground(w.X + 2, w.Y + 2) || !s.IsBackground(w.X + w.W - 3, w.Y + w.H - 3)) return false;
  int picture = 0;
  for (int y = w.Y + w.H / 4; y < w.Y + 3 * w.H / 4; y += 8)
    if (!s.IsBackground(w.X + w.W / 2, y)) ++picture;
  return picture > 5;
}

struct THostCase {
  const char* Name;
  std::vector<std::string> (*Args)(const TPlainWindow&);
  bool ByEnvironment;  // the id in XSCREENSAVER_WINDOW (hexadecimal), with -root as the daemon passes it
};

class ShowInHostWindow : public ::testing::TestWithParam<THostCase> {
protected:
  void SetUp() override {
    if (!FDisplay.Ok()) GTEST_SKIP() << "Xvfb is not available";
    // One second a slide and no Loop: a full-screen show would end after three seconds.
    FShow = PackShow(false);
    ASSERT_FALSE(FShow.empty()) << "makeshow failed";
    FTemp = PackedDir() / ("tmp-" + std::string(GetParam().Name));
    fs::remove_all(FTemp);
    fs::create_directories(FTemp);
  }
  std::string Xdotool(const std::string& args) {
    return "DISPLAY=" + FDisplay.Display() + " timeout 20 xdotool " + args + " >/dev/null 2>&1";
  }
  TXvfbDisplay FDisplay;
  std::string FShow;
  fs::path FTemp;  // the show's TMPDIR: where its private library folder would be
};

TEST_P(ShowInHostWindow, DrawsOnlyIntoTheWindowFollowsItsSizeIgnoresInputAndEndsOnSigterm) {
  TPlainWindow host(FDisplay.Display());
  ASSERT_FALSE(host.Id().empty()) << "the helper made its window";
  std::vector<std::pair<std::string, std::string>> env{{"TMPDIR", FTemp.string()}};
  if (GetParam().ByEnvironment) env.emplace_back("XSCREENSAVER_WINDOW", host.HexId());
  TShowProcess show(FShow, FDisplay.Display(), GetParam().Args(host), env);

  TRect window{100, 80, 640, 400};
  TScreenShot shot;
  ASSERT_TRUE(PollScreen(FDisplay.Display(), show, [&](const TScreenShot& s) { return ShowInside(s, window); },
                         std::chrono::seconds(60), shot))
      << "the show is drawn in the window; exit status " << show.WaitFor(std::chrono::milliseconds(0));
  EXPECT_EQ(TouchedOutside(shot, window), 0) << "the rest of the screen is untouched";
  Shell("DISPLAY=" + FDisplay.Display() + " import -window root " + (PackedDir() / "host-window.png").string());

  // Input in the window is the host's: keys and clicks change nothing.
  ASSERT_EQ(Shell(Xdotool("mousemove 400 300 click 1 key q key Escape type x")), 0);
  EXPECT_EQ(show.WaitFor(std::chrono::seconds(4)), -1) << "still running after the keys and past its last slide";

  // The host makes the window larger: the show follows.
  ASSERT_EQ(Shell(Xdotool("windowsize " + host.Id() + " 800 500")), 0);
  TRect larger{100, 80, 800, 500};
  EXPECT_TRUE(PollScreen(FDisplay.Display(), show, [&](const TScreenShot& s) { return ShowInside(s, larger); },
                         std::chrono::seconds(60), shot))
      << "the show fills the resized window";
  EXPECT_EQ(TouchedOutside(shot, larger), 0);
  Shell("DISPLAY=" + FDisplay.Display() + " import -window root " + (PackedDir() / "host-window-resized.png").string());

  kill(show.Pid(), SIGTERM);
  EXPECT_EQ(show.WaitFor(std::chrono::seconds(30)), 0) << "SIGTERM ends the show normally";
  EXPECT_TRUE(fs::is_empty(FTemp)) << "no private folder left behind";
  EXPECT_EQ(Shell(Xdotool("search --name '^plain-window$'")), 0) << "the host's window is still there";
}

const THostCase HostCases[] = {
    {"WindowId", [](const TPlainWindow& w) { return std::vector<std::string>{"-window-id", w.Id()}; }, false},
    {"PreviewSwitchHex", [](const TPlainWindow& w) { return std::vector<std::string>{"/p", w.HexId()}; }, false},
    {"ScreensaverDaemon", [](const TPlainWindow&) { return std::vector<std::string>{"-root"}; }, true},
};

INSTANTIATE_TEST_SUITE_P(Modes, ShowInHostWindow, ::testing::ValuesIn(HostCases),
                         [](const auto& info) { return std::string(info.param.Name); });

std::string ReadText(const fs::path& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ShowSwitches, AWindowThatDoesNotExistOrABadIdEndsWithOneLine) {
  TXvfbDisplay x;
  if (!x.Ok()) GTEST_SKIP() << "Xvfb is not available";
  std::string show = PackShow(false);
  ASSERT_FALSE(show.empty());
  // A real window's id with a bit above the 32 set: cut to 32 bits it would name that window.
  TPlainWindow window(x.Display());
  ASSERT_FALSE(window.Id().empty());
  char above[32];
  std::snprintf(above, sizeof above, "0x%llx", std::stoull(window.Id()) + 0x100000000ull);
  // A window that is not there ends the show (status 1); an id that cannot be one is a command
  // line the program cannot take (status 2).
  const std::tuple<std::string, std::string, int> cases[] = {
      {"-window-id 12345", "there is no window 0x3039", 1},
      {"--window-id 0x1fff0001", "there is no window 0x1fff0001", 1},
      {"--window-id 0x7fff0001", "\"0x7fff0001\" is too large for a window id (an X window id is at most 0x1fffffff)", 2},
      {"--window-id 0x7fffffff", "\"0x7fffffff\" is too large for a window id (an X window id is at most 0x1fffffff)", 2},
      {std::string("-window-id ") + above, "\"" + std::string(above) + "\" is too large for a window id", 2},
      {"-window-id", "-window-id needs a window id", 2},
      {"/p twelve", "\"twelve\" is not a window id", 2},
  };
  fs::path log = PackedDir() / "switches.log";
  for (const auto& [args, message, expected] : cases) {
    // In a window the show runs until it is stopped: the timeout ends one that took a bad id.
    int status = Shell("DISPLAY=" + x.Display() + " SDL_AUDIODRIVER=dummy timeout 60 " + show + " " + args + " 2>" +
                       log.string());
    EXPECT_EQ(WEXITSTATUS(status), expected) << args;
    std::string text = ReadText(log);
    EXPECT_NE(text.find(message), std::string::npos) << args << ": " << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << args << ": one line: " << text;
  }
  int status = Shell("DISPLAY=" + x.Display() + " XSCREENSAVER_WINDOW=nonsense SDL_AUDIODRIVER=dummy " + show + " 2>" +
                     log.string());
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(ReadText(log).find("XSCREENSAVER_WINDOW=nonsense is not a window id"), std::string::npos) << ReadText(log);
}

TEST(ShowSwitches, ConfigurationShowsOneLineNamingTheProgramAndMakeshowThenEnds) {
  TXvfbDisplay x;
  if (!x.Ok()) GTEST_SKIP() << "Xvfb is not available";
  std::string show = PackShow(false);
  ASSERT_FALSE(show.empty());
  std::string name = fs::path(show).filename().string();
  fs::path log = PackedDir() / "configure.log";
  // Without a display's message box (SDL's dummy driver) the line goes to stderr.
  for (const char* sw : {"/c", "/c:1234", "-C"}) {
    int status = Shell("SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy " + show + " " + sw + " 2>" + log.string());
    EXPECT_EQ(WEXITSTATUS(status), 0) << sw;
    std::string text = ReadText(log);
    EXPECT_NE(text.find(name + " is a photo slideshow"), std::string::npos) << text;
    EXPECT_NE(text.find("makeshow"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
  // On the X server: SDL's information box, closed with Return.
  TShowProcess process(show, x.Display(), {"/c"});
  // The box is found as the one visible top-level window besides the root: SDL may write its title
  // in an encoding that xdotool cannot match by name (it does when the X server has core fonts).
  const std::string topLevel = "DISPLAY=" + x.Display() + " xdotool search --onlyvisible --maxdepth 1 --class ''";
  ASSERT_EQ(Shell("timeout 60 sh -c \"until " + topLevel + " | tail -n +2 | grep -q .; do sleep 0.2; done\""), 0)
      << "the message box is on screen";
  TScreenShot shot;
  EXPECT_TRUE(PollScreen(x.Display(), process, [](const TScreenShot& s) {
    int lit = 0;
    for (int y = 0; y < s.Height; y += 4)
      for (int x = 0; x < s.Width; x += 4) lit += !IsBlack(s, x, y);
    return lit > 200;
  }, std::chrono::seconds(30), shot)) << "the box is drawn";
  Shell("DISPLAY=" + x.Display() + " import -window root " + (PackedDir() / "configure-box.png").string());
  EXPECT_EQ(process.WaitFor(std::chrono::milliseconds(500)), -1) << "waits for the user";
  Shell("DISPLAY=" + x.Display() + " timeout 20 xdotool windowfocus --sync $(" + topLevel +
        " | tail -n 1) key Return >/dev/null 2>&1");
  EXPECT_EQ(process.WaitFor(std::chrono::seconds(30)), 0);
}

}  // namespace
