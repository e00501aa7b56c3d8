#pragma once
// The show's audio library loaded and started on a thread of its own, once something asks for
// it. Loading it maps the mixer and its decoders (some thirty libraries) and opening the device
// can take longer than everything else before the first picture, which needs neither; and while
// a thread maps libraries, every other thread's first touch of fresh memory waits on it. So the
// show starts it after its first picture is on the screen, or when its music has tracks to play.
#include <functional>
#include <mutex>

#include "platform/audio/AudioLibrary.h"

class TAudioLibraryLoad : public TAudioLibrary {
public:
  // load runs on a thread of its own, from the first Start, Prepare or call, and gives the
  // started library, or nullptr (the music is silent).
  explicit TAudioLibraryLoad(std::function<TAudioLibrary*()> load);
  // Waits for the load: the library must not start while the program shuts its subsystems down.
  ~TAudioLibraryLoad() override;
  TAudioLibraryLoad(const TAudioLibraryLoad&) = delete;
  TAudioLibraryLoad& operator=(const TAudioLibraryLoad&) = delete;

  // Starts the load (once); returns at once.
  void Start();
  // The loaded library once the load is done; nullptr when there is none.
  TAudioLibrary* Library();

  void Prepare() override { Start(); }
  // Each call waits for the load; without a library it fails as a library without a device does.
  bool Init(int device, uint32_t freq) override;
  uint32_t StreamCreateFile(const void* data, uint64_t length) override;
  uint32_t ChannelSetSync(uint32_t channel, uint32_t type, BASS_SYNCPROC* proc, void* user) override;
  bool ChannelPlay(uint32_t channel, bool restart) override;
  bool StreamFree(uint32_t stream) override;

private:
  static int Run(void* self);
  // Waits for a started load. REQUIRES: FLock held.
  void Join();

  std::mutex FLock;
  std::function<TAudioLibrary*()> FLoadWork;  // dropped once the load is done
  bool FStarted = false;
  struct SDL_Thread* FThread = nullptr;
  TAudioLibrary* FLoaded = nullptr;  // written by the load, read once it is joined
};
