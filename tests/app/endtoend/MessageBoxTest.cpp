// The program's message boxes as a user and a screensaver host meet them: "No data!" and the /c
// box end on SIGTERM and SIGINT as every window of the program does; in a host's window the
// message ("No data!", or why an encrypted show cannot ask for its password there) is drawn
// inside that window, never opened on the desktop; and a show none of whose
// slides can be read says "No data!" on its screen and ends like a show that cannot be opened.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "ShowProcess.h"
#include "support/XvfbDisplay.h"
#include "tables/engine/DataManager.h"
#include "tables/engine/Session.h"

namespace {

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Pixels of the boxes' face colour inside the rectangle.
int BoxFace(const TScreenShot& s, int left, int top, int width, int height) {
  int n = 0;
  for (int y = top; y < top + height && y < s.Height; ++y)
    for (int x = left; x < left + width && x < s.Width; ++x)
      if (s.At(x, y)[0] == 240 && s.At(x, y)[1] == 240 && s.At(x, y)[2] == 240) ++n;
  return n;
}

// The visible top-level windows of the display, one id a line.
std::string TopLevelWindows(const std::string& display) {
  const fs::path list = PackedDir() / ("windows-" + std::to_string(getpid()));
  Shell("DISPLAY=" + display + " xdotool search --onlyvisible --maxdepth 1 --class '' >" + list.string() +
        " 2>/dev/null");
  return ReadText(list);
}

// A database without the slideshow's table: the start says "No data!".
std::string ShowWithoutData() {
  fs::create_directories(PackedDir());
  const fs::path file = PackedDir() / "without-data.db";
  if (!fs::exists(file)) {
    TDbDatabase database(nullptr);
    database.CreateDatabaseFile(file.string());
  }
  FreeAllDataManagers();
  return file.string();
}

// A show of two slides whose pictures both have bytes overwritten in their middle (wherever the
// show holds those bytes: a page written twice may leave an old copy).
std::string ShowWithNoReadableSlide(bool loop) {
  fs::create_directories(PackedDir());
  const fs::path file = PackedDir() / (loop ? "unreadable-loop.db" : "unreadable.db");
  fs::remove(file);
  const std::vector<std::string> pictures{Jpeg + "hopper.jpg", Jpeg + "testorig.jpg"};
  if (Shell(std::string(MAKESHOW) + " -q --no-audio-library --interval 1 -o " + file.string() + (loop ? " --loop " : " ") +
            pictures[0] + " " + pictures[1]) != 0)
    return {};
  const std::string show = ReadText(file);
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  for (const std::string& picture : pictures) {
    const std::string bytes = ReadText(picture);
    const std::string middle = bytes.substr(bytes.size() / 2, 64);
    size_t at = show.find(middle);
    if (at == std::string::npos) return {};
    for (; at != std::string::npos; at = show.find(middle, at + 1)) {
      out.seekp(static_cast<std::streamoff>(at));
      out.write(std::string(64, '\0').data(), 64);
    }
  }
  return out ? file.string() : std::string();
}

bool BoxOnTheDesktop(const std::string& display) {
  // The root window is the first one listed; a box is one more.
  return Shell("timeout 60 sh -c \"until DISPLAY=" + display +
               " xdotool search --onlyvisible --maxdepth 1 --class '' | tail -n +2 | grep -q .; do sleep 0.2; done\"") == 0;
}

struct TBoxCase {
  const char* Name;
  bool Configuration;  // the /c box, else "No data!"
  int Signal;
  int Status;  // after the signal
};

const TBoxCase BoxCases[] = {
    {"NoDataSigterm", false, SIGTERM, 1},
    {"NoDataSigint", false, SIGINT, 1},
    {"ConfigurationSigterm", true, SIGTERM, 0},
    {"ConfigurationSigint", true, SIGINT, 0},
};

class BoxOnTheDesktopEnds : public ::testing::TestWithParam<TBoxCase> {};

TEST_P(BoxOnTheDesktopEnds, OnSigtermOrSigint) {
  TXvfbDisplay x;
  if (!x.Ok()) GTEST_SKIP() << "Xvfb is not available";
  const TBoxCase& c = GetParam();
  const std::string show = c.Configuration ? PackShow(false) : ShowWithoutData();
  ASSERT_FALSE(show.empty());
  const fs::path log = PackedDir() / ("box-" + std::string(c.Name) + ".log");
  TShowProcess process(c.Configuration ? show : std::string(SLIDESHOW), x.Display(),
                       c.Configuration ? std::vector<std::string>{"/c"} : std::vector<std::string>{show}, {},
                       log.string());
  ASSERT_TRUE(BoxOnTheDesktop(x.Display())) << "the box is on screen";
  TScreenShot shot;
  EXPECT_TRUE(PollScreen(x.Display(), process, [](const TScreenShot& s) { return BoxFace(s, 0, 0, s.Width, s.Height) > 5000; },
                         std::chrono::seconds(60), shot))
      << "the box is drawn";
  EXPECT_EQ(process.WaitFor(std::chrono::milliseconds(300)), -1) << "it waits for the user";
  kill(process.Pid(), c.Signal);
  // A box deaf to the signal would stay until the limit (the machine may be slow: the limit is
  // generous, the box ends at once).
  EXPECT_EQ(process.WaitFor(std::chrono::seconds(30)), c.Status) << ReadText(log);
}

INSTANTIATE_TEST_SUITE_P(Boxes, BoxOnTheDesktopEnds, ::testing::ValuesIn(BoxCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// An encrypted show: no password box can open in another program's window.
std::string EncryptedShow() {
  fs::create_directories(PackedDir());
  const fs::path file = PackedDir() / "encrypted.db";
  if (!fs::exists(file) &&
      Shell(std::string(MAKESHOW) + " -q --no-audio-library --password secret -o " + file.string() + " " + Jpeg +
            "hopper.jpg") != 0)
    return {};
  return file.string();
}

enum class THostedShow { WithoutData, NoReadableSlide, Encrypted };

struct THostedCase {
  const char* Name;
  THostedShow Show;
  int Signal;
  bool ByDaemon;  // -root with the window in XSCREENSAVER_WINDOW, as the X screensaver daemon starts it
};

const THostedCase HostedCases[] = {
    {"NoDataSigterm", THostedShow::WithoutData, SIGTERM, false},
    {"NoDataSigint", THostedShow::WithoutData, SIGINT, false},
    {"NoDataDaemonSigterm", THostedShow::WithoutData, SIGTERM, true},
    {"NoReadableSlideSigterm", THostedShow::NoReadableSlide, SIGTERM, false},
    {"EncryptedSigterm", THostedShow::Encrypted, SIGTERM, false},
    {"EncryptedDaemonSigint", THostedShow::Encrypted, SIGINT, true},
};

class MessageInAHostsWindow : public ::testing::TestWithParam<THostedCase> {};

// In a host's window the message is drawn inside that window: nothing opens on the desktop and
// nothing outside the window changes. The host ends the program with a signal.
TEST_P(MessageInAHostsWindow, IsDrawnThereAndEndsOnASignal) {
  TXvfbDisplay x;
  if (!x.Ok()) GTEST_SKIP() << "Xvfb is not available";
  const THostedCase& c = GetParam();
  const std::string show = c.Show == THostedShow::NoReadableSlide ? ShowWithNoReadableSlide(false)
                           : c.Show == THostedShow::Encrypted     ? EncryptedShow()
                                                                  : ShowWithoutData();
  ASSERT_FALSE(show.empty());
  TPlainWindow host(x.Display());
  ASSERT_FALSE(host.Id().empty());
  const std::string windowsBefore = TopLevelWindows(x.Display());
  const fs::path log = PackedDir() / ("hosted-" + std::string(c.Name) + ".log");
  TShowProcess process(SLIDESHOW, x.Display(),
                       c.ByDaemon ? std::vector<std::string>{"-root", show} : std::vector<std::string>{"-window-id", host.Id(), show},
                       c.ByDaemon ? std::vector<std::pair<std::string, std::string>>{{"XSCREENSAVER_WINDOW", host.HexId()}}
                                  : std::vector<std::pair<std::string, std::string>>{},
                       log.string());
  // The helper's window: 640 x 400 at (100, 80).
  TScreenShot shot;
  ASSERT_TRUE(PollScreen(x.Display(), process, [](const TScreenShot& s) { return BoxFace(s, 100, 80, 640, 400) > 5000; },
                         std::chrono::seconds(60), shot))
      << "the message is drawn in the window; " << ReadText(log);
  EXPECT_EQ(BoxFace(shot, 0, 0, shot.Width, shot.Height), BoxFace(shot, 100, 80, 640, 400)) << "nothing outside it";
  EXPECT_EQ(TopLevelWindows(x.Display()), windowsBefore) << "no window of its own";
  EXPECT_EQ(process.WaitFor(std::chrono::milliseconds(300)), -1) << "it stays until the host ends it";
  kill(process.Pid(), c.Signal);
  EXPECT_EQ(process.WaitFor(std::chrono::seconds(30)), 1) << ReadText(log);
  if (c.Show == THostedShow::Encrypted) {
    EXPECT_EQ(ReadText(log),
              "slideshow: encrypted.db is protected by a password, which cannot be asked for in another program's window\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Messages, MessageInAHostsWindow, ::testing::ValuesIn(HostedCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Full screen, the show says "No data!" on its own screen; Return answers the box and the show
// ends with status 1, the unreadable slides and the reason on stderr.
TEST(NoReadableSlide, SaysNoDataOnScreenAndEndsWithStatusOne) {
  TXvfbDisplay x;
  if (!x.Ok()) GTEST_SKIP() << "Xvfb is not available";
  for (const bool loop : {false, true}) {
    SCOPED_TRACE(loop ? "looping" : "not looping");
    const std::string show = ShowWithNoReadableSlide(loop);
    ASSERT_FALSE(show.empty());
    const fs::path log = PackedDir() / "no-readable-slide.log";
    TShowProcess process(SLIDESHOW, x.Display(), {show}, {}, log.string());
    TScreenShot shot;
    ASSERT_TRUE(PollScreen(x.Display(), process, [](const TScreenShot& s) { return BoxFace(s, 0, 0, s.Width, s.Height) > 5000; },
                           std::chrono::seconds(60), shot))
        << "the box is drawn; " << ReadText(log);
    EXPECT_EQ(process.WaitFor(std::chrono::milliseconds(300)), -1) << "it waits for the user";
    Shell("DISPLAY=" + x.Display() + " timeout 20 xdotool key Return >/dev/null 2>&1");
    EXPECT_EQ(process.WaitFor(std::chrono::seconds(30)), 1);
    const std::string err = ReadText(log);
    EXPECT_NE(err.find("slideshow: slide 1 cannot be read"), std::string::npos) << err;
    EXPECT_NE(err.find("slideshow: slide 2 cannot be read"), std::string::npos) << err;
    EXPECT_NE(err.find("slideshow: " + show + ": the show is damaged: not one slide of the show can be read (page "),
              std::string::npos)
        << err;
  }
}

// Without a display the box is a line on stderr, as for a show that cannot be opened.
TEST(NoReadableSlide, WithoutADisplaySaysNoDataOnStderr) {
  for (const bool loop : {false, true}) {
    SCOPED_TRACE(loop ? "looping" : "not looping");
    const std::string show = ShowWithNoReadableSlide(loop);
    ASSERT_FALSE(show.empty());
    const fs::path log = PackedDir() / "no-readable-slide-dummy.log";
    const int status = Shell("DISPLAY= SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 120 " + std::string(SLIDESHOW) +
                             " " + show + " 2>" + log.string());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
    const std::string err = ReadText(log);
    // Said where, as sfs check says it: the first page of the pictures that cannot be read.
    const std::regex said("No data!\nslideshow: " + show + ": the show is damaged: not one slide of the show can be "
                          "read \\(page [0-9]+ of Data\\.bdf: its checksum does not match\\)\n$");
    EXPECT_TRUE(std::regex_search(err, said)) << err;
  }
}

}  // namespace
