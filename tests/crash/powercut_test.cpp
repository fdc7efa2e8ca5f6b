// stowit on a board inside the power-cut file system, the power cut after every change of its
// run under each policy: after the cut no file is lost (each is whole in the intake folder or
// catalogued whole), and after one more undisturbed run every file is catalogued whole exactly
// once and nothing is left that no run can finish.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/crash/crashmount.h"
#include "tests/crash/disk.h"
#include "tests/load/loadboard.h"
#include "tests/support/board.h"
#include "tests/support/testsupport.h"
#include "tests/support/zipread.h"

namespace {

namespace fs = std::filesystem;
using crash::crashmount;
using crash::policy;
using testsupport::board;
using testsupport::membernames;
using testsupport::readfile;
using testsupport::writefile;

using members = std::map<std::string, std::string>;

// How stowit runs its commands: built in, through COMSPEC (our dosshell), or through an outside
// interpreter whose copy and pack never sync (tests/crash/outsidetools.sh: cp and Info-ZIP).
enum class interpreter { builtin, comspec, outside };
void PrintTo(interpreter how, std::ostream* out) {
  *out << (how == interpreter::builtin   ? "built in"
           : how == interpreter::comspec ? "COMSPEC"
                                         : "outside tools");
}

testsupport::runresult stowit(const board& b, interpreter how) {
  std::map<std::string, std::optional<std::string>> env{{"DOSROOT", b.root().string()},
                                                        {"COMSPEC", std::nullopt}};
  if (how == interpreter::comspec) env["COMSPEC"] = testsupport::executable("dosshell").string();
  if (how == interpreter::outside) {
    env["COMSPEC"] = testsupport::fixture("crash/outsidetools.sh").string();
    env["STOWIT_DOSSHELL"] = testsupport::executable("dosshell").string();
  }
  return testsupport::run({testsupport::executable("stowit").string()}, b.intake(), env);
}

// One file of the board: what arrives, what it is catalogued as, what that must hold.
struct upload {
  std::string arrives;  // in the intake folder before the run ("" for one catalogued before)
  std::string catalogued;
  std::string bytes;   // as it arrived
  members held;        // the catalogued ZIP's members
  bool listed = true;  // in FILES.BBS, or else ticketed
  bool waits = false;  // never catalogued: its entry has no description
};

struct fixture {
  std::vector<upload> uploads;
  std::string ticket;  // the ticket's name
};

std::string convertfixture(const std::string& name) {
  return readfile(testsupport::fixture("fixtures/convert/" + name));
}

std::string zipof(const board& b, const std::string& name, const std::string& member,
                  const std::string& text) {
  loadtest::makezip(b.intake() / name, member, text);
  return readfile(b.intake() / name);
}

// A first run catalogues LAST.ZIP and OLDIE.ZIP; then arrive a FILES.BBS listing a ZIP (its index
// file there already), a text and an LZH to repack, OLDIE.ZIP once more and a text without a
// description (it waits, repacked); and a ticket for a ZIP whose index file is new.
fixture fill(const board& b, interpreter how) {
  fixture f;
  const std::string last = zipof(b, "LAST.ZIP", "LAST.TXT", "Catalogued by an earlier run\r\n");
  const std::string oldie = zipof(b, "OLDIE.ZIP", "OLDIE.TXT", "An old favourite\r\n");
  writefile(b.intake() / "FILES.BBS",
            "LAST.ZIP    Catalogued before\r\nOLDIE.ZIP   An old favourite\r\n");
  auto first = stowit(b, how);
  if (first.status != 0 || loadtest::readfilebase(b.files()).records.size() != 2) {
    throw std::runtime_error("the first run did not catalogue the two files: " + first.output +
                             first.errors);
  }
  f.uploads.push_back({"", "LAST.ZIP", last, {{"LAST.TXT", "Catalogued by an earlier run\r\n"}}});

  f.uploads.push_back({"LISTED.ZIP",
                       "LISTED.ZIP",
                       zipof(b, "LISTED.ZIP", "LISTED.TXT", "A listed ZIP's member\r\n"),
                       {{"LISTED.TXT", "A listed ZIP's member\r\n"}}});
  const std::string rules = "Be kind to the sysop.\r\n";
  writefile(b.intake() / "RULES.TXT", rules);
  f.uploads.push_back({"RULES.TXT", "RULES.ZIP", rules, {{"RULES.TXT", rules}}});
  writefile(b.intake() / "GAMES.LZH", convertfixture("LH5.LZH"));
  f.uploads.push_back(
      {"GAMES.LZH",
       "GAMES.ZIP",
       convertfixture("LH5.LZH"),
       {{"DATA.BIN", convertfixture("DATA.BIN")}, {"README.TXT", convertfixture("README.TXT")}}});
  writefile(b.intake() / "OLDIE.ZIP", oldie);
  f.uploads.push_back({"OLDIE.ZIP", "OLDIE.ZIP", oldie, {{"OLDIE.TXT", "An old favourite\r\n"}}});
  writefile(b.intake() / "FILES.BBS",
            "LISTED.ZIP  A listed ZIP\r\n"
            "RULES.TXT   The board's rules\r\n"
            "GAMES.LZH   Games to repack\r\n"
            "OLDIE.ZIP   A second upload of a catalogued file\r\n"
            "NOTES.TXT   --\r\n");
  const std::string notes = "Notes that wait for their description\r\n";
  writefile(b.intake() / "NOTES.TXT", notes);
  f.uploads.push_back({"NOTES.TXT", "NOTES.ZIP", notes, {{"NOTES.TXT", notes}}, true, true});

  f.uploads.push_back({"NEWS.ZIP",
                       "NEWS.ZIP",
                       zipof(b, "NEWS.ZIP", "NEWS.TXT", "This week's news\r\n"),
                       {{"NEWS.TXT", "This week's news\r\n"}},
                       false});
  f.ticket = "TK000001.TIC";
  writefile(b.intake() / f.ticket,
            "Area FIDONEWS\r\nOrigin 1:2/3\r\nFrom 1:2/3\r\nFile NEWS.ZIP\r\nDesc News\r\n");
  return f;
}

// Whether a file is catalogued whole: its record, its index entry, and its stored copy of the
// record's length holding every member. Empty when it is, else what is wrong.
std::string cataloguedwhole(const board& b, const loadtest::filebasecontent& base,
                            const upload& u) {
  const filebase::filerecord* record = loadtest::recordof(base, u.catalogued);
  const bool entry = loadtest::indexed(base, u.catalogued);
  const fs::path stored = b.download() / u.catalogued;
  std::error_code e;
  const bool there = fs::is_regular_file(stored, e);
  const bool whole = there && testsupport::zipmembers(stored, membernames::dosupper) == u.held;
  if (record != nullptr && entry && whole && fs::file_size(stored) == record->filesize) return "";
  std::string why = std::string("record ") + (record != nullptr ? "yes" : "no") + ", index entry " +
                    (entry ? "yes" : "no") + ", stored copy ";
  if (!there) return why + "missing";
  why += std::to_string(fs::file_size(stored)) + " bytes";
  if (record != nullptr) why += " (its record says " + std::to_string(record->filesize) + ")";
  return why + (whole ? ", whole" : ", not whole");
}

bool wholein(const fs::path& file, const std::string& bytes, const members& held) {
  std::error_code e;
  if (!fs::is_regular_file(file, e)) return false;
  // A ZIP may carry the board's comment already: its members are what must be whole.
  return readfile(file) == bytes ||
         (!held.empty() && testsupport::zipmembers(file, membernames::dosupper) == held);
}

// After a cut: each file whole in the intake folder (as it came, or as the ZIP it was repacked
// into) or catalogued whole, and the file base sound.
std::vector<std::string> lostfiles(const board& b, const fixture& f) {
  std::vector<std::string> lost;
  const loadtest::filebasecontent base = loadtest::readfilebase(b.files());
  for (const std::string& problem : loadtest::filebaseproblems(base))
    lost.push_back("file base: " + problem);
  for (const upload& u : f.uploads) {
    if (!u.arrives.empty() && wholein(b.intake() / u.arrives, u.bytes, u.held)) continue;
    if (u.catalogued != u.arrives && wholein(b.intake() / u.catalogued, "", u.held)) continue;
    if (u.waits) {
      lost.push_back(u.arrives + " lost: neither it nor " + u.catalogued +
                     " whole in the intake folder");
      continue;
    }
    const std::string why = cataloguedwhole(b, base, u);
    if (why.empty()) continue;
    lost.push_back((u.arrives.empty() ? u.catalogued : u.arrives) +
                   " lost: " + (u.arrives.empty() ? "" : "not whole in the intake folder, ") +
                   u.catalogued + " " + why);
  }
  return lost;
}

// After one more undisturbed run: every file catalogued whole exactly once, the intake folder
// left with FILES.BBS and the waiting file's ZIP alone (and the ticket set aside as .BAD when the
// cut came after its file was erased and before the ticket was), every list entry marked but the
// waiting one, and nothing stored uncatalogued.
std::vector<std::string> unfinished(const board& b, const fixture& f) {
  std::vector<std::string> problems;
  const loadtest::filebasecontent base = loadtest::readfilebase(b.files());
  for (const std::string& problem : loadtest::filebaseproblems(base))
    problems.push_back("file base: " + problem);
  // One record each: OLDIE.ZIP's second upload adds none, the waiting file none.
  std::size_t catalogued = 0;
  for (const upload& u : f.uploads) catalogued += u.waits ? 0 : 1;
  if (base.records.size() != catalogued) {
    problems.push_back(std::to_string(base.records.size()) + " records, not " +
                       std::to_string(catalogued));
  }
  std::vector<std::string> waiting;
  for (const upload& u : f.uploads) {
    if (u.waits) {
      waiting.push_back(u.catalogued);
      if (!wholein(b.intake() / u.catalogued, "", u.held))
        problems.push_back(u.catalogued + " does not wait whole");
      continue;
    }
    if (std::string why = cataloguedwhole(b, base, u); !why.empty()) {
      problems.push_back(u.catalogued + " not catalogued whole: " + why);
    }
  }
  const std::string bad = f.ticket.substr(0, 8) + ".BAD";
  for (const auto& e : fs::directory_iterator(b.intake())) {
    const std::string name = e.path().filename().string();
    if (name != "FILES.BBS" && name != bad &&
        std::find(waiting.begin(), waiting.end(), name) == waiting.end()) {
      problems.push_back(name + " left in the intake folder");
    }
  }
  for (const auto& e : fs::directory_iterator(b.download())) {
    const std::string name = e.path().filename().string();
    if (loadtest::recordof(base, name) == nullptr)
      problems.push_back(name + " left in the upload folder, not catalogued");
  }
  const std::string list = readfile(b.intake() / "FILES.BBS");
  for (const upload& u : f.uploads) {
    if (!u.listed || u.arrives.empty() || u.waits) continue;
    const std::size_t at = list.find(u.arrives.substr(1) + " ");
    if (at == std::string::npos || at == 0 ||
        std::string("!&@").find(list[at - 1]) == std::string::npos) {
      problems.push_back("the entry of " + u.arrives + " is not marked");
    }
  }
  const auto check = b.checkfilebase();
  if (check.status != 0) problems.push_back("fbcat --check: " + check.output + check.errors);
  return problems;
}

std::string joined(const std::vector<std::string>& lines, const char* between) {
  std::string text;
  for (const auto& l : lines) text += (text.empty() ? "" : between) + l;
  return text;
}

// Everything a disk holds, written out, so that a cut that leaves the same disk as one checked
// already is not checked again (the checks see nothing else).
std::string contentsof(const crash::image& disk) {
  std::string all;
  for (const auto& [path, n] : disk) {
    all += path + '\0' + std::to_string(static_cast<int>(n.what)) + ' ' +
           std::to_string(n.attrs.mode) + ' ' + std::to_string(n.attrs.mtime) + '.' +
           std::to_string(n.attrs.mtimensec) + ' ' + std::to_string(n.inode) + ' ' +
           std::to_string(n.bytes.size()) + '\0' + n.bytes;
  }
  return all;
}

class PowerCut : public testing::TestWithParam<interpreter> {
 protected:
  void SetUp() override {
    if (const std::string why = crashmount::unavailable(); !why.empty()) GTEST_SKIP() << why;
    mount_.emplace();
    ASSERT_TRUE(mount_->mounted()) << mount_->errors();
    board_.emplace(mount_->root(), board::in::fresh);
    ASSERT_NO_THROW(fixture_ = fill(*board_, GetParam()));
    setup_ = mount_->changes().size();
    run_ = stowit(*board_, GetParam());
    ASSERT_EQ(run_.status, 0) << run_.output << run_.errors;
  }

