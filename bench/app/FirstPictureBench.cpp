// Time to the first picture on screen: the slideshow playing a show file beside feh showing the
// same pictures full-screen, each started as its own process on a private 1920x1080 X server.
// Both are timed the same way: from just before the fork to the first of the screen samples
// (taken every 2 ms) in which at least half the sampled points of the picture (those not black
// at the end) already show the colour they have once the screen has stood still for a second.
// /0: twenty ordinary photos (the fixtures' 1.9-6 megapixel ones); /1: a 24-megapixel photo first.
// Prints slideshow speed / feh speed, min / median / max over the rounds (five, interleaved).
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../common/RatioReporter.h"
#include "support/XvfbDisplay.h"

namespace fs = std::filesystem;

namespace {

using TClock = std::chrono::steady_clock;

constexpr int kScreenWidth = 1920, kScreenHeight = 1080;
constexpr int kSampleRows = 9, kSampleStep = 16;
constexpr int kSlides = 20;

const std::string& WorkDir()
{
  static const std::string dir = [] {
    auto p = fs::temp_directory_path() / ("bench_first_picture_" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p.string();
  }();
  return dir;
}

TXvfbDisplay& Display()
{
  static TXvfbDisplay display("1920x1080x24");
  return display;
}

// The fixtures that are photos of an ordinary size, in a fixed order.
std::vector<fs::path> OrdinaryPhotos()
{
  const fs::path dir = fs::path(FIXTURES_DIR) / "media" / "jpeg";
  std::vector<fs::path> photos;
  for (int i = 0; i <= 8; ++i)
    photos.push_back(dir / ("Landscape_" + std::to_string(i) + ".jpg"));
  for (const char* name : {"Storm.jpg", "Wood.jpg", "free_by_Peter_Nerlich.jpg", "FreshFlower.jpg",
                           "seeding_by_Clements_Engelhardt.jpg"})
    photos.push_back(dir / name);
  return photos;
}

void Run(const std::string& command)
{
  if (std::system(command.c_str()) != 0)
    throw std::runtime_error("failed: " + command);
}

// A folder of twenty pictures named in show order, and the show made of it. big: the first is
// a 24-megapixel photo made here from a fixture.
struct TShowCase {
  std::string Folder;
  std::string Show;
  std::vector<std::string> Pictures;
};

const TShowCase& Case(bool big)
{
  static TShowCase cases[2];
  TShowCase& c = cases[big ? 1 : 0];
  if (!c.Pictures.empty())
    return c;
  c.Folder = WorkDir() + (big ? "/big" : "/ordinary");
  fs::create_directories(c.Folder);
  const std::vector<fs::path> photos = OrdinaryPhotos();
  for (int i = 0; i < kSlides; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "/%02d.jpg", i + 1);
    const std::string target = c.Folder + name;
    if (big && i == 0)
      Run("convert '" + photos.back().string() + "' -resize '6000x4000!' -quality 90 '" + target + "'");
    else
      fs::copy_file(photos[static_cast<size_t>(i) % photos.size()], target);
    c.Pictures.push_back(target);
  }
  // A cut to the first picture (no transition), and no slide change while it is timed.
  c.Show = WorkDir() + (big ? "/big.db" : "/ordinary.db");
  Run(std::string(MAKESHOW) + " -q --no-audio-library --duration 0 --interval 60 -o '" + c.Show + "' '" + c.Folder +
      "'");
  return c;
}

// One sample of the screen: every 16th pixel of nine rows spread over its height.
std::vector<uint32_t> Sample(::Display* x)
{
  std::vector<uint32_t> points;
  points.reserve(kSampleRows * (kScreenWidth / kSampleStep));
  const Window root = DefaultRootWindow(x);
  for (int r = 0; r < kSampleRows; ++r) {
    const int y = (2 * r + 1) * kScreenHeight / (2 * kSampleRows);
    XImage* row = XGetImage(x, root, 0, y, kScreenWidth, 1, AllPlanes, ZPixmap);
    if (!row)
      throw std::runtime_error("cannot read the screen");
    for (int px = kSampleStep / 2; px < kScreenWidth; px += kSampleStep)
      points.push_back(static_cast<uint32_t>(XGetPixel(row, px, 0)) & 0xFFFFFFu);
    XDestroyImage(row);
  }
  return points;
}

bool Near(uint32_t a, uint32_t b)
{
  for (int shift = 0; shift < 24; shift += 8) {
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (d > 24 || d < -24)
      return false;
  }
  return true;
}

// The share of points of `a` near those of `b`; with pictureOnly, of the points where `b` is not
// black (a black window or border before the picture does not count as the picture).
double Agreement(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, bool pictureOnly = false)
{
  size_t same = 0, counted = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (pictureOnly && Near(b[i], 0))
      continue;
    ++counted;
    same += Near(a[i], b[i]) ? 1 : 0;
  }
  return counted ? static_cast<double>(same) / static_cast<double>(counted) : 0;
}

