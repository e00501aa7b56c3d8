/*
 * Wraps either an SDL window of its own or another program's window (THostWindow), always with a
 * software renderer, and keeps the latest frame in a streaming BGR24 texture. Present composes
 * that frame with the labels, the popup menu and the modal box, in that order. PresentFrame, label
 * changes and input only set FDirty, and the application loop's PresentIfDirty puts them on screen
 * at most once per turn, paced by WaitForRefresh. SDL events enter through HandleEvent: keys go to
 * the popup menu first, then to OnKeyDown, then to KeyPress. FSuppressText carries a key's outcome
 * over to the text event that follows it.
 */
#include "platform/gui/Form.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "platform/gui/Application.h"
#include "platform/gui/HostWindow.h"
#include "platform/gui/Label.h"
#include "platform/gui/Menu.h"
#include "platform/gui/ModalBox.h"

TForm::TForm(TComponent* owner) : TComponent(owner) { TApplication::RegisterForm(this); }

TForm::~TForm() {
  TApplication::UnregisterForm(this);
  for (TLabel* label : FLabels) label->DetachFromForm();
  // Last, after the labels are detached; it frees the frame texture before the renderer and
  // window.
  DestroyWindow();
}

void TForm::DoCreate() {
  if (OnCreate) OnCreate(this);
}

// With a host, the arguments are ignored and the host's size is taken. Sizes are clamped to at
// least 1, so SetBounds(10, 10, 0, -5) gives a 1x1 form. OnResize runs on every call, with or
// without a window and whether or not anything changed.
void TForm::SetBounds(int left, int top, int width, int height) {
  if (FHost != nullptr) {
    // The host decides where the window is and how large.
    left = top = 0;
    width = FHost->Width();
    height = FHost->Height();
  }
  FLeft = left;
  FTop = top;
  FWidth = width > 0 ? width : 1;
  FHeight = height > 0 ? height : 1;
  if (FWindow != nullptr && FHost == nullptr) {
    SDL_SetWindowPosition(FWindow, FLeft, FTop);
    SDL_SetWindowSize(FWindow, FWidth, FHeight);
  }
  if (OnResize) OnResize(this);
}

void TForm::SetHostWindow(THostWindow* host) {
  // A window of our own cannot become the host's, so it is dropped first. A new one is made here
  // only when the form is already visible; otherwise Show makes it.
  DestroyWindow();
  FHost = host;
  if (FHost != nullptr) SetBounds(0, 0, FHost->Width(), FHost->Height());
  if (FHost != nullptr && FVisible) CreateWindow();
}

void TForm::CreateWindow() {
  // No-op when a window already exists or there is no display. When creation fails, FWindow stays
  // null and callers see that through Window().
  if (FWindow != nullptr || Application == nullptr || !Application->HasDisplay()) return;
  if (FHost != nullptr) {
    FWindow = SDL_CreateWindowFrom(reinterpret_cast<void*>(static_cast<uintptr_t>(FHost->Id())));
    if (FWindow == nullptr) return;
    FWindowId = SDL_GetWindowID(FWindow);
    // The host chose the window's visual: drawing in software fits any of them.
    FRenderer = SDL_CreateRenderer(FWindow, -1, SDL_RENDERER_SOFTWARE);
    return;
  }
  uint32_t flags = SDL_WINDOW_SHOWN;
  if (BorderStyle == bsNone) flags |= SDL_WINDOW_BORDERLESS;
  FWindow = SDL_CreateWindow(Caption.c_str(), FLeft, FTop, FWidth, FHeight, flags);
  if (FWindow == nullptr) return;
  FWindowId = SDL_GetWindowID(FWindow);
  // The frames are composed on the CPU: putting them into the window's own image is the least
  // work on any display, and starts no OpenGL driver (on a display without a GPU that driver
  // alone costs more than everything else before the first picture).
  FRenderer = SDL_CreateRenderer(FWindow, -1, SDL_RENDERER_SOFTWARE);
  SDL_RaiseWindow(FWindow);
}

