// The facts of a file tell a file that changed from one that did not: an append, a rewrite of the
// same length, a replacement under the same name or its removal all show; a look at the file
// alone does not, whether its facts were noted by a look at the name or by the open that reads it.
// The look at a named file follows links and counts names, and takes only ordinary files this
// process may read; the look at a folder's entry takes any kind, and spells the name as the
// folder does. Times far outside a DOS stamp's years still give facts, the stamp clamped.
#include "host/filefacts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/file.h"
#include "tests/support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::tempdir;
using testsupport::workingdirectory;
using testsupport::writefile;

TEST(FileFacts, ShowsWhateverWroteToTheFileMeanwhile) {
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
      {"replaced",
       [] {
         writefile("NEW.ARJ", "original..");
         fs::rename("NEW.ARJ", "TOOL.ARJ");
       },
       false},
      {"removed", [] { fs::remove("TOOL.ARJ"); }, false},
      {"folder",
       [] {
         fs::remove("TOOL.ARJ");
         fs::create_directory("TOOL.ARJ");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    tempdir dir;
    workingdirectory here(dir.path());
    writefile("TOOL.ARJ", "original..");
    ::chmod("TOOL.ARJ", 0644);
    auto look = host::lookatfile("tool.arj");  // matched as DOS matches names
    ASSERT_TRUE(look.has_value());
    EXPECT_EQ(look->facts.length, 10u);
    host::filefacts opened;
    ASSERT_TRUE(host::openreadonly("TOOL.ARJ", opened).has_value());
    EXPECT_TRUE(opened.unchangedsince(look->facts));
    // Times on some file systems move in steps coarser than these changes take.
    ::usleep(20000);
    c.change();
    EXPECT_EQ(host::unchangedsince("TOOL.ARJ", look->facts), c.unchanged);
    EXPECT_EQ(host::unchangedsince("tool.arj", opened), c.unchanged);
    if (auto now = host::factsof("TOOL.ARJ")) {
      EXPECT_EQ(now->unchangedsince(look->facts), c.unchanged);
    }
  }
}

TEST(FileFacts, LookFollowsLinksAndCountsNames) {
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
  EXPECT_EQ(real->facts.links, 2u);
  EXPECT_EQ(alone->facts.links, 1u);
  EXPECT_FALSE(alone->facts.samefile(real->facts));
  // A FIFO must be refused without being opened: an open would wait for a writer.
  for (const char* none :
       {"FOLDER.ZIP", "PIPE.ZIP", "DANGLING.ZIP", "MISSING.ZIP", "NOFOLDER\\X.ZIP"}) {
    EXPECT_FALSE(host::lookatfile(none).has_value()) << none;
  }
  // Only a file this process may read.
  if (::geteuid() != 0) {
    fs::permissions("ALONE.ZIP", fs::perms::none);
    EXPECT_FALSE(host::lookatfile("ALONE.ZIP").has_value());
  }
}

TEST(FileFacts, FilesMatchingAPattern) {
  tempdir dir;
  writefile(dir / "FILEBASE.A", "");
  writefile(dir / "filebase.b", "");
  writefile(dir / "FILEBASE.DAT", "");
  fs::create_directory(dir / "FILEBASE.C");
  fs::create_symlink("FILEBASE.A", dir / "FILEBASE.D");
  writefile(dir / "FILEBASE.OLD", "");
  constexpr std::string_view index[] = {"FILEBASE.?"};
  auto found = host::filesmatching(dir.path().string(), index);
  // A, b and the link to A; not the folder, not FILEBASE.DAT.
  ASSERT_EQ(found.size(), 3u);
  auto a = host::factsofhostpath((dir / "FILEBASE.A").string());
  ASSERT_TRUE(a.has_value());
  int asa = 0;
  for (const auto& f : found) asa += f.samefile(*a) ? 1 : 0;
  EXPECT_EQ(asa, 2);
  // Several patterns in one read: FILEBASE.DAT as well, each file once, FILEBASE.OLD still not.
  constexpr std::string_view base[] = {"FILEBASE.DAT", "FILEBASE.?"};
  auto dat = host::factsofhostpath((dir / "FILEBASE.DAT").string());
  ASSERT_TRUE(dat.has_value());
  found = host::filesmatching(dir.path().string(), base);
  EXPECT_EQ(found.size(), 4u);
  EXPECT_EQ(
      std::count_if(found.begin(), found.end(), [&](const auto& f) { return f.samefile(*dat); }),
      1);
}

TEST(FileFacts, AnEntryOfAFolderOfAnyKind) {
  tempdir dir;
  const std::string folder = dir.path().string();
  writefile(dir / "Real.Zip", "data");
  fs::create_symlink("Real.Zip", dir / "LINK.ZIP");
  fs::create_symlink("MISSING.ZIP", dir / "DANGLING.ZIP");
  fs::create_directory(dir / "FOLDER");

  auto real = host::entryin(folder, "REAL.ZIP");  // matched as DOS matches names
  ASSERT_TRUE(real.has_value());
  EXPECT_EQ(real->name(), "Real.Zip");
  EXPECT_EQ(real->hostpath, folder + "/Real.Zip");
  EXPECT_TRUE(real->facts.regular);
  EXPECT_EQ(real->facts.length, 4u);
  EXPECT_FALSE(real->islink);

  auto link = host::entryin(folder, "link.zip");
  ASSERT_TRUE(link.has_value());
  EXPECT_TRUE(link->islink);
  EXPECT_TRUE(link->facts.samefile(real->facts)) << "a link is followed";

  // A dangling link still holds the name, as an entry of neither kind.
  auto dangling = host::entryin(folder, "DANGLING.ZIP");
  ASSERT_TRUE(dangling.has_value());
  EXPECT_EQ(dangling->name(), "DANGLING.ZIP");
  EXPECT_FALSE(dangling->facts.regular);
  EXPECT_FALSE(dangling->facts.directory);
  EXPECT_FALSE(dangling->facts.samefile(real->facts));

  auto sub = host::entryin(folder, "folder");
  ASSERT_TRUE(sub.has_value());
  EXPECT_TRUE(sub->facts.directory);
  EXPECT_FALSE(host::entryin(folder, "NONE.ZIP").has_value());

  // In the working directory the name is the whole path.
  workingdirectory here(dir.path());
  auto inhere = host::entryin("", "REAL.ZIP");
  ASSERT_TRUE(inhere.has_value());
  EXPECT_EQ(inhere->name(), "Real.Zip");
  EXPECT_TRUE(inhere->facts.samefile(real->facts));
}

TEST(FileFacts, TimesBeyondTheStampsYearsStillGiveFacts) {
  // 2400 is past what nanoseconds since 1970 can hold in 64 bits; 2^60 seconds is past any year
  // the calendar can give. Each where a file system here keeps such a time.
  const host::dosstamp latest{(23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31};
  tempdir dir;
  const fs::path places[] = {dir.path(), "/dev/shm"};
  for (std::time_t when : {std::time_t{13569465600}, std::time_t{1} << 60}) {
    SCOPED_TRACE(when);
    const std::string name = "FAR" + std::to_string(::getpid() % 100000) + ".ZIP";
    std::optional<fs::path> kept;
    for (const fs::path& place : places) {
      fs::path file = place / name;
      writefile(file, "far");
      struct timespec times[2] = {{when, 0}, {when, 0}};
      struct stat st {};
      if (::utimensat(AT_FDCWD, file.c_str(), times, 0) == 0 && ::stat(file.c_str(), &st) == 0 &&
          st.st_mtim.tv_sec == when) {
        kept = place;
        break;
      }
      fs::remove(file);
    }
    if (!kept) {
      std::printf("no file system here keeps the time %lld: not tried\n",
                  static_cast<long long>(when));
      continue;
    }
    workingdirectory here(*kept);
    auto facts = host::factsof(name);
    host::filefacts opened;
    bool opens = host::openreadonly(name, opened).has_value();
    std::ofstream(name, std::ios::app) << "more";
    auto later = host::factsof(name);
    fs::remove(name);
    ASSERT_TRUE(facts && opens && later);
    EXPECT_EQ(facts->stamp, latest);
    EXPECT_EQ(opened.stamp, latest);
    EXPECT_TRUE(opened.unchangedsince(*facts));
    EXPECT_FALSE(later->unchangedsince(*facts));
  }
}

}  // namespace
