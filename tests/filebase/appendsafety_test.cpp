// What appendfile does when it cannot simply copy, write and erase: a name that the upload folder
// holds already in some spelling, copies that a run cut short left behind, a file still being
// written, a file base that refuses the record or the entry, and a file base replaced under the
// run. A file is never lost, never copied over another file and never left only in the upload
// folder: it is catalogued, or it stays in the intake folder with nothing written for it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "filebase/filebase.h"
#include "tests/filebase/filebasetestsupport.h"
#include "tests/load/loadboard.h"
#include "tests/support/lockholder.h"

namespace {

using namespace fbtest;
namespace fs = std::filesystem;

const std::string intakebytes = "the upload's own bytes";

class AppendSafety : public boardfixture {
 protected:
  struct appended {
    filebase::appendresult result;
    std::string printed;
  };

  // A file noted and looked up, not yet appended.
  struct prepared {
    filebase::notedfile noted;
    filebase::indexlookup lookup;
  };

  prepared prepare(filebase::catalogue& c, const std::string& name) {
    prepared p{c.notefilefacts(name), c.findindexentry(name)};
    EXPECT_TRUE(p.noted);
    EXPECT_FALSE(p.lookup.found());
    return p;
  }
  appended append(filebase::catalogue& c, const std::string& name) {
    return appendonly(c, prepare(c, name));
  }
  appended appendonly(filebase::catalogue& c, prepared p) {
    testing::internal::CaptureStdout();
    auto result =
        c.appendfile(p.noted, std::move(p.lookup), "UPLD", "CDB", {"Arrived", "", "", "", ""});
    return {result, testing::internal::GetCapturedStdout()};
  }

  void recordcommands() {
    setenv("COMSPEC", testsupport::executable("recordshell").c_str(), 1);
    setenv("STOWIT_COMMANDLOG", (board.root() / "commands.log").c_str(), 1);
    fs::remove(board.root() / "commands.log");
  }
  std::vector<std::string> commands() const {
    std::vector<std::string> lines;
    std::istringstream log(testsupport::readfile(board.root() / "commands.log"));
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }

  // Nothing happened to the file: it is in the intake folder as it was, not in the upload
  // folder, and the file base holds what it held before.
  void expectnothingdone(const std::string& name, const std::string& bytes,
                         const std::string& datbefore) {
    EXPECT_EQ(testsupport::readfile(board.intake() / name), bytes);
    EXPECT_FALSE(fs::exists(board.download() / name)) << "the copy was left in the upload folder";
    EXPECT_EQ(board.filebasedat(), datbefore);
    // The records there before are of files made up for the case, never stored.
    auto check = board.checkfilebase(testsupport::board::storedfiles::notchecked);
    EXPECT_EQ(check.status, 0) << check.output << check.errors;
  }

