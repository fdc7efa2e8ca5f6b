// Files as a real mailer delivers them: a hub's binkd sends mail sessions of files with their
// tickets, in the form file networks write them, to the board's binkd, which receives them into
// the intake folder and starts stowit from its exec line, the very line of examples/binkd.conf.
// Every file is catalogued once, whole, with its own ticket's words; nothing half received is
// ever taken; nothing is left; and nothing waits once all mail has arrived and a run was started
// after it, whether the runs start at once on every file or after each session, with sessions in
// a row, a 20 MB archive, and sessions cut and resumed. The delay from a file's last byte to its
// record is measured and printed, with the exec line and with a loop every 2 seconds.
//
// Cases that show what a run does not do yet with a mailer's second copy of a name are below,
// disabled: each says what it shows today.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/intake/tickettestsupport.h"
#include "tests/load/loadboard.h"
#include "tests/mailer/binkdnode.h"
#include "tests/support/board.h"
#include "tests/support/randombytes.h"
#include "tests/support/zipread.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mailertest::boardnode;
using mailertest::hubnode;
using testsupport::board;
using testsupport::readfile;
using testsupport::writefile;

// A file the hub sends, with what its ticket says and what the board must end up with.
struct upload {
  std::string name;                            // as sent
  std::string area;                            // the ticket's Area
  std::string desc;                            // the ticket's Desc
  std::string bytes;                           // as sent
  std::map<std::string, std::string> members;  // what its ZIP in the file base must hold
  std::string zip() const { return name.substr(0, name.find('.')) + ".ZIP"; }
  std::string tag() const { return area.rfind("SDS", 0) == 0 ? "OBBS" : "UPLD"; }
};

// A ticket as a file network's tosser writes it: the five lines a run reads by position, then
// Crc, Size, Path, Seenby and Pw, each line ended by CR LF.
std::string networkticket(const upload& u) {
  std::time_t now = std::time(nullptr);
  char when[64];
  std::strftime(when, sizeof when, "%a %b %d %H:%M:%S %Y UTC", std::gmtime(&now));
  return "Area " + u.area + "\r\nOrigin 1:2/1\r\nFrom 1:2/1\r\nFile " + u.name + "\r\nDesc " +
         u.desc + "\r\nCrc " + tickettest::crchex(u.bytes) + "\r\nSize " +
         std::to_string(u.bytes.size()) + "\r\nPath 1:2/1 " + std::to_string(now) + " " + when +
         "\r\nSeenby 1:2/1\r\nSeenby 1:2/3\r\nPw SESAME\r\n";
}

std::map<std::string, std::string> fixturemembers() {
  return {{"DATA.BIN", readfile(testsupport::fixture("fixtures/convert/DATA.BIN"))},
          {"README.TXT", readfile(testsupport::fixture("fixtures/convert/README.TXT"))}};
}

upload fromfixture(const std::string& name, const std::string& fixture, const std::string& area,
                   const std::string& desc) {
  return {name, area, desc, readfile(testsupport::fixture("fixtures/convert/" + fixture)),
          fixturemembers()};
}

upload zipupload(const fs::path& scratch, const std::string& name, const std::string& area,
                 const std::string& desc, const std::string& content) {
  const std::string member = name.substr(0, name.find('.')) + ".TXT";
  loadtest::makezip(scratch / name, member, content);
  upload u{name, area, desc, readfile(scratch / name), {{member, content}}};
  fs::remove(scratch / name);
  return u;
}

// A 20 MB ARJ, made by arj itself of incompressible data: its transfer and its repack take a
// while, long enough for the next session to arrive meanwhile.
upload largearj(const fs::path& scratch, const std::string& name) {
  fs::create_directories(scratch / "arj");
  const std::string data = testsupport::randombytes(20u << 20, 20);
  writefile(scratch / "arj" / "DATA.BIN", data);
  auto made =
      testsupport::run({"/usr/bin/arj", "a", "-y", "-i", "-m1", name, "DATA.BIN"}, scratch / "arj");
  EXPECT_EQ(made.status, 0) << made.output;
  upload u{name,
           "SDSUTIL",
           "A large archive of tools",
           readfile(scratch / "arj" / name),
           {{"DATA.BIN", data}}};
  fs::remove_all(scratch / "arj");
  return u;
}

// What the session sends, in order: a file, or a ticket for one.
struct item {
  const upload* file;
  bool ticket;
  std::string ticketname;
};

