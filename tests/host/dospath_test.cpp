// DOS names find existing host entries whatever their case, on the drive roots the environment
// gives, and new names are created as written.
#include "host/dospath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "host/filefacts.h"
#include "host/fileops.h"
#include "host/plainfile.h"
#include "tests/support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::scopedenv;
using testsupport::tempdir;
using testsupport::workingdirectory;

class DosPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root / "tarn" / "files");
    fs::create_directories(root / "tarn" / "download");
    testsupport::writefile(root / "tarn" / "files" / "FILEBASE.DAT", "");
    fs::create_directories(cdrive / "up");
    fs::create_directories(root / "work");
  }
  tempdir rootdir;
  tempdir cdrivedir;
  fs::path root = rootdir.path();
  fs::path cdrive = cdrivedir.path();
  scopedenv dosroot{"DOSROOT", root.string()};
  scopedenv nodrivec{"DOSDRIVE_C", std::nullopt};
  scopedenv nodrived{"DOSDRIVE_D", std::nullopt};
};

TEST_F(DosPathTest, RootedPathsMatchCaseInsensitively) {
  struct testcase {
    const char* dos;
    std::string host;
  };
  const testcase cases[] = {
      {"\\TARN\\FILES\\FILEBASE.DAT", (root / "tarn/files/FILEBASE.DAT").string()},
      {"/tarn/files/filebase.dat", (root / "tarn/files/FILEBASE.DAT").string()},
      {"\\Tarn/Download", (root / "tarn/download").string()},
      {"\\TARN\\DOWNLOAD\\", (root / "tarn/download").string() + "/"},
      {"\\\\TARN\\\\FILES", (root / "tarn/files").string()},
      // Drives without a mapping of their own are the same root.
      {"D:\\TARN\\FILES", (root / "tarn/files").string()},
      {"d:tarn", (root / "tarn").string()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host::mapdospath(c.dos), c.host) << c.dos;
  }
}

TEST_F(DosPathTest, ExactSpellingWinsOverCaseFoldedMatch) {
  fs::create_directories(root / "tarn" / "TARN");
  fs::create_directories(root / "Both");
  fs::create_directories(root / "BOTH");
  EXPECT_EQ(host::mapdospath("\\TARN\\TARN"), (root / "tarn/TARN").string());
  EXPECT_EQ(host::mapdospath("\\BOTH"), (root / "BOTH").string());
  EXPECT_EQ(host::mapdospath("\\Both"), (root / "Both").string());
}

TEST_F(DosPathTest, MissingComponentsAreKeptAsWritten) {
  EXPECT_EQ(host::mapdospath("\\TARN\\NEWDIR\\Sub\\A.ZIP"),
            (root / "tarn/NEWDIR/Sub/A.ZIP").string());
  EXPECT_EQ(host::mapdospath("\\TARN\\FILES\\NewFile.Txt"),
            (root / "tarn/files/NewFile.Txt").string());
}

TEST_F(DosPathTest, DriveMappingAndRootDefault) {
  scopedenv drivec("DOSDRIVE_C", cdrive.string());
  EXPECT_EQ(host::mapdospath("C:\\UP"), (cdrive / "up").string());
  EXPECT_EQ(host::mapdospath("c:/up/A.ZIP"), (cdrive / "up/A.ZIP").string());
  EXPECT_EQ(host::mapdospath("C:"), cdrive.string());
  // Other drives and the current drive stay on DOSROOT.
  EXPECT_EQ(host::mapdospath("D:\\UP"), (root / "UP").string());
  EXPECT_EQ(host::mapdospath("\\UP"), (root / "UP").string());

  scopedenv noroot("DOSROOT", std::nullopt);
  EXPECT_EQ(host::mapdospath("\\"), "/");
  EXPECT_EQ(host::mapdospath("\\TMP"), fs::exists("/tmp") ? "/tmp" : "/TMP");
}

TEST_F(DosPathTest, RelativePathsStayInWorkingDirectory) {
  workingdirectory here(root / "work");
  testsupport::writefile(root / "work" / "tk0001.tic", "x");
  fs::create_directories(root / "work" / "test");
  EXPECT_EQ(host::mapdospath("TK0001.TIC"), "tk0001.tic");
  EXPECT_EQ(host::mapdospath("TEST\\A.TXT"), "test/A.TXT");
  EXPECT_EQ(host::mapdospath("test\\"), "test/");
  EXPECT_EQ(host::mapdospath("..\\TARN"), "../tarn");
  EXPECT_EQ(host::mapdospath("NEW.ZIP"), "NEW.ZIP");
}

