#include "app/AudioLibraryLoad.h"

#include <SDL.h>

#include <exception>

TAudioLibraryLoad::TAudioLibraryLoad(std::function<TAudioLibrary*()> load) : FLoadWork(std::move(load)) {}

TAudioLibraryLoad::~TAudioLibraryLoad() {
  // A load never started is not started now; one started is waited for.
  std::lock_guard guard(FLock);
  Join();
}

int TAudioLibraryLoad::Run(void* self) {
  auto* load = static_cast<TAudioLibraryLoad*>(self);
  try {
    load->FLoaded = load->FLoadWork();
  } catch (const std::exception&) {
    load->FLoaded = nullptr;  // no library: the show plays silently, as without one
  }
  return 0;
}

void TAudioLibraryLoad::Start() {
  std::lock_guard guard(FLock);
  if (FStarted) return;
  FStarted = true;
  if (!FLoadWork) return;
  // A thread of SDL's own: SDL frees the per-thread state that its calls leave (the text of the
  // last error) only for the threads it made. Without one, the load runs here.
  FThread = SDL_CreateThread(&TAudioLibraryLoad::Run, "audio library", this);
  if (FThread == nullptr) Run(this);
}

void TAudioLibraryLoad::Join() {
  if (FThread != nullptr) SDL_WaitThread(FThread, nullptr);
  FThread = nullptr;
  FLoadWork = nullptr;
}

TAudioLibrary* TAudioLibraryLoad::Library() {
  Start();
  std::lock_guard guard(FLock);
  Join();
  return FLoaded;
}

bool TAudioLibraryLoad::Init(int device, uint32_t freq) {
  TAudioLibrary* library = Library();
  return library != nullptr && library->Init(device, freq);
}

uint32_t TAudioLibraryLoad::StreamCreateFile(const void* data, uint64_t length) {
  TAudioLibrary* library = Library();
  return library != nullptr ? library->StreamCreateFile(data, length) : 0;
}

uint32_t TAudioLibraryLoad::ChannelSetSync(uint32_t channel, uint32_t type, BASS_SYNCPROC* proc, void* user) {
  TAudioLibrary* library = Library();
  return library != nullptr ? library->ChannelSetSync(channel, type, proc, user) : 0;
}

bool TAudioLibraryLoad::ChannelPlay(uint32_t channel, bool restart) {
  TAudioLibrary* library = Library();
  return library != nullptr && library->ChannelPlay(channel, restart);
}

bool TAudioLibraryLoad::StreamFree(uint32_t stream) {
  TAudioLibrary* library = Library();
  return library != nullptr && library->StreamFree(stream);
}
