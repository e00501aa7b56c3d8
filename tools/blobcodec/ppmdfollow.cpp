// ppmdfollow ORDER MB INPUT PACKED [SLICE]
//
// For work on the PPM model: runs our encoder over the first SLICE bytes of INPUT (default
// 819,200 at order 5 and 1,638,400 otherwise, the slices of the two strong levels) and, at
// every coding step, checks that the code value of PACKED's first chunk (another coder's
// stream in the chunk format of the strong levels) lies inside the interval our step codes.
// The first step where it does not is where the two models part (at the latest: a step whose
// estimate differs only a little may still hold the code value, the next ones will not).
// Reports that step: which input byte, the how-many-th step of that byte, its kind (binary
// context, context with several symbols, context with excluded symbols), the context's order
// and counts, our interval and the count the other stream holds there, with the steps just
// before it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/runtime/ByteCodec.h"
#include "platform/runtime/Exception.h"
#include "storage/PpmdModel.h"
#include "storage/PpmdRangeCoder.h"

namespace {

std::vector<std::uint8_t> ReadAll(const char* path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw Exception(std::string("cannot read ") + path);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

struct TStepRecord {
  std::size_t Byte;
  unsigned StepOfByte;
  TPpmdModel::TStepView View;
  std::uint32_t Start, Size, Total, Count;
};

std::string Describe(const TStepRecord& r) {
  const TPpmdModel::TStepView& v = r.View;
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, "byte %zu step %u: order %u (fall %d) ", r.Byte, r.StepOfByte, v.Order,
                        v.OrderFall);
  std::string s(buf, static_cast<std::size_t>(n));
  if (v.NumStats == 1) {
    n = std::snprintf(buf, sizeof buf,
                      "binary: symbol %02x freq %u, suffix %u symbols, estimate [%u][%u] = %u (escape %u); %s",
                      v.Symbol, v.Freq, v.SuffixNumStats, v.BinRow, v.BinColumn, v.BinSumm,
                      (1u << 14) - v.BinSumm, r.Start == 0 ? "symbol" : "escape");
  } else if (r.StepOfByte == 0) {
    n = std::snprintf(buf, sizeof buf, "full: %u symbols, total %u, suffix %u symbols", v.NumStats, v.SummFreq,
                      v.SuffixNumStats);
  } else if (v.NumStats == 256) {
    n = std::snprintf(buf, sizeof buf, "masked order-0: %u symbols, %u excluded", v.NumStats, v.NumMasked);
  } else {
    n = std::snprintf(buf, sizeof buf,
                      "masked: %u symbols (%u excluded, total %u), suffix %u symbols, SEE [%u][%u] summ %u shift %u",
                      v.NumStats, v.NumMasked, v.SummFreq, v.SuffixNumStats, v.SeeRow, v.SeeColumn, v.SeeSumm,
                      v.SeeShift);
  }
  s.append(buf, static_cast<std::size_t>(n));
  n = std::snprintf(buf, sizeof buf, "\n    codes [%u, %u) of %u; the other stream holds %u", r.Start, r.Start + r.Size,
                    r.Total, r.Count);
  s.append(buf, static_cast<std::size_t>(n));
  return s;
}

// Follows the other stream with a decoder that is told, step by step, what our encoder codes.
class TFollower : public TPpmdStepObserver {
public:
  TFollower(const TPpmdModel& model, const std::uint8_t* coded, std::size_t size) : FModel(model), FRc(coded, size) {}

  void StartByte(std::size_t byte) {
    FByte = byte;
    FStepOfByte = 0;
  }

  void OnStep(std::uint32_t start, std::uint32_t size, std::uint32_t total) override {
    TStepRecord r{FByte, FStepOfByte++, FModel.CurrentStep(), start, size, total, 0};
    r.Count = FRc.GetCurrentCount(total);
    FHistory.push_back(r);
    if (FHistory.size() > 12) FHistory.pop_front();
    FSteps++;
    if (r.Count < start || r.Count >= start + size) throw TParted{};
    FRc.Decode(start, size);
  }

  struct TParted {};

  std::size_t Steps() const { return FSteps; }
  std::size_t Consumed() const { return FRc.Consumed(); }
  const std::deque<TStepRecord>& History() const { return FHistory; }

private:
  const TPpmdModel& FModel;
  TPpmdRangeDecoder FRc;
  std::size_t FByte = 0;
  unsigned FStepOfByte = 0;
  std::size_t FSteps = 0;
  std::deque<TStepRecord> FHistory;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: ppmdfollow ORDER MB INPUT PACKED [SLICE]\n");
    return 1;
  }
  try {
    const unsigned order = static_cast<unsigned>(std::atoi(argv[1]));
    const unsigned mb = static_cast<unsigned>(std::atoi(argv[2]));
    std::vector<std::uint8_t> input = ReadAll(argv[3]);
    const std::vector<std::uint8_t> packed = ReadAll(argv[4]);
    const std::size_t slice = argc == 6 ? std::strtoul(argv[5], nullptr, 10) : order == 5 ? 819200 : 1638400;
    if (input.size() > slice) input.resize(slice);
    if (packed.size() < 8) throw Exception("packed value too short");
    const std::uint32_t length = GetLE<std::uint32_t>(packed.data());
    if (length < 4 || length > packed.size() - 4) throw Exception("bad chunk length");
    TPpmdModel model;
    if (order < 2 || order > TPpmdModel::MAX_O || mb < 1 || mb > 256 || !model.Start(order, mb << 20))
      throw Exception("bad order or memory size");

    std::vector<std::uint8_t> out(input.size() + input.size() / 4 + 1024);
    TPpmdRangeEncoder rc(out.data(), out.size());
    TFollower follower(model, packed.data() + 8, length - 4);
    rc.SetObserver(&follower);
    std::size_t i = 0;
    try {
      for (; i <= input.size(); i++) {
        follower.StartByte(i);
        model.EncodeSymbol(rc, i < input.size() ? input[i] : -1);
      }
    } catch (const TFollower::TParted&) {
      std::printf("parts at input byte %zu (%02x), coding step %zu, %zu coded bytes read, %u model restarts\n", i,
                  i < input.size() ? input[i] : 0xFFu, follower.Steps() - 1, follower.Consumed(),
                  model.MemoryRestarts());
      for (const TStepRecord& r : follower.History()) std::printf("  %s\n", Describe(r).c_str());
      return 2;
    }
    std::printf("follows all %zu input bytes and the end marker (%zu steps, %u model restarts)\n", input.size(),
                follower.Steps(), model.MemoryRestarts());
    return 0;
  } catch (const Exception& e) {
    std::fprintf(stderr, "ppmdfollow: %s\n", e.Message().c_str());
    return 1;
  }
}
