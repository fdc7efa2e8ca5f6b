// The outside tools called directly: each unpacker yields the members of a real archive in their
// folders, a failure comes back as a non-zero status, a hostile archive is not handed to its
// unpacker and nothing lands outside the folder named, pkzip packs with paths relative to its
// folder and moves the files (storing what deflate cannot shrink, keeping empty folders, adding to
// an archive that is there, clearing a killed run's temporary file, and killed itself leaving
// nothing beside the archive), zipnote stamps the comment file's text.

#include "dosshell/tools.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "dosshell/statuses.h"
#include "dosshell/toolsupport.h"
#include "tests/dosshell/commandlines.h"
#include "tests/support/archivefixtures.h"
#include "tests/support/randombytes.h"
#include "tests/support/testsupport.h"
#include "tests/support/zipread.h"

namespace {

namespace fs = std::filesystem;
using testsupport::archive;
using testsupport::memberdata;
using testsupport::membernames;
using testsupport::readfile;
using testsupport::writefile;

using dosshelltest::command;
using dosshelltest::quiet;

// Plain files below a folder, names upper-cased, with their data.
std::map<std::string, std::string> filesbelow(const fs::path& folder) {
  std::map<std::string, std::string> found;
  for (const auto& [name, type] : testsupport::entriesbelow(folder)) {
    // Folders and links are left out, so an empty result means that no plain file is left, not
    // that the folder is empty.
    if (type == fs::file_type::regular) {
      std::string upper = name;
      // Taking 32 off turns a to z into A to Z, as 97 becomes 65, and leaves other bytes alone.
      // Unpackers differ in the case they give names, and this lets one expected map serve them
      // all. Two names that differ only in case would end up as one entry.
      for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
      // The file is read by the name it has on disk, since the upper-cased one need not exist
      // there.
      found[upper] = readfile(folder / name);
    }
  }
  return found;
}

class ToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir / "test");
    cwd = std::make_unique<testsupport::workingdirectory>(dir.path());
  }
  void put(const std::string& fixture, const std::string& as = "") {
    // copy_file throws when the target is there already, so a test that puts the same fixture
    // twice has to remove the first copy.
    fs::copy_file(archive(fixture), dir / (as.empty() ? fixture : as));
  }
  // A folder holding fake archivers, for runs where PATH must not find the real ones.
  fs::path fakebin() {
    // A folder that is there already is no error here, so a test may call this more than once.
    fs::create_directory(dir / "bin");
    return dir / "bin";
  }

  testsupport::tempdir dir;
  std::unique_ptr<testsupport::workingdirectory> cwd;
};

struct unpackcase {
  const char* archive;
  dosshell::commandfunction tool;
  std::vector<std::string> args;
};

