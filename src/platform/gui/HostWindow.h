#pragma once
// A window of another program that a form draws into: the X11 screensaver daemon's window, the
// preview area of a settings dialog, or the root window. The host owns the window and its input;
// we only draw, follow its size, and notice when it is gone.
//
// It keeps a display connection of its own that watches the window's structure events (several
// clients may select those; button presses, which only one client may select, are left to the
// host). X errors that concern the window (it was destroyed while we drew) are recorded instead
// of ending the process.
#include <cstdint>
#include <stdexcept>
#include <string>

class EHostWindowError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class THostWindow {
public:
  // Checks that the window exists on the display named by DISPLAY. Raises EHostWindowError with
  // a message for the user when there is no display or no such window.
  explicit THostWindow(uint64_t id);
  ~THostWindow();
  THostWindow(const THostWindow&) = delete;
  THostWindow& operator=(const THostWindow&) = delete;

  uint64_t Id() const { return FId; }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  // Reads the window's pending structure events. True when its size changed since the last call.
  bool Poll();
  // The host has destroyed the window.
  bool Gone() const;

  // The root window of the display's default screen (0 without a display).
  static uint64_t RootId();
  // An X resource id has 29 bits (the top three of its 32 are always zero); a larger number would
  // reach the server cut to 32 bits and name some other window.
  static constexpr uint64_t kMaxId = 0x1FFFFFFF;
  // A window id as hosts give it: decimal, or hexadecimal after 0x, at most kMaxId. False for
  // anything else.
  static bool ParseId(const std::string& text, uint64_t& id);

private:
  struct _XDisplay* FDisplay = nullptr;
  uint64_t FId = 0;
  int FWidth = 0, FHeight = 0;
};