  std::optional<crashmount> mount_;
  std::optional<board> board_;
  fixture fixture_;
  std::size_t setup_ = 0;
  testsupport::runresult run_;
};

TEST_P(PowerCut, ARunInsideThePowerCutFileSystemCataloguesEverything) {
  EXPECT_THAT(unfinished(*board_, fixture_), testing::IsEmpty()) << run_.output;
  EXPECT_GT(mount_->changes().size(), setup_ + 50) << "the run's changes were logged";
}

// Cuts after each of the run's changes: a board as stowit must leave it when every step it takes
// is durable before the next one relies on it.
TEST_P(PowerCut, NoCutLosesAFileAndTheNextRunFinishesEverything) {
  const std::vector<crash::change> changes = mount_->changes();
  const crash::history h(changes, setup_);
  const auto started = std::chrono::steady_clock::now();

  std::map<std::string, std::string> verdicts;  // by a disk's contents: "" or what went wrong
  std::vector<std::string> failures;
  std::map<policy, int> failed;
  int checked = 0;
  auto after = [&](std::size_t cut) {
    return std::to_string(cut - setup_) + " (" +
           (cut == setup_ ? "before the run's first change" : describe(changes[cut - 1])) + ")";
  };
  for (policy p : {policy::namesatonce, policy::namesonsync}) {
    // Cuts in a row that fail alike are told as one.
    std::size_t from = 0;
    std::string pending;
    auto tell = [&](std::size_t to) {
      if (pending.empty()) return;
      failures.push_back(std::string(crash::nameof(p)) +
                         (from == to ? ", the cut after change " + after(from)
                                     : ", every cut from the one after change " + after(from) +
                                           " to the one after " + after(to)) +
                         ":\n      " + pending);
    };
    for (std::size_t cut = setup_; cut <= h.size(); ++cut) {
      const crash::image disk = h.at(cut, p);
      auto [verdict, fresh] = verdicts.try_emplace(contentsof(disk));
      if (fresh) {
        ++checked;
        testsupport::tempdir dir;
        crash::layout(disk, dir.path());
        const board laid(dir.path(), board::in::existing);
        std::vector<std::string> problems = lostfiles(laid, fixture_);
        auto rerun = stowit(laid, GetParam());
        if (rerun.status != 0)
          problems.push_back("the next run ended with " + std::to_string(rerun.status));
        for (const std::string& problem : unfinished(laid, fixture_))
          problems.push_back("after the next run: " + problem);
        verdict->second = joined(problems, "\n      ");
      }
      if (!verdict->second.empty()) ++failed[p];
      if (verdict->second != pending) {
        tell(cut - 1);
        from = cut;
        pending = verdict->second;
      }
    }
    tell(h.size());
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf(
      "%zu changes, cut after each under two policies: %d different disks checked in %.1f s; cuts "
      "that failed: "
      "%d (names at once), %d (names on folder sync)\n",
      h.size() - setup_, checked, seconds, failed[policy::namesatonce],
      failed[policy::namesonsync]);
  if (!failures.empty()) {
    std::string run;
    for (std::size_t i = setup_; i < changes.size(); ++i)
      run += "\n  " + std::to_string(i + 1 - setup_) + " " + describe(changes[i]);
    ADD_FAILURE() << failed[policy::namesatonce] + failed[policy::namesonsync] << " of "
                  << 2 * (h.size() - setup_ + 1) << " cuts lost or stranded a file:\n"
                  << joined(failures, "\n") << "\nThe run's changes:" << run;
  }
}

INSTANTIATE_TEST_SUITE_P(Interpreters, PowerCut,
                         testing::Values(interpreter::builtin, interpreter::comspec,
                                         interpreter::outside),
                         [](const testing::TestParamInfo<interpreter>& i) {
                           return i.param == interpreter::builtin   ? "BuiltIn"
                                  : i.param == interpreter::comspec ? "ThroughComspec"
                                                                    : "ThroughOutsideTools";
                         });

}  // namespace
