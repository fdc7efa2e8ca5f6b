// The place of every sync in a run, read from a trace of its system calls (strace, following
// the outside interpreter too): a copy, a pack or a repack's ZIP takes its name only once its
// bytes are synced; an upload is erased, and a repack's source removed, only after its stored
// copy and name (the copy synced again when an outside interpreter made it), then its record,
// then its entry were synced, each before the next was written;
// a new ZIP that waits in the intake folder is synced with its name before its source goes; and
// the run ends by syncing the intake folder, then FILES.BBS after its last marker.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/load/loadboard.h"
#include "tests/support/board.h"
#include "tests/support/lockholder.h"
#include "tests/support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::board;
using testsupport::executable;
using testsupport::writefile;

// One call of the trace, at the moment it returned: a sync, a write, a rename or an unlink.
struct call {
  std::string name;
  std::string path;   // the file or folder (by its descriptor), the renamed or removed name
  std::string path2;  // where a rename went
  bool ok = false;
  bool folder = false;  // a folder removed (a scratch folder's, whose removal needs no sync)
};

std::optional<std::string> strace() {
  for (const char* where : {"/usr/bin/strace", "/bin/strace"}) {
    if (fs::exists(where)) return where;
  }
  return std::nullopt;
}

// The calls of an strace -f -y log, in the order they returned; a name relative to a folder's
// descriptor is taken from that folder (strace -y shows its path), any other relative name from
// the intake folder, where every process of the run works.
std::vector<call> readtrace(const std::string& log, const fs::path& intake) {
  std::vector<call> calls;
  std::map<std::string, std::string> unfinished;  // by process: the call's name and arguments
  static const std::regex line(R"(^(\d+) +(.*)$)");
  static const std::regex started(R"(^(\w+)\((.*)$)");
  static const std::regex resumed(R"(^<\.\.\. (\w+) resumed>(.*)$)");
  static const std::regex fdpath(R"(^\d+<([^>]*)>)");
  std::istringstream in(log);
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    if (!std::regex_match(text, m, line)) continue;
    std::string pid = m[1], rest = m[2], name, args;
    if (std::regex_match(rest, m, resumed)) {
      name = m[1];
      args = unfinished[pid] + std::string(m[2]);
    } else if (std::regex_match(rest, m, started)) {
      name = m[1];
      args = m[2];
      if (args.ends_with("<unfinished ...>")) {
        unfinished[pid] = args.substr(0, args.size() - 16);
        continue;
      }
    } else {
      continue;
    }
    static const std::regex succeeded(R"(\)\s+= \d+( |$))");
    call c{name, "", "", std::regex_search(args, succeeded),
           args.find("AT_REMOVEDIR") != std::string::npos};
    auto absolute = [&](const std::string& p) {
      return p.starts_with("/") ? p : (intake / p).string();
    };
    if (std::regex_search(args, m, fdpath) &&
        (name == "fsync" || name == "fdatasync" || name == "pwrite64")) {
      c.path = m[1];
    } else {
      static const std::regex named(R"re((?:(\d+)<([^>]*)>, )?"([^"]*)")re");
      std::vector<std::string> names;
      for (auto it = std::sregex_iterator(args.begin(), args.end(), named);
           it != std::sregex_iterator(); ++it) {
        std::string folder = (*it)[2], leaf = (*it)[3];
        names.push_back(!folder.empty() && !leaf.starts_with("/") ? folder + "/" + leaf
                                                                  : absolute(leaf));
      }
      if (names.empty()) continue;
      c.path = names[0];
      if (names.size() > 1) c.path2 = names[1];
    }
    calls.push_back(std::move(c));
  }
  return calls;
}

bool issync(const call& c) { return c.ok && (c.name == "fsync" || c.name == "fdatasync"); }
bool isrename(const call& c) { return c.ok && c.name.starts_with("rename"); }
bool isunlink(const call& c) { return c.ok && c.name.starts_with("unlink"); }

// The last call before `before` (or of all, when npos) that matches, or npos.
template <class pred>
std::size_t lastbefore(const std::vector<call>& calls, std::size_t before, pred matches) {
  for (std::size_t i = std::min(before, calls.size()); i-- > 0;) {
    if (matches(calls[i])) return i;
  }
  return std::string::npos;
}

// stowit run on the board under strace -f -y, tracing the calls named (strace -e trace=...)
// into log; with comspec, through dosshell.
testsupport::runresult tracedrun(const std::string& tracer, const board& b, const fs::path& log,
                                 const std::string& traced, bool comspec = false) {
  std::map<std::string, std::optional<std::string>> env = loadtest::stowitenv(b.root());
  if (comspec) env["COMSPEC"] = executable("dosshell").string();
  // A sanitized build's leak check stops every thread the way a tracer does, and cannot while
  // traced.
  const char* asan = std::getenv("ASAN_OPTIONS");
  env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
  return testsupport::run({tracer, "-f", "-y", "-qq", "-o", log.string(), "-e", "trace=" + traced,
                           executable("stowit").string()},
                          b.intake(), env);
}

// The calls that order a run's steps.
constexpr const char* ordercalls =
    "fsync,fdatasync,pwrite64,rename,renameat,renameat2,unlink,unlinkat";

class SyncOrder : public testing::TestWithParam<bool> {};

TEST_P(SyncOrder, EachStepIsOnTheDiskBeforeTheNextReliesOnIt) {
  std::optional<std::string> tracer = strace();
  if (!tracer) GTEST_SKIP() << "strace is not installed (make deps installs it)";
  board b;
  const fs::path root = fs::canonical(b.root());
  const fs::path intake = root / "intake", download = root / "tarn" / "download",
                 files = root / "tarn" / "files";
  loadtest::makezip(b.intake() / "ONE.ZIP", "ONE.TXT", "A listed ZIP\r\n");
  writefile(b.intake() / "RULES.TXT", "Be kind to the sysop.\r\n");
  writefile(b.intake() / "NOTES.TXT", "Waits for its description\r\n");
  writefile(b.intake() / "FILES.BBS",
            "ONE.ZIP    A listed ZIP\r\nRULES.TXT  The rules\r\nNOTES.TXT  --\r\n");
  const fs::path log = b.root() / "trace.log";
  auto run = tracedrun(*tracer, b, log, ordercalls, GetParam());
  ASSERT_EQ(run.status, 0) << run.output << run.errors;
  ASSERT_TRUE(fs::exists(download / "ONE.ZIP") && fs::exists(download / "RULES.ZIP")) << run.output;
  ASSERT_TRUE(fs::exists(intake / "NOTES.ZIP")) << run.output;
  const std::vector<call> calls = readtrace(testsupport::readfile(log), intake);

  auto syncof = [](const fs::path& p) {
    return [p](const call& c) { return issync(c) && c.path == p.string(); };
  };
  auto writeto = [](const fs::path& p) {
    return [p](const call& c) { return c.ok && c.name == "pwrite64" && c.path == p.string(); };
  };
  auto unlinkof = [](const fs::path& p) {
    return [p](const call& c) { return isunlink(c) && c.path == p.string(); };
  };
  auto renameto = [](const fs::path& p) {
    return [p](const call& c) { return isrename(c) && c.path2 == p.string(); };
  };
  constexpr std::size_t none = std::string::npos;

  // Every rename into place: the renamed file synced before it.
  int renames = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (!isrename(calls[i])) continue;
    ++renames;
    EXPECT_NE(lastbefore(calls, i, syncof(calls[i].path)), none)
        << calls[i].path << " took the name " << calls[i].path2 << " unsynced";
  }
  EXPECT_GE(renames, 6) << "two copies, a copy into the scratch folder and two packs, at least";

  // Each upload: copy and name, record, entry, each synced before the next is written, then the
  // erase (and a repack's source after it).
  for (const auto& [upload, source] : std::vector<std::pair<std::string, std::string>>{
           {"ONE.ZIP", ""}, {"RULES.ZIP", "RULES.TXT"}}) {
    SCOPED_TRACE(upload);
    const fs::path index = files / (std::string("FILEBASE.") + upload[0]);
    std::size_t erase = lastbefore(calls, none, unlinkof(intake / upload));
    ASSERT_NE(erase, none) << "no erase";
    std::size_t stored = lastbefore(calls, erase, renameto(download / upload));
    std::size_t entrysync = lastbefore(calls, erase, syncof(index));
    std::size_t entry = lastbefore(calls, entrysync, writeto(index));
    std::size_t recordsync = lastbefore(calls, entry, syncof(files / "FILEBASE.DAT"));
    std::size_t record = lastbefore(calls, recordsync, writeto(files / "FILEBASE.DAT"));
    std::size_t foldersync = lastbefore(calls, record, syncof(download));
    ASSERT_NE(stored, none);
    for (std::size_t step : {entrysync, entry, recordsync, record, foldersync})
      ASSERT_NE(step, none);
    EXPECT_LT(stored, record) << "the record was written before the copy was stored";
    EXPECT_LT(stored, foldersync) << "the upload folder synced after the copy took its name";
    // The built-in copy synced its data before the rename (above); an outside interpreter's copy
    // is synced once more by the catalogue, which cannot know that it was.
    if (GetParam()) {
      EXPECT_LT(stored, lastbefore(calls, record, syncof(download / upload)))
          << "the stored copy is synced";
    }
    EXPECT_NE(lastbefore(calls, erase, syncof(files)), none)
        << "the new index's name is not synced";
    if (!source.empty()) {
      std::size_t removed = lastbefore(calls, none, unlinkof(intake / source));
      ASSERT_NE(removed, none);
      EXPECT_GT(removed, entrysync) << "the source went before the entry was on the disk";
    }
  }

  // The ZIP that waits: synced, with its name, before its source goes.
  std::size_t waiting = lastbefore(calls, none, renameto(intake / "NOTES.ZIP"));
  std::size_t notes = lastbefore(calls, none, unlinkof(intake / "NOTES.TXT"));
  ASSERT_NE(waiting, none);
  ASSERT_NE(notes, none);
  EXPECT_GT(lastbefore(calls, notes, syncof(intake / "NOTES.ZIP")), waiting);
  EXPECT_GT(lastbefore(calls, notes, syncof(intake)), waiting);

  // The end: the intake folder, then FILES.BBS after its last marker.
  std::size_t marked = lastbefore(calls, none, writeto(intake / "FILES.BBS"));
  std::size_t listsync = lastbefore(calls, none, syncof(intake / "FILES.BBS"));
  ASSERT_NE(marked, none);
  ASSERT_NE(listsync, none);
  EXPECT_LT(marked, listsync);
  std::size_t lastremoval = lastbefore(calls, none, [&](const call& c) {
    return isunlink(c) && !c.folder && fs::path(c.path).parent_path() == intake;
  });
  std::size_t foldersync = lastbefore(calls, listsync, syncof(intake));
  EXPECT_TRUE(foldersync != none && foldersync > marked && foldersync > lastremoval)
      << "the intake folder is not synced at the end";
}

