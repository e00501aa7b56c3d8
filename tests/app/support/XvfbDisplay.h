#pragma once
// A private X server for tests that need a real window: Xvfb picks a free display itself
// (-displayfd) and is stopped when the object goes. Without Xvfb on the machine, Ok() is false.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

class TXvfbDisplay {
public:
  explicit TXvfbDisplay(const char* screen = "1024x768x24") {
    int fds[2];
    if (pipe(fds) != 0) return;
    FPid = fork();
    if (FPid == 0) {
      close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (FPid < 0) {
      close(fds[0]);
      return;
    }
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) FDisplay = ":" + number;
  }
  ~TXvfbDisplay() { Stop(); }
  // Ends the server now, as a server ends under its clients; it is gone on return.
  void Stop() {
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
      FPid = -1;
    }
  }
  TXvfbDisplay(const TXvfbDisplay&) = delete;
  TXvfbDisplay& operator=(const TXvfbDisplay&) = delete;

  bool Ok() const { return !FDisplay.empty(); }
  const std::string& Display() const { return FDisplay; }
  // Makes this process's SDL use the display.
  void Use() const {
    setenv("DISPLAY", FDisplay.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
  }

private:
  pid_t FPid = -1;
  std::string FDisplay;
};