TEST_F(ToolsTest, EachUnpackerYieldsTheMembersOfARealArchiveInTheirFolders) {
  const std::map<std::string, std::string> flat{{"README.TXT", memberdata("README.TXT")},
                                                {"DATA.BIN", memberdata("DATA.BIN")}};
  // JPG/TEST.EXE holds the text of README.TXT, so that the two members named TEST.EXE can be told
  // apart: an unpacker that dropped the folders or mixed them up would give the wrong data.
  const std::map<std::string, std::string> folders{{"DATA.BIN", memberdata("DATA.BIN")},
                                                   {"EXE/TEST.EXE", memberdata("TEST.EXE")},
                                                   {"JPG/TEST.EXE", memberdata("README.TXT")}};
  const std::map<std::string, std::string> systems{{"DOCS/README.TXT", memberdata("README.TXT")},
                                                   {"OS2/OS2.TXT", memberdata("README.TXT")},
                                                   {"BIN/UNIX.BIN", memberdata("DATA.BIN")},
                                                   {"DOS/DEEP/DATA.BIN", memberdata("DATA.BIN")}};
  struct unpackcase {
    const char* archive;
    dosshell::commandfunction tool;
    std::vector<std::string> args;
    // This is a reference because the loop below compares its address with that of folders to pick
    // the rows that also have an empty folder. With a copy that comparison would never be true and
    // the check would silently be skipped.
    const std::map<std::string, std::string>& expected;
  };
  const std::vector<unpackcase> cases{
      {"LH5.LZH", dosshell::lharc, {"e", "LH5.LZH", "test\\"}, flat},
      {"LH6.LZH", dosshell::lharc, {"e", "LH6.LZH", "test\\"}, flat},
      {"LH7.LZH", dosshell::lharc, {"e", "LH7.LZH", "test\\"}, flat},
      {"FOLDERS0.LZH", dosshell::lharc, {"e", "FOLDERS0.LZH", "test\\"}, folders},
      {"FOLDERS1.LZH", dosshell::lharc, {"e", "FOLDERS1.LZH", "test\\"}, folders},
      {"FOLDERS2.LZH", dosshell::lharc, {"e", "FOLDERS2.LZH", "test\\"}, folders},
      {"SYSTEMS.LZH", dosshell::lharc, {"e", "SYSTEMS.LZH", "test\\"}, systems},
      {"PACKED.ARC", dosshell::pkxarc, {"PACKED.ARC", "test\\"}, flat},
      {"METHOD0.ARJ", dosshell::arj, {"e", "METHOD0.ARJ", "test\\"}, flat},
      {"METHOD1.ARJ", dosshell::arj, {"e", "METHOD1.ARJ", "test\\"}, flat},
      {"METHOD2.ARJ", dosshell::arj, {"e", "METHOD2.ARJ", "test\\"}, flat},
      {"METHOD3.ARJ", dosshell::arj, {"e", "METHOD3.ARJ", "test\\"}, flat},
      {"METHOD4.ARJ", dosshell::arj, {"e", "METHOD4.ARJ", "test\\"}, flat},
      {"FOLDERS.ARJ", dosshell::arj, {"e", "FOLDERS.ARJ", "test\\"}, folders},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    // Each case starts with an empty folder, as files left by the case before would show up in the
    // comparison.
    fs::remove_all(dir / "test");
    fs::create_directory(dir / "test");
    fs::remove(dir / c.archive);
    put(c.archive);
    EXPECT_EQ(c.tool(command("x", c.args), quiet), dosshell::successstatus);
    EXPECT_EQ(filesbelow(dir / "test"), c.expected);
    if (&c.expected == &folders) {
      // The file names were upper-cased for the comparison but this looks at the disk, so the case
      // matters: arj leaves the folder as EMPTY, lharc as empty.
      EXPECT_TRUE(fs::is_directory(dir / "test" / (c.tool == dosshell::arj ? "EMPTY" : "empty")))
          << "the empty folder";
    }
  }
}

TEST_F(ToolsTest, FailuresComeBackAsANonZeroStatus) {
  put("DAMAGED.ARJ");
  // A file that exists but is no ARC archive, so that pkxarc below fails on what it reads and not
  // on a missing file.
  put("README.TXT");
  EXPECT_NE(dosshell::arj(command("arj", {"e", "DAMAGED.ARJ", "test\\"}), quiet),
            dosshell::successstatus)
      << "damaged ARJ";
  EXPECT_NE(dosshell::lharc(command("lharc", {"e", "MISSING.LZH", "test\\"}), quiet),
            dosshell::successstatus)
      << "no archive";
  EXPECT_NE(dosshell::arj(command("arj", {"e", "MISSING.ARJ", "test\\"}), quiet),
            dosshell::successstatus)
      << "no archive";
  EXPECT_NE(dosshell::pkxarc(command("pkxarc", {"README.TXT", "test\\"}), quiet),
            dosshell::successstatus)
      << "not an ARC";
  EXPECT_NE(dosshell::lharc(command("lharc", {"e", "LH5.LZH", "nowhere\\"}), quiet),
            dosshell::successstatus)
      << "no folder";
  EXPECT_NE(dosshell::lharc(command("lharc", {"a", "LH5.LZH", "test\\"}), quiet),
            dosshell::successstatus)
      << "not extract";
  EXPECT_NE(dosshell::pkxarc(command("pkxarc", {"PACKED.ARC"}), quiet), dosshell::successstatus)
      << "no folder given";
}

TEST_F(ToolsTest, EveryToolTellsArgumentsNotOfItsFormByOneStatus) {
  // The archives the unpackers are given do exist, so the usage status must come from the
  // arguments and not from a missing file.
  put("LH5.LZH");
  put("PACKED.ARC");
  put("METHOD1.ARJ");
  // Gives pkzip something it could pack, so that a refused command that moved files anyway would
  // be noticed at the end.
  writefile(dir / "test" / "README.TXT", "text");
  struct usagecase {
    const char* what;
    dosshell::commandfunction tool;
    std::vector<std::string> args;
  };
  const std::vector<usagecase> cases{
      {"lharc without its folder", dosshell::lharc, {"e", "LH5.LZH"}},
      {"lharc told to add", dosshell::lharc, {"a", "LH5.LZH", "test\\"}},
      {"lharc into no folder", dosshell::lharc, {"e", "LH5.LZH", "nowhere\\"}},
      {"pkxarc without its folder", dosshell::pkxarc, {"PACKED.ARC"}},
      {"arj told to add", dosshell::arj, {"a", "METHOD1.ARJ", "test\\"}},
      {"pkzip without its files", dosshell::pkzip, {"-mpr", "NEW.ZIP"}},
      {"pkzip with an option it has not", dosshell::pkzip, {"-x", "NEW.ZIP", "test\\*.*"}},
      {"zipnote without its comment file", dosshell::zipnote, {"NEW.ZIP"}},
  };
  for (const auto& c : cases) {
    // The name "x" has no part in choosing the tool, which is called through its pointer.
    EXPECT_EQ(c.tool(command("x", c.args), quiet), dosshell::usagestatus) << c.what;
  }
  EXPECT_FALSE(fs::exists(dir / "NEW.ZIP"));
  EXPECT_EQ(filesbelow(dir / "test"), (std::map<std::string, std::string>{{"README.TXT", "text"}}))
      << "nothing unpacked, packed or moved";
}

