// The checks of the fault-injection test on a board that a run finished, each fault it must find
// put there by hand: a board as a run leaves it passes them all, and every fault is found by the
// check that names it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/faults/faultpoint.h"
#include "tests/support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::board;
using testsupport::readfile;
using testsupport::writefile;

constexpr std::size_t recordsize = 338;

// The record of a name marked deleted, as a run withdrawing its record writes it.
void markdeleted(const board& b, const std::string& name) {
  std::string dat = b.filebasedat();
  for (std::size_t at = 0; at + recordsize <= dat.size(); at += recordsize)
    if (dat.compare(at, name.size() + 1, name.c_str(), name.size() + 1) == 0) dat[at + 336] = 1;
  writefile(b.files() / "FILEBASE.DAT", dat);
}

// A catalogued file as though its run had never come: its record withdrawn, its stored copy
// gone, its original back in the intake folder.
void uncatalogue(const board& b, const std::string& catalogued, const std::string& original,
                 const std::string& bytes) {
  markdeleted(b, catalogued);
  fs::remove(b.download() / catalogued);
  writefile(b.intake() / original, bytes);
}

std::string bytesof(const std::vector<faultboard::upload>& uploads, const std::string& name) {
  for (const auto& u : uploads)
    if (u.arrives == name) return u.bytes;
  return "";
}

TEST(FaultCheck, ABoardARunFinishedPassesAndEachFaultIsFoundByItsCheck) {
  struct faultcase {
    const char* what;
    void (*make)(const board&, const std::vector<faultboard::upload>&);
    const char* check;
    // Where the board holds a name twice in two spellings, fbcat takes the exact one, as a run
    // does, and finds every stored file missing.
    bool fbcatagrees = true;
  };
  const faultcase cases[] = {
      {"nothing wrong", [](const board&, const std::vector<faultboard::upload>&) {}, ""},
      {"a second live record of a catalogued file",
       [](const board& b, const std::vector<faultboard::upload>&) {
         std::string dat = b.filebasedat();
         writefile(b.files() / "FILEBASE.DAT", dat + dat.substr(0, recordsize));
       },
       "twice-live"},
      {"a live record without its entry",
       [](const board& b, const std::vector<faultboard::upload>&) {
         writefile(b.files() / "FILEBASE.L", "");
       },
       "unindexed"},
      {"FILEBASE.DAT torn",
       [](const board& b, const std::vector<faultboard::upload>&) {
         writefile(b.files() / "FILEBASE.DAT", b.filebasedat() + "torn");
       },
       "torn"},
      {"an entry naming another file's record",
       [](const board& b, const std::vector<faultboard::upload>&) {
         std::string index = b.index('L');
         index[18] = 3;  // the record number's low byte
         writefile(b.files() / "FILEBASE.L", index);
       },
       "entry"},
      {"a catalogued original left in the intake folder",
       [](const board& b, const std::vector<faultboard::upload>& u) {
         writefile(b.intake() / "TOOL.ARJ", bytesof(u, "TOOL.ARJ"));
       },
       "left-in-intake"},
      {"a catalogued file's ticket set aside",
       [](const board& b, const std::vector<faultboard::upload>&) {
         writefile(b.intake() / "TK000002.BAD", "Area FIDONEWS\r\nFile NEWS.ZIP\r\n");
       },
       "left-in-intake"},
      {"the entry of a catalogued file marked @",
       [](const board& b, const std::vector<faultboard::upload>&) {
         std::string list = readfile(b.intake() / "FILES.BBS");
         list[0] = '@';
         writefile(b.intake() / "FILES.BBS", list);
       },
       "marker"},
      {"an entry marked ! whose file waits",
       [](const board& b, const std::vector<faultboard::upload>& u) {
         uncatalogue(b, "RULES.ZIP", "RULES.TXT", bytesof(u, "RULES.TXT"));
       },
       "marker"},
      {"a ticket gone whose file waits",
       [](const board& b, const std::vector<faultboard::upload>& u) {
         uncatalogue(b, "OLD.ZIP", "OLD.ARC", bytesof(u, "OLD.ARC"));
       },
       "ticket-gone"},
      {"a file not catalogued",
       [](const board& b, const std::vector<faultboard::upload>& u) {
         uncatalogue(b, "OLD.ZIP", "OLD.ARC", bytesof(u, "OLD.ARC"));
         writefile(b.intake() / "TK000001.TIC", "Area SDSUTIL\r\nFile OLD.ARC\r\n");
       },
       "unfinished"},
      {"a stored copy gone",
       [](const board& b, const std::vector<faultboard::upload>&) {
         fs::remove(b.download() / "GAMES.ZIP");
       },
       "lost"},
      {"a stored copy cut short",
       [](const board& b, const std::vector<faultboard::upload>&) {
         fs::resize_file(b.download() / "TOOL.ZIP", 20);
       },
       "lost"},
      {"the scratch folder left",
       [](const board& b, const std::vector<faultboard::upload>&) {
         fs::create_directory(b.intake() / "test");
       },
       "stray"},
      {"a copy's temporary left",
       [](const board& b, const std::vector<faultboard::upload>&) {
         writefile(b.download() / ".copy-NEWS.ZIP", "half");
       },
       "stray"},
      {"a file stored, not catalogued",
       [](const board& b, const std::vector<faultboard::upload>&) {
         writefile(b.download() / "EXTRA.ZIP", "extra");
       },
       "stray"},
      {"a file beside the upload folder in another spelling",
       [](const board& b, const std::vector<faultboard::upload>&) {
         writefile(b.root() / "tarn" / "DOWNLOAD", "a copy gone astray");
       },
       "stray", false},
  };
  for (const faultcase& k : cases) {
    SCOPED_TRACE(k.what);
    board b;
    const auto uploads = faulttest::fill(b);
    ASSERT_EQ(faulttest::rununtraced(b, faulttest::interpreter::builtin).status, 0);
    k.make(b, uploads);
    std::set<std::string> found;
    std::string said;
    for (const auto& p : faulttest::lostfiles(b, uploads)) found.insert(p.check);
    for (const auto& p : faulttest::unfinished(b, uploads)) {
      found.insert(p.check);
      said += "\n  " + p.check + ": " + p.detail;
    }
    EXPECT_TRUE(found.empty() == (*k.check == '\0')) << said;
    if (*k.check != '\0') {
      EXPECT_TRUE(found.contains(k.check)) << said;
    }
    // fbcat --check judges the file base as the test does.
    EXPECT_EQ(found.contains("fbcat"), !k.fbcatagrees) << said;
  }
}

}  // namespace
