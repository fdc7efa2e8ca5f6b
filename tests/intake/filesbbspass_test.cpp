// Whole runs of stowit on a temporary board with FILES.BBS entries: the markers written in
// place, the records and index entries byte for byte, the console text and the command lines in
// order; entries left as they were when nothing was done; hostile names never used.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/intake/filesbbstestsupport.h"
#include "tests/support/board.h"
#include "tests/support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using filesbbstest::dateof;
using filesbbstest::entrybytes;
using filesbbstest::expectedrecord;
using filesbbstest::recordbytes;
using testsupport::board;
using testsupport::readfile;
using testsupport::setfiledate;
using testsupport::writefile;

// The list is read back whole, so a comparison with it catches a changed line end or a shifted
// marker as well as a wrong marker character.
std::string listof(const board& b) { return readfile(b.intake() / "FILES.BBS"); }

TEST(FilesBbsPass, CataloguesListedFilesAndMarksThem) {
  // Two entries, the first with a continuation line: both catalogued in list order, as one
  // group (both copied before either is erased).
  board b;
  // The indented line has no name in its first column, so it continues FOO.ZIP's description.
  // BAR.EXE at the left margin ends that gathering and is itself the next entry.
  b.put("FILES.BBS",
        "FOO.ZIP  A great tool\r\n"
        "   Version 2\r\n"
        "BAR.EXE  Other\r\n");
  b.put("FOO.ZIP", filesbbstest::emptyzip());
  b.put("BAR.EXE", "MZ the other one");
  // A fixed date makes BAR.EXE's record and index entry predictable. It stays valid through the
  // run because an EXE is not rewritten by the stamping that a ZIP gets.
  setfiledate(b.intake() / "BAR.EXE", 1994, 3, 1);

  auto result = b.stowit();
  EXPECT_EQ(result.status, 0);
  // The progress text is a carriage return and the name padded to 13 columns, so a shorter name
  // fully covers a longer one before it: FOO.ZIP is 7 characters and gets 6 spaces.
  EXPECT_EQ(result.output, "\rFOO.ZIP      \rBAR.EXE      ");
  // Only the ZIP goes through zipnote, and it does so before its copy is made, so the upload
  // folder receives the stamped archive. An erase comes after the copies, which leaves the source
  // in place for as long as a copy can still fail.
  EXPECT_EQ(b.commands(), (std::vector<std::string>{
                              "\\tarn\\zipnote FOO.ZIP \\tarn\\quorvale.asc",
                              "copy FOO.ZIP \\TARN\\DOWNLOAD >NUL",
                              "copy BAR.EXE \\TARN\\DOWNLOAD >NUL",
                              "erase FOO.ZIP >NUL",
                              "erase BAR.EXE >NUL",
                              "echo y | deldir test",
                          }));
  EXPECT_EQ(listof(b),
            "!OO.ZIP  A great tool\r\n"
            "   Version 2\r\n"
            "!AR.EXE  Other\r\n");

  ASSERT_TRUE(fs::exists(b.download() / "FOO.ZIP"));
  ASSERT_TRUE(fs::exists(b.download() / "BAR.EXE"));
  EXPECT_FALSE(fs::exists(b.intake() / "FOO.ZIP"));
  EXPECT_FALSE(fs::exists(b.intake() / "BAR.EXE"));
  std::string foo = readfile(b.download() / "FOO.ZIP");
  // The empty ZIP is 22 bytes and already holds the two-byte comment length, so stamping adds the
  // comment's own bytes and nothing more.
  EXPECT_EQ(foo.size(), filesbbstest::emptyzip().size() + board::comment().size());  // stamped
  EXPECT_EQ(readfile(b.download() / "BAR.EXE"), "MZ the other one");

  // Stamping rewrites FOO.ZIP during the run, so its date cannot be spelled out beforehand. It is
  // read from the finished copy, and the record and the index entry are then held to that same
  // value.
  auto foodate = dateof(b.download() / "FOO.ZIP");
  auto bardate = dateof(1994, 3, 1);
  EXPECT_EQ(bardate.text, "03/01/94");
  // Records are appended in list order without separators, so FOO.ZIP fills bytes 0 to 337 and
  // BAR.EXE starts at 338. BAR.EXE's size of 16 is the length of the text put into it above.
  EXPECT_EQ(b.filebasedat(), recordbytes({"FOO.ZIP",
                                          static_cast<std::uint32_t>(foo.size()),
                                          "CDB",
                                          "\\TARN\\DOWNLOAD\\FOO.ZIP",
                                          foodate,
                                          "UPLD",
                                          {"A great tool", "Version 2", "", "", ""}}) +
                                 recordbytes({"BAR.EXE",
                                              16,
                                              "CDB",
                                              "\\TARN\\DOWNLOAD\\BAR.EXE",
                                              bardate,
                                              "UPLD",
                                              {"Other", "", "", "", ""}}));
  EXPECT_EQ(b.index('F'), entrybytes("FOO.ZIP", "UPLD", 0, foodate.binary));
  // The index file is chosen by the name's first letter, while the number inside counts records
  // across the whole file base: BAR.EXE is alone in its index yet points at record 1. The date
  // 301104 is month 03, day 01 and 1994 - 1980 + 90 = 104, joined as 0301104 and read as a decimal
  // number.
  EXPECT_EQ(b.index('B'), entrybytes("BAR.EXE", "UPLD", 1, 301104));
  auto check = b.checkfilebase();
  EXPECT_EQ(check.status, 0) << check.output << check.errors;
}

