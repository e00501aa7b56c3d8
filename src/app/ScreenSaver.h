#pragma once
// The screensaver host: reads the screensaver switch from the command line and decides whether
// the slideshow may close. On Linux there is no screensaver password of the desktop's own (the
// session lock is the screen locker's job), so the password check allows every close once it
// has looked for the setting.
//
// The modes, as a Linux desktop starts a screensaver:
//   full screen      no switch, /s, or /a (there is no screensaver password to set here)
//   in a window      /p ID, -p ID, -window-id ID, --window-id ID, or XSCREENSAVER_WINDOW set
//                    (the X11 screensaver daemon's window); -root draws on the root window, or
//                    on XSCREENSAVER_WINDOW when that is set. ID: decimal or 0x-hexadecimal, an
//                    X window id (at most 0x1fffffff).
//   configuration    /c or /c:ID: an information box that says how shows are made
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/Component.h"

enum TConfigBoxStyle { cbsMessageDlg, cbsPanel };

class THostWindow;

enum THostKind { hkFullScreen, hkWindow, hkRootWindow, hkConfiguration };

struct THostMode {
  THostKind Kind = hkFullScreen;
  uint64_t Window = 0;  // hkWindow
  std::string Error;    // a switch that cannot be used; the program then ends with this message
  bool BadArgument = false;  // Error is about the command line itself (not the environment)
};

class TScreenSaver : public TComponent {
public:
  explicit TScreenSaver(TComponent* owner);
  ~TScreenSaver() override;

  bool AutoEnable = true;
  bool AutoMaximize = true;
  bool AutoBorderLess = true;
  bool AutoOnTop = true;
  bool AutoStayActive = true;
  bool AutoMouseHide = true;
  bool AutoPanelHide = true;
  bool PreviewWindow = true;
  bool MainScreenSaver = true;
  bool ConfigurationBox = true;
  TConfigBoxStyle ConfigurationBoxStyle = cbsMessageDlg;
  std::string ConfigurationBoxMessage = "Photo slideshow screensaver.";
  bool SystemKeysDisabled = true;
  bool PasswordSetting = true;
  bool PasswordChecking = true;

  // True when the form may close.
  bool CheckPassword();

  // The switch letter: the second character of the argument, upper-cased ("/s" and "-s" give
  // "S", "/c:1234" gives "C"); empty for an argument shorter than two characters.
  static std::string ModeLetter(const std::string& firstArgument);
  // The letter of this process's first command-line argument.
  static std::string ModeLetter();

  // The mode for these arguments (without the program's name) and XSCREENSAVER_WINDOW's value
  // (nullptr when it is not set).
  static THostMode HostMode(const std::vector<std::string>& args, const char* screensaverWindow);
  // The mode of this process.
  static THostMode HostMode();
  // The arguments that are not the screensaver's own switches (nor the window id after one): a
  // show file named beside a host mode is still the show.
  static std::vector<std::string> ShowArguments(const std::vector<std::string>& args);
  // Those of this process.
  static std::vector<std::string> ShowArguments();
  // The window to draw into for a window mode; nullptr for the other modes. Raises
  // EHostWindowError with a message for the user when the window does not exist.
  static std::unique_ptr<THostWindow> OpenHostWindow(const THostMode& mode);
  // The configuration box's one line, naming this program.
  static std::string ConfigurationMessage(const std::string& programName);
};
