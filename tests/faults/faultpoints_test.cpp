// Every file call of a representative run failed in turn, as a failing, full or read-only disk
// fails it (faulttrace), built in and through COMSPEC: after each, and one undisturbed run,
// nothing is lost, nothing is catalogued twice, the next run has finished what was left, nothing
// stray is left, and the faulty run said what failed, unless it got over the failure itself (a
// copy tried again once the disk had room, a second look at a folder) and left what an
// undisturbed run leaves: those are counted, and need no line.
//
// What today's runs get wrong is listed in knownfailures.txt, one line per kind of point and
// check: those are reported and fail nothing; any other failing point fails the test, and prints
// the lines the list would need. A listed line that no point of the test met is reported too (a
// sample may miss it, so that fails nothing). With $STOWIT_FAULTSTRICT set the list is not read:
// every failing point fails. A class with more calls than $STOWIT_FAULTPOINTS (default below; 0
// is every call) is sampled evenly over its calls. $STOWIT_FAULTREPORT names a file that gets
// every failing point appended, known or not, one line per check that failed: the list's fields,
// then the call's number, what is wrong and the faulty run's own lines.

#include <fnmatch.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/faults/faultclasses.h"
#include "tests/faults/faultpoint.h"
#include "tests/support/testsupport.h"

namespace {

using faulttest::interpreter;
using faulttest::pointresult;
using faulttest::problem;

// Points per interpreter and class when $STOWIT_FAULTPOINTS is not set. Every call, in a
// release build: about 1,100 points, 85 to 130 s on two cores (a point is a traced run and an
// undisturbed one of about 50 ms each, and the checks). Under the sanitizers, which slow each
// run several times, a sample of each class spread evenly over it, the first and last calls
// among them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long defaultpoints = 12;
#else
constexpr long defaultpoints = 0;
#endif

long pointsperclass() {
  const char* set = std::getenv("STOWIT_FAULTPOINTS");
  return set != nullptr && *set != '\0' ? std::strtol(set, nullptr, 10) : defaultpoints;
}

// The calls to fail, 1 to count: all of them, or most of them spread evenly from first to last.
std::vector<long> sample(long count, long most) {
  std::vector<long> calls;
  if (most <= 0 || count <= most) {
    for (long n = 1; n <= count; ++n) calls.push_back(n);
    return calls;
  }
  for (long i = 0; i < most; ++i) {
    long n = 1 + (most == 1 ? 0 : (i * (count - 1) + (most - 1) / 2) / (most - 1));
    if (calls.empty() || calls.back() != n) calls.push_back(n);
  }
  return calls;
}

// One line of the list: interpreter, class, error, syscall, path (relative to the board; two
// paths of a rename joined by a comma), check; each a shell pattern.
struct knownfailure {
  std::string fields[6];
  std::string line;
};

std::vector<knownfailure> readknown() {
  std::vector<knownfailure> list;
  if (const char* strict = std::getenv("STOWIT_FAULTSTRICT"); strict != nullptr && *strict != '\0')
    return list;
  std::istringstream in(testsupport::readfile(testsupport::fixture("faults/knownfailures.txt")));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    knownfailure k;
    k.line = line;
    std::istringstream words(line);
    for (auto& f : k.fields) words >> f;
    if (!k.fields[5].empty()) list.push_back(k);
  }
  return list;
}

std::string keyof(const pointresult& p, const problem& q) {
  return std::string(faulttest::nameof(p.how)) + " " + p.callclass + " " + p.error + " " +
         p.syscall + " " + p.path + " " + q.check;
}

const knownfailure* knownas(const std::vector<knownfailure>& list, const pointresult& p,
                            const problem& q) {
  const std::string values[6] = {
      faulttest::nameof(p.how), p.callclass, p.error, p.syscall, p.path, q.check};
  for (const auto& k : list) {
    bool all = true;
    for (int i = 0; i < 6 && all; ++i)
      all = fnmatch(k.fields[i].c_str(), values[i].c_str(), 0) == 0;
    if (all) return &k;
  }
  return nullptr;
}

std::string describe(const pointresult& p) {
  std::string text = std::string(faulttest::nameof(p.how)) + " " + p.callclass + " #" +
                     std::to_string(p.n) + " " + p.error + " " + p.syscall + " " + p.path;
  for (const problem& q : p.problems) text += "\n    " + q.check + ": " + q.detail;
  if (!p.newlines.empty()) {
    text += "\n    printed:";
    for (const auto& l : p.newlines) text += " \"" + l + "\"";
  }
  return text;
}

using pointparam = std::tuple<interpreter, int>;

class FaultPoints : public testing::TestWithParam<pointparam> {};

