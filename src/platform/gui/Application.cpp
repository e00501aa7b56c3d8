#include "platform/gui/Application.h"

#include <SDL.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>

#include "platform/gui/DisplayLoss.h"
#include "platform/gui/Fonts.h"
#include "platform/gui/Form.h"
#include "platform/gui/Timer.h"
#include "platform/system/TickCount.h"

TApplication* Application = nullptr;

namespace {

// A video driver named in the environment is used as it is (tests draw with "dummy").
bool VideoDriverChosen() {
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  return driver != nullptr && *driver != '\0';
}

// Without a display named in the environment there is nothing to open; asking SDL would only
// print the display servers' complaints.
bool HasDisplayToAsk() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return VideoDriverChosen();
}

std::vector<TTimer*>& Timers() {
  static std::vector<TTimer*> timers;
  return timers;
}
std::vector<TForm*>& Forms() {
  static std::vector<TForm*> forms;
  return forms;
}

std::mutex GPostLock;
std::deque<std::function<void()>> GPosted;
uint32_t GWakeEvent = 0;  // SDL user event that wakes the loop for posted work
TCursor GCursor = crDefault;
bool GCursorShown = true;
volatile sig_atomic_t GTerminationRequested = 0;

void OnTerminationSignal(int) { GTerminationRequested = 1; }

}  // namespace

TApplication::TApplication() : TComponent(nullptr) {
  if (Application == nullptr) Application = this;
}

TApplication::~TApplication() {
  // Components (forms first made, last freed) go while SDL is still up.
  while (ComponentCount() > 0) delete Components(ComponentCount() - 1);
  if (Application == this) Application = nullptr;
  ReleaseCaptionFonts();
  if (FInitialised) SDL_Quit();
}

void TApplication::Initialize() {
  if (FInitialised) return;
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  // A window's image stays the display's own (shared memory under X) instead of an OpenGL
  // texture: software drawing then never loads an OpenGL driver.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // SDL's start connects to the session's message bus. Where the environment names none, the bus
  // library would go and launch one (a child process that searches the PATH for dbus-launch, and
  // where that is installed a new bus for the display) before the first window; nothing here
  // needs a bus that was not already running.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr || *bus == '\0') setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  if (SDL_Init(SDL_INIT_EVENTS) != 0) {
    std::cerr << "Cannot start the event loop: " << SDL_GetError() << "\n";
  }
  // Without a Wayland display named, only X is asked: the Wayland library would print its own
  // complaint about a display nobody named.
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!VideoDriverChosen() && (wayland == nullptr || *wayland == '\0')) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  FHasDisplay = HasDisplayToAsk() && SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  if (FHasDisplay && !VideoDriverChosen()) {
    // Left to itself, SDL falls back to drawing off screen, where nobody would see the show.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver != nullptr && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      FHasDisplay = false;
    }
  }
  if (FHasDisplay) EndQuietlyOnDisplayLossAfterTermination();
  {
    std::lock_guard lock(GPostLock);
    if (GWakeEvent == 0) GWakeEvent = SDL_RegisterEvents(1);
  }
  FInitialised = true;
}

void TApplication::Post(std::function<void()> work) {
  uint32_t wake = 0;
  {
    std::lock_guard lock(GPostLock);
    GPosted.push_back(std::move(work));
    wake = GWakeEvent;
  }
  if (wake != 0 && wake != static_cast<uint32_t>(-1)) {
    SDL_Event event{};
    event.type = wake;
    SDL_PushEvent(&event);
  }
}

void TApplication::RunPosted() {
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(GPostLock);
      if (GPosted.empty()) return;
      work = std::move(GPosted.front());
      GPosted.pop_front();
    }
    try {
      work();
    } catch (const std::exception& e) {
      HandleException(e);
    }
  }
}

void TApplication::FireTimers() {
  uint32_t now = GetTickCount();
  // A handler may free timers: work on a copy and skip the ones gone since.
  std::vector<TTimer*> snapshot = Timers();
  for (TTimer* timer : snapshot) {
    auto& live = Timers();
    if (std::find(live.begin(), live.end(), timer) == live.end()) continue;
    try {
      timer->CheckDue(now);
    } catch (const std::exception& e) {
      HandleException(e);
    }
    if (FTerminated) return;
  }
}

