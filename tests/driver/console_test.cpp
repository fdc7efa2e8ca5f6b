// What the operator reads on a terminal after a run: every line of this system's own stands
// whole on a line of its own, never written over by the next progress name, and nothing the
// archivers print (their banners, progress, the scratch folder's host paths) is there when the
// commands run built in. Through COMSPEC the interpreter prints its own between them.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/archivefixtures.h"
#include "tests/support/board.h"
#include "tests/support/terminal.h"

namespace {

namespace fs = std::filesystem;
using testsupport::board;
using testsupport::terminalscreen;

TEST(TerminalModel, CarriageReturnsOverwriteAndLineBreaksStartAfresh) {
  EXPECT_EQ(terminalscreen(""), (std::vector<std::string>{""}));
  EXPECT_EQ(terminalscreen("\rLONGNAME.ZIP \rA.ZIP"), (std::vector<std::string>{"A.ZIPAME.ZIP"}));
  EXPECT_EQ(terminalscreen("\rA.ZIP        \nTOOL.ARJ kept: encrypted\rNEXT.ZIP     "),
            (std::vector<std::string>{"A.ZIP", "NEXT.ZIP     : encrypted"}));
  EXPECT_EQ(terminalscreen("\nX kept: damaged\n\rNEXT.ZIP     "),
            (std::vector<std::string>{"", "X kept: damaged", "NEXT.ZIP"}));
}

TEST(Console, EveryLineOfOurOwnStandsWholeOnATerminal) {
  for (bool viacomspec : {false, true}) {
    SCOPED_TRACE(viacomspec ? "COMSPEC=dosshell" : "built-in interpreter");
    board b;
    b.put("FILES.BBS",
          "DAMAGED.ARJ  A broken archive\r\n"
          "HUGE.EXE     A disk image\r\n"
          "TAKEN.EXE    A name in use\r\n"
          "NEXT.EXE     A good one\r\n"
          "GAMES.LZH    Games, repacked\r\n");
    fs::copy_file(testsupport::archive("DAMAGED.ARJ"), b.intake() / "DAMAGED.ARJ");
    fs::copy_file(testsupport::archive("LH5.LZH"), b.intake() / "GAMES.LZH");
    { std::ofstream(b.intake() / "HUGE.EXE"); }
    std::error_code ec;
    fs::resize_file(b.intake() / "HUGE.EXE", (std::uint64_t{1} << 32) + 1, ec);
    if (ec) GTEST_SKIP() << "no sparse file of 4 GiB here: " << ec.message();
    b.put("TAKEN.EXE", "new bytes");
    testsupport::writefile(b.download() / "TAKEN.EXE", "the board's own");
    b.put("NEXT.EXE", "good bytes");
    b.put(
        "TK000001.TIC",
        "Area SDSUTIL\r\nOrigin 1:2/3\r\nFrom 1:2/4\r\nFile TOOL.ZIP\r\nDesc Tool\r\nSize 10\r\n");
    b.put("TOOL.ZIP", "abc");

    auto result = b.stowit({}, viacomspec);

    EXPECT_EQ(result.status, 0);
    const std::vector<std::string> screen{
        "DAMAGED.ARJ",
        "Converting ARJ to ZIP",
        "DAMAGED.ARJ kept: damaged",
        "HUGE.EXE",
        "Too large for the file base (4 GiB or more): HUGE.EXE not catalogued",
        "TAKEN.EXE",
        "Name taken in \\TARN\\DOWNLOAD: TAKEN.EXE not catalogued",
        "GAMES.LZH",  // NEXT.EXE, catalogued, overwritten by the next name as it should be
        "Converting LZH to ZIP",
        "New ZIP filename GAMES.ZIP",
        "Processing TIC TK000001.TIC",
        "TOOL.ZIP: 3 bytes, ticket says 10: kept for a later run",
        "",
    };
    if (!viacomspec) {
      EXPECT_EQ(terminalscreen(result.output), screen) << result.output;
      EXPECT_EQ(result.output.find(b.root().string()), std::string::npos)
          << "a host path: " << result.output;
      EXPECT_EQ(result.errors, "");
    } else {
      // The outside interpreter prints its tools' output itself, right after the board's
      // messages; every line of our own still stands whole, in its order.
      std::vector<std::string> shown = terminalscreen(result.output);
      auto at = shown.begin();
      for (const std::string& line : screen) {
        bool ours = line.find(" kept") != std::string::npos || line.ends_with(" not catalogued");
        if (!ours) continue;
        at = std::find(at, shown.end(), line);
        EXPECT_NE(at, shown.end()) << "not whole on the screen, or out of order: " << line << "\n"
                                   << result.output;
        if (at == shown.end()) break;
      }
    }
    // The run did what the lines say.
    EXPECT_TRUE(fs::exists(b.download() / "NEXT.EXE"));
    EXPECT_TRUE(fs::exists(b.download() / "GAMES.ZIP"));
    EXPECT_EQ(testsupport::readfile(b.download() / "TAKEN.EXE"), "the board's own");
    EXPECT_EQ(fs::file_size(b.intake() / "HUGE.EXE"), (std::uint64_t{1} << 32) + 1);
    EXPECT_TRUE(fs::exists(b.intake() / "DAMAGED.ARJ"));
    EXPECT_TRUE(fs::exists(b.intake() / "TK000001.TIC"));
  }
}

}  // namespace
