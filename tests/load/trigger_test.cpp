// No trigger is lost: a run started for new files that finds the intake folder held by another
// run leaves that run its request to go again, and the files are catalogued without a third run.
// With the holder or the refused run stopped at the moments of the protocol that matter, then
// with many short runs started while files arrive, as a mailer starts one for each file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/folderlock.h"
#include "tests/intake/tickettestsupport.h"
#include "tests/load/loadboard.h"
#include "tests/support/board.h"
#include "tests/support/randombytes.h"

namespace {

namespace fs = std::filesystem;
using testsupport::board;
using testsupport::executable;
using testsupport::readfile;
using testsupport::writefile;

constexpr std::size_t recordsize = 338;

bool waitfor(const fs::path& file, int milliseconds) {
  for (int waited = 0; waited < milliseconds; waited += 10) {
    if (fs::exists(file)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A file put in place whole, under a temporary name first, as a mailer does.
void arrive(const fs::path& folder, const std::string& name, const std::string& bytes) {
  writefile(folder / (name + ".part"), bytes);
  fs::rename(folder / (name + ".part"), folder / name);
}

std::string ticket(const std::string& name, const std::string& desc, const std::string& bytes) {
  return tickettest::ticketbytes("SDSUTIL", name, desc, tickettest::checklines(bytes));
}

// An ARJ of incompressible data, made by arj itself: its repack keeps a run busy for a while.
std::string largearj(const fs::path& scratch, std::size_t length) {
  fs::create_directories(scratch);
  writefile(scratch / "DATA.BIN", testsupport::randombytes(length, 29));
  auto made =
      testsupport::run({"/usr/bin/arj", "a", "-y", "-i", "-m1", "LARGE.ARJ", "DATA.BIN"}, scratch);
  EXPECT_EQ(made.status, 0) << made.output;
  std::string bytes = readfile(scratch / "LARGE.ARJ");
  fs::remove_all(scratch);
  return bytes;
}

// What is left in the intake folder, by name.
std::vector<std::string> leftin(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder))
    names.push_back(item.path().filename().string());
  return names;
}

TEST(Trigger, ARefusedRunsFilesAreCataloguedByTheRunThatHeldTheFolder) {
  // The first run is held just after the large archive's record, in the middle of its ticket
  // pass; a ZIP and its ticket arrive, and a second run started for them finds the folder held.
  board b;
  const std::string arj = largearj(b.root() / "make", 30u << 20);
  b.put("LARGE.ARJ", arj);
  b.put("TK0001.TIC", ticket("LARGE.ARJ", "A large archive", arj));
  const fs::path paused = b.root() / "paused", resume = b.root() / "resume";
  testsupport::background first({executable("pausewrite").string(), std::to_string(recordsize),
                                 paused.string(), resume.string(), executable("stowit").string()},
                                b.intake(), loadtest::stowitenv(b.root()), b.root() / "first.log");
  if (!waitfor(paused, 60000)) {
    writefile(resume, "");
    int status = first.wait();
    if (status == 98) GTEST_SKIP() << "this host does not let a test trace its own child (ptrace)";
    FAIL() << "the first run never wrote its record (status " << status
           << "): " << readfile(b.root() / "first.log");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  loadtest::makezip(b.root() / "SMALL.ZIP", "SMALL.TXT", "small");
  const std::string zip = readfile(b.root() / "SMALL.ZIP");
  arrive(b.intake(), "SMALL.ZIP", zip);
  arrive(b.intake(), "TK0002.TIC", ticket("SMALL.ZIP", "A small one", zip));

  auto second =
      testsupport::run({executable("stowit").string()}, b.intake(), loadtest::stowitenv(b.root()));
  EXPECT_EQ(second.output, "\nAnother run is working in this folder: asked it to look again\n");
  EXPECT_TRUE(fs::is_directory(b.intake() / ".stowit-again"));

  writefile(resume, "");
  EXPECT_EQ(first.wait(), 0);
  const std::string log = readfile(b.root() / "first.log");
  EXPECT_THAT(log, testing::HasSubstr("Processing TIC TK0002.TIC"));

  loadtest::filebasecontent base = loadtest::readfilebase(b.files());
  EXPECT_THAT(loadtest::filebaseproblems(base), testing::IsEmpty());
  ASSERT_EQ(base.records.size(), 2u) << log;
  const filebase::filerecord* small = loadtest::recordof(base, "SMALL.ZIP");
  ASSERT_NE(small, nullptr) << log;
  EXPECT_EQ(filebase::descripline(small->descrip, 0), "A small one");
  EXPECT_NE(loadtest::recordof(base, "LARGE.ZIP"), nullptr);
  EXPECT_THAT(leftin(b.intake()), testing::IsEmpty()) << "the request and every file are gone";
  EXPECT_EQ(b.checkfilebase().status, 0);
}

// stowit's environment with libpauseat.so holding it at moment (see tests/preload/pauseat.cpp).
std::map<std::string, std::optional<std::string>> pausedenv(const board& b, const char* moment) {
  auto env = loadtest::stowitenv(b.root());
  env["LD_PRELOAD"] = executable("libpauseat.so").string();
  env["STOWIT_PAUSEAT"] = moment;
  env["STOWIT_PAUSEFILE"] = (b.root() / "paused").string();
  env["STOWIT_RESUMEFILE"] = (b.root() / "resume").string();
  // A sanitized stowit would refuse a library loaded ahead of its runtime.
  const char* asan = std::getenv("ASAN_OPTIONS");
  env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
  return env;
}

void putticketed(const board& b, const std::string& name, const std::string& tic) {
  loadtest::makezip(b.root() / name, "F.TXT", name);
  const std::string zip = readfile(b.root() / name);
  arrive(b.intake(), name, zip);
  arrive(b.intake(), tic, ticket(name, "File " + name, zip));
}

TEST(Trigger, TheHolderLooksForARequestOnlyOnceItHasLetTheFolderGo) {
  // Held with its passes done, just before it lets go: a run refused now leaves its request and
  // its second try is refused too, so the holder's look after letting go is what finds it.
  board b;
  putticketed(b, "FIRST.ZIP", "TK0001.TIC");
  testsupport::background holder({executable("stowit").string()}, b.intake(), pausedenv(b, "letgo"),
                                 b.root() / "holder.log");
  ASSERT_TRUE(waitfor(b.root() / "paused", 60000)) << readfile(b.root() / "holder.log");
  putticketed(b, "SECOND.ZIP", "TK0002.TIC");
  auto refused =
      testsupport::run({executable("stowit").string()}, b.intake(), loadtest::stowitenv(b.root()));
  EXPECT_EQ(refused.output, "\nAnother run is working in this folder: asked it to look again\n");
  writefile(b.root() / "resume", "");
  EXPECT_EQ(holder.wait(), 0);

  loadtest::filebasecontent base = loadtest::readfilebase(b.files());
  EXPECT_NE(loadtest::recordof(base, "FIRST.ZIP"), nullptr);
  EXPECT_NE(loadtest::recordof(base, "SECOND.ZIP"), nullptr) << readfile(b.root() / "holder.log");
  EXPECT_THAT(leftin(b.intake()), testing::IsEmpty());
}

TEST(Trigger, ARefusedRunTriesTheFolderOnceMoreAfterItLeavesItsRequest) {
  // Refused, and held just before its request: the holder lets go meanwhile without a look (as
  // one whose look came before the request does), and the refused run's second try takes the
  // folder and does the work itself.
  board b;
  putticketed(b, "LATE.ZIP", "TK0001.TIC");
  std::optional<host::folderlock> held;
  {
    testsupport::workingdirectory there(b.intake());
    held = host::folderlock::workingdirectory();
  }
  ASSERT_EQ(held->result(), host::folderlock::state::held);
  testsupport::background refused({executable("stowit").string()}, b.intake(),
                                  pausedenv(b, "request"), b.root() / "refused.log");
  ASSERT_TRUE(waitfor(b.root() / "paused", 60000)) << readfile(b.root() / "refused.log");
  held.reset();
  writefile(b.root() / "resume", "");
  EXPECT_EQ(refused.wait(), 0);

  EXPECT_EQ(readfile(b.root() / "refused.log").find("Another run"), std::string::npos);
  EXPECT_NE(loadtest::recordof(loadtest::readfilebase(b.files()), "LATE.ZIP"), nullptr);
  EXPECT_THAT(leftin(b.intake()), testing::IsEmpty()) << "the run took its own request away";
}

TEST(Trigger, ManyShortRunsStartedWhileFilesArriveLeaveNothingWaiting) {
  // Each file and ticket that arrives starts a run of its own without waiting for the last, as a
  // mailer's exec line does; some tickets come before their files, and now and then an archive
  // whose repack keeps a run busy while the next files arrive. Once all has arrived, the runs
  // started so far end and nothing waits: no run after them is needed.
  constexpr int trials = 4;
  constexpr int files = 20;
  const testsupport::tempdir scratch;
  const std::string arj = largearj(scratch / "make", 4u << 20);
  int refused = 0, runs = 0;
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    board b;
    std::mt19937 pace(static_cast<unsigned>(trial));
    std::vector<std::unique_ptr<testsupport::background>> started;
    auto start = [&] {
      started.push_back(std::make_unique<testsupport::background>(
          std::vector<std::string>{executable("stowit").string()}, b.intake(),
          loadtest::stowitenv(b.root()),
          b.root() / ("run" + std::to_string(started.size()) + ".log")));
    };
    std::vector<std::string> names;
    for (int i = 0; i < files; ++i) {
      // The archive comes second to last in every trial, and once more somewhere before.
      const bool large = i == files - 2 || i == static_cast<int>(pace() % (files - 2));
      char name[16], tic[16];
      std::snprintf(name, sizeof name, large ? "F%02d.ARJ" : "F%02d.ZIP", i);
      std::snprintf(tic, sizeof tic, "TK%04d.TIC", i);
      names.push_back(name);
      std::string bytes = arj;
      if (!large) {
        loadtest::makezip(b.root() / name, "F.TXT",
                          std::string(name) + " " + std::to_string(trial));
        bytes = readfile(b.root() / name);
      }
      const std::string words = std::string("File ") + name;
      const bool ticketfirst = i % 3 == 1;
      if (ticketfirst) arrive(b.intake(), tic, ticket(name, words, bytes));
      arrive(b.intake(), name, bytes);
      start();
      std::this_thread::sleep_for(std::chrono::milliseconds(pace() % 10));
      if (!ticketfirst) {
        arrive(b.intake(), tic, ticket(name, words, bytes));
        start();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(pace() % (large ? 40 : 10)));
    }
    for (std::size_t r = 0; r < started.size(); ++r) {
      EXPECT_EQ(started[r]->wait(), 0);
      if (readfile(b.root() / ("run" + std::to_string(r) + ".log")).find("Another run") !=
          std::string::npos)
        ++refused;
    }
    runs += static_cast<int>(started.size());

    loadtest::filebasecontent base = loadtest::readfilebase(b.files());
    EXPECT_THAT(loadtest::filebaseproblems(base), testing::IsEmpty());
    EXPECT_EQ(base.records.size(), names.size());
    for (const std::string& name : names) {
      const std::string zip = name.substr(0, name.find('.')) + ".ZIP";
      const filebase::filerecord* record = loadtest::recordof(base, zip);
      EXPECT_NE(record, nullptr) << name << " waits";
      if (record != nullptr) {
        EXPECT_EQ(filebase::descripline(record->descrip, 0), "File " + name);
      }
    }
    EXPECT_THAT(leftin(b.intake()), testing::IsEmpty());
  }
  // Not a condition: how often the runs met depends on the machine.
  std::printf("%d of %d runs found the folder held and left their request\n", refused, runs);
}

}  // namespace
