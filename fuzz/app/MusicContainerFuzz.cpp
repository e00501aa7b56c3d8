// Reads arbitrary bytes as a music container, directly and through the player (without an
// audio library), and checks what was read: the tracks fit in the input, and writing them out
// and reading that again gives the same tracks.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "app/MusicContainer.h"
#include "app/MusicPlayer.h"

namespace {

void Check(bool condition, const char* what)
{
  if (!condition) {
    std::fprintf(stderr, "music container: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::vector<TMusicTrack> tracks = ReadMusicContainer(data, size);
  size_t total = MusicContainerHeaderSize;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> copies;
  for (const TMusicTrack& track : tracks) {
    Check(track.Data != nullptr, "a track without data");
    const std::vector<uint8_t>& bytes = track.Data->Bytes();
    total += 8 + track.Name.size() + bytes.size();
    copies.emplace_back(track.Name, bytes);
  }
  Check(tracks.empty() || total <= size, "the tracks take more than the container holds");

  const std::vector<uint8_t> written = WriteMusicContainer(copies);
  Check(written.size() == total, "written container differs in size from the records read");
  const std::vector<TMusicTrack> again = ReadMusicContainer(written.data(), written.size());
  Check(again.size() == tracks.size(), "written container gives a different track count");
  for (size_t i = 0; i < again.size(); ++i) {
    Check(again[i].Name == tracks[i].Name, "written container gives a different track name");
    Check(again[i].Data->Bytes() == tracks[i].Data->Bytes(), "written container gives different track data");
  }

  TMusicPlayer player(nullptr);
  player.LoadMusic(data, size);
  Check(player.Tracks().size() == tracks.size(), "the player reads a different track count");
  return 0;
}
