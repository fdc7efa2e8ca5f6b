// The board's nodes on a Samba share, measured with a real smbd and a real SMB client: a node's
// byte-range locks reach the host and stowit waits for them, stowit's locks reach the nodes, an
// upload a node still writes over the share is left for a later run (under an oplock as well),
// and a node caching FILEBASE.DAT under an oplock is told before stowit appends to it. Each
// smb.conf setting the README names is measured here, the way it breaks things included, so a
// Samba that behaves otherwise fails these tests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "filebase/filebase.h"
#include "filebase/records.h"
#include "tests/samba/smbserver.h"
#include "tests/support/background.h"
#include "tests/support/board.h"
#include "tests/support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using sambatest::smbnode;
using sambatest::smbserver;
using testsupport::readfile;

constexpr std::uint64_t recordsize = filebase::filerecordsize;
constexpr std::uint64_t entrysize = filebase::fileindexrecordsize;

const char* const revise =
    "\nSamba no longer behaves as measured: revise the README's section on a board "
    "whose nodes reach the files over Samba, and these tests with it.";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string hex(const std::string& bytes) {
  std::string text;
  char pair[3];
  for (unsigned char c : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", c);
    text += pair;
  }
  return text;
}

template <std::size_t n>
std::string asstring(const std::array<std::byte, n>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), n);
}

// Who the host sees holding a lock in the way of a write lock over the region: F_UNLCK for nobody.
short hostlock(const fs::path& file, std::uint64_t offset, std::uint64_t length) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct flock lk;
  std::memset(&lk, 0, sizeof lk);
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  lk.l_start = static_cast<off_t>(offset);
  lk.l_len = static_cast<off_t>(length);
  short seen = ::fcntl(fd, F_OFD_GETLK, &lk) == 0 ? lk.l_type : -1;
  ::close(fd);
  return seen;
}

