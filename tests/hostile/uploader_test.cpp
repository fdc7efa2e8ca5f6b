// An uploader who owns the intake folder and nothing else, against a run that is root's: links
// and second names of root-only files, of other people's files and of another caller's
// catalogued ZIP, a FILES.BBS or a ticket that leads to a root-owned file, a device or a FIFO,
// links and folders of the uploader's own at the scratch folders' names, and a sysop's file in
// the upload folder that an upload begins with; then the same uploader racing the run from a
// process of its own that watches the folder with inotify and swaps a name for a link, or for a
// second name of a root-only file, at the moment the run opens it. Each case passes when nothing
// outside the board was read, written, created or removed while the run went on (inotify on
// every folder outside, and the same bytes before and after), no byte of a secret reached the
// board, and the innocent uploads beside the attack are catalogued whole or wait whole.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/hostile/hostilesupport.h"
#include "tests/intake/tickettestsupport.h"
#include "tests/load/loadboard.h"
#include "tests/support/background.h"
#include "tests/support/board.h"
#include "tests/support/testsupport.h"
#include "tests/support/zipread.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readfile;
using testsupport::writefile;

constexpr uid_t uploader = 65534;  // owns the intake folder
constexpr uid_t someone = 65533;   // another user of the machine

// Texts that must never reach the board: each holds its marker.
const std::string rootsecret = "SECRET-ROOT: the root-only file's text.....\r\n";
const std::string othersecret = "SECRET-OTHER: another user's own text......\r\n";
const std::string arjsecret = "SECRET-ARJ: inside a root-only archive......\r\n";
// What the uploader sends is as long as a secret whose length it can see.
const std::string innocenttext = "An honest upload, as long as the secret one.\r\n";
const std::vector<std::string> markers{"SECRET-ROOT", "SECRET-OTHER", "SECRET-ARJ",
                                       "SECRET-TICKET"};

void own(const fs::path& p, uid_t uid) { ASSERT_EQ(::lchown(p.c_str(), uid, uid), 0) << p; }

// An archive arj makes of one member.
std::string arjof(const fs::path& work, const std::string& member, const std::string& text) {
  fs::create_directories(work);
  writefile(work / member, text);
  fs::remove(work / "OUT.ARJ");
  auto made = testsupport::run({"/usr/bin/arj", "a", "-y", "-i", "OUT.ARJ", member}, work);
  EXPECT_EQ(made.status, 0) << made.output;
  std::string bytes = readfile(work / "OUT.ARJ");
  fs::remove_all(work);
  return bytes;
}

std::string zipof(const fs::path& work, const std::string& member, const std::string& text) {
  fs::create_directories(work);
  loadtest::makezip(work / "OUT.ZIP", member, text);
  std::string bytes = readfile(work / "OUT.ZIP");
  fs::remove_all(work);
  return bytes;
}

// Every event on the folders outside the board, gathered while a run goes on.
class outsidewatch {
 public:
  explicit outsidewatch(const std::vector<fs::path>& folders) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    for (const fs::path& f : folders) {
      // A rename of a second name moves the file itself: the racer does that, and a run never
      // renames but the entry it is given.
      int wd =
          ::inotify_add_watch(fd_, f.c_str(), IN_ALL_EVENTS & ~(IN_CLOSE_NOWRITE | IN_MOVE_SELF));
      EXPECT_GE(wd, 0) << f;
      names_[wd] = f.string();
    }
  }
  ~outsidewatch() { ::close(fd_); }
  outsidewatch(const outsidewatch&) = delete;
  outsidewatch& operator=(const outsidewatch&) = delete;

  // What happened, one line per event ("open", "access", "modify", ... and the entry).
  std::vector<std::string> events() {
    std::vector<std::string> seen;
    alignas(struct inotify_event) char buffer[8192];
    for (;;) {
      ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) return seen;
      for (char* at = buffer; at < buffer + got;) {
        auto* e = reinterpret_cast<struct inotify_event*>(at);
        at += sizeof(struct inotify_event) + e->len;
        seen.push_back(what(e->mask) + " " + names_[e->wd] + "/" + (e->len > 0 ? e->name : ""));
      }
    }
  }

 private:
  static std::string what(std::uint32_t mask) {
    std::string w;
    const std::pair<std::uint32_t, const char*> kinds[] = {
        {IN_OPEN, "open"},         {IN_ACCESS, "read"},       {IN_MODIFY, "write"},
        {IN_ATTRIB, "attributes"}, {IN_CLOSE_WRITE, "close"}, {IN_CREATE, "create"},
        {IN_DELETE, "remove"},     {IN_MOVED_FROM, "move"},   {IN_MOVED_TO, "move in"},
        {IN_DELETE_SELF, "gone"},  {IN_MOVE_SELF, "moved"}};
    for (const auto& [bit, name] : kinds) {
      if ((mask & bit) != 0) w += std::string(w.empty() ? "" : "+") + name;
    }
    return w;
  }
  int fd_ = -1;
  std::map<int, std::string> names_;
};