// One list mixes entries that get each of the three markers with lines that must stay untouched,
// so a marker written at a wrong offset would show up in a neighbouring line.
TEST(FilesBbsPass, MarksMissingAndDuplicateFilesAndLeavesEntriesWithoutDescription) {
  board b;
  // NEW.EXE's continuation lines and every line after them stay as they were.
  const std::string unmarkedtail =
      "  Uploaded by: JOE\r\n"
      "  2 of 2\r\n"
      "NODESC.EXE   \r\n"
      "  - - -\r\n"
      "README  no dot in the name\r\n"
      "TAB.EXE\tTool\r\n"
      "NOSPACE.EXE\r\n";
  // The duplicate is listed in lower case while the file and its record are in upper case, so the
  // match has to ignore case.
  b.put("FILES.BBS",
        "GONE.EXE  Not there\r\n"
        "FOLDER.EXE  A folder, not a file\r\n"
        "dup.exe  Already catalogued\r\n"
        "NEW.EXE  Fresh\r\n" +
            unmarkedtail);
  // The name exists here but as a folder, which must count the same as a missing file.
  fs::create_directories(b.intake() / "FOLDER.EXE");
  b.put("DUP.EXE", "old copy");
  b.put("NEW.EXE", "new");
  b.put("NODESC.EXE", "nodesc");
  b.put("README", "r");
  b.put("TAB.EXE", "t");
  b.put("NOSPACE.EXE", "n");
  setfiledate(b.intake() / "NEW.EXE", 1994, 3, 1);
  // A second copy of what the file base holds under the name goes.
  filesbbstest::cataloguedalready(b, "DUP.EXE", "old copy", "OBBS");
  // Taken after the earlier record is written and before the run, so the later comparison proves
  // that the old record is kept byte for byte and the new one only appended.
  const std::string dup = b.filebasedat();

  auto result = b.stowit({"-ssysop", "-tarea51"});
  // GONE.EXE and FOLDER.EXE print nothing, since a name is shown only once its file is found.
  // README, TAB.EXE and NOSPACE.EXE are silent too: without a dot in the name, or a space right
  // after it, the line is not taken as an entry.
  EXPECT_EQ(result.output,
            "\rDUP.EXE      \rNEW.EXE      \rNODESC.EXE   "
            "\nNODESC.EXE has no description: left for a later run\n");
  EXPECT_EQ(b.commands(), (std::vector<std::string>{
                              "erase DUP.EXE >NUL",
                              "copy NEW.EXE \\TARN\\DOWNLOAD >NUL",
                              "erase NEW.EXE >NUL",
                              "echo y | deldir test",
                          }));
  // The marker replaces one byte of the entry as it was typed, so the rest of dup.exe keeps its
  // lower case and the list keeps its length.
  EXPECT_EQ(listof(b),
            "@ONE.EXE  Not there\r\n"
            "@OLDER.EXE  A folder, not a file\r\n"
            "&up.exe  Already catalogued\r\n"
            "!EW.EXE  Fresh\r\n" +
                unmarkedtail);
  EXPECT_FALSE(fs::exists(b.intake() / "DUP.EXE"));
  EXPECT_EQ(readfile(b.download() / "DUP.EXE"), "old copy");
  // The duplicate adds no second index entry; the one from the earlier cataloguing, with its own
  // id OBBS, is still all there is.
  EXPECT_EQ(readfile(b.files() / "FILEBASE.D"), entrybytes("DUP.EXE", "OBBS", 0, 301104));
  for (const char* stays : {"NODESC.EXE", "README", "TAB.EXE", "NOSPACE.EXE"}) {
    EXPECT_TRUE(fs::exists(b.intake() / stays)) << stays;
  }
  // The options show in the record in upper case: -ssysop gives SYSOP, and -tarea51 is cut to the
  // four characters AREA that fit the id field beside its closing zero. The "Uploaded by" line is
  // blanked but keeps its place, so "2 of 2" is the third description line, not the second.
  EXPECT_EQ(b.filebasedat(), dup + recordbytes({"NEW.EXE",
                                                3,
                                                "SYSOP",
                                                "\\TARN\\DOWNLOAD\\NEW.EXE",
                                                dateof(1994, 3, 1),
                                                "AREA",
                                                {"Fresh", "", "2 of 2", "", ""}}));
  // DUP.EXE holds record 0, so the first file catalogued by this run is number 1.
  EXPECT_EQ(b.index('N'), entrybytes("NEW.EXE", "AREA", 1, 301104));
}

