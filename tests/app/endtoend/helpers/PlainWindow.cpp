// A plain X window for the tests that draw into another program's window: 640 x 400 at (100, 80),
// dark green, mapped; it prints its id and lives until it is killed. Like a screensaver host it
// selects the pointer's buttons and the keys on its window.
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "platform/runtime/CommandLine.h"

namespace {

const char* const Usage =
    "usage: plain-window [-h | --help]\n"
    "Opens an empty window (640 x 400, dark green) on the X display, prints its id and stays until\n"
    "it is ended (Ctrl+C). Give the id to the slideshow to try the preview mode:\n"
    "  slideshow -window-id ID SHOW\n"
    "  -h, --help   this text\n"
    "Exit status: 1 no X display, 2 a command line it cannot take.\n";

struct TArgs {
  bool Help = false;
};

TArgs Parse(const std::vector<std::string>& args) {
  TArgs a;
  for (const std::string& arg : args) {
    if (IsHelpArgument(arg)) {
      a.Help = true;
      return a;
    }
    if (arg.size() > 1 && arg[0] == '-') throw EUsageError("unknown option " + arg);
    throw EUsageError("too many arguments: '" + arg + "'");
  }
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  TArgs args;
  int status = 0;
  if (!ReadCommandLine(argc, argv, "plain-window", Usage, Parse, args, status)) return status;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::cerr << "plain-window: no X display to open a window on (DISPLAY is not set or cannot be opened)\n";
    return 1;
  }
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 100, 80, 640, 400, 0, 0, 0x006000);
  XStoreName(display, window, "plain-window");
  XSelectInput(display, window, ButtonPressMask | KeyPressMask | ExposureMask);
  XMapWindow(display, window);
  XSync(display, False);
  std::printf("%lu\n", static_cast<unsigned long>(window));
  std::fflush(stdout);
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
    }
    usleep(20000);
  }
}
