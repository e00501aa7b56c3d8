#pragma once
// The screensaver host: reads the screensaver switch from the command line and decides whether
// the slideshow may close. On Linux there is no screensaver password of the desktop's own (the
// session lock is the screen locker's job), so the password check allows every close once it
// has looked for the setting; the mode dispatch of the original host has no counterpart here.
#include <string>

#include "platform/runtime/Component.h"

enum TConfigBoxStyle { cbsMessageDlg, cbsPanel };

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
};