// Textures belong to the renderer that made them, so the other form's frame and label textures are
// destroyed before its renderer moves here. This form's own previous window goes first. Its frame
// is null afterwards, so it shows black until a frame arrives.
void TForm::TakeWindow(TForm& from) {
  if (&from == this || from.FWindow == nullptr) return;
  DestroyWindow();
  if (from.FFrame != nullptr) SDL_DestroyTexture(from.FFrame);
  from.FFrame = nullptr;
  for (TLabel* label : from.FLabels) label->ReleaseTexture();
  FWindow = std::exchange(from.FWindow, nullptr);
  FRenderer = std::exchange(from.FRenderer, nullptr);
  FWindowId = std::exchange(from.FWindowId, 0);
  from.FVisible = false;
  FDirty = true;
}

void TForm::DestroyWindow() {
  // Textures go before the renderer that made them, and the renderer before its window. Every
  // pointer is reset, so a second call does nothing.
  if (FFrame != nullptr) SDL_DestroyTexture(FFrame);
  FFrame = nullptr;
  for (TLabel* label : FLabels) label->ReleaseTexture();
  if (FRenderer != nullptr) SDL_DestroyRenderer(FRenderer);
  FRenderer = nullptr;
  if (FWindow != nullptr) SDL_DestroyWindow(FWindow);
  FWindow = nullptr;
  FWindowId = 0;
}

void TForm::Show() {
  // Visible even when no window could be made, so a later SetHostWindow or CreateWindow follows
  // the flag.
  FVisible = true;
  CreateWindow();
  if (FWindow != nullptr && FHost == nullptr) {
    SDL_ShowWindow(FWindow);
    SDL_RaiseWindow(FWindow);
    SDL_SetWindowInputFocus(FWindow);  // may fail before the window is mapped; keys still reach us
  }
  FDirty = true;
}

void TForm::Hide() {
  FVisible = false;
  if (FWindow != nullptr && FHost == nullptr) SDL_HideWindow(FWindow);
}

void TForm::Close() {
  // FClosing stops re-entry when OnCloseQuery or OnClose calls Close. Only caNone keeps the form
  // up; caHide, caFree and caMinimize all just hide it here.
  if (FClosing) return;
  FClosing = true;
  bool canClose = true;
  if (OnCloseQuery) OnCloseQuery(this, canClose);
  if (canClose) {
    TCloseAction action = caHide;
    if (OnClose) OnClose(this, action);
    if (action != caNone) {
      Hide();
      if (Application != nullptr && Application->MainForm() == this) Application->Terminate();
    }
  }
  FClosing = false;
}

void TForm::PresentFrame(const uint8_t* bgr, int rowBytes, int width, int height) {
  if (FRenderer == nullptr || width <= 0 || height <= 0) return;
  // The texture is rebuilt only on a size change: two 1920x1080 frames reuse one. When creation
  // fails, FFrame stays null, so the next call tries again.
  if (FFrame == nullptr || FFrameWidth != width || FFrameHeight != height) {
    if (FFrame != nullptr) SDL_DestroyTexture(FFrame);
    FFrame = SDL_CreateTexture(FRenderer, SDL_PIXELFORMAT_BGR24, SDL_TEXTUREACCESS_STREAMING, width, height);
    FFrameWidth = width;
    FFrameHeight = height;
    if (FFrame == nullptr) return;
  }
  // The pixels are copied into the texture now, so the caller may reuse its buffer once this
  // returns.
  SDL_UpdateTexture(FFrame, nullptr, bgr, rowBytes);
  // Shown when the loop has handled what is pending: of frames that come in one turn (a
  // transition's first and last), only the last is put on the screen.
  FDirty = true;
}

