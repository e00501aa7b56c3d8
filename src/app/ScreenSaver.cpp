/*
 * Reads the screensaver switches from the command line and XSCREENSAVER_WINDOW: HostMode picks
 * where the show draws, ShowArguments strips those switches so the rest names the show, and
 * OpenHostWindow turns a window mode into a THostWindow. Each static function takes explicit
 * inputs for tests and has a no-argument form that reads this process.
 */
#include "app/ScreenSaver.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "app/Registry.h"
#include "platform/gui/HostWindow.h"
#include "platform/runtime/SysUtils.h"

namespace {

std::vector<std::string> ProcessArguments() {
  std::vector<std::string> args;
  // ParamStr(0) is the program itself, so the arguments start at 1.
  for (int i = 1; i <= ParamCount(); ++i) args.push_back(ParamStr(i));
  return args;
}

// Why text is no window id: a number past the largest id X gives, or no number at all.
std::string NotAWindowId(const std::string& text) {
  // Only a prefix followed by at least one character counts as hex: "0x" alone is read as decimal
  // and is reported as no window id.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  const bool number = !digits.empty() && digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") ==
                                             std::string::npos;
  // Text made only of valid digits is taken to have failed by its size, and the limit is printed
  // in hex.
  if (number) {
    char largest[32];
    std::snprintf(largest, sizeof largest, "0x%llx", static_cast<unsigned long long>(THostWindow::kMaxId));
    return std::string("is too large for a window id (an X window id is at most ") + largest + ")";
  }
  return "is not a window id (decimal, or hexadecimal after 0x)";
}

}  // namespace

TScreenSaver::TScreenSaver(TComponent* owner) : TComponent(owner) {}

TScreenSaver::~TScreenSaver() = default;

std::string TScreenSaver::ModeLetter(const std::string& firstArgument) {
  // An empty or one-character argument such as "s" gives no letter, so it never matches "S".
  if (firstArgument.size() < 2) return {};
  return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(firstArgument[1]))));
}

std::string TScreenSaver::ModeLetter() { return ModeLetter(ParamCount() >= 1 ? ParamStr(1) : std::string()); }

bool TScreenSaver::CheckPassword() {
  // Only a first argument whose letter is S (/s or -s) looks the setting up; any other run allows
  // the close at once.
  if (ModeLetter() != "S") return true;
  TRegistry registry;
  if (!registry.OpenKeyReadOnly("Control Panel\\Desktop")) return true;
  if (!registry.ValueExists("ScreenSaveUsePassword")) return true;
  try {
    if (registry.ReadInteger("ScreenSaveUsePassword") == 0) return true;
  } catch (const ERegistryException&) {
    return true;
  }
  // A password is asked for, but no password verifier exists on this system: the close is
  // allowed, as it is wherever the verifier is missing.
  return true;
}

THostMode TScreenSaver::HostMode(const std::vector<std::string>& args, const char* screensaverWindow) {
  THostMode mode;
  std::string first = args.empty() ? std::string() : LowerCase(args[0]);
  // Configuration wins when it is the first argument, whatever follows: /c, -c and /c:ID in any
  // case, but not /cx.
  if (!first.empty() && (first[0] == '/' || first[0] == '-') && first.size() >= 2 && first[1] == 'c' &&
      (first.size() == 2 || first[2] == ':')) {
    mode.Kind = hkConfiguration;
    return mode;
  }
  bool fullScreen = false, root = false, window = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = LowerCase(args[i]);
    if (a == "/s" || a == "-s" || a == "/a" || a == "-a") {
      fullScreen = true;
    } else if (a == "-root" || a == "--root") {
      root = true;
    } else if (a == "/p" || a == "-p" || a == "-window-id" || a == "--window-id") {
      if (i + 1 >= args.size()) {
        mode.Error = args[i] + " needs a window id";
        mode.BadArgument = true;
        return mode;
      }
      if (!THostWindow::ParseId(args[++i], mode.Window)) {
        mode.Error = "\"" + args[i] + "\" " + NotAWindowId(args[i]);
        mode.BadArgument = true;
        return mode;
      }
      window = true;
    }
  }
  // An explicit window id beats both XSCREENSAVER_WINDOW and the full-screen switches.
  if (window) {
    mode.Kind = hkWindow;
    return mode;
  }
  // The daemon names its window in the environment, and may pass -root besides.
  if (!fullScreen && screensaverWindow != nullptr && *screensaverWindow != 0) {
    if (!THostWindow::ParseId(screensaverWindow, mode.Window)) {
      // BadArgument stays false: the fault lies in the environment, not the command line.
      mode.Error = std::string("XSCREENSAVER_WINDOW=") + screensaverWindow + " " + NotAWindowId(screensaverWindow);
      return mode;
    }
    mode.Kind = hkWindow;
    return mode;
  }
  // -root without a daemon window draws on the root window, unless /s or /a asked for full screen.
  if (root && !fullScreen) mode.Kind = hkRootWindow;
  return mode;
}

THostMode TScreenSaver::HostMode() { return HostMode(ProcessArguments(), std::getenv("XSCREENSAVER_WINDOW")); }

std::vector<std::string> TScreenSaver::ShowArguments(const std::vector<std::string>& args) {
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string a = LowerCase(args[i]);
    if (a == "/p" || a == "-p" || a == "-window-id" || a == "--window-id") {
      ++i;  // the window id
      continue;
    }
    // The letter switches s, c, p and a, alone or with :ID, are dropped along with -root,
    // --verbose and -v.
    const bool letterSwitch = a.size() >= 2 && (a[0] == '/' || a[0] == '-') && std::string("scpa").find(a[1]) != std::string::npos &&
                              (a.size() == 2 || a[2] == ':');
    // "/a" may come with the handle of the window that asked for it.
    if (letterSwitch && a[1] == 'a' && i + 1 < args.size() && !args[i + 1].empty() &&
        args[i + 1].find_first_not_of("0123456789") == std::string::npos)
      ++i;
    if (letterSwitch || a == "-root" || a == "--root" || a == "--verbose" || a == "-v") continue;
    rest.push_back(args[i]);
  }
  return rest;
}

std::vector<std::string> TScreenSaver::ShowArguments() { return ShowArguments(ProcessArguments()); }

std::unique_ptr<THostWindow> TScreenSaver::OpenHostWindow(const THostMode& mode) {
  if (mode.Kind == hkWindow) return std::make_unique<THostWindow>(mode.Window);
  if (mode.Kind == hkRootWindow) {
    uint64_t root = THostWindow::RootId();
    // A root id of 0 means the display could not be opened.
    if (root == 0) throw EHostWindowError("-root: cannot open the X display");
    return std::make_unique<THostWindow>(root);
  }
  return nullptr;
}

std::string TScreenSaver::ConfigurationMessage(const std::string& programName) {
  return programName + " is a photo slideshow and has no settings of its own: make a show of your pictures with makeshow.";
}
