#pragma once
// The application object: one single-threaded event loop over SDL on the GUI thread. Timers,
// window input and work posted from other threads (the audio library's end callback) all run
// inside it. Without a display the loop still runs (timers and posted work), with no windows.
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/gui/Controls.h"
#include "platform/runtime/Component.h"

class TForm;
class TTimer;

class TApplication : public TComponent {
public:
  TApplication();
  ~TApplication() override;

  // Starts SDL's events and, when a display answers, its video; SDL's off-screen fallback does
  // not count as a display unless SDL_VIDEODRIVER asks for it. Safe to call more than once.
  void Initialize();
  bool HasDisplay() const { return FHasDisplay; }

  // Creates a component owned by the application and runs its OnCreate; the first form made
  // becomes the main form.
  template <typename T>
  void CreateForm(T*& reference) {
    reference = new T(this);
    if constexpr (std::is_base_of_v<TForm, T>) {
      if (FMainForm == nullptr) FMainForm = reference;
    }
    reference->DoCreate();
  }
  // The same for a form made elsewhere (it should be owned by the application).
  template <typename T>
  T* AdoptForm(T* form) {
    if (FMainForm == nullptr) FMainForm = form;
    form->DoCreate();
    return form;
  }
  TForm* MainForm() const { return FMainForm; }

  // Runs the loop until Terminate (closing the main form terminates).
  void Run();
  // Handles everything pending (events, due timers, posted work) without waiting.
  void ProcessMessages();
  void Terminate() { FTerminated = true; }
  bool Terminated() const { return FTerminated; }

  // SIGTERM and SIGINT from now on ask the loop to end: it closes the main form (which stops
  // what the form runs) and terminates, so the process can end normally.
  static void HandleTerminationSignals();
  static bool TerminationRequested();

  // Runs work on the GUI thread at the next turn of the loop. Safe from any thread.
  static void Post(std::function<void()> work);

  // The running executable's path.
  std::string ExeName() const;
  // What the loop does with an exception that leaves a handler: reported on stderr, the loop
  // goes on.
  void HandleException(const std::exception& e);

  int ScreenWidth() const;
  int ScreenHeight() const;

  static void RegisterTimer(TTimer* timer);
  static void UnregisterTimer(TTimer* timer);
  static void RegisterForm(TForm* form);
  static void UnregisterForm(TForm* form);

private:
  void HandleEvent(const union SDL_Event& event);
  void FireTimers();
  void RunPosted();
  void WaitForWork();

  bool FInitialised = false;
  bool FHasDisplay = false;
  bool FTerminated = false;
  TForm* FMainForm = nullptr;
};

extern TApplication* Application;

// The screen: its size and the mouse cursor shown over every window.
class TScreen {
public:
  static int Width();
  static int Height();
  static TCursor Cursor();
  static void SetCursor(TCursor cursor);
  // False while the forms draw into another program's window: the pointer there is the host's,
  // and SetCursor only records the choice.
  static void SetCursorOwned(bool value);
};
