#pragma once
// The audio library as the music player sees it: the calls it makes, behind an interface so
// that tests drive the player over a fake, and a loader that finds and loads libbass.so.
//
// Where the library may come from (it is code, so only trusted places count): the folder of the
// running executable, then the system's library folders. Never the current folder, and never a
// path taken from data.
#include <cstdint>
#include <string>

#include "platform/audio/BassApi.h"

class TAudioLibrary {
public:
  virtual ~TAudioLibrary() = default;
  virtual bool Init(int device, uint32_t freq) = 0;
  // Starts, where it takes time, what the first stream will need: a player with tracks to play
  // calls it as soon as it has them.
  virtual void Prepare() {}
  // A stream over a memory block that the caller keeps alive until StreamFree; 0 on failure.
  virtual uint32_t StreamCreateFile(const void* data, uint64_t length) = 0;
  virtual uint32_t ChannelSetSync(uint32_t channel, uint32_t type, BASS_SYNCPROC* proc, void* user) = 0;
  virtual bool ChannelPlay(uint32_t channel, bool restart) = 0;
  virtual bool StreamFree(uint32_t stream) = 0;
};

extern const char* const AudioLibraryFileName;  // "libbass.so"

// Folder of the running executable, with a trailing '/'.
std::string ExecutableFolder();
// The library's path next to the executable, else in a system library folder; empty if none.
std::string FindAudioLibrary();
// Loads the library at path (which must name a file by an absolute or relative path with a
// folder part; a bare name is refused, so the dynamic loader never searches for it). Counts as
// loaded only when every entry point of BassApi.h resolves. A library already loaded is
// returned at once. nullptr when it cannot be loaded. The library is never unloaded.
TAudioLibrary* LoadAudioLibrary(const std::string& path);
// The library loaded by LoadAudioLibrary, or nullptr.
TAudioLibrary* LoadedAudioLibrary();