TEST(FilesBbsPass, ReadsTheListAsADosTextStream) {
  // One list with the outcome expected of it. The files put in the intake folder may outnumber the
  // catalogued ones, so a case can show that a present file was left alone because its line was
  // never read.
  struct streamcase {
    const char* what;
    std::string list;
    std::vector<std::string> files;
    std::string markedlist;
    std::vector<std::string> catalogued;  // in record order
    std::vector<std::string> firstlines;  // first description line of each record
  };
  // "LONG.EXE  Long line " is 20 characters, so 98 dashes bring the first piece to exactly 118 and
  // PIECE.EXE begins the second one. With one dash more or fewer, PIECE.EXE would no longer start
  // a piece and would not be seen as an entry.
  const std::string pad(118 - std::string("LONG.EXE  Long line ").size(), '-');
  const std::vector<streamcase> cases = {
      {"a last line without a line end",
       "ONE.EXE  First\r\nLAST.EXE  Tool",
       {"ONE.EXE", "LAST.EXE"},
       "!NE.EXE  First\r\n!AST.EXE  Tool",
       {"ONE.EXE", "LAST.EXE"},
       {"First", "Tool"}},
      {"lines ending in a line feed alone",
       "ONE.EXE  First\n  second\nTWO.EXE  Next\n",
       {"ONE.EXE", "TWO.EXE"},
       "!NE.EXE  First\n  second\n!WO.EXE  Next\n",
       {"ONE.EXE", "TWO.EXE"},
       {"First", "Next"}},
      {"a Ctrl-Z ends the list",
       "ONE.EXE  First\r\n\x1ATWO.EXE  Behind the end\r\n",
       {"ONE.EXE", "TWO.EXE"},
       "!NE.EXE  First\r\n\x1ATWO.EXE  Behind the end\r\n",
       {"ONE.EXE"},
       {"First"}},
      {"a Ctrl-Z ends the gathering of the last entry",
       "ONE.EXE  First\r\n  more\x1A  hidden\r\n",
       {"ONE.EXE"},
       "!NE.EXE  First\r\n  more\x1A  hidden\r\n",
       {"ONE.EXE"},
       {"First"}},
      {"an over-long line is read in pieces of 118, each a line of its own",
       "LONG.EXE  Long line " + pad + "PIECE.EXE  The second piece\r\n",
       {"LONG.EXE", "PIECE.EXE"},
       "!ONG.EXE  Long line " + pad + "!IECE.EXE  The second piece\r\n",
       {"LONG.EXE", "PIECE.EXE"},
       {("Long line " + pad).substr(0, 45), "The second piece"}},
  };
  for (const auto& c : cases) {
    // Names the case in a failure message, since the checks below are the same lines for all of
    // them.
    SCOPED_TRACE(c.what);
    board b;
    b.put("FILES.BBS", c.list);
    // Each file's content is its own name, which is enough here because only the names and
    // descriptions are compared.
    for (const auto& f : c.files) b.put(f, f);
    b.stowit({}, false);
    EXPECT_EQ(listof(b), c.markedlist);
    std::string dat = b.filebasedat();
    // The loop below reads at offsets into dat, so a short file has to stop the test here rather
    // than be read past its end.
    ASSERT_EQ(dat.size(), 338 * c.catalogued.size());
    for (std::size_t i = 0; i < c.catalogued.size(); ++i) {
      // The name field is padded with zeros, so building a string from the start of the record
      // stops at the end of the name.
      EXPECT_EQ(std::string(dat.c_str() + 338 * i), c.catalogued[i]);
      // The description starts after the 111 bytes of the fields before it: 13 + 4 + 26 + 2 + 41 +
      // 9 + 9 + 2 + 5. Its first line is 45 wide and padded with spaces, not zeros.
      EXPECT_EQ(dat.substr(338 * i + 111, 45),
                c.firstlines[i] + std::string(45 - c.firstlines[i].size(), ' '));
      EXPECT_FALSE(fs::exists(b.intake() / c.catalogued[i]));
    }
  }
}