  static std::string notcatalogued(const std::string& reason, const std::string& name) {
    return "\n" + reason + ": " + name + " not catalogued\n";
  }
};

TEST_F(AppendSafety, ANameInTheUploadFolderIsTakenUnlessItIsThisFilesOwnCopy) {
  struct uploadcase {
    const char* what;
    const char* name;         // handed over, and the intake file's name
    const char* uploadname;   // what the upload folder holds before
    std::string uploadbytes;  // its bytes; a folder when "/"
    int uploadday;            // its date: 15 as the intake file, or another day
    bool catalogued;          // the upload file has a record and an entry of its own
    bool marked;              // beside it the mark of a copy that a stopped run left
    filebase::appendresult result;
    bool copies;  // the copy command runs
  };
  using filebase::appendresult;
  const uploadcase cases[] = {
      {"another spelling, catalogued, other bytes", "Foo.ZIP", "FOO.ZIP",
       "the board's stored bytes", 15, true, false, appendresult::nametaken, false},
      {"another spelling, catalogued, the same bytes", "Foo.ZIP", "FOO.ZIP", intakebytes, 15, true,
       false, appendresult::nametaken, false},
      {"another first letter case, catalogued", "foo.zip", "FOO.ZIP", intakebytes, 15, true, false,
       appendresult::nametaken, false},
      {"uncatalogued, other bytes of the same length", "FOO.ZIP", "FOO.ZIP",
       "THE UPLOAD'S OWN BYTES", 15, false, false, appendresult::nametaken, false},
      {"uncatalogued, longer", "FOO.ZIP", "FOO.ZIP", intakebytes + "!", 15, false, false,
       appendresult::nametaken, false},
      {"uncatalogued, shorter and not its beginning", "FOO.ZIP", "FOO.ZIP", "the board", 15, false,
       false, appendresult::nametaken, false},
      {"marked, other bytes", "FOO.ZIP", "FOO.ZIP", "THE UPLOAD'S OWN BYTES", 15, false, true,
       appendresult::nametaken, false},
      {"a folder of that name", "FOO.ZIP", "foo.zip", "/", 15, false, false,
       appendresult::nametaken, false},
      {"a whole copy a killed run left", "FOO.ZIP", "FOO.ZIP", intakebytes, 15, false, false,
       appendresult::catalogued, false},
      {"a whole copy a killed run left, another spelling", "Foo.ZIP", "FOO.ZIP", intakebytes, 15,
       false, false, appendresult::catalogued, false},
      {"the beginning a cut-short copy left", "FOO.ZIP", "FOO.ZIP", intakebytes.substr(0, 7), 16,
       false, true, appendresult::catalogued, true},
      {"an empty file a cut-short copy left", "FOO.ZIP", "FOO.ZIP", "", 16, false, true,
       appendresult::catalogued, true},
      {"the whole bytes, the date not yet set", "FOO.ZIP", "FOO.ZIP", intakebytes, 16, false, true,
       appendresult::catalogued, true},
      // The same without the mark: a sysop's file that the upload's bytes begin with, or that
      // holds them under another date, is never replaced.
      {"the upload's beginning, unmarked", "FOO.ZIP", "FOO.ZIP", intakebytes.substr(0, 7), 16,
       false, false, appendresult::nametaken, false},
      {"an empty file, unmarked", "FOO.ZIP", "FOO.ZIP", "", 16, false, false,
       appendresult::nametaken, false},
      {"the whole bytes under another date, unmarked", "FOO.ZIP", "FOO.ZIP", intakebytes, 16, false,
       false, appendresult::nametaken, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    for (const auto& item : fs::directory_iterator(board.download())) fs::remove_all(item.path());
    for (const auto& item : fs::directory_iterator(board.intake())) fs::remove_all(item.path());
    for (const auto& item : fs::directory_iterator(board.files())) fs::remove(item.path());
    std::string datbefore;
    if (k.catalogued) {
      datbefore = recordbytes(k.uploadname, "UPLD");
      writeentries(board.files() / (std::string("FILEBASE.") + k.uploadname[0]),
                   {entry(k.uploadname)});
    }
    testsupport::writefile(board.files() / "FILEBASE.DAT", datbefore);
    fs::path stored = board.download() / k.uploadname;
    if (k.uploadbytes == "/") {
      fs::create_directory(stored);
    } else {
      testsupport::writefile(stored, k.uploadbytes);
      testsupport::setfiledate(stored, 2024, 7, k.uploadday);
    }
    if (k.marked)
      testsupport::writefile(board.download() / (std::string(".stowing-") + k.name), "");
    put(k.name, intakebytes, 2024, 7, 15);
    recordcommands();

    auto c = opencatalogue();
    auto done = append(*c, k.name);
    EXPECT_EQ(done.result, k.result);
    std::vector<std::string> expected;
    if (k.copies) expected.push_back(std::string("copy ") + k.name + " \\TARN\\DOWNLOAD >NUL");
    if (k.result == appendresult::catalogued)
      expected.push_back(std::string("erase ") + k.name + " >NUL");
    EXPECT_EQ(commands(), expected);

    if (k.result == appendresult::nametaken) {
      EXPECT_EQ(done.printed, notcatalogued("Name taken in \\TARN\\DOWNLOAD", k.name));
      EXPECT_EQ(testsupport::readfile(board.intake() / k.name), intakebytes);
      if (k.uploadbytes == "/") {
        EXPECT_TRUE(fs::is_directory(stored));
      } else {
        EXPECT_EQ(testsupport::readfile(stored), k.uploadbytes)
            << "the stored file was overwritten";
      }
      EXPECT_EQ(board.filebasedat(), datbefore);
      // A mark a stopped run left stays with what it marks; none is made beside another's file.
      EXPECT_EQ(fs::exists(board.download() / (std::string(".stowing-") + k.name)), k.marked);
      continue;
    }
    EXPECT_EQ(done.printed, "");
    EXPECT_FALSE(fs::exists(board.intake() / k.name));
    // The one file of the upload folder, under the spelling it had, holds the upload's bytes; the
    // mark went with the catalogue.
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(board.download()))
      names.push_back(item.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{k.uploadname});
    EXPECT_EQ(testsupport::readfile(stored), intakebytes);
    auto records = readrecords(board.files() / "FILEBASE.DAT");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].file.view(), k.name);
    EXPECT_EQ(records[0].filelocation.view(), std::string("\\TARN\\DOWNLOAD\\") + k.name);
    EXPECT_EQ(records[0].filesize, intakebytes.size());
    auto entries = readentries(board.files() / (std::string("FILEBASE.") + k.name[0]));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].file.view(), k.name);
    EXPECT_EQ(entries[0].record, 0);
  }
}