void TForm::PrepareFrames() {
  // Only once per renderer, and only while no frame texture exists.
  if (FRenderer == nullptr || FFrame != nullptr) return;
  int width = 0, height = 0;
  if (SDL_GetRendererOutputSize(FRenderer, &width, &height) != 0 || width <= 0 || height <= 0) return;
  // The window's image is mapped in on another thread while the texture is made: both are
  // megabytes of fresh memory, and one call maps a range in for less than a fault a page costs.
  std::thread mapIn;
#ifdef MADV_POPULATE_WRITE
  if (SDL_Surface* surface = SDL_GetWindowSurface(FWindow); surface != nullptr && surface->pixels != nullptr) {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // Rounded down to a page boundary: with 4096-byte pages, pixels at 0x10010 give first 0x10000.
    // The end is pixels + pitch * h.
    const uintptr_t first = reinterpret_cast<uintptr_t>(surface->pixels) & ~(page - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(surface->pixels) + static_cast<uintptr_t>(surface->pitch) * surface->h;
    mapIn = std::thread([first, end] { madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE); });
  }
#endif
  // Made zeroed, it shows black, as the clear does where no frame was given.
  FFrame = SDL_CreateTexture(FRenderer, SDL_PIXELFORMAT_BGR24, SDL_TEXTUREACCESS_STREAMING, width, height);
  // Joined before the failure check, so the thread never outlives this call.
  if (mapIn.joinable()) mapIn.join();
  if (FFrame == nullptr) return;
  FFrameWidth = width;
  FFrameHeight = height;
  SDL_SetRenderDrawColor(FRenderer, 0, 0, 0, 255);
  SDL_RenderClear(FRenderer);
  SDL_RenderPresent(FRenderer);
}

void TForm::FollowHostWindow() {
  // Poll reports whether the host's size changed; Gone must be checked after it.
  bool resized = FHost->Poll();
  if (FHost->Gone()) {
    // The host has finished with us.
    if (FVisible) Close();
    return;
  }
  if (!resized) return;
  // The window and renderer are made anew at the new size, which also drops the frame texture; the
  // next PresentFrame makes one at that size.
  DestroyWindow();
  FWidth = std::max(FHost->Width(), 1);
  FHeight = std::max(FHost->Height(), 1);
  if (FVisible) CreateWindow();
  if (OnResize) OnResize(this);
  FDirty = true;
}

void TForm::PresentIfDirty() {
  // The host's size is followed first, so OnIdle paints at the current size. A frame that OnIdle
  // presents is shown in the same turn.
  if (FHost != nullptr && FVisible) FollowHostWindow();
  if (OnIdle && FVisible) OnIdle(this);
  if (FDirty && FVisible) Present();
}

void TForm::Present() {
  // Cleared before drawing, so a change made in OnPresent is kept for the next turn.
  FDirty = false;
  if (FRenderer == nullptr) return;
  int outWidth = 0, outHeight = 0;
  SDL_GetRendererOutputSize(FRenderer, &outWidth, &outHeight);
  // A frame that covers the window leaves nothing to clear (in software, a pass over the window).
  if (FFrame == nullptr || FFrameWidth < outWidth || FFrameHeight < outHeight) {
    SDL_SetRenderDrawColor(FRenderer, 0, 0, 0, 255);
    SDL_RenderClear(FRenderer);
  }
  if (FFrame != nullptr) {
    SDL_Rect dst{0, 0, FFrameWidth, FFrameHeight};
    SDL_RenderCopy(FRenderer, FFrame, nullptr, &dst);
  }
  for (TLabel* label : FLabels) label->Draw(FRenderer, FWidth, FHeight);
  if (PopupMenu != nullptr) PopupMenu->Draw(FRenderer);
  if (FModalBox != nullptr) FModalBox->Draw(FRenderer, FWidth, FHeight);
  WaitForRefresh();
  SDL_RenderPresent(FRenderer);
  ++FPresentCount;
  if (OnPresent) OnPresent(this);
}

void TForm::WaitForRefresh() {
  SDL_DisplayMode mode{};
  // A display that reports no rate (0) is paced at 60 Hz.
  const int hz = SDL_GetWindowDisplayMode(FWindow, &mode) == 0 && mode.refresh_rate > 0 ? mode.refresh_rate : 60;
  const uint64_t period = SDL_GetPerformanceFrequency() / static_cast<uint64_t>(hz);
  const uint64_t since = SDL_GetPerformanceCounter() - FLastPresent;
  // The first present never waits. At 60 Hz with a 1 GHz counter, the period is 16,666,666 ticks;
  // 5 ms after the last present, the wait is about 11.7 ms.
  if (FLastPresent != 0 && since < period) {
    const uint64_t left = period - since;
    std::this_thread::sleep_for(std::chrono::nanoseconds(left * 1000000000 / SDL_GetPerformanceFrequency()));
  }
  FLastPresent = SDL_GetPerformanceCounter();
}