bool waitfor(const fs::path& file, int milliseconds) {
  for (int i = 0; i < milliseconds / 5 && !fs::exists(file); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return fs::exists(file);
}

std::string handleof(const std::string& answer) {
  // "ok HANDLE GRANTED"
  auto first = answer.find(' ');
  auto second = answer.find(' ', first + 1);
  return first == std::string::npos ? "" : answer.substr(first + 1, second - first - 1);
}

std::string grantedof(const std::string& answer) {
  auto last = answer.rfind(' ');
  return last == std::string::npos ? "" : answer.substr(last + 1);
}

class SambaShare : public ::testing::Test {
 protected:
  SambaShare() { testsupport::writefile(b.files() / "FILEBASE.N", ""); }

  // smbd sharing the board with these [global] settings; the test is skipped where Samba or the
  // client is missing.
  void serve(const std::vector<std::string>& settings) {
    if (std::string missing = sambatest::missingtools(); !missing.empty()) GTEST_SKIP() << missing;
    server = std::make_unique<smbserver>(b.root(), settings);
    ASSERT_TRUE(server->started()) << server->why();
  }
  std::unique_ptr<smbnode> node(const std::string& dialect) {
    auto n = std::make_unique<smbnode>(*server, dialect);
    EXPECT_TRUE(n->ready()) << dialect << " node did not log in: " << n->errors() << server->log();
    return n;
  }

  fs::path dat() const { return b.files() / "FILEBASE.DAT"; }
  fs::path index() const { return b.files() / "FILEBASE.N"; }
  std::uint64_t datlength() const { return fs::file_size(dat()); }

  // An upload in the intake folder that FILES.BBS lists.
  void upload(const std::string& name, const std::string& bytes) {
    b.put(name, bytes);
    b.put("FILES.BBS", name + "  An upload\r\n");
  }

  // The catalogue as a run opens it, with a short lock patience, appending one intake file: what
  // it gave and what it printed.
  std::pair<filebase::appendresult, std::string> appendone(const std::string& name) {
    testsupport::scopedenv dosroot("DOSROOT", b.root().string());
    testsupport::scopedenv comspec("COMSPEC", std::nullopt);
    testsupport::workingdirectory here(b.intake());
    auto base = filebase::catalogue::open("\\TARN\\FILES\\", "\\TARN\\DOWNLOAD");
    EXPECT_TRUE(base.has_value());
    if (!base) return {filebase::appendresult::notwritable, ""};
    base->setlockpatience(std::chrono::milliseconds(300));
    testing::internal::CaptureStdout();
    filebase::appendresult result = filebase::appendresult::nofacts;
    filebase::notedfile noted = base->notefilefacts(name);
    filebase::indexlookup lookup = base->findindexentry(name);
    if (noted && !lookup.found()) {
      result = base->appendfile(noted, std::move(lookup), "UPLD", "NODE",
                                {"Over the share", "", "", "", ""});
    }
    std::fflush(stdout);
    return {result, testing::internal::GetCapturedStdout()};
  }

  std::string recordname(std::uint64_t at) const {
    std::string bytes = readfile(dat());
    if (bytes.size() < at + recordsize) return "";
    filebase::filerecordbytes record{};
    std::memcpy(record.data(), bytes.data() + at, recordsize);
    return filebase::decodefilerecord(record).file.str();
  }

  testsupport::board b;
  std::unique_ptr<smbserver> server;
};

TEST_F(SambaShare, ANodesLockIsWaitedForNeverWrittenIntoAndTheNextRunCatalogues) {
  serve({});  // posix locking, strict locking and blocking locks as Samba sets them
  if (IsSkipped() || HasFatalFailure()) return;
  struct region {
    const char* what;
    const char* file;
    bool all;  // all of the file, else its end: a record's or an entry's room
  };
  const region regions[] = {
      {"FILEBASE.DAT's end", "tarn\\files\\FILEBASE.DAT", false},
      {"all of FILEBASE.DAT", "tarn\\files\\FILEBASE.DAT", true},
      {"the index's end", "tarn\\files\\FILEBASE.N", false},
  };
  int count = 0;
  for (const char* dialect : {"smb1", "smb2"}) {
    auto n = node(dialect);
    if (!n->ready()) continue;
    for (const region& r : regions) {
      SCOPED_TRACE(std::string(dialect) + ", " + r.what);
      const std::string name = "N" + std::to_string(++count) + ".BIN";
      b.put(name, "bytes of " + name);
      const bool isdat = std::string(r.file).find(".DAT") != std::string::npos;
      const fs::path host = isdat ? dat() : index();
      const std::uint64_t before = fs::file_size(host);
      const std::uint64_t indexbefore = fs::file_size(index());
      const std::uint64_t offset = r.all ? 0 : before;
      const std::uint64_t length = r.all ? 0xFFFFFFFFu : (isdat ? recordsize : entrysize);

      std::string opened = n->ask(std::string("open ") + r.file + " rw open none");
      ASSERT_EQ(opened.rfind("ok ", 0), 0u) << opened << n->errors();
      const std::string h = handleof(opened);
      ASSERT_EQ(n->ask("lock " + h + " " + std::to_string(offset) + " " + std::to_string(length)),
                "ok");
      EXPECT_NE(hostlock(host, before, isdat ? recordsize : entrysize), F_UNLCK)
          << "the node's lock does not show on the host" << revise;

      auto [result, printed] = appendone(name);
      EXPECT_EQ(result, filebase::appendresult::locked) << revise;
      EXPECT_EQ(printed, "\nFile base locked: " + name + " not catalogued\n");
      EXPECT_EQ(fs::file_size(host), before) << "written into the node's lock";
      EXPECT_EQ(fs::file_size(index()), indexbefore);
      EXPECT_TRUE(fs::exists(b.intake() / name));
      EXPECT_FALSE(fs::exists(b.download() / name));

      EXPECT_EQ(n->ask("unlock " + h + " " + std::to_string(offset) + " " + std::to_string(length)),
                "ok");
      EXPECT_EQ(n->ask("close " + h), "ok");
      EXPECT_EQ(appendone(name).first, filebase::appendresult::catalogued) << "the next run";
      EXPECT_FALSE(fs::exists(b.intake() / name));
    }
  }
  EXPECT_EQ(b.checkfilebase().status, 0);
}

TEST_F(SambaShare, WithoutPosixLockingANodesLockNeverReachesTheHostAndItsRecordIsOverwritten) {
  serve({"posix locking = no"});
  if (IsSkipped() || HasFatalFailure()) return;
  auto n = node("smb1");
  ASSERT_TRUE(n->ready());
  std::string opened = n->ask("open tarn\\files\\FILEBASE.DAT rw open none");
  ASSERT_EQ(opened.rfind("ok ", 0), 0u) << opened;
  const std::string h = handleof(opened);
  // The node reserves the first record's room, as it does before it writes its record there.
  ASSERT_EQ(n->ask("lock " + h + " 0 338"), "ok");
  EXPECT_EQ(hostlock(dat(), 0, recordsize), F_UNLCK) << revise;
  b.put("NEW.BIN", "bytes of NEW.BIN");
  EXPECT_EQ(appendone("NEW.BIN").first, filebase::appendresult::catalogued) << revise;
  EXPECT_EQ(recordname(0), "NEW.BIN");
  // The node writes its record where it reserved room: the catalogued file's record is gone.
  EXPECT_EQ(n->ask("write " + h + " 0 338 N"), "ok");
  EXPECT_NE(recordname(0), "NEW.BIN") << revise;
}

TEST_F(SambaShare, WhileStowitHoldsItsRecordANodeIsRefusedThenGranted) {
  // A run held just after it wrote its record, holding the record and the index end. With the
  // settings to keep, a node's lock on the record is refused and its read of it too, and a lock
  // that waits is granted once the run lets go. strict locking = no lets the read through;
  // blocking locks = no changes nothing here: Samba 4.17 still lets the waiting lock wait.
  struct settingcase {
    const char* what;
    std::vector<std::string> settings;
    bool strict;
  };
  const settingcase cases[] = {
      {"kept", {"strict locking = auto", "blocking locks = yes"}, true},
      {"changed", {"strict locking = no", "blocking locks = no"}, false},
  };
  int count = 0;
  for (const settingcase& k : cases) {
    SCOPED_TRACE(k.what);
    server.reset();
    serve(k.settings);
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* dialect : {"smb1", "smb2"}) {
      SCOPED_TRACE(dialect);
      auto n = node(dialect);
      if (!n->ready()) continue;
      const std::string name = "HELD" + std::to_string(++count) + ".BIN";
      upload(name, "bytes of " + name);
      const std::uint64_t at = datlength();
      const fs::path paused = b.root() / (name + ".paused"), resume = b.root() / (name + ".resume");
      testsupport::background run(
          {testsupport::executable("pausewrite").string(), std::to_string(recordsize),
           paused.string(), resume.string(), testsupport::executable("stowit").string()},
          b.intake(), {{"DOSROOT", b.root().string()}, {"COMSPEC", std::nullopt}},
          b.root() / (name + ".log"));
      if (!waitfor(paused, 20000)) {
        testsupport::writefile(resume, "");
        int status = run.wait();
        if (status == 98)
          GTEST_SKIP() << "this host does not let a test trace its own child (ptrace)";
        FAIL() << "the run never wrote its record (status " << status
               << "): " << readfile(b.root() / (name + ".log"));
      }
      EXPECT_EQ(recordname(at), name) << "the run is held after its record";

      std::string opened = n->ask("open tarn\\files\\FILEBASE.DAT rw open none");
      ASSERT_EQ(opened.rfind("ok ", 0), 0u) << opened;
      const std::string h = handleof(opened);
      const std::string range = " " + std::to_string(at) + " 338";
      EXPECT_EQ(n->ask("lock " + h + range).rfind("error STATUS_", 0), 0u) << revise;
      std::string read = n->ask("read " + h + range);
      if (k.strict) {
        EXPECT_EQ(read, "error STATUS_FILE_LOCK_CONFLICT") << revise;
      } else {
        EXPECT_EQ(read, "ok 338") << "strict locking = no let no read through" << revise;
      }
      n->send("lockwait " + h + range + " 10000");
      EXPECT_EQ(n->answer(700), "")
          << "a waiting lock was answered while the run held the record" << revise;
      testsupport::writefile(resume, "");
      EXPECT_EQ(run.wait(), 0) << readfile(b.root() / (name + ".log"));
      EXPECT_EQ(n->answer(15000), "ok")
          << "the waiting lock was not granted once the run let go" << revise;
      EXPECT_EQ(n->ask("read " + h + range), "ok 338");
      EXPECT_EQ(n->ask("unlock " + h + range), "ok");
      EXPECT_EQ(n->ask("close " + h), "ok");
      EXPECT_EQ(recordname(at), name);
      EXPECT_FALSE(fs::exists(b.intake() / name));
    }
  }
  EXPECT_EQ(b.checkfilebase().status, 0);
}