TEST_F(ToolsTest, AMissingArchiverIsAFailure) {
  put("LH5.LZH");
  put("PACKED.ARC");
  put("METHOD1.ARJ");
  // PATH is cut down to one empty folder, so the archives are sound and the failure comes from
  // having no archiver to start.
  testsupport::scopedenv path("PATH", fakebin().string());
  EXPECT_NE(dosshell::lharc(command("lharc", {"e", "LH5.LZH", "test\\"}), quiet),
            dosshell::successstatus);
  EXPECT_NE(dosshell::pkxarc(command("pkxarc", {"PACKED.ARC", "test\\"}), quiet),
            dosshell::successstatus);
  EXPECT_NE(dosshell::arj(command("arj", {"e", "METHOD1.ARJ", "test\\"}), quiet),
            dosshell::successstatus);
  EXPECT_TRUE(fs::is_empty(dir / "test"));
}

TEST_F(ToolsTest, AHostileArchiveIsNotHandedToItsUnpackerAndNothingLandsOutside) {
  // Each would write outside the folder, or under a name the board cannot hold, in the unpacker's
  // path-keeping mode: arj follows SUB/../../, makes the FIFO and loops on a "..\\" name.
  const std::vector<std::pair<const char*, dosshell::commandfunction>> cases{
      {"ESCAPE.LZH", dosshell::lharc}, {"SJISBAD.LZH", dosshell::lharc},
      {"DRIVE.LZH", dosshell::lharc},  {"MIDDOTS.LZH", dosshell::lharc},
      {"BACKSL.LZH", dosshell::lharc}, {"LINK.LZH", dosshell::lharc},
      {"ESCAPE.ARJ", dosshell::arj},   {"ABSOLUTE.ARJ", dosshell::arj},
      {"DRIVE.ARJ", dosshell::arj},    {"BACKSL.ARJ", dosshell::arj},
      {"LINKFIFO.ARJ", dosshell::arj}, {"GARBLED.ARJ", dosshell::arj},
      {"VOLUME.ARJ", dosshell::arj},   {"ESCAPE.ARC", dosshell::pkxarc},
  };
  // The target lies two levels down, so a member that climbs one or two folders still lands inside
  // the temporary folder, where the last loop looks for it.
  fs::create_directories(dir / "test" / "inner");
  for (const auto& [name, tool] : cases) {
    SCOPED_TRACE(name);
    put(name);
    std::vector<std::string> args{name, "test\\inner\\"};
    // pkxarc takes no command letter, so the arguments stay as ESCAPE.ARC and the folder; the
    // others get an "e" in front.
    if (tool != dosshell::pkxarc) args.insert(args.begin(), "e");
    // A console that is not quiet is used here because the refusal itself is checked. The capture
    // has to be ended in each round before the next can begin.
    testing::internal::CaptureStdout();
    EXPECT_NE(tool(command("x", args), dosshell::console(false)), 0);
    std::string said = testing::internal::GetCapturedStdout();
    // A position of 0 means that the refusal is the first thing said, before any words an unpacker
    // might have printed.
    EXPECT_EQ(said.find(std::string("\n") + name + " not unpacked: "), 0u) << said;
    EXPECT_TRUE(fs::is_empty(dir / "test" / "inner"));
    // The archive has to go before the last loop, which accepts nothing but the two folders.
    fs::remove(dir / name);
  }
  for (const auto& [entry, type] : testsupport::entriesbelow(dir.path())) {
    EXPECT_TRUE(entry == "test" || entry == "test/inner")
        << entry << " was written outside the folder";
  }
}