TEST(SyncOrderLeftover, AnEarlierCopyTheBuiltInCopyCouldNotReplaceIsSyncedBeforeItsRecord) {
  // A copy that a run cut short under an outside interpreter left whole but unsynced, with another
  // date than the upload, and its mark beside it; this run's built-in copy over it cannot start
  // (another copy to that name holds its temporary), and the earlier copy, the same bytes, is
  // what gets catalogued: its data is synced before the record names it.
  std::optional<std::string> tracer = strace();
  if (!tracer) GTEST_SKIP() << "strace is not installed (make deps installs it)";
  board b;
  const fs::path root = fs::canonical(b.root());
  const fs::path download = root / "tarn" / "download", files = root / "tarn" / "files";
  loadtest::makezip(b.intake() / "ONE.ZIP", "ONE.TXT", "A listed ZIP\r\n");
  writefile(b.intake() / "FILES.BBS", "ONE.ZIP    A listed ZIP\r\n");
  // Stamped already, as the run would stamp it, so that the earlier copy holds its very bytes.
  ASSERT_EQ(testsupport::run({executable("dosshell").string(), "/c",
                              "\\tarn\\zipnote ONE.ZIP \\tarn\\quorvale.asc"},
                             b.intake(), loadtest::stowitenv(b.root()))
                .status,
            0);
  fs::copy_file(b.intake() / "ONE.ZIP", download / "ONE.ZIP");
  fs::last_write_time(download / "ONE.ZIP",
                      fs::last_write_time(b.intake() / "ONE.ZIP") - std::chrono::hours(48));
  writefile(download / ".copy-ONE.ZIP", "");
  // The mark that run left beside its copy: without it the copy could be anyone's.
  writefile(download / ".stowing-ONE.ZIP", "");
  testsupport::lockholder busy(download / ".copy-ONE.ZIP", "0", 1, 30000, b.root() / "held");
  ASSERT_TRUE(busy.holding());
  const fs::path log = b.root() / "trace.log";
  auto run = tracedrun(*tracer, b, log, "fsync,fdatasync,pwrite64");
  ASSERT_EQ(run.status, 0) << run.output << run.errors;
  const std::vector<call> calls = readtrace(testsupport::readfile(log), root / "intake");
  std::size_t record = lastbefore(calls, std::string::npos, [&](const call& c) {
    return c.ok && c.name == "pwrite64" && c.path == (files / "FILEBASE.DAT").string();
  });
  ASSERT_NE(record, std::string::npos) << "not catalogued: " << run.output;
  EXPECT_NE(lastbefore(calls, record,
                       [&](const call& c) {
                         return issync(c) && c.path == (download / "ONE.ZIP").string();
                       }),
            std::string::npos)
      << "the stored copy's data was never synced";
}

