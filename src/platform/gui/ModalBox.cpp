/*
 * Runs modal boxes that are drawn over a form. TModalBox::Execute makes the box the form's modal
 * box and loops on SDL events until the box's state leaves msOpen. It hands this window's key,
 * text and mouse-button-up events to form.HandleEvent, and KeyDown, TypeText or Click change the
 * state. Draw centres the box, paints the caption bar and leaves the rows below it to the
 * subclass, which gives their count, their minimum width and their content. TPasswordBox collects
 * typed UTF-8 and zeroes it on Backspace, Clear and destruction. TMessageBox accepts on Enter,
 * Esc, Space or a click on OK.
 */
#include "platform/gui/ModalBox.h"

#include <algorithm>

#include "platform/gui/Application.h"
#include "platform/gui/Fonts.h"
#include "platform/gui/Form.h"

namespace {

// Overwrites bytes from start on before they are released (a plain fill may be left out).
void Wipe(std::string& text, size_t start = 0) {
  volatile char* p = text.data();
  // Only the bytes from start on are zeroed and cut off; the ones before start stay.
  for (size_t i = start; i < text.size(); ++i) p[i] = 0;
  text.resize(start);
}

}  // namespace

// --- TModalBox --------------------------------------------------------------------------------

void TModalBox::KeyDown(int key) {
  // Ignored once the box is answered, so keys pressed after the answer change nothing.
  if (FState != msOpen) return;
  if (key == VK_RETURN) FState = msAccepted;
  if (key == VK_ESCAPE) FState = msCancelled;
}

bool TModalBox::Execute(TForm& form) {
  // Reset, so the same box can be executed again.
  FState = msOpen;
  form.SetModalBox(this);
  SDL_StartTextInput();
  while (FState == msOpen) {
    // Checked on every pass, including after a 100 ms timeout, so a quit request or a closed
    // window ends the box within about that time.
    if (TApplication::TerminationRequested() || !form.Visible() || form.Window() == nullptr) {
      FState = msCancelled;
      break;
    }
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, 100) == 1) {
      uint32_t window = 0;
      bool input = true;
      switch (event.type) {
        case SDL_KEYDOWN: window = event.key.windowID; break;
        case SDL_TEXTINPUT: window = event.text.windowID; break;
        case SDL_MOUSEBUTTONUP: window = event.button.windowID; break;
        case SDL_WINDOWEVENT:
          window = event.window.windowID;
          // Window events matter only for this window; with input false, those without a window id
          // are not passed to the form.
          input = false;
          break;
        // Any other event gets an id that is not the form's, so it is not passed on: mouse motion
        // and button presses are dropped.
        default: window = form.WindowId() + 1;
      }
      // SDL_QUIT cancels the box.
      if (event.type == SDL_QUIT) FState = msCancelled;
      // Keys that arrive without a focused window (an X server without a window manager) are ours.
      else if (window == form.WindowId() || (window == 0 && input)) form.HandleEvent(event);
    }
    // Repaints after each pass, so for example a new dot appears right after a keystroke.
    form.PresentIfDirty();
  }
  // Unregistered first, so the last present shows the form without the box.
  form.SetModalBox(nullptr);
  form.PresentIfDirty();
  return FState == msAccepted;
}