// The lines of examples/binkd.conf that are not comments, with the example's folders replaced
// by the board's and the test's, and with "!" taken away when the runs are to come after each
// session.
std::vector<std::string> examplelines(const board& b, const fs::path& unsecure, bool atonce) {
  std::ifstream in(fs::path(STOWIT_SOURCE_DIR) / "examples" / "binkd.conf");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    auto replace = [&](const std::string& from, const std::string& to) {
      for (std::size_t at; (at = line.find(from)) != std::string::npos;)
        line.replace(at, from.size(), to);
    };
    replace("/var/log/binkd/stowit.log", (b.root() / "stowit.log").string());
    replace("/srv/bbs", b.root().string());
    replace("/var/spool/ftn/inb", unsecure.string());
    if (!atonce) replace("exec \"!", "exec \"");
    lines.push_back(line);
  }
  return lines;
}

// The names binkd says it received, in order.
std::vector<std::string> received(const std::string& log) {
  std::vector<std::string> names;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::size_t at = line.find(" rcvd: ");
    if (at == std::string::npos) continue;
    std::string rest = line.substr(at + 7);
    names.push_back(rest.substr(0, rest.find(' ')));
  }
  return names;
}

std::vector<std::string> leftin(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class Mailer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = mailertest::missingtools(); !why.empty()) GTEST_SKIP() << why;
  }

  // The board's binkd with the example's lines and extra ones, and the hub that calls it.
  void startnodes(bool atonce, const std::vector<std::string>& extra = {},
                  const std::string& rate = "", bool exec = true) {
    fs::create_directories(nodes / "unsecure");
    std::vector<std::string> settings = examplelines(*b, nodes / "unsecure", atonce);
    if (!exec)
      std::erase_if(settings, [](const std::string& s) { return s.rfind("exec", 0) == 0; });
    settings.insert(settings.end(), extra.begin(), extra.end());
    boardbinkd = std::make_unique<boardnode>(nodes / "board", settings,
                                             testsupport::executable("stowit").parent_path());
    ASSERT_TRUE(boardbinkd->start()) << boardbinkd->why();
    hub = std::make_unique<hubnode>(nodes / "hub", rate);
    hub->toboard(boardbinkd->port());
  }

  void queue(const std::vector<item>& items) {
    std::vector<fs::path> files;
    for (const item& i : items) {
      const fs::path at = nodes / "out" / std::to_string(++made);
      fs::create_directories(at);
      const fs::path file = at / (i.ticket ? i.ticketname : i.file->name);
      writefile(file, i.ticket ? networkticket(*i.file) : i.file->bytes);
      files.push_back(file);
    }
    hub->queue(files);
  }

  // One mail session: the hub calls, sends what it has and hangs up.
  void session(const std::vector<item>& items) {
    queue(items);
    hub->call();
    ASSERT_TRUE(hub->waitcall(180s)) << hub->log();
    EXPECT_FALSE(hub->pending()) << "the session did not send everything: " << hub->log();
  }

  // Waits for every run that binkd started.
  void settle() {
    ASSERT_TRUE(boardbinkd->waitidle(300s)) << "runs still going after five minutes";
  }

  std::string runlog() const { return readfile(b->root() / "stowit.log"); }

  // Every upload catalogued once, whole, with its own ticket's words; nothing else catalogued,
  // nothing left in the intake folder.
  void expectcatalogued(const std::vector<const upload*>& uploads) {
    loadtest::filebasecontent base = loadtest::readfilebase(b->files());
    EXPECT_THAT(loadtest::filebaseproblems(base), testing::IsEmpty());
    EXPECT_EQ(base.records.size(), uploads.size()) << runlog();
    for (const upload* u : uploads) {
      SCOPED_TRACE(u->name);
      const filebase::filerecord* record = loadtest::recordof(base, u->zip());
      ASSERT_NE(record, nullptr) << u->zip() << " was not catalogued: " << runlog();
      EXPECT_EQ(filebase::descripline(record->descrip, 0), u->desc);
      EXPECT_EQ(record->id.str(), u->tag());
      EXPECT_EQ(record->uploadedby.str(), "SDS");
      const fs::path stored = b->download() / u->zip();
      EXPECT_EQ(record->filesize, fs::file_size(stored));
      EXPECT_TRUE(testsupport::zipmembers(stored, testsupport::membernames::dosupper) == u->members)
          << stored << " holds other members than " << u->name << " sent";
    }
    EXPECT_THAT(leftin(b->intake()), testing::IsEmpty()) << runlog();
    EXPECT_EQ(b->checkfilebase().status, 0);
  }

  // A new board and new nodes, for a test that tries one thing after another.
  void fresh() {
    boardbinkd.reset();
    hub.reset();
    fs::remove_all(nodes / "board");
    fs::remove_all(nodes / "hub");
    b = std::make_unique<board>();
  }

  std::unique_ptr<board> b = std::make_unique<board>();
  testsupport::tempdir nodes;
  std::unique_ptr<boardnode> boardbinkd;
  std::unique_ptr<hubnode> hub;
  int made = 0;
};

