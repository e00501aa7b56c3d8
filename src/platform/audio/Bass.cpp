// Our audio library over SDL2_mixer: tracks are decoded from memory as mixer music, one playing
// at a time. The mixer's finished hook runs on the mixing thread with the mixer's own lock held,
// and the mixer's calls take that lock: so GStateLock is never held across a mixer call, or the
// two threads could wait on each other. The hook fires the syncs only of the stream recorded as
// playing; we clear that record before we halt the music ourselves, so our own stops are silent.
#include "platform/audio/BassApi.h"

#include <SDL.h>
#include <dlfcn.h>
#include <SDL_mixer.h>

#include <map>
#include <mutex>
#include <vector>

namespace {

struct TSync {
  HSYNC Handle;
  BASS_SYNCPROC* Proc;
  void* User;
};

struct TStreamEntry {
  Mix_Music* Music = nullptr;
  std::vector<TSync> Syncs;
};

std::recursive_mutex GApiLock;  // serialises the entry points among callers
bool GInitialised = false;
std::mutex GStateLock;                      // guards the two below, shared with the hook
std::map<HSTREAM, TStreamEntry> GStreams;
HSTREAM GPlaying = 0;                       // the stream whose end the hook reports
BASS_DWORD GNextHandle = 1;
thread_local int GError = BASS_OK;

BASS_BOOL Fail(int code) {
  GError = code;
  return 0;
}

// The ALSA library, which SDL loads to look for a sound card, prints a screenful of its own
// errors when there is none. Its error handler is process-wide: give it one that keeps quiet
// before SDL looks. The library stays loaded, as SDL keeps it too.
void QuietAlsaError(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsa() {
  using THandler = void (*)(const char*, int, const char*, int, const char*, ...);
  void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (alsa == nullptr) return;
  auto setHandler = reinterpret_cast<int (*)(THandler)>(dlsym(alsa, "snd_lib_error_set_handler"));
  if (setHandler != nullptr) setHandler(QuietAlsaError);
}

BASS_DWORD NewHandle() {
  BASS_DWORD h = GNextHandle++;
  if (GNextHandle == 0) GNextHandle = 1;
  return h;
}

// Runs on the mixing thread when a track reaches its end (and on the caller's thread inside our
// own halts, when GPlaying is already 0 and nothing fires).
void MusicFinished() {
  std::vector<TSync> syncs;
  HSTREAM ended = 0;
  {
    std::lock_guard lock(GStateLock);
    ended = GPlaying;
    GPlaying = 0;
    auto it = GStreams.find(ended);
    if (it == GStreams.end()) return;
    syncs = it->second.Syncs;
  }
  for (const TSync& s : syncs) s.Proc(s.Handle, ended, 0, s.User);
}

// Stops whatever plays without firing its end sync. REQUIRES: GStateLock not held.
void HaltQuietly() {
  {
    std::lock_guard lock(GStateLock);
    if (GPlaying == 0) return;
    GPlaying = 0;
  }
  Mix_HaltMusic();
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) BASS_BOOL BASS_Init(int, BASS_DWORD freq, BASS_DWORD, void*,
                                                           const void*) {
  std::lock_guard guard(GApiLock);
  if (GInitialised) return Fail(BASS_ERROR_ALREADY);
  SilenceAlsa();
  // SDL would otherwise put handlers of its own on SIGINT and SIGTERM (only queueing a quit
  // event) in a program that had left them to the system: Ctrl+C would no longer stop it.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return Fail(BASS_ERROR_DEVICE);
  Mix_Init(MIX_INIT_OGG | MIX_INIT_MP3 | MIX_INIT_FLAC | MIX_INIT_OPUS);
  int frequency = freq == 0 ? MIX_DEFAULT_FREQUENCY : static_cast<int>(freq);
  if (Mix_OpenAudio(frequency, MIX_DEFAULT_FORMAT, 2, 2048) != 0) {
    Mix_Quit();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return Fail(BASS_ERROR_DEVICE);
  }
  Mix_HookMusicFinished(MusicFinished);
  GInitialised = true;
  GError = BASS_OK;
  return 1;
}

__attribute__((visibility("default"))) BASS_BOOL BASS_Free(void) {
  std::lock_guard guard(GApiLock);
  if (!GInitialised) return Fail(BASS_ERROR_INIT);
  HaltQuietly();
  Mix_HookMusicFinished(nullptr);
  std::map<HSTREAM, TStreamEntry> streams;
  {
    std::lock_guard lock(GStateLock);
    streams.swap(GStreams);
  }
  for (auto& [handle, entry] : streams) Mix_FreeMusic(entry.Music);
  Mix_CloseAudio();
  Mix_Quit();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  GInitialised = false;
  GError = BASS_OK;
  return 1;
}

__attribute__((visibility("default"))) HSTREAM BASS_StreamCreateFile(BASS_BOOL mem, const void* file,
                                                                     BASS_QWORD offset,
                                                                     BASS_QWORD length, BASS_DWORD) {
  std::lock_guard guard(GApiLock);
  if (!GInitialised) return Fail(BASS_ERROR_INIT);
  if (file == nullptr) return Fail(BASS_ERROR_ILLPARAM);
  SDL_RWops* rw = nullptr;
  if (mem) {
    if (length == 0 || length > static_cast<BASS_QWORD>(INT32_MAX)) return Fail(BASS_ERROR_ILLPARAM);
    rw = SDL_RWFromConstMem(static_cast<const uint8_t*>(file) + offset, static_cast<int>(length));
  } else {
    rw = SDL_RWFromFile(static_cast<const char*>(file), "rb");
  }
  if (rw == nullptr) return Fail(BASS_ERROR_ILLPARAM);
  Mix_Music* music = Mix_LoadMUS_RW(rw, 1);
  if (music == nullptr) return Fail(BASS_ERROR_FORMAT);
  HSTREAM handle = NewHandle();
  std::lock_guard lock(GStateLock);
  GStreams[handle].Music = music;
  GError = BASS_OK;
  return handle;
}

__attribute__((visibility("default"))) BASS_BOOL BASS_StreamFree(HSTREAM handle) {
  std::lock_guard guard(GApiLock);
  if (!GInitialised) return Fail(BASS_ERROR_INIT);
  Mix_Music* music = nullptr;
  bool playing = false;
  {
    std::lock_guard lock(GStateLock);
    auto it = GStreams.find(handle);
    if (it == GStreams.end()) return Fail(BASS_ERROR_HANDLE);
    playing = GPlaying == handle;
    music = it->second.Music;
    GStreams.erase(it);
  }
  if (playing) HaltQuietly();
  Mix_FreeMusic(music);
  GError = BASS_OK;
  return 1;
}

__attribute__((visibility("default"))) BASS_BOOL BASS_ChannelPlay(BASS_DWORD handle, BASS_BOOL) {
  std::lock_guard guard(GApiLock);
  if (!GInitialised) return Fail(BASS_ERROR_INIT);
  Mix_Music* music = nullptr;
  {
    std::lock_guard lock(GStateLock);
    auto it = GStreams.find(handle);
    if (it == GStreams.end()) return Fail(BASS_ERROR_HANDLE);
    music = it->second.Music;
  }
  HaltQuietly();
  // Recorded before the start, so that even a very short track cannot end unreported.
  {
    std::lock_guard lock(GStateLock);
    GPlaying = handle;
  }
  if (Mix_PlayMusic(music, 0) != 0) {
    std::lock_guard lock(GStateLock);
    GPlaying = 0;
    return Fail(BASS_ERROR_UNKNOWN);
  }
  GError = BASS_OK;
  return 1;
}

__attribute__((visibility("default"))) BASS_BOOL BASS_ChannelStop(BASS_DWORD handle) {
  std::lock_guard guard(GApiLock);
  if (!GInitialised) return Fail(BASS_ERROR_INIT);
  bool playing = false;
  {
    std::lock_guard lock(GStateLock);
    if (GStreams.find(handle) == GStreams.end()) return Fail(BASS_ERROR_HANDLE);
    playing = GPlaying == handle;
  }
  if (playing) HaltQuietly();
  GError = BASS_OK;
  return 1;
}

__attribute__((visibility("default"))) BASS_DWORD BASS_ChannelIsActive(BASS_DWORD handle) {
  std::lock_guard guard(GApiLock);
  if (!GInitialised) return Fail(BASS_ERROR_INIT);
  std::lock_guard lock(GStateLock);
  return GPlaying == handle && handle != 0 ? 1 : 0;
}

__attribute__((visibility("default"))) HSYNC BASS_ChannelSetSync(BASS_DWORD handle, BASS_DWORD type,
                                                                 BASS_QWORD, BASS_SYNCPROC* proc,
                                                                 void* user) {
  std::lock_guard guard(GApiLock);
  if (!GInitialised) return Fail(BASS_ERROR_INIT);
  if (proc == nullptr || type != BASS_SYNC_END) return Fail(BASS_ERROR_ILLPARAM);
  std::lock_guard lock(GStateLock);
  auto it = GStreams.find(handle);
  if (it == GStreams.end()) return Fail(BASS_ERROR_HANDLE);
  HSYNC sync = NewHandle();
  it->second.Syncs.push_back({sync, proc, user});
  GError = BASS_OK;
  return sync;
}

__attribute__((visibility("default"))) int BASS_ErrorGetCode(void) { return GError; }

}  // extern "C"