TEST(FilesBbsPass, AZeroByteEndsTheTextButNotTheLine) {
  // The bytes after a zero are read with their line, so the markers land where the lines begin;
  // they are never part of a name or a description.
  using namespace std::string_literals;
  board b;
  // The s suffix applies to the whole joined literal and keeps its zero bytes. Without it the
  // string would end at the first zero, after "A tool".
  const std::string list =
      "FOO.EXE  A tool\0junk\r\n"
      "\0BAR.EXE  not an entry\r\n"
      "  Version 2\0 5 times downloaded\r\n"
      "BAZ.EXE\0 no space before the zero\r\n"
      "QUX.EXE  Other\r\n"
      "  \0\r\n"s;
  b.put("FILES.BBS", list);
  // BAR.EXE and BAZ.EXE are really there, so only the way their lines are read can keep them out
  // of the file base.
  for (const char* f : {"FOO.EXE", "BAR.EXE", "BAZ.EXE", "QUX.EXE"}) b.put(f, f);

  auto result = b.stowit({}, false);
  EXPECT_EQ(result.output, "\rFOO.EXE      \rQUX.EXE      ");
  std::string marked = list;
  marked[0] = '!';
  // The offset counts the bytes behind the zeros as well. A reader that dropped them when working
  // out where a line begins would put this marker too early.
  marked[list.find("QUX.EXE")] = '!';
  EXPECT_EQ(listof(b), marked);
  // BAR.EXE's line starts with a zero, so its text is empty and becomes FOO.EXE's blank second
  // description line, which moves "Version 2" to the third. Both sizes are 7, the length of the
  // name each file contains.
  EXPECT_EQ(b.filebasedat(), recordbytes({"FOO.EXE",
                                          7,
                                          "CDB",
                                          "\\TARN\\DOWNLOAD\\FOO.EXE",
                                          dateof(b.download() / "FOO.EXE"),
                                          "UPLD",
                                          {"A tool", "", "Version 2", "", ""}}) +
                                 recordbytes({"QUX.EXE",
                                              7,
                                              "CDB",
                                              "\\TARN\\DOWNLOAD\\QUX.EXE",
                                              dateof(b.download() / "QUX.EXE"),
                                              "UPLD",
                                              {"Other", "", "", "", ""}}));
  EXPECT_TRUE(fs::exists(b.intake() / "BAR.EXE"));
  EXPECT_TRUE(fs::exists(b.intake() / "BAZ.EXE"));
}