// --- Sessions in a row, stowit at once or after each session ---------------------------------

class MailerRuns : public Mailer, public ::testing::WithParamInterface<bool> {};

TEST_P(MailerRuns, SessionsInARowCatalogueEachFileOnceWithItsOwnTicket) {
  const bool atonce = GetParam();
  startnodes(atonce);
  if (HasFatalFailure()) return;
  const fs::path scratch = nodes / "make";
  fs::create_directories(scratch);
  const upload games = fromfixture("GAMES.LZH", "LH5.LZH", "SDSGAMES", "Three small games");
  const upload tool = zipupload(scratch, "TOOL.ZIP", "UTILS", "A handy tool", "tool bytes");
  const upload large = largearj(scratch, "LARGE.ARJ");
  const upload sources = fromfixture("SOURCES.ARC", "PACKED.ARC", "SDSSRC", "Sources, in ARC");
  const upload editor = fromfixture("EDITOR.ARJ", "METHOD1.ARJ", "UTILS", "A tiny editor");
  const upload news = zipupload(scratch, "NEWS.ZIP", "FIDONEWS", "The news", "news of the week");
  const upload rules{"RULES.TXT", "BBSINFO", "The rules", "Be kind.\r\n", {{"RULES.TXT", ""}}};

  // The first session: a ticket before its file, one after, the large archive, a text file.
  session({{&games, true, "TK000001.TIC"},
           {&games, false, ""},
           {&tool, false, ""},
           {&tool, true, "TK000002.TIC"},
           {&large, false, ""},
           {&large, true, "TK000003.TIC"},
           {&rules, true, "TK000004.TIC"},
           {&rules, false, ""}});
  // The second at once after it, while the runs for the first may still work.
  session({{&sources, true, "TK000005.TIC"},
           {&sources, false, ""},
           {&editor, false, ""},
           {&editor, true, "TK000006.TIC"},
           {&news, false, ""},
           {&news, true, "TK000007.TIC"}});
  settle();
  const std::vector<std::string> order = received(boardbinkd->log());
  EXPECT_THAT(order, testing::ElementsAre("TK000001.TIC", "GAMES.LZH", "TOOL.ZIP", "TK000002.TIC",
                                          "LARGE.ARJ", "TK000003.TIC", "TK000004.TIC", "RULES.TXT",
                                          "TK000005.TIC", "SOURCES.ARC", "EDITOR.ARJ",
                                          "TK000006.TIC", "NEWS.ZIP", "TK000007.TIC"))
      << "binkd received the files in another order than they were sent";

  // A text file is packed into a ZIP of its own name.
  upload packedrules = rules;
  packedrules.members = {{"RULES.TXT", rules.bytes}};
  expectcatalogued({&games, &tool, &large, &packedrules, &sources, &editor, &news});
  // binkd starts the line at once for each of the 14 files, or once after each session.
  const std::size_t runs = count(boardbinkd->log(), "] executing `");
  EXPECT_EQ(runs, atonce ? order.size() : 2u);
  std::printf(
      "%zu runs started by binkd, %zu of them found the folder held and left their "
      "request\n",
      runs, count(runlog(), "asked it to look again"));
}

INSTANTIATE_TEST_SUITE_P(Exec, MailerRuns, ::testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "AtOnceOnEveryFile" : "AfterEachSession";
                         });

// --- A session cut mid-transfer, and resumed ---------------------------------------------------

