// The audio library on the real fixtures, through SDL's dummy output (no sound card needed; it
// plays in real time, so each file is its own test case and CTest runs them side by side).
#include "platform/audio/AudioLibrary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/MusicPlayer.h"

namespace {

// A missing fixture records a failure but still returns an empty buffer, so the test goes on and
// the library is then handed no bytes.
std::vector<uint8_t> ReadFixture(const std::string& name) {
  std::ifstream in(std::string(FIXTURES_DIR) + "/media/audio/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The function-local static runs the lambda once per process, so every test shares one library.
// The dummy SDL driver is set before the load so no sound card is needed, and a failed Init turns
// the result into null, which each test's ASSERT then reports.
TAudioLibrary* Library() {
  static TAudioLibrary* library = [] {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    TAudioLibrary* lib = LoadAudioLibrary(AUDIO_LIBRARY_PATH);
    if (lib != nullptr && !lib->Init(1, 44100)) lib = nullptr;
    return lib;
  }();
  return library;
}

// Both fields are atomics because the test polls them while the end callback may write them from
// the library's own playback thread.
struct TEnds {
  std::atomic<int> Count{0};
  std::atomic<uint32_t> Channel{0};
};

// The user pointer is the TEnds given to ChannelSetSync. The callback records which channel ended
// and counts each end signal.
void CountEnd(HSYNC, BASS_DWORD channel, BASS_DWORD, void* user) {
  auto* ends = static_cast<TEnds*>(user);
  ends->Channel = channel;
  ++ends->Count;
}

// Polls every 10 ms and gives false only when the limit has passed with the predicate still false.
// The predicate is checked before the clock, so a condition met late still counts.
template <typename Pred>
bool WaitFor(Pred done, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

struct TFileCase {
  const char* File;
  // Seconds also sets the wait limit and the shortest accepted play time.
  double Seconds;  // 0: the decoders cannot open it
};

const TFileCase FileCases[] = {
    {"house_lo.mp3", 7.27},          {"house_lo.ogg", 7.105},         {"house_lo.wav", 7.105},
    {"vbr_xing_header.mp3", 3.917},  {"cbr.mp3", 0.444},              {"complete.oga", 1.089},
    {"Front_Center.wav", 1.428},     {"subset01_blocksize4096.flac", 7.0},
    {"subset60_mono.flac", 5.153},   {"8khz_5s.opus", 5.0},           {"secosmic_lo.wav", 0},
    {"test_flac.oga", 0},
};

class AudioLibraryFile : public ::testing::TestWithParam<TFileCase> {};

TEST_P(AudioLibraryFile, PlaysToItsEndAndSignalsOnceOrRefusesToOpen) {
  TAudioLibrary* library = Library();
  ASSERT_NE(library, nullptr) << "the audio library did not load or initialise";
  std::vector<uint8_t> bytes = ReadFixture(GetParam().File);
  uint32_t stream = library->StreamCreateFile(bytes.data(), bytes.size());
  if (GetParam().Seconds == 0) {
    EXPECT_EQ(stream, 0u);
    return;
  }
  ASSERT_NE(stream, 0u);
  TEnds ends;
  ASSERT_NE(library->ChannelSetSync(stream, BASS_SYNC_END, CountEnd, &ends), 0u);
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(library->ChannelPlay(stream, true));
  // For house_lo.mp3 the limit is 7270 + 5000 = 12270 ms, and the play time must reach 0.8 × 7.27
  // = 5.816 s.
  auto limit = std::chrono::milliseconds(static_cast<int>(GetParam().Seconds * 1000) + 5000);
  ASSERT_TRUE(WaitFor([&] { return ends.Count > 0; }, limit)) << "no end of stream";
  auto played = std::chrono::steady_clock::now() - start;
  // Played through, not cut short: at least most of its length went by.
  EXPECT_GE(std::chrono::duration<double>(played).count(), GetParam().Seconds * 0.8);
  // The extra 300 ms gives a second end signal time to arrive, so that the count of 1 means
  // exactly one signal.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(ends.Count, 1);
  EXPECT_EQ(ends.Channel, stream);
  EXPECT_TRUE(library->StreamFree(stream));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AudioLibraryFile, ::testing::ValuesIn(FileCases), [](const auto& info) {
  std::string name = info.param.File;
  // Test names allow only letters, digits and underscores, so house_lo.mp3 becomes house_lo_mp3.
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

TEST(AudioLibrary, FreeingAPlayingStreamFiresNoEnd) {
  TAudioLibrary* library = Library();
  ASSERT_NE(library, nullptr);
  std::vector<uint8_t> bytes = ReadFixture("complete.oga");
  uint32_t stream = library->StreamCreateFile(bytes.data(), bytes.size());
  ASSERT_NE(stream, 0u);
  TEnds ends;
  library->ChannelSetSync(stream, BASS_SYNC_END, CountEnd, &ends);
  ASSERT_TRUE(library->ChannelPlay(stream, true));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(library->StreamFree(stream));
  // The wait of 1500 ms is longer than complete.oga's 1.089 s, so an end signal that survived the
  // free would have fired by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(ends.Count, 0);
  EXPECT_FALSE(library->StreamFree(stream)) << "a freed handle is no longer valid";
}

TEST(AudioLibrary, RefusesEmptyAndGarbageData) {
  TAudioLibrary* library = Library();
  ASSERT_NE(library, nullptr);
  // The first call gives 4096 bytes of one repeated value; the second gives the same pointer with
  // a length of zero.
  std::vector<uint8_t> garbage(4096, 0x5A);
  EXPECT_EQ(library->StreamCreateFile(garbage.data(), garbage.size()), 0u);
  EXPECT_EQ(library->StreamCreateFile(garbage.data(), 0), 0u);
}

// A track the library cannot open ends the music: the next tracks never start.
TEST(AudioLibrary, PlayerStopsAtATrackTheLibraryCannotOpen) {
  TAudioLibrary* library = Library();
  ASSERT_NE(library, nullptr);
  std::atomic<int> posted{0};
  std::vector<std::function<void()>> queue;
  std::mutex queueLock;
  // The posted work is only queued here. The end-of-track handling therefore runs when the test
  // drains the queue, as the GUI thread would.
  TMusicPlayer player(library, [&](std::function<void()> work) {
    std::lock_guard lock(queueLock);
    queue.push_back(std::move(work));
    ++posted;
  });
  // cbr.mp3 ends after 0.444 s, and the next track is test_flac.oga, which the file cases above
  // expect the library to refuse.
  auto container = WriteMusicContainer(
      {{"short", ReadFixture("cbr.mp3")}, {"bad", ReadFixture("test_flac.oga")}, {"never", ReadFixture("complete.oga")}});
  player.LoadMusic(container.data(), container.size());
  player.SetRepeatMusic(true);
  player.Play();
  ASSERT_NE(player.Channel(), 0u);
  ASSERT_TRUE(WaitFor([&] { return posted > 0; }, std::chrono::seconds(5)));
  {
    std::lock_guard lock(queueLock);
    for (auto& work : queue) work();  // the GUI thread's turn
    queue.clear();
  }
  EXPECT_EQ(player.CurrentIndex(), 2);
  EXPECT_EQ(player.Channel(), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Repeat is on, yet nothing more is posted once the refused track stops the music.
  EXPECT_EQ(posted, 1);
}

// Each result is compared with whether the process already holds a library. With none held, both
// names must give null; once one is held, the loader answers with a non-null result, so the check
// holds whatever ran first.
TEST(AudioLibraryLoader, RefusesABareNameAndAMissingFile) {
  // A bare name would let the dynamic loader search the current folder and the library path.
  EXPECT_EQ(LoadAudioLibrary("libbass.so") == nullptr, LoadedAudioLibrary() == nullptr);
  EXPECT_EQ(LoadAudioLibrary("/nonexistent/libbass.so") == nullptr, LoadedAudioLibrary() == nullptr);
}

}  // namespace