TEST(SyncGroups, FilesShareTheirSyncsInBoundedGroupsThatALargeRepackEnds) {
  // 36 ZIPs, a large text to repack, then 3 ZIPs more: the files go in groups, each sync of
  // FILEBASE.DAT, an index or the upload folder serving several; a group holds at most 32 files
  // and ends before the large repack; and no intake file is erased while a record or entry
  // written before the erase is not yet synced.
  std::optional<std::string> tracer = strace();
  if (!tracer) GTEST_SKIP() << "strace is not installed (make deps installs it)";
  board b;
  const fs::path root = fs::canonical(b.root());
  const fs::path intake = root / "intake", download = root / "tarn" / "download",
                 files = root / "tarn" / "files";
  std::string listing;
  std::vector<std::string> zips;
  auto addzip = [&](int number) {
    std::string name =
        std::string(1, static_cast<char>('A' + number % 3)) + std::to_string(100 + number) + ".ZIP";
    loadtest::makezip(b.intake() / name, "FILE.TXT", "Upload " + std::to_string(number));
    listing += name + "  Upload " + std::to_string(number) + "\r\n";
    zips.push_back(name);
  };
  for (int number = 0; number < 36; ++number) {
    addzip(number);
    // A small text, whose repack joins the group.
    if (number == 4) {
      writefile(b.intake() / "SMALL.TXT", "A short read-me.\r\n");
      listing += "SMALL.TXT  A short read-me\r\n";
    }
  }
  // A text of 2 MB: a repack large enough to end the group.
  std::string rules;
  for (int line = 0; rules.size() < 2 * 1024 * 1024; ++line)
    rules += "Rule " + std::to_string(line) + ": be kind to the sysop.\r\n";
  writefile(b.intake() / "RULES.TXT", rules);
  listing += "RULES.TXT  The rules\r\n";
  for (int number = 36; number < 39; ++number) addzip(number);
  writefile(b.intake() / "FILES.BBS", listing);
  const fs::path log = b.root() / "trace.log";
  auto run = tracedrun(*tracer, b, log, ordercalls);
  ASSERT_EQ(run.status, 0) << run.output << run.errors;
  for (const std::string& name : zips) ASSERT_TRUE(fs::exists(download / name)) << run.output;
  ASSERT_TRUE(fs::exists(download / "RULES.ZIP") && fs::exists(download / "SMALL.ZIP"))
      << run.output;
  const std::vector<call> calls = readtrace(testsupport::readfile(log), intake);
  constexpr std::size_t none = std::string::npos;

  const std::vector<fs::path> basefiles = {files / "FILEBASE.DAT", files / "FILEBASE.A",
                                           files / "FILEBASE.B", files / "FILEBASE.C",
                                           files / "FILEBASE.R"};
  auto syncs = [&](const fs::path& p) {
    return std::count_if(calls.begin(), calls.end(),
                         [&](const call& c) { return issync(c) && c.path == p.string(); });
  };
  // 41 files: one sync a file would be 41.
  EXPECT_LE(syncs(files / "FILEBASE.DAT"), 10);
  EXPECT_LE(syncs(download), 10);

  auto iserase = [&](const call& c) {
    return isunlink(c) && fs::path(c.path).parent_path() == intake &&
           fs::path(c.path).extension() == ".ZIP";
  };
  auto isstored = [&](const call& c) {
    return isrename(c) && fs::path(c.path2).parent_path() == download;
  };
  std::size_t firsterase = none;
  for (std::size_t i = 0; i < calls.size() && firsterase == none; ++i)
    if (iserase(calls[i])) firsterase = i;
  ASSERT_NE(firsterase, none);
  std::size_t storedbefore = std::count_if(calls.begin(), calls.begin() + firsterase, isstored);
  EXPECT_GE(storedbefore, 2u) << "the first file was erased before a second was copied";
  EXPECT_LE(storedbefore, 32u) << "a group grew past its bound";

  // The repack comes only once every ZIP listed before it is erased.
  std::size_t repacked = none;
  for (std::size_t i = 0; i < calls.size() && repacked == none; ++i)
    if (isrename(calls[i]) && calls[i].path2 == (intake / "RULES.ZIP").string()) repacked = i;
  ASSERT_NE(repacked, none);
  std::size_t smallrepacked = none;
  for (std::size_t i = 0; i < calls.size() && smallrepacked == none; ++i)
    if (isrename(calls[i]) && calls[i].path2 == (intake / "SMALL.ZIP").string()) smallrepacked = i;
  ASSERT_NE(smallrepacked, none);
  EXPECT_LT(smallrepacked, firsterase) << "a small repack ended the group before it";
  for (std::size_t n = 0; n < 36; ++n) {
    std::size_t erased = lastbefore(calls, none, [&](const call& c) {
      return isunlink(c) && c.path == (intake / zips[n]).string();
    });
    ASSERT_NE(erased, none) << zips[n];
    EXPECT_LT(erased, repacked) << zips[n] << " waited through the repack";
  }

  // Every erase: whatever was written to the file base before it is synced before it.
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (!iserase(calls[i])) continue;
    for (const fs::path& basefile : basefiles) {
      std::size_t written = lastbefore(calls, i, [&](const call& c) {
        return c.ok && c.name == "pwrite64" && c.path == basefile.string();
      });
      if (written == none) continue;
      std::size_t synced = lastbefore(
          calls, i, [&](const call& c) { return issync(c) && c.path == basefile.string(); });
      EXPECT_TRUE(synced != none && synced > written)
          << calls[i].path << " erased before " << basefile << " was synced";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Interpreters, SyncOrder, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) {
                           return i.param ? "ThroughComspec" : "BuiltIn";
                         });

}  // namespace