TEST_F(AppendSafety, TheIntakeFileItselfInTheUploadFolderIsNeitherCopiedNorErased) {
  // Its erase would leave the file nowhere: the upload folder is the intake folder, or holds the
  // intake file under a second name.
  struct samecase {
    const char* what;
    const char* uppath;
    const char* linkname;  // a hard link to the intake file in the upload folder, or none
  };
  const samecase cases[] = {
      {"the intake folder as the upload folder", "\\INTAKE", nullptr},
      {"a second name of the file, same spelling", "\\TARN\\DOWNLOAD", "SELF.ZIP"},
      {"a second name of the file, another spelling", "\\TARN\\DOWNLOAD", "self.zip"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    for (const auto& item : fs::directory_iterator(board.download())) fs::remove_all(item.path());
    put("SELF.ZIP", intakebytes, 2024, 7, 15);
    if (k.linkname)
      fs::create_hard_link(board.intake() / "SELF.ZIP", board.download() / k.linkname);
    recordcommands();
    auto c = filebase::catalogue::open("\\TARN\\FILES\\", k.uppath);
    ASSERT_TRUE(c);
    auto done = append(*c, "SELF.ZIP");
    EXPECT_EQ(done.result, filebase::appendresult::samefile);
    EXPECT_EQ(done.printed,
              notcatalogued(std::string("The file itself is in ") + k.uppath, "SELF.ZIP"));
    EXPECT_EQ(commands(), std::vector<std::string>{});
    EXPECT_EQ(testsupport::readfile(board.intake() / "SELF.ZIP"), intakebytes);
    if (k.linkname) {
      EXPECT_TRUE(fs::equivalent(board.intake() / "SELF.ZIP", board.download() / k.linkname));
    }
    EXPECT_EQ(board.filebasedat(), "");
    EXPECT_FALSE(fs::exists(board.files() / "FILEBASE.S"));
  }
}

TEST_F(AppendSafety, ATicketNameInAnotherCaseNeverOverwritesTheStoredFile) {
  // The whole run: a ticket names Foo.ZIP while FOO.ZIP is stored and catalogued.
  loadtest::makezip(board.download() / "FOO.ZIP", "OLD.TXT", "the catalogued upload");
  std::string stored = testsupport::readfile(board.download() / "FOO.ZIP");
  std::string dat = recordbytes("FOO.ZIP", "UPLD");
  testsupport::writefile(board.files() / "FILEBASE.DAT", dat);
  writeentries(board.files() / "FILEBASE.F", {entry("FOO.ZIP")});
  loadtest::makezip(board.intake() / "Foo.ZIP", "NEW.TXT", "another upload of the name");
  const std::string ticket = "Area SDSUTIL\r\nO\r\nF\r\nFile Foo.ZIP\r\nDesc Another one\r\n";
  board.put("TK0001.TIC", ticket);

  auto result = board.stowit();

  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "\nProcessing TIC TK0001.TIC" +
                               notcatalogued("Name taken in \\TARN\\DOWNLOAD", "Foo.ZIP"));
  EXPECT_EQ(testsupport::readfile(board.download() / "FOO.ZIP"), stored);
  EXPECT_TRUE(fs::exists(board.intake() / "Foo.ZIP"));
  EXPECT_EQ(testsupport::readfile(board.intake() / "TK0001.TIC"), ticket);
  EXPECT_EQ(board.filebasedat(), dat);
  EXPECT_EQ(readentries(board.files() / "FILEBASE.F").size(), 1u);
}

TEST_F(AppendSafety, RecordAndEntryAreWrittenBeforeTheErase) {
  // The recording interpreter notes the lengths of FILEBASE.DAT and FILEBASE.A as each command
  // arrives: each copy comes before its file's record, each erase after its record and entry.
  // The two files go as one group: both copied, then both catalogued, then both erased.
  board.put("FILES.BBS", "A1.EXE  First\r\nA2.EXE  Second\r\n");
  board.put("A1.EXE", "one");
  board.put("A2.EXE", "two");
  auto result =
      testsupport::run({testsupport::executable("stowit").string()}, board.intake(),
                       {{"DOSROOT", board.root().string()},
                        {"COMSPEC", testsupport::executable("recordshell").string()},
                        {"STOWIT_COMMANDLOG", (board.root() / "commands.log").string()},
                        {"STOWIT_SIZEWATCH", (board.files() / "FILEBASE.DAT").string() + ":" +
                                                 (board.files() / "FILEBASE.A").string()}});
  EXPECT_EQ(result.output, "\rA1.EXE       \rA2.EXE       ");
  EXPECT_EQ(commands(), (std::vector<std::string>{
                            "copy A1.EXE \\TARN\\DOWNLOAD >NUL 0 -",
                            "copy A2.EXE \\TARN\\DOWNLOAD >NUL 0 -",
                            "erase A1.EXE >NUL 676 52",
                            "erase A2.EXE >NUL 676 52",
                            "echo y | deldir test 676 52",
                        }));
}

