// Two runs started together in one intake folder, as a crontab line fires while a slow run is
// still at work: one of them does the work and the other ends at once, so every archive is
// repacked from its own members alone, catalogued once and whole, and nothing is lost. Repeated,
// since the two meet at a different point each time.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/load/loadboard.h"
#include "tests/support/board.h"
#include "tests/support/zipread.h"

namespace {

namespace fs = std::filesystem;
using testsupport::board;
using testsupport::executable;
using testsupport::readfile;
using testsupport::writefile;

constexpr int trials = 5;

struct upload {
  std::string name;     // as it arrives
  std::string fixture;  // what it is
  bool ticketed;
};

std::vector<upload> uploads() {
  std::vector<upload> all;
  const char* fixtures[] = {"METHOD1.ARJ", "LH5.LZH", "PACKED.ARC", "METHOD4.ARJ"};
  const char* extensions[] = {"ARJ", "LZH", "ARC", "ARJ"};
  for (int i = 0; i < 12; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "U%02d.%s", i, extensions[i % 4]);
    all.push_back({name, fixtures[i % 4], i % 3 == 2});
  }
  return all;
}

std::string zipname(const std::string& name) { return name.substr(0, name.find('.')) + ".ZIP"; }

TEST(SameFolder, TwoRunsStartedTogetherCatalogueEachFileOnceAndWhole) {
  const std::map<std::string, std::string> members = {
      {"DATA.BIN", readfile(testsupport::fixture("fixtures/convert/DATA.BIN"))},
      {"README.TXT", readfile(testsupport::fixture("fixtures/convert/README.TXT"))}};
  int heldoff = 0;
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    board b;
    std::string list;
    int tickets = 0;
    for (const upload& u : uploads()) {
      fs::copy_file(testsupport::fixture("fixtures/convert/" + u.fixture), b.intake() / u.name);
      if (u.ticketed) {
        char ticket[24];
        std::snprintf(ticket, sizeof ticket, "TK%04d.TIC", ++tickets);
        writefile(b.intake() / ticket, "Area SDSUTIL\r\nOrigin 1:2/3\r\nFrom 1:2/4\r\nFile " +
                                           u.name + "\r\nDesc Ticketed archive\r\n");
      } else {
        list += u.name + "  Listed archive\r\n";
      }
    }
    writefile(b.intake() / "FILES.BBS", list);

    std::vector<std::unique_ptr<loadtest::background>> runs;
    for (int r = 0; r < 2; ++r) {
      auto env = loadtest::stowitenv(b.root());
      // One hands its commands to a separate interpreter, as COMSPEC would.
      if (r == 1) env["COMSPEC"] = executable("dosshell").string();
      runs.push_back(std::make_unique<loadtest::background>(
          std::vector<std::string>{executable("stowit").string()}, b.intake(), env,
          b.root() / ("run" + std::to_string(r) + ".log")));
    }
    for (auto& run : runs) EXPECT_EQ(run->wait(), 0);
    for (int r = 0; r < 2; ++r) {
      if (readfile(b.root() / ("run" + std::to_string(r) + ".log"))
              .find("Another run is working") != std::string::npos) {
        ++heldoff;
      }
    }

    EXPECT_EQ(b.checkfilebase().status, 0);
    loadtest::filebasecontent base = loadtest::readfilebase(b.files());
    EXPECT_THAT(loadtest::filebaseproblems(base), testing::IsEmpty());
    EXPECT_EQ(base.records.size(), uploads().size());
    for (const upload& u : uploads()) {
      const std::string zip = zipname(u.name);
      EXPECT_NE(loadtest::recordof(base, zip), nullptr) << zip << " was not catalogued";
      EXPECT_EQ(testsupport::zipmembers(b.download() / zip, testsupport::membernames::dosupper),
                members)
          << zip << " holds other members than its source";
      EXPECT_FALSE(fs::exists(b.intake() / u.name)) << u.name << " was left";
    }
    EXPECT_THAT(readfile(b.intake() / "FILES.BBS"),
                testing::Not(testing::ContainsRegex("(^|\n)[A-Z0-9]")));
    for (const auto& item : fs::directory_iterator(b.intake())) {
      EXPECT_NE(item.path().extension(), ".TIC") << item.path().filename() << " was left";
      EXPECT_NE(item.path().extension(), ".BAD") << item.path().filename() << " was set aside";
    }
  }
  // Not a condition: the second run may start after the first has finished.
  std::printf("the second run found the folder held in %d of %d trials\n", heldoff, trials);
}

}  // namespace
