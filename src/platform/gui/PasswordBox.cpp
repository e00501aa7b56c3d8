/*
 * Shows a password prompt over a form with its own state values psOpen, psAccepted and
 * psCancelled. Execute makes the box the form's modal box and loops on SDL events, handing this
 * window's key, text and window events to form.HandleEvent until KeyDown or a quit leaves psOpen.
 * TypeText appends printable UTF-8 bytes to FText, and Backspace, Clear and the destructor zero
 * what they remove. Draw lays out the caption bar, the prompt, a field of dots and an optional
 * note at fixed sizes, centred in the client area.
 */
#include "platform/gui/PasswordBox.h"

#include <SDL_ttf.h>

#include <algorithm>

#include "platform/gui/Application.h"
#include "platform/gui/Fonts.h"
#include "platform/gui/Form.h"

namespace {

// Overwrites the bytes before they are released (a plain fill may be left out by the compiler).
void Wipe(std::string& text) {
  volatile char* p = text.data();
  for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
  // The string is emptied only after every byte has been zeroed.
  text.clear();
}

// Draws one line of text; its width (0 when nothing was drawn).
int DrawLine(SDL_Renderer* renderer, TTF_Font* font, const std::string& utf8, int x, int y, SDL_Color color) {
  // Returns 0 for no font or empty text, so an empty prompt puts the field right at the margin.
  if (font == nullptr || utf8.empty()) return 0;
  SDL_Surface* surface = TTF_RenderUTF8_Blended(font, utf8.c_str(), color);
  if (surface == nullptr) return 0;
  SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer, surface);
  SDL_Rect dst{x, y, surface->w, surface->h};
  if (texture != nullptr) SDL_RenderCopy(renderer, texture, nullptr, &dst);
  SDL_DestroyTexture(texture);
  SDL_FreeSurface(surface);
  return dst.w;
}

}  // namespace

TPasswordBox::~TPasswordBox() { Wipe(FText); }

void TPasswordBox::Clear() { Wipe(FText); }

void TPasswordBox::KeyDown(int key) {
  // Ignored once answered; any key other than these three, and Backspace on an empty field, does
  // nothing.
  if (FState != psOpen) return;
  if (key == VK_RETURN) {
    FState = psAccepted;
  } else if (key == VK_ESCAPE) {
    FState = psCancelled;
  } else if (key == VK_BACK && !FText.empty()) {
    // One character back: the continuation bytes of a UTF-8 character go with their lead byte.
    size_t cut = FText.size() - 1;
    while (cut > 0 && (static_cast<unsigned char>(FText[cut]) & 0xC0) == 0x80) --cut;
    volatile char* p = FText.data();
    for (size_t i = cut; i < FText.size(); ++i) p[i] = 0;
    FText.resize(cut);
  }
}

void TPasswordBox::TypeText(const char* utf8) {
  if (FState != psOpen || utf8 == nullptr) return;
  for (const char* c = utf8; *c != 0; ++c)
    if (static_cast<unsigned char>(*c) >= 0x20 && *c != 0x7F) FText += *c;
}

bool TPasswordBox::Execute(TForm& form) {
  // Reset, so the box can be executed again.
  FState = psOpen;
  form.SetModalBox(this);
  SDL_StartTextInput();
  while (FState == psOpen) {
    if (TApplication::TerminationRequested() || !form.Visible() || form.Window() == nullptr) {
      FState = psCancelled;
      break;
    }
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, 100) == 1) {
      // Key, text and window events carry a window id; any other event gets an id that is not the
      // form's and is not passed on.
      uint32_t window = event.type == SDL_KEYDOWN     ? event.key.windowID
                        : event.type == SDL_TEXTINPUT ? event.text.windowID
                        : event.type == SDL_WINDOWEVENT ? event.window.windowID
                                                        : form.WindowId() + 1;
      // SDL_QUIT cancels the box.
      if (event.type == SDL_QUIT) FState = psCancelled;
      // Keys that arrive without a focused window (an X server without a window manager) are ours.
      else if (window == form.WindowId() || (window == 0 && event.type != SDL_WINDOWEVENT)) form.HandleEvent(event);
    }
    // Repaints after each pass, so typed characters appear at once.
    form.PresentIfDirty();
  }
  // Unregistered before the final present, so the box disappears.
  form.SetModalBox(nullptr);
  form.PresentIfDirty();
  return FState == psAccepted;
}

void TPasswordBox::Draw(SDL_Renderer* renderer, int clientWidth, int clientHeight) {
  if (renderer == nullptr) return;
  TTF_Font* font = OpenCaptionFont("", 10);
  const int row = 24;
  // The box is kept 8 pixels narrower than the client, but never below 120.
  int width = std::min(Width, std::max(clientWidth - 8, 120));
  // The rows are the caption, the field and a margin row, plus one for the note. Example: no note
  // gives 24 * 3 + 8 = 80, and with a note it is 104.
  int height = row * (Note.empty() ? 3 : 4) + 8;
  SDL_Rect box{(clientWidth - width) / 2, (clientHeight - height) / 2, width, height};
  FDrawn = box;
  const SDL_Color ink{20, 20, 20, 255};
  SDL_SetRenderDrawColor(renderer, 240, 240, 240, 255);
  SDL_RenderFillRect(renderer, &box);
  SDL_SetRenderDrawColor(renderer, 110, 110, 110, 255);
  SDL_RenderDrawRect(renderer, &box);
  // The caption on the menu's highlight colour.
  SDL_Rect title{box.x + 1, box.y + 1, box.w - 2, row};
  SDL_SetRenderDrawColor(renderer, 190, 210, 240, 255);
  SDL_RenderFillRect(renderer, &title);
  DrawLine(renderer, font, Caption, box.x + 8, box.y + 5, ink);
  int y = box.y + row + 12;
  int promptWidth = DrawLine(renderer, font, Prompt, box.x + 8, y + 3, ink);
  // The width runs from the field's left edge to 10 pixels short of the box's right edge. Example:
  // box x = 100, w = 400 and a prompt 110 wide give field x = 222 and width 500 - 10 - 222 = 268.
  SDL_Rect field{box.x + 12 + promptWidth, y, box.x + box.w - 10 - (box.x + 12 + promptWidth), row};
  SDL_SetRenderDrawColor(renderer, 255, 255, 255, 255);
  SDL_RenderFillRect(renderer, &field);
  SDL_SetRenderDrawColor(renderer, 110, 110, 110, 255);
  SDL_RenderDrawRect(renderer, &field);
  // One dot per character, not per byte; as many as fit.
  size_t characters = 0;
  for (char c : FText)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
  const int dot = 8, gap = 4;
  // Example: a field 268 wide holds (268 - 8) / 12 = 21 dots.
  size_t fit = field.w > 8 ? static_cast<size_t>((field.w - 8) / (dot + gap)) : 0;
  SDL_SetRenderDrawColor(renderer, 20, 20, 20, 255);
  for (size_t i = 0; i < std::min(characters, fit); ++i) {
    SDL_Rect d{field.x + 6 + static_cast<int>(i) * (dot + gap), field.y + (row - dot) / 2, dot, dot};
    SDL_RenderFillRect(renderer, &d);
  }
  // The note goes in red, one row below the field.
  if (!Note.empty()) DrawLine(renderer, font, Note, box.x + 8, y + row + 8, SDL_Color{160, 20, 20, 255});
}