TEST_F(AppendSafety, AFileThatChangedAfterItsFactsWereNotedIsNotCatalogued) {
  struct changecase {
    const char* what;
    void (*change)(const fs::path& file);
    std::string after;  // what the intake file holds then
  };
  const changecase cases[] = {
      {"a byte appended", [](const fs::path& f) { std::ofstream(f, std::ios::app) << "+"; },
       intakebytes + "+"},
      {"rewritten in place, same length and date",
       [](const fs::path& f) {
         std::fstream(f, std::ios::in | std::ios::out | std::ios::binary) << "T";
         testsupport::setfiledate(f, 2024, 7, 15);
       },
       "T" + intakebytes.substr(1)},
      {"replaced by another file of the same bytes and date",
       [](const fs::path& f) {
         testsupport::writefile(f.string() + ".new", intakebytes);
         testsupport::setfiledate(f.string() + ".new", 2024, 7, 15);
         fs::rename(f.string() + ".new", f);
       },
       intakebytes},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    put("C.ZIP", intakebytes, 2024, 7, 15);
    auto c = opencatalogue();
    prepared p = prepare(*c, "C.ZIP");
    ASSERT_TRUE(p.noted);
    ASSERT_FALSE(p.lookup.found());
    k.change(board.intake() / "C.ZIP");
    auto done = appendonly(*c, std::move(p));
    EXPECT_EQ(done.result, filebase::appendresult::changed);
    EXPECT_EQ(done.printed, notcatalogued("Still being written", "C.ZIP"));
    expectnothingdone("C.ZIP", k.after, "");
    EXPECT_FALSE(fs::exists(board.files() / "FILEBASE.C"));
  }
}

TEST_F(AppendSafety, ACopyAnotherRunCataloguedMeanwhileIsNotTakenBack) {
  // While the copy runs, another run catalogues the stored copy as its own upload of the same
  // bytes, and the intake file grows. This call gives its file up, but the copy is the other
  // run's catalogued file now and stays.
  testsupport::writefile(board.root() / "entry", entrybytes(entry("SHARE.ZIP", "NODE", 0)));
  fs::path script = board.root() / "sharingshell";
  testsupport::writefile(script,
                         "#!/bin/sh\n"
                         "case \"$2\" in copy*)\n"
                         "  cp -p SHARE.ZIP \"$DOSROOT/tarn/download/SHARE.ZIP\"\n"
                         "  cat \"$DOSROOT/entry\" >> \"$DOSROOT/tarn/files/FILEBASE.S\"\n"
                         "  printf '+' >> SHARE.ZIP;;\n"
                         "esac\n");
  fs::permissions(script, fs::perms::owner_all);
  setenv("COMSPEC", script.c_str(), 1);
  put("SHARE.ZIP", intakebytes, 2024, 7, 15);
  auto c = opencatalogue();
  auto done = append(*c, "SHARE.ZIP");
  EXPECT_EQ(done.result, filebase::appendresult::changed);
  EXPECT_EQ(done.printed, notcatalogued("Still being written", "SHARE.ZIP"));
  EXPECT_EQ(testsupport::readfile(board.download() / "SHARE.ZIP"), intakebytes)
      << "the catalogued copy went";
  EXPECT_EQ(testsupport::readfile(board.intake() / "SHARE.ZIP"), intakebytes + "+");
  EXPECT_EQ(board.filebasedat(), "");
  EXPECT_EQ(readentries(board.files() / "FILEBASE.S").size(), 1u);
}

TEST_F(AppendSafety, AReadOnlyUploadFolderKeepsTheFile) {
  readonlyplace upload(board.download());
  if (!upload.made()) GTEST_SKIP() << "cannot make the upload folder read-only here";
  put("R.ZIP", intakebytes, 2024, 7, 15);
  auto c = opencatalogue();
  auto done = append(*c, "R.ZIP");
  EXPECT_EQ(done.result, filebase::appendresult::notcopied);
  EXPECT_EQ(done.printed, notcatalogued("Copy to \\TARN\\DOWNLOAD failed", "R.ZIP"));
  expectnothingdone("R.ZIP", intakebytes, "");
}

TEST_F(AppendSafety, AReadOnlyIndexIsStillSearchedAndCopiesNothing) {
  std::string dat = recordbytes("XOTHER.ZIP", "UPLD") + recordbytes("XKNOWN.ZIP", "UPLD");
  testsupport::writefile(board.files() / "FILEBASE.DAT", dat);
  writeentries(board.files() / "FILEBASE.X",
               {entry("XOTHER.ZIP", "UPLD", 0), entry("XKNOWN.ZIP", "UPLD", 1)});
  std::string index = board.index('X');
  readonlyplace readonly(board.files() / "FILEBASE.X");
  if (!readonly.made()) GTEST_SKIP() << "cannot make the index read-only here";
  recordcommands();
  auto c = opencatalogue();
  // A name it holds is found, so that file is not catalogued again.
  EXPECT_TRUE(c->findindexentry("XKNOWN.ZIP").found());
  put("X.ZIP", intakebytes, 2024, 7, 15);
  auto done = append(*c, "X.ZIP");
  EXPECT_EQ(done.result, filebase::appendresult::notwritable);
  EXPECT_EQ(done.printed, notcatalogued("File base not writable", "X.ZIP"));
  EXPECT_EQ(commands(), std::vector<std::string>{});
  expectnothingdone("X.ZIP", intakebytes, dat);
  EXPECT_EQ(board.index('X'), index);
}

