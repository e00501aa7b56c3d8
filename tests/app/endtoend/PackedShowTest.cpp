// A show packed by makeshow into a copy of the slideshow executable, run as its own process on a
// private X server with SDL's dummy audio output.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ShowContent.h"
#include "ShowProcess.h"
#include "ShowWriter.h"
#include "support/ScratchDir.h"
#include "support/XvfbDisplay.h"
#include "tables/engine/DataManager.h"
#include "tables/engine/Session.h"

namespace {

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
  template <class TDone>
  bool PollScreen(TShowProcess& show, TDone done, std::chrono::seconds limit, TScreenShot& shot) {
    return ::PollScreen(FDisplay.Display(), show, done, limit, shot);
  }
  // The first slide drawn: the background around the picture, the caption along the bottom.
  static bool FirstSlideDrawn(const TScreenShot& s) {
    return s.IsBackground(2, 2) && s.PictureSamples() > 10 && s.CaptionPixels() > 30 && !s.ShowsSecondSlide();
  }
  TXvfbDisplay FDisplay;
  std::string FShow;
};

TEST_F(PackedShow, ShowsThePictureOnItsBackgroundWithTheCaptionAndEndsByItself) {
  TShowProcess show(FShow, FDisplay.Display());
  ASSERT_TRUE(WaitForWindow());
  TScreenShot shot;
  // Polled: a frame in the middle of the 200 ms transition may not show the whole picture yet.
  bool drawn = PollScreen(
      show, [](const TScreenShot& s) { return s.IsBackground(2, 2) && s.PictureSamples() > 10 && s.CaptionPixels() > 30; },
      std::chrono::seconds(30), shot);
  if (!drawn && !shot.Rgb.empty()) {
    // Say what the last screenshot lacked.
    EXPECT_TRUE(shot.IsBackground(2, 2)) << "#802010 around the picture";
    EXPECT_GT(shot.PictureSamples(), 10) << "the picture is in the middle";
    EXPECT_GT(shot.CaptionPixels(), 30) << "the caption is drawn in yellow along the bottom";
  }
  ASSERT_TRUE(drawn) << "the show drew its slide (background, picture, caption)";
  EXPECT_EQ(show.WaitFor(std::chrono::seconds(30)), 0) << "the show ends after its last slide";
}

struct TKeyCase {
  const char* Name;
  const char* Keys;  // xdotool arguments
  bool Ends;
  // For a show that goes on: keys sent after Keys that bring the second slide on screen (none
  // when Keys do), which shows that the show has handled Keys.
  const char* ThenToSecondSlide;
};

// A looping show with a minute per slide, which neither ends nor changes slide by itself.
class PackedShowKeys : public PackedShow, public ::testing::WithParamInterface<TKeyCase> {
protected:
  bool Looping() const override { return true; }
};

TEST_P(PackedShowKeys, EscAndTypedLettersEndTheShowArrowsDoNot) {
  TShowProcess show(FShow, FDisplay.Display());
  ASSERT_TRUE(WaitForWindow());
  TScreenShot shot;
  // The first slide on screen: the show is past its start and takes keys.
  ASSERT_TRUE(PollScreen(show, FirstSlideDrawn, std::chrono::seconds(60), shot))
      << "the first slide is drawn; exit status " << show.WaitFor(std::chrono::milliseconds(0));
  ASSERT_EQ(Shell(Xdotool(GetParam().Keys)), 0);
  if (GetParam().Ends) {
    EXPECT_EQ(show.WaitFor(std::chrono::seconds(60)), 0);
    return;
  }
  // The key is known to be handled only once the second slide is on screen (keys are handled in
  // order); only then is the show's survival evidence.
  if (*GetParam().ThenToSecondSlide != 0) {
    ASSERT_EQ(Shell(Xdotool(GetParam().ThenToSecondSlide)), 0);
  }
  EXPECT_TRUE(PollScreen(show, [](const TScreenShot& s) { return s.ShowsSecondSlide(); }, std::chrono::seconds(60), shot))
      << "the second slide is shown";
  EXPECT_EQ(show.WaitFor(std::chrono::milliseconds(1500)), -1) << "still running";
}