// A stand-in archiver that leaves a plain file and a symbolic link to a file outside.
void writelinkingtool(const fs::path& bin, const char* name) {
  fs::path tool = bin / name;
  // The script finds its target folder in three ways: from a first argument such as xfw=/tmp/t it
  // strips the prefix, after a first argument of x it takes the last argument, and otherwise it
  // uses the current folder. ln is called by its full path because the tests that use this leave
  // only the fake archivers on PATH. The status 9 keeps a link that could not be made from looking
  // like a successful unpack.
  writefile(tool,
            "#!/bin/sh\n"
            "case \"$1\" in xfw=*) d=${1#xfw=} ;; x) for a; do d=$a; done ;; *) d=. ;; esac\n"
            "echo plain > \"$d/PLAIN.TXT\"\n"
            "/bin/ln -s \"$OUTSIDE\" \"$d/LINK.TXT\" || exit 9\n");
  // Without the execute permission the script could not be started, and the test would see a
  // missing archiver instead of a link.
  fs::permissions(tool, fs::perms::owner_all);
}

TEST_F(ToolsTest, ALinkLeftByAnUnpackerIsRemovedAndTheUnpackFails) {
  fs::path bin = fakebin();
  for (const char* name : {"lhasa", "nomarch", "arj"}) writelinkingtool(bin, name);
  // Archives whose headers pass: what the stand-ins leave is the sweep's to clear.
  put("LH5.LZH", "A.LZH");
  put("PACKED.ARC", "A.ARC");
  put("METHOD1.ARJ", "A.ARJ");
  writefile(dir / "secret", "keep");
  testsupport::scopedenv path("PATH", bin.string());
  // The script reads this variable to know where its link should point.
  testsupport::scopedenv outside("OUTSIDE", (dir / "secret").string());
  const std::vector<std::pair<dosshell::commandfunction, std::vector<std::string>>> runs{
      {dosshell::lharc, {"e", "A.LZH", "test\\"}},
      {dosshell::pkxarc, {"A.ARC", "test\\"}},
      {dosshell::arj, {"e", "A.ARJ", "test\\"}},
  };
  for (const auto& [tool, args] : runs) {
    SCOPED_TRACE(args[args.size() - 2]);
    fs::remove_all(dir / "test");
    fs::create_directory(dir / "test");
    EXPECT_NE(tool(command("x", args), quiet), dosshell::successstatus);
    auto left = testsupport::entriesbelow(dir / "test");
    // The links are listed by entriesbelow too, so a count of one shows that the link is gone
    // while the plain file beside it stays, although the unpack as a whole failed.
    EXPECT_EQ(left.size(), 1u);
    EXPECT_EQ(left["PLAIN.TXT"], fs::file_type::regular);
  }
  // Removing the link must not reach through it to the file it points to.
  EXPECT_EQ(readfile(dir / "secret"), "keep");
}

TEST_F(ToolsTest, PkzipMovesEveryFileBelowTheFolderInWithItsRelativePath) {
  fs::create_directories(dir / "test" / "SUB" / "DEEP");
  writefile(dir / "test" / "README.TXT", memberdata("README.TXT"));
  writefile(dir / "test" / "DATA.BIN", memberdata("DATA.BIN"));
  writefile(dir / "test" / "SUB" / "DEEP" / "NOTE", "no extension\r\n");
  writefile(dir / "secret", "outside");
  // A link that was followed would bring the text of secret into the archive, and one that was
  // moved would be gone from the folder; both are checked below.
  fs::create_symlink(dir / "secret", dir / "test" / "LINK.TXT");

  ASSERT_EQ(dosshell::pkzip(command("pkzip", {"-mpr", "NEW.ZIP", "test\\*.*"}), quiet),
            dosshell::successstatus);

  const std::map<std::string, std::string> expected{{"README.TXT", memberdata("README.TXT")},
                                                    {"DATA.BIN", memberdata("DATA.BIN")},
                                                    {"SUB/DEEP/NOTE", "no extension\r\n"}};
  EXPECT_EQ(testsupport::zipmembers(dir / "NEW.ZIP", membernames::dosupper), expected);
  // The note is too short for deflate to make it smaller, so it is stored.
  const std::map<std::string, int> methods{{"README.TXT", ZIP_CM_DEFLATE},
                                           {"DATA.BIN", ZIP_CM_DEFLATE},
                                           {"SUB/DEEP/NOTE", ZIP_CM_STORE}};
  EXPECT_EQ(testsupport::zipmethods(dir / "NEW.ZIP"), methods);
  EXPECT_TRUE(testsupport::unziptest(dir / "NEW.ZIP"));
  EXPECT_TRUE(filesbelow(dir / "test").empty()) << "the packed files are moved";
  EXPECT_TRUE(fs::is_symlink(dir / "test" / "LINK.TXT")) << "a link is neither packed nor touched";
  EXPECT_EQ(readfile(dir / "secret"), "outside");
}