void TApplication::HandleEvent(const SDL_Event& event) {
  if (event.type == SDL_QUIT) {
    if (FMainForm != nullptr)
      FMainForm->Close();
    else
      Terminate();
    return;
  }
  uint32_t windowId = 0;
  switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: windowId = event.key.windowID; break;
    case SDL_TEXTINPUT: windowId = event.text.windowID; break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: windowId = event.button.windowID; break;
    case SDL_MOUSEMOTION: windowId = event.motion.windowID; break;
    case SDL_WINDOWEVENT: windowId = event.window.windowID; break;
    default: return;
  }
  TForm* target = nullptr;
  for (TForm* form : Forms())
    if (windowId != 0 && form->WindowId() == windowId) target = form;
  // Keys that arrive while SDL knows no window with the keyboard focus (an X server without a
  // window manager may never report one) carry no window: they belong to the main form.
  bool keyboard = event.type == SDL_KEYDOWN || event.type == SDL_KEYUP || event.type == SDL_TEXTINPUT;
  if (target == nullptr && windowId == 0 && keyboard && FMainForm != nullptr && FMainForm->Visible())
    target = FMainForm;
  if (target == nullptr) return;
  try {
    target->HandleEvent(event);
  } catch (const std::exception& e) {
    HandleException(e);
  }
}

void TApplication::WaitForWork() {
  uint32_t now = GetTickCount();
  uint32_t wait = 100;
  for (TTimer* timer : Timers()) wait = std::min(wait, timer->TimeToDue(now));
  // A frame handed over outside the loop (a show's first picture) goes on the screen at once.
  for (TForm* form : Forms())
    if (form->Visible() && form->Dirty()) wait = 0;
  {
    std::lock_guard lock(GPostLock);
    if (!GPosted.empty()) wait = 0;
  }
  SDL_Event event;
  if (SDL_WaitEventTimeout(&event, static_cast<int>(std::max<uint32_t>(wait, 1))) == 1) {
    HandleEvent(event);
  }
}

void TApplication::ProcessMessages() {
  SDL_Event event;
  while (!FTerminated && SDL_PollEvent(&event) == 1) HandleEvent(event);
  RunPosted();
  if (!FTerminated) FireTimers();
  for (TForm* form : std::vector<TForm*>(Forms())) form->PresentIfDirty();
}

void TApplication::Run() {
  Initialize();
  while (!FTerminated) {
    WaitForWork();
    ProcessMessages();
    if (GTerminationRequested && !FTerminated) {
      if (FMainForm != nullptr) FMainForm->Close();
      Terminate();
    }
  }
}

void TApplication::HandleTerminationSignals() {
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

bool TApplication::TerminationRequested() { return GTerminationRequested != 0; }

std::string TApplication::ExeName() const {
  std::array<char, 4096> buffer{};
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  return n > 0 ? std::string(buffer.data(), static_cast<size_t>(n)) : std::string();
}

void TApplication::HandleException(const std::exception& e) { std::cerr << e.what() << "\n"; }

int TApplication::ScreenWidth() const { return TScreen::Width(); }
int TApplication::ScreenHeight() const { return TScreen::Height(); }

void TApplication::RegisterTimer(TTimer* timer) { Timers().push_back(timer); }
void TApplication::UnregisterTimer(TTimer* timer) { std::erase(Timers(), timer); }
void TApplication::RegisterForm(TForm* form) { Forms().push_back(form); }
void TApplication::UnregisterForm(TForm* form) { std::erase(Forms(), form); }

int TScreen::Width() {
  SDL_DisplayMode mode;
  if (SDL_WasInit(SDL_INIT_VIDEO) && SDL_GetDesktopDisplayMode(0, &mode) == 0) return mode.w;
  return 1024;
}

int TScreen::Height() {
  SDL_DisplayMode mode;
  if (SDL_WasInit(SDL_INIT_VIDEO) && SDL_GetDesktopDisplayMode(0, &mode) == 0) return mode.h;
  return 768;
}

TCursor TScreen::Cursor() { return GCursor; }

void TScreen::SetCursor(TCursor cursor) {
  GCursor = cursor;
  if (GCursorShown && SDL_WasInit(SDL_INIT_VIDEO)) SDL_ShowCursor(cursor == crNone ? SDL_DISABLE : SDL_ENABLE);
}

void TScreen::SetCursorOwned(bool value) { GCursorShown = value; }
