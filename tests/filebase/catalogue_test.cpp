// The catalogue's lookup and append on a small board in a temporary folder: where records and
// entries land, what is written for a file, the command lines, and that a failed copy loses
// nothing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "filebase/filebase.h"
#include "tests/filebase/filebasetestsupport.h"
#include "tests/support/lockholder.h"

namespace {

using namespace fbtest;
namespace fs = std::filesystem;

// Runs against a fresh board whose FILEBASE.DAT starts out empty. A test puts a file in the intake
// folder, opens a catalogue and takes it through three steps in order: note the file's facts, look
// its name up in the index, then append with both results. Many tests leave those steps to
// appendnew; those that must disturb the board between two steps, or check one of them, call them
// directly.
class Catalogue : public boardfixture {};

// Opening must not create a missing FILEBASE.DAT: a mistyped path would otherwise start an empty
// file base there.
TEST_F(Catalogue, OpensOnlyAnExistingFileBase) {
  fs::remove(board.files() / "FILEBASE.DAT");
  EXPECT_FALSE(filebase::catalogue::open("\\TARN\\FILES\\", "\\TARN\\DOWNLOAD").has_value());
  EXPECT_FALSE(fs::exists(board.files() / "FILEBASE.DAT"));
}

TEST_F(Catalogue, WritesTheWholeRecordAndEntryForANewFile) {
  put("TOOL.ZIP", "0123456789", 2024, 7, 15);
  auto c = opencatalogue();
  EXPECT_EQ(appendnew(*c, "TOOL.ZIP", "OBBS", "SDS", {"Handy tool", "second line", "", "", ""}),
            filebase::appendresult::catalogued);

  auto records = readrecords(board.files() / "FILEBASE.DAT");
  // ASSERT rather than EXPECT, because the next line indexes the vector and must not run on an
  // empty one.
  ASSERT_EQ(records.size(), 1u);
  const auto& r = records[0];
  EXPECT_EQ(r.file.view(), "TOOL.ZIP");
  EXPECT_EQ(r.filesize, 10u);
  EXPECT_EQ(r.uploadedby.view(), "SDS");
  EXPECT_EQ(r.timesdled, 0);
  // The location is the DOS path built from the upload directory and the name, not the host path
  // of the temporary folder.
  EXPECT_EQ(r.filelocation.view(), "\\TARN\\DOWNLOAD\\TOOL.ZIP");
  // A file not yet downloaded gets an all-zero date text rather than an empty field.
  EXPECT_EQ(r.lastdl.view(), "00/00/00");
  EXPECT_EQ(r.dateoful.view(), "07/15/24");
  EXPECT_EQ(r.freefile, 0);
  EXPECT_EQ(r.id.view(), "OBBS");
  EXPECT_EQ(r.descrip, filebase::makedescrip({"Handy tool", "second line", "", "", ""}));
  EXPECT_EQ(r.deleteflag, 0);

  auto entries = readentries(board.files() / "FILEBASE.T");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].file.view(), "TOOL.ZIP");
  EXPECT_EQ(entries[0].id.view(), "OBBS");
  // The entry points to its record by position counted from zero, so the first record in an empty
  // file base is 0.
  EXPECT_EQ(entries[0].record, 0);
  EXPECT_EQ(entries[0].binarydate, 715134);

  // Storing a file is a move: the intake copy has to be gone and the stored copy complete.
  EXPECT_FALSE(fs::exists(board.intake() / "TOOL.ZIP"));
  EXPECT_EQ(testsupport::readfile(board.download() / "TOOL.ZIP"), "0123456789");
}

