// The exit status: 0 whatever happened, as described, unless STOWIT_EXIT_STATUS asks for one
// that tells; then 1 when the run went through and left files waiting, 2 when it did nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "host/folderlock.h"
#include "tests/support/archivefixtures.h"
#include "tests/support/board.h"
#include "tests/support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::board;

// Runs the real program in the board's intake folder, with DOSROOT pointing at the board. A
// nullopt entry leaves the variable unset, so no COMSPEC from the tester's own environment reaches
// the run, and a nullopt setting tests STOWIT_EXIT_STATUS being absent.
testsupport::runresult stowit(const board& b, const std::vector<std::string>& args,
                              std::optional<std::string> setting) {
  std::vector<std::string> argv{testsupport::executable("stowit").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::run(
      argv, b.intake(),
      {{"DOSROOT", b.root().string()}, {"COMSPEC", std::nullopt}, {"STOWIT_EXIT_STATUS", setting}});
}

struct statuscase {
  const char* what;
  // Called once for each setting, on a new board each time, so it must build the whole situation
  // from scratch.
  std::function<void(const board&)> layout;
  std::vector<std::string> args;
  // Also expected for any other value that asks, such as "yes"; unset, empty and "0" give 0
  // instead.
  int telling;  // the status with STOWIT_EXIT_STATUS=1
};

TEST(ExitStatus, IsZeroUnlessAskedAndThenTellsWaitingFromNothingDone) {
  const statuscase cases[] = {
      {"nothing to do", [](const board&) {}, {}, 0},
      {"every file catalogued",
       [](const board& b) {
         b.put("FILES.BBS", "TOOL.EXE  A tool\r\n");
         b.put("TOOL.EXE", "tool");
       },
       {},
       0},
      {"a ticket whose file is late (the board's own message)",
       [](const board& b) {
         b.put("TK000001.TIC", "Area SDSUTIL\r\nO\r\nF\r\nFile LATE.ZIP\r\nDesc Late\r\n");
       },
       {},
       0},
      {"a file that waits",
       [](const board& b) {
         // The good file beside the damaged one shows that a single waiting file is enough for 1.
         b.put("FILES.BBS", "DAMAGED.ARJ  A broken archive\r\nTOOL.EXE  A tool\r\n");
         fs::copy_file(testsupport::archive("DAMAGED.ARJ"), b.intake() / "DAMAGED.ARJ");
         b.put("TOOL.EXE", "tool");
       },
       {},
       1},
      {"a ticketed file that does not fit its ticket",
       [](const board& b) {
         // The ticket says 10 bytes but "abc" is 3, so the file has to wait.
         b.put("TK000001.TIC",
               "Area SDSUTIL\r\nO\r\nF\r\nFile TOOL.ZIP\r\nDesc Tool\r\nSize 10\r\n");
         b.put("TOOL.ZIP", "abc");
       },
       {},
       1},
      {"no FILEBASE.DAT", [](const board& b) { fs::remove(b.files() / "FILEBASE.DAT"); }, {}, 2},
      {"no upload folder", [](const board& b) { fs::remove(b.download()); }, {}, 2},
      {"a wrong option", [](const board&) {}, {"-x"}, 2},
  };
  for (const statuscase& c : cases) {
    SCOPED_TRACE(c.what);
    for (std::optional<std::string> setting :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("0"), std::optional<std::string>("1"),
          std::optional<std::string>("yes")}) {
      SCOPED_TRACE(setting ? "STOWIT_EXIT_STATUS=" + *setting : "STOWIT_EXIT_STATUS unset");
      // A run changes the folders, so a board used twice would give the second setting a different
      // situation.
      board b;
      c.layout(b);
      auto result = stowit(b, c.args, setting);
      // For the "-x" row, whose telling is 2, "yes" expects 2 while "0" and the empty string
      // expect 0.
      bool asked = setting && !setting->empty() && *setting != "0";
      EXPECT_EQ(result.status, asked ? c.telling : 0) << result.output;
    }
  }
}

TEST(ExitStatus, ARunThatFindsItsFolderHeldFailsNothingWhenItLeftARequest) {
  // The run at work goes round once more for its files: nothing is left undone, and a unit
  // started on every arrival does not fail for every overlap.
  board b;
  // The lock below takes no path and applies to the current folder, so this must come first.
  testsupport::workingdirectory there(b.intake());
  // Lives to the end of the test, so both runs below meet a held folder.
  std::optional<host::folderlock> held = host::folderlock::workingdirectory();
  // Without the lock the runs would find an empty intake and return 0 anyway, proving nothing
  // about overlap.
  ASSERT_EQ(held->result(), host::folderlock::state::held);
  auto refused = stowit(b, {}, "1");
  EXPECT_EQ(refused.status, 0) << refused.output;
  EXPECT_EQ(refused.output, "\nAnother run is working in this folder: asked it to look again\n");
  EXPECT_EQ(stowit(b, {}, std::nullopt).status, 0);
}

}  // namespace