int TModalBox::DrawLine(SDL_Renderer* renderer, TTF_Font* font, const std::string& utf8, int x, int y,
                        SDL_Color color) {
  // Returns 0 when nothing is drawn, so a caller that places things after the text just starts at
  // x.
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

int TModalBox::BoxWidth(TTF_Font* font) const {
  int caption = 0, height = 0;
  if (font != nullptr) TTF_SizeUTF8(font, Caption.c_str(), &caption, &height);
  // Example: a caption 150 wide and content 300 wide give max(420, 174, 324) = 420.
  return std::max({MinWidth, caption + 24, ContentWidth(font) + 24});
}

void TModalBox::Draw(SDL_Renderer* renderer, int clientWidth, int clientHeight) {
  if (renderer == nullptr) return;
  TTF_Font* font = OpenCaptionFont("", 10);
  // Narrowed to the client, but never below 120; in a client 300 wide a box of 420 becomes 300
  // wide at x = 0.
  int width = std::min(BoxWidth(font), std::max(clientWidth, 120));
  int height = BoxHeight();
  // Centred; a box taller than the client gets a negative y.
  SDL_Rect box{(clientWidth - width) / 2, (clientHeight - height) / 2, width, height};
  FDrawn = box;
  SDL_SetRenderDrawColor(renderer, 240, 240, 240, 255);
  SDL_RenderFillRect(renderer, &box);
  SDL_SetRenderDrawColor(renderer, 110, 110, 110, 255);
  SDL_RenderDrawRect(renderer, &box);
  // The caption on the menu's highlight colour.
  SDL_Rect title{box.x + 1, box.y + 1, box.w - 2, RowHeight};
  SDL_SetRenderDrawColor(renderer, 190, 210, 240, 255);
  SDL_RenderFillRect(renderer, &title);
  DrawLine(renderer, font, Caption, box.x + 8, box.y + 5);
  // The content starts 8 pixels below the caption bar and inside each side; its rows, plus the
  // caption row and 16 pixels, make up BoxHeight.
  DrawContent(renderer, font, SDL_Rect{box.x + 8, box.y + RowHeight + 8, box.w - 16, RowHeight * ContentRows()});
}

// --- TPasswordBox -----------------------------------------------------------------------------

TPasswordBox::~TPasswordBox() { Wipe(FText); }

void TPasswordBox::Clear() { Wipe(FText); }

void TPasswordBox::KeyDown(int key) {
  if (FState != msOpen) return;
  // Backspace is handled here and never reaches the base class, while Return and Escape are passed
  // on.
  if (key == VK_BACK && !FText.empty()) {
    // One character back: the continuation bytes of a UTF-8 character go with their lead byte.
    size_t cut = FText.size() - 1;
    while (cut > 0 && (static_cast<unsigned char>(FText[cut]) & 0xC0) == 0x80) --cut;
    Wipe(FText, cut);
    return;
  }
  TModalBox::KeyDown(key);
}

void TPasswordBox::TypeText(const char* utf8) {
  if (FState != msOpen || utf8 == nullptr) return;
  for (const char* c = utf8; *c != 0; ++c)
    if (static_cast<unsigned char>(*c) >= 0x20 && *c != 0x7F) FText += *c;
}

void TPasswordBox::DrawContent(SDL_Renderer* renderer, TTF_Font* font, const SDL_Rect& area) {
  int promptWidth = DrawLine(renderer, font, Prompt, area.x, area.y + 3);
  // The field starts 4 pixels after the prompt and ends 2 pixels short of the area's right edge.
  SDL_Rect field{area.x + promptWidth + 4, area.y, area.w - promptWidth - 6, RowHeight};
  SDL_SetRenderDrawColor(renderer, 255, 255, 255, 255);
  SDL_RenderFillRect(renderer, &field);
  SDL_SetRenderDrawColor(renderer, 110, 110, 110, 255);
  SDL_RenderDrawRect(renderer, &field);
  // One dot per character, not per byte; as many as fit.
  size_t characters = 0;
  for (char c : FText)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
  const int dot = 8, gap = 4;
  // Example: a field 200 wide holds (200 - 8) / 12 = 16 dots; a longer password still shows 16.
  size_t fit = field.w > 8 ? static_cast<size_t>((field.w - 8) / (dot + gap)) : 0;
  SDL_SetRenderDrawColor(renderer, 20, 20, 20, 255);
  for (size_t i = 0; i < std::min(characters, fit); ++i) {
    SDL_Rect d{field.x + 6 + static_cast<int>(i) * (dot + gap), field.y + (RowHeight - dot) / 2, dot, dot};
    SDL_RenderFillRect(renderer, &d);
  }
  // The note goes on the second row, in red.
  if (!Note.empty()) DrawLine(renderer, font, Note, area.x, area.y + RowHeight + 8, SDL_Color{160, 20, 20, 255});
  // In the box's own font and size, as legible as its prompt.
  DrawLine(renderer, font, Hint, area.x, area.y + (Note.empty() ? 1 : 2) * RowHeight + 8, HintColor);
}

// Only the hint's width widens the box; the prompt and the field take whatever width is left.
int TPasswordBox::ContentWidth(TTF_Font* font) const {
  int width = 0, height = 0;
  if (font != nullptr) TTF_SizeUTF8(font, Hint.c_str(), &width, &height);
  return width;
}

// --- TMessageBox ------------------------------------------------------------------------------

void TMessageBox::KeyDown(int key) {
  // Space, Escape and Return all accept, so Execute returns true for each of them.
  if (key == VK_SPACE) key = VK_RETURN;
  TModalBox::KeyDown(key == VK_ESCAPE ? VK_RETURN : key);
}

void TMessageBox::Click(int x, int y) {
  // Tested against the button as placed at the last Draw; before any Draw it has zero size and no
  // click hits.
  if (FState == msOpen && x >= FButton.x && x < FButton.x + FButton.w && y >= FButton.y && y < FButton.y + FButton.h)
    FState = msAccepted;
}

int TMessageBox::ContentWidth(TTF_Font* font) const {
  int width = 0, height = 0;
  if (font != nullptr) TTF_SizeUTF8(font, Text.c_str(), &width, &height);
  return width;
}

void TMessageBox::DrawContent(SDL_Renderer* renderer, TTF_Font* font, const SDL_Rect& area) {
  DrawLine(renderer, font, Text, area.x, area.y + 3);
  if (!ShowsButton) return;
  // An 80-pixel button, centred, 12 pixels below the text row.
  FButton = SDL_Rect{area.x + (area.w - 80) / 2, area.y + RowHeight + 12, 80, RowHeight + 4};
  SDL_SetRenderDrawColor(renderer, 225, 225, 225, 255);
  SDL_RenderFillRect(renderer, &FButton);
  SDL_SetRenderDrawColor(renderer, 110, 110, 110, 255);
  SDL_RenderDrawRect(renderer, &FButton);
  int w = 0, h = 0;
  // The label's measured size centres it in the button; without a font, DrawLine draws nothing.
  if (font != nullptr) TTF_SizeUTF8(font, "OK", &w, &h);
  DrawLine(renderer, font, "OK", FButton.x + (FButton.w - w) / 2, FButton.y + (FButton.h - h) / 2);
}
