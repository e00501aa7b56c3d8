#include "platform/gui/Dialogs.h"

#include <SDL.h>

#include <iostream>

#include "platform/gui/Application.h"
#include "platform/gui/Fonts.h"
#include "platform/gui/Form.h"
#include "platform/gui/ModalBox.h"

namespace {

// Our own box in a small window of its own, for a display where SDL's cannot be drawn (it needs
// the X server's core fonts, which many servers lack).
bool ShowOwnMessageBox(const std::string& title, const std::string& utf8) {
  // Drivers without a screen (the dummy and offscreen ones) have nobody to read the box.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver == nullptr || std::string(driver) == "dummy" || std::string(driver) == "offscreen") return false;
  TMessageBox box;
  box.Caption = title;
  box.Text = utf8;
  TForm window(nullptr);
  window.BorderStyle = bsDialog;
  window.Caption = title;
  int width = box.BoxWidth(OpenCaptionFont("", 10)), height = box.BoxHeight();
  window.SetBounds((TScreen::Width() - width) / 2, (TScreen::Height() - height) / 2, width, height);
  window.Show();
  if (window.Window() == nullptr) return false;
  box.Execute(window);
  return true;
}

}  // namespace

void ShowMessage(const std::string& text) {
  std::string utf8 = CaptionToUtf8(text);
  if (SDL_WasInit(SDL_INIT_VIDEO)) {
    SDL_Window* parent = nullptr;
    if (Application != nullptr && Application->MainForm() != nullptr) parent = Application->MainForm()->Window();
    std::string title = Application != nullptr ? Application->ExeName() : std::string();
    title = title.substr(title.rfind('/') + 1);
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, title.c_str(), utf8.c_str(), parent) == 0) return;
    if (ShowOwnMessageBox(title, utf8)) return;
  }
  std::cerr << utf8 << "\n";
}