TEST_F(Catalogue, LookupFindsOnlyAnExactName) {
  writeentries(board.files() / "FILEBASE.F",
               {entry("FIRST.ZIP"), entry("FOO.ZIP"), entry("FOOBAR.ZIP")});
  auto c = opencatalogue();
  struct lookupcase {
    const char* name;
    bool found;
  };
  const lookupcase cases[] = {
      {"FOO.ZIP", true},   {"foo.zip", false},   {"FOO.ZI", false},
      {"FOO.ZIPX", false}, {"FOOBAR.ZIP", true}, {"FOX.ZIP", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(c->findindexentry(k.name).found(), k.found);
  }
}

// Entries are 26 bytes and must start at a multiple of 26. A torn tail therefore pushes the new
// entry up to the next boundary: 2 entries and 10 bytes make 62 bytes, so the new one goes to 78
// and the file ends at 104. With 5040 entries and 7 bytes, 131047 rounds up to 131066.
TEST_F(Catalogue, NewEntryGoesAtTheEndOfTheLookedUpIndex) {
  struct endcase {
    const char* what;
    std::size_t entries;     // whole entries before
    std::size_t tornbytes;   // and a torn last one of this many bytes
    std::uint64_t expected;  // offset of the new entry
  };
  const endcase cases[] = {
      {"missing index", 0, 0, 0},
      {"three entries", 3, 0, 78},
      {"torn last entry", 2, 10, 78},
      {"past two scan blocks", 5040, 0, 5040 * 26},
      {"torn after two scan blocks", 5040, 7, 5041 * 26},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    fs::path index = board.files() / "FILEBASE.N";
    // Clears the previous case's index only. FILEBASE.DAT keeps growing from case to case, which
    // is why no record number is checked here.
    fs::remove(index);
    // The first case skips this block, so its index file does not exist at all when the lookup
    // runs.
    if (k.entries || k.tornbytes) {
      std::vector<filebase::fileindexrecord> list;
      // The filler names begin with M although they sit in the N index, so none can match NEW.ZIP
      // and turn the append into a found name.
      for (std::size_t i = 0; i < k.entries; ++i) list.push_back(entry("M" + std::to_string(i)));
      writeentries(index, list);
      std::ofstream(index, std::ios::binary | std::ios::app)
          << std::string("MTORNENTRY.ZIP").substr(0, k.tornbytes);
    }
    put("NEW.ZIP", "n", 2024, 7, 15);
    auto c = opencatalogue();
    ASSERT_EQ(appendnew(*c, "NEW.ZIP", "UPLD", "CDB", {}), filebase::appendresult::catalogued);
    std::string bytes = testsupport::readfile(index);
    // The exact size shows that one entry was added, with nothing behind it, and makes the substr
    // below yield just those 26 bytes.
    ASSERT_EQ(bytes.size(), k.expected + 26);
    auto written = decodeentry(bytes.substr(k.expected));
    EXPECT_EQ(written.file.view(), "NEW.ZIP");
    EXPECT_EQ(written.binarydate, 715134);  // the new file's, not a scanned entry's
    // The next case stores a file of the same name, so the stored copy has to go first.
    fs::remove(board.download() / "NEW.ZIP");
  }
}

// FOO written over the start of a leftover FOB.ZIP would read as FOO.ZIP, so a scan that reuses
// its buffer must stop at the bytes really read.
TEST_F(Catalogue, LookupComparesATornLastEntryOnlyByTheBytesItHas) {
  // Bytes of an earlier entry must not complete a torn one.
  fs::path index = board.files() / "FILEBASE.F";
  writeentries(index, {entry("FOB.ZIP")});
  std::ofstream(index, std::ios::binary | std::ios::app) << "FOO";
  auto c = opencatalogue();
  EXPECT_FALSE(c->findindexentry("FOO.ZIP").found());
  // A torn entry that holds a whole name with its terminator still counts.
  std::ofstream(index, std::ios::binary | std::ios::app) << std::string(".ZIP\0\0", 6);
  writeentries(board.files() / "FILEBASE.G", {entry("G1.ZIP")});
  std::ofstream(board.files() / "FILEBASE.G", std::ios::binary | std::ios::app)
      << std::string("GOO.ZIP\0UP", 10);
  // The tail is 10 of 26 bytes: seven of name, the terminator and two of the id. The name is
  // complete, so the entry matches although its record number is absent.
  EXPECT_TRUE(c->findindexentry("GOO.ZIP").found());
}

// A scan block holds 2520 entries, 65520 bytes. The names probed are the first and last of the
// list and those on either side of the two block boundaries, 2519/2520 and 5039/5040; the third
// block is only partly filled, with 60 entries.
TEST_F(Catalogue, LookupFindsEntriesInEveryScanBlock) {
  std::vector<filebase::fileindexrecord> list;
  for (int i = 0; i < 5100; ++i) list.push_back(entry("Q" + std::to_string(i) + ".ZIP"));
  writeentries(board.files() / "FILEBASE.Q", list);
  auto c = opencatalogue();
  for (const char* name :
       {"Q0.ZIP", "Q2519.ZIP", "Q2520.ZIP", "Q5039.ZIP", "Q5040.ZIP", "Q5099.ZIP"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(c->findindexentry(name).found());
  }
  EXPECT_FALSE(c->findindexentry("Q5100.ZIP").found());
}

// Records are 338 bytes, and here a torn tail is rounded down, unlike in the index: 3480 bytes
// hold 10 whole records, so the new one is number 10, overwrites the 100 stray bytes from offset
// 3380 and leaves 3718 bytes.
TEST_F(Catalogue, RecordNumberFollowsTheLengthOfFileBaseDat) {
  struct datcase {
    const char* what;
    std::size_t bytesbefore;
    std::int32_t expected;
  };
  const datcase cases[] = {
      {"empty", 0, 0},
      {"ten records", 3380, 10},
      {"torn tail", 3380 + 100, 10},
      {"one byte", 1, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    auto c = opencatalogue();
    // Written after the open: the true end counts, not where the run started.
    testsupport::writefile(board.files() / "FILEBASE.DAT", std::string(k.bytesbefore, 'x'));
    // Without this the index would still hold R.ZIP from the case before, and the name would count
    // as already catalogued.
    fs::remove(board.files() / "FILEBASE.R");
    put("R.ZIP", "r", 1994, 3, 1);
    ASSERT_EQ(appendnew(*c, "R.ZIP", "UPLD", "CDB", {}), filebase::appendresult::catalogued);
    std::string dat = testsupport::readfile(board.files() / "FILEBASE.DAT");
    // An exact multiple of 338 shows that the torn bytes were covered, not kept in front of or
    // behind the new record.
    ASSERT_EQ(dat.size(), static_cast<std::size_t>(k.expected + 1) * 338);
    // Only the new record is decoded, because those before it are filler.
    EXPECT_EQ(decoderecord(dat.substr(static_cast<std::size_t>(k.expected) * 338)).file.view(),
              "R.ZIP");
    auto entries = readentries(board.files() / "FILEBASE.R");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].record, k.expected);
    EXPECT_EQ(entries[0].binarydate, 301104);
    fs::remove(board.download() / "R.ZIP");
  }
}

// The names start with different letters, so each index gets one entry, while the record numbers
// run on through the one FILEBASE.DAT they share.
TEST_F(Catalogue, TwoAppendsInOneRunAreRecordsZeroAndOne) {
  auto c = opencatalogue();
  for (const char* name : {"ONE.ZIP", "TWO.ZIP"}) {
    put(name, name, 2001, 2, 3);
    ASSERT_EQ(appendnew(*c, name, "UPLD", "CDB", {"x", "", "", "", ""}),
              filebase::appendresult::catalogued);
  }
  auto records = readrecords(board.files() / "FILEBASE.DAT");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].file.view(), "ONE.ZIP");
  EXPECT_EQ(records[1].file.view(), "TWO.ZIP");
  EXPECT_EQ(records[1].dateoful.view(), "02/03/01");
  auto entries = readentries(board.files() / "FILEBASE.O");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].file.view(), "ONE.ZIP");
  EXPECT_EQ(entries[0].record, 0);
  entries = readentries(board.files() / "FILEBASE.T");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].record, 1);
  // A found name is not appended again.
  EXPECT_TRUE(c->findindexentry("TWO.ZIP").found());
}