// Starts the program, samples the screen until it has changed and then stood still for a second
// (at most 15 s), stops the program; returns the seconds to the first sample that shows at least
// half of the final picture.
double TimeToFirstPicture(const std::vector<std::string>& argv)
{
  ::Display* x = XOpenDisplay(Display().Display().c_str());
  if (!x)
    throw std::runtime_error("cannot open the display");
  const std::vector<uint32_t> before = Sample(x);
  std::vector<std::pair<double, std::vector<uint32_t>>> samples;
  const auto start = TClock::now();
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> args;
    for (const auto& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  double stillSince = -1;
  for (;;) {
    std::vector<uint32_t> now = Sample(x);
    const double t = std::chrono::duration<double>(TClock::now() - start).count();
    const bool still = !samples.empty() && now == samples.back().second;
    const bool changed = Agreement(now, before) < 0.5;
    samples.emplace_back(t, std::move(now));
    if (!still || !changed)
      stillSince = -1;
    else if (stillSince < 0)
      stillSince = t;
    if ((stillSince >= 0 && t - stillSince >= 1.0) || t > 15)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill(-child, SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(-child, SIGKILL);
  waitpid(child, nullptr, 0);
  XCloseDisplay(x);
  if (stillSince < 0)
    throw std::runtime_error("no still picture within 15 s: " + argv[0]);
  const std::vector<uint32_t>& final = samples.back().second;
  for (const auto& [t, points] : samples)
    if (Agreement(points, final, true) >= 0.5)
      return t;
  return samples.back().first;
}

std::vector<std::string> SlideshowCommand(bool big)
{
  return {SLIDESHOW, Case(big).Show};
}

// feh full-screen, each picture fitted to the screen as the slideshow fits it.
std::vector<std::string> FehCommand(bool big)
{
  std::vector<std::string> command{"feh", "--fullscreen", "--auto-zoom", "--hide-pointer"};
  for (const auto& p : Case(big).Pictures)
    command.push_back(p);
  return command;
}

bool Ready(benchmark::State& state)
{
  if (!Display().Ok()) {
    state.SkipWithError("Xvfb is not available");
    return false;
  }
  if (std::system("command -v feh >/dev/null") != 0) {
    state.SkipWithError("feh is not installed (apt-get install feh)");
    return false;
  }
  Display().Use();
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  return true;
}

// One untimed start of each program and case first, so that no round pays for a cold cache.
void WarmUp(bool big)
{
  static bool warm[2];
  if (warm[big ? 1 : 0])
    return;
  TimeToFirstPicture(SlideshowCommand(big));
  TimeToFirstPicture(FehCommand(big));
  warm[big ? 1 : 0] = true;
}

void TimeProgram(benchmark::State& state, std::vector<std::string> (*command)(bool))
{
  if (!Ready(state))
    return;
  const bool big = state.range(0) != 0;
  try {
    WarmUp(big);
    for (auto _ : state)
      state.SetIterationTime(TimeToFirstPicture(command(big)));
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

void BM_SlideshowFirstPicture(benchmark::State& state)
{
  TimeProgram(state, SlideshowCommand);
}

void BM_FehFirstPicture(benchmark::State& state)
{
  TimeProgram(state, FehCommand);
}

BENCHMARK(BM_SlideshowFirstPicture)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FehFirstPicture)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
  TRatioReporter reporter;
  RunInRounds(argc, argv, 5, reporter);
  TRatioReporter::PrintRangeHeader("slideshow speed / feh speed, first picture on screen (above 1: faster than feh)");
  reporter.PrintRange("20 ordinary photos", "BM_FehFirstPicture/0/iterations:1/manual_time", "BM_SlideshowFirstPicture/0/iterations:1/manual_time",
                      0.7);
  reporter.PrintRange("a 24 MP photo first", "BM_FehFirstPicture/1/iterations:1/manual_time", "BM_SlideshowFirstPicture/1/iterations:1/manual_time",
                      1);
  fs::remove_all(WorkDir());
  benchmark::Shutdown();
  return 0;
}