TEST(FilesBbsPass, UpCasesAndRepacksALowerCaseName) {
  board b;
  b.put("FILES.BBS", "foo.lzh  Packed tool\r\n");
  fs::copy_file(testsupport::fixture("fixtures/convert/LH5.LZH"), b.intake() / "foo.lzh");

  auto result = b.stowit();
  // The unpacker's own progress text comes between the two messages.
  EXPECT_EQ(result.output.rfind("\rFOO.LZH      \nConverting LZH to ZIP", 0), 0u) << result.output;
  EXPECT_TRUE(result.output.ends_with("\nNew ZIP filename FOO.ZIP")) << result.output;
  // The commands carry the name in upper case although list and file have it in lower case. The
  // new ZIP is packed and stamped before it is copied, and test is cleared both before unpacking
  // and at the end of the run.
  EXPECT_EQ(b.commands(), (std::vector<std::string>{
                              "echo y | deldir test",
                              "md test",
                              "lharc e FOO.LZH test\\",
                              "pkzip -mpr FOO.ZIP test\\*.*",
                              "\\tarn\\zipnote FOO.ZIP \\tarn\\quorvale.asc",
                              "copy FOO.ZIP \\TARN\\DOWNLOAD >NUL",
                              "erase FOO.ZIP >NUL",
                              "echo y | deldir test",
                          }));
  // The marker goes on the line that was listed, foo.lzh, although the catalogued file is called
  // FOO.ZIP.
  EXPECT_EQ(listof(b), "!oo.lzh  Packed tool\r\n");
  EXPECT_FALSE(fs::exists(b.intake() / "foo.lzh"));
  ASSERT_TRUE(fs::exists(b.download() / "FOO.ZIP"));
  auto date = dateof(b.download() / "FOO.ZIP");
  // The size and date come from the finished archive, since what the packer writes is not fixed in
  // advance. The name and path must already be those of the ZIP.
  EXPECT_EQ(b.filebasedat(),
            recordbytes({"FOO.ZIP",
                         static_cast<std::uint32_t>(fs::file_size(b.download() / "FOO.ZIP")),
                         "CDB",
                         "\\TARN\\DOWNLOAD\\FOO.ZIP",
                         date,
                         "UPLD",
                         {"Packed tool", "", "", "", ""}}));
  EXPECT_EQ(b.index('F'), entrybytes("FOO.ZIP", "UPLD", 0, date.binary));
}

TEST(FilesBbsPass, AnEntryWithoutDescriptionIsRepackedButLeftForTheNextRun) {
  // The lookup comes before the description: a duplicate is marked all the same.
  board b;
  // The spaces after each name are what make these lines entries; a bare name followed by the line
  // end would be passed over.
  b.put("FILES.BBS", "FOO.LZH    \r\nDUP.ZIP   \r\n");
  fs::copy_file(testsupport::fixture("fixtures/convert/LH5.LZH"), b.intake() / "FOO.LZH");
  b.put("DUP.ZIP", filesbbstest::emptyzip());
  // The file base holds the stamped ZIP while the intake folder holds the unstamped one, so the
  // two differ in bytes and the entry must still be taken as a duplicate.
  filesbbstest::cataloguedalready(b, "DUP.ZIP", filesbbstest::stampedemptyzip());
  const std::string dup = b.filebasedat();

  // Each entry that waits says so, every run.
  auto result = b.stowit({}, false);
  EXPECT_EQ(result.output,
            "\rFOO.LZH      \nConverting LZH to ZIP\nNew ZIP filename FOO.ZIP"
            "\nFOO.LZH has no description: left as FOO.ZIP for a later listing\n\rDUP.ZIP      ");
  // FOO.LZH stays unmarked because nothing was catalogued, even though its file now exists only as
  // FOO.ZIP.
  EXPECT_EQ(listof(b), "FOO.LZH    \r\n&UP.ZIP   \r\n");
  EXPECT_FALSE(fs::exists(b.intake() / "FOO.LZH"));
  EXPECT_TRUE(fs::exists(b.intake() / "FOO.ZIP"));
  EXPECT_FALSE(fs::exists(b.intake() / "DUP.ZIP"));
  EXPECT_EQ(b.filebasedat(), dup);

  b.stowit({}, false);
  // The second run looks for FOO.LZH, which the first run replaced, so the entry is now marked
  // missing. FOO.ZIP waits until a list names it, and the line already marked "&" is not handled
  // again.
  EXPECT_EQ(listof(b), "@OO.LZH    \r\n&UP.ZIP   \r\n");
  EXPECT_TRUE(fs::exists(b.intake() / "FOO.ZIP"));
  EXPECT_EQ(b.filebasedat(), dup);
}

