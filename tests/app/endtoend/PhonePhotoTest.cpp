// A photo of today's phones (108 megapixels, 12000 x 9000) in a show: makeshow takes it, and the
// player shows it under Xvfb like any other picture, decoded at a reduced scale, holding about
// the memory that a screen-sized picture needs.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

#include "../../platform/imageview/TwoColourJpeg.h"
#include "ShowProcess.h"
#include "support/XvfbDisplay.h"

namespace {

const TRgb Blue{30, 110, 220}, Green{40, 200, 60};

bool Near(const uint8_t* rgb, TRgb c) {
  return std::abs(rgb[0] - c.R) < 16 && std::abs(rgb[1] - c.G) < 16 && std::abs(rgb[2] - c.B) < 16;
}

// The picture fills the 1024 x 768 screen (4:3 like the photo): blue on the left, green on the
// right.
bool ShowsThePhoto(const TScreenShot& s) {
  return Near(s.At(s.Width / 4, s.Height / 2), Blue) && Near(s.At(3 * s.Width / 4, s.Height / 2), Green);
}

// A kilobyte-sized value of /proc/PID/status; -1 when absent.
long StatusKb(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, key.size() + 1, key + ":") == 0) return std::stol(line.substr(key.size() + 1));
  return -1;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A one-slide show of a picture width x height; empty when makeshow refused it (its stderr in
// <name>.log).
std::string PhotoShow(const std::string& name, int width, int height) {
  const fs::path dir = PackedDir();
  fs::create_directories(dir);
  const fs::path picture = dir / (name + ".jpg");
  std::ofstream(picture, std::ios::binary) << TwoColourJpeg(width, height, Blue, Green);
  const std::string out = (dir / (name + ".db")).string();
  fs::remove(out);
  const std::string cmd = std::string(MAKESHOW) + " -q -o " + out +
                          " --interval 60 --loop --duration 0 --background '#802010' " + picture.string() + " 2>" +
                          (dir / (name + ".log")).string();
  return Shell(cmd) == 0 ? out : std::string();
}

// The player's peak resident memory in kilobytes once the photo is on screen; -1 when it never
// showed.
long PeakWhileShown(const std::string& display, const std::string& show, const fs::path& errors) {
  TShowProcess player(SLIDESHOW, display, {show}, {}, errors.string());
  TScreenShot shot;
  if (!PollScreen(display, player, ShowsThePhoto, std::chrono::seconds(90), shot)) return -1;
  const long peak = StatusKb(player.Pid(), "VmHWM");
  kill(player.Pid(), SIGTERM);
  player.WaitFor(std::chrono::seconds(60));
  return peak;
}

TEST(PhonePhoto, A108MegapixelPhotoShowsWithTheMemoryOfAScreenSizedOne) {
  TXvfbDisplay display;
  if (!display.Ok()) GTEST_SKIP() << "Xvfb is not available";
  const std::string phone = PhotoShow("phone-108mp", 12000, 9000);
  ASSERT_FALSE(phone.empty()) << "makeshow refused the photo: " << ReadText(PackedDir() / "phone-108mp.log");
  const std::string screen = PhotoShow("screen-sized", 1024, 768);
  ASSERT_FALSE(screen.empty()) << ReadText(PackedDir() / "screen-sized.log");

  const fs::path screenErrors = PackedDir() / "screen-sized-errors.txt", errors = PackedDir() / "phone-108mp-errors.txt";
  const long screenPeak = PeakWhileShown(display.Display(), screen, screenErrors);
  ASSERT_GT(screenPeak, 0) << "the screen-sized picture was not shown: " << ReadText(screenErrors);
  const long phonePeak = PeakWhileShown(display.Display(), phone, errors);
  ASSERT_GT(phonePeak, 0) << "the 108 MP photo was not shown: " << ReadText(errors);
  EXPECT_EQ(ReadText(errors), "");
  // Decoded at 1/4 (3000 x 2250, 20 MB): far below the 324 MB of the whole photo.
  EXPECT_LT(phonePeak, screenPeak + 64 * 1024) << "peak resident memory in kB, the photo's against the screen-sized one's";
}

}  // namespace
