// A run killed at each of its commands in turn, just before the command and just after it: the
// kill comes from the command interpreter itself (tests/tools/killshell), so every step of a
// repack and of a catalogue is cut once. After the kill nothing is lost; after one undisturbed
// run every file is catalogued once with all its bytes, and the file base stays sound
// throughout.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/load/faultboard.h"
#include "tests/load/loadboard.h"
#include "tests/support/background.h"
#include "tests/support/board.h"
#include "tests/support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::board;
using testsupport::executable;
using testsupport::readfile;

using namespace faultboard;

std::map<std::string, std::optional<std::string>> killenv(const board& b, long at,
                                                          const char* when) {
  return {{"DOSROOT", b.root().string()},
          {"COMSPEC", executable("killshell").string()},
          {"STOWIT_KILLCOUNT", (b.root() / "killcount").string()},
          {"STOWIT_KILLAT", std::to_string(at)},
          {"STOWIT_KILLWHEN", when}};
}

long countedcommands(const board& b) {
  std::string text = readfile(b.root() / "killcount");
  return text.empty() ? 0 : std::stol(text);
}

testsupport::runresult undisturbed(const board& b) {
  return testsupport::run({executable("stowit").string()}, b.intake(),
                          loadtest::stowitenv(b.root()));
}

TEST(Fault, AKillAtAnyCommandLosesNothingAndTheNextRunCataloguesAll) {
  long commands = 0;
  {
    board b;
    fixtureboard f = fill(b);
    ASSERT_EQ(testsupport::run({executable("stowit").string()}, b.intake(), killenv(b, 0, "before"))
                  .status,
              0);
    commands = countedcommands(b);
    expectallcatalogued(b, f, "after a run through the counting interpreter");
  }
  ASSERT_GE(commands, 30) << "the board should make a run of many commands";

  int killed = 0;
  for (long at = 1; at <= commands; ++at) {
    for (const char* when : {"before", "after"}) {
      std::string moment = std::string("(killed ") + when + " command " + std::to_string(at) + ")";
      SCOPED_TRACE(moment);
      board b;
      fixtureboard f = fill(b);
      auto cut =
          testsupport::run({executable("stowit").string()}, b.intake(), killenv(b, at, when));
      if (cut.status == 128 + SIGKILL) ++killed;
      expectnothinglost(b, f, moment);
      EXPECT_THAT(loadtest::filebaseproblems(loadtest::readfilebase(b.files())), testing::IsEmpty())
          << moment;

      EXPECT_EQ(undisturbed(b).status, 0);
      expectallcatalogued(b, f, moment + ", then an undisturbed run");
      if (testing::Test::HasFailure()) return;
    }
  }
  // Only the last command's "after" may find the run at its very end already.
  EXPECT_GE(killed, 2 * commands - 1);
  std::printf("a run of %ld commands killed at each, before and after: %d kills\n", commands,
              killed);
}

// The same board under the built-in interpreter, where each pass unpacks the next archive
// while one is packed and catalogued: killed at moments spread evenly over a whole run, so
// that kills land in unpacks ahead, in their renames into place and between them. Nothing is
// lost, and one undisturbed run catalogues everything and leaves no scratch folder behind.
TEST(Fault, AKillAtAnyMomentOfARunThatUnpacksAheadLosesNothing) {
  std::chrono::microseconds span{};
  {
    board b;
    fixtureboard f = fill(b);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(undisturbed(b).status, 0);
    span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start);
    expectallcatalogued(b, f, "after an undisturbed run");
  }
  constexpr int rounds = 24;
  int killed = 0;
  for (int round = 0; round < rounds; ++round) {
    auto moment = span * (2 * round + 1) / (2 * rounds);
    std::string when = "(killed after " + std::to_string(moment.count()) + " us)";
    SCOPED_TRACE(when);
    board b;
    fixtureboard f = fill(b);
    {
      testsupport::background run({executable("stowit").string()}, b.intake(),
                                  loadtest::stowitenv(b.root()));
      std::this_thread::sleep_for(moment);
      run.killgroup();
      if (run.wait() == 128 + SIGKILL) ++killed;
    }
    expectnothinglost(b, f, when);
    EXPECT_THAT(loadtest::filebaseproblems(loadtest::readfilebase(b.files())), testing::IsEmpty())
        << when;

    EXPECT_EQ(undisturbed(b).status, 0);
    expectallcatalogued(b, f, when + ", then an undisturbed run");
    EXPECT_FALSE(fs::exists(b.intake() / "test.ahead")) << when;
    if (testing::Test::HasFailure()) return;
  }
  // Most moments fall inside a run even when the later runs go twice as fast as the one timed;
  // kills that all came after the end would prove nothing.
  EXPECT_GE(killed, rounds / 4);
  std::printf("%d of %d runs killed before their end (a run takes about %ld ms here)\n", killed,
              rounds, static_cast<long>(span.count() / 1000));
}

}  // namespace
