#pragma once
// An audio library that plays nothing and records what it is asked to do.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/audio/AudioLibrary.h"

// Each track's audio is one byte, its letter; a track whose byte is 'X' cannot be opened.
class TFakeAudioLibrary : public TAudioLibrary {
public:
  bool Init(int, uint32_t) override { return true; }
  uint32_t StreamCreateFile(const void* data, uint64_t length) override {
    char letter = length > 0 ? *static_cast<const char*>(data) : '?';
    Played += letter;
    if (letter == 'X') return 0;
    uint32_t handle = FNext++;
    FStreams[handle] = {};
    return handle;
  }
  uint32_t ChannelSetSync(uint32_t channel, uint32_t type, BASS_SYNCPROC* proc, void* user) override {
    EXPECT_EQ(type, BASS_SYNC_END);
    FStreams.at(channel) = {proc, user};
    return 1000 + channel;
  }
  bool ChannelPlay(uint32_t channel, bool restart) override {
    EXPECT_TRUE(restart);
    Playing = channel;
    return true;
  }
  bool StreamFree(uint32_t stream) override {
    Freed.push_back(stream);
    if (Playing == stream) Playing = 0;
    return FStreams.erase(stream) == 1;
  }
  // The playing track reaches its end: the library calls the sync once.
  void EndTrack() {
    if (Playing == 0) return;
    uint32_t ended = Playing;
    Playing = 0;
    auto [proc, user] = FStreams.at(ended);
    ASSERT_NE(proc, nullptr);
    proc(1000 + ended, ended, 0, user);
  }

  std::string Played;  // letters of every track the player asked to open, in order
  std::vector<uint32_t> Freed;
  uint32_t Playing = 0;

private:
  uint32_t FNext = 1;
  std::map<uint32_t, std::pair<BASS_SYNCPROC*, void*>> FStreams;
};

