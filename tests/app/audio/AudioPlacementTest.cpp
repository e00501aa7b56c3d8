// Where the show's audio library comes from. The loader keeps the first library it loads for the
// whole process, so the cases that must load nothing come first in this file.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "app/StartShow.h"
#include "platform/audio/AudioLibrary.h"
#include "support/MemorySlideTable.h"

namespace {

std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Entries of the private temporary folder the tests give the process.
int TempEntries() {
  int n = 0;
  if (DIR* d = opendir(std::getenv("TMPDIR"))) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
    closedir(d);
  }
  return n;
}

class AudioPlacement : public ::testing::Test {
protected:
  void SetUp() override {
    std::string dir = std::string(TEST_BINARY_DIR) + "/tmp-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    FTemp = dir;
    setenv("TMPDIR", FTemp.c_str(), 1);
  }
  void TearDown() override { rmdir(FTemp.c_str()); }
  std::string FTemp;
};

TEST_F(AudioPlacement, ADatabaseNamedOnTheCommandLineIsNeverRun) {
  ASSERT_EQ(FindAudioLibrary(), "") << "this check needs no library beside the test or in the system";
  TMemorySlideTable table({{"", "", ""}});
  table.Layer = ReadFile(AUDIO_LIBRARY_PATH);
  EXPECT_EQ(PlaceAudioLibrary(table, false), nullptr);
  EXPECT_EQ(LoadedAudioLibrary(), nullptr);
  EXPECT_EQ(TempEntries(), 0);
}

TEST_F(AudioPlacement, DamagedOrMissingLayerLoadsNothingAndLeavesNoFile) {
  for (std::string layer : {std::string(), std::string("not a library"), ReadFile(AUDIO_LIBRARY_PATH).substr(0, 4096)}) {
    TMemorySlideTable table({{"", "", ""}});
    table.Layer = layer;
    EXPECT_EQ(ExtractAudioLibrary(table), nullptr) << layer.size();
    EXPECT_EQ(TempEntries(), 0);
  }
  EXPECT_EQ(LoadedAudioLibrary(), nullptr);
}

TEST_F(AudioPlacement, TheExecutablesOwnShowBringsItsLibrary) {
  TMemorySlideTable table({{"", "", ""}, {"", "x", "slide"}});
  table.Layer = ReadFile(AUDIO_LIBRARY_PATH);
  table.Next();  // the show may stand anywhere: the library is read from the project record
  TAudioLibrary* library = PlaceAudioLibrary(table, true);
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(LoadedAudioLibrary(), library);
  EXPECT_EQ(TempEntries(), 0) << "the extracted file is removed once loaded";
}

}  // namespace