TEST_F(Mailer, ASessionCutMidTransferAndResumedCataloguesTheFileOnceAndWhole) {
  struct cut {
    const char* what;
    bool receiver;     // the board's binkd killed, or the hub's
    bool ticketfirst;  // the ticket sent before the file, or after it
  };
  const cut cuts[] = {{"the receiving binkd killed", true, true},
                      {"the sending binkd killed", false, false}};
  for (const cut& c : cuts) {
    SCOPED_TRACE(c.what);
    // A board of its own for each: the rate keeps the transfer going long enough to cut it.
    fresh();
    startnodes(true, {}, "6M");
    if (HasFatalFailure()) return;
    const upload large = largearj(nodes / "make", "LARGE.ARJ");
    std::vector<item> items = {{&large, false, ""}};
    items.insert(c.ticketfirst ? items.begin() : items.end(), {&large, true, "TK000001.TIC"});
    queue(items);
    hub->call();

    // Cut once a quarter of the file is in.
    fs::path partial;
    for (int i = 0; i < 3000 && partial.empty(); ++i) {
      for (const auto& entry : fs::directory_iterator(b->intake())) {
        if (entry.path().extension() == ".dt" && entry.file_size() > (5u << 20))
          partial = entry.path();
      }
      if (partial.empty()) std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(partial.empty()) << "the transfer never got going: " << boardbinkd->log();
    if (c.receiver) {
      boardbinkd->kill();
      hub->waitcall(60s);
    } else {
      hub->kill();
      settle();
    }
    EXPECT_TRUE(hub->pending()) << "the cut came too late: nothing is left to send";

    // What a cut leaves: the partial file under binkd's temporary name beside its .hr, which
    // names it; a run then (the backstop) takes nothing of it.
    fs::path header = partial;
    header.replace_extension(".hr");
    EXPECT_TRUE(fs::exists(partial));
    EXPECT_TRUE(fs::exists(header));
    EXPECT_THAT(readfile(header), testing::StartsWith("LARGE.ARJ 20"));
    auto backstop = b->stowit({}, false);
    EXPECT_EQ(b->filebasedat(), "") << backstop.output;
    EXPECT_FALSE(fs::exists(b->intake() / "LARGE.ARJ"));
    if (c.ticketfirst) {
      EXPECT_THAT(runlog() + backstop.output, testing::HasSubstr("Ticfile not found: LARGE.ARJ"));
      EXPECT_TRUE(fs::exists(b->intake() / "TK000001.BAD"));
    }

    // Resumed: the board asks for the rest of the file, not for all of it.
    if (c.receiver) {
      ASSERT_TRUE(boardbinkd->start()) << boardbinkd->why();
      hub->toboard(boardbinkd->port());
    }
    hub->call();
    ASSERT_TRUE(hub->waitcall(180s)) << hub->log();
    EXPECT_FALSE(hub->pending());
    EXPECT_THAT(hub->log(), testing::ContainsRegex("sending LARGE.ARJ from [1-9]"));
    settle();
    expectcatalogued({&large});
  }
}

// --- The delay from a file's last byte to its record ------------------------------------------

// The moments each name appears in the intake folder (binkd gives a file its name once its last
// byte is in) and each name's record appears in FILEBASE.DAT, taken by inotify.
class arrivalclock {
 public:
  using moment = std::chrono::steady_clock::time_point;

  arrivalclock(const fs::path& intake, const fs::path& files)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), files_(files) {
    ::inotify_add_watch(fd_, intake.c_str(), IN_CREATE | IN_MOVED_TO);
    ::inotify_add_watch(fd_, files.c_str(), IN_MODIFY);
    watcher_ = std::thread([this] { watch(); });
  }
  ~arrivalclock() {
    stop_ = true;
    watcher_.join();
    ::close(fd_);
  }

  // Seconds from a name's arrival to its ZIP's record, or a negative number when either is
  // missing.
  double delay(const std::string& name, const std::string& zip) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!arrived_.count(name) || !recorded_.count(zip)) return -1;
    return std::chrono::duration<double>(recorded_[zip] - arrived_[name]).count();
  }

 private:
  void watch() {
    alignas(inotify_event) char buffer[4096];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t got = ::read(fd_, buffer, sizeof buffer);
      const moment now = std::chrono::steady_clock::now();
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        std::string name = event->len > 0 ? event->name : "";
        std::lock_guard<std::mutex> hold(mutex_);
        if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
          arrived_.emplace(name, now);
        } else if (name == "FILEBASE.DAT") {
          for (const auto& record : loadtest::readfilebase(files_).records)
            recorded_.emplace(record.file.str(), now);
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  int fd_;
  fs::path files_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::map<std::string, moment> arrived_, recorded_;
  std::thread watcher_;
};

