// A plain X window for the tests that draw into another program's window: 640 x 400 at (100, 80),
// dark green, mapped; it prints its id and lives until it is killed. Like a screensaver host it
// selects the pointer's buttons and the keys on its window.
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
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