TEST_P(FaultPoints, EachCallFailedInTurnLosesNothingAndTheNextRunFinishesAndSaysSo) {
  const interpreter how = std::get<0>(GetParam());
  const faults::fault fault = faults::diskfaults[std::get<1>(GetParam())];
  const std::string callclass(faults::nameof(fault.what));

  // The run undisturbed, under the tracer: how many calls of the class it makes, and what it
  // prints when nothing fails. It must itself leave the board finished.
  testsupport::board counting;
  const auto uploads = faulttest::fill(counting);
  const faulttest::tracedrun counted = faulttest::runtraced(counting, how, "", 0, "");
  if (counted.run.status == 98 && counted.counts.empty())
    GTEST_SKIP() << "this machine does not let a process trace its children: "
                 << counted.run.errors;
  ASSERT_EQ(counted.run.status, 0) << counted.run.output << counted.run.errors;
  {
    std::vector<std::string> left;
    for (const problem& q : faulttest::unfinished(counting, uploads))
      left.push_back(q.check + ": " + q.detail);
    ASSERT_THAT(left, testing::IsEmpty()) << "the undisturbed run under the tracer\n"
                                          << counted.run.output;
  }
  const std::vector<std::string> usual =
      faulttest::consolelines(counted.run.output, counting.root());
  const long count = counted.counts.at(callclass);
  const std::vector<long> calls = sample(count, pointsperclass());

  const auto started = std::chrono::steady_clock::now();
  std::vector<pointresult> results(calls.size());
  std::atomic<std::size_t> next{0};
  const unsigned threads = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (std::size_t i; (i = next++) < calls.size();)
        results[i] = faulttest::runpoint(how, fault, calls[i], usual);
    });
  }
  for (auto& t : pool) t.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  const std::vector<knownfailure> known = readknown();
  std::set<const knownfailure*> seen;
  std::vector<std::string> unexpected, expected, suggestions;
  int unreached = 0, failing = 0, recovered = 0;
  for (const pointresult& p : results) {
    if (!p.reached) {
      ++unreached;
      continue;
    }
    if (p.recovered) ++recovered;
    if (p.problems.empty()) continue;
    ++failing;
    bool allknown = true;
    for (const problem& q : p.problems) {
      const knownfailure* k = knownas(known, p, q);
      if (k != nullptr) {
        seen.insert(k);
      } else {
        allknown = false;
        suggestions.push_back(keyof(p, q));
      }
    }
    (allknown ? expected : unexpected).push_back(describe(p));
  }
  if (const char* file = std::getenv("STOWIT_FAULTREPORT"); file != nullptr && *file != '\0') {
    static std::mutex once;
    std::lock_guard<std::mutex> hold(once);
    std::ofstream out(file, std::ios::app);
    for (const pointresult& p : results) {
      if (!p.reached || p.problems.empty()) continue;
      for (const problem& q : p.problems)
        out << keyof(p, q) << "\t#" << p.n << "\t" << q.detail << "\t" << [&] {
          std::string l;
          for (const auto& s : p.newlines) l += (l.empty() ? "" : " | ") + s;
          return l;
        }() << "\n";
    }
  }

  std::printf(
      "%s, %s %s: %ld calls, %zu failed in turn (%d not reached in their run, %d got over "
      "by the run itself), %d points fail, %zu of them as listed, in %.1f s\n",
      faulttest::nameof(how), callclass.c_str(), std::string(fault.error).c_str(), count,
      calls.size(), unreached, recovered, failing, expected.size(), seconds);
  for (const auto& e : expected) std::printf("  known: %s\n", e.c_str());
  for (const auto& k : known) {
    const bool ours = fnmatch(k.fields[0].c_str(), faulttest::nameof(how), 0) == 0 &&
                      fnmatch(k.fields[1].c_str(), callclass.c_str(), 0) == 0 &&
                      fnmatch(k.fields[2].c_str(), std::string(fault.error).c_str(), 0) == 0;
    if (ours && !seen.contains(&k))
      std::printf("  listed, met by no point here: %s\n", k.line.c_str());
  }
  EXPECT_GT(calls.size(), 0u + unreached) << "no call of the class was failed: the run makes none";
  std::sort(suggestions.begin(), suggestions.end());
  suggestions.erase(std::unique(suggestions.begin(), suggestions.end()), suggestions.end());
  std::string text;
  for (const auto& u : unexpected) text += "\n  " + u;
  std::string lines;
  for (const auto& s : suggestions) lines += "\n" + s;
  EXPECT_TRUE(unexpected.empty()) << unexpected.size() << " points fail that the list of known "
                                  << "failures does not name:" << text
                                  << "\nLines for tests/faults/knownfailures.txt:" << lines;
}

std::string paramname(const testing::TestParamInfo<pointparam>& info) {
  const faults::fault f = faults::diskfaults[std::get<1>(info.param)];
  return std::string(std::get<0>(info.param) == interpreter::builtin ? "BuiltIn"
                                                                     : "ThroughComspec") +
         "_" + std::string(faults::nameof(f.what)) + "_" + std::string(f.error);
}

INSTANTIATE_TEST_SUITE_P(
    DiskFaults, FaultPoints,
    testing::Combine(testing::Values(interpreter::builtin, interpreter::comspec),
                     testing::Range(0, static_cast<int>(std::size(faults::diskfaults)))),
    paramname);

}  // namespace