TEST_F(ToolsTest, PkzipKeepsAnEmptyFolderAsAFolderEntry) {
  fs::create_directories(dir / "test" / "DATA" / "EMPTY");
  fs::create_directories(dir / "test" / "ALSO" / "DEEPER");
  fs::create_directories(dir / "test" / "FULL");
  writefile(dir / "test" / "FULL" / "A.TXT", "full");
  // The first round writes a new archive and the second adds to one that is there, and both have
  // to give the same members.
  for (const char* zipname : {"NEW.ZIP", "OLD.ZIP"}) {
    SCOPED_TRACE(zipname);
    if (std::string(zipname) == "OLD.ZIP") {
      // An archive that is there goes through libzip, which keeps the folders the same way.
      writefile(dir / "OLD.TXT", "old");
      ASSERT_EQ(testsupport::run({"/usr/bin/zip", "-q", zipname, "OLD.TXT"}, dir.path()).status, 0);
      // The first round moved this file into NEW.ZIP, so it has to be written again. The empty
      // folders are still there, as folders are not moved.
      writefile(dir / "test" / "FULL" / "A.TXT", "full");
    }
    ASSERT_EQ(dosshell::pkzip(command("pkzip", {"-mpr", zipname, "test\\*.*"}), quiet),
              dosshell::successstatus);
    auto members = testsupport::zipmembers(dir / zipname);
    // The member that was there before is taken out so that one expected map fits both rounds; in
    // the first round this removes nothing.
    members.erase("OLD.TXT");
    // Only the folders that hold nothing: the others show in the paths below them.
    EXPECT_EQ(members, (std::map<std::string, std::string>{
                           {"ALSO/DEEPER/", ""}, {"DATA/EMPTY/", ""}, {"FULL/A.TXT", "full"}}));
    EXPECT_TRUE(testsupport::unziptest(dir / zipname));
    EXPECT_TRUE(fs::is_directory(dir / "test" / "DATA" / "EMPTY")) << "folders are not moved";
  }
  // A folder alone is nothing to pack.
  fs::remove(dir / "NEW.ZIP");
  // After two rounds the folder holds folders and no files, which counts as nothing to pack
  // although empty folders are kept beside a file.
  EXPECT_NE(dosshell::pkzip(command("pkzip", {"-mpr", "NEW.ZIP", "test\\*.*"}), quiet),
            dosshell::successstatus);
  EXPECT_FALSE(fs::exists(dir / "NEW.ZIP"));
}

TEST_F(ToolsTest, PkzipClearsTheTemporaryFileOfAPkzipThatWasKilled) {
  writefile(dir / "test" / "README.TXT", memberdata("README.TXT"));
  // A process id that cannot run (above the kernel's largest, 2^22), ours, and names of other
  // shapes.
  const std::string dead = "NEW.ZIP.tmp4194305-0";
  // A temporary name is the archive's name, .tmp, a process id, a dash and a number. This test's
  // own id belongs to a process that is certainly running, whereas 4194305 is one more than 2^22.
  const std::string alive = "NEW.ZIP.tmp" + std::to_string(::getpid()) + "-7";
  for (const std::string& name :
       {dead, alive, std::string("NEW.ZIP.tmpnotanumber-0"), std::string("OTHER.ZIP.tmp1-0")}) {
    writefile(dir / name, "half an archive");
  }
  ASSERT_EQ(dosshell::pkzip(command("pkzip", {"-mpr", "NEW.ZIP", "test\\*.*"}), quiet),
            dosshell::successstatus);
  EXPECT_FALSE(fs::exists(dir / dead));
  EXPECT_TRUE(fs::exists(dir / alive)) << "a pkzip still running keeps its file";
  // Names that only resemble the pattern are left: one has no process id in it and the other
  // belongs to a different archive.
  EXPECT_TRUE(fs::exists(dir / "NEW.ZIP.tmpnotanumber-0"));
  EXPECT_TRUE(fs::exists(dir / "OTHER.ZIP.tmp1-0"));
  EXPECT_TRUE(testsupport::unziptest(dir / "NEW.ZIP"));
}

// The names below folder that a pack of NEW.ZIP is writing, or has left.
std::vector<fs::path> packtemporaries(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  // The folder may change while it is read, so the forms that report through ec are used instead
  // of those that throw. An error ends the loop and what was found so far is returned.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("NEW.ZIP.tmp")) found.push_back(it->path());
  }
  return found;
}

