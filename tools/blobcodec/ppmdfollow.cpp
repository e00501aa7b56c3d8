// ppmdfollow ORDER MB INPUT PACKED [SLICE] [--shift STEP,START,TOTAL[,SIZE]]... [--probe STEPS [RANGE]]
//            [--dump FROM,TO] [--bincell ROW,COLUMN] [--restarts]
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
//
// --shift moves the interval the follower checks at one coding step (the model is left as it
// is): START is added to the low end; TOTAL to the total, and for an escape (an interval that
// ends at the total) also to the size; SIZE to the size of a symbol's interval. It answers "had this step been estimated that much
// higher or lower, would the streams go on together?".
// --probe tries every such shift on each of the last STEPS steps up to the parting one (START
// or SIZE within +-RANGE, default 400; TOTAL within +-6 while START is within +-8) and lists the shifts
// that follow the other stream furthest: a single estimate that is off shows up as one step
// with one shift that carries the streams far beyond the parting.
// --dump prints the steps FROM..TO as they pass; --bincell prints every step that uses that
// binary-context cell (to follow the history of one estimate). --restarts codes the whole
// slice without following and prints the input byte after which the model ran out of memory
// and started afresh, each time it did (to compare with the other stream's restart points).
//
// Exit status: 0 the streams go together to the end, 3 they part (reported), 1 a failure such
// as an unreadable file, 2 a command line it cannot take.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/runtime/CommandLine.h"
#include "platform/runtime/ByteCodec.h"
#include "platform/runtime/Exception.h"
#include "storage/compression/PpmdModel.h"
#include "storage/compression/PpmdRangeCoder.h"

