/*
 * Builds shortcut codes, names their keys, and runs a popup menu that is drawn over the form with
 * SDL. The menu holds borrowed item pointers. Popup fixes a position that is kept inside the
 * client area and opens the menu. Hover and HandleMenuKey then move FSelected, and Click or Return
 * go through Run, which closes the menu and clicks the chosen item. IsShortCut ignores whether the
 * menu is open. ItemAt and Draw both walk the items with the same heights (ItemHeight, or
 * SeparatorHeight for "-"), so hit tests match what is drawn.
 */
#include "platform/gui/Menu.h"

#include <SDL_ttf.h>

#include <cstdio>

#include "platform/gui/Fonts.h"

// Only the key's low byte is kept, and the shift flags are ORed above it; e.g. Ctrl+S becomes 'S'
// | scCtrl.
TShortCut ShortCut(int key, TShiftState shift) {
  TShortCut sc = static_cast<TShortCut>(key & 0xFF);
  if (shift & ssShift) sc |= scShift;
  if (shift & ssCtrl) sc |= scCtrl;
  if (shift & ssAlt) sc |= scAlt;
  return sc;
}

const char* ShortCutKeyName(int key) {
  // Shared static storage: a returned letter or F-key name is overwritten by the next call.
  static char buffer[8];
  switch (key) {
    case VK_LEFT: return "Left";
    case VK_RIGHT: return "Right";
    case VK_UP: return "Up";
    case VK_DOWN: return "Down";
    case VK_SPACE: return "Space";
    case VK_ESCAPE: return "Esc";
    case VK_RETURN: return "Enter";
    case VK_BACK: return "BkSp";
    case VK_TAB: return "Tab";
    default: break;
  }
  // Only upper-case letters and digits, as virtual key codes give them.
  if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9')) {
    buffer[0] = static_cast<char>(key);
    buffer[1] = 0;
    return buffer;
  }
  // VK_F1 up to VK_F1 + 11 give "F1" to "F12"; eight bytes hold any of these names.
  if (key >= VK_F1 && key < VK_F1 + 12) {
    std::snprintf(buffer, sizeof buffer, "F%d", key - VK_F1 + 1);
    return buffer;
  }
  // Other keys get an empty name, which DrawText skips, so no shortcut is shown.
  return "";
}

void TMenuItem::Click() {
  // Disabled items and separators do nothing: no toggle and no OnClick.
  if (!Enabled || IsSeparator()) return;
  if (AutoCheck) Checked = !Checked;
  if (OnClick) OnClick(this);
}

TPopupMenu::~TPopupMenu() = default;

bool TPopupMenu::IsShortCut(TShortCut shortcut) {
  // 0 means "no shortcut", so items left at 0 can never match.
  if (shortcut == 0) return false;
  // The first enabled item with this code wins; later duplicates never run.
  for (TMenuItem* item : FItems) {
    if (item->ShortCut == shortcut && item->Enabled) {
      item->Click();
      return true;
    }
  }
  return false;
}

void TPopupMenu::Popup(int x, int y, int clientWidth, int clientHeight) {
  int height = 0;
  for (TMenuItem* item : FItems) height += item->IsSeparator() ? SeparatorHeight : ItemHeight;
  // Example: x = 500 in a client 640 wide gives 500 + 220 > 640, so FX = 420. A client narrower
  // than 220 gives 0.
  FX = x + Width > clientWidth ? std::max(0, clientWidth - Width) : x;
  FY = y + height > clientHeight ? std::max(0, clientHeight - height) : y;
  // Every opening starts with nothing highlighted.
  FSelected = -1;
  FOpen = true;
}

int TPopupMenu::ItemAt(int x, int y) const {
  // Misses, and separators, give -1, so a click on them only closes the menu through Run.
  if (x < FX || x >= FX + Width) return -1;
  int top = FY;
  for (size_t i = 0; i < FItems.size(); ++i) {
    int h = FItems[i]->IsSeparator() ? SeparatorHeight : ItemHeight;
    if (y >= top && y < top + h) return FItems[i]->IsSeparator() ? -1 : static_cast<int>(i);
    top += h;
  }
  return -1;
}

void TPopupMenu::Run(int index) {
  // The menu is closed before the item runs, so OnClick sees it closed. An index of -1 only closes
  // it.
  FOpen = false;
  if (index >= 0 && static_cast<size_t>(index) < FItems.size()) FItems[static_cast<size_t>(index)]->Click();
}

