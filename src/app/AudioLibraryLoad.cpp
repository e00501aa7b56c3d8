#include "app/AudioLibraryLoad.h"

TAudioLibraryLoad::TAudioLibraryLoad(std::function<TAudioLibrary*()> load) : FLoadWork(std::move(load)) {}

TAudioLibraryLoad::~TAudioLibraryLoad() {
  // A load never started is not started now.
  std::lock_guard guard(FLock);
  if (FLoad.valid()) FLoad.wait();
}

void TAudioLibraryLoad::Start() {
  std::lock_guard guard(FLock);
  if (!FLoadWork) return;
  FLoad = std::async(std::launch::async, [load = std::move(FLoadWork)]() -> TAudioLibrary* {
    try {
      return load();
    } catch (const std::exception&) {
      return nullptr;  // no library: the show plays silently, as without one
    }
  });
  FLoadWork = nullptr;
}

TAudioLibrary* TAudioLibraryLoad::Library() {
  Start();
  std::lock_guard guard(FLock);
  if (FLoad.valid()) FLibrary = FLoad.get();
  return FLibrary;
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