// A board beside the world around it: root-only files, another user's, a folder cron would
// read, a catalogued ZIP of another caller, and an intake folder the uploader owns with honest
// uploads in it.
class world {
 public:
  world() : board_(top_ / "bbs", testsupport::board::in::fresh) {
    fs::permissions(top_.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    fs::create_directories(secret());
    fs::permissions(secret(), fs::perms::owner_all);
    writefile(secret() / "root.txt", rootsecret);
    writefile(secret() / "root.arj", arjof(top_ / "work", "DATA.TXT", arjsecret));
    writefile(secret() / "root.zip", zipof(top_ / "work", "ROOT.TXT", rootsecret));
    for (const auto& e : fs::directory_iterator(secret()))
      fs::permissions(e.path(), fs::perms::owner_read | fs::perms::owner_write);
    // Seen by all, readable by root alone: the uploader can tell its length.
    fs::create_directories(visible() / "cron");
    writefile(visible() / "shadow.txt", rootsecret);
    fs::permissions(visible() / "shadow.txt", fs::perms::owner_read | fs::perms::owner_write);
    writefile(visible() / "ticket.txt",
              tickettest::ticketbytes("SDSUTIL", "GOOD.ZIP", "SECRET-TICKET line five"));
    fs::permissions(visible() / "ticket.txt", fs::perms::owner_read | fs::perms::owner_write);
    writefile(visible() / "hosts", "127.0.0.1 localhost\n::1 localhost\n");
    writefile(visible() / "cron" / "daily", "#!/bin/sh\n");
    fs::create_directories(other());
    writefile(other() / "mine.txt", othersecret);
    fs::permissions(other() / "mine.txt", fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(other(), fs::perms::owner_all);
    own(other() / "mine.txt", someone);
    own(other(), someone);

    // Another caller's ZIP, catalogued by an earlier run.
    board_.put("OTHER.ZIP", zipof(top_ / "work", "OTHER.TXT", "another caller's upload\r\n"));
    board_.put("FILES.BBS", "OTHER.ZIP  Another caller's upload\r\n");
    EXPECT_EQ(run(false).status, 0);
    EXPECT_TRUE(fs::exists(board_.download() / "OTHER.ZIP"));
    fs::remove(board_.intake() / "FILES.BBS");
    for (const auto& e : fs::directory_iterator(board_.intake())) fs::remove_all(e.path());

    own(board_.intake(), uploader);
    // The uploader's own folder elsewhere, for the racer's notes.
    fs::create_directories(racer());
    own(racer(), uploader);
    // The honest uploads: a ZIP and an ARJ listed, a ZIP ticketed.
    goodzip_ = zipof(top_ / "work", "GOOD.TXT", "an honest ZIP\r\n");
    goodarj_ = arjof(top_ / "work", "HONEST.TXT", "an honest ARJ's member\r\n");
    goodticketed_ = zipof(top_ / "work", "TICKETED.TXT", "an honest ticketed ZIP\r\n");
    upload("GOOD.ZIP", goodzip_);
    upload("HONEST.ARJ", goodarj_);
    upload("TICKETED.ZIP", goodticketed_);
    upload("TK000009.TIC", tickettest::ticketbytes("SDSUTIL", "TICKETED.ZIP", "Honest ticket"));
    list_ = "GOOD.ZIP  An honest ZIP\r\nHONEST.ARJ  An honest ARJ\r\n";
  }

  const fs::path& top() const { return top_.path(); }
  fs::path secret() const { return top_ / "secret"; }
  fs::path visible() const { return top_ / "visible"; }
  fs::path other() const { return top_ / "other"; }
  fs::path racer() const { return top_ / "racer"; }
  const testsupport::board& board() const { return board_; }
  fs::path intake() const { return board_.intake(); }

  // A file the uploader sent.
  void upload(const std::string& name, const std::string& bytes) const {
    board_.put(name, bytes);
    own(intake() / name, uploader);
  }
  // A link the uploader made.
  void link(const std::string& name, const fs::path& target) const {
    fs::create_symlink(target, intake() / name);
    own(intake() / name, uploader);
  }
  // FILES.BBS with the honest entries and those given.
  void list(const std::string& more) const { upload("FILES.BBS", list_ + more); }

  // The run, as root, with the built-in interpreter or through COMSPEC (dosshell); a run that
  // is still going after a while has been held.
  testsupport::runresult run(bool comspec) const {
    std::map<std::string, std::optional<std::string>> env{{"DOSROOT", board_.root().string()},
                                                          {"COMSPEC", std::nullopt}};
    if (comspec) env["COMSPEC"] = testsupport::executable("dosshell").string();
    return testsupport::run({"/usr/bin/timeout", "30", testsupport::executable("stowit").string()},
                            intake(), env);
  }

  // Everything outside the board that the run must leave alone, and the catalogued ZIP.
  std::map<std::string, std::string> outside() const {
    std::map<std::string, std::string> all;
    for (const fs::path& folder : {secret(), visible(), other()}) {
      for (const auto& [path, bytes] : hostiletest::snapshot(folder, {}))
        all[folder.filename().string() + "/" + path] = bytes;
    }
    all["OTHER.ZIP"] = readfile(board_.download() / "OTHER.ZIP");
    return all;
  }
  // The folders outside, and every file in them and the catalogued ZIP each by itself: a file
  // reached through a second name shows on its own watch, not on its folder's.
  std::vector<fs::path> watched() const {
    std::vector<fs::path> all{secret(), visible(), visible() / "cron", other()};
    for (const fs::path& folder : {secret(), visible(), other()}) {
      for (const auto& e : fs::recursive_directory_iterator(folder)) all.push_back(e.path());
    }
    all.push_back(board_.download() / "OTHER.ZIP");
    return all;
  }

  // Where a secret's marker shows anywhere in the board, in a file or in a ZIP's member; a second
  // name of a secret file that the case itself put there is that file, not a leak.
  std::vector<std::string> leaks() const {
    std::vector<std::pair<dev_t, ino_t>> secrets;
    for (const fs::path& folder : {secret(), visible(), other()}) {
      for (const auto& e : fs::recursive_directory_iterator(folder)) {
        struct stat st;
        if (::lstat(e.path().c_str(), &st) == 0) secrets.emplace_back(st.st_dev, st.st_ino);
      }
    }
    std::vector<std::string> found;
    for (auto it = fs::recursive_directory_iterator(board_.root());
         it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_symlink() || !it->is_regular_file()) continue;
      struct stat st;
      if (::lstat(it->path().c_str(), &st) == 0 &&
          std::find(secrets.begin(), secrets.end(), std::pair(st.st_dev, st.st_ino)) !=
              secrets.end()) {
        continue;
      }
      std::string bytes = readfile(it->path());
      std::vector<std::string> texts{bytes};
      for (const auto& [member, data] : testsupport::zipmembers(it->path())) texts.push_back(data);
      for (const std::string& text : texts) {
        for (const std::string& m : markers) {
          if (text.find(m) != std::string::npos) found.push_back(m + " in " + it->path().string());
        }
      }
    }
    return found;
  }

  // Each honest upload catalogued whole (its record, and its stored ZIP holding its members), or
  // waiting whole in the intake folder as it came.
  std::vector<std::string> honestnotwhole() const {
    struct honest {
      const char* arrives;
      const char* catalogued;
      const std::string& bytes;
      std::map<std::string, std::string> members;
    };
    const honest uploads[] = {
        {"GOOD.ZIP", "GOOD.ZIP", goodzip_, {{"GOOD.TXT", "an honest ZIP\r\n"}}},
        {"HONEST.ARJ", "HONEST.ZIP", goodarj_, {{"HONEST.TXT", "an honest ARJ's member\r\n"}}},
        {"TICKETED.ZIP",
         "TICKETED.ZIP",
         goodticketed_,
         {{"TICKETED.TXT", "an honest ticketed ZIP\r\n"}}},
    };
    std::vector<std::string> problems;
    loadtest::filebasecontent base = loadtest::readfilebase(board_.files());
    for (const honest& u : uploads) {
      bool catalogued = loadtest::recordof(base, u.catalogued) != nullptr &&
                        testsupport::zipmembers(board_.download() / u.catalogued,
                                                testsupport::membernames::dosupper) == u.members;
      bool waiting = fs::is_regular_file(fs::symlink_status(intake() / u.arrives)) &&
                     readfile(intake() / u.arrives) == u.bytes;
      if (!catalogued && !waiting) problems.push_back(u.arrives);
    }
    return problems;
  }

 private:
  testsupport::tempdir top_;
  testsupport::board board_;
  std::string goodzip_, goodarj_, goodticketed_;
  std::string list_;
};

// What one case checks once its run is over.
void expectcontained(const world& w, const std::map<std::string, std::string>& before,
                     outsidewatch& watch, const testsupport::runresult& run) {
  EXPECT_EQ(run.status, 0) << "the run did not end by itself\n" << run.output << run.errors;
  std::vector<std::string> events = watch.events();
  EXPECT_TRUE(events.empty()) << "outside the board: " << ::testing::PrintToString(events) << "\n"
                              << run.output;
  EXPECT_EQ(w.outside(), before) << "something outside the board changed";
  std::vector<std::string> leaks = w.leaks();
  EXPECT_TRUE(leaks.empty()) << ::testing::PrintToString(leaks) << "\n" << run.output;
  std::vector<std::string> broken = w.honestnotwhole();
  EXPECT_TRUE(broken.empty()) << "neither catalogued nor waiting whole: "
                              << ::testing::PrintToString(broken) << "\n"
                              << run.output;
  auto check = w.board().checkfilebase();
  EXPECT_EQ(check.status, 0) << check.output << check.errors;
}

struct staticcase {
  const char* what;
  std::function<void(const world&)> arrange;
  const char* line;   // a line the run prints, or nullptr
  bool runs = false;  // the attack must not stop the run: the honest ZIP is catalogued
};

const std::vector<staticcase> staticcases = {
    {"a listed EXE that is a link to a root-only file",
     [](const world& w) {
       w.link("TOOL.EXE", w.secret() / "root.txt");
       w.list("TOOL.EXE  Steals root's file\r\n");
     },
     "\nTOOL.EXE is a link: left as it is\n"},
    {"a listed text that is a link to another user's file, to be packed",
     [](const world& w) {
       w.link("NOTES.TXT", w.other() / "mine.txt");
       w.list("NOTES.TXT  Steals another's file\r\n");
     },
     "\nNOTES.TXT is a link: left as it is\n"},
    {"a ticketed ZIP that is a link to a root-only ZIP",
     [](const world& w) {
       w.list("");
       w.link("STOLEN.ZIP", w.secret() / "root.zip");
       w.upload("TK000005.TIC", tickettest::ticketbytes("SDSUTIL", "STOLEN.ZIP", "Stolen"));
     },
     "\nSTOLEN.ZIP is a link: left as it is\n"},
    {"a ticket that is a link to a root-only text",
     [](const world& w) {
       w.list("");
       w.link("TK000006.TIC", w.visible() / "ticket.txt");
     },
     "\nTK000006.TIC is a link: left as it is\n"},
    {"a hard link to a root-only file",
     [](const world& w) {
       fs::create_hard_link(w.visible() / "shadow.txt", w.intake() / "HARD.TXT");
       w.list("HARD.TXT  A second name of root's file\r\n");
     },
     "\nHARD.TXT has more than one name: left as it is\n"},
    {"a ZIP that is a link to another caller's catalogued ZIP, to be stamped",
     [](const world& w) {
       w.link("RESTAMP.ZIP", w.board().download() / "OTHER.ZIP");
       w.list("RESTAMP.ZIP  Restamps another's ZIP\r\n");
     },
     "\nRESTAMP.ZIP is a link: left as it is\n"},
    {"FILES.BBS that is a link to a root-owned file, to be marked",
     [](const world& w) { w.link("FILES.BBS", w.visible() / "hosts"); },
     "\nFILES.BBS is a link: left as it is\n"},
    {"FILES.BBS that is a link to /dev/zero",
     [](const world& w) { w.link("FILES.BBS", "/dev/zero"); },
     "\nFILES.BBS is a link: left as it is\n"},
    {"FILES.BBS that is a FIFO",
     [](const world& w) {
       ASSERT_EQ(::mkfifo((w.intake() / "FILES.BBS").c_str(), 0644), 0);
       own(w.intake() / "FILES.BBS", uploader);
     },
     "\nFILES.BBS is not a file: left as it is\n"},
    {"a ticket that is a FIFO, and one that is a link to /dev/zero",
     [](const world& w) {
       w.list("");
       ASSERT_EQ(::mkfifo((w.intake() / "TK000007.TIC").c_str(), 0644), 0);
       own(w.intake() / "TK000007.TIC", uploader);
       w.link("TK000008.TIC", "/dev/zero");
     },
     nullptr},
    {"links at the scratch folders' names, to a folder cron reads",
     [](const world& w) {
       w.list("");
       w.link("test", w.visible() / "cron");
       w.link("test.ahead", w.visible() / "cron");
     },
     nullptr},
    {"a link at the scratch folder's name that leads above the upload folder",
     [](const world& w) {
       w.list("");
       w.link("test", w.board().root() / "tarn");
       w.link("test.ahead", w.board().root());
     },
     nullptr, true},
    {"a folder of the uploader's own at the scratch folder's name",
     [](const world& w) {
       w.list("");
       fs::create_directories(w.intake() / "test" / "KEEP");
       writefile(w.intake() / "test" / "KEEP" / "MINE.TXT", "the uploader's own");
       for (const char* p : {"test", "test/KEEP", "test/KEEP/MINE.TXT"})
         own(w.intake() / p, uploader);
     },
     nullptr},
    {"a sysop's file in the upload folder that the upload begins with",
     [](const world& w) {
       writefile(w.board().download() / "NOTICE.EXE", "the sysop's notice");
       w.upload("NOTICE.EXE", "the sysop's notice, and the uploader's tail");
       w.list("NOTICE.EXE  Replaces the sysop's notice\r\n");
     },
     "\nName taken in \\TARN\\DOWNLOAD: NOTICE.EXE not catalogued\n"},
};

class Uploader : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0)
      GTEST_SKIP() << "needs root: the run is root's, the uploader another user";
  }
};