// The index file's extension is the first character of the name, unchanged: a digit is allowed and
// a lower-case letter is not raised.
TEST_F(Catalogue, IndexNameKeepsTheCaseOfTheFirstCharacter) {
  put("4dos.zip", "d", 2024, 1, 1);
  auto c = opencatalogue();
  ASSERT_EQ(appendnew(*c, "4dos.zip", "UPLD", "CDB", {}), filebase::appendresult::catalogued);
  EXPECT_EQ(readentries(board.files() / "FILEBASE.4").size(), 1u);
  put("abc.zip", "a", 2024, 1, 1);
  ASSERT_EQ(appendnew(*c, "abc.zip", "UPLD", "CDB", {}), filebase::appendresult::catalogued);
  // Created with the name as written; on a FAT volume FILEBASE.a and FILEBASE.A are one file.
  EXPECT_TRUE(fs::exists(board.files() / "FILEBASE.a"));
  EXPECT_EQ(readrecords(board.files() / "FILEBASE.DAT")[1].file.view(), "abc.zip");
}

TEST_F(Catalogue, CommandLinesAndLocationForAnotherUploadDrive) {
  fs::create_directories(board.root() / "cdrive" / "UP");
  // Maps the DOS drive C: to a folder of the board, so that C:\UP leads to cdrive/UP.
  setenv("DOSDRIVE_C", (board.root() / "cdrive").c_str(), 1);
  setenv("COMSPEC", testsupport::executable("recordshell").c_str(), 1);
  fs::path log = board.root() / "commands.log";
  setenv("STOWIT_COMMANDLOG", log.c_str(), 1);
  put("A.ZIP", "abc", 2024, 7, 15);
  auto c = filebase::catalogue::open("\\TARN\\FILES\\", "C:\\UP");
  ASSERT_TRUE(c);
  ASSERT_EQ(appendnew(*c, "A.ZIP", "UPLD", "CDB", {}), filebase::appendresult::catalogued);
  // The copy must come before the erase, or a failed copy would lose the file. The source is a
  // bare name, so the commands depend on the intake folder being the working directory.
  EXPECT_EQ(testsupport::readfile(log), "copy A.ZIP C:\\UP >NUL\nerase A.ZIP >NUL\n");
  EXPECT_EQ(readrecords(board.files() / "FILEBASE.DAT").at(0).filelocation.view(), "C:\\UP\\A.ZIP");
  EXPECT_EQ(testsupport::readfile(board.root() / "cdrive" / "UP" / "A.ZIP"), "abc");
  EXPECT_FALSE(fs::exists(board.intake() / "A.ZIP"));
}