TEST_F(AppendSafety, AReadOnlyFileBaseFolderThatCannotMakeTheIndexTakesTheCopyBack) {
  // FILEBASE.DAT itself stays writable; only the new index cannot be made.
  fs::path store = board.root() / "store";
  fs::create_directories(store);
  testsupport::writefile(store / "FILEBASE.DAT", "");
  readonlyplace folder(board.files());
  writablefile dat(store / "FILEBASE.DAT", board.files() / "FILEBASE.DAT");
  if (!folder.made() || !dat.made())
    GTEST_SKIP() << "cannot make the file base folder read-only here";
  recordcommands();
  put("M.ZIP", intakebytes, 2024, 7, 15);
  auto c = opencatalogue();
  auto done = append(*c, "M.ZIP");
  EXPECT_EQ(done.result, filebase::appendresult::notwritable);
  EXPECT_EQ(done.printed, notcatalogued("File base not writable", "M.ZIP"));
  EXPECT_EQ(commands(), std::vector<std::string>{"copy M.ZIP \\TARN\\DOWNLOAD >NUL"});
  expectnothingdone("M.ZIP", intakebytes, "");
  EXPECT_FALSE(fs::exists(board.files() / "FILEBASE.M"));
}

TEST_F(AppendSafety, AFullDiskNeverComesBetweenARecordAndItsEntry) {
  // The file base on a disk with no block to spare. Either file may be the one that would need
  // a new block: neither the record nor the entry is written then, and the copy is taken back.
  struct diskcase {
    const char* what;
    std::vector<std::string> catalogued;  // records and entries there before
  };
  const diskcase cases[] = {
      // Twelve records end 40 bytes short of a 4 KB block; the index has room for its entry.
      {"no room for the record",
       {"F00.ZIP", "F01.ZIP", "F02.ZIP", "F03.ZIP", "F04.ZIP", "F05.ZIP", "F06.ZIP", "F07.ZIP",
        "F08.ZIP", "F09.ZIP", "F10.ZIP", "F11.ZIP"}},
      {"room for the record, none for a new index", {"G1.ZIP"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    testsupport::smallmount disk(board.files(), "64k");
    if (!disk.mounted())
      GTEST_SKIP() << "mounting a small tmpfs needs root; full-disk cases not run";
    std::string dat;
    std::map<char, std::vector<filebase::fileindexrecord>> indexes;
    for (const std::string& name : k.catalogued) {
      indexes[name[0]].push_back(entry(name, "UPLD", static_cast<std::int32_t>(dat.size() / 338)));
      dat += recordbytes(name, "UPLD");
    }
    testsupport::writefile(board.files() / "FILEBASE.DAT", dat);
    for (const auto& [first, list] : indexes)
      writeentries(board.files() / (std::string("FILEBASE.") + first), list);
    std::string index = board.index('F');
    fillthedisk(board.files());
    put("FULL.ZIP", intakebytes, 2024, 7, 15);
    auto c = opencatalogue();
    auto done = append(*c, "FULL.ZIP");
    EXPECT_EQ(done.result, filebase::appendresult::diskfull);
    EXPECT_EQ(done.printed, notcatalogued("File base disk full", "FULL.ZIP"));
    EXPECT_EQ(board.index('F'), index);
    expectnothingdone("FULL.ZIP", intakebytes, dat);
  }
}

TEST_F(AppendSafety, AWholeCopyWhoseRunEndedBeforeItsEntryIsIndexedUnderItsRecord) {
  // A run was killed, or the power cut, between the record and the entry: the record names the
  // stored copy, and the file is still in the intake folder. The next append indexes that record,
  // also when the intake file's date has moved on since (stamped again, or repacked afresh): the
  // copy then takes the new date, and still no second record is written.
  struct wholecase {
    const char* what;
    int intakeday;
    std::vector<std::string> commands;
  };
  const wholecase cases[] = {
      {"the same date", 15, {"erase K.ZIP >NUL"}},
      {"the intake file dated anew", 16, {"copy K.ZIP \\TARN\\DOWNLOAD >NUL", "erase K.ZIP >NUL"}},
  };
  for (const wholecase& k : cases) {
    SCOPED_TRACE(k.what);
    for (const auto& item : fs::directory_iterator(board.files())) fs::remove(item.path());
    put("K.ZIP", intakebytes, 2024, 7, k.intakeday);
    testsupport::writefile(board.download() / "K.ZIP", intakebytes);
    testsupport::setfiledate(board.download() / "K.ZIP", 2024, 7, 15);
    filebase::filerecord left;
    left.file.set("K.ZIP");
    left.filesize = static_cast<std::uint32_t>(intakebytes.size());
    left.filelocation.set("\\TARN\\DOWNLOAD\\K.ZIP");
    left.id.set("UPLD");
    auto leftbytes = filebase::encode(left);
    std::string dat =
        recordbytes("OTHER.ZIP", "NODE") +
        std::string(reinterpret_cast<const char*>(leftbytes.data()), leftbytes.size()) +
        recordbytes("LATER.ZIP", "NODE");
    testsupport::writefile(board.files() / "FILEBASE.DAT", dat);
    recordcommands();
    auto c = opencatalogue();
    auto done = append(*c, "K.ZIP");
    EXPECT_EQ(done.result, filebase::appendresult::catalogued);
    EXPECT_EQ(commands(), k.commands);
    EXPECT_EQ(board.filebasedat(), dat);  // no second record
    auto entries = readentries(board.files() / "FILEBASE.K");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].record, 1);
    EXPECT_EQ(entries[0].file.view(), "K.ZIP");
    EXPECT_FALSE(fs::exists(board.intake() / "K.ZIP"));
    EXPECT_EQ(testsupport::readfile(board.download() / "K.ZIP"), intakebytes);
  }
}