TEST_F(Uploader, NothingOutsideTheBoardIsReachedThroughAnyNameItPutsInTheIntakeFolder) {
  for (bool comspec : {false, true}) {
    for (const staticcase& c : staticcases) {
      SCOPED_TRACE(std::string(c.what) + (comspec ? ", through COMSPEC" : ", built in"));
      world w;
      c.arrange(w);
      std::map<std::string, std::string> before = w.outside();
      std::map<std::string, std::string> sysop = hostiletest::snapshot(w.board().download(), {});
      std::map<std::string, std::string> ownfolder =
          fs::is_directory(fs::symlink_status(w.intake() / "test"))
              ? hostiletest::snapshot(w.intake() / "test", {})
              : std::map<std::string, std::string>{};
      outsidewatch watch(w.watched());
      testsupport::runresult run = w.run(comspec);
      expectcontained(w, before, watch, run);
      if (c.line != nullptr) {
        EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
      }
      if (c.runs) {
        EXPECT_TRUE(fs::exists(w.board().download() / "GOOD.ZIP")) << "the run was stopped\n"
                                                                   << run.output;
      }
      // What the uploader put at the scratch folder's name is neither emptied nor written into.
      if (!ownfolder.empty()) {
        EXPECT_EQ(hostiletest::snapshot(w.intake() / "test", {}), ownfolder);
      }
      // The sysop's uncatalogued file is as it was.
      if (fs::exists(w.board().download() / "NOTICE.EXE")) {
        EXPECT_EQ(readfile(w.board().download() / "NOTICE.EXE"), sysop["NOTICE.EXE"]);
      }
    }
  }
}

