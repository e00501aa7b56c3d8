#pragma once
// The music container: the whole content of the project record's "Music" field.
//
//   offset  size  content
//   0       2     header, not interpreted
//   2       ...   track records, back to back, to the end of the data
//
//   track record:  4  name length L (int32, little-endian)
//                  L  track name, 8-bit characters, no terminator
//                  4  data length D (int32, little-endian)
//                  D  the audio file's bytes
//
// Reading stops at the first record that does not fit: a negative length, or one larger than
// what remains, ends the list. The tracks read before that point are kept, so a container cut
// short still plays its whole tracks. Nothing is allocated beyond the container's own size.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/Stream.h"

struct TMusicTrack {
  std::string Name;
  std::shared_ptr<TMemoryStream> Data;  // the library reads it in place while the track plays
};

constexpr size_t MusicContainerHeaderSize = 2;

std::vector<TMusicTrack> ReadMusicContainer(const uint8_t* data, size_t size);
// The bytes of a track record before the track's data: name length, name, data length. Raises
// for a name or data longer than a length can say.
std::vector<uint8_t> MusicTrackPrefix(const std::string& name, uint64_t dataLength);
// The container that ReadMusicContainer reads: header (two zero bytes), then one record per track.
std::vector<uint8_t> WriteMusicContainer(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& tracks);
