#include "platform/gui/Dialogs.h"

#include <SDL.h>

#include <iostream>

#include "platform/gui/Application.h"
#include "platform/gui/Fonts.h"
#include "platform/gui/Form.h"
#include "platform/gui/ModalBox.h"

namespace {

THostWindow* GMessageHost = nullptr;

// Drivers without a screen (the dummy and offscreen ones) have nobody to read a box.
bool HasScreen() {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return false;
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver != nullptr && std::string(driver) != "dummy" && std::string(driver) != "offscreen";
}

// The box in a small window of its own, in the middle of the screen. (A system box would wait
// for its button alone, deaf to a request to end the program.)
bool ShowInOwnWindow(TMessageBox& box) {
  TForm window(nullptr);
  window.BorderStyle = bsDialog;
  window.Caption = box.Caption;
  int width = box.BoxWidth(OpenCaptionFont("", 10)), height = box.BoxHeight();
  window.SetBounds((TScreen::Width() - width) / 2, (TScreen::Height() - height) / 2, width, height);
  window.Show();
  if (window.Window() == nullptr) return false;
  box.Execute(window);
  return true;
}

// The box inside another program's window, which takes no input from it: no button to press.
bool ShowInHostWindow(TMessageBox& box, THostWindow& host) {
  TForm window(nullptr);
  window.SetHostWindow(&host);
  window.Show();
  if (window.Window() == nullptr) return false;
  box.ShowsButton = false;
  box.Execute(window);
  return true;
}

}  // namespace

void SetMessageHostWindow(THostWindow* host) { GMessageHost = host; }

void ShowMessage(const std::string& text) {
  std::string utf8 = CaptionToUtf8(text);
  if (HasScreen()) {
    TMessageBox box;
    std::string title = Application != nullptr ? Application->ExeName() : std::string();
    box.Caption = title.substr(title.rfind('/') + 1);
    box.Text = utf8;
    TForm* main = Application != nullptr ? Application->MainForm() : nullptr;
    if (main != nullptr && main->Visible() && main->Window() != nullptr) {
      box.ShowsButton = main->HostWindow() == nullptr;
      box.Execute(*main);
      return;
    }
    if (GMessageHost != nullptr ? ShowInHostWindow(box, *GMessageHost) : ShowInOwnWindow(box)) return;
  }
  std::cerr << utf8 << "\n";
}