TEST_F(DosPathTest, CreatedEntriesTakeTheNameAsWritten) {
  workingdirectory here(root / "work");
  fs::create_directory(host::mapdospath("Test"));
  testsupport::writefile(host::mapdospath("TEST\\Made.Txt"), "x");
  EXPECT_TRUE(fs::is_regular_file(root / "work" / "Test" / "Made.Txt"));
  EXPECT_FALSE(fs::exists(root / "work" / "TEST"));
}

TEST(DosNames, AsciiCaseFoldingOnly) {
  EXPECT_TRUE(host::dosnameequal("filebase.dat", "FILEBASE.DAT"));
  EXPECT_FALSE(host::dosnameequal("FILEBASE.DA", "FILEBASE.DAT"));
  EXPECT_FALSE(host::dosnameequal("\xe4", "\xc4"));  // bytes above 127 are not letters
  EXPECT_EQ(host::dosupper("az{}@[`\xe4"), "AZ{}@[`\xe4");
}

}  // namespace

namespace {

// The search results that are kept between lookups never outlive the entries they name.
TEST_F(DosPathTest, RememberedMatchesFollowRenamesAndExactSpellings) {
  EXPECT_EQ(host::mapdospath("\\TARN\\DOWNLOAD\\A.ZIP"),
            (root / "tarn" / "download" / "A.ZIP").string());
  // The folder renamed to another case: the remembered name is gone, a fresh search finds it.
  fs::rename(root / "tarn" / "download", root / "tarn" / "Download");
  EXPECT_EQ(host::mapdospath("\\TARN\\DOWNLOAD\\A.ZIP"),
            (root / "tarn" / "Download" / "A.ZIP").string());
  // An entry of the exact spelling made later wins, as it would without anything remembered.
  fs::create_directories(root / "tarn" / "DOWNLOAD");
  EXPECT_EQ(host::mapdospath("\\TARN\\DOWNLOAD\\A.ZIP"),
            (root / "tarn" / "DOWNLOAD" / "A.ZIP").string());
  // Removed altogether: the name is kept as written.
  fs::remove(root / "tarn" / "DOWNLOAD");
  fs::remove(root / "tarn" / "Download");
  EXPECT_EQ(host::mapdospath("\\TARN\\DOWNLOAD\\A.ZIP"),
            (root / "tarn" / "DOWNLOAD" / "A.ZIP").string());
}

// What a search read from a folder is used only while the folder is unchanged, or changed only
// by additions this process announced.
TEST_F(DosPathTest, RememberedFolderListingsFollowChanges) {
  fs::path download = root / "tarn" / "download";
  const std::string mapped = (download / "NEW.ZIP").string();
  EXPECT_EQ(host::mapdospath("\\TARN\\DOWNLOAD\\NEW.ZIP"), mapped);  // read: not there
  // Added by someone else: the folder's time changed, so it is read again.
  testsupport::writefile(download / "new.zip", "x");
  EXPECT_EQ(host::mapdospath("\\TARN\\DOWNLOAD\\NEW.ZIP"), (download / "new.zip").string());
  // Removed again: the remembered entry is checked before it is used.
  fs::remove(download / "new.zip");
  EXPECT_EQ(host::mapdospath("\\TARN\\DOWNLOAD\\NEW.ZIP"), mapped);
  // Added by this process and announced: found under another spelling at once.
  {
    host::folderchange change(download.string());
    testsupport::writefile(download / "Mine.Zip", "m");
    change.added("Mine.Zip");
  }
  EXPECT_EQ(host::mapdospath("\\TARN\\DOWNLOAD\\MINE.ZIP"), (download / "Mine.Zip").string());
  // Another addition made outside the announced change is still seen.
  testsupport::writefile(download / "other.zip", "o");
  EXPECT_EQ(host::mapdospath("\\TARN\\DOWNLOAD\\OTHER.ZIP"), (download / "other.zip").string());
}

// This process's own removals keep what the mapping read of a folder usable: a backlog in one
// folder would otherwise read the whole folder again after every file it takes. Shown by an
// entry slipped in behind the listing's back (the folder's time set back to what it was): it is
// found only when the folder is read afresh.
TEST_F(DosPathTest, AListingStaysCurrentThroughThisProcesssOwnRemovals) {
  struct testcase {
    const char* how;
    host::status (*remove)(const std::string& dospath);
  };
  const testcase cases[] = {
      {"removefile", [](const std::string& dos) { return host::removefile(dos); }},
      {"removeif",
       [](const std::string& dos) {
         host::result<host::filefacts> facts = host::entryfactsof(dos);
         if (!facts) return host::status(host::failure{facts.error()});
         return host::removeif(dos, facts->identity);
       }},
  };
  fs::path download = root / "tarn" / "download";
  for (const auto& c : cases) {
    testsupport::writefile(download / "GOES.ZIP", "g");
    // Read once, then the file removed by this process.
    EXPECT_EQ(host::mapdospath("\\TARN\\DOWNLOAD\\SLIPPED.ZIP"), (download / "SLIPPED.ZIP").string());
    ASSERT_TRUE(c.remove("\\TARN\\DOWNLOAD\\GOES.ZIP")) << c.how;
    EXPECT_FALSE(fs::exists(download / "GOES.ZIP")) << c.how;
    struct stat after {};
    ASSERT_EQ(::stat(download.c_str(), &after), 0);
    testsupport::writefile(download / "slipped.zip", "s");
    const struct timespec times[2] = {after.st_atim, after.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, download.c_str(), times, 0), 0);
    EXPECT_EQ(host::mapdospath("\\TARN\\DOWNLOAD\\SLIPPED.ZIP"), (download / "SLIPPED.ZIP").string())
        << c.how << ": the folder was read again after the removal";
    fs::remove(download / "slipped.zip");
  }
}

}  // namespace

