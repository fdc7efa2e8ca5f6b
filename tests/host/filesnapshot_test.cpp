// Snapshots tell a file that changed from one that did not: an append, a rewrite of the same
// length, a replacement under the same name or its removal all show; a look at the file alone
// does not. The look at a named file follows links and counts names, and takes only ordinary
// files this process may read.
#include "host/filesnapshot.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::tempdir;
using testsupport::workingdirectory;
using testsupport::writefile;

TEST(filesnapshot, showswhateverwrotetothefilemeanwhile) {
  struct changecase {
    const char* label;
    std::function<void()> change;
    bool unchanged;
  };
  const std::vector<changecase> cases = {
      {"nothing", [] {}, true},
      {"read", [] { testsupport::readfile("TOOL.ARJ"); }, true},
      {"append", [] { std::ofstream("TOOL.ARJ", std::ios::app) << "more"; }, false},
      {"samelength", [] { writefile("TOOL.ARJ", "0123456789"); }, false},
      {"times", [] { ::utimensat(AT_FDCWD, "TOOL.ARJ", nullptr, 0); }, false},
      {"mode", [] { ::chmod("TOOL.ARJ", 0600); }, false},  // the change time alone moves
      {"replaced", [] { writefile("NEW.ARJ", "original.."); fs::rename("NEW.ARJ", "TOOL.ARJ"); }, false},
      {"removed", [] { fs::remove("TOOL.ARJ"); }, false},
      {"folder", [] { fs::remove("TOOL.ARJ"); fs::create_directory("TOOL.ARJ"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    tempdir dir;
    workingdirectory here(dir.path());
    writefile("TOOL.ARJ", "original..");
    ::chmod("TOOL.ARJ", 0644);
    auto look = host::lookatfile("tool.arj");  // matched as DOS matches names
    ASSERT_TRUE(look.has_value());
    EXPECT_EQ(look->facts.size, 10u);
    // Times on some file systems move in steps coarser than these changes take.
    ::usleep(20000);
    c.change();
    EXPECT_EQ(host::unchangedsince("TOOL.ARJ", look->facts), c.unchanged);
  }
}

TEST(filesnapshot, lookfollowslinksandcountsnames) {
  tempdir dir;
  workingdirectory here(dir.path());
  writefile("REAL.ZIP", "data");
  fs::create_symlink("REAL.ZIP", "LINK.ZIP");
  fs::create_hard_link("REAL.ZIP", "SECOND.ZIP");
  writefile("ALONE.ZIP", "alone");
  fs::create_directory("FOLDER.ZIP");
  ASSERT_EQ(::mkfifo("PIPE.ZIP", 0644), 0);
  fs::create_symlink("MISSING.ZIP", "DANGLING.ZIP");

  auto real = host::lookatfile("REAL.ZIP");
  auto link = host::lookatfile("LINK.ZIP");
  auto alone = host::lookatfile("ALONE.ZIP");
  ASSERT_TRUE(real && link && alone);
  EXPECT_FALSE(real->islink);
  EXPECT_TRUE(link->islink);
  EXPECT_TRUE(link->facts.samefile(real->facts));
  EXPECT_EQ(real->links, 2u);
  EXPECT_EQ(alone->links, 1u);
  EXPECT_FALSE(alone->facts.samefile(real->facts));
  for (const char* none : {"FOLDER.ZIP", "PIPE.ZIP", "DANGLING.ZIP", "MISSING.ZIP"}) {
    EXPECT_FALSE(host::lookatfile(none).has_value()) << none;
  }
}

TEST(filesnapshot, filesmatchingapattern) {
  tempdir dir;
  writefile(dir / "FILEBASE.A", "");
  writefile(dir / "filebase.b", "");
  writefile(dir / "FILEBASE.DAT", "");
  fs::create_directory(dir / "FILEBASE.C");
  fs::create_symlink("FILEBASE.A", dir / "FILEBASE.D");
  auto found = host::snapshotsmatching(dir.path().string(), "FILEBASE.?");
  // A, b and the link to A; not the folder, not FILEBASE.DAT.
  ASSERT_EQ(found.size(), 3u);
  auto a = host::snapshotofhostpath((dir / "FILEBASE.A").string());
  ASSERT_TRUE(a.has_value());
  int asa = 0;
  for (const auto& f : found) asa += f.samefile(*a) ? 1 : 0;
  EXPECT_EQ(asa, 2);
}

}  // namespace
