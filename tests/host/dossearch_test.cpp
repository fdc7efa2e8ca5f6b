// The ticket search: DOS wildcards without regard to case, over ordinary visible files only, each
// name found once even when the directory changes during the search.
#include "host/dossearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "tests/support/testsupport.h"

namespace {

using testsupport::tempdir;
using testsupport::workingdirectory;
using testsupport::writefile;

TEST(DosWildcard, MatchTable) {
  struct testcase {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const testcase cases[] = {
      {"TK*.TIC", "TK0001.TIC", true},
      {"TK*.TIC", "tk0001.tic", true},
      {"TK*.TIC", "TK.TIC", true},
      {"TK*.TIC", "Tk12.Tic", true},
      {"TK*.TIC", "TK0001.TICX", false},
      {"TK*.TIC", "XTK0001.TIC", false},
      {"TK*.TIC", "TK0001.BAD", false},
      {"TK*.TIC", "TK0001TIC", false},
      {"TK*.TIC", "TK", false},
      {"TK*.TIC", "", false},
      {"TK??.TIC", "TK01.TIC", true},
      {"TK??.TIC", "TK1.TIC", false},
      {"*", "ANYTHING", true},
      {"*.*", "A.B", true},
      {"A*B*C", "AxxBxxBxxC", true},
      {"A*B*C", "AxxBxxC.x", false},
      {"FILE.ZIP", "file.zip", true},
      {"\xe4.TIC", "\xc4.TIC", false},  // only ASCII letters fold
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host::doswildcardmatch(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
  }
}

// Drains the search it is given: afterwards next() has nothing more to return.
std::vector<std::string> found(host::dossearch& search) {
  std::vector<std::string> names;
  while (auto name = search.next()) names.push_back(*name);
  return names;
}

TEST(DosSearch, OrdinaryVisibleTicketsOnly) {
  tempdir dir;
  workingdirectory here(dir.path());
  writefile(dir / "TK0001.TIC", "a");
  writefile(dir / "tk0002.tic", "b");
  writefile(dir / ".TK0003.TIC", "hidden");
  writefile(dir / "TK0004.BAD", "set aside");
  writefile(dir / "OTHER.ZIP", "z");
  std::filesystem::create_directory(dir / "TK0005.TIC");
  // The type is judged through the link: this one leads to a folder, so it is left out although
  // its name matches.
  std::filesystem::create_symlink("TK0005.TIC", dir / "TK0006.TIC");  // names a folder
  host::dossearch search("TK*.TIC");
  auto names = found(search);
  // The search promises no sorted order, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"TK0001.TIC", "tk0002.tic"}));
  EXPECT_FALSE(search.next());  // stays over
}

TEST(DosSearch, DirectoryOrderAndNamesTakenAtStart) {
  tempdir dir;
  workingdirectory here(dir.path());
  std::vector<std::string> created;
  for (int i = 0; i < 30; ++i) {
    // 7 and 30 share no factor, so i * 7 % 30 visits each of 0 to 29 once: 30 distinct names,
    // created out of order as 1000, 1007, 1014 and so on.
    created.push_back("TK" + std::to_string(1000 + i * 7 % 30) + ".TIC");
    writefile(dir / created.back(), "x");
  }
  // The directory's own order, as readdir gives it.
  std::vector<std::string> order;
  // Recorded before the search starts and before the loop changes the folder, as renames and new
  // files may alter what readdir returns.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    order.push_back(entry.path().filename().string());
  }

  host::dossearch search("TK*.TIC");
  std::vector<std::string> names;
  while (auto name = search.next()) {
    names.push_back(*name);
    // Handling a ticket deletes it or sets it aside as .BAD, and may add files.
    std::filesystem::rename(dir / *name, dir / (name->substr(0, name->size() - 4) + ".BAD"));
    // These names, TK91.TIC onward, match the pattern too, so a search that read the folder while
    // running could return them.
    writefile(dir / ("TK9" + std::to_string(names.size()) + ".TIC"), "new");
  }
  // Equality in order shows at once that no ticket was missed, repeated or reordered, and that
  // none of the added files got in.
  EXPECT_EQ(names, order);
}

TEST(DosSearch, EmptyAndMissingDirectory) {
  tempdir dir;
  workingdirectory here(dir.path());
  host::dossearch none("TK*.TIC");
  EXPECT_FALSE(none.next());
  std::filesystem::create_directory(dir / "gone");
  {
    workingdirectory inside(dir / "gone");
    // Removes the folder the process is standing in, so the search starts in a directory that no
    // longer has a name. It must come up empty, just as in an empty folder, and not throw.
    std::filesystem::remove(dir / "gone");
    host::dossearch orphan("TK*.TIC");
    EXPECT_FALSE(orphan.next());
  }
}

}  // namespace
