// A disk that cannot make a step durable (a failed write-back, a file system that refuses to
// sync), stood for by libfailsync.so failing the syncs of one file or folder: at every step the
// file waits in the intake folder with one console line, nothing of it is left stored or
// catalogued, its entry stays unmarked, and the next run on a sound disk catalogues it. Through
// the built-in interpreter and through COMSPEC alike.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "tests/load/loadboard.h"
#include "tests/support/board.h"
#include "tests/support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::board;
using testsupport::executable;
using testsupport::readfile;

testsupport::runresult stowit(const board& b, bool comspec, const std::string& failing,
                              bool norenameflags = false) {
  std::map<std::string, std::optional<std::string>> env = loadtest::stowitenv(b.root());
  if (comspec) env["COMSPEC"] = executable("dosshell").string();
  if (!failing.empty() || norenameflags) {
    env["LD_PRELOAD"] = executable("libfailsync.so").string();
    env["STOWIT_FAILSYNC"] = failing;
    if (norenameflags) env["STOWIT_NORENAMEFLAGS"] = "1";
    // A sanitized stowit would refuse a library loaded ahead of its runtime.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
  }
  return testsupport::run({executable("stowit").string()}, b.intake(), env);
}

TEST(SyncFault, AStepThatCannotBeMadeDurableLeavesTheFileWaitingWithOneLine) {
  const std::string copyline =
      "\nCopy to \\TARN\\DOWNLOAD not synced to disk: FOO.ZIP not catalogued\n";
  const std::string baseline = "\nFile base not synced to disk: FOO.ZIP not catalogued\n";
  struct syncfault {
    const char* what;
    const char* failing;   // the end of the path whose syncs fail
    std::string line;      // the console line that says so
    bool outside = false;  // synced only through COMSPEC: the built-in copy synced it already
  };
  const syncfault cases[] = {
      {"the copy's own sync before it takes its name", "/tarn/download/.copy-FOO.ZIP",
       "\nCopy to \\TARN\\DOWNLOAD failed: FOO.ZIP not catalogued"},
      {"the stored copy", "/tarn/download/FOO.ZIP", copyline, true},
      {"the upload folder", "/tarn/download", copyline},
      {"FILEBASE.DAT", "/tarn/files/FILEBASE.DAT", baseline},
      {"the index", "/tarn/files/FILEBASE.F", baseline},
      {"the file base folder, where the index is new", "/tarn/files", baseline},
  };
  for (bool comspec : {false, true}) {
    for (const syncfault& k : cases) {
      if (k.outside && !comspec) continue;
      SCOPED_TRACE(std::string(k.what) + (comspec ? ", through COMSPEC" : ", built in"));
      board b;
      loadtest::makezip(b.intake() / "FOO.ZIP", "FOO.TXT", "The upload\r\n");
      const std::string list = "FOO.ZIP  An upload\r\n";
      testsupport::writefile(b.intake() / "FILES.BBS", list);

      auto failed = stowit(b, comspec, k.failing);
      EXPECT_EQ(failed.status, 0);
      EXPECT_NE(failed.output.find(k.line), std::string::npos) << failed.output;
      EXPECT_EQ(failed.output.find("not catalogued"), failed.output.rfind("not catalogued"))
          << "one line";
      EXPECT_TRUE(fs::exists(b.intake() / "FOO.ZIP"));
      EXPECT_EQ(readfile(b.intake() / "FILES.BBS"), list) << "the entry is marked";
      EXPECT_TRUE(fs::is_empty(b.download())) << "the copy, or its temporary, was left";
      loadtest::filebasecontent base = loadtest::readfilebase(b.files());
      for (const auto& record : base.records)
        EXPECT_EQ(record.deleteflag, 1) << "a live record was left";
      EXPECT_TRUE(base.entries.empty()) << "an entry was left";

      auto next = stowit(b, comspec, "");
      EXPECT_EQ(next.output.find("not catalogued"), std::string::npos) << next.output;
      base = loadtest::readfilebase(b.files());
      ASSERT_FALSE(base.records.empty());
      EXPECT_EQ(base.records.back().file.str(), "FOO.ZIP");
      EXPECT_EQ(base.records.back().deleteflag, 0);
      EXPECT_TRUE(loadtest::indexed(base, "FOO.ZIP"));
      EXPECT_TRUE(fs::exists(b.download() / "FOO.ZIP"));
      EXPECT_FALSE(fs::exists(b.intake() / "FOO.ZIP"));
      EXPECT_EQ(readfile(b.intake() / "FILES.BBS"), "!" + list.substr(1));
      auto check = b.checkfilebase();
      EXPECT_EQ(check.status, 0) << check.output << check.errors;
    }
  }
}

