// Runs that cannot finish because of how the board is set up: an upload folder that is missing,
// read-only, a plain file, the intake folder itself or not named at all; an index file or the
// file base folder read-only; a full disk under the upload folder or under the file base; a name
// the upload folder already holds in another spelling. Whatever the cause, every file is then
// catalogued once and whole or waits whole with its entry unmarked or its ticket kept, the file
// base stays sound, and once the cause is mended the next run catalogues everything.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/filebase/filebasetestsupport.h"
#include "tests/load/faultboard.h"
#include "tests/load/loadboard.h"
#include "tests/support/board.h"
#include "tests/support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using namespace faultboard;
using testsupport::executable;

// What keeps a fault in place for as long as it lasts (mounts are undone when this goes).
struct faultholder {
  std::optional<fbtest::readonlyplace> readonly;
  std::optional<fbtest::writablefile> writable;
  std::optional<testsupport::smallmount> disk;
  fs::path store;  // where a file kept out of the way waits
};

struct faultcase {
  const char* what;
  std::vector<std::string> args;  // the faulty run's options
  // Sets the fault up on a filled board; false when this machine cannot (then skipped).
  std::function<bool(const board&, faultholder&)> make;
  // Mends it, as the operator would.
  std::function<void(const board&, faultholder&)> mend;
  bool nothingdone = false;  // refused before any pass: the run must change nothing at all
};

testsupport::runresult stowit(const board& b, const std::vector<std::string>& args) {
  std::vector<std::string> argv{executable("stowit").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::run(argv, b.intake(), loadtest::stowitenv(b.root()));
}

// A tmpfs mounted over folder and filled to its last byte, its earlier content copied onto it.
bool fullmount(const fs::path& folder, faultholder& h) {
  fs::path keep = folder.parent_path() / (folder.filename().string() + ".before");
  fs::copy(folder, keep, fs::copy_options::recursive);
  h.disk.emplace(folder, "2m");
  if (!h.disk->mounted()) return false;
  fs::copy(keep, folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  fs::remove_all(keep);
  fbtest::fillthedisk(folder);
  return true;
}

std::vector<faultcase> faultcases() {
  return {
      {"the upload folder missing",
       {},
       [](const board& b, faultholder&) { return fs::remove(b.download()); },
       [](const board& b, faultholder&) { fs::create_directory(b.download()); },
       true},
      {"a plain file where the upload folder belongs",
       {},
       [](const board& b, faultholder&) {
         fs::remove(b.download());
         testsupport::writefile(b.download(), "not a folder");
         return true;
       },
       [](const board& b, faultholder&) {
         fs::remove(b.download());
         fs::create_directory(b.download());
       },
       true},
      {"no upload path",
       {"-u\\"},
       [](const board&, faultholder&) { return true; },
       [](const board&, faultholder&) {},
       true},
      {"the intake folder as upload path",
       {"-u\\INTAKE"},
       [](const board&, faultholder&) { return true; },
       [](const board&, faultholder&) {},
       true},
      {"a read-only upload folder",
       {},
       [](const board& b, faultholder& h) { return h.readonly.emplace(b.download()).made(); },
       [](const board&, faultholder& h) { h.readonly.reset(); }},
      {"a read-only index file",
       {},
       [](const board& b, faultholder& h) {
         testsupport::writefile(b.files() / "FILEBASE.T", "");
         return h.readonly.emplace(b.files() / "FILEBASE.T").made();
       },
       [](const board&, faultholder& h) { h.readonly.reset(); }},
      {"a read-only file base folder, the index files still to be made",
       {},
       [](const board& b, faultholder& h) {
         h.store = b.root() / "store";
         fs::create_directories(h.store);
         testsupport::writefile(h.store / "FILEBASE.DAT", "");
         if (!h.readonly.emplace(b.files()).made()) return false;
         return h.writable.emplace(h.store / "FILEBASE.DAT", b.files() / "FILEBASE.DAT").made();
       },
       [](const board& b, faultholder& h) {
         // What was written went into the file bound over FILEBASE.DAT: it is the file base.
         h.writable.reset();
         h.readonly.reset();
         fs::copy_file(h.store / "FILEBASE.DAT", b.files() / "FILEBASE.DAT",
                       fs::copy_options::overwrite_existing);
       }},
      {"a full disk under the upload folder",
       {},
       [](const board& b, faultholder& h) { return fullmount(b.download(), h); },
       [](const board& b, faultholder&) { fs::remove(b.download() / "FILLER"); }},
      {"a full disk under the file base",
       {},
       [](const board& b, faultholder& h) { return fullmount(b.files(), h); },
       [](const board& b, faultholder&) { fs::remove(b.files() / "FILLER"); }},
      {"the board's own file of a ticketed name in another spelling",
       {},
       [](const board& b, faultholder&) {
         testsupport::writefile(b.download() / "news.zip", "the board's own news.zip");
         return true;
       },
       [](const board& b, faultholder& h) {
         // The operator moves the board's file out of the way.
         h.store = b.root() / "news.zip";
         fs::rename(b.download() / "news.zip", h.store);
       }},
  };
}

TEST(Fault, ABoardFaultLosesNothingAndTheMendedBoardCataloguesAll) {
  int run = 0;
  for (const faultcase& c : faultcases()) {
    SCOPED_TRACE(c.what);
    board b;
    fixtureboard f = fill(b);
    std::string datbefore = b.filebasedat();
    faultholder held;
    if (!c.make(b, held)) {
      std::printf("skipped, cannot be set up here: %s\n", c.what);
      continue;
    }
    ++run;

    auto faulty = stowit(b, c.args);
    EXPECT_EQ(faulty.status, 0);
    std::string when = std::string("after a run with ") + c.what;
    if (c.nothingdone) {
      EXPECT_THAT(faulty.output, testing::HasSubstr("nothing done")) << faulty.output;
      EXPECT_EQ(b.filebasedat(), datbefore) << when;
      for (const upload& u : f.uploads) {
        EXPECT_EQ(readfile(b.intake() / u.arrives), u.bytes) << u.arrives << " " << when;
      }
      EXPECT_TRUE(fs::exists(b.intake() / "NODESC.LZH")) << "nothing repacked " << when;
    } else {
      EXPECT_THAT(faulty.output, testing::HasSubstr("not catalogued")) << faulty.output;
    }
    expectnothinglost(b, f, when);
    expectcataloguedorwaiting(b, f, when);
    // A second run that meets the same fault changes nothing of that.
    EXPECT_EQ(stowit(b, c.args).status, 0);
    expectcataloguedorwaiting(b, f, when + " twice");

    c.mend(b, held);
    EXPECT_EQ(stowit(b, {}).status, 0);
    expectallcatalogued(b, f, std::string("once ") + c.what + " was mended");
    if (testing::Test::HasFailure()) return;
  }
  EXPECT_GE(run, 5) << "too few of the faults could be set up here to show anything";
}

}  // namespace