bool TPopupMenu::HandleMenuKey(int key) {
  if (!FOpen || FItems.empty()) return false;
  int n = static_cast<int>(FItems.size());
  auto step = [&](int dir) {
    for (int tries = 0; tries < n; ++tries) {
      // Wraps around the list. With n = 3 and nothing selected, Down gives (-1 + 1 + 3) % 3 = 0
      // and Up gives (0 - 1 + 3) % 3 = 2, the last item. Separators are stepped over, and at most
      // n tries are made.
      FSelected = ((FSelected < 0 && dir < 0 ? 0 : FSelected) + dir + n) % n;
      if (!FItems[static_cast<size_t>(FSelected)]->IsSeparator()) return;
    }
  };
  switch (key) {
    case VK_DOWN: step(1); return true;
    case VK_UP: step(-1); return true;
    // Return with nothing selected runs index -1, which just closes the menu.
    case VK_RETURN: Run(FSelected); return true;
    default: return false;
  }
}

void TPopupMenu::Click(int x, int y) { Run(ItemAt(x, y)); }

bool TPopupMenu::Hover(int x, int y) {
  int index = ItemAt(x, y);
  // Reports a change only, so the caller repaints only when the highlight actually moved.
  if (index == FSelected) return false;
  FSelected = index;
  return true;
}

namespace {

// With right set, x is the text's right edge. A texture is made and destroyed on every call.
void DrawText(SDL_Renderer* renderer, TTF_Font* font, const std::string& utf8, int x, int y, bool right) {
  if (font == nullptr || utf8.empty()) return;
  SDL_Surface* surface = TTF_RenderUTF8_Blended(font, utf8.c_str(), SDL_Color{20, 20, 20, 255});
  if (surface == nullptr) return;
  SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer, surface);
  SDL_Rect dst{right ? x - surface->w : x, y, surface->w, surface->h};
  if (texture != nullptr) SDL_RenderCopy(renderer, texture, nullptr, &dst);
  SDL_DestroyTexture(texture);
  SDL_FreeSurface(surface);
}

}  // namespace

void TPopupMenu::Draw(SDL_Renderer* renderer) {
  if (!FOpen || renderer == nullptr) return;
  TTF_Font* font = OpenCaptionFont("", 10);
  int height = 0;
  for (TMenuItem* item : FItems) height += item->IsSeparator() ? SeparatorHeight : ItemHeight;
  // The box is filled, then outlined; its height is the sum of the rows.
  SDL_Rect box{FX, FY, Width, height};
  SDL_SetRenderDrawColor(renderer, 240, 240, 240, 255);
  SDL_RenderFillRect(renderer, &box);
  SDL_SetRenderDrawColor(renderer, 110, 110, 110, 255);
  SDL_RenderDrawRect(renderer, &box);
  int top = FY;
  for (size_t i = 0; i < FItems.size(); ++i) {
    TMenuItem* item = FItems[i];
    if (item->IsSeparator()) {
      SDL_SetRenderDrawColor(renderer, 180, 180, 180, 255);
      // The separator line sits in the middle of its 9-pixel row, inset 4 pixels on each side.
      SDL_RenderDrawLine(renderer, FX + 4, top + SeparatorHeight / 2, FX + Width - 5, top + SeparatorHeight / 2);
      top += SeparatorHeight;
      continue;
    }
    if (static_cast<int>(i) == FSelected) {
      SDL_Rect row{FX + 1, top, Width - 2, ItemHeight};
      SDL_SetRenderDrawColor(renderer, 190, 210, 240, 255);
      SDL_RenderFillRect(renderer, &row);
    }
    // The check mark goes in the left margin, and the caption starts at FX + 24 whether or not the
    // item is checked.
    if (item->Checked) DrawText(renderer, font, "\xE2\x9C\x93", FX + 6, top + 4, false);
    DrawText(renderer, font, CaptionToUtf8(item->Caption), FX + 24, top + 4, false);
    // Only the key's low byte is named and right-aligned; the Ctrl, Shift and Alt flags are not
    // shown.
    DrawText(renderer, font, ShortCutKeyName(item->ShortCut & 0xFF), FX + Width - 8, top + 4, true);
    top += ItemHeight;
  }
}
