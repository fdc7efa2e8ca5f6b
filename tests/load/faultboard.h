#pragma once
// A board for the fault tests: files listed in FILES.BBS and ticketed, of every kind the run
// repacks or takes as they are, and what must hold of it after a run that was stopped or could
// not finish, and after an undisturbed run.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/load/loadboard.h"
#include "tests/support/board.h"
#include "tests/support/testsupport.h"
#include "tests/support/zipread.h"

namespace faultboard {

namespace fs = std::filesystem;
using testsupport::board;
using testsupport::membernames;
using testsupport::readfile;
using testsupport::writefile;

using members = std::map<std::string, std::string>;

inline std::string fixturebytes(const std::string& name) {
  return readfile(testsupport::fixture("fixtures/convert/" + name));
}

// One upload: what arrives, what it is catalogued as, and what the catalogued ZIP must hold.
struct upload {
  std::string arrives;
  std::string catalogued;
  std::string bytes;   // the arriving file's bytes
  members held;        // the catalogued file's members (empty: not a ZIP, kept as it came)
  std::string ticket;  // the ticket that announces it; "" for a file listed in FILES.BBS
};

struct fixtureboard {
  std::vector<upload> uploads;  // every one is catalogued by an undisturbed run
  std::string waiting;          // the listed file without a description: waits as its new ZIP
  members waitingholds;
};

inline fixtureboard fill(const board& b) {
  const members packed{{"DATA.BIN", fixturebytes("DATA.BIN")},
                       {"README.TXT", fixturebytes("README.TXT")}};
  const std::string rules = "Be kind to the sysop.\r\n";
  fixtureboard f;
  auto put = [&](const std::string& name, const std::string& bytes) {
    writefile(b.intake() / name, bytes);
    return bytes;
  };
  loadtest::makezip(b.intake() / "LISTED.ZIP", "LISTED.TXT", "A listed ZIP's only member\r\n");
  f.uploads.push_back({"LISTED.ZIP",
                       "LISTED.ZIP",
                       readfile(b.intake() / "LISTED.ZIP"),
                       {{"LISTED.TXT", "A listed ZIP's only member\r\n"}},
                       ""});
  f.uploads.push_back(
      {"TOOL.ARJ", "TOOL.ZIP", put("TOOL.ARJ", fixturebytes("METHOD1.ARJ")), packed, ""});
  f.uploads.push_back(
      {"RULES.TXT", "RULES.ZIP", put("RULES.TXT", rules), {{"RULES.TXT", rules}}, ""});
  f.uploads.push_back({"PLAIN.EXE", "PLAIN.EXE", put("PLAIN.EXE", "MZ an unknown kind"), {}, ""});
  put("NODESC.LZH", fixturebytes("LH5.LZH"));
  f.waiting = "NODESC.ZIP";
  f.waitingholds = packed;
  writefile(b.intake() / "FILES.BBS",
            "LISTED.ZIP  A listed ZIP\r\n"
            "TOOL.ARJ    A listed ARJ\r\n"
            "            and its second line\r\n"
            "RULES.TXT   The board's rules\r\n"
            "NODESC.LZH    \r\n"
            "PLAIN.EXE   A file of a kind never repacked\r\n");

  f.uploads.push_back({"GAMES.LZH", "GAMES.ZIP", put("GAMES.LZH", fixturebytes("LH5.LZH")), packed,
                       "TK000001.TIC"});
  loadtest::makezip(b.intake() / "NEWS.ZIP", "NEWS.TXT", "This week's news\r\n");
  f.uploads.push_back({"NEWS.ZIP",
                       "NEWS.ZIP",
                       readfile(b.intake() / "NEWS.ZIP"),
                       {{"NEWS.TXT", "This week's news\r\n"}},
                       "TK000002.TIC"});
  f.uploads.push_back(
      {"OLD.ARC", "OLD.ZIP", put("OLD.ARC", fixturebytes("PACKED.ARC")), packed, "TK000003.TIC"});
  const char* tickets[][2] = {
      {"TK000001.TIC", "SDSUTIL\r\nO\r\nF\r\nFile GAMES.LZH\r\nDesc Games"},
      {"TK000002.TIC", "FIDONEWS\r\nO\r\nF\r\nFile NEWS.ZIP\r\nDesc News"},
      {"TK000003.TIC", "SDSUTIL\r\nO\r\nF\r\nFile OLD.ARC\r\nDesc Old sources"},
      {"TK000004.TIC", "SDSUTIL\r\nO\r\nF\r\nFile LOST.ZIP\r\nDesc Never came"}};
  for (const auto& [name, text] : tickets) put(name, std::string("Area ") + text + "\r\n");
  return f;
}

// The members of a file as the board would serve them: a ZIP's members, upper-cased the DOS way
// (an unpacker may have lower-cased them); a file of another kind stands for itself.
inline members heldby(const fs::path& file, const upload& u) {
  if (u.held.empty()) return {{u.catalogued, readfile(file)}};
  return testsupport::zipmembers(file, membernames::dosupper);
}

inline members expectedof(const upload& u) {
  return u.held.empty() ? members{{u.catalogued, u.bytes}} : u.held;
}

// Whatever stopped a run, each upload is whole somewhere: as it arrived in the intake
// folder, or as a ZIP (or the file itself) holding all of it in the intake or upload folder.
inline void expectnothinglost(const board& b, const fixtureboard& f, const std::string& when) {
  for (const upload& u : f.uploads) {
    bool whole =
        (fs::exists(b.intake() / u.arrives) && readfile(b.intake() / u.arrives) == u.bytes);
    for (const fs::path& place : {b.intake() / u.catalogued, b.download() / u.catalogued}) {
      if (!whole && fs::exists(place)) whole = heldby(place, u) == expectedof(u);
    }
    EXPECT_TRUE(whole) << u.arrives << " is nowhere whole " << when;
  }
}

// After an undisturbed run: each upload catalogued once, its stored file whole and of the length
// its record gives, nothing of it left in the intake folder; the file without a description
// waits as its new ZIP.
inline void expectallcatalogued(const board& b, const fixtureboard& f, const std::string& when) {
  loadtest::filebasecontent base = loadtest::readfilebase(b.files());
  EXPECT_THAT(loadtest::filebaseproblems(base), testing::IsEmpty()) << when;
  EXPECT_EQ(base.records.size(), f.uploads.size()) << when;
  for (const upload& u : f.uploads) {
    const filebase::filerecord* record = loadtest::recordof(base, u.catalogued);
    ASSERT_NE(record, nullptr) << u.catalogued << " not catalogued " << when;
    EXPECT_TRUE(loadtest::indexed(base, u.catalogued)) << u.catalogued << " " << when;
    fs::path stored = b.download() / u.catalogued;
    ASSERT_TRUE(fs::exists(stored)) << u.catalogued << " " << when;
    EXPECT_EQ(fs::file_size(stored), record->filesize) << u.catalogued << " " << when;
    EXPECT_EQ(heldby(stored, u), expectedof(u)) << u.catalogued << " " << when;
    EXPECT_FALSE(fs::exists(b.intake() / u.arrives)) << u.arrives << " left behind " << when;
    if (u.catalogued != u.arrives) {
      EXPECT_FALSE(fs::exists(b.intake() / u.catalogued))
          << u.catalogued << " left behind " << when;
    }
  }
  ASSERT_TRUE(fs::exists(b.intake() / f.waiting)) << when;
  EXPECT_EQ(testsupport::zipmembers(b.intake() / f.waiting, membernames::dosupper), f.waitingholds)
      << when;
  // Only the list, the waiting ZIP and the ticket whose file never came are left; and a ticket
  // whose file was catalogued and erased just before the kill, which the next run finds without
  // its file and sets aside, as it would a second ticket for a file catalogued already.
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(b.intake())) {
    std::string name = entry.path().filename().string();
    bool setaside = name.size() == 12 && name.rfind("TK00000", 0) == 0 && name.substr(8) == ".BAD";
    if (!setaside || name == "TK000004.BAD") left.insert(name);
  }
  EXPECT_EQ(left, (std::set<std::string>{"FILES.BBS", f.waiting, "TK000004.BAD"})) << when;
  // A catalogued entry is marked; a run killed between its erase and its marker leaves it to the
  // next run, which finds the file gone ("@"): it is catalogued all the same.
  std::string list = readfile(b.intake() / "FILES.BBS");
  for (const char* entry : {"ISTED.ZIP", "OOL.ARJ", "ULES.TXT", "LAIN.EXE"}) {
    std::size_t at = list.find(entry);
    ASSERT_NE(at, std::string::npos) << entry;
    ASSERT_GT(at, 0u);
    EXPECT_THAT(std::string("!&@"), testing::HasSubstr(std::string(1, list[at - 1])))
        << entry << " unmarked " << when;
  }
  // The entry without a description stays unmarked; a run that meets it again after its file
  // became NODESC.ZIP marks it "@", as for any name that is not there.
  EXPECT_TRUE(list.find("\r\nNODESC.LZH    \r\n") != std::string::npos ||
              list.find("\r\n@ODESC.LZH    \r\n") != std::string::npos)
      << "the entry without description " << when << ":\n"
      << list;
  for (const auto& entry : fs::directory_iterator(b.download())) {
    EXPECT_NE(loadtest::recordof(base, entry.path().filename().string()), nullptr)
        << entry.path().filename() << " stored but not catalogued " << when;
  }
  auto check = b.checkfilebase();
  EXPECT_EQ(check.status, 0) << when << ": " << check.output << check.errors;
}