TEST_F(Catalogue, AFailedCopyLosesNothingAndWritesNothing) {
  struct copycase {
    const char* what;
    const char* uppath;
    const char* shell;  // a COMSPEC script, or none for the built-in interpreter
  };
  // The second script truncates the target to nothing and still exits with success, so the shell's
  // status alone cannot prove a copy; what arrived must be checked too. The third fails without
  // touching the target.
  const copycase cases[] = {
      {"upload directory missing", "\\NOWHERE\\UP", nullptr},
      {"copy left a short file", "\\TARN\\DOWNLOAD",
       "#!/bin/sh\n: > \"$DOSROOT/tarn/download/LOST.ZIP\"\n"},
      {"copy did nothing and failed", "\\TARN\\DOWNLOAD", "#!/bin/sh\nexit 1\n"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // Removes what an earlier case's script may have left, so that each case starts without a
    // stored file.
    fs::remove(board.download() / "LOST.ZIP");
    if (k.shell) {
      fs::path script = board.root() / "fakeshell";
      testsupport::writefile(script, k.shell);
      // The script is run as a program, so it needs the execute permission that a newly written
      // file lacks.
      fs::permissions(script, fs::perms::owner_all);
      setenv("COMSPEC", script.c_str(), 1);
    } else {
      unsetenv("COMSPEC");
    }
    put("LOST.ZIP", "precious bytes", 2024, 7, 15);
    auto c = filebase::catalogue::open("\\TARN\\FILES\\", k.uppath);
    ASSERT_TRUE(c);
    EXPECT_EQ(appendnew(*c, "LOST.ZIP", "UPLD", "CDB", {"d", "", "", "", ""}),
              filebase::appendresult::notcopied);
    // The intake file is the only good copy at this point, so the erase must not have run.
    EXPECT_EQ(testsupport::readfile(board.intake() / "LOST.ZIP"), "precious bytes");
    EXPECT_EQ(fs::file_size(board.files() / "FILEBASE.DAT"), 0u);
    EXPECT_FALSE(fs::exists(board.files() / "FILEBASE.L"));
  }
}

TEST_F(Catalogue, AFileWhoseFactsCannotBeNotedIsPassedOverWithItsCause) {
  // Each waits with a line that says why; nothing is copied or written for it.
  struct unnotedcase {
    const char* name;
    std::uint64_t length;  // of a sparse file; 0 for the case's own setup
    filebase::appendresult result;
    const char* reason;
  };
  // One more than the largest 32-bit value, 4294967295. EDGE.EXE has exactly this length and is
  // refused; MOST.EXE below is one byte shorter and is accepted.
  const std::uint64_t fourgib = std::uint64_t{1} << 32;
  const unnotedcase cases[] = {
      {"GONE.ZIP", 0, filebase::appendresult::notthere, "Not in the intake folder"},
      {"DIR.ZIP", 0, filebase::appendresult::nofacts, "Cannot be opened"},
      // A length no record's 32 bits can hold: from exactly 4 GiB on.
      {"HUGE.EXE", fourgib + 1, filebase::appendresult::toolarge,
       "Too large for the file base (4 GiB or more)"},
      {"EDGE.EXE", fourgib, filebase::appendresult::toolarge,
       "Too large for the file base (4 GiB or more)"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // A directory exists under the name but cannot be opened as a file, which separates nofacts
    // from notthere.
    if (std::string(k.name) == "DIR.ZIP") fs::create_directory(board.intake() / k.name);
    if (k.length != 0) {
      std::error_code ec;
      { std::ofstream(board.intake() / k.name); }
      fs::resize_file(board.intake() / k.name, k.length, ec);
      // Skipping returns from the whole test, so on a volume without such files the checks after
      // the loop do not run either.
      if (ec) GTEST_SKIP() << "no sparse file of " << k.length << " bytes here: " << ec.message();
    }
    auto c = opencatalogue();
    auto noted = c->notefilefacts(k.name);
    EXPECT_FALSE(noted);
    auto lookup = c->findindexentry(k.name);
    EXPECT_FALSE(lookup.found());
    testing::internal::CaptureStdout();
    // The failed note is passed on deliberately: it carries the name and the cause, from which
    // appendfile gets its result and the printed line.
    EXPECT_EQ(c->appendfile(noted, std::move(lookup), "UPLD", "CDB", {}), k.result);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("\n") + k.reason + ": " + k.name + " not catalogued\n");
    EXPECT_EQ(fs::file_size(board.files() / "FILEBASE.DAT"), 0u);
    EXPECT_FALSE(fs::exists(board.files() / (std::string("FILEBASE.") + k.name[0])));
    EXPECT_TRUE(fs::is_empty(board.download()));
    if (k.length != 0) {
      EXPECT_EQ(fs::file_size(board.intake() / k.name), k.length);
    }
    // remove_all because DIR.ZIP is a directory; for GONE.ZIP there is nothing to remove, which is
    // no error.
    fs::remove_all(board.intake() / k.name);
  }
  // The longest length a record holds is noted.
  { std::ofstream(board.intake() / "MOST.EXE"); }
  std::error_code ec;
  fs::resize_file(board.intake() / "MOST.EXE", fourgib - 1, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_TRUE(opencatalogue()->notefilefacts("MOST.EXE"));
  fs::remove(board.intake() / "MOST.EXE");

  // Facts noted for one file are not used for another, nor the cause found for another.
  auto c = opencatalogue();
  put("HERE.ZIP", "h", 2024, 1, 1);
  auto here = c->notefilefacts("HERE.ZIP");
  ASSERT_TRUE(here);
  auto gone = c->notefilefacts("GONE.ZIP");
  EXPECT_FALSE(gone);
  testing::internal::CaptureStdout();
  // The lookup given is for HERE.ZIP, but the name and cause reported must come from the note for
  // GONE.ZIP.
  EXPECT_EQ(c->appendfile(gone, c->findindexentry("HERE.ZIP"), "UPLD", "CDB", {}),
            filebase::appendresult::notthere);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nNot in the intake folder: GONE.ZIP not catalogued\n");
  EXPECT_TRUE(fs::exists(board.intake() / "HERE.ZIP"));
}

TEST_F(Catalogue, AFileUnderAnotherProcesssWriteLeaseIsLeftAsStillBeingWritten) {
  // The writer lets go of its lease when the catalogue's open breaks it, and writes the second
  // half a second later: an open that waited for the lease would note and copy the first half.
  testsupport::leasewriter node(board.intake() / "UP.BIN", 30230, 1000, board.root() / "ready");
  // The lease must be in place before the catalogue opens the file, or there would be nothing to
  // break.
  ASSERT_TRUE(node.writing());
  auto c = opencatalogue();
  auto noted = c->notefilefacts("UP.BIN");
  EXPECT_FALSE(noted);
  auto lookup = c->findindexentry("UP.BIN");
  EXPECT_FALSE(lookup.found());
  EXPECT_EQ(c->appendfile(noted, std::move(lookup), "UPLD", "CDB", {}),
            filebase::appendresult::changed);
  EXPECT_EQ(fs::file_size(board.files() / "FILEBASE.DAT"), 0u);
  EXPECT_FALSE(fs::exists(board.download() / "UP.BIN"));
  // Waiting also lets the writer finish, so the reads below see both halves.
  EXPECT_EQ(node.wait(), 0) << "the open did not break the lease";
  // The halves use different letters, so a copy taken too early would show as 15115 bytes of a
  // with no b.
  const std::string whole = std::string(15115, 'a') + std::string(15115, 'b');
  EXPECT_TRUE(testsupport::readfile(board.intake() / "UP.BIN") == whole);

  // Once the writer is done, the file is taken whole.
  EXPECT_EQ(appendnew(*c, "UP.BIN", "UPLD", "CDB", {}), filebase::appendresult::catalogued);
  EXPECT_TRUE(testsupport::readfile(board.download() / "UP.BIN") == whole);
}

// The lookup's idea of the index end can be out of date by the time of the append, so appendfile
// has to look again at what was added since. B.ZIP was looked up in an absent index, yet must land
// at offset 26 as record 1, behind BOTHER.ZIP.
TEST_F(Catalogue, EntriesAnotherNodeAddedAfterTheLookupAreNeitherOverwrittenNorRepeated) {
  auto c = opencatalogue();
  put("B.ZIP", "b", 2024, 1, 1);
  auto noted = c->notefilefacts("B.ZIP");
  ASSERT_TRUE(noted);
  auto lookup = c->findindexentry("B.ZIP");
  ASSERT_FALSE(lookup.found());
  // Another node catalogues BOTHER.ZIP meanwhile.
  appendbytes(board.files() / "FILEBASE.DAT", recordbytes("BOTHER.ZIP", "NODE"));
  appendbytes(board.files() / "FILEBASE.B", entrybytes(entry("BOTHER.ZIP", "NODE", 0)));
  ASSERT_EQ(c->appendfile(noted, std::move(lookup), "UPLD", "CDB", {}),
            filebase::appendresult::catalogued);
  auto entries = readentries(board.files() / "FILEBASE.B");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].file.view(), "BOTHER.ZIP");
  EXPECT_EQ(entries[1].file.view(), "B.ZIP");
  EXPECT_EQ(entries[1].record, 1);

  put("BB.ZIP", "bb", 2024, 1, 1);
  auto notedagain = c->notefilefacts("BB.ZIP");
  ASSERT_TRUE(notedagain);
  auto lookupagain = c->findindexentry("BB.ZIP");
  ASSERT_FALSE(lookupagain.found());
  // Another node catalogues the same name meanwhile: it is not indexed twice.
  appendbytes(board.files() / "FILEBASE.DAT", recordbytes("BB.ZIP", "NODE"));
  appendbytes(board.files() / "FILEBASE.B", entrybytes(entry("BB.ZIP", "NODE", 2)));
  // The result is catalogued although this run writes neither record nor entry: the name is
  // already in the file base through the other node.
  EXPECT_EQ(c->appendfile(notedagain, std::move(lookupagain), "UPLD", "CDB", {}),
            filebase::appendresult::catalogued);
  EXPECT_EQ(readrecords(board.files() / "FILEBASE.DAT").size(), 3u);  // no second BB.ZIP
  entries = readentries(board.files() / "FILEBASE.B");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].file.view(), "BB.ZIP");
  // The id tells whose entry survived: NODE, not the UPLD passed to appendfile.
  EXPECT_EQ(entries[2].id.view(), "NODE");
}

}  // namespace