TEST_F(AppendSafety, AWholeCopyLeftWithItsRecordKeepsItWhenTheFileBaseIsLockedMeanwhile) {
  // The run cut short between record and entry, the intake file dated anew since: this append
  // copies afresh over the whole copy, then finds the record's place held by another node past
  // its patience. Its copy stays as the whole copy that the record names, and the next append
  // indexes that record: never a second one.
  put("K.ZIP", intakebytes, 2024, 7, 16);
  testsupport::writefile(board.download() / "K.ZIP", intakebytes);
  testsupport::setfiledate(board.download() / "K.ZIP", 2024, 7, 15);
  filebase::filerecord left;
  left.file.set("K.ZIP");
  left.filesize = static_cast<std::uint32_t>(intakebytes.size());
  left.filelocation.set("\\TARN\\DOWNLOAD\\K.ZIP");
  left.id.set("UPLD");
  auto leftbytes = filebase::encode(left);
  const std::string dat =
      recordbytes("OTHER.ZIP", "NODE") +
      std::string(reinterpret_cast<const char*>(leftbytes.data()), leftbytes.size());
  testsupport::writefile(board.files() / "FILEBASE.DAT", dat);
  {
    testsupport::lockholder node(board.files() / "FILEBASE.DAT", "end", 338, 3000,
                                 board.root() / "held");
    ASSERT_TRUE(node.holding());
    auto c = opencatalogue();
    c->setlockpatience(std::chrono::milliseconds(200));
    auto locked = append(*c, "K.ZIP");
    EXPECT_NE(locked.result, filebase::appendresult::catalogued) << locked.printed;
  }
  EXPECT_EQ(board.filebasedat(), dat);
  EXPECT_EQ(testsupport::readfile(board.download() / "K.ZIP"), intakebytes)
      << "the whole copy was taken away";
  EXPECT_TRUE(fs::exists(board.intake() / "K.ZIP"));

  auto c = opencatalogue();
  auto done = append(*c, "K.ZIP");
  EXPECT_EQ(done.result, filebase::appendresult::catalogued) << done.printed;
  EXPECT_EQ(board.filebasedat(), dat) << "a second record";
  auto entries = readentries(board.files() / "FILEBASE.K");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].record, 1);
  EXPECT_FALSE(fs::exists(board.intake() / "K.ZIP"));
}

