#pragma once
// A top-level window: borderless and screen-sized for the slideshow. It shows a 24-bit frame
// (blue, green, red; row 0 at the top) through a streaming texture, draws its captions and its
// popup menu over it, and turns SDL input into the platform's key, character and mouse events.
// The popup menu's shortcuts are taken before anything else sees a key.
#include <SDL.h>

#include <string>
#include <vector>

#include "platform/gui/Controls.h"
#include "platform/runtime/Component.h"

class THostWindow;
class TLabel;
class TModalBox;
class TPopupMenu;

class TForm : public TComponent {
public:
  explicit TForm(TComponent* owner);
  ~TForm() override;

  // Runs OnCreate; the application's CreateForm calls it once the object is made.
  virtual void DoCreate();

  TBorderStyle BorderStyle = bsSizeable;
  void SetBounds(int left, int top, int width, int height);
  int Left() const { return FLeft; }
  int Top() const { return FTop; }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  std::string Caption;

  // Draws into another program's window instead of a window of our own (not owned; set before
  // Show). The form then takes the window's size and follows it, never raises, focuses, hides
  // or unmaps it, and takes no input from it: the host owns the window and its input.
  void SetHostWindow(THostWindow* host);
  THostWindow* HostWindow() const { return FHost; }

  // Takes over another form's window and renderer instead of making its own (the other form is
  // left without one): a window that asked for something before the form existed stays on
  // screen and becomes the form's.
  void TakeWindow(TForm& from);

  void Show();
  void Hide();
  bool Visible() const { return FVisible; }
  // Asks OnCloseQuery, then runs OnClose; closing the main form ends the application's loop.
  void Close();

  TNotifyEvent OnCreate;
  TCloseQueryEvent OnCloseQuery;
  TCloseEvent OnClose;
  TKeyEvent OnKeyDown;
  TKeyPressEvent OnKeyPress;
  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseUp;
  TMouseMoveEvent OnMouseMove;
  TNotifyEvent OnClick;
  TNotifyEvent OnResize;
  // Runs when the application's loop has handled everything pending (deferred painting).
  TNotifyEvent OnIdle;
  // Runs after a frame has been put on the screen.
  TNotifyEvent OnPresent;
  TPopupMenu* PopupMenu = nullptr;

  // Shows a frame of width x height pixels (rows rowBytes apart) at the window's top left, at
  // the application loop's next idle point (PresentIfDirty).
  void PresentFrame(const uint8_t* bgr, int rowBytes, int width, int height);
  // Readies the way of a frame of the window's size to the screen before there is one: its
  // texture is made and the window presented once (black), so that the memory both sides of
  // the display connection draw through is in place. The first frame then costs what every
  // frame does; meanwhile (on a show's start) its picture decodes on another thread. Counts as
  // no frame shown.
  void PrepareFrames();
  // Draws the last frame again with the captions and the menu (after a caption change).
  void Invalidate() { FDirty = true; }
  // Something is waiting to be put on the screen at the next idle point.
  bool Dirty() const { return FDirty; }
  void PresentIfDirty();
  // Frames shown on the window so far.
  int PresentCount() const { return FPresentCount; }
  // The window's pixels as 24-bit B,G,R rows (for checks); empty without a window.
  std::vector<uint8_t> ReadPixels(int& width, int& height);

  // A box drawn over everything else that takes the keys and clicks while it is set (nullptr
  // ends it).
  void SetModalBox(TModalBox* box);
  TModalBox* ModalBox() const { return FModalBox; }

  void AddLabel(TLabel* label);
  void RemoveLabel(TLabel* label);

  uint32_t WindowId() const { return FWindowId; }
  SDL_Window* Window() const { return FWindow; }
  SDL_Renderer* Renderer() const { return FRenderer; }

  // One SDL event for this window (the application's loop routes it here).
  void HandleEvent(const SDL_Event& event);
  // A key as the platform delivers it: shortcuts first, then OnKeyDown, then the character.
  void KeyDown(int key, TShiftState shift);
  void KeyPress(char key);

private:
  void CreateWindow();
  void DestroyWindow();
  void Present();
  // Software presenting does not wait for the display's refresh as OpenGL's does: a frame
  // comes no sooner than one refresh after the last, which paces a transition's frames.
  void WaitForRefresh();
  // Follows the host window's size; closes the form when the host has destroyed it.
  void FollowHostWindow();

  int FLeft = 0, FTop = 0, FWidth = 640, FHeight = 480;
  bool FVisible = false;
  bool FClosing = false;
  bool FDirty = false;
  bool FSuppressText = false;  // the key just taken as a shortcut types no character
  bool FMouseDown = false;
  SDL_Window* FWindow = nullptr;
  SDL_Renderer* FRenderer = nullptr;
  SDL_Texture* FFrame = nullptr;
  int FFrameWidth = 0, FFrameHeight = 0;
  int FPresentCount = 0;
  uint64_t FLastPresent = 0;  // performance counter at the last present
  uint32_t FWindowId = 0;
  std::vector<TLabel*> FLabels;
  THostWindow* FHost = nullptr;
  TModalBox* FModalBox = nullptr;
};
