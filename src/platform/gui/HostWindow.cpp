/*
 * Checks that another program's X window exists and can be drawn into, records its size, and then
 * follows its resizes and its destruction through a display connection of its own. The connection
 * selects the window's structure events, and Poll drains them. A process-wide error handler turns
 * X errors that name the watched window into the GGone flag instead of ending the process.
 * GWatched and GGone are single globals, so each new THostWindow resets them and the newest one is
 * the window being watched. ParseId and RootId are static helpers that need no instance.
 */
#include "platform/gui/HostWindow.h"

#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>
#include <iostream>

namespace {

// The error handler is the process's, shared with SDL's own connection: it must not end the
// process (Xlib's default does) when the host destroys its window while we still draw into it.
std::atomic<uint64_t> GWatched{0};
std::atomic<bool> GGone{false};
std::atomic<bool> GOtherErrorReported{false};

// Always returns 0 so Xlib carries on. An error on the watched window only sets GGone. Any other
// error is printed once per process, because the exchange lets only the first caller through, and
// later ones are silently ignored.
int OnXError(Display* display, XErrorEvent* error) {
  if (GWatched != 0 && error->resourceid == GWatched) {
    GGone = true;
    return 0;
  }
  if (!GOtherErrorReported.exchange(true)) {
    char text[256];
    XGetErrorText(display, error->error_code, text, sizeof text);
    std::cerr << "X error: " << text << "\n";
  }
  return 0;
}

// Formats the id as lowercase hex after 0x, e.g. 26214407 becomes 0x1900007; 40 bytes hold any
// 64-bit value.
std::string IdText(uint64_t id) {
  char text[40];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(id));
  return text;
}

}  // namespace

THostWindow::THostWindow(uint64_t id) : FId(id) {
  FDisplay = XOpenDisplay(nullptr);
  if (FDisplay == nullptr) throw EHostWindowError("cannot open the X display to draw into window " + IdText(id));
  // Installed before the attribute query, so a failing request on a bad id reaches OnXError and
  // not Xlib's default handler.
  XSetErrorHandler(OnXError);
  GGone = false;
  // Cleared and watched before the first request, so an error caused by this window during
  // construction sets GGone.
  GWatched = id;
  XWindowAttributes attributes{};
  // Id 0 is never looked up; XGetWindowAttributes returns 0 when the query fails.
  bool found = id != 0 && XGetWindowAttributes(FDisplay, static_cast<Window>(id), &attributes) != 0;
  if (found) {
    XSelectInput(FDisplay, static_cast<Window>(id), StructureNotifyMask);
    // XSync makes the server process the selection now, so any error it causes has already set
    // GGone by the check below.
    XSync(FDisplay, False);
  }
  if (found && attributes.c_class == InputOnly) {
    // The watch is dropped before closing, so a later error on this id is not counted against a
    // window nobody holds.
    GWatched = 0;
    XCloseDisplay(FDisplay);
    FDisplay = nullptr;
    throw EHostWindowError("window " + IdText(id) + " takes input only: nothing can be drawn into it");
  }
  // GGone covers a window that was destroyed between the query and the XSync.
  if (!found || GGone) {
    // Copied before XCloseDisplay, because the returned name belongs to the connection.
    std::string display = DisplayString(FDisplay);
    GWatched = 0;
    XCloseDisplay(FDisplay);
    FDisplay = nullptr;
    throw EHostWindowError("there is no window " + IdText(id) + " on display " + display);
  }
  FWidth = attributes.width;
  FHeight = attributes.height;
}

THostWindow::~THostWindow() {
  // Clears the watch only if no newer THostWindow has taken it over.
  if (GWatched == FId) GWatched = 0;
  if (FDisplay != nullptr) XCloseDisplay(FDisplay);
}

bool THostWindow::Poll() {
  // Starts from the known size; when several ConfigureNotify events arrive in one batch, the last
  // one wins.
  int width = FWidth, height = FHeight;
  while (XPending(FDisplay) > 0) {
    XEvent event;
    XNextEvent(FDisplay, &event);
    if (event.xany.window != static_cast<Window>(FId)) continue;
    if (event.type == ConfigureNotify) {
      width = event.xconfigure.width;
      height = event.xconfigure.height;
    } else if (event.type == DestroyNotify) {
      GGone = true;
    }
  }
  // Only the net change counts: 800x600 resized to 1024x768 and back within one batch returns
  // false.
  if (width == FWidth && height == FHeight) return false;
  FWidth = width;
  FHeight = height;
  return true;
}

bool THostWindow::Gone() const { return GGone; }

// Uses a temporary connection that is closed again; 0 when no display can be opened.
uint64_t THostWindow::RootId() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 0;
  uint64_t root = DefaultRootWindow(display);
  XCloseDisplay(display);
  return root;
}

bool THostWindow::ParseId(const std::string& text, uint64_t& id) {
  // "0x" alone is not taken as hex; it then fails as decimal on the 'x'.
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  size_t start = hex ? 2 : 0;
  // Empty text fails here.
  if (text.size() <= start) return false;
  uint64_t value = 0;
  for (size_t i = start; i < text.size(); ++i) {
    char c = text[i];
    int digit = c >= '0' && c <= '9'                  ? c - '0'
                : hex && c >= 'a' && c <= 'f'         ? c - 'a' + 10
                : hex && c >= 'A' && c <= 'F'         ? c - 'A' + 10
                                                      : -1;
    if (digit < 0) return false;
    // Example: "0x1F" gives 1, then 31. "536870912" passes kMaxId (536870911) at its last digit
    // and fails.
    value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    // Checked at every digit, so that the value never wraps either.
    if (value > kMaxId) return false;
  }
  // id is written only on success and is left untouched otherwise.
  id = value;
  return true;
}
