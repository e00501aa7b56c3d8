#pragma once
// Background music: a list of in-memory tracks played one after the other, or at random, each
// started when the one before it ends.
//
// States of one player:
//
//   idle --Play--> playing --(track ends, PlayNext)--> playing      (next / random track)
//                     |                  \------------> music ended  (end of a sequential list
//                     |                                               without RepeatMusic)
//                     +--Stop--> stopped (final: nothing plays again)
//
// A track the library cannot open leaves Channel() 0: no end event follows, so the music ends
// there. The library's end callback arrives on its mixing thread; it only posts PlayNext to the
// GUI thread, where Play and Stop also run, so a Stop can never be overtaken by a track start.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/MusicContainer.h"
#include "platform/audio/AudioLibrary.h"

class TMusicPlayer {
public:
  // Hands a piece of work to the GUI thread. Empty: the work runs at once, on the caller's
  // thread (for tests whose fake library calls back on the test's own thread).
  using TPoster = std::function<void(std::function<void()>)>;

  // library may be nullptr: no library loaded, the music stays silent.
  explicit TMusicPlayer(TAudioLibrary* library, TPoster post = {});
  virtual ~TMusicPlayer();
  TMusicPlayer(const TMusicPlayer&) = delete;
  TMusicPlayer& operator=(const TMusicPlayer&) = delete;

  bool Random() const { return FRandom; }
  void SetRandom(bool value) { FRandom = value; }
  bool RepeatMusic() const { return FRepeatMusic; }
  void SetRepeatMusic(bool value) { FRepeatMusic = value; }

  // Replaces the track list with the tracks of a music container (see MusicContainer.h).
  void LoadMusic(const uint8_t* container, size_t size);
  void LoadMusic(TStream& container);
  void ClearMusic();
  const std::vector<TMusicTrack>& Tracks() const { return FTracks; }

  void Play();
  void PlayNext();
  void Stop();

  bool LibraryLoaded() const { return FLibrary != nullptr; }
  int CurrentIndex() const { return FCurrentIndex; }
  bool Stopped() const { return FStopped; }
  uint32_t Channel() const { return FChannel; }

  // The end callback given to the library; User is the player.
  static void MusicSyncProc(HSYNC handle, BASS_DWORD channel, BASS_DWORD data, void* user);

protected:
  // Back to the first track (a failed option load does this).
  void ResetCurrentIndex() { FCurrentIndex = 0; }

private:
  void FreeChannel();

  TAudioLibrary* FLibrary;
  TPoster FPost;
  std::vector<TMusicTrack> FTracks;
  bool FRandom = false;
  bool FRepeatMusic = false;
  int32_t FCurrentIndex = 0;
  bool FStopped = false;
  uint32_t FChannel = 0;
  // Posted work holds a weak reference, so a player freed before its event runs is left alone.
  std::shared_ptr<TMusicPlayer*> FAlive;
};
