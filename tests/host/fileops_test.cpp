// Whole-file operations by DOS name: removal of files only, renames that never replace, and the
// listing of ordinary files below a folder without following links.
#include "host/fileops.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readfile;
using testsupport::scopedenv;
using testsupport::tempdir;
using testsupport::workingdirectory;
using testsupport::writefile;

// Gives each test its own folder as the working directory, so the bare DOS names handed to host
// and the paths built from dir reach the same files. Tests set up and check the disk through
// std::filesystem and the support helpers, independently of the calls they test. The member order
// matters: here is built from dir.path() and is destroyed before dir.
class FileOpsTest : public ::testing::Test {
 protected:
  tempdir dir;
  workingdirectory here{dir.path()};
};

TEST_F(FileOpsTest, RemoveAndRename) {
  writefile(dir / "tool.arj", "arj");
  EXPECT_TRUE(host::isregularfile("TOOL.ARJ"));
  EXPECT_EQ(host::regularfilelength("TOOL.ARJ"), 3u);
  EXPECT_TRUE(host::removefile("TOOL.ARJ"));
  EXPECT_FALSE(fs::exists(dir / "tool.arj"));
  EXPECT_FALSE(host::removefile("TOOL.ARJ"));

  fs::create_directory(dir / "test");
  EXPECT_FALSE(host::removefile("TEST"));
  EXPECT_TRUE(host::isdirectory("TEST"));
  EXPECT_FALSE(host::isregularfile("TEST"));
  EXPECT_FALSE(host::regularfilelength("TEST"));

  writefile(dir / "A", "a");
  writefile(dir / "B", "b");
  // B keeps its content, and the rename to C below works only if this refusal left A in place.
  EXPECT_FALSE(host::renamefile("A", "B"));
  EXPECT_EQ(readfile(dir / "B"), "b");
  EXPECT_TRUE(host::renamefile("A", "C"));
  EXPECT_EQ(readfile(dir / "C"), "a");
  EXPECT_FALSE(fs::exists(dir / "A"));

  EXPECT_TRUE(host::makedirectory("NEW"));
  EXPECT_TRUE(fs::is_directory(dir / "NEW"));
  // Refused because NEW, made just above, matches without regard to case.
  EXPECT_FALSE(host::makedirectory("new"));
}

TEST_F(FileOpsTest, RegularFilesBelow) {
  fs::create_directories(dir / "test" / "sub" / "deeper");
  fs::create_directories(dir / "outside");
  writefile(dir / "test" / "A.TXT", "a");
  writefile(dir / "test" / "sub" / "B.TXT", "b");
  writefile(dir / "test" / "sub" / "deeper" / "C.TXT", "c");
  writefile(dir / "outside" / "SECRET", "s");
  // Both links lead to things that exist, so their absence below comes from being links, not from
  // dangling.
  fs::create_directory_symlink(dir / "outside", dir / "test" / "link");
  fs::create_symlink(dir / "outside" / "SECRET", dir / "test" / "filelink");
  fs::create_directory(dir / "test" / "empty");

  // The comparison includes order; paths are relative to the folder, with forward slashes, and the
  // empty folder adds nothing.
  EXPECT_EQ(host::regularfilesbelow("TEST\\"),
            (std::vector<std::string>{"A.TXT", "sub/B.TXT", "sub/deeper/C.TXT"}));
  EXPECT_TRUE(host::regularfilesbelow("MISSING").empty());
}

TEST(Environment, ReadsVariables) {
  scopedenv set("STOWIT_TEST_VALUE", "abc");
  scopedenv unset("STOWIT_TEST_UNSET", std::nullopt);
  EXPECT_EQ(host::environment("STOWIT_TEST_VALUE"), "abc");
  EXPECT_FALSE(host::environment("STOWIT_TEST_UNSET"));
}

}  // namespace
