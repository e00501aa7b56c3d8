// Shows damaged so that a record number asked for put the cursor back on a record already passed
// (found by fuzzing the show reader): each is played as the player reads it, through the data
// module and the show's logic, and reaches its end; a walk over its table ends too.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/DataModule.h"
#include "app/SlideShow.h"
#include "platform/gui/Label.h"
#include "platform/gui/Timer.h"
#include "support/ScratchDir.h"
#include "tables/datasets/DbDataset.h"
#include "tables/engine/DataManager.h"

namespace {

namespace fs = std::filesystem;

class TBlindView : public TSlideView {
public:
  void CaptureTransitionSource() override {}
  void LoadJpeg(TStream&) override {}
  void StartTransition(TTransitionType, int) override {}
  void SetBackground(TColor) override {}
};

class TEndingHost : public TSlideHost {
public:
  void Close() override {
    Show->Closed();
    Closed = true;
  }
  TSlideShow* Show = nullptr;
  bool Closed = false;
};

// A show that never ends would hold the whole run up: past a generous limit the process ends
// (SIGALRM), which fails the test.
struct TWatchdog {
  TWatchdog() { alarm(600); }
  ~TWatchdog() { alarm(0); }
};

class DamagedShow : public ::testing::TestWithParam<const char*> {};

TEST_P(DamagedShow, PlaysToItsEndAndItsTableWalkEnds) {
  TWatchdog watchdog;
  TScratchDir scratch;
  // Read-only as a self-contained show is opened, read-write as a named show file is.
  for (bool readOnly : {true, false}) {
    SCOPED_TRACE(readOnly ? "read-only" : "read-write");
    const std::string file = scratch.Copy(std::string(FIXTURES_DIR) + "/damaged-shows/" + GetParam(),
                                          std::string(readOnly ? "ro-" : "rw-") + GetParam());
    TDataModuleView module(nullptr);
    ASSERT_TRUE(module.OpenShow(file, readOnly));
    const int records = module.RecordCount();
    {
      TBlindView view;
      TEndingHost host;
      TLabel caption(nullptr, nullptr);
      TTimer timer;
      TSlideShow show(nullptr, module, view, host, caption, timer, nullptr);
      host.Show = &show;
      testing::internal::CaptureStderr();
      try {
        show.Start();
        // Without Loop the show closes after its last slide; each tick moves at least one record.
        for (int tick = 0; tick <= records && !host.Closed; ++tick) show.TimerTick();
      } catch (const std::exception&) {
        // A show with nothing readable ends at its start, as a show with no data.
        host.Closed = true;
      }
      testing::internal::GetCapturedStderr();
      EXPECT_TRUE(host.Closed) << "the show reached its end";
    }
    // Asking the record number at each step, as the show does, never sends the walk back.
    int steps = 0, last = 0;
    try {
      for (module.First(); !module.Eof() && steps <= records; module.Next(), ++steps) {
        const int recNo = module.RecNo();
        EXPECT_GT(recNo, last) << "step " << steps;
        last = recNo;
      }
    } catch (const std::exception&) {
      // A record that cannot be read ends the walk with an error, which is fine.
    }
    EXPECT_LE(steps, records);
    module.tb().Close();
    FreeAllDataManagers();
  }
}

INSTANTIATE_TEST_SUITE_P(Fuzzed, DamagedShow,
                         ::testing::Values("loops-3.show", "loops-at-start.show", "loops-in-next-slide.show"),
                         [](const auto& info) {
                           std::string name = info.param;
                           name = name.substr(0, name.find('.'));
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
