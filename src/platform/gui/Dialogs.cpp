#include "platform/gui/Dialogs.h"

#include <SDL.h>

#include <iostream>

#include "platform/gui/Application.h"
#include "platform/gui/Fonts.h"
#include "platform/gui/Form.h"

void ShowMessage(const std::string& text) {
  std::string utf8 = CaptionToUtf8(text);
  if (SDL_WasInit(SDL_INIT_VIDEO)) {
    SDL_Window* parent = nullptr;
    if (Application != nullptr && Application->MainForm() != nullptr) parent = Application->MainForm()->Window();
    std::string title = Application != nullptr ? Application->ExeName() : std::string();
    title = title.substr(title.rfind('/') + 1);
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, title.c_str(), utf8.c_str(), parent) == 0) return;
  }
  std::cerr << utf8 << "\n";
}