std::vector<uint8_t> TForm::ReadPixels(int& width, int& height) {
  width = height = 0;
  if (FRenderer == nullptr) return {};
  // Presents first, so the pixels read match the current frame, labels and menu.
  Present();
  SDL_GetRendererOutputSize(FRenderer, &width, &height);
  // Rows are packed with no padding, width * 3 bytes each: 640x480 gives 921,600 bytes.
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3);
  if (SDL_RenderReadPixels(FRenderer, nullptr, SDL_PIXELFORMAT_BGR24, pixels.data(), width * 3) != 0) {
    width = height = 0;
    return {};
  }
  return pixels;
}

void TForm::SetModalBox(TModalBox* box) {
  FModalBox = box;
  FDirty = true;
}

void TForm::AddLabel(TLabel* label) {
  FLabels.push_back(label);
  FDirty = true;
}

void TForm::RemoveLabel(TLabel* label) {
  std::erase(FLabels, label);
  FDirty = true;
}

namespace {

// Letters map to uppercase ASCII and F1..F12 to 112..123; keypad Enter counts as Return. Unmapped
// keys give 0, which HandleEvent drops except when a modal box is set.
int VirtualKey(SDL_Keycode key) {
  if (key >= SDLK_a && key <= SDLK_z) return 'A' + (key - SDLK_a);
  if (key >= SDLK_0 && key <= SDLK_9) return '0' + (key - SDLK_0);
  if (key >= SDLK_F1 && key <= SDLK_F12) return VK_F1 + (key - SDLK_F1);
  switch (key) {
    case SDLK_BACKSPACE: return VK_BACK;
    case SDLK_TAB: return VK_TAB;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return VK_RETURN;
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_PAGEUP: return VK_PRIOR;
    case SDLK_PAGEDOWN: return VK_NEXT;
    case SDLK_END: return VK_END;
    case SDLK_HOME: return VK_HOME;
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_UP: return VK_UP;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_DOWN: return VK_DOWN;
    case SDLK_DELETE: return VK_DELETE;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT: return VK_SHIFT;
    case SDLK_LCTRL:
    case SDLK_RCTRL: return VK_CONTROL;
    case SDLK_LALT:
    case SDLK_RALT: return VK_MENU;
    default: return 0;
  }
}

// Left and right modifiers count alike.
TShiftState Shift(uint16_t mod) {
  TShiftState s = 0;
  if (mod & KMOD_SHIFT) s |= ssShift;
  if (mod & KMOD_CTRL) s |= ssCtrl;
  if (mod & KMOD_ALT) s |= ssAlt;
  return s;
}

// Any button other than right and middle counts as left.
TMouseButton Button(uint8_t b) {
  return b == SDL_BUTTON_RIGHT ? mbRight : b == SDL_BUTTON_MIDDLE ? mbMiddle : mbLeft;
}

}  // namespace

void TForm::KeyDown(int key, TShiftState shift) {
  // Reset on each key, so only the key just handled can suppress the text event that follows it.
  FSuppressText = false;
  if (PopupMenu != nullptr && PopupMenu->IsOpen() && PopupMenu->HandleMenuKey(key)) {
    FSuppressText = true;
    FDirty = true;
    return;
  }
  if (PopupMenu != nullptr && PopupMenu->IsShortCut(ShortCut(key, shift))) {
    FSuppressText = true;
    FDirty = true;
    return;
  }
  // An open menu keeps every other key from the picture.
  if (PopupMenu != nullptr && PopupMenu->IsOpen()) {
    // Modifier keys alone leave the menu open, so Ctrl or Shift can still be held for a shortcut.
    if (key != VK_SHIFT && key != VK_CONTROL && key != VK_MENU) PopupMenu->CloseUp();
    FSuppressText = true;
    FDirty = true;
    return;
  }
  int k = key;
  // The handler may change k, and the changed key decides what follows. If it sets 0, no character
  // is typed and the text event is not suppressed. If it turns a letter into VK_RETURN,
  // KeyPress('\r') runs and the letter's text is dropped.
  if (OnKeyDown) OnKeyDown(this, k, shift);
  // Keys that type a control character (SDL reports no text for them).
  if (k == VK_RETURN || k == VK_BACK || k == VK_TAB) {
    FSuppressText = true;
    KeyPress(static_cast<char>(k));
  }
}

