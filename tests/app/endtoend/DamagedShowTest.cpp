// Damaged shows run as the user runs them: a show cut short (self-contained or a database file),
// a split show copied without its parts, and a slide in the middle that cannot be read. The
// show says it is damaged in the name the user ran it by, and never puts a picture under
// another slide's caption.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ShowProcess.h"
#include "support/XvfbDisplay.h"

namespace {

std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Where the middle of a file that the show stores as it is (a picture, a track) lies in the show.
int64_t MiddleOf(const fs::path& show, const std::string& stored) {
  const std::string bytes = ReadBytes(show), content = ReadBytes(stored);
  const size_t at = bytes.find(content.substr(content.size() / 2, 64));
  return at == std::string::npos ? -1 : static_cast<int64_t>(at);
}

struct TRun {
  int Status = -1;
  std::string Err;
};

// Runs a show without a display (message boxes become lines on stderr) from folder dir, where
// its stderr is kept.
TRun RunShow(const fs::path& dir, const std::string& command) {
  const fs::path err = dir / "err.txt";
  const int status = Shell("cd " + dir.string() + " && DISPLAY= SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 120 " +
                           command + " 2>" + err.string());
  TRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadBytes(err)};
  fs::remove(err);
  return run;
}

std::string Makeshow(const std::string& args) {
  return std::string(MAKESHOW) + " -q --interval 1 --duration 100 " + args;
}

struct TScratch : TScratchDir {};