// After a run that could not catalogue everything: each upload is catalogued once, its stored
// file whole, or waits whole in the intake folder as it arrived (a repack's ZIP taken back), its
// entry unmarked or its ticket in place, and nothing of it in the upload folder.
inline void expectcataloguedorwaiting(const board& b, const fixtureboard& f,
                                      const std::string& when) {
  loadtest::filebasecontent base = loadtest::readfilebase(b.files());
  EXPECT_THAT(loadtest::filebaseproblems(base), testing::IsEmpty()) << when;
  std::string list = readfile(b.intake() / "FILES.BBS");
  for (const upload& u : f.uploads) {
    if (const filebase::filerecord* record = loadtest::recordof(base, u.catalogued)) {
      fs::path stored = b.download() / u.catalogued;
      ASSERT_TRUE(fs::exists(stored)) << u.catalogued << " catalogued but not stored " << when;
      EXPECT_EQ(fs::file_size(stored), record->filesize) << u.catalogued << " " << when;
      EXPECT_EQ(heldby(stored, u), expectedof(u)) << u.catalogued << " " << when;
      continue;
    }
    ASSERT_TRUE(fs::exists(b.intake() / u.arrives))
        << u.arrives << " neither catalogued nor waiting " << when;
    // A ZIP may carry the board's comment already: its members are what must be whole.
    if (u.arrives == u.catalogued && !u.held.empty()) {
      EXPECT_EQ(heldby(b.intake() / u.arrives, u), u.held)
          << u.arrives << " does not wait whole " << when;
    } else {
      EXPECT_EQ(readfile(b.intake() / u.arrives), u.bytes)
          << u.arrives << " does not wait whole " << when;
    }
    if (u.catalogued != u.arrives) {
      EXPECT_FALSE(fs::exists(b.intake() / u.catalogued))
          << u.catalogued << " left beside its source " << when;
    }
    EXPECT_FALSE(fs::exists(b.download() / u.catalogued))
        << u.catalogued << " stored, not catalogued " << when;
    if (u.ticket.empty()) {
      EXPECT_TRUE(list.rfind(u.arrives, 0) == 0 || list.find("\n" + u.arrives) != std::string::npos)
          << "the entry of " << u.arrives << " was marked " << when;
    } else {
      EXPECT_TRUE(fs::exists(b.intake() / u.ticket)) << u.ticket << " not kept " << when;
    }
  }
  auto check = b.checkfilebase();
  EXPECT_EQ(check.status, 0) << when << ": " << check.output << check.errors;
}

}  // namespace faultboard