TEST_F(ToolsTest, APkzipKilledWhileWritingLeavesNothingBesideTheArchive) {
  // The interpreter killed while it writes: the half archive lies in the folder being packed,
  // which the next conversion empties, and nothing lies beside the archive. Caught in the act by
  // watching both folders for the temporary file; a bigger member when the pack was too quick.
  bool caught = false;
  // Three sizes are tried at most: 32, 64 and 128 MiB. Doubling gives a fast machine a longer pack
  // in which the temporary file can be seen.
  for (std::size_t size = 32 << 20; !caught && size <= (128u << 20); size *= 2) {
    SCOPED_TRACE(size);
    writefile(dir / "test" / "BIG.BIN", testsupport::randombytes(size, 21));
    // The pack runs in a process of its own, because the kill would otherwise end the test as
    // well.
    std::string dosshell = testsupport::executable("dosshell").string();
    std::vector<char*> argv{dosshell.data(), const_cast<char*>("/c"),
                            const_cast<char*>("pkzip -mpr NEW.ZIP test\\*.*"), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    // With WNOHANG waitpid gives 0 as long as the child runs, so this loop looks at both folders
    // again and again until a temporary file shows or the child has ended.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (!packtemporaries(dir.path()).empty() || !packtemporaries(dir / "test").empty()) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        // The child may end by itself between the sighting and the kill. Its status then shows no
        // signal, the archive is complete, and the round counts as missed.
        caught = WIFSIGNALED(status);
        break;
      }
    }
    if (!caught) {
      // A missed round has left a finished archive, which the next pack would add to instead of
      // writing a new one. BIG.BIN needs no such care, as each round writes it afresh.
      fs::remove(dir / "NEW.ZIP");
      continue;
    }
    EXPECT_TRUE(packtemporaries(dir.path()).empty()) << "a temporary file beside the archive";
    EXPECT_FALSE(fs::exists(dir / "NEW.ZIP"));
    // The file must be in the packed folder and still be there: a pack that wrote elsewhere, or
    // had not begun, would also leave nothing beside the archive.
    EXPECT_EQ(packtemporaries(dir / "test").size(), 1u);
    EXPECT_EQ(fs::file_size(dir / "test" / "BIG.BIN"), size)
        << "nothing is moved before the archive is whole";
  }
  EXPECT_TRUE(caught) << "every pack ended before its temporary file was seen";
}

TEST_F(ToolsTest, PkzipWithoutPathsRefusesTwoFilesOfOneName) {
  fs::create_directories(dir / "test" / "SUB");
  writefile(dir / "test" / "NOTE.TXT", "top");
  writefile(dir / "test" / "SUB" / "NOTE.TXT", "below");
  // The options lack the p that keeps paths, so both files would be stored as NOTE.TXT and one
  // would be lost. The whole pack is refused and both files stay where they are.
  EXPECT_NE(dosshell::pkzip(command("pkzip", {"-mr", "NEW.ZIP", "test\\*.*"}), quiet),
            dosshell::successstatus);
  EXPECT_FALSE(fs::exists(dir / "NEW.ZIP"));
  EXPECT_EQ(readfile(dir / "test" / "NOTE.TXT"), "top");
  EXPECT_EQ(readfile(dir / "test" / "SUB" / "NOTE.TXT"), "below");
}

TEST_F(ToolsTest, PkzipWithNothingToPackWritesNoArchive) {
  EXPECT_NE(dosshell::pkzip(command("pkzip", {"-mpr", "NEW.ZIP", "test\\*.*"}), quiet),
            dosshell::successstatus);
  EXPECT_FALSE(fs::exists(dir / "NEW.ZIP"));
}

TEST_F(ToolsTest, PkzipLeavesAFileThatIsNoZipAlone) {
  writefile(dir / "test" / "README.TXT", "text");
  // The archive's name is taken by a file of another kind, which must be neither overwritten nor
  // added to.
  writefile(dir / "NEW.ZIP", "not a zip at all");
  EXPECT_NE(dosshell::pkzip(command("pkzip", {"-mpr", "NEW.ZIP", "test\\*.*"}), quiet),
            dosshell::successstatus);
  EXPECT_EQ(readfile(dir / "NEW.ZIP"), "not a zip at all");
  EXPECT_EQ(readfile(dir / "test" / "README.TXT"), "text") << "nothing moved on a failure";
}