TEST_F(SambaShare, AnUploadStillOpenOverTheShareIsLeftThenCataloguedWholeOnceClosed) {
  // With kernel oplocks, smbd holds a write lease on the host file for a node's batch oplock:
  // the run's look breaks it, and the node answers the break and writes on.
  struct uploadcase {
    const char* dialect;
    const char* oplock;
    const char* granted;
  };
  struct servercase {
    std::vector<std::string> settings;
    std::vector<uploadcase> uploads;
  };
  const servercase servers[] = {
      {{"kernel oplocks = yes"},
       {{"smb2", "batch", "batch"}, {"smb1", "batch", "batch"}, {"smb2", "none", "none"}}},
      {{"kernel oplocks = no"}, {{"smb2", "batch", "batch"}}},
  };
  int count = 0;
  for (const servercase& s : servers) {
    SCOPED_TRACE(s.settings.front());
    server.reset();
    serve(s.settings);
    if (IsSkipped() || HasFatalFailure()) return;
    for (const uploadcase& u : s.uploads) {
      SCOPED_TRACE(std::string(u.dialect) + " " + u.oplock);
      auto n = node(u.dialect);
      if (!n->ready()) continue;
      const std::string name = "UP" + std::to_string(++count) + ".BIN";
      b.put("FILES.BBS", name + "  An upload\r\n");
      std::string opened = n->ask("open intake\\" + name + " rw create " + u.oplock);
      ASSERT_EQ(opened.rfind("ok ", 0), 0u) << opened;
      EXPECT_EQ(grantedof(opened), u.granted) << revise;
      const std::string h = handleof(opened);
      ASSERT_EQ(n->ask("write " + h + " 0 15115 a"), "ok");
      const std::uint64_t before = datlength();

      auto first = b.stowit({}, false);
      EXPECT_EQ(first.status, 0);
      EXPECT_TRUE(
          contains(first.output, "\n" + name + " is still being written: left for a later run"))
          << first.output;
      EXPECT_EQ(datlength(), before);
      EXPECT_FALSE(fs::exists(b.download() / name));
      // Any break the look caused is answered; then the rest of the upload comes.
      n->ask("break 0.5");
      ASSERT_EQ(n->ask("write " + h + " 15115 15115 b"), "ok");
      ASSERT_EQ(n->ask("close " + h), "ok");

      auto second = b.stowit({}, false);
      EXPECT_EQ(second.status, 0);
      EXPECT_FALSE(contains(second.output, "still being written")) << second.output;
      const std::string stored = readfile(b.download() / name);
      EXPECT_TRUE(stored == std::string(15115, 'a') + std::string(15115, 'b'))
          << stored.size() << " bytes stored";
      EXPECT_EQ(datlength(), before + recordsize);
    }
  }
  EXPECT_EQ(b.checkfilebase().status, 0);
}

