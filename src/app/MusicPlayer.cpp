/*
 * Holds the parsed tracks and drives the audio library one stream at a time. Play opens the track
 * at the current index and registers MusicSyncProc for its end. PlayNext, reached from that
 * callback, picks the following index. FChannel is the one open stream, and it is freed before
 * each new start, before the tracks are cleared, and in the destructor.
 */
#include "app/MusicPlayer.h"

#include "platform/runtime/Random.h"

TMusicPlayer::TMusicPlayer(TAudioLibrary* library, TPoster post)
    : FLibrary(library), FPost(std::move(post)), FAlive(std::make_shared<TMusicPlayer*>(this)) {}

TMusicPlayer::~TMusicPlayer() {
  // The library must not call back into a freed player: stop the stream first.
  FreeChannel();
  // Dropped after the stream is freed, so a PlayNext that was already posted finds the weak
  // reference expired and does nothing.
  FAlive.reset();
}

void TMusicPlayer::LoadMusic(const uint8_t* container, size_t size) {
  ClearMusic();
  FTracks = ReadMusicContainer(container, size);
  if (FLibrary != nullptr && !FTracks.empty()) FLibrary->Prepare();
}

void TMusicPlayer::LoadMusic(TStream& container) {
  TMemoryStream copy;
  copy.CopyFrom(container, 0);
  LoadMusic(copy.Memory(), copy.Bytes().size());
}

void TMusicPlayer::ClearMusic() {
  // A track's memory must outlive its stream.
  FreeChannel();
  FTracks.clear();
}

void TMusicPlayer::FreeChannel() {
  if (FLibrary != nullptr && FChannel != 0) FLibrary->StreamFree(FChannel);
  FChannel = 0;
}

void TMusicPlayer::Play() {
  if (FLibrary == nullptr || FTracks.empty() || FStopped) return;
  if (FRandom) FCurrentIndex = static_cast<int32_t>(::Random(static_cast<uint32_t>(FTracks.size())));
  if (FCurrentIndex < 0 || static_cast<size_t>(FCurrentIndex) >= FTracks.size()) return;
  const TMusicTrack& track = FTracks[static_cast<size_t>(FCurrentIndex)];
  // The stream of the track that ended is released before the next one starts.
  FreeChannel();
  const uint8_t* memory = track.Data->Bytes().empty() ? nullptr : track.Data->Memory();
  FChannel = memory == nullptr ? 0 : FLibrary->StreamCreateFile(memory, track.Data->Bytes().size());
  if (FChannel != 0) {
    FLibrary->ChannelSetSync(FChannel, BASS_SYNC_END, &TMusicPlayer::MusicSyncProc, this);
    FLibrary->ChannelPlay(FChannel, true);
  }
  // In sequential mode the index is left pointing at the next track. With three tracks, once index
  // 2 has played the index is 3, which PlayNext treats as the end of the list.
  if (!FRandom) ++FCurrentIndex;
}

void TMusicPlayer::PlayNext() {
  if (FStopped) return;
  if (FRandom && FTracks.size() >= 2) {
    Play();
    return;
  }
  // A negative index converts to a huge size_t, so it also counts as past the end.
  if (static_cast<size_t>(FCurrentIndex) >= FTracks.size()) {
    if (!FRepeatMusic) return;
    FCurrentIndex = 0;
  }
  Play();
}

void TMusicPlayer::Stop() {
  if (FLibrary == nullptr) return;
  FStopped = true;
  FreeChannel();
}

void TMusicPlayer::MusicSyncProc(HSYNC, BASS_DWORD, BASS_DWORD, void* user) {
  auto* player = static_cast<TMusicPlayer*>(user);
  if (!player->FPost) {
    player->PlayNext();
    return;
  }
  std::weak_ptr<TMusicPlayer*> alive = player->FAlive;
  player->FPost([alive] {
    if (auto self = alive.lock()) (*self)->PlayNext();
  });
}