TEST(FilesBbsPass, AFailedRepackLeavesTheEntryAndTheSourceForALaterRun) {
  board b;
  b.put("FILES.BBS",
        "BAD.ARJ  Broken archive\r\n"
        "  more\r\n"
        "OK.EXE  Fine\r\n");
  fs::copy_file(testsupport::fixture("fixtures/convert/DAMAGED.ARJ"), b.intake() / "BAD.ARJ");
  // Kept to show that the failed unpacking leaves the source byte for byte as it was.
  std::string damaged = readfile(b.intake() / "BAD.ARJ");
  b.put("OK.EXE", "ok");

  b.stowit({}, false);
  EXPECT_EQ(listof(b),
            "BAD.ARJ  Broken archive\r\n"
            "  more\r\n"
            "!K.EXE  Fine\r\n");
  EXPECT_EQ(readfile(b.intake() / "BAD.ARJ"), damaged);
  // A leftover ZIP from the failed attempt could be taken for a good archive by a later run.
  EXPECT_FALSE(fs::exists(b.intake() / "BAD.ZIP"));
  std::string dat = b.filebasedat();
  // Exactly one record: the failure neither adds one for BAD.ARJ nor stops the entry after it.
  ASSERT_EQ(dat.size(), 338u);
  EXPECT_EQ(std::string(dat.c_str()), "OK.EXE");
}

TEST(FilesBbsPass, UsesNoNameThatIsNotABareDosName) {
  // Each name would reach a real file if it were used as a path; none is, and none reaches a
  // command line.
  board b;
  // The folder has to exist, because a path that goes into X and back out through ".." resolves
  // only when X is there.
  fs::create_directories(b.intake() / "X");
  writefile(b.root() / "SECRET.ZIP", "secret");
  b.put("A|B.ZIP", "pipe");
  b.put("A>B.ZIP", "redirect");
  // Nine characters before the dot make 13 in all, one more than a DOS name may have. FOO.ZIP.EXE
  // below has only 11, so there it is the second dot that rules the name out.
  b.put("ABCDEFGHI.ZIP", "long");
  b.put("FOO.ZIP.EXE", "two dots");
  b.put("FILES.BBS",
        "C:\\SECRET.ZIP  Drive\r\n"
        "X\\..\\..\\SECRET.ZIP  Up and out\r\n"
        "X/../../SECRET.ZIP  Slashes\r\n"
        "A|B.ZIP  Pipe\r\n"
        "A>B.ZIP  Redirect\r\n"
        "ABCDEFGHI.ZIP  Thirteen\r\n"
        "FOO.ZIP.EXE  Two dots\r\n");

  auto result = b.stowit();
  // The names are turned down before the progress text, so they do not even reach the console.
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(b.commands(), std::vector<std::string>{"echo y | deldir test"});
  // A refused name is marked like a missing file, and only its first character is replaced,
  // whatever that character is.
  EXPECT_EQ(listof(b),
            "@:\\SECRET.ZIP  Drive\r\n"
            "@\\..\\..\\SECRET.ZIP  Up and out\r\n"
            "@/../../SECRET.ZIP  Slashes\r\n"
            "@|B.ZIP  Pipe\r\n"
            "@>B.ZIP  Redirect\r\n"
            "@BCDEFGHI.ZIP  Thirteen\r\n"
            "@OO.ZIP.EXE  Two dots\r\n");
  EXPECT_EQ(readfile(b.root() / "SECRET.ZIP"), "secret");
  for (const char* stays : {"A|B.ZIP", "A>B.ZIP", "ABCDEFGHI.ZIP", "FOO.ZIP.EXE"}) {
    EXPECT_TRUE(fs::exists(b.intake() / stays)) << stays;
  }
  EXPECT_EQ(b.filebasedat(), "");
  EXPECT_TRUE(fs::is_empty(b.download()));
}

TEST(FilesBbsPass, ANameListedTwiceIsCataloguedByItsFirstEntryAndFoundByTheSecond) {
  // The first entry's file is still in its group when the second names it (or its repack's
  // source): the group goes first, so the second finds it catalogued, whatever the spelling.
  board b;
  b.put("FILES.BBS",
        "FOO.ZIP  First\r\n"
        "foo.zip  Again\r\n"
        "RULES.TXT  The rules\r\n"
        "RULES.ZIP  The rules once more\r\n");
  b.put("FOO.ZIP", filesbbstest::emptyzip());
  b.put("RULES.TXT", "Be kind.\r\n");

  auto result = b.stowit();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output.find("not catalogued"), std::string::npos) << result.output;
  EXPECT_EQ(listof(b),
            "!OO.ZIP  First\r\n"
            "&oo.zip  Again\r\n"
            "!ULES.TXT  The rules\r\n"
            "&ULES.ZIP  The rules once more\r\n");
  // Four entries give two records: RULES.TXT is catalogued as RULES.ZIP, which is the name the
  // last entry then finds.
  EXPECT_EQ(b.filebasedat().size(), 2 * 338u);
  EXPECT_FALSE(fs::exists(b.intake() / "FOO.ZIP"));
  EXPECT_FALSE(fs::exists(b.intake() / "RULES.ZIP"));
}