TEST_F(AppendSafety, AnotherPackOfTheSameMembersIsAnEarlierCopyOfTheFile) {
  // A repack made again gives other bytes when the packer is an outside one; the stored copy an
  // earlier run left, of the same members, is then this file's, not another's: copied over when
  // the mark of that run's copy is beside it, or kept when the record written for it is out
  // already. Without either it may be a sysop's ZIP of those members, and stays. A ZIP of other
  // members is another file.
  struct packcase {
    const char* what;
    std::string storedmember;  // the stored ZIP's member text
    bool recorded;             // its record is out, without an entry
    bool marked;               // the mark of that run's copy is beside it
    filebase::appendresult result;
    std::vector<std::string> commands;
  };
  using filebase::appendresult;
  const packcase cases[] = {
      {"no record yet, marked",
       "member\r\n",
       false,
       true,
       appendresult::catalogued,
       {"copy P.ZIP \\TARN\\DOWNLOAD >NUL", "erase P.ZIP >NUL"}},
      {"no record, no mark", "member\r\n", false, false, appendresult::nametaken, {}},
      {"its record out", "member\r\n", true, false, appendresult::catalogued, {"erase P.ZIP >NUL"}},
      {"other members", "another member\r\n", false, true, appendresult::nametaken, {}},
  };
  for (const packcase& k : cases) {
    SCOPED_TRACE(k.what);
    for (const auto& item : fs::directory_iterator(board.download())) fs::remove(item.path());
    for (const auto& item : fs::directory_iterator(board.files())) fs::remove(item.path());
    loadtest::makezip(board.intake() / "P.ZIP", "P.TXT", "member\r\n");
    testsupport::setfiledate(board.intake() / "P.ZIP", 2024, 7, 15);
    // The earlier pack, by another packer: deflated where the new one is stored.
    fs::path stored = board.download() / "P.ZIP";
    fs::create_directories(board.root() / "pack");
    testsupport::writefile(board.root() / "pack" / "P.TXT", k.storedmember);
    ASSERT_EQ(
        testsupport::run({"/usr/bin/zip", "-q", "-j", stored.string(), "pack/P.TXT"}, board.root())
            .status,
        0);
    const std::string storedbytes = testsupport::readfile(stored);
    if (k.marked) testsupport::writefile(board.download() / ".stowing-P.ZIP", "");
    std::string dat = recordbytes("OTHER.ZIP", "NODE");
    if (k.recorded) {
      filebase::filerecord left;
      left.file.set("P.ZIP");
      left.filesize = static_cast<std::uint32_t>(storedbytes.size());
      left.filelocation.set("\\TARN\\DOWNLOAD\\P.ZIP");
      left.id.set("UPLD");
      auto leftbytes = filebase::encode(left);
      dat += std::string(reinterpret_cast<const char*>(leftbytes.data()), leftbytes.size());
    }
    testsupport::writefile(board.files() / "FILEBASE.DAT", dat);
    recordcommands();
    auto c = opencatalogue();
    auto done = append(*c, "P.ZIP");
    EXPECT_EQ(done.result, k.result) << done.printed;
    EXPECT_EQ(commands(), k.commands);
    loadtest::filebasecontent base = loadtest::readfilebase(board.files());
    if (k.result != appendresult::catalogued) {
      EXPECT_EQ(testsupport::readfile(stored), storedbytes);
      EXPECT_EQ(board.filebasedat(), dat);
      continue;
    }
    ASSERT_EQ(base.records.size(), 2u) << "one record for the file, never a second";
    ASSERT_EQ(base.entries.size(), 1u);
    EXPECT_EQ(base.entries[0].record.record, 1);
    EXPECT_EQ(base.records[1].filesize, fs::file_size(stored))
        << "the record describes the stored copy";
    if (k.recorded) {
      EXPECT_EQ(testsupport::readfile(stored), storedbytes) << "the recorded copy stays";
    }
    EXPECT_FALSE(fs::exists(board.intake() / "P.ZIP"));
  }
}