TEST_F(ToolsTest, PkzipStoresWhatDeflateCannotShrinkAndDeflatesTheRest) {
  std::string noise(300000, '\0');
  std::uint32_t state = 12345;
  // The state wraps at 32 bits and its top 8 bits give each byte, as the low bits of such a
  // generator repeat after short cycles. The fixed start gives the same noise on every run, so the
  // choice to store it does not vary.
  for (auto& c : noise) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  // The same text over and over is easy for deflate to shrink. The loop relies on README.TXT not
  // being empty, or it would never end.
  std::string text;
  while (text.size() < 500000) text += memberdata("README.TXT");
  writefile(dir / "test" / "NOISE.BIN", noise);
  writefile(dir / "test" / "LONG.TXT", text);

  ASSERT_EQ(dosshell::pkzip(command("pkzip", {"-mpr", "NEW.ZIP", "test\\*.*"}), quiet),
            dosshell::successstatus);

  const std::map<std::string, std::string> expected{{"LONG.TXT", text}, {"NOISE.BIN", noise}};
  EXPECT_EQ(testsupport::zipmembers(dir / "NEW.ZIP"), expected);
  const std::map<std::string, int> methods{{"LONG.TXT", ZIP_CM_DEFLATE},
                                           {"NOISE.BIN", ZIP_CM_STORE}};
  EXPECT_EQ(testsupport::zipmethods(dir / "NEW.ZIP"), methods);
  EXPECT_TRUE(testsupport::unziptest(dir / "NEW.ZIP"));
  EXPECT_TRUE(filesbelow(dir / "test").empty());
}

TEST_F(ToolsTest, PkzipAddsToAnArchiveThatIsThere) {
  writefile(dir / "OLD.TXT", "packed before");
  ASSERT_EQ(testsupport::run({"/usr/bin/zip", "-q", "NEW.ZIP", "OLD.TXT"}, dir.path()).status, 0);
  writefile(dir / "test" / "README.TXT", memberdata("README.TXT"));
  // It has the name of the member packed above but other text, so the data read back shows which
  // of the two was kept.
  writefile(dir / "test" / "OLD.TXT", "packed again");

  ASSERT_EQ(dosshell::pkzip(command("pkzip", {"-mpr", "NEW.ZIP", "test\\*.*"}), quiet),
            dosshell::successstatus);

  const std::map<std::string, std::string> expected{{"OLD.TXT", "packed again"},
                                                    {"README.TXT", memberdata("README.TXT")}};
  EXPECT_EQ(testsupport::zipmembers(dir / "NEW.ZIP"), expected)
      << "a member of the same name is replaced";
  EXPECT_TRUE(testsupport::unziptest(dir / "NEW.ZIP"));
  EXPECT_TRUE(filesbelow(dir / "test").empty());
}

TEST_F(ToolsTest, ZipnoteStampsTheCommentFileTextUpToItsFirstCtrlZ) {
  writefile(dir / "test" / "README.TXT", memberdata("README.TXT"));
  ASSERT_EQ(dosshell::pkzip(command("pkzip", {"-mpr", "NEW.ZIP", "test\\*.*"}), quiet),
            dosshell::successstatus);
  fs::create_directory(dir / "tarn");
  const std::string text = "\xdb\xb2 Quorvale BBS \xb2\xdb\r\n\tline two\r\n";
  // A banner from an ANSI editor: the text, Ctrl-Z, then the editor's record of the picture.
  const std::string record = std::string("SAUCE00Quorvale banner") + std::string(100, '\0');
  struct commentcase {
    const char* why;
    std::string file;
    std::string stamped;
  };
  // The comment length in a ZIP has 16 bits, so 65535 bytes is the most it can tell. The limit
  // applies to the text before the first Ctrl-Z and not to the file: the last case has 70000 bytes
  // behind it and is still stamped.
  const std::vector<commentcase> cases{
      {"bytes as they are, no Ctrl-Z", text, text},
      {"the Ctrl-Z that ends a DOS text", text + "\x1a", text},
      {"an ANSI editor's record behind it", text + "\x1a" + record, text},
      {"a second Ctrl-Z is behind the first", text + "\x1a\x1a" + text, text},
      {"only a Ctrl-Z", "\x1a" + text, ""},
      {"the longest comment, then Ctrl-Z and more", std::string(65535, 'x') + "\x1a" + record,
       std::string(65535, 'x')},
      {"a long file whose text is short", text + "\x1a" + std::string(70000, 'r'), text},
  };
  // All cases stamp the same archive one after another, so each must replace the comment before it
  // in full. The last puts a short text where 65535 bytes were, and any rest of the old comment
  // would show.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    writefile(dir / "tarn" / "quorvale.asc", c.file);
    EXPECT_EQ(
        dosshell::zipnote(command("\\tarn\\zipnote", {"NEW.ZIP", "tarn\\quorvale.asc"}), quiet),
        dosshell::successstatus);
    EXPECT_EQ(testsupport::zipcomment(dir / "NEW.ZIP"), c.stamped);
    EXPECT_TRUE(testsupport::unziptest(dir / "NEW.ZIP"));
  }

  // Text too long for a comment is refused, not cut; the archive stays as it was.
  std::string before = readfile(dir / "NEW.ZIP");
  // A comment file that is missing is a failure and must not wipe the comment that is there.
  EXPECT_NE(dosshell::zipnote(command("zipnote", {"NEW.ZIP", "tarn\\missing.asc"}), quiet),
            dosshell::successstatus);
  // One byte over the limit, with and without a Ctrl-Z behind it: the mark does not count as text,
  // but 65536 bytes before it are still too many.
  for (const std::string& toolong : {std::string(65536, 'x'), std::string(65536, 'x') + "\x1a"}) {
    writefile(dir / "tarn" / "long.asc", toolong);
    EXPECT_NE(dosshell::zipnote(command("zipnote", {"NEW.ZIP", "tarn\\long.asc"}), quiet),
              dosshell::successstatus);
  }
  EXPECT_EQ(readfile(dir / "NEW.ZIP"), before);
}

