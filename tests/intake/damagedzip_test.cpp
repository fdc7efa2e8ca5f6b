// Whole runs with ZIPs as broken downloads leave them: cut short, or with a central directory
// that does not hold together while every member is still whole. Each is kept as it arrived,
// unstamped and not catalogued, with one line after its progress name; its FILES.BBS entry stays
// unmarked and its ticket stays; a sound ZIP beside it is catalogued as ever.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/intake/tickettestsupport.h"
#include "tests/support/board.h"
#include "tests/support/testsupport.h"
#include "tests/support/zipread.h"

namespace {

namespace fs = std::filesystem;
using testsupport::board;
using testsupport::readfile;
using tickettest::contains;
using tickettest::ticketbytes;

// A ZIP of five members made by Info-ZIP's zip, as a board receives them.
std::string fivemembers(const board& b) {
  fs::path work = b.root() / "work";
  fs::create_directories(work);
  std::vector<std::string> argv{"/usr/bin/zip", "-q", "FIVE.ZIP"};
  for (int i = 1; i <= 5; ++i) {
    std::string name = "PART" + std::to_string(i) + ".TXT";
    std::string text;
    for (int line = 0; line < 50; ++line)
      text += name + " line " + std::to_string(line * i) + "\r\n";
    testsupport::writefile(work / name, text);
    argv.push_back(name);
  }
  EXPECT_EQ(testsupport::run(argv, work).status, 0);
  return readfile(work / "FIVE.ZIP");
}

struct damage {
  const char* what;
  std::string (*make)(const std::string& whole);
};

const damage damages[] = {
    {"cut short, most of its members gone",
     [](const std::string& z) { return z.substr(0, z.size() * 2 / 5); }},
    {"every member whole, the central directory cut",
     [](const std::string& z) { return z.substr(0, z.size() - 40); }},
    {"every member whole, a central record broken",
     [](const std::string& z) {
       std::string broken = z;
       std::size_t second = broken.find("PK\x01\x02", broken.find("PK\x01\x02") + 4);
       broken[second + 2] = 'X';
       return broken;
     }},
};

TEST(DamagedZip, IsKeptWithItsEntryUnmarkedAndItsTicket) {
  for (const auto& d : damages) {
    SCOPED_TRACE(d.what);
    board b;
    std::string bad = d.make(fivemembers(b));
    b.put("FILES.BBS", "BAD.ZIP  A broken download\r\nGOOD.ZIP  A sound one\r\n");
    b.put("BAD.ZIP", bad);
    b.put("GOOD.ZIP", fivemembers(b));
    b.put("TK0001.TIC", ticketbytes("SDSUTIL", "TICK.ZIP", "Broken too"));
    b.put("TICK.ZIP", bad);

    auto result = b.stowit();

    EXPECT_TRUE(contains(result.output, "\rBAD.ZIP      \nBAD.ZIP kept: damaged\n\rGOOD.ZIP     "))
        << result.output;
    EXPECT_TRUE(contains(result.output, "\nProcessing TIC TK0001.TIC\nTICK.ZIP kept: damaged\n"))
        << result.output;
    EXPECT_EQ(readfile(b.intake() / "FILES.BBS"),
              "BAD.ZIP  A broken download\r\n!OOD.ZIP  A sound one\r\n");
    EXPECT_EQ(readfile(b.intake() / "BAD.ZIP"), bad) << "unstamped";
    EXPECT_EQ(readfile(b.intake() / "TICK.ZIP"), bad);
    EXPECT_TRUE(fs::exists(b.intake() / "TK0001.TIC"));
    EXPECT_FALSE(fs::exists(b.download() / "BAD.ZIP"));
    EXPECT_FALSE(fs::exists(b.download() / "TICK.ZIP"));
    EXPECT_EQ(testsupport::zipcomment(b.download() / "GOOD.ZIP"), board::comment());
    std::string dat = b.filebasedat();
    ASSERT_EQ(dat.size(), 338u) << "GOOD.ZIP alone is catalogued";
    EXPECT_EQ(std::string(dat.c_str()), "GOOD.ZIP");
    for (const auto& command : b.commands())
      EXPECT_FALSE(contains(command, "zipnote BAD") || contains(command, "zipnote TICK"))
          << command;
  }
}

}  // namespace