TEST_F(SambaShare, ANodeCachingTheFileBaseUnderAnOplockIsToldBeforeStowitAppends) {
  // A node reads FILEBASE.DAT under a batch oplock, which lets it keep what it read. With kernel
  // oplocks, the run's open of the file waits until the node has answered the break, so the node
  // hears of it while the file base is as it read it; without, it is never told. Vetoing oplocks
  // on the file base's files grants it none to begin with.
  struct oplockcase {
    const char* what;
    std::vector<std::string> settings;
    const char* granted;
    bool told;
  };
  const oplockcase cases[] = {
      {"kernel oplocks = yes", {"kernel oplocks = yes"}, "batch", true},
      {"kernel oplocks = no", {"kernel oplocks = no"}, "batch", false},
      {"veto oplock files",
       {"kernel oplocks = no", "veto oplock files = /FILEBASE.*/FILES.BBS/"},
       "none",
       false},
  };
  // What the node reads: a record another node catalogued.
  filebase::filerecord old;
  old.file.set("OLD.ZIP");
  old.id.set("NODE");
  testsupport::writefile(dat(), asstring(filebase::encode(old)));
  int count = 0;
  for (const oplockcase& k : cases) {
    SCOPED_TRACE(k.what);
    server.reset();
    serve(k.settings);
    if (IsSkipped() || HasFatalFailure()) return;
    auto n = node("smb2");
    if (!n->ready()) continue;
    std::string opened = n->ask("open tarn\\files\\FILEBASE.DAT r open batch");
    ASSERT_EQ(opened.rfind("ok ", 0), 0u) << opened;
    EXPECT_EQ(grantedof(opened), k.granted) << revise;
    const std::string h = handleof(opened);
    const std::uint64_t before = datlength();
    EXPECT_EQ(n->ask("read " + h + " 0 65536"), "ok " + std::to_string(before));

    const std::string name = "OP" + std::to_string(++count) + ".BIN";
    upload(name, "bytes of " + name);
    n->send("break 3 " + dat().string());
    testsupport::background run({testsupport::executable("stowit").string()}, b.intake(),
                                {{"DOSROOT", b.root().string()}, {"COMSPEC", std::nullopt}},
                                b.root() / (name + ".log"));
    EXPECT_EQ(run.wait(), 0) << readfile(b.root() / (name + ".log"));
    std::string told = n->answer(10000);
    if (k.told) {
      EXPECT_EQ(told, "ok " + h + " none " + std::to_string(before))
          << "not told before the append" << revise << n->errors();
    } else {
      EXPECT_EQ(told, "none") << revise;
    }
    EXPECT_EQ(datlength(), before + recordsize) << readfile(b.root() / (name + ".log"));
    EXPECT_EQ(recordname(before), name);
    EXPECT_EQ(n->ask("close " + h), "ok");
  }
}

