#pragma once
// A popup menu drawn by us over the form: items with a caption, a check mark and a shortcut key.
// Shortcuts run their item whether or not the menu is open. An AutoCheck item toggles its mark
// before its OnClick runs.
#include <SDL.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/gui/Controls.h"
#include "platform/runtime/Component.h"

class TMenuItem : public TComponent {
public:
  explicit TMenuItem(TComponent* owner = nullptr) : TComponent(owner) {}
  std::string Caption;  // "-" makes a separator
  TShortCut ShortCut = 0;
  bool Checked = false;
  bool AutoCheck = false;
  bool Enabled = true;
  TNotifyEvent OnClick;
  bool IsSeparator() const { return Caption == "-"; }
  // What a click on the item does.
  void Click();
};

class TPopupMenu : public TComponent {
public:
  explicit TPopupMenu(TComponent* owner = nullptr) : TComponent(owner) {}
  ~TPopupMenu() override;

  // The menu does not own the items (their owner, usually the form, does).
  void Add(TMenuItem* item) { FItems.push_back(item); }
  const std::vector<TMenuItem*>& Items() const { return FItems; }

  // Runs the item with this shortcut; false when none has it.
  bool IsShortCut(TShortCut shortcut);

  void Popup(int x, int y, int clientWidth, int clientHeight);
  void CloseUp() { FOpen = false; }
  bool IsOpen() const { return FOpen; }
  int Selected() const { return FSelected; }
  // Up, Down and Return while open; false for any other key.
  bool HandleMenuKey(int key);
  // A click while open: runs the item under it, and closes the menu either way.
  void Click(int x, int y);
  // Moves the highlight; true when it changed.
  bool Hover(int x, int y);
  void Draw(SDL_Renderer* renderer);

  static constexpr int ItemHeight = 24;
  static constexpr int SeparatorHeight = 9;
  static constexpr int Width = 220;

private:
  int ItemAt(int x, int y) const;
  void Run(int index);

  std::vector<TMenuItem*> FItems;
  bool FOpen = false;
  int FX = 0, FY = 0;
  int FSelected = -1;
};
