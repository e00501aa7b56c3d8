/*
 * Checks that ReadMusicContainer gives back the tracks WriteMusicContainer wrote and, on damaged
 * bytes, keeps only the tracks before the damage. Each case builds a byte vector, usually
 * TwoTracks cut short or with one int32 field overwritten at a fixed offset, then compares the
 * names of the tracks that come back. A separate test checks the bytes of each track and that its
 * data starts at position 0.
 */
#include "app/MusicContainer.h"

#include <gtest/gtest.h>

#include "platform/runtime/ByteCodec.h"

namespace {

using TTrackList = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

// Three data bytes, then four, so a cut of one byte from the end lands inside the second track's
// data.
std::vector<uint8_t> TwoTracks() {
  return WriteMusicContainer({{"intro.ogg", {1, 2, 3}}, {"theme.mp3", {4, 5, 6, 7}}});
}

// Offsets inside TwoTracks(): header 2, then L(4) "intro.ogg"(9) D(4) data(3), then the second.
constexpr size_t SecondRecord = 2 + 4 + 9 + 4 + 3;

struct TContainerCase {
  const char* Name;
  std::function<std::vector<uint8_t>()> Make;
  std::vector<std::string> Expected;  // names of the tracks that survive
};

// Overwrites the little-endian int32 at the offset in place, to forge a name or data length
// without changing the vector's size.
void PutInt(std::vector<uint8_t>& bytes, size_t at, int32_t value) { PutLE<int32_t>(bytes.data() + at, value); }

// SecondRecord is 22. So 24 keeps 2 of the second name length's 4 bytes, and 22+4+9+1 = 36 keeps
// one byte of its data length. 35 is that data length field, and 15 is the first track's data
// length, so a negative value there leaves no track at all.
const TContainerCase ContainerCases[] = {
    {"Empty", [] { return std::vector<uint8_t>{}; }, {}},
    {"HeaderCutShort", [] { return std::vector<uint8_t>{0}; }, {}},
    {"HeaderOnly", [] { return std::vector<uint8_t>{0, 0}; }, {}},
    {"Whole", TwoTracks, {"intro.ogg", "theme.mp3"}},
    {"LastDataCutShort", [] { auto b = TwoTracks(); b.pop_back(); return b; }, {"intro.ogg"}},
    {"CutInsideNameLength", [] { auto b = TwoTracks(); b.resize(SecondRecord + 2); return b; }, {"intro.ogg"}},
    {"CutAfterName", [] { auto b = TwoTracks(); b.resize(SecondRecord + 4 + 9 + 1); return b; }, {"intro.ogg"}},
    {"NegativeNameLength", [] { auto b = TwoTracks(); PutInt(b, SecondRecord, -1); return b; }, {"intro.ogg"}},
    {"NameLengthPastEnd", [] { auto b = TwoTracks(); PutInt(b, SecondRecord, 1000); return b; }, {"intro.ogg"}},
    {"HugeDataLength", [] { auto b = TwoTracks(); PutInt(b, SecondRecord + 4 + 9, 0x7FFFFFFF); return b; }, {"intro.ogg"}},
    {"NegativeFirstDataLength", [] { auto b = TwoTracks(); PutInt(b, 2 + 4 + 9, INT32_MIN); return b; }, {}},
    {"EmptyTrackKept", [] { return WriteMusicContainer({{"", {}}, {"b", {9}}}); }, {"", "b"}},
};

class MusicContainerRead : public ::testing::TestWithParam<TContainerCase> {};

TEST_P(MusicContainerRead, KeepsTheTracksBeforeTheDamage) {
  std::vector<uint8_t> bytes = GetParam().Make();
  std::vector<TMusicTrack> tracks = ReadMusicContainer(bytes.data(), bytes.size());
  std::vector<std::string> names;
  for (const auto& t : tracks) names.push_back(t.Name);
  EXPECT_EQ(names, GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, MusicContainerRead, ::testing::ValuesIn(ContainerCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(MusicContainer, TrackBytesRoundTrip) {
  std::vector<uint8_t> bytes = TwoTracks();
  auto tracks = ReadMusicContainer(bytes.data(), bytes.size());
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].Data->Bytes(), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(tracks[1].Data->Bytes(), (std::vector<uint8_t>{4, 5, 6, 7}));
  // The second track's data reads from its own start, not from where the first track's bytes
  // ended.
  EXPECT_EQ(tracks[1].Data->Position(), 0);
}

}  // namespace