TEST_F(ToolsTest, ZipnoteStampsInPlaceWithoutAScratchFolder) {
  fs::create_directory(dir / "tarn");
  writefile(dir / "tarn" / "quorvale.asc", "Stored by the Quorvale board\r\n");
  writefile(dir / "README.TXT", memberdata("README.TXT"));
  // The folder other commands work in is taken away, so that a stamp that needed it would fail;
  // the last check shows that it was not made again either.
  fs::remove_all(dir / "test");
  // A plain archive and a ZIP64 one alike.
  for (const char* option : {"-q", "-fz"}) {
    SCOPED_TRACE(option);
    // zip adds to an archive that is there, so without this the second round would not get a new
    // one with no comment.
    fs::remove(dir / "A.ZIP");
    ASSERT_EQ(
        testsupport::run({"/usr/bin/zip", "-q", option, "A.ZIP", "README.TXT"}, dir.path()).status,
        0);
    std::string before = readfile(dir / "A.ZIP");
    EXPECT_EQ(dosshell::zipnote(command("zipnote", {"A.ZIP", "tarn\\quorvale.asc"}), quiet),
              dosshell::successstatus);
    EXPECT_EQ(testsupport::zipcomment(dir / "A.ZIP"), "Stored by the Quorvale board\r\n");
    // An archive without a comment ends with the two bytes of its comment length. Stamping may
    // change those and add the text behind them, here from 0 to 30, but all the bytes before them
    // must stay the same.
    EXPECT_EQ(readfile(dir / "A.ZIP").substr(0, before.size() - 2),
              before.substr(0, before.size() - 2));
    EXPECT_TRUE(testsupport::unziptest(dir / "A.ZIP"));
  }
  EXPECT_FALSE(fs::exists(dir / "test"));
}

TEST_F(ToolsTest, ZipnoteLeavesADamagedArchiveAsItIsAndSaysSo) {
  fs::create_directory(dir / "tarn");
  writefile(dir / "tarn" / "quorvale.asc", "Stored by the Quorvale board\r\n");
  writefile(dir / "README.TXT", memberdata("README.TXT"));
  ASSERT_EQ(testsupport::run({"/usr/bin/zip", "-q", "A.ZIP", "README.TXT"}, dir.path()).status, 0);
  std::string whole = readfile(dir / "A.ZIP");
  // A ZIP keeps its directory and end record at the back, so the first half has members but
  // nothing that lists them.
  writefile(dir / "CUT.ZIP", whole.substr(0, whole.size() / 2));
  // Damaged with or without a comment to stamp: the caller must not take it for a stamped one.
  for (const char* comment : {"tarn\\quorvale.asc", "tarn\\missing.asc"}) {
    SCOPED_TRACE(comment);
    testing::internal::CaptureStdout();
    int status =
        dosshell::zipnote(command("zipnote", {"CUT.ZIP", comment}), dosshell::console(false));
    std::string said = testing::internal::GetCapturedStdout();
    // The damage is reported ahead of the missing comment file: both rounds give the refused
    // status, while a sound archive with the same missing file gives the plain failed one below.
    EXPECT_EQ(status, dosshell::refusedstatus);
    // The reason is the last thing said and has no line end behind it, so output added after it
    // would break this check.
    EXPECT_TRUE(said.ends_with("\nCUT.ZIP not stamped: damaged")) << said;
    EXPECT_EQ(readfile(dir / "CUT.ZIP"), whole.substr(0, whole.size() / 2));
  }
  // A sound archive without a comment file is a plain failure.
  EXPECT_EQ(dosshell::zipnote(command("zipnote", {"A.ZIP", "tarn\\missing.asc"}), quiet),
            dosshell::failedstatus);
}

}  // namespace
