// Standard output that is the journal (systemd names its stream in JOURNAL_STREAM): every
// progress name stands on a line of its own without the carriage return that makes the journal
// keep it as binary data, and each line of our own carries its priority; anywhere else the
// bytes are exactly as on a terminal.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/console.h"
#include "tests/support/archivefixtures.h"
#include "tests/support/board.h"

namespace {

namespace fs = std::filesystem;
using host::consolekind;
using host::linekind;
using testsupport::board;

TEST(ConsoleLines, TakeTheirJournalFormOnlyInTheJournal) {
  struct linecase {
    linekind kind;
    const char* text;
    const char* plain;
    const char* journal;
  };
  const linecase cases[] = {
      {linekind::message, "Processing TIC TK1.TIC", "\nProcessing TIC TK1.TIC",
       "\nProcessing TIC TK1.TIC"},
      {linekind::message, "Help: USAGE\nstowit -u", "\nHelp: USAGE\nstowit -u",
       "\nHelp: USAGE\nstowit -u"},
      {linekind::progress, "A.ZIP", "\rA.ZIP        ", "\nA.ZIP"},
      {linekind::progress, "DISKUTIL.ZIP", "\rDISKUTIL.ZIP ", "\nDISKUTIL.ZIP"},
      {linekind::progress, "LONGERNAME.ZIP", "\rLONGERNAME.ZIP", "\nLONGERNAME.ZIP"},
      {linekind::waits, "X.ARJ kept: damaged", "\nX.ARJ kept: damaged\n",
       "\n<4>X.ARJ kept: damaged\n"},
      // A line of our own that runs over two keeps its priority on both.
      {linekind::waits, "one\ntwo", "\none\ntwo\n", "\n<4>one\n<4>two\n"},
      {linekind::nothingdone, "Upload path empty: nothing done",
       "\nUpload path empty: nothing done\n", "\n<3>Upload path empty: nothing done\n"},
  };
  for (const linecase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(host::rendered(c.kind, c.text, consolekind::plain), c.plain);
    EXPECT_EQ(host::rendered(c.kind, c.text, consolekind::journal), c.journal);
  }
}

// A board whose run prints every kind of line: a name that is catalogued, one that waits, a
// conversion, a ticket whose file does not fit it.
void layout(const board& b) {
  b.put("FILES.BBS",
        "DAMAGED.ARJ  A broken archive\r\n"
        "NEXT.EXE     A good one\r\n");
  fs::copy_file(testsupport::archive("DAMAGED.ARJ"), b.intake() / "DAMAGED.ARJ");
  b.put("NEXT.EXE", "good bytes");
  b.put("TK000001.TIC",
        "Area SDSUTIL\r\nOrigin 1:2/3\r\nFrom 1:2/4\r\nFile TOOL.ZIP\r\nDesc Tool\r\nSize 10\r\n");
  b.put("TOOL.ZIP", "abc");
}

// stowit with JOURNAL_STREAM set to what the command prints, as systemd sets it from its
// stream's device and inode; the command finds stowit's standard output as descriptor 3.
testsupport::runresult stowitwithstream(const board& b, const std::string& streamcommand) {
  return testsupport::run(
      {"/bin/sh", "-c", "exec 3>&1; export JOURNAL_STREAM=" + streamcommand + "; exec \"$0\" 3>&-",
       testsupport::executable("stowit").string()},
      b.intake(),
      {{"DOSROOT", b.root().string()},
       {"COMSPEC", std::nullopt},
       {"STOWIT_EXIT_STATUS", std::nullopt}});
}

TEST(Journal, GetsEachNameOnALineOfItsOwnAndOurLinesWithTheirPriority) {
  board b;
  layout(b);
  auto result = stowitwithstream(b, "$(stat -L -c %d:%i /proc/self/fd/3)");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output,
            "\nDAMAGED.ARJ"
            "\nConverting ARJ to ZIP"
            "\n<4>DAMAGED.ARJ kept: damaged\n"
            "\nNEXT.EXE"
            "\nProcessing TIC TK000001.TIC"
            "\n<4>TOOL.ZIP: 3 bytes, ticket says 10: kept for a later run\n");
  EXPECT_EQ(result.output.find('\r'), std::string::npos);
  EXPECT_TRUE(fs::exists(b.download() / "NEXT.EXE"));
}

TEST(Journal, ThatNamesAnotherStreamLeavesTheConsoleBytesAsOnATerminal) {
  board plain;
  layout(plain);
  auto expected = plain.stowit({}, false);
  ASSERT_NE(expected.output.find('\r'), std::string::npos) << expected.output;
  // Another stream's device and inode (the journal's own, inherited by a program that sends its
  // output elsewhere), and values that are no device and inode at all.
  for (const char* stream : {"$(stat -L -c %d:%i /proc/self/fd/0)", "0:0", "", "garbage", ":",
                             "$(stat -L -c %d /proc/self/fd/3):"}) {
    SCOPED_TRACE(stream);
    board b;
    layout(b);
    auto result = stowitwithstream(b, stream);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, expected.output);
  }
}

}  // namespace
