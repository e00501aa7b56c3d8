// The audio library loaded on a thread of its own: the show's players use it as they would the
// library itself, each call waiting for the load; a load that gives nothing leaves them silent.
// The load runs only once asked: by Start, by a player that has tracks, or by a call.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "app/AudioLibraryLoad.h"
#include "app/MusicPlayer.h"
#include "support/FakeAudioLibrary.h"

namespace {

// A music container of one track whose audio is the byte 'a' (see MusicContainer.h).
std::vector<uint8_t> OneTrack() { return WriteMusicContainer({{"a.mp3", {'a'}}}); }

TEST(AudioLibraryLoad, CallsWaitForASlowLoadAndThenReachTheLibrary) {
  TFakeAudioLibrary fake;
  std::atomic<bool> loaded = false;
  TAudioLibraryLoad load([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    loaded = true;
    return &fake;
  });
  TMusicPlayer player(&load);
  const std::vector<uint8_t> music = OneTrack();
  player.LoadMusic(music.data(), music.size());
  player.Play();  // made while the library was still loading
  EXPECT_TRUE(loaded);
  EXPECT_EQ(fake.Played, "a");
  EXPECT_NE(fake.Playing, 0u);
  EXPECT_EQ(load.Library(), &fake);
}

TEST(AudioLibraryLoad, ALoadThatGivesNothingOrFailsLeavesTheMusicSilent) {
  for (bool throws : {false, true}) {
    TAudioLibraryLoad load([throws]() -> TAudioLibrary* {
      if (throws) throw std::runtime_error("cannot load");
      return nullptr;
    });
    TMusicPlayer player(&load);
    const std::vector<uint8_t> music = OneTrack();
    player.LoadMusic(music.data(), music.size());
    player.Play();
    EXPECT_EQ(player.Channel(), 0u) << throws;
    EXPECT_EQ(load.Library(), nullptr);
    EXPECT_FALSE(load.Init(1, 44100));
    EXPECT_FALSE(load.ChannelPlay(1, true));
    EXPECT_FALSE(load.StreamFree(1));
    EXPECT_EQ(load.ChannelSetSync(1, BASS_SYNC_END, nullptr, nullptr), 0u);
  }
}

TEST(AudioLibraryLoad, APlayerWithTracksStartsTheLoadBeforeItPlays) {
  TFakeAudioLibrary fake;
  std::atomic<bool> started = false;
  TAudioLibraryLoad load([&] {
    started = true;
    return &fake;
  });
  TMusicPlayer player(&load);
  player.LoadMusic(nullptr, 0);  // no tracks: nothing to get ready for
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(started);
  const std::vector<uint8_t> music = OneTrack();
  player.LoadMusic(music.data(), music.size());
  for (int i = 0; i < 500 && !started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(started) << "started by the tracks, before any call";
  EXPECT_EQ(fake.Played, "");
}

TEST(AudioLibraryLoad, GoingAwayWaitsForAStartedLoadAndStartsNone) {
  std::atomic<bool> finished = false;
  {
    TAudioLibraryLoad load([&]() -> TAudioLibrary* {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      finished = true;
      return nullptr;
    });
    load.Start();
    load.Start();  // once is enough
  }
  EXPECT_TRUE(finished) << "a load still running could start the library while the program shuts down";
  bool ran = false;
  {
    TAudioLibraryLoad never([&]() -> TAudioLibrary* {
      ran = true;
      return nullptr;
    });
  }
  EXPECT_FALSE(ran);
}

}  // namespace