TEST(SyncFault, ASecondUploadIsErasedOnlyOnceTheEntryThatHoldsItIsDurable) {
  // The file base holds the name already, perhaps written by a node that has not synced it: the
  // second upload stays while that index cannot be made durable, and goes once it can.
  for (const char* failing : {"/tarn/files/FILEBASE.F", "/tarn/files/FILEBASE.DAT"}) {
    SCOPED_TRACE(failing);
    board b;
    loadtest::makezip(b.intake() / "FOO.ZIP", "FOO.TXT", "The upload\r\n");
    testsupport::writefile(b.intake() / "FILES.BBS", "FOO.ZIP  An upload\r\n");
    ASSERT_EQ(stowit(b, false, "").output.find("not catalogued"), std::string::npos);
    loadtest::makezip(b.intake() / "FOO.ZIP", "FOO.TXT", "The upload\r\n");
    const std::string list = "FOO.ZIP  The same upload again\r\n";
    testsupport::writefile(b.intake() / "FILES.BBS", list);

    auto failed = stowit(b, false, failing);
    EXPECT_NE(failed.output.find("\nFile base not synced to disk: FOO.ZIP not catalogued\n"),
              std::string::npos)
        << failed.output;
    EXPECT_TRUE(fs::exists(b.intake() / "FOO.ZIP"))
        << "erased beside an entry that may not be on the disk";
    EXPECT_EQ(readfile(b.intake() / "FILES.BBS"), list);

    auto next = stowit(b, false, "");
    EXPECT_EQ(next.output.find("not catalogued"), std::string::npos) << next.output;
    EXPECT_FALSE(fs::exists(b.intake() / "FOO.ZIP"));
    EXPECT_EQ(readfile(b.intake() / "FILES.BBS"), "&" + list.substr(1));
    EXPECT_EQ(loadtest::readfilebase(b.files()).records.size(), 1u);
  }
}

TEST(SyncFault, MarkersThatCannotBeMadeDurableAreToldOnceAtTheEnd) {
  board b;
  loadtest::makezip(b.intake() / "FOO.ZIP", "FOO.TXT", "The upload\r\n");
  testsupport::writefile(b.intake() / "FILES.BBS", "FOO.ZIP  An upload\r\n");
  auto run = stowit(b, false, "/intake");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.output.find("\nFILES.BBS and the intake folder not synced to disk\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(readfile(b.intake() / "FILES.BBS"), "!OO.ZIP  An upload\r\n")
      << "the file itself was catalogued";
  EXPECT_TRUE(fs::exists(b.download() / "FOO.ZIP"));
}

TEST(SyncFault, AFileSystemWithoutRenameFlagsTakesEveryCopy) {
  // Where renameat2 knows no flags (CIFS, NFS, many FUSE file systems) a copy takes its free name
  // by a link and an unlink; a temporary that a kill left between the two, with a second name,
  // is removed like any other left by a stopped copy, and the file it names stays.
  for (bool comspec : {false, true}) {
    SCOPED_TRACE(comspec ? "through COMSPEC" : "built in");
    board b;
    loadtest::makezip(b.intake() / "FOO.ZIP", "FOO.TXT", "The upload\r\n");
    testsupport::writefile(b.intake() / "NOTES.TXT", "Some notes\r\n");
    testsupport::writefile(b.intake() / "FILES.BBS", "FOO.ZIP  An upload\r\nNOTES.TXT  Notes\r\n");
    loadtest::makezip(b.download() / "OLD.ZIP", "OLD.TXT", "Stored long ago\r\n");
    const std::string old = readfile(b.download() / "OLD.ZIP");
    fs::create_hard_link(b.download() / "OLD.ZIP", b.download() / ".copy-FOO.ZIP");

    auto run = stowit(b, comspec, "", true);
    EXPECT_EQ(run.output.find("not catalogued"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("failed"), std::string::npos) << run.output;
    loadtest::filebasecontent base = loadtest::readfilebase(b.files());
    for (const char* name : {"FOO.ZIP", "NOTES.ZIP"}) {
      EXPECT_TRUE(loadtest::indexed(base, name)) << name;
      EXPECT_TRUE(fs::exists(b.download() / name)) << name;
    }
    EXPECT_EQ(readfile(b.download() / "OLD.ZIP"), old);
    EXPECT_FALSE(fs::exists(b.download() / ".copy-FOO.ZIP"));
    EXPECT_FALSE(fs::exists(b.intake() / "FOO.ZIP"));
    EXPECT_FALSE(fs::exists(b.intake() / "NOTES.TXT"));
    EXPECT_EQ(b.checkfilebase().status, 0);
  }
}

}  // namespace
