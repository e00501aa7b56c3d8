#pragma once
// The show's audio library loaded and started on a thread of its own. Loading it maps the mixer
// and its decoders and opening the device can take longer than everything else before the first
// picture, which needs neither: the show starts at once and its music waits for the library.
#include <functional>
#include <future>
#include <mutex>

#include "platform/audio/AudioLibrary.h"

class TAudioLibraryLoad : public TAudioLibrary {
public:
  // load runs on the new thread and gives the started library, or nullptr (the music is silent).
  explicit TAudioLibraryLoad(std::function<TAudioLibrary*()> load);
  // Waits for the load: the library must not start while the program shuts its subsystems down.
  ~TAudioLibraryLoad() override;
  TAudioLibraryLoad(const TAudioLibraryLoad&) = delete;
  TAudioLibraryLoad& operator=(const TAudioLibraryLoad&) = delete;

  // The loaded library once the load is done; nullptr when there is none.
  TAudioLibrary* Library();

  // Each call waits for the load; without a library it fails as a library without a device does.
  bool Init(int device, uint32_t freq) override;
  uint32_t StreamCreateFile(const void* data, uint64_t length) override;
  uint32_t ChannelSetSync(uint32_t channel, uint32_t type, BASS_SYNCPROC* proc, void* user) override;
  bool ChannelPlay(uint32_t channel, bool restart) override;
  bool StreamFree(uint32_t stream) override;

private:
  std::mutex FLock;
  std::future<TAudioLibrary*> FLoad;
  TAudioLibrary* FLibrary = nullptr;
};