namespace {

// What a mapping reports of its last entry stands in for a stat of the path it gave, so it must
// never say more than a stat would: present with that entry's own lstat, absent only when there
// is nothing, and nothing at all when it did not look.
TEST_F(DosPathTest, WhatTheMappingSawOfTheLastEntryAgreesWithStat) {
  testsupport::writefile(root / "tarn" / "files" / "FILES.BBS", "x");
  fs::create_symlink(root / "tarn" / "files" / "FILES.BBS", root / "tarn" / "LINK.BBS");
  fs::create_symlink(root / "tarn" / "NOWHERE", root / "tarn" / "DANGLING.BBS");
  using known = host::lastentry::known;
  struct testcase {
    const char* dos;
    known expected;
  };
  const testcase cases[] = {
      {"\\TARN\\FILES\\FILES.BBS", known::present},  // exact spelling
      {"\\tarn\\files\\files.bbs", known::present},  // a case variant, looked at or listed
      {"\\TARN\\FILES\\NEW.ZIP", known::absent},     // missing in a folder that is there
      {"\\TARN\\NOFOLDER\\NEW.ZIP", known::absent},  // below a missing folder
      {"\\TARN\\FILES\\", known::nothing},           // a trailing separator asks for a folder
      {"\\TARN\\FILES\\.", known::nothing},         {"\\TARN\\LINK.BBS", known::present},
      {"\\TARN\\DANGLING.BBS", known::present},     {"\\TARN\\DOWNLOAD", known::present},
  };
  for (int pass = 0; pass < 2; ++pass) {  // the second time from what the mapping remembers
    for (const auto& c : cases) {
      host::lastentry seen;
      std::string path = host::mapdospath(c.dos, &seen);
      if (c.expected == known::present) {
        // A listed case variant may report nothing: then the caller looks itself.
        EXPECT_NE(seen.state, known::absent) << c.dos;
      } else {
        EXPECT_EQ(seen.state, c.expected) << c.dos;
      }
      struct stat direct {
      }, directlink{};
      bool stats = ::stat(path.c_str(), &direct) == 0;
      bool lstats = ::lstat(path.c_str(), &directlink) == 0;
      auto mapped = host::statmapped(path, seen);
      auto mappedlink = host::lstatmapped(path, seen);
      ASSERT_EQ(mapped.has_value(), stats) << c.dos;
      ASSERT_EQ(mappedlink.has_value(), lstats) << c.dos;
      if (stats) {
        EXPECT_EQ(mapped->st_ino, direct.st_ino) << c.dos;
        EXPECT_EQ(mapped->st_mode, direct.st_mode) << c.dos;
      }
      if (lstats) {
        EXPECT_EQ(mappedlink->st_mode, directlink.st_mode) << c.dos;
      }
    }
  }
  host::lastentry seen;
  host::mapnamein((root / "tarn" / "files").string(), "filebase.dat", &seen);
  EXPECT_NE(seen.state, known::absent);
  host::mapnamein((root / "tarn" / "files").string(), "NEW.ZIP", &seen);
  EXPECT_EQ(seen.state, known::absent);
}

}  // namespace
