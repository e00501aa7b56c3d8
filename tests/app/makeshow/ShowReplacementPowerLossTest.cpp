// A show in parts replaced by a new one in parts, with a power loss at any moment of the move, on
// a file system that does not keep name changes in order: what is left under the show's name is
// the earlier show, whole, or the new one, whole.
#include "ShowReplacement.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "storage/container/HugeFile.h"
#include "storage/container/SingleFileSystem.h"
#include "support/ScratchDir.h"
#include "../../storage/PowerLossRecorder.h"

namespace {

namespace fs = std::filesystem;

// A container at path holding one inner file of the given size, in parts of 1 MB.
void MakeShowFile(const fs::path& path, size_t size, char fill) {
  TESingleFileSystem show(path.string(), kModeCreate, false, "", "", "", 4096, 8, -1);
  const int h = show.FileOpen("Data", kModeCreate);
  ASSERT_GE(h, 0);
  const std::string bytes(size, fill);
  ASSERT_EQ(show.FileWrite(h, bytes.data(), int(bytes.size())), int(bytes.size()));
  show.FileClose(h);
  show.Close();
}

// The logical bytes of the show at path, through its whole chain of parts; empty when a part is
// missing or the first part is no show.
std::string ShowBytes(const fs::path& path) {
  TESFSHugeFile show(path.string(), true, false, false, -1, false);
  if (!show.Open(false, false)) return {};
  std::string bytes(size_t(show.GetSize()), '\0');
  if (show.Read(bytes.data(), int(bytes.size())) != int(bytes.size())) return {};
  return bytes;
}

TEST(MakeshowPowerLoss, AShowInPartsReplacedIsTheEarlierOrTheNewOneWhole) {
  TScratchDir scratch;
  const fs::path folder = scratch.Dir / "shows";
  fs::create_directories(folder);
  const fs::path target = folder / "holiday";
  const int64_t limit = ESFSNewPartSizeLimit;
  ESFSNewPartSizeLimit = 1 << 20;
  MakeShowFile(target, 2500 << 10, 'e');
  ASSERT_EQ(ShowPartNames(target).size(), 3u);
  const std::string earlier = ShowBytes(target);
  ASSERT_FALSE(earlier.empty());
  std::vector<std::pair<std::string, fs::path>> states;
  std::string made;
  {
    TShowReplacement replacement(target);
    MakeShowFile(replacement.StagedShow(), 1500 << 10, 'n');
    ASSERT_EQ(ShowPartNames(replacement.StagedShow()), (std::vector<std::string>{"holiday", "holiday3"}));
    made = ShowBytes(replacement.StagedShow());
    TPowerLossRecorder recorder(folder, scratch.Dir / "states", TPowerLossRecorder::TNames::InAnyOrder);
    replacement.Commit();
    states = recorder.States;
  }
  ESFSNewPartSizeLimit = limit;
  ASSERT_FALSE(made.empty());
  EXPECT_EQ(ShowBytes(target), made);
  int asEarlier = 0, asMade = 0;
  for (const auto& [what, state] : states) {
    const std::string bytes = ShowBytes(state / "holiday");
    if (bytes == earlier) {
      ++asEarlier;
    } else if (bytes == made) {
      ++asMade;
    } else {
      std::string names;
      for (const auto& entry : fs::directory_iterator(state)) names.append(" ").append(entry.path().filename().string());
      ADD_FAILURE() << "power lost " << what << " (" << state.filename().string() << "): neither show, but" << names;
    }
  }
  EXPECT_GT(asEarlier, 0);
  EXPECT_GT(asMade, 0);
  std::printf("%zu power-loss states: %d the earlier show, %d the new one\n", states.size(), asEarlier, asMade);
}

}  // namespace
