/*
 * Runs TMusicPlayer against a fake audio library that records the tracks it opens in Played and
 * ends the playing track on request through EndTrack. Each case loads a container of one-byte
 * tracks, sets Random and Repeat, plays, forces a number of ends, and compares the opening order.
 * TGuiQueue holds work the player posts, so a test can run an end only after Stop or after the
 * player is gone.
 */
#include "app/MusicPlayer.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "platform/runtime/Random.h"
#include "support/FakeAudioLibrary.h"

namespace {

// One track per letter, named "track " plus the letter and holding the letter's byte, so a case
// lists its tracks as a string.
std::vector<uint8_t> Container(const std::string& letters) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> tracks;
  for (char c : letters) tracks.push_back({std::string("track ") + c, {static_cast<uint8_t>(c)}});
  return WriteMusicContainer(tracks);
}

void LoadAndPlay(TMusicPlayer& player, const std::string& letters) {
  auto bytes = Container(letters);
  player.LoadMusic(bytes.data(), bytes.size());
  player.Play();
}

// The GUI thread's queue: posted work waits here until the test runs it.
struct TGuiQueue {
  std::deque<std::function<void()>> Work;
  // Queues the work instead of running it, so the test decides when the GUI thread handles a
  // posted end.
  TMusicPlayer::TPoster Poster() {
    return [this](std::function<void()> work) { Work.push_back(std::move(work)); };
  }
  // Runs until the queue is empty, including any work queued by the work it runs.
  void RunAll() {
    while (!Work.empty()) {
      auto work = std::move(Work.front());
      Work.pop_front();
      work();
    }
  }
};

struct TPlayCase {
  const char* Name;
  std::string Tracks;
  bool Random;
  bool Repeat;
  int Ends;              // how many times the playing track reaches its end
  std::string Expected;  // tracks opened, in order
};

// The first track opens on Play and each end may open one more: "ABC" with repeat and 6 ends gives
// 1+6 = 7 opens, "ABCABCA". Without repeat, ends after C open nothing. The X track is expected not
// to open, and that stops the music even with repeat.
const TPlayCase PlayCases[] = {
    {"SequentialPlaysEachOnceThenSilence", "ABC", false, false, 5, "ABC"},
    {"RepeatStartsTheListAgain", "ABC", false, true, 6, "ABCABCA"},
    {"SingleTrackWithoutRepeat", "A", false, false, 3, "A"},
    {"SingleTrackWithRepeat", "A", false, true, 3, "AAAA"},
    {"SingleRandomTrackRepeatsEndlessly", "A", true, false, 3, "AAAA"},
    {"UnopenableTrackEndsTheMusic", "AXC", false, true, 3, "AX"},
    {"EmptyListIsSilent", "", false, true, 2, ""},
};

class MusicPlayerPlays : public ::testing::TestWithParam<TPlayCase> {};

TEST_P(MusicPlayerPlays, TracksInOrder) {
  const TPlayCase& c = GetParam();
  TFakeAudioLibrary library;
  TMusicPlayer player(&library);
  auto bytes = Container(c.Tracks);
  player.LoadMusic(bytes.data(), bytes.size());
  player.SetRandom(c.Random);
  player.SetRepeatMusic(c.Repeat);
  player.Play();
  // This player has no poster, so each end is expected to be handled before EndTrack returns.
  for (int i = 0; i < c.Ends; ++i) library.EndTrack();
  EXPECT_EQ(library.Played, c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, MusicPlayerPlays, ::testing::ValuesIn(PlayCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Eight picks cover the first track plus 7 ends. The seed is reset so the player draws the same
// Random(3) values the test drew.
TEST(MusicPlayer, RandomPicksFromTheRunTimeGeneratorWhateverRepeatSays) {
  for (bool repeat : {false, true}) {
    TFakeAudioLibrary library;
    TMusicPlayer player(&library);
    auto bytes = Container("ABC");
    player.LoadMusic(bytes.data(), bytes.size());
    player.SetRandom(true);
    player.SetRepeatMusic(repeat);
    RandSeed = 20261212;
    std::string expected;
    for (int i = 0; i < 8; ++i) expected += static_cast<char>('A' + Random(3));
    RandSeed = 20261212;
    player.Play();
    for (int i = 0; i < 7; ++i) library.EndTrack();
    EXPECT_EQ(library.Played, expected) << "repeat " << repeat;
  }
}

TEST(MusicPlayer, StopDuringATrackFreesItAndAPendingEndStartsNothing) {
  TFakeAudioLibrary library;
  TGuiQueue gui;
  TMusicPlayer player(&library, gui.Poster());
  LoadAndPlay(player, "AB");
  uint32_t channel = player.Channel();
  ASSERT_NE(channel, 0u);
  // The end arrives on the library's thread and is only posted ...
  library.EndTrack();
  EXPECT_EQ(library.Played, "A");
  ASSERT_EQ(gui.Work.size(), 1u);
  // ... the form closes before the GUI thread gets to it.
  player.Stop();
  EXPECT_TRUE(player.Stopped());
  EXPECT_EQ(player.Channel(), 0u);
  // Stop frees the playing channel exactly once, even with an end still queued.
  EXPECT_EQ(library.Freed, std::vector<uint32_t>{channel});
  gui.RunAll();
  EXPECT_EQ(library.Played, "A");
  player.Play();
  EXPECT_EQ(library.Played, "A") << "a stopped player never starts again";
}

// The player is destroyed while its end is still queued. RunAll then runs work that outlived it,
// and that work must open nothing.
TEST(MusicPlayer, PostedEndOutlivingThePlayerIsIgnored) {
  TFakeAudioLibrary library;
  TGuiQueue gui;
  {
    TMusicPlayer player(&library, gui.Poster());
    LoadAndPlay(player, "AB");
    library.EndTrack();
  }
  ASSERT_EQ(gui.Work.size(), 1u);
  gui.RunAll();  // must not touch the freed player
  EXPECT_EQ(library.Played, "A");
}

// With no library no channel opens, and Stop does not mark the player stopped.
TEST(MusicPlayer, WithoutALibraryNothingPlaysAndStopIsHarmless) {
  TMusicPlayer player(nullptr);
  LoadAndPlay(player, "AB");
  player.Stop();
  EXPECT_EQ(player.Channel(), 0u);
  EXPECT_FALSE(player.Stopped());
}

// Loading new music frees the playing channel, and the new list replaces the old one rather than
// adding to it.
TEST(MusicPlayer, ReloadingFreesThePlayingStreamBeforeItsMemory) {
  TFakeAudioLibrary library;
  TMusicPlayer player(&library);
  LoadAndPlay(player, "AB");
  uint32_t channel = player.Channel();
  auto bytes = Container("AB");
  player.LoadMusic(bytes.data(), bytes.size());
  EXPECT_EQ(library.Freed, std::vector<uint32_t>{channel});
  EXPECT_EQ(player.Tracks().size(), 2u);
}

}  // namespace
