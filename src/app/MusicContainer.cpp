#include "app/MusicContainer.h"

#include <limits>

#include "platform/runtime/ByteCodec.h"

std::vector<TMusicTrack> ReadMusicContainer(const uint8_t* data, size_t size) {
  std::vector<TMusicTrack> tracks;
  if (data == nullptr || size < MusicContainerHeaderSize) return tracks;
  size_t pos = MusicContainerHeaderSize;
  auto readLength = [&](size_t& length) {
    if (size - pos < 4) return false;
    int32_t value = GetLE<int32_t>(data + pos);
    pos += 4;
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
    stream->SetPosition(0);
    pos += dataLength;
    tracks.push_back({std::move(name), std::move(stream)});
  }
  return tracks;
}

std::vector<uint8_t> WriteMusicContainer(
    const std::vector<std::pair<std::string, std::vector<uint8_t>>>& tracks) {
  std::vector<uint8_t> out(MusicContainerHeaderSize, 0);
  auto putLength = [&](size_t n) {
    if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
      throw Exception("Music track too large: " + std::to_string(n) + " bytes");
    uint8_t b[4];
    PutLE<int32_t>(b, static_cast<int32_t>(n));
    out.insert(out.end(), b, b + 4);
  };
  for (const auto& [name, bytes] : tracks) {
    putLength(name.size());
    out.insert(out.end(), name.begin(), name.end());
    putLength(bytes.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}
