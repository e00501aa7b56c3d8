#pragma once
// The password box: a caption, a prompt and a field that shows a dot for each character typed,
// drawn like the popup menu over the form's picture. Enter accepts, Esc cancels, Backspace takes
// back the last character. The text is wiped when the box goes.
#include <SDL.h>

#include <string>

class TForm;

class TPasswordBox {
public:
  TPasswordBox() = default;
  ~TPasswordBox();
  TPasswordBox(const TPasswordBox&) = delete;
  TPasswordBox& operator=(const TPasswordBox&) = delete;

  enum TState { psOpen, psAccepted, psCancelled };

  std::string Caption;                     // UTF-8
  std::string Prompt = "Enter password: ";
  std::string Note;                        // a line under the field, e.g. why the last try failed

  // Shows the box on the form (which must be shown) and handles its window's keys until Enter
  // (true) or Esc (false). Also false when the window closes or the application is asked to
  // end. Nothing else runs meanwhile: no timers, no posted work.
  bool Execute(TForm& form);

  // What the keys do (the form routes them here while the box is its modal box).
  void KeyDown(int key);
  void TypeText(const char* utf8);
  TState State() const { return FState; }
  const std::string& Text() const { return FText; }
  // Empties the field, wiping what was typed.
  void Clear();

  void Draw(SDL_Renderer* renderer, int clientWidth, int clientHeight);
  // Where the box went at the last Draw (for checks).
  SDL_Rect DrawnRect() const { return FDrawn; }

  static constexpr int Width = 420;

private:
  std::string FText;
  TState FState = psOpen;
  SDL_Rect FDrawn{0, 0, 0, 0};
};
