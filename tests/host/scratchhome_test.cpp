// The run's scratch home: scratch names lie in a folder of this user alone, which is reached
// through its descriptor whatever is renamed or put at its name meanwhile, and goes with all in
// it, wherever it was moved in the folder; what stopped runs left goes first, nobody else's
// folder ever; and without a home the names are looked up in the working directory, where a
// folder is emptied only when it is this user's and a link is removed, never followed.
#include "host/scratchhome.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "host/folderentries.h"
#include "tests/support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readfile;
using testsupport::tempdir;
using testsupport::workingdirectory;
using testsupport::writefile;

constexpr const char* prefix = ".scratch-";

std::vector<std::string> homesin(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename();
    if (name.find(prefix) != std::string::npos) found.push_back(name);
  }
  return found;
}

class ScratchHome : public ::testing::Test {
 protected:
  tempdir dir;
  workingdirectory here{dir.path()};
};

TEST_F(ScratchHome, ScratchNamesLieInAPrivateFolderThatNoRenameOrLinkLeadsAwayFrom) {
  // The scratch folder's names in the working directory are someone else's: never looked at.
  fs::create_directory(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", "test");
  {
    host::scratchhome home(prefix, {"test", "test.ahead"});
    ASSERT_TRUE(home.made());
    struct stat st;
    ASSERT_EQ(::lstat(home.name().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    ASSERT_TRUE(host::makefolder("test"));
    ASSERT_TRUE(host::makefolder("test.ahead"));
    ASSERT_TRUE(host::makefolder("test.ahead\\1"));
    EXPECT_TRUE(host::inscratchhome("TEST"));
    EXPECT_FALSE(host::inscratchhome("other"));
    EXPECT_TRUE(fs::is_directory(fs::path(home.name()) / "test.ahead" / "1"));
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));

    // Someone moves the home away and puts a link to their own folder at its name.
    fs::rename(home.name(), home.name() + ".moved");
    fs::create_directory_symlink(dir / "elsewhere", home.name());
    host::result<host::file> test = host::openfolder("test");
    ASSERT_TRUE(test) << host::errortext(test.error());
    host::result<host::placed> at = host::placeof("test\\NEW.TXT");
    ASSERT_TRUE(at);
    EXPECT_TRUE(at->inhome);
    ASSERT_TRUE(host::renamefolder("test.ahead\\1", "test"));
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere")) << "a name below the home led elsewhere";
    EXPECT_TRUE(fs::is_directory(fs::path(home.name() + ".moved") / "test"));
  }
  // Gone with everything in it, under the name it was moved to; the link at its old name, and
  // the folder it leads to, are as they were.
  for (const std::string& name : homesin(dir.path()))
    EXPECT_TRUE(fs::is_symlink(dir / name)) << name << " was left";
  EXPECT_TRUE(fs::is_directory(dir / "elsewhere"));
  EXPECT_TRUE(fs::is_symlink(dir / "test"));
  // Without a home, the names are looked up where they are.
  EXPECT_FALSE(host::inscratchhome("test"));
}

TEST_F(ScratchHome, WhatStoppedRunsLeftGoesButNobodyElsesFolder) {
  fs::create_directories(std::string(prefix) + "left/test/DOCS");
  writefile(std::string(prefix) + "left/test/DOCS/HALF.TXT", "half unpacked");
  fs::permissions(std::string(prefix) + "left", fs::perms::owner_all);
  fs::create_directories(std::string(prefix) + "shared");  // others may enter: not a home
  fs::permissions(std::string(prefix) + "shared", fs::perms::all);
  writefile(std::string(prefix) + "file", "a file of the name");
  {
    host::scratchhome home(prefix, {"test"});
    ASSERT_TRUE(home.made());
    EXPECT_FALSE(fs::exists(std::string(prefix) + "left"));
    EXPECT_TRUE(fs::exists(std::string(prefix) + "shared"));
    EXPECT_EQ(readfile(std::string(prefix) + "file"), "a file of the name");
  }
  if (::geteuid() != 0) return;
  // Another user's folder of the name is theirs, and so is a folder of theirs at test.
  fs::create_directories(std::string(prefix) + "theirs/test");
  fs::permissions(std::string(prefix) + "theirs", fs::perms::owner_all);
  ASSERT_EQ(::chown((std::string(prefix) + "theirs").c_str(), 65534, 65534), 0);
  fs::create_directories("test/KEEP");
  ASSERT_EQ(::chown("test", 65534, 65534), 0);
  {
    host::scratchhome home(prefix, {"test"});
    EXPECT_TRUE(fs::exists(std::string(prefix) + "theirs/test"));
  }
  EXPECT_FALSE(host::removeownfolder("test")) << "another user's folder was emptied";
  EXPECT_TRUE(fs::exists("test/KEEP"));
  EXPECT_FALSE(host::removefolder("test"));
  EXPECT_TRUE(fs::exists("test/KEEP"));
}

TEST_F(ScratchHome, WithoutAHomeALinkIsRemovedNeverFollowedAndFoldersAreWalkedByDescriptor) {
  fs::create_directories(dir / "outside");
  writefile(dir / "outside" / "KEEP.TXT", "outside");
  fs::create_directory_symlink(dir / "outside", "test");
  EXPECT_TRUE(host::removefolder("test"));
  EXPECT_FALSE(fs::exists(fs::symlink_status("test")));
  EXPECT_EQ(readfile(dir / "outside" / "KEEP.TXT"), "outside");

  // A folder of this user's, with a link inside leading out: the link goes, nothing outside.
  fs::create_directories("test/SUB");
  writefile("test/SUB/A.TXT", "a");
  fs::create_directory_symlink(dir / "outside", "test/SUB/OUT");
  host::result<host::file> test = host::openfolder("test");
  ASSERT_TRUE(test);
  host::result<std::vector<host::entrybelow>> below = host::entriesbelow(*test);
  ASSERT_TRUE(below);
  std::vector<std::string> seen;
  for (const auto& e : *below)
    seen.push_back(e.path + (e.is == host::entrybelow::type::other ? "@" : ""));
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"SUB", "SUB/A.TXT", "SUB/OUT@"}));
  EXPECT_FALSE(host::openbeneath(*test, "SUB/OUT/KEEP.TXT")) << "a link below was followed";
  EXPECT_FALSE(host::openbeneath(*test, "../test/SUB/A.TXT"));
  EXPECT_TRUE(host::removefolder("test"));
  EXPECT_FALSE(fs::exists("test"));
  EXPECT_EQ(readfile(dir / "outside" / "KEEP.TXT"), "outside");
}

}  // namespace