TEST_F(SambaShare, ANodeTakingItsRecordsRoomThenTheIndexEndIsNotKeptWaitingByARun) {
  // A board's program appending a file over the share: it locks its record's room at
  // FILEBASE.DAT's end, then the index end, retrying for three seconds, and only then writes
  // both. A run appending meanwhile must not hold the index end while it waits for the room.
  serve({});
  if (IsSkipped() || HasFatalFailure()) return;
  auto n = node("smb1");
  ASSERT_TRUE(n->ready());
  std::string datopen = n->ask("open tarn\\files\\FILEBASE.DAT rw open none");
  std::string indexopen = n->ask("open tarn\\files\\FILEBASE.N rw open none");
  ASSERT_EQ(datopen.rfind("ok ", 0), 0u) << datopen;
  ASSERT_EQ(indexopen.rfind("ok ", 0), 0u) << indexopen;
  const std::string hd = handleof(datopen), hi = handleof(indexopen);
  const std::uint64_t at = datlength();
  ASSERT_EQ(n->ask("lock " + hd + " " + std::to_string(at) + " 338"), "ok");

  upload("NEW.BIN", "bytes of NEW.BIN");
  testsupport::background run({testsupport::executable("stowit").string()}, b.intake(),
                              {{"DOSROOT", b.root().string()}, {"COMSPEC", std::nullopt}},
                              b.root() / "run.log");
  // Once the run has made its copy it is about to take its places: the node asks for the index
  // end then.
  EXPECT_TRUE(waitfor(b.download() / "NEW.BIN", 10000)) << readfile(b.root() / "run.log");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::optional<std::uint64_t> entryat;
  auto start = std::chrono::steady_clock::now();
  while (!entryat && std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
    std::uint64_t end = fs::file_size(index());
    if (n->ask("lock " + hi + " " + std::to_string(end) + " 26") == "ok") {
      entryat = end;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  EXPECT_TRUE(entryat.has_value()) << "the node gave up on the index end: its record has no entry";

  filebase::filerecord r;
  r.file.set("NODE.ZIP");
  r.id.set("NODE");
  r.filelocation.set("\\TARN\\DOWNLOAD\\NODE.ZIP");
  r.lastdl.set("00/00/00");
  r.dateoful.set("01/01/24");
  r.descrip = filebase::makedescrip({"Written by a node over the share", "", "", "", ""});
  EXPECT_EQ(n->ask("writehex " + hd + " " + std::to_string(at) + " " +
                   hex(asstring(filebase::encode(r)))),
            "ok");
  if (entryat) {
    filebase::fileindexrecord e;
    e.file.set("NODE.ZIP");
    e.id.set("NODE");
    e.record = static_cast<std::int32_t>(at / recordsize);
    EXPECT_EQ(n->ask("writehex " + hi + " " + std::to_string(*entryat) + " " +
                     hex(asstring(filebase::encode(e)))),
              "ok");
    n->ask("unlock " + hi + " " + std::to_string(*entryat) + " 26");
  }
  n->ask("unlock " + hd + " " + std::to_string(at) + " 338");
  EXPECT_EQ(run.wait(), 0);
  EXPECT_FALSE(contains(readfile(b.root() / "run.log"), "File base locked"))
      << readfile(b.root() / "run.log");
  EXPECT_EQ(recordname(at), "NODE.ZIP");
  EXPECT_EQ(recordname(at + recordsize), "NEW.BIN");
  EXPECT_EQ(fs::file_size(index()), 2 * entrysize);
  auto check =
      b.checkfilebase(testsupport::board::storedfiles::notchecked);  // the node's record is of a
                                                                     // file it never stored
  EXPECT_EQ(check.status, 0) << check.output << check.errors;
}

TEST_F(SambaShare, ARunsLookupsSeeANodesAppendsAndTheIndexItHoldsGrantsNoOplock) {
  // A run reads an index file once, keeps it open for reading until it ends, and then reads only
  // what was appended: an entry a node appends over the share shows at the run's next lookup.
  // Meanwhile a node is granted no oplock on that index, so none caches it while the run appends
  // to it, and no lookup of the run waits for an oplock break; once the run is done, it is.
  serve({"kernel oplocks = yes"});
  if (IsSkipped() || HasFatalFailure()) return;
  testsupport::scopedenv dosroot("DOSROOT", b.root().string());
  testsupport::workingdirectory here(b.intake());
  for (const char* dialect : {"smb2", "smb1"}) {
    SCOPED_TRACE(dialect);
    auto n = node(dialect);
    if (!n->ready()) continue;
    auto cachedby = [&] {
      std::string opened = n->ask("open tarn\\files\\FILEBASE.N r open batch");
      EXPECT_EQ(n->ask("close " + handleof(opened)), "ok") << opened;
      return grantedof(opened);
    };
    const std::string name = std::string("NODE") + dialect + ".ZIP";
    EXPECT_EQ(cachedby(), "batch") << revise;
    {
      auto base = filebase::catalogue::open("\\TARN\\FILES\\", "\\TARN\\DOWNLOAD");
      ASSERT_TRUE(base);
      EXPECT_FALSE(base->findindexentry(name).found());
      EXPECT_EQ(cachedby(), "none") << revise;

      std::string opened = n->ask("open tarn\\files\\FILEBASE.N rw open none");
      filebase::fileindexrecord e;
      e.file.set(name);
      e.id.set("NODE");
      EXPECT_EQ(
          n->ask("writehex " + handleof(opened) + " " + std::to_string(fs::file_size(index())) +
                 " " + hex(asstring(filebase::encode(e)))),
          "ok");
      EXPECT_EQ(n->ask("close " + handleof(opened)), "ok");
      EXPECT_TRUE(base->findindexentry(name).found());
    }
    EXPECT_EQ(cachedby(), "batch") << revise;
  }
}

}  // namespace