const TKeyCase KeyCases[] = {
    {"Esc", "key Escape", true, ""},
    {"Letter", "type q", true, ""},
    {"Right", "key Right", false, ""},
    {"Left", "key Left", false, "key Right"},
};

INSTANTIATE_TEST_SUITE_P(Keys, PackedShowKeys, ::testing::ValuesIn(KeyCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A show made from a folder whose picture and captions file are in UTF-8: the caption on screen
// is the one drawn from the same text stored directly in code page 1252, and not the one drawn
// from the UTF-8 bytes taken as code-page characters.
class Utf8Captions : public PackedShow {
protected:
  // The caption rows of the screen once the show's first slide is drawn and still.
  bool CaptionOnScreen(const std::string& database, std::vector<uint8_t>& rows) {
    TShowProcess show(SLIDESHOW, FDisplay.Display(), {database});
    if (!WaitForWindow()) return false;
    TScreenShot shot, again;
    auto drawn = [](const TScreenShot& s) { return s.IsBackground(2, 2) && s.CaptionPixels() > 30; };
    if (!PollScreen(show, drawn, std::chrono::seconds(60), shot)) return false;
    // Past the first transition: two shots in a row agree.
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!GrabScreen(FDisplay.Display(), (PackedDir() / "screen.ppm").string(), again)) return false;
      if (again.Rgb == shot.Rgb) break;
      shot = again;
    }
    const size_t rowBytes = static_cast<size_t>(shot.Width) * 3;
    rows.assign(shot.Rgb.end() - static_cast<std::ptrdiff_t>(rowBytes * 60), shot.Rgb.end());
    return true;
  }
};

TEST_F(Utf8Captions, AFolderWithUtf8CaptionsShowsThemAsWritten) {
  TScratchDir scratch;
  const std::string name = "Caf\xC3\xA9.jpg";  // a UTF-8 file name
  fs::create_directories(scratch.Dir / "pictures");
  fs::copy_file(Jpeg + "hopper.jpg", scratch.Dir / "pictures" / name);
  const std::string utf8 = "Caf\xC3\xA9 \xE2\x82\xAC na\xC3\xAFve";
  const std::string captions = scratch.Write("captions.txt", name + "=" + utf8 + "\n");
  const std::string options = " --interval 60 --loop --duration 200 --background '#802010' --font-size 28 --caption-bottom";
  const std::string made = (scratch.Dir / "made.db").string();
  ASSERT_EQ(Shell("LC_ALL=C.UTF-8 " + std::string(MAKESHOW) + " -q -o " + made + options + " --captions " + captions +
                  " " + (scratch.Dir / "pictures").string()),
            0);

  // The same show written directly, the caption given in code-page bytes.
  auto direct = [&](const std::string& caption, const std::string& file) {
    TShowSettings s;
    s.Pictures = {(scratch.Dir / "pictures").string()};
    s.Interval = 60;
    s.Loop = true;
    s.Duration = 200;
    s.Background = ParseColor("#802010");
    s.FontSize = 28;
    s.CaptionAtBottom = true;
    TShowContent show = GatherShow(s);
    show.Slides[0].Caption = caption;
    WriteShowDatabase(show, file);
    return file;
  };
  const std::string expected = direct("Caf\xE9 \x80 na\xEFve", (scratch.Dir / "expected.db").string());
  const std::string garbled = direct(utf8, (scratch.Dir / "garbled.db").string());

  std::vector<uint8_t> madeRows, expectedRows, garbledRows;
  ASSERT_TRUE(CaptionOnScreen(made, madeRows));
  ASSERT_TRUE(CaptionOnScreen(expected, expectedRows));
  ASSERT_TRUE(CaptionOnScreen(garbled, garbledRows));
  EXPECT_TRUE(madeRows == expectedRows) << "the caption as written";
  EXPECT_FALSE(garbledRows == expectedRows) << "the comparison tells the two apart";
}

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
  EXPECT_NE(text.find(std::string("slideshow: ") + SLIDESHOW + ": no show in this program"), std::string::npos) << text;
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