TEST_F(Mailer, TheDelayFromAFilesLastByteToItsRecord) {
  // Sessions of one ticket and then its file, a while apart: measured with the example's exec
  // line, then with no exec line and a loop that starts a run 2 seconds after the last ended.
  struct way {
    const char* what;
    bool exec;
  };
  for (const way& w : {way{"exec at once on every file", true}, way{"a loop every 2 s", false}}) {
    SCOPED_TRACE(w.what);
    fresh();
    startnodes(true, {}, "", w.exec);
    if (HasFatalFailure()) return;
    std::atomic<bool> stop{false};
    std::thread loop;
    if (!w.exec) {
      loop = std::thread([&] {
        while (!stop) {
          b->stowit({}, false);
          for (int i = 0; i < 200 && !stop; ++i) std::this_thread::sleep_for(10ms);
        }
      });
    }
    std::vector<upload> uploads;
    constexpr int sessions = 8;
    for (int i = 0; i < sessions; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "TIMED%d.ZIP", i);
      uploads.push_back(zipupload(nodes.path(), name, "UTILS", "Timed upload", name));
    }
    std::vector<double> delays;
    {
      arrivalclock clock(b->intake(), b->files());
      std::mt19937 pace(7);
      for (int i = 0; i < sessions; ++i) {
        char tic[16];
        std::snprintf(tic, sizeof tic, "TK%06d.TIC", i + 1);
        session({{&uploads[i], true, tic}, {&uploads[i], false, ""}});
        std::this_thread::sleep_for(std::chrono::milliseconds(300 + pace() % 1200));
      }
      if (w.exec) settle();
      for (int waited = 0; waited < 1000; ++waited) {
        if (clock.delay(uploads.back().name, uploads.back().zip()) >= 0) break;
        std::this_thread::sleep_for(10ms);
      }
      stop = true;
      if (loop.joinable()) loop.join();
      for (const upload& u : uploads) {
        double d = clock.delay(u.name, u.zip());
        EXPECT_GE(d, 0) << u.name << " not seen both arriving and catalogued";
        if (d >= 0) delays.push_back(d);
      }
    }
    settle();
    std::vector<const upload*> all;
    for (const upload& u : uploads) all.push_back(&u);
    expectcatalogued(all);
    if (delays.empty()) continue;
    std::sort(delays.begin(), delays.end());
    std::printf(
        "%s: from the last byte to the record %.3f s at least, %.3f s median, %.3f s "
        "at most (%zu files)\n",
        w.what, delays.front(), delays[delays.size() / 2], delays.back(), delays.size());
  }
}

// --- A mailer's second copy of a name ----------------------------------------------------------

class MailerRenamed : public Mailer, public ::testing::WithParamInterface<const char*> {};

// A stray DUP.ZIP, whose Size is not the ticket's, stands under the name; the ticket's own file,
// which the mailer stored as DUP.ZIP.1 (DUP.ZI0), waits until the name is free, with a line
// that names it, and then is taken by the ticket's Crc and Size.
TEST_P(MailerRenamed, ARenamedSecondCopyIsTakenByItsTicketsCrcAndSize) {
  const std::string style = GetParam();
  startnodes(true, style == "extension" ? std::vector<std::string>{"rename-style extenstion"}
                                        : std::vector<std::string>{});
  if (HasFatalFailure()) return;
  // A DUP.ZIP with no ticket, which no run takes, then another DUP.ZIP with its ticket.
  const upload stray = zipupload(nodes.path(), "DUP.ZIP", "UTILS", "", "stray copy");
  const upload dup = zipupload(nodes.path(), "DUP.ZIP", "UTILS", "The ticketed copy", "the copy");
  session({{&stray, false, ""}});
  settle();
  session({{&dup, false, ""}, {&dup, true, "TK000001.TIC"}});
  settle();
  const std::string renamed = style == "extension" ? "DUP.ZI0" : "DUP.ZIP.1";
  EXPECT_THAT(boardbinkd->log(),
              testing::HasSubstr("DUP.ZIP -> " + (b->intake() / renamed).string()));

  loadtest::filebasecontent base = loadtest::readfilebase(b->files());
  const filebase::filerecord* record = loadtest::recordof(base, "DUP.ZIP");
  ASSERT_NE(record, nullptr) << runlog();
  EXPECT_EQ(filebase::descripline(record->descrip, 0), "The ticketed copy");
  EXPECT_TRUE(testsupport::zipmembers(b->download() / "DUP.ZIP") == dup.members);
  EXPECT_EQ(leftin(b->intake()), std::vector<std::string>{"DUP.ZIP"}) << runlog();
  EXPECT_EQ(readfile(b->intake() / "DUP.ZIP"), stray.bytes) << "the stray copy stays as it came";
}