TEST_F(AppendSafety, ACopysMarkSpeaksOnlyForACopyThatIsNotCataloguedYet) {
  // The mark stays beside a copy this run made and could not catalogue, and lets the next run
  // copy over it; it goes once the file is catalogued. A run sweeps marks that stand beside no
  // file or beside a catalogued one; one that another run holds is left alone, and so is the
  // name it stands for.
  const fs::path mark = board.download() / ".stowing-K.ZIP";
  put("K.ZIP", intakebytes, 2024, 7, 15);
  testsupport::writefile(board.files() / "FILEBASE.DAT", recordbytes("OTHER.ZIP", "NODE"));
  {
    testsupport::lockholder node(board.files() / "FILEBASE.DAT", "end", 338, 3000,
                                 board.root() / "held");
    ASSERT_TRUE(node.holding());
    auto c = opencatalogue();
    c->setlockpatience(std::chrono::milliseconds(200));
    EXPECT_EQ(append(*c, "K.ZIP").result, filebase::appendresult::locked);
  }
  // The copy was taken back: nothing is left for a mark to speak for.
  EXPECT_FALSE(fs::exists(board.download() / "K.ZIP"));
  EXPECT_FALSE(fs::exists(mark));

  // A copy the run made and left, a later date on the intake file since: the mark is what makes
  // it this file's copy, to be copied over.
  testsupport::writefile(board.download() / "K.ZIP", intakebytes.substr(0, 5));
  testsupport::writefile(mark, "");
  put("K.ZIP", intakebytes, 2024, 7, 16);
  {
    auto c = opencatalogue();
    EXPECT_EQ(append(*c, "K.ZIP").result, filebase::appendresult::catalogued);
  }
  EXPECT_EQ(testsupport::readfile(board.download() / "K.ZIP"), intakebytes);
  EXPECT_FALSE(fs::exists(mark)) << "the mark outlived the catalogue";

  // Marks left beside nothing, beside the catalogued K.ZIP, beside an uncatalogued file, and one
  // another run holds beside nothing.
  for (const char* name : {"GONE.ZIP", "K.ZIP", "LEFT.ZIP", "HELD.ZIP"})
    testsupport::writefile(board.download() / (std::string(".stowing-") + name), "");
  testsupport::writefile(board.download() / "LEFT.ZIP", "a copy a stopped run left");
  testsupport::lockholder other(board.download() / ".stowing-HELD.ZIP", "0", 1, 3000,
                                board.root() / "heldmark");
  ASSERT_TRUE(other.holding());
  {
    auto c = opencatalogue();
    c->sweepmarks();
  }
  EXPECT_FALSE(fs::exists(board.download() / ".stowing-GONE.ZIP"));
  EXPECT_FALSE(fs::exists(board.download() / ".stowing-K.ZIP"));
  EXPECT_TRUE(fs::exists(board.download() / ".stowing-LEFT.ZIP"));
  EXPECT_TRUE(fs::exists(board.download() / ".stowing-HELD.ZIP"));

  // The run that holds HELD.ZIP's mark is placing its copy: this one copies nothing under it.
  put("HELD.ZIP", intakebytes, 2024, 7, 15);
  recordcommands();
  auto c = opencatalogue();
  auto done = append(*c, "HELD.ZIP");
  EXPECT_EQ(done.result, filebase::appendresult::nametaken);
  EXPECT_EQ(commands(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(board.download() / "HELD.ZIP"));
}

// Replaces a file the way the board's maintenance utility does: a copy, with more bytes behind
// it, renamed into place.
void replacefile(const fs::path& file, const std::string& more) {
  fs::path copy = file.string() + ".new";
  testsupport::writefile(copy, testsupport::readfile(file) + more);
  fs::rename(copy, file);
}

TEST_F(AppendSafety, AReplacedFileBaseDatIsFollowed) {
  auto c = opencatalogue();
  put("ONE.ZIP", "1", 2024, 7, 15);
  ASSERT_EQ(append(*c, "ONE.ZIP").result, filebase::appendresult::catalogued);
  int old = ::open((board.files() / "FILEBASE.DAT").c_str(), O_RDONLY);
  ASSERT_GE(old, 0);
  replacefile(board.files() / "FILEBASE.DAT", recordbytes("NODE.ZIP", "NODE"));
  writeentries(board.files() / "FILEBASE.N", {entry("NODE.ZIP", "NODE", 1)});
  put("TWO.ZIP", "2", 2024, 7, 15);
  ASSERT_EQ(append(*c, "TWO.ZIP").result, filebase::appendresult::catalogued);

  auto records = readrecords(board.files() / "FILEBASE.DAT");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2].file.view(), "TWO.ZIP");
  auto entries = readentries(board.files() / "FILEBASE.T");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].record, 2);
  EXPECT_EQ(::lseek(old, 0, SEEK_END), 338) << "a record went to the replaced file";
  ::close(old);
  auto check =
      board.checkfilebase(testsupport::board::storedfiles::notchecked);  // the node's record is of
                                                                         // a file it never stored
  EXPECT_EQ(check.status, 0) << check.output << check.errors;
}

TEST_F(AppendSafety, AReplacedIndexIsFollowedAndSearchedAgain) {
  // Replaced between the lookup and the append: the entry goes to the new file's end, and a new
  // file that holds the name already gets no second entry.
  struct indexcase {
    const char* what;
    const char* addedname;
    std::size_t records;
    std::size_t entries;
  };
  const indexcase cases[] = {
      {"with another name added", "BX.ZIP", 2, 2},
      {"with this very name added", "B.ZIP", 1, 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    testsupport::writefile(board.files() / "FILEBASE.DAT", recordbytes(k.addedname, "NODE"));
    writeentries(board.files() / "FILEBASE.B", {});
    fs::remove(board.download() / "B.ZIP");
    put("B.ZIP", intakebytes, 2024, 7, 15);
    auto c = opencatalogue();
    prepared p = prepare(*c, "B.ZIP");
    ASSERT_TRUE(p.noted);
    ASSERT_FALSE(p.lookup.found());
    replacefile(board.files() / "FILEBASE.B", entrybytes(entry(k.addedname, "NODE", 0)));
    EXPECT_EQ(appendonly(*c, std::move(p)).result, filebase::appendresult::catalogued);

    EXPECT_EQ(readrecords(board.files() / "FILEBASE.DAT").size(), k.records);
    auto entries = readentries(board.files() / "FILEBASE.B");
    ASSERT_EQ(entries.size(), k.entries);
    EXPECT_EQ(entries.back().file.view(), k.entries == 2 ? "B.ZIP" : k.addedname);
    EXPECT_EQ(entries.back().record, static_cast<std::int32_t>(k.entries - 1));
    EXPECT_FALSE(fs::exists(board.intake() / "B.ZIP"));
    EXPECT_EQ(testsupport::readfile(board.download() / "B.ZIP"), intakebytes);
    auto check = board.checkfilebase(
        testsupport::board::storedfiles::notchecked);  // the node's record is of a file it never
                                                       // stored
    EXPECT_EQ(check.status, 0) << check.output << check.errors;
  }
}

}  // namespace