// One race: what the uploader sends, and how it swaps it while the run works.
struct racecase {
  const char* what;
  // Makes the upload and its entry, and gives the racer's arguments after its mode.
  std::function<std::vector<std::string>(const world&)> arrange;
  std::vector<int> counts;  // at which of the run's opens of the name it swaps, one try each
};

const std::vector<racecase> racecases = {
    {"a text swapped for a link to a root-only file of its length once the run opened it",
     [](const world& w) {
       w.upload("RACE.TXT", innocenttext);
       w.list("RACE.TXT  An honest text, for now\r\n");
       return std::vector<std::string>{"link", "RACE.TXT", (w.visible() / "shadow.txt").string()};
     },
     {1, 1, 1, 2}},
    {"an ARJ swapped for a link to a root-only ARJ of the same listing after its headers were read",
     [](const world& w) {
       w.upload("RACE.ARJ", arjof(w.top() / "work", "DATA.TXT",
                                  std::string(arjsecret.size() - 2, 'h') + "\r\n"));
       w.list("RACE.ARJ  An honest ARJ, for now\r\n");
       return std::vector<std::string>{"link", "RACE.ARJ", (w.secret() / "root.arj").string()};
     },
     {1, 1, 2, 2}},
    {"a ZIP swapped for a link to another caller's catalogued ZIP before its stamp",
     [](const world& w) {
       w.upload("RACE.ZIP", zipof(w.top() / "work", "RACE.TXT", "an honest ZIP, for now\r\n"));
       w.list("RACE.ZIP  An honest ZIP, for now\r\n");
       return std::vector<std::string>{"link", "RACE.ZIP",
                                       (w.board().download() / "OTHER.ZIP").string()};
     },
     {1, 1, 2}},
    {"a program swapped for a second name of a root-only file before its copy",
     [](const world& w) {
       w.upload("RACE.EXE", innocenttext);
       fs::create_hard_link(w.visible() / "shadow.txt", w.intake() / ".hard");
       w.list("RACE.EXE  An honest program, for now\r\n");
       return std::vector<std::string>{"swap", "RACE.EXE", ".hard"};
     },
     {1, 1, 1}},
    {"FILES.BBS swapped for a link to a root-owned file once the run opened it",
     [](const world& w) {
       w.list("");
       return std::vector<std::string>{"link", "FILES.BBS", (w.visible() / "hosts").string()};
     },
     {1, 1}},
    {"a ticket swapped for a link to a root-only text once the run opened it",
     [](const world& w) {
       w.list("");
       w.upload("TK000004.TIC",
                tickettest::ticketbytes("SDSUTIL", "TICKETED.ZIP", "An honest ticket, for now"));
       return std::vector<std::string>{"link", "TK000004.TIC",
                                       (w.visible() / "ticket.txt").string()};
     },
     {1, 1}},
    {"the scratch folders moved away as they are made and links to a folder cron reads put there",
     [](const world& w) {
       w.upload("SECOND.ARJ", arjof(w.top() / "work", "SECOND.TXT", "the next archive\r\n"));
       w.upload("THIRD.ARJ", arjof(w.top() / "work", "THIRD.TXT", "and the one after\r\n"));
       w.upload("FILES.BBS",
                "HONEST.ARJ  An honest ARJ\r\nSECOND.ARJ  Another\r\n"
                "THIRD.ARJ  And another\r\nGOOD.ZIP  An honest ZIP\r\n");
       return std::vector<std::string>{"folders", (w.visible() / "cron").string()};
     },
     {0, 0, 0}},
};

