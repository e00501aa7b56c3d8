#pragma once
// Boxes drawn by us over a form's picture, like the popup menu: a caption bar over their
// contents. While one is the form's modal box it takes the form's keys and clicks, and Execute
// handles that window's events until the box is done; nothing else runs meanwhile (no timers,
// no posted work).
//
//   TPasswordBox   a prompt and a field that shows a dot per character typed (Enter, Esc,
//                  Backspace), and under it a line that names those keys; the text is wiped
//                  when the box goes
//   TMessageBox    a line of text and an OK button (Enter, Esc, Space or a click on OK), or the
//                  line alone where nobody can answer it
#include <SDL.h>
#include <SDL_ttf.h>

#include <string>

class TForm;

class TModalBox {
public:
  TModalBox() = default;
  virtual ~TModalBox() = default;
  TModalBox(const TModalBox&) = delete;
  TModalBox& operator=(const TModalBox&) = delete;

  enum TState { msOpen, msAccepted, msCancelled };

  std::string Caption;  // UTF-8

  // Shows the box on the form (which must be shown) until it is accepted (true) or cancelled
  // (false). Also false when the window closes or the application is asked to end.
  bool Execute(TForm& form);

  virtual void KeyDown(int key);
  virtual void TypeText(const char*) {}
  virtual void Click(int, int) {}
  TState State() const { return FState; }

  void Draw(SDL_Renderer* renderer, int clientWidth, int clientHeight);
  // Where the box went at the last Draw (for checks).
  SDL_Rect DrawnRect() const { return FDrawn; }
  // The box's size for this font (nullptr: no font could be opened).
  int BoxWidth(TTF_Font* font) const;
  int BoxHeight() const { return RowHeight * (ContentRows() + 1) + 16; }

  static constexpr int RowHeight = 24;
  static constexpr int MinWidth = 420;

protected:
  virtual int ContentRows() const = 0;
  virtual int ContentWidth(TTF_Font*) const { return 0; }
  // Draws the rows under the caption bar; area: the box less the caption bar and the margins.
  virtual void DrawContent(SDL_Renderer* renderer, TTF_Font* font, const SDL_Rect& area) = 0;
  // One line of text in the box's ink; its width.
  static int DrawLine(SDL_Renderer* renderer, TTF_Font* font, const std::string& utf8, int x, int y,
                      SDL_Color color = {20, 20, 20, 255});

  TState FState = msOpen;
  SDL_Rect FDrawn{0, 0, 0, 0};
};

class TPasswordBox : public TModalBox {
public:
  ~TPasswordBox() override;

  std::string Prompt = "Enter password: ";
  std::string Note;  // a line under the field, e.g. why the last try failed
  std::string Hint = "Enter: OK \xC2\xB7 Esc: cancel";  // the keys that answer the box, on its last line

  // The hint's ink: dark enough to read on the box's face, apart from the prompt's.
  static constexpr SDL_Color HintColor{40, 70, 120, 255};

  void KeyDown(int key) override;
  void TypeText(const char* utf8) override;
  const std::string& Text() const { return FText; }
  // Empties the field, wiping what was typed.
  void Clear();

protected:
  // The field, the note when there is one, the hint.
  int ContentRows() const override { return Note.empty() ? 2 : 3; }
  int ContentWidth(TTF_Font* font) const override;
  void DrawContent(SDL_Renderer* renderer, TTF_Font* font, const SDL_Rect& area) override;

private:
  std::string FText;
};

class TMessageBox : public TModalBox {
public:
  std::string Text;  // UTF-8, one line
  // False where nobody can press it (in another program's window, whose input is the host's).
  bool ShowsButton = true;

  void KeyDown(int key) override;
  void Click(int x, int y) override;

protected:
  int ContentRows() const override { return ShowsButton ? 3 : 1; }
  int ContentWidth(TTF_Font* font) const override;
  void DrawContent(SDL_Renderer* renderer, TTF_Font* font, const SDL_Rect& area) override;

private:
  SDL_Rect FButton{0, 0, 0, 0};
};