namespace {

std::vector<std::uint8_t> ReadAll(const char* path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw Exception(std::string("cannot read ") + path);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

struct TStepRecord {
  std::size_t Step;
  std::size_t Byte;
  unsigned StepOfByte;
  TPpmdModel::TStepView View;
  std::uint32_t Start, Size, Total, Count;
};

std::string Describe(const TStepRecord& r) {
  const TPpmdModel::TStepView& v = r.View;
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, "step %zu (byte %zu, its step %u): order %u (fall %d) ", r.Step, r.Byte,
                        r.StepOfByte, v.Order, v.OrderFall);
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

// A change of the interval checked at one coding step.
struct TShift {
  std::size_t Step;
  long Start, Total, Size;
};

// Follows the other stream with a decoder that is told, step by step, what our encoder codes.
class TFollower : public TPpmdStepObserver {
public:
  TFollower(const TPpmdModel& model, const std::uint8_t* coded, std::size_t size, const std::vector<TShift>& shifts)
      : FModel(model), FRc(coded, size), FShifts(shifts) {}

  // Prints the steps from..to as they pass, and every step that uses binary cell [row][column].
  void Trace(std::size_t from, std::size_t to, long row, long column) {
    FTraceFrom = from;
    FTraceTo = to;
    FTraceRow = row;
    FTraceColumn = column;
  }

  void StartByte(std::size_t byte) {
    FByte = byte;
    FStepOfByte = 0;
  }

  void OnStep(std::uint32_t start, std::uint32_t size, std::uint32_t total) override {
    if (FCountOnly) {
      FSteps++;
      return;
    }
    for (const TShift& sh : FShifts)
      if (sh.Step == FSteps) {
        const bool escape = start + size == total;
        start = static_cast<std::uint32_t>(static_cast<long>(start) + sh.Start);
        total = static_cast<std::uint32_t>(static_cast<long>(total) + sh.Total);
        if (escape) size = total - start;
        else size = static_cast<std::uint32_t>(static_cast<long>(size) + sh.Size);
        if (start >= total || size == 0 || start + size > total || total > (1u << 16))
          throw Exception("shift at step " + std::to_string(FSteps) + " gives no valid interval");
      }
    TStepRecord r{FSteps, FByte, FStepOfByte++, FModel.CurrentStep(), start, size, total, 0};
    r.Count = FRc.GetCurrentCount(total);
    FHistory.push_back(r);
    if (FHistory.size() > 12) FHistory.pop_front();
    if ((FSteps >= FTraceFrom && FSteps <= FTraceTo) ||
        (r.View.NumStats == 1 && static_cast<long>(r.View.BinRow) == FTraceRow &&
         static_cast<long>(r.View.BinColumn) == FTraceColumn))
      std::printf("  %s\n", Describe(r).c_str());
    FSteps++;
    if (r.Count < start || r.Count >= start + size) throw TParted{};
    FRc.Decode(start, size);
  }

  struct TParted {};
  bool FCountOnly = false;  // count the steps, check nothing

  std::size_t Steps() const { return FSteps; }
  std::size_t Consumed() const { return FRc.Consumed(); }
  const std::deque<TStepRecord>& History() const { return FHistory; }

private:
  const TPpmdModel& FModel;
  TPpmdRangeDecoder FRc;
  const std::vector<TShift>& FShifts;
  std::size_t FByte = 0;
  unsigned FStepOfByte = 0;
  std::size_t FSteps = 0;
  std::deque<TStepRecord> FHistory;
  std::size_t FTraceFrom = SIZE_MAX, FTraceTo = 0;
  long FTraceRow = -1, FTraceColumn = -1;
};

struct TRun {
  bool Whole;              // followed every byte and the end marker
  std::size_t Byte;        // the byte being coded where the streams part
  std::size_t Step;        // the parting coding step (or the number of steps)
  std::size_t Consumed;    // coded bytes read
  unsigned Restarts;
  std::deque<TStepRecord> History;
};

struct TTrace {
  std::size_t From = SIZE_MAX, To = 0;
  long Row = -1, Column = -1;
  bool Restarts = false;
};

TRun Follow(TPpmdModel& model, unsigned order, std::uint32_t memory, const std::vector<std::uint8_t>& input,
            const std::uint8_t* coded, std::size_t codedSize, const std::vector<TShift>& shifts,
            const TTrace& trace = {}) {
  if (!model.Start(order, memory)) throw Exception("model memory not available");
  std::vector<std::uint8_t> out(input.size() + input.size() / 4 + 1024);
  TPpmdRangeEncoder rc(out.data(), out.size());
  TFollower follower(model, coded, codedSize, shifts);
  follower.Trace(trace.From, trace.To, trace.Row, trace.Column);
  follower.FCountOnly = trace.Restarts;
  rc.SetObserver(&follower);
  std::size_t i = 0;
  try {
    for (; i <= input.size(); i++) {
      follower.StartByte(i);
      const unsigned restarts = model.MemoryRestarts();
      model.EncodeSymbol(rc, i < input.size() ? input[i] : -1);
      if (trace.Restarts && model.MemoryRestarts() != restarts)
        std::printf("model restart in the update after input byte %zu\n", i);
    }
  } catch (const TFollower::TParted&) {
    return {false, i, follower.Steps() - 1, follower.Consumed(), model.MemoryRestarts(), follower.History()};
  }
  return {true, i, follower.Steps(), follower.Consumed(), model.MemoryRestarts(), {}};
}

const char* const Usage =
    "usage: ppmdfollow ORDER MB INPUT PACKED [SLICE] [--shift STEP,START,TOTAL[,SIZE]]... [--probe STEPS [RANGE]]\n"
    "                  [--dump FROM,TO] [--bincell ROW,COLUMN] [--restarts]\n"
    "Runs our PPM encoder over INPUT and reports the first coding step where PACKED's code value\n"
    "leaves our interval (a work tool; see tools/blobcodec/FOLLOWING.md).\n"
    "  ORDER MB     the model's order (2..64) and memory in megabytes (1..256)\n"
    "  SLICE        input bytes to code (default: 819200 at order 5, else 1638400)\n"
    "  --shift      move the interval checked at one step (repeatable)\n"
    "  --probe      try every single shift over the last STEPS steps (START within +-RANGE)\n"
    "  --dump       print the steps FROM..TO; --bincell: every use of one binary-context cell\n"
    "  --restarts   code without following; print where the model restarts\n"
    "  -h, --help   this text\n"
    "Exit status: 0 followed to the end, 3 the streams part, 1 failed, 2 a wrong command line.\n";

struct TArgs {
  unsigned Order = 0, Mb = 0;
  std::string Input, Packed;
  std::size_t Slice = 0;
  std::vector<TShift> Shifts;
  long ProbeSteps = -1, ProbeRange = 400;
  TTrace Trace;
  bool Help = false;
};

// A whole decimal number in [low, high]; EUsageError naming what it is for otherwise.
long long Number(const std::string& text, long long low, long long high, const std::string& what) {
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < low || value > high)
    throw EUsageError(what + ": '" + text + "' is not a number of " + std::to_string(low) + ".." +
                      std::to_string(high));
  return value;
}

TArgs Parse(const std::vector<std::string>& args) {
  TArgs a;
  std::vector<std::string> plain;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& arg = args[i];
    if (IsHelpArgument(arg)) {
      a.Help = true;
      return a;
    } else if (arg == "--shift") {
      TShift sh{};
      if (std::sscanf(OptionValue(args, i).c_str(), "%zu,%ld,%ld,%ld", &sh.Step, &sh.Start, &sh.Total, &sh.Size) < 3)
        throw EUsageError("--shift: STEP,START,TOTAL[,SIZE], not '" + args[i] + "'");
      a.Shifts.push_back(sh);
    } else if (arg == "--dump") {
      if (std::sscanf(OptionValue(args, i).c_str(), "%zu,%zu", &a.Trace.From, &a.Trace.To) != 2)
        throw EUsageError("--dump: FROM,TO, not '" + args[i] + "'");
    } else if (arg == "--restarts") {
      a.Trace.Restarts = true;
    } else if (arg == "--bincell") {
      if (std::sscanf(OptionValue(args, i).c_str(), "%ld,%ld", &a.Trace.Row, &a.Trace.Column) != 2)
        throw EUsageError("--bincell: ROW,COLUMN, not '" + args[i] + "'");
    } else if (arg == "--probe") {
      a.ProbeSteps = static_cast<long>(Number(OptionValue(args, i), 0, 1000000, "--probe"));
      if (i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] != '-')
        a.ProbeRange = static_cast<long>(Number(args[++i], 0, 1000000, "--probe's RANGE"));
    } else if (arg.size() > 1 && arg[0] == '-') {
      throw EUsageError("unknown option " + arg);
    } else {
      plain.push_back(arg);
    }
  }
  const char* const names[] = {"ORDER", "MB", "INPUT", "PACKED"};
  if (plain.size() < 4) throw EUsageError(std::string("no ") + names[plain.size()] + " given");
  if (plain.size() > 5) throw EUsageError("too many arguments: '" + plain[5] + "'");
  a.Order = static_cast<unsigned>(Number(plain[0], 2, TPpmdModel::MAX_O, "ORDER"));
  a.Mb = static_cast<unsigned>(Number(plain[1], 1, 256, "MB"));
  a.Input = plain[2];
  a.Packed = plain[3];
  a.Slice = plain.size() == 5 ? static_cast<std::size_t>(Number(plain[4], 1, INT32_MAX, "SLICE"))
                              : a.Order == 5 ? 819200 : 1638400;
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  TArgs args;
  int status = 0;
  if (!ReadCommandLine(argc, argv, "ppmdfollow", Usage, Parse, args, status)) return status;
  try {
    const unsigned order = args.Order;
    std::vector<std::uint8_t> input = ReadAll(args.Input.c_str());
    const std::vector<std::uint8_t> packed = ReadAll(args.Packed.c_str());
    const std::size_t slice = args.Slice;
    const std::vector<TShift>& shifts = args.Shifts;
    const long probeSteps = args.ProbeSteps, probeRange = args.ProbeRange;
    TTrace& trace = args.Trace;
    if (input.size() > slice) input.resize(slice);
    if (packed.size() < 8) throw Exception("packed value too short");
    const std::uint32_t length = GetLE<std::uint32_t>(packed.data());
    if (length < 4 || length > packed.size() - 4) throw Exception("bad chunk length");
    const std::uint32_t memory = args.Mb << 20;

    TPpmdModel model;
    const TRun run = Follow(model, order, memory, input, packed.data() + 8, length - 4, shifts, trace);
    if (trace.Restarts) {
      std::printf("coded all %zu input bytes and the end marker without following (%zu steps, %u model restarts)\n",
                  input.size(), run.Step, run.Restarts);
      return 0;
    }
    if (run.Whole) {
      std::printf("follows all %zu input bytes and the end marker (%zu steps, %u model restarts)\n", input.size(),
                  run.Step, run.Restarts);
      return 0;
    }
    std::printf("parts at input byte %zu (%02x), coding step %zu, %zu coded bytes read, %u model restarts\n", run.Byte,
                run.Byte < input.size() ? input[run.Byte] : 0xFFu, run.Step, run.Consumed, run.Restarts);
    for (const TStepRecord& r : run.History) std::printf("  %s\n", Describe(r).c_str());

    if (probeSteps >= 0) {
      struct TTry {
        TShift Shift;
        std::size_t Reached;
      };
      std::vector<TTry> found;
      const std::size_t first = run.Step > static_cast<std::size_t>(probeSteps) ? run.Step - probeSteps : 0;
      for (std::size_t step = first; step <= run.Step; step++)
        for (long start = -probeRange; start <= probeRange; start++)
          for (long total = -6; total <= 6; total++)
            for (int sized = 0; sized < 2; sized++) {
              // Either the low end and the total move, or (for a symbol, not an escape) its size.
              if (sized && total != 0) continue;
              if (!sized && (start < -8 || start > 8) && total != 0) continue;
              if (start == 0 && total == 0) continue;
              std::vector<TShift> tryShifts = shifts;
              tryShifts.push_back(sized ? TShift{step, 0, 0, start} : TShift{step, start, total, 0});
              TRun t;
              try {
                t = Follow(model, order, memory, input, packed.data() + 8, length - 4, tryShifts);
              } catch (const Exception&) {
                continue;  // the shift leaves no valid interval at that step
              }
              if (t.Whole || t.Step > run.Step + 1) found.push_back({tryShifts.back(), t.Whole ? SIZE_MAX : t.Step});
            }
      std::sort(found.begin(), found.end(), [](const TTry& x, const TTry& y) { return x.Reached > y.Reached; });
      if (found.empty()) std::printf("no single shift of the last %ld steps goes further\n", probeSteps);
      for (std::size_t k = 0; k < found.size() && k < 12; k++)
        std::printf("  --shift %zu,%ld,%ld,%ld follows to step %zu\n", found[k].Shift.Step, found[k].Shift.Start,
                    found[k].Shift.Total, found[k].Shift.Size, found[k].Reached);
    }
    return 3;
  } catch (const Exception& e) {
    std::fprintf(stderr, "ppmdfollow: %s\n", e.Message().c_str());
    return 1;
  }
}