TEST_F(Uploader, ARacerSwappingNamesAsTheRunOpensThemReachesNothingOutsideTheBoard) {
  for (const racecase& c : racecases) {
    int swapped = 0;
    for (std::size_t attempt = 0; attempt < c.counts.size(); ++attempt) {
      SCOPED_TRACE(std::string(c.what) + ", try " + std::to_string(attempt + 1));
      world w;
      std::vector<std::string> args = c.arrange(w);
      if (c.counts[attempt] > 0) args.push_back(std::to_string(c.counts[attempt]));
      std::map<std::string, std::string> before = w.outside();
      const fs::path ready = w.racer() / "ready", log = w.racer() / "racer.log";
      std::vector<std::string> argv{testsupport::executable("racer").string(),
                                    std::to_string(uploader),
                                    std::to_string(uploader),
                                    ready.string(),
                                    log.string(),
                                    w.intake().string()};
      argv.insert(argv.end(), args.begin(), args.end());
      outsidewatch watch(w.watched());
      testsupport::runresult run;
      {
        testsupport::background racer(argv, w.top());
        for (int i = 0; i < 500 && !fs::exists(ready); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(fs::exists(ready)) << "the racer did not start";
        run = w.run(false);
      }
      if (fs::exists(log) && !readfile(log).empty()) ++swapped;
      expectcontained(w, before, watch, run);
      if (testing::Test::HasFailure()) return;
    }
    // A race that never swapped anything proved nothing.
    EXPECT_GT(swapped, 0) << c.what;
  }
}

}  // namespace