// A WAV track of noise (8 kHz, 16-bit mono): bytes found nowhere else in a show, so that a cut
// can be placed inside the stored track.
std::string NoiseTrack(TScratch& s) {
  const uint32_t data = 200000;
  auto le = [](uint32_t v, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
  };
  std::string wav = "RIFF" + le(36 + data, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(8000, 4) +
                    le(16000, 4) + le(2, 2) + le(16, 2) + "data" + le(data, 4);
  uint32_t state = 12345;
  for (uint32_t i = 0; i < data; ++i) {
    state = state * 134775813u + 1;
    wav += static_cast<char>(state >> 24);
  }
  return s.Write("noise.wav", wav);
}

// A show whose own marks say it is cut short says so; another may be damaged. The engine's words
// come only with --verbose.
const char* const CutShortSkip = R"(: slide (\d+) cannot be read, the show is cut short; it is skipped)";
const char* const DamagedSkip = R"(: slide (\d+) cannot be read, the show may be damaged; it is skipped)";

// The slides named by the skip lines; fails the test on any other line or a slide named twice.
std::set<int> SkippedSlides(const std::string& program, const std::string& err, const char* skipLine = DamagedSkip) {
  std::set<int> slides;
  const std::regex line("^" + program + skipLine + "$");
  for (const std::string& text : Lines(err)) {
    std::smatch match;
    if (!std::regex_match(text, match, line)) {
      ADD_FAILURE() << "unexpected line: " << text;
      continue;
    }
    EXPECT_TRUE(slides.insert(std::stoi(match[1])).second) << "slide named twice: " << text;
  }
  return slides;
}

struct TCutCase {
  const char* Name;
  bool SelfContained;
  bool CutInMusic;  // else in the second picture
};

const TCutCase CutCases[] = {
    {"SelfContainedCutInItsMusic", true, true},
    {"SelfContainedCutInTheSecondPicture", true, false},
    {"DatabaseCutInItsMusic", false, true},
    {"DatabaseCutInTheSecondPicture", false, false},
};

class ShowCutShort : public ::testing::TestWithParam<TCutCase> {};

// A cut in the project record (its music) leaves nothing to show: "No data!" and why, exit 1.
// A cut in a picture: the slides before it play, each one cut off is named once and skipped.
TEST_P(ShowCutShort, SaysItIsDamagedInTheNameItWasRunBy) {
  const TCutCase& c = GetParam();
  TScratch s;
  const fs::path show = s.Dir / (c.SelfContained ? "myshow" : "myshow.db");
  const std::string third = Jpeg + "Landscape_2.jpg", second = Jpeg + "Landscape_1.jpg", music = NoiseTrack(s);
  ASSERT_EQ(Shell(Makeshow("-o " + show.string() + (c.SelfContained ? std::string(" --exe ") + SLIDESHOW : "") +
                           " --music " + music + " " + Jpeg + "hopper.jpg " + second + " " + third)),
            0);
  const int64_t cut = MiddleOf(show, c.CutInMusic ? music : second);
  ASSERT_GT(cut, 0) << "the stored bytes are not found in the show";
  // A show is written whole: all it lacks after the cut is what the cut took.
  const int64_t missing = static_cast<int64_t>(fs::file_size(show)) - cut;
  fs::resize_file(show, static_cast<uintmax_t>(cut));

  // A self-contained show is run by its own name, as a user runs it.
  const TRun run = RunShow(s.Dir, c.SelfContained ? "./myshow" : std::string(SLIDESHOW) + " " + show.string());
  const std::string program = c.SelfContained ? "myshow" : "slideshow";
  if (c.CutInMusic) {
    EXPECT_EQ(run.Status, 1);
    const std::vector<std::string> lines = Lines(run.Err);
    ASSERT_EQ(lines.size(), 2u) << run.Err;
    EXPECT_EQ(lines[0], "No data!");
    // Where its last page in use ends: past the cut, and not past the show as it was written.
    const std::regex said(program + ": " + show.string() + ": the show is cut short: it has " + std::to_string(cut) +
                          " bytes where it needs at least ([0-9]+); copy it again whole");
    std::smatch needed;
    ASSERT_TRUE(std::regex_match(lines[1], needed, said)) << lines[1];
    EXPECT_GT(std::stoll(needed[1]), cut);
    EXPECT_LE(std::stoll(needed[1]), cut + missing);
  } else {
    EXPECT_EQ(run.Status, 0);
    const std::set<int> skipped = SkippedSlides(program, run.Err, CutShortSkip);
    EXPECT_TRUE(skipped.count(2)) << run.Err;
    EXPECT_FALSE(skipped.count(1)) << run.Err;
  }
}

INSTANTIATE_TEST_SUITE_P(Cuts, ShowCutShort, ::testing::ValuesIn(CutCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A split show whose first part was copied alone names the part it lacks; with the part beside
// it, it plays.
TEST(SplitShow, CopiedWithoutItsPartsNamesTheMissingPart) {
  TScratch s;
  const fs::path made = s.Dir / "made", copied = s.Dir / "copied";
  fs::create_directories(made);
  fs::create_directories(copied);
  ASSERT_EQ(Shell(Makeshow("--part-size 1 -o " + (made / "show.db").string() + " " + Jpeg + "Landscape_0.jpg " + Jpeg +
                           "Landscape_1.jpg " + Jpeg + "Landscape_2.jpg")),
            0);
  ASSERT_TRUE(fs::exists(made / "show.db1")) << "the show is not split";
  fs::copy_file(made / "show.db", copied / "show.db");
  TRun run = RunShow(s.Dir, std::string(SLIDESHOW) + " " + (copied / "show.db").string());
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Err, "slideshow: " + (copied / "show.db").string() + ": the show is in parts and its part " +
                         (copied / "show.db1").string() + " is missing; copy every part of the show into the same folder\n");
  fs::copy_file(made / "show.db1", copied / "show.db1");
  run = RunShow(s.Dir, std::string(SLIDESHOW) + " " + (copied / "show.db").string());
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Err, "");
}

// On screen: after a damaged slide comes the next slide whole, its picture under its caption; the
// picture before never stays under another slide's caption.
TEST(DamagedSlideOnScreen, TheNextSlideComesWholeAndNoCaptionSitsOverAStalePicture) {
  TXvfbDisplay x;
  if (!x.Ok()) GTEST_SKIP() << "Xvfb is not available";
  TScratch s;
  s.Write("captions.txt", std::string("hopper.jpg=Grace\ntestorig.jpg=") + SecondCaption + "\nLandscape_2.jpg=Third\n");
  const fs::path show = s.Dir / "show.db";
  // No transition: a slide's picture and caption reach the screen in the same frame.
  ASSERT_EQ(Shell(std::string(MAKESHOW) + " -q -o " + show.string() +
                  " --interval 2 --duration 0 --background '#802010' --font-size 28 --caption-bottom --captions " +
                  (s.Dir / "captions.txt").string() + " " + Jpeg + "hopper.jpg " + Jpeg + "testorig.jpg " + Jpeg +
                  "Landscape_2.jpg"),
            0);
  // Bytes in the middle of the second picture are overwritten: that slide cannot be read, the
  // one after it can.
  const int64_t at = MiddleOf(show, Jpeg + "testorig.jpg");
  ASSERT_GT(at, 0);
  {
    std::fstream file(show, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(at);
    file.write(std::string(64, '\0').data(), 64);
  }
  const fs::path log = s.Dir / "show.log";
  TShowProcess process(SLIDESHOW, x.Display(), {show.string()}, {}, log.string());
  const std::string file = (s.Dir / "screen.ppm").string();
  // Points of the middle column, and pixels of the caption strip, where two screens differ.
  auto pictureChanges = [](const TScreenShot& a, const TScreenShot& b) {
    int n = 0;
    for (int y = a.Height / 4; y < 3 * a.Height / 4; y += 8)
      if (std::memcmp(a.At(a.Width / 2, y), b.At(b.Width / 2, y), 3) != 0) ++n;
    return n;
  };
  auto captionChanges = [](const TScreenShot& a, const TScreenShot& b) {
    int n = 0;
    for (int y = a.Height - 40; y < a.Height; ++y)
      for (int x = 0; x < a.Width; ++x)
        if (std::memcmp(a.At(x, y), b.At(x, y), 3) != 0) ++n;
    return n;
  };
  // Screens are compared only once they hold still (two in a row alike): a screen taken while the
  // window is still being laid out, or mid-frame, says nothing.
  TScreenShot shot, previous, first;
  bool firstSeen = false, nextSeen = false, staleSeen = false;
  auto alike = [&](const TScreenShot& a, const TScreenShot& b) {
    return pictureChanges(a, b) == 0 && captionChanges(a, b) == 0;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (process.Running() && std::chrono::steady_clock::now() < until && !nextSeen) {
    if (!GrabScreen(x.Display(), file, shot)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    const bool still = !previous.Rgb.empty() && alike(shot, previous);
    previous = shot;
    if (!firstSeen) {
      if (still && shot.PictureSamples() > 10 && shot.CaptionPixels() > 30) {
        first = shot;
        firstSeen = true;
      }
    } else if (pictureChanges(shot, first) > shot.Height / 32) {
      nextSeen = true;
    } else if (still && captionChanges(shot, first) > 100) {
      staleSeen = true;  // the first picture under another caption
    }
  }
  EXPECT_TRUE(firstSeen);
  EXPECT_TRUE(nextSeen) << "the slide after the damaged one was not seen";
  EXPECT_FALSE(staleSeen) << "the picture before the damaged slide stayed on screen under another caption";
  EXPECT_EQ(process.WaitFor(std::chrono::seconds(60)), 0);
  const std::set<int> skipped = SkippedSlides("slideshow", ReadBytes(log));
  EXPECT_EQ(skipped, std::set<int>{2});
}

}  // namespace