TEST(FilesBbsPass, AFailedCopyLeavesTheEntryUnmarkedAndTheFileInPlace) {
  // The next entry, which ended the first one's gathering, is still handled as an entry. The
  // interpreter records each command and carries out none.
  board b;
  fs::path shell = b.root() / "failingshell";
  // The command text arrives as the second argument, after the interpreter's switch. Writing it to
  // the log and returning 1 makes each command look tried and failed.
  writefile(shell, "#!/bin/sh\necho \"$2\" >>\"$STOWIT_COMMANDLOG\"\nexit 1\n");
  fs::permissions(shell, fs::perms::owner_all);
  b.put("FILES.BBS",
        "KEEP.EXE  Stays\r\n"
        "  more\r\n"
        "NEXT.EXE  Stays too\r\n");
  b.put("KEEP.EXE", "keep");
  b.put("NEXT.EXE", "next");

  // stowit is started directly here so that COMSPEC can name the failing interpreter.
  auto result = testsupport::run({testsupport::executable("stowit").string()}, b.intake(),
                                 {{"DOSROOT", b.root().string()},
                                  {"COMSPEC", shell.string()},
                                  {"STOWIT_COMMANDLOG", (b.root() / "commands.log").string()}});
  // Each failure is reported before the next name appears, so the copy is tried as soon as its
  // entry has been gathered and not held back until the group is complete.
  EXPECT_EQ(result.output,
            "\rKEEP.EXE     \nCopy to \\TARN\\DOWNLOAD failed: KEEP.EXE not catalogued\n"
            "\rNEXT.EXE     \nCopy to \\TARN\\DOWNLOAD failed: NEXT.EXE not catalogued\n");
  // There is no erase: a file whose copy failed never gets to the step that removes its source.
  EXPECT_EQ(b.commands(), (std::vector<std::string>{
                              "copy KEEP.EXE \\TARN\\DOWNLOAD >NUL",
                              "copy NEXT.EXE \\TARN\\DOWNLOAD >NUL",
                              "echo y | deldir test",
                          }));
  EXPECT_EQ(listof(b),
            "KEEP.EXE  Stays\r\n"
            "  more\r\n"
            "NEXT.EXE  Stays too\r\n");
  EXPECT_EQ(readfile(b.intake() / "KEEP.EXE"), "keep");
  EXPECT_EQ(readfile(b.intake() / "NEXT.EXE"), "next");
  EXPECT_EQ(b.filebasedat(), "");
}

