#include "app/ShowPassword.h"

#include <iostream>

#include "app/DataModule.h"
#include "app/ProgramName.h"
#include "app/ScreenSaver.h"
#include "platform/gui/Application.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/Form.h"
#include "platform/gui/ModalBox.h"
#include "platform/runtime/SysUtils.h"
#include "platform/system/UserLocale.h"

namespace {
std::unique_ptr<TForm> GPasswordWindow;
}  // namespace

std::unique_ptr<TForm> TakePasswordWindow() { return std::move(GPasswordWindow); }

bool AskShowPassword(const std::string& fileName, const std::function<bool(const std::string&)>& accepts,
                     std::string& password) {
  const std::string name = ExtractFileName(fileName);
  if (TScreenSaver::HostMode().Kind != hkFullScreen) {
    const std::string why = name + " is protected by a password, which cannot be asked for in another program's window";
    std::cerr << ProgramName() << ": " << why << "\n";
    // Said in that window too, as "No data!" is, where it stays until the host ends the show: a
    // blank preview would tell its user nothing. The show was not played.
    ShowMessage(why);
    throw EShowEnded{1};
  }
  auto owned = std::make_unique<TForm>(nullptr);
  TForm& window = *owned;
  window.BorderStyle = bsNone;
  window.Caption = "Slideshow";
  window.SetBounds(0, 0, TScreen::Width(), TScreen::Height());
  window.Show();
  if (window.Window() == nullptr) {
    std::cerr << ProgramName() << ": " << name << " is protected by a password, and there is no display to ask for it on\n";
    return false;
  }
  TPasswordBox box;
  box.Caption = "Password for \"" + name + "\"";
  for (int attempt = 1; attempt <= 3; ++attempt) {
    box.Clear();
    if (!box.Execute(window)) {
      if (TApplication::TerminationRequested()) return false;  // asked to end, not giving up
      std::cerr << ProgramName() << ": no password given for " << name << ": the show is not played\n";
      return false;
    }
    // Typed in UTF-8; the container holds its password in the code page, as makeshow wrote it.
    std::string typed, unstorable;
    if (TryUtf8ToCodePage(box.Text(), UserCodePage(), typed, unstorable) && accepts(typed)) {
      password = typed;
      GPasswordWindow = std::move(owned);
      return true;
    }
    box.Note = attempt < 2 ? "Wrong password, try again." : "Wrong password, one more try.";
  }
  std::cerr << ProgramName() << ": wrong password for " << name << " three times: the show is not played\n";
  return false;
}
