/*
 * Turns the bytes of a music container into a list of named in-memory tracks, and builds a
 * container from named byte buffers. ReadMusicContainer walks the records with a cursor that never
 * passes the end. WriteMusicContainer builds each record from MusicTrackPrefix followed by the
 * track's bytes, so ReadMusicContainer reads back what it writes, in the same order.
 */
#include "app/MusicContainer.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "platform/runtime/ByteCodec.h"

std::vector<TMusicTrack> ReadMusicContainer(const uint8_t* data, size_t size) {
  std::vector<TMusicTrack> tracks;
  if (data == nullptr || size < MusicContainerHeaderSize) return tracks;
  size_t pos = MusicContainerHeaderSize;
  auto readLength = [&](size_t& length) {
    // Written as a subtraction rather than pos + 4 > size, so it cannot wrap; pos stays at or
    // below size because every advance is checked first.
    if (size - pos < 4) return false;
    int32_t value = GetLE<int32_t>(data + pos);
    pos += 4;
    // The length is checked against what follows the field. With size 20, the field sits at 2..5,
    // pos becomes 6 and 14 bytes remain, so a length of 15 ends the list and 14 is accepted.
    if (value < 0 || static_cast<size_t>(value) > size - pos) return false;
    length = static_cast<size_t>(value);
    return true;
  };
  while (pos < size) {
    size_t nameLength = 0, dataLength = 0;
    if (!readLength(nameLength)) break;
    std::string name(reinterpret_cast<const char*>(data + pos), nameLength);
    pos += nameLength;
    if (!readLength(dataLength)) break;
    auto stream = std::make_shared<TMemoryStream>();
    stream->WriteBuffer(data + pos, static_cast<int64_t>(dataLength));
    // Rewound so the track is read from its first byte.
    stream->SetPosition(0);
    pos += dataLength;
    tracks.push_back({std::move(name), std::move(stream)});
  }
  return tracks;
}

std::vector<uint8_t> MusicTrackPrefix(const std::string& name, uint64_t dataLength) {
  constexpr uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
  if (name.size() > limit || dataLength > limit)
    throw Exception("Music track too large: " + std::to_string(std::max<uint64_t>(name.size(), dataLength)) + " bytes");
  std::vector<uint8_t> out(8 + name.size());
  PutLE<int32_t>(out.data(), static_cast<int32_t>(name.size()));
  std::copy(name.begin(), name.end(), out.begin() + 4);
  PutLE<int32_t>(out.data() + 4 + name.size(), static_cast<int32_t>(dataLength));
  return out;
}

std::vector<uint8_t> WriteMusicContainer(
    const std::vector<std::pair<std::string, std::vector<uint8_t>>>& tracks) {
  std::vector<uint8_t> out(MusicContainerHeaderSize, 0);
  for (const auto& [name, bytes] : tracks) {
    std::vector<uint8_t> prefix = MusicTrackPrefix(name, bytes.size());
    out.reserve(out.size() + prefix.size() + bytes.size());
    std::copy(prefix.begin(), prefix.end(), std::back_inserter(out));
    std::copy(bytes.begin(), bytes.end(), std::back_inserter(out));
  }
  return out;
}
