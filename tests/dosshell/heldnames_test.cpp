// The built-in commands given a name the run holds act on the file held, not on what the name
// gives by the time they run: a copy copies it, an unpacker unpacks it, the stamp stamps it, an
// erase removes it only while the name still gives it. Given names nothing holds, they never
// follow a link at the name; and pkzip hands the archive it wrote to the code that asked.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dosshell/builtins.h"
#include "dosshell/statuses.h"
#include "dosshell/tools.h"
#include "host/heldfiles.h"
#include "host/plainfile.h"
#include "tests/dosshell/commandlines.h"
#include "tests/support/archivefixtures.h"
#include "tests/support/testsupport.h"
#include "tests/support/zipread.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readfile;
using testsupport::writefile;

using dosshelltest::command;
using dosshelltest::quiet;

class HeldNames : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "test");
    fs::create_directories(dir / "up");
    writefile(dir / "secret", "not the upload");
    cwd = std::make_unique<testsupport::workingdirectory>(dir.path());
  }
  // Holds the file under name, then gives the name to a link to the secret.
  host::heldfile holdthenswap(const std::string& name) {
    host::result<host::heldfile> held = host::holdplain(name);
    EXPECT_TRUE(held);
    fs::rename(dir / name, dir / (name + ".moved"));
    fs::create_symlink(dir / "secret", dir / name);
    return held ? *held : nullptr;
  }

  testsupport::tempdir dir;
  std::unique_ptr<testsupport::workingdirectory> cwd;
};

TEST_F(HeldNames, ACopyOfAHeldNameCopiesTheFileHeld) {
  writefile(dir / "UP.TXT", "the upload");
  host::holding held("UP.TXT", holdthenswap("UP.TXT"));
  ASSERT_EQ(dosshell::copy(command("copy", {"UP.TXT", "up"}), quiet), dosshell::successstatus);
  EXPECT_EQ(readfile(dir / "up" / "UP.TXT"), "the upload");
  ASSERT_EQ(dosshell::copy(command("copy", {"UP.TXT", "test"}), quiet), dosshell::successstatus);
  EXPECT_EQ(readfile(dir / "test" / "UP.TXT"), "the upload");
}

TEST_F(HeldNames, AnUnpackerUnpacksTheArchiveHeld) {
  fs::copy_file(testsupport::archive("METHOD1.ARJ"), dir / "UP.ARJ");
  fs::copy_file(testsupport::archive("FOLDERS.ARJ"), dir / "secret",
                fs::copy_options::overwrite_existing);
  host::holding held("UP.ARJ", holdthenswap("UP.ARJ"));
  ASSERT_EQ(dosshell::arj(command("arj", {"e", "UP.ARJ", "test\\"}), quiet),
            dosshell::successstatus);
  EXPECT_EQ(readfile(dir / "test" / "DATA.BIN"), testsupport::memberdata("DATA.BIN"));
  EXPECT_FALSE(fs::exists(dir / "test" / "EXE")) << "the archive the name gives was unpacked";
}

TEST_F(HeldNames, TheStampStampsTheZipHeld) {
  fs::create_directories(dir / "tarn");
  writefile(dir / "tarn" / "quorvale.asc", "the board's comment");
  testsupport::scopedenv root("DOSROOT", dir.path().string());
  {
    // A small ZIP of one stored member, as libzip would write it, through pkzip itself.
    writefile(dir / "test" / "A.TXT", "a member");
    ASSERT_EQ(dosshell::pkzip(command("pkzip", {"-mpr", "UP.ZIP", "test\\*.*"}), quiet),
              dosshell::successstatus);
    // pkzip hands over what it wrote.
    host::result<host::plainfile> made = host::takehandover("UP.ZIP");
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->facts.samefile(*host::entryfactsof("UP.ZIP")));
  }
  fs::copy_file(dir / "UP.ZIP", dir / "secret", fs::copy_options::overwrite_existing);
  const std::string untouched = readfile(dir / "secret");
  host::holding held("UP.ZIP", holdthenswap("UP.ZIP"));
  ASSERT_EQ(dosshell::zipnote(command("zipnote", {"UP.ZIP", "\\tarn\\quorvale.asc"}), quiet),
            dosshell::successstatus);
  EXPECT_EQ(testsupport::zipcomment(dir / "UP.ZIP.moved"), "the board's comment");
  EXPECT_EQ(readfile(dir / "secret"), untouched) << "the link's target was stamped";
}

TEST_F(HeldNames, AnEraseOfAHeldNameTakesNothingThatTookItsPlace) {
  writefile(dir / "UP.TXT", "the upload");
  host::holding held("UP.TXT", holdthenswap("UP.TXT"));
  EXPECT_NE(dosshell::erase(command("erase", {"UP.TXT"}), quiet), dosshell::successstatus);
  EXPECT_TRUE(fs::is_symlink(dir / "UP.TXT"));
  EXPECT_EQ(readfile(dir / "secret"), "not the upload");
}

TEST_F(HeldNames, ANameNothingHoldsIsNeverFollowedThroughALink) {
  fs::copy_file(testsupport::archive("METHOD1.ARJ"), dir / "secret",
                fs::copy_options::overwrite_existing);
  fs::create_symlink(dir / "secret", dir / "LINK.ARJ");
  fs::create_symlink(dir / "secret", dir / "LINK.TXT");
  EXPECT_NE(dosshell::copy(command("copy", {"LINK.TXT", "up"}), quiet), dosshell::successstatus);
  EXPECT_FALSE(fs::exists(dir / "up" / "LINK.TXT"));
  EXPECT_NE(dosshell::arj(command("arj", {"e", "LINK.ARJ", "test\\"}), quiet),
            dosshell::successstatus);
  EXPECT_TRUE(fs::is_empty(dir / "test"));
  // Nor an unpacker's folder.
  fs::create_directories(dir / "outside");
  fs::remove(dir / "test");
  fs::create_directory_symlink(dir / "outside", dir / "test");
  fs::copy_file(testsupport::archive("METHOD1.ARJ"), dir / "UP.ARJ");
  EXPECT_NE(dosshell::arj(command("arj", {"e", "UP.ARJ", "test\\"}), quiet),
            dosshell::successstatus);
  EXPECT_TRUE(fs::is_empty(dir / "outside"));
}

}  // namespace
