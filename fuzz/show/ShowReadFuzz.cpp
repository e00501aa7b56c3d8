// The slideshow's whole reading path over a show database: the data module opens table "Data"
// through "ixOrder", the show runs over every record as its timer would drive it (options
// parsed, pictures decoded and drawn, the music container read, captions set), and then every
// field and BLOB of every record is read.
//
// Input: a show database file image. Under libFuzzer the mutator recomputes the container's
// header and page checksums after most mutations (seven in eight; none when the environment has
// SHOW_FUZZ_CHECKSUMS=keep), so that mutations reach the tables instead of stopping at the
// checksum checks. Saved inputs carry their checksums, so they replay as they are anywhere.
// The last reserved byte of the container header chooses the open: odd read-only (a show inside
// the executable), even read-write (a named show file, which the engine may upkeep).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "../common/ContainerChecksums.h"
#include "../common/FuzzInputFile.h"
#include "../common/RepairingMutator.h"
#include "../common/ShowPicture.h"
#include "app/DataModule.h"
#include "app/SlideShow.h"
#include "platform/db/Field.h"
#include "tables/datasets/DbBlobStream.h"
#include "tables/datasets/DbDataset.h"

namespace {

constexpr int kMaxRecords = 64;

void Say(const std::string& what)
{
  if (std::getenv("SHOW_FUZZ_VERBOSE"))
    std::fprintf(stderr, "%s\n", what.c_str());
}

class TFuzzView : public TSlideView {
public:
  TFuzzView()
  {
    FView.SetAutoFit(true);
    FView.SetClientSize(48, 32);
  }
  void CaptureTransitionSource() override {}
  void LoadJpeg(TStream& stream) override
  {
    ShowPicture(FView, FCanvas, stream);
    Say(FView.IO().LoadError() ? "picture: not loaded"
                               : "picture: " + std::to_string(FView.Picture().Width()) + " x " +
                                     std::to_string(FView.Picture().Height()));
  }
  void StartTransition(TTransitionType, int) override {}
  void SetBackground(TColor color) override { FView.SetBackground(color); }

private:
  TImageView FView;
  TBitmapWindowCanvas FCanvas;
};

class TFuzzHost : public TSlideHost {
public:
  void Close() override
  {
    bool canClose = true;
    Show->CloseQuery(canClose);
    if (!canClose)
      return;
    Show->Closed();
    Closed = true;
  }
  TSlideShow* Show = nullptr;
  bool Closed = false;
};

// The show as its timer drives it: the start, then a tick per record until it closes (or a
// looping show starts again), one step back on the way.
void RunShow(TDataModuleView& module)
{
  TFuzzView view;
  TFuzzHost host;
  TLabel caption(nullptr, nullptr);
  TTimer timer;
  timer.SetInterval(3000);
  TSlideShow show(nullptr, module, view, host, caption, timer, nullptr);
  host.Show = &show;
  show.Start();
  int last = module.RecNo();
  for (int tick = 0; tick < kMaxRecords && !host.Closed; ++tick) {
    show.TimerTick();
    if (tick == 1 && !host.Closed)
      show.PrevImage();
    if (module.RecNo() < last)
      break;  // a looping show has started again
    last = module.RecNo();
  }
  if (!host.Closed)
    host.Close();
}

void ReadEveryField(TDbTable& table)
{
  std::vector<uint8_t> buffer(4096);
  table.First();
  int record = 0;
  for (; record < kMaxRecords && !table.Eof(); ++record) {
    for (const auto& field : table.Fields()) {
      (void)field->AsString();
      if (dynamic_cast<TBlobField*>(field.get()) != nullptr) {
        TDbBlobStream blob(field.get(), bmRead);
        while (blob.Read(buffer.data(), int64_t(buffer.size())) > 0) {
        }
      }
    }
    table.Next();
  }
  Say("records read: " + std::to_string(record));
}

}  // namespace

#ifdef FUZZING_ENGINE
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
  return MutateAndRepair(data, size, maxSize, seed, "SHOW_FUZZ_CHECKSUMS", FixContainerChecksums);
}
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const int64_t header = ContainerHeaderOffset(data, size);
  const bool readOnly = header >= 0 && (data[header + kHeaderSize - 1] & 1) != 0;
  const std::string path = FuzzInputFile("fuzz_show", data, size);
  try {
    TDataModuleView module(nullptr);
    if (!module.OpenShow(path, readOnly)) {
      Say("no container");
      return 0;
    }
    try {
      RunShow(module);
    } catch (const std::exception& e) {
      Say(std::string("show stopped: ") + e.what());
      // The show stops on a record it cannot read, as the application does; read the rest anyway.
    }
    ReadEveryField(module.tb());
  } catch (const std::exception& e) {
    Say(std::string("refused: ") + e.what());
    // A show that cannot be opened or read is refused with an error, which is fine.
  }
  return 0;
}
