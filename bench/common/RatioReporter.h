#pragma once
// Every benchmark prints its figures as ratios against a peer measured in the same run, so that
// the numbers compare across machines: this reporter keeps each run's real time per iteration
// while it prints the usual console lines. With repetitions (best interleaved, so that a case and
// its peer alternate on a machine whose speed drifts) it keeps one time per repetition and pairs
// the case's n-th repetition with its peer's.
#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

struct TSpeedupRange {
  double Min = 0, Median = 0, Max = 0;
  size_t Rounds = 0;
};

class TRatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override
  {
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred)
        FTimes[run.benchmark_name()].push_back(run.GetAdjustedRealTime());
    ConsoleReporter::ReportRuns(runs);
  }

  // How many times faster `name` ran than `peer`, repetition by repetition: the smallest, the
  // median and the largest ratio; empty when either was not run.
  std::optional<TSpeedupRange> SpeedupRange(const std::string& peer, const std::string& name) const
  {
    auto p = FTimes.find(peer), c = FTimes.find(name);
    if (p == FTimes.end() || c == FTimes.end())
      return std::nullopt;
    std::vector<double> ratios;
    for (size_t i = 0; i < std::min(p->second.size(), c->second.size()); ++i)
      ratios.push_back(p->second[i] / c->second[i]);
    if (ratios.empty())
      return std::nullopt;
    std::sort(ratios.begin(), ratios.end());
    const size_t n = ratios.size();
    const double median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
    return TSpeedupRange{ratios.front(), median, ratios.back(), n};
  }

  // The median of those ratios.
  std::optional<double> Speedup(const std::string& peer, const std::string& name) const
  {
    if (auto range = SpeedupRange(peer, name))
      return range->Median;
    return std::nullopt;
  }

  // Prints one line: label, min / median / max ratio over the rounds, and the goal (0: none).
  void PrintRange(const char* label, const std::string& peer, const std::string& name, double goal) const
  {
    auto r = SpeedupRange(peer, name);
    if (!r)
      return;
    std::printf("  %-52s %7.3gx %7.3gx %7.3gx  %2zu   ", label, r->Min, r->Median, r->Max, r->Rounds);
    if (goal > 0)
      std::printf(">= %.2gx%s\n", goal, r->Median >= goal ? "" : "  (below)");
    else
      std::printf("none\n");
  }

  static void PrintRangeHeader(const char* title)
  {
    std::printf("\n%s\n  %-52s %8s %8s %8s %3s  %s\n", title, "case", "min", "median", "max", "n", "goal");
  }

private:
  std::map<std::string, std::vector<double>> FTimes;
};

// The command line with `rounds` interleaved repetitions unless it sets them itself: a case and
// its peer then alternate on a machine whose speed drifts.
inline std::vector<char*> WithInterleavedRounds(int argc, char** argv, int rounds)
{
  static std::string repetitions, interleave = "--benchmark_enable_random_interleaving=true";
  repetitions = "--benchmark_repetitions=" + std::to_string(rounds);
  auto given = [&](const std::string& flag) {
    for (int i = 1; i < argc; ++i)
      if (std::string(argv[i]).rfind(flag, 0) == 0)
        return true;
    return false;
  };
  std::vector<char*> args(argv, argv + argc);
  if (!given("--benchmark_repetitions"))
    args.push_back(repetitions.data());
  if (!given("--benchmark_enable_random_interleaving"))
    args.push_back(interleave.data());
  return args;
}

// Runs the benchmarks the command line selects in interleaved rounds (`rounds` unless the command
// line says otherwise) into `reporter`, which then holds each round's times for PrintRange.
inline void RunInRounds(int argc, char** argv, int rounds, TRatioReporter& reporter)
{
  std::vector<char*> args = WithInterleavedRounds(argc, argv, rounds);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks(&reporter);
}