void TForm::KeyPress(char key) {
  char c = key;
  if (OnKeyPress) OnKeyPress(this, c);
}

void TForm::HandleEvent(const SDL_Event& event) {
  // Input in another program's window is the host's.
  if (FHost != nullptr && event.type != SDL_WINDOWEVENT) return;
  // While a box is set, it gets keys, text and left-button releases; every other input is
  // swallowed but still repaints.
  if (FModalBox != nullptr && event.type != SDL_WINDOWEVENT) {
    if (event.type == SDL_KEYDOWN) FModalBox->KeyDown(VirtualKey(event.key.keysym.sym));
    if (event.type == SDL_TEXTINPUT) FModalBox->TypeText(event.text.text);
    if (event.type == SDL_MOUSEBUTTONUP && event.button.button == SDL_BUTTON_LEFT)
      FModalBox->Click(event.button.x, event.button.y);
    FDirty = true;
    return;
  }
  switch (event.type) {
    case SDL_KEYDOWN: {
      int key = VirtualKey(event.key.keysym.sym);
      if (key != 0) KeyDown(key, Shift(event.key.keysym.mod));
      break;
    }
    case SDL_TEXTINPUT: {
      if (FSuppressText) {
        FSuppressText = false;
        break;
      }
      // One event per typed character; text beyond ASCII arrives as UTF-8 and counts as one key.
      const unsigned char first = static_cast<unsigned char>(event.text.text[0]);
      // Only the first byte is looked at: "é" starts with 0xC3 and arrives as '?'.
      if (first != 0) KeyPress(first < 0x80 ? static_cast<char>(first) : '?');
      break;
    }
    case SDL_MOUSEBUTTONDOWN: {
      int x = event.button.x, y = event.button.y;
      if (PopupMenu != nullptr && PopupMenu->IsOpen()) {
        PopupMenu->Click(x, y);
        FDirty = true;
        break;
      }
      FMouseDown = true;
      if (OnMouseDown) OnMouseDown(this, Button(event.button.button), Shift(SDL_GetModState()), x, y);
      // OnMouseDown runs before the menu opens, so it sees the right press too.
      if (event.button.button == SDL_BUTTON_RIGHT && PopupMenu != nullptr && FVisible) {
        PopupMenu->Popup(x, y, FWidth, FHeight);
        FDirty = true;
      }
      break;
    }
    case SDL_MOUSEBUTTONUP: {
      // A press that closed the form leaves its release and click unanswered.
      if (!FMouseDown || !FVisible) break;
      FMouseDown = false;
      int x = event.button.x, y = event.button.y;
      if (OnMouseUp) OnMouseUp(this, Button(event.button.button), Shift(SDL_GetModState()), x, y);
      if (event.button.button == SDL_BUTTON_LEFT && OnClick) OnClick(this);
      break;
    }
    case SDL_MOUSEMOTION:
      if (PopupMenu != nullptr && PopupMenu->IsOpen()) {
        if (PopupMenu->Hover(event.motion.x, event.motion.y)) FDirty = true;
        break;
      }
      if (OnMouseMove) OnMouseMove(this, Shift(SDL_GetModState()), event.motion.x, event.motion.y);
      break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_EXPOSED) FDirty = true;
      // The close button is answered only for a window of our own.
      if (event.window.event == SDL_WINDOWEVENT_CLOSE && FHost == nullptr) Close();
      break;
    default: break;
  }
}
