#pragma once
// Every benchmark prints its figures as ratios against a peer measured in the same run, so that
// the numbers compare across machines: this reporter keeps each run's real time per iteration
// while it prints the usual console lines.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

class TRatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override
  {
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Iteration && run.iterations > 0)
        FTimes[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }

  // How many times faster `name` ran than `peer`; empty when either was not run.
  std::optional<double> Speedup(const std::string& peer, const std::string& name) const
  {
    auto p = FTimes.find(peer), c = FTimes.find(name);
    if (p == FTimes.end() || c == FTimes.end())
      return std::nullopt;
    return p->second / c->second;
  }

private:
  std::map<std::string, double> FTimes;
};
