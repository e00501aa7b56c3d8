#pragma once
// What the end-to-end tests share: shows packed by makeshow, the show run as its own process on
// a private X server with SDL's dummy audio output, and screenshots of that server.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/ScratchDir.h"  // also sets the leak checker's options for the processes started

namespace fs = std::filesystem;

inline const std::string Jpeg = std::string(FIXTURES_DIR) + "/media/jpeg/";

inline int Shell(const std::string& command) { return std::system(command.c_str()); }

// The packed shows: two slides, a red-ish background, captions; without Loop one second each,
// with Loop (for the key tests) a minute each, so that only a key changes the slide. The second
// caption is long: the caption's width tells the slides apart on screen. Each test process packs
// its own (CTest runs them side by side) and removes them at its end.
struct TPackedDir {
  fs::path Dir = fs::path(TEST_BINARY_DIR) / ("packed-" + std::to_string(getpid()));
  ~TPackedDir() {
    // KEEP_TEST_FILES=1 keeps the shows and the screenshots, to look at them.
    if (std::getenv("KEEP_TEST_FILES") != nullptr) return;
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
};

inline const fs::path& PackedDir() {
  static TPackedDir dir;
  return dir.Dir;
}

inline const char* const SecondCaption = "The second slide, under a long caption";

// extra: more makeshow options, written into a show of its own name.
inline std::string PackShow(bool loop, const std::string& extra = {}, const std::string& name = {}) {
  fs::path dir = PackedDir();
  fs::create_directories(dir);
  std::ofstream(dir / "captions.txt") << "hopper.jpg=Grace\ntestorig.jpg=" << SecondCaption << "\n";
  std::string out = (dir / (!name.empty() ? name : loop ? "looping-show" : "show")).string();
  fs::remove(out);
  std::string cmd = std::string(MAKESHOW) + " -q -o " + out + " --exe " + SLIDESHOW + " --audio-library " +
                    AUDIO_LIBRARY + (loop ? " --interval 60" : " --interval 1") + " --duration 200 --background '#802010' --font-size 28" +
                    " --caption-bottom --captions " + (dir / "captions.txt").string() + (loop ? " --loop " : " ") + extra + " " +
                    Jpeg + "hopper.jpg " + Jpeg + "testorig.jpg 2>" + (dir / "makeshow.log").string();
  return Shell(cmd) == 0 ? out : std::string();
}

class TShowProcess {
public:
  // args: the command line after the program's name; env: more variables to set; errorFile:
  // where its stderr goes (empty: ours).
  TShowProcess(const std::string& exe, const std::string& display, std::vector<std::string> args = {},
               std::vector<std::pair<std::string, std::string>> env = {}, const std::string& errorFile = {}) {
    FPid = fork();
    if (FPid == 0) {
      if (!errorFile.empty() && std::freopen(errorFile.c_str(), "w", stderr) == nullptr) _exit(126);
      setenv("DISPLAY", display.c_str(), 1);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      setenv("SDL_VIDEODRIVER", "x11", 1);
      setenv("LC_ALL", "C.UTF-8", 1);  // code page 1252
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> argv{const_cast<char*>(exe.c_str())};
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
  }
  pid_t Pid() const { return FPid; }
  ~TShowProcess() {
    if (FPid > 0 && !FDone) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
  }
  // Waits up to limit for the process to end; its exit status (128 + the signal when a signal
  // ended it), or -1 while it runs.
  int WaitFor(std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (!Running()) return FStatus;
      if (std::chrono::steady_clock::now() >= until) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  bool Running() {
    int status = 0;
    if (!FDone && waitpid(FPid, &status, WNOHANG) == FPid) {
      FDone = true;
      FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
    return !FDone;
  }

private:
  pid_t FPid = -1;
  bool FDone = false;
  int FStatus = -1;
};

// The root window as RGB pixels.
struct TScreenShot {
  int Width = 0, Height = 0;
  std::vector<uint8_t> Rgb;
  const uint8_t* At(int x, int y) const { return &Rgb[static_cast<size_t>((y * Width + x) * 3)]; }
  bool IsBackground(int x, int y) const { return At(x, y)[0] == 0x80 && At(x, y)[1] == 0x20 && At(x, y)[2] == 0x10; }
  bool IsCaption(int x, int y) const { return At(x, y)[0] > 200 && At(x, y)[1] > 200 && At(x, y)[2] < 90; }
  // Points of the middle column, in the middle half of the screen, that are not background.
  int PictureSamples() const {
    int n = 0;
    for (int y = Height / 4; y < 3 * Height / 4; y += 8)
      if (!IsBackground(Width / 2, y)) ++n;
    return n;
  }
  // Caption pixels along the bottom, and the leftmost of them (Width when there is none).
  int CaptionPixels(int* left = nullptr) const {
    int n = 0, first = Width;
    for (int y = Height - 40; y < Height; ++y)
      for (int x = 0; x < Width; ++x)
        if (IsCaption(x, y)) {
          ++n;
          first = std::min(first, x);
        }
    if (left != nullptr) *left = first;
    return n;
  }
  // The long second caption reaches far to the left of the centre; "Grace" does not.
  bool ShowsSecondSlide() const {
    int left = Width;
    return CaptionPixels(&left) > 30 && left < Width / 2 - 150;
  }
};


// The root window of the display as RGB pixels, through file (a PPM).
inline bool GrabScreen(const std::string& display, const std::string& file, TScreenShot& shot) {
  if (Shell("DISPLAY=" + display + " import -window root -depth 8 ppm:" + file + " 2>/dev/null") != 0) return false;
  std::ifstream in(file, std::ios::binary);
  std::string magic;
  int max = 0;
  in >> magic >> shot.Width >> shot.Height >> max;
  in.get();
  if (magic != "P6" || shot.Width < 400 || shot.Height < 100 || max != 255) return false;
  shot.Rgb.assign(static_cast<size_t>(shot.Width) * shot.Height * 3, 0);
  in.read(reinterpret_cast<char*>(shot.Rgb.data()), static_cast<std::streamsize>(shot.Rgb.size()));
  return static_cast<size_t>(in.gcount()) == shot.Rgb.size();
}

// Takes screenshots until one satisfies done, while the show runs, for at most limit. A loaded
// machine (CTest runs these side by side, the sanitizer build is slow) draws late: no fixed
// sleep can say when a frame is on screen.
template <class TDone>
bool PollScreen(const std::string& display, TShowProcess& show, TDone done, std::chrono::seconds limit,
                TScreenShot& shot) {
  std::string file = (PackedDir() / ("screen-" + std::to_string(show.Pid()) + ".ppm")).string();
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (GrabScreen(display, file, shot) && done(shot)) return true;
    if (!show.Running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The helper program's plain window: 640 x 400 at (100, 80), dark green until something draws
// into it. It stands for a screensaver host's window.
class TPlainWindow {
public:
  explicit TPlainWindow(const std::string& display) {
    int fds[2];
    if (pipe(fds) != 0) return;
    FPid = fork();
    if (FPid == 0) {
      close(fds[0]);
      dup2(fds[1], STDOUT_FILENO);
      setenv("DISPLAY", display.c_str(), 1);
      execl(PLAIN_WINDOW, PLAIN_WINDOW, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    FId = line;
  }
  ~TPlainWindow() {
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
    }
  }
  const std::string& Id() const { return FId; }
  std::string HexId() const {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", std::stoul(FId));
    return text;
  }

private:
  pid_t FPid = -1;
  std::string FId;
};