INSTANTIATE_TEST_SUITE_P(Style, MailerRenamed, ::testing::Values("postfix", "extension"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// The copies arrive as DUP.ZIP and DUP.ZIP.1: one is catalogued, the other waits whole with its
// ticket, and a line names it.
TEST_F(Mailer, TwoCopiesOfANameInOneSessionCatalogueOneAndKeepTheOtherWhole) {
  startnodes(false);
  if (HasFatalFailure()) return;
  const upload first = zipupload(nodes.path(), "DUP.ZIP", "UTILS", "The first copy", "first");
  const upload second =
      zipupload(nodes.path(), "DUP.ZIP", "UTILS", "The second copy", "the second");
  session({{&first, false, ""},
           {&first, true, "TK000001.TIC"},
           {&second, false, ""},
           {&second, true, "TK000002.TIC"}});
  settle();
  ASSERT_TRUE(fs::exists(b->root() / "stowit.log"));

  // One is catalogued with its own ticket's words; the other waits whole with its ticket, and a
  // line names it.
  loadtest::filebasecontent base = loadtest::readfilebase(b->files());
  ASSERT_EQ(base.records.size(), 1u) << runlog();
  const std::string desc = filebase::descripline(base.records[0].descrip, 0);
  const bool firstone = desc == "The first copy";
  const upload& waiting = firstone ? second : first;
  EXPECT_EQ(desc, firstone ? "The first copy" : "The second copy");
  bool kept = false;
  for (const std::string& name : leftin(b->intake())) {
    // Whole: its members as sent (a waiting ZIP carries the board's comment all the same).
    if (name.rfind("DUP.ZI", 0) == 0 &&
        testsupport::zipmembers(b->intake() / name) == waiting.members) {
      kept = true;
    }
  }
  EXPECT_TRUE(kept) << "the other copy is gone: " << runlog();
  const std::vector<std::string> left = leftin(b->intake());
  EXPECT_EQ(std::count_if(left.begin(), left.end(),
                          [](const std::string& n) { return n.rfind("TK", 0) == 0; }),
            1)
      << "the waiting copy's ticket stays, the other's goes";
  EXPECT_THAT(runlog(), testing::ContainsRegex("DUP\\.ZIP\\.1[^\n]*\n"));

  // A later run finds the same: the copy still waits, its ticket too.
  auto later = b->stowit({}, false);
  EXPECT_EQ(loadtest::readfilebase(b->files()).records.size(), 1u);
  EXPECT_THAT(later.output, testing::Not(testing::HasSubstr("Ticfile not found")));
  EXPECT_EQ(leftin(b->intake()), left) << later.output;
}

// A new DUP.ZIP, other bytes under the name of one catalogued already, waits whole with its
// ticket, and a line names it: erased as a copy of the first, it would be lost.
TEST_F(Mailer, ANewFileUnderACataloguedNameWaitsWhole) {
  startnodes(true);
  if (HasFatalFailure()) return;
  const upload first = zipupload(nodes.path(), "DUP.ZIP", "UTILS", "The first file", "first");
  const upload other = zipupload(nodes.path(), "DUP.ZIP", "UTILS", "Another file", "another file");
  session({{&first, false, ""}, {&first, true, "TK000001.TIC"}});
  settle();
  session({{&other, false, ""}, {&other, true, "TK000002.TIC"}});
  settle();

  loadtest::filebasecontent base = loadtest::readfilebase(b->files());
  ASSERT_EQ(base.records.size(), 1u);
  EXPECT_EQ(filebase::descripline(base.records[0].descrip, 0), "The first file");
  ASSERT_TRUE(fs::exists(b->intake() / "DUP.ZIP")) << "the new file was erased: " << runlog();
  EXPECT_TRUE(testsupport::zipmembers(b->intake() / "DUP.ZIP") == other.members)
      << "the new file is not whole";
  EXPECT_TRUE(fs::exists(b->intake() / "TK000002.TIC"));
  std::string log = runlog();
  EXPECT_THAT(log.substr(log.find("Processing TIC TK000002.TIC")),
              testing::ContainsRegex("\n[^\n]*DUP\\.ZIP"))
      << "no line names the file that waits";
}

}  // namespace