TEST(FilesBbsPass, ListInAnotherFolder) {
  // -b names the list's folder: the check looks there, the rest uses the working directory. A
  // file only in the list's folder is not catalogued and its entry stays as it was, with a line
  // that says why, whether or not it is of a kind the conversion knows; the list itself is the
  // run's own file there and counts as not there.
  board b;
  // The option below gives this folder in lower case, so finding it also depends on DOS names
  // being matched without regard to case.
  fs::create_directories(b.root() / "LIST");
  writefile(b.root() / "LIST" / "FILES.BBS",
            "ONLY.EXE  Elsewhere\r\n"
            "  more\r\n"
            "ONLY.ZIP  Elsewhere too\r\n"
            "ONLY.LZH  And this one\r\n"
            "BOTH.EXE  Here\r\n"
            "LOCAL.EXE  Not in the list folder\r\n"
            "FILES.BBS  The list itself\r\n"
            "BUSY.EXE  Still being written here\r\n");
  writefile(b.root() / "LIST" / "ONLY.EXE", "only");
  writefile(b.root() / "LIST" / "ONLY.ZIP", filesbbstest::emptyzip());
  fs::copy_file(testsupport::fixture("fixtures/convert/LH5.LZH"), b.root() / "LIST" / "ONLY.LZH");
  // The two copies of BOTH.EXE differ in content, so the one that ends up in the upload folder
  // shows where it was taken from.
  writefile(b.root() / "LIST" / "BOTH.EXE", "list copy");
  writefile(b.root() / "LIST" / "BUSY.EXE", "list copy");
  b.put("BOTH.EXE", "working copy");
  b.put("LOCAL.EXE", "local");
  // The working directory's copy is the one taken, so its writer is the one that counts.
  int writer = ::open((b.intake() / "BUSY.EXE").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  // The descriptor stays open until the run is over, which is what makes BUSY.EXE count as still
  // being written. It is opened close-on-exec so that stowit does not inherit it and become a
  // holder itself.
  ASSERT_GE(writer, 0);

  auto result = b.stowit({"-b\\list"});
  ::close(writer);
  // BUSY.EXE has no progress text before its message, so the check for a writer comes before the
  // name is shown. LOCAL.EXE and FILES.BBS are silent, as missing files are.
  EXPECT_EQ(result.output,
            "\rONLY.EXE     \nNot in the intake folder: ONLY.EXE not catalogued\n"
            "\rONLY.ZIP     \nNot in the intake folder: ONLY.ZIP not catalogued\n"
            "\rONLY.LZH     \nNot in the intake folder: ONLY.LZH not catalogued\n\rBOTH.EXE     "
            "\nBUSY.EXE is still being written: left for a later run\n");
  EXPECT_EQ(b.commands(), (std::vector<std::string>{
                              "copy BOTH.EXE \\TARN\\DOWNLOAD >NUL",
                              "erase BOTH.EXE >NUL",
                              "echo y | deldir test",
                          }));
  // "@" is written only where the list's folder lacks the file. Entries whose file was found there
  // but could not be taken from the working directory stay unmarked, so a later run can still
  // catalogue them.
  EXPECT_EQ(readfile(b.root() / "LIST" / "FILES.BBS"),
            "ONLY.EXE  Elsewhere\r\n"
            "  more\r\n"
            "ONLY.ZIP  Elsewhere too\r\n"
            "ONLY.LZH  And this one\r\n"
            "!OTH.EXE  Here\r\n"
            "@OCAL.EXE  Not in the list folder\r\n"
            "@ILES.BBS  The list itself\r\n"
            "BUSY.EXE  Still being written here\r\n");
  EXPECT_EQ(readfile(b.download() / "BOTH.EXE"), "working copy");
  EXPECT_EQ(readfile(b.root() / "LIST" / "BOTH.EXE"), "list copy");
  EXPECT_EQ(readfile(b.root() / "LIST" / "ONLY.EXE"), "only");
  EXPECT_EQ(readfile(b.root() / "LIST" / "ONLY.ZIP"), filesbbstest::emptyzip());
  EXPECT_TRUE(fs::exists(b.root() / "LIST" / "ONLY.LZH"));
  // The attempt on ONLY.ZIP must not leave a new file of that name in the working directory.
  EXPECT_FALSE(fs::exists(b.intake() / "ONLY.ZIP"));
  EXPECT_EQ(readfile(b.intake() / "LOCAL.EXE"), "local");
  std::string dat = b.filebasedat();
  ASSERT_EQ(dat.size(), 338u);
  EXPECT_EQ(std::string(dat.c_str()), "BOTH.EXE");
}

TEST(FilesBbsPass, AListThatCannotBeOpenedIsSkippedAndTheTicketPassStillRuns) {
  board b;
  fs::create_directories(b.intake() / "FILES.BBS");  // a folder: no list to open
  b.put("LISTED.EXE", "listed");
  // The ticket and its file are the proof that the run goes on: they are handled by the later
  // pass, which needs nothing from FILES.BBS.
  b.put("TK0001.TIC",
        "Area SDSUTIL\r\nOrigin 1:2/3\r\nFrom 1:2/3\r\nFile TOOL.ZIP\r\nDesc Handy tool\r\n");
  b.put("TOOL.ZIP", filesbbstest::emptyzip());

  auto result = b.stowit();
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(fs::is_directory(b.intake() / "FILES.BBS"));
  // With no list read, nothing describes this file, so it stays where it is.
  EXPECT_TRUE(fs::exists(b.intake() / "LISTED.EXE"));
  EXPECT_FALSE(fs::exists(b.intake() / "TK0001.TIC"));
  EXPECT_TRUE(fs::exists(b.download() / "TOOL.ZIP"));
  std::string dat = b.filebasedat();
  // The single record belongs to the ticket's file, so LISTED.EXE was not catalogued by some other
  // route.
  ASSERT_EQ(dat.size(), 338u);
  EXPECT_EQ(std::string(dat.c_str()), "TOOL.ZIP");
}

}  // namespace
