#pragma once
// Shared by the benchmarks: a console reporter that keeps each benchmark's time for a ratio printed
// at the end, and the cores a benchmark may use (make bench runs each on two cores, then on all).

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "host/process.h"

namespace benchsupport {

// The cores this process may use (its affinity, as taskset sets it), for the closing lines.
inline unsigned cores() { return host::usablecores(); }

// Keeps each benchmark's time per iteration for the ratio printed at the end.
class ratioreporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) times[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace benchsupport
