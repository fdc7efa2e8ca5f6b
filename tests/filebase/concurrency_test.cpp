// The catalogue sharing the file base with another node (tests/tools/fbnode): appends that
// interleave, and regions another process holds locked. Every record must stay whole and
// aligned, and every index entry must name its own record.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "filebase/filebase.h"
#include "tests/filebase/filebasetestsupport.h"
#include "tests/support/lockholder.h"
#include "tests/tools/ofdlock.h"

namespace {

using namespace fbtest;
namespace fs = std::filesystem;
using testsupport::lockholder;
using testsupport::nodeprocess;

class SharedFileBase : public boardfixture {
 protected:
  filebase::appendresult catalogueone(filebase::catalogue& c, const std::string& name) {
    put(name, "bytes of " + name, 2024, 7, 15);
    auto noted = c.notefilefacts(name);
    if (!noted) return filebase::appendresult::nofacts;
    auto lookup = c.findindexentry(name);
    EXPECT_FALSE(lookup.found());
    return c.appendfile(noted, std::move(lookup), "UPLD", "CDB", {"Arrived here", "", "", "", ""});
  }

  // Every index entry names a record with its file and id; no name twice, in the index or in
  // the records.
  void expectconsistent(const std::vector<char>& indexletters, std::size_t expectedentries) {
    auto records = readrecords(board.files() / "FILEBASE.DAT");
    std::set<std::string> recordnames;
    for (const auto& r : records)
      EXPECT_TRUE(recordnames.insert(r.file.str()).second) << r.file.view() << " in two records";
    std::set<std::string> names;
    std::size_t total = 0;
    for (char letter : indexletters) {
      for (const auto& e : readentries(board.files() / (std::string("FILEBASE.") + letter))) {
        ++total;
        ASSERT_GE(e.record, 0);
        ASSERT_LT(static_cast<std::size_t>(e.record), records.size()) << e.file.view();
        EXPECT_EQ(records[static_cast<std::size_t>(e.record)].file.view(), e.file.view());
        EXPECT_EQ(records[static_cast<std::size_t>(e.record)].id.view(), e.id.view());
        EXPECT_TRUE(names.insert(e.file.str()).second) << e.file.view() << " indexed twice";
      }
    }
    EXPECT_EQ(total, expectedentries);
  }
};

TEST_F(SharedFileBase, AppendsInterleavedWithAnotherNodeStayWholeAndIndexed) {
  const int ours = 40, theirs = 1000;
  auto c = opencatalogue();
  nodeprocess other({"append", board.files().string(), "AN", std::to_string(theirs), "100"});
  ASSERT_TRUE(other.started());
  for (int i = 0; i < 500 && fs::file_size(board.files() / "FILEBASE.DAT") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  for (int i = 0; i < ours; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "A%04d.ZIP", i);
    ASSERT_EQ(catalogueone(*c, name), filebase::appendresult::catalogued) << name;
  }
  ASSERT_EQ(other.wait(), 0);
  EXPECT_EQ(fs::file_size(board.files() / "FILEBASE.DAT"), (ours + theirs) * 338u);
  expectconsistent({'A'}, ours + theirs);
  int switches = 0;
  std::string_view last;
  for (const auto& r : readrecords(board.files() / "FILEBASE.DAT")) {
    if (!last.empty() && r.id.view() != last) ++switches;
    last = r.id.view();
    if (r.id.view() == "UPLD") {
      EXPECT_EQ(r.filelocation.view(), "\\TARN\\DOWNLOAD\\" + r.file.str());
      EXPECT_EQ(filebase::descripline(r.descrip, 0), "Arrived here");
    }
  }
  // How much the two nodes' appends were interleaved; timing decides, so it is only shown.
  RecordProperty("interleavings", switches);
}

TEST_F(SharedFileBase, WaitsForAHeldRecordRegionAndWritesAfterIt) {
  auto c = opencatalogue();
  c->setlockpatience(std::chrono::seconds(10));
  lockholder holder(board.files() / "FILEBASE.DAT", "end", 338, 1500, board.root() / "ready");
  EXPECT_TRUE(holder.holding()) << "the node never held its lock";
  EXPECT_EQ(catalogueone(*c, "W.ZIP"), filebase::appendresult::catalogued);
  EXPECT_EQ(holder.wait(), 0) << "something was written into the held region";
  auto records = readrecords(board.files() / "FILEBASE.DAT");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].file.view(), "W.ZIP");
  expectconsistent({'W'}, 1);
}

// Whether another process holds a lock on any of the bytes.
bool lockedbyanother(const fs::path& file, off_t offset, off_t length) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = nodetool::lockedbyanother(fd, offset, length);
  ::close(fd);
  return held;
}

TEST_F(SharedFileBase, AGroupCommitsWhatComesBeforeANodesLockThenWaitsForItHoldingNothing) {
  // A node holds the end of FILEBASE.B: the group's first file, of index A, is catalogued and
  // told of while the node still holds it; the B file then waits for the lock, and the file
  // behind it goes with it once the node lets go.
  testsupport::writefile(board.files() / "FILEBASE.B", "");
  auto c = opencatalogue();
  c->setlockpatience(std::chrono::seconds(10));
  const std::vector<std::string> names = {"A1.ZIP", "B1.ZIP", "A2.ZIP"};
  for (const std::string& name : names) put(name, name, 2024, 7, 15);
  lockholder holder(board.files() / "FILEBASE.B", "end", 26, 2000, board.root() / "ready");
  ASSERT_TRUE(holder.holding()) << "the node never held its lock";
  struct told {
    std::string name;
    filebase::appendresult result;
    bool nodeheld;  // the node's lock was still held when the file was told of
  };
  std::vector<told> fates;
  const fs::path index = board.files() / "FILEBASE.B";
  for (const std::string& name : names) {
    filebase::notedfile noted = c->notefilefacts(name);
    ASSERT_TRUE(noted) << name;
    filebase::indexlookup lookup = c->findindexentry(name);
    c->stagefile(std::move(noted), std::move(lookup), "UPLD", "CDB", {"Arrived", "", "", "", ""},
                 [&fates, &index, name](filebase::appendresult result) {
                   fates.push_back({name, result, lockedbyanother(index, 0, 26)});
                 });
  }
  c->commitstaged();
  EXPECT_EQ(holder.wait(), 0) << "something was written into the held region";

  ASSERT_EQ(fates.size(), 3u);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(fates[i].name, names[i]);
    EXPECT_EQ(fates[i].result, filebase::appendresult::catalogued) << fates[i].name;
  }
  EXPECT_TRUE(fates[0].nodeheld) << "the first file was kept waiting behind another index's lock";
  EXPECT_FALSE(fates[1].nodeheld);
  std::vector<std::string> recorded;
  for (const auto& r : readrecords(board.files() / "FILEBASE.DAT"))
    recorded.push_back(r.file.str());
  EXPECT_EQ(recorded, names);
  expectconsistent({'A', 'B'}, 3);
  for (const std::string& name : names) {
    EXPECT_TRUE(fs::exists(board.download() / name)) << name;
    EXPECT_FALSE(fs::exists(board.intake() / name)) << name;
  }
}

TEST_F(SharedFileBase, ARecordRegionHeldTooLongLeavesTheFileInIntakeAndNothingWritten) {
  auto c = opencatalogue();
  c->setlockpatience(std::chrono::milliseconds(200));
  lockholder holder(board.files() / "FILEBASE.DAT", "end", 338, 3000, board.root() / "ready");
  EXPECT_TRUE(holder.holding()) << "the node never held its lock";
  testing::internal::CaptureStdout();
  auto result = catalogueone(*c, "L.ZIP");
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, filebase::appendresult::locked);
  EXPECT_EQ(printed, "\nFile base locked: L.ZIP not catalogued\n");
  EXPECT_EQ(holder.wait(), 0) << "something was written into the held region";
  EXPECT_EQ(fs::file_size(board.files() / "FILEBASE.DAT"), 0u);
  EXPECT_EQ(testsupport::readfile(board.files() / "FILEBASE.L"), "");  // no entry
  // The copy is taken back; the file waits in the intake folder for a later run.
  EXPECT_FALSE(fs::exists(board.download() / "L.ZIP"));
  EXPECT_EQ(testsupport::readfile(board.intake() / "L.ZIP"), "bytes of L.ZIP");
}

TEST_F(SharedFileBase, AnIndexRegionHeldTooLongLeavesNeitherRecordNorEntry) {
  // A record without its entry could never be found by name, so none is written.
  testsupport::writefile(board.files() / "FILEBASE.I", entrybytes(entry("IOTHER.ZIP")));
  auto c = opencatalogue();
  c->setlockpatience(std::chrono::milliseconds(200));
  lockholder holder(board.files() / "FILEBASE.I", "26", 26, 3000, board.root() / "ready");
  EXPECT_TRUE(holder.holding()) << "the node never held its lock";
  testing::internal::CaptureStdout();
  auto result = catalogueone(*c, "I.ZIP");
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, filebase::appendresult::locked);
  EXPECT_EQ(printed, "\nFile base locked: I.ZIP not catalogued\n");
  EXPECT_EQ(holder.wait(), 0) << "something was written into the held region";
  EXPECT_EQ(testsupport::readfile(board.files() / "FILEBASE.I"), entrybytes(entry("IOTHER.ZIP")));
  EXPECT_EQ(fs::file_size(board.files() / "FILEBASE.DAT"), 0u);
  EXPECT_FALSE(fs::exists(board.download() / "I.ZIP"));
  EXPECT_EQ(testsupport::readfile(board.intake() / "I.ZIP"), "bytes of I.ZIP");
}

TEST_F(SharedFileBase, TwoCataloguesOfOneNameAtOnceGiveOneRecordAndOneEntry) {
  // Two runs in two intake folders, both looked the name up before either appended: the second
  // finds the first's entry under its lock and writes nothing. Its file is erased when the
  // stored bytes are its own, and stays when they are not.
  struct twincase {
    const char* what;
    const char* secondbytes;
    filebase::appendresult second;
  };
  const twincase cases[] = {
      {"the same upload twice", "dup", filebase::appendresult::catalogued},
      {"another file of the name", "other", filebase::appendresult::nametaken},
  };
  fs::path otherintake = board.root() / "in2";
  fs::create_directories(otherintake);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    fs::remove(board.download() / "D.ZIP");
    testsupport::writefile(board.files() / "FILEBASE.DAT", "");
    fs::remove(board.files() / "FILEBASE.D");
    auto first = opencatalogue();
    auto second = opencatalogue();
    put("D.ZIP", "dup", 2024, 7, 15);
    testsupport::writefile(otherintake / "D.ZIP", k.secondbytes);
    testsupport::setfiledate(otherintake / "D.ZIP", 2024, 7, 15);
    auto firstnoted = first->notefilefacts("D.ZIP");
    ASSERT_TRUE(firstnoted);
    auto firstlookup = first->findindexentry("D.ZIP");
    ASSERT_FALSE(firstlookup.found());
    std::optional<filebase::notedfile> secondnoted;
    std::optional<filebase::indexlookup> secondlookup;
    {
      testsupport::workingdirectory there(otherintake);
      secondnoted.emplace(second->notefilefacts("D.ZIP"));
      ASSERT_TRUE(*secondnoted);
      secondlookup.emplace(second->findindexentry("D.ZIP"));
      ASSERT_FALSE(secondlookup->found());
    }
    EXPECT_EQ(first->appendfile(firstnoted, std::move(firstlookup), "UPLD", "CDB", {}),
              filebase::appendresult::catalogued);
    {
      testsupport::workingdirectory there(otherintake);
      testing::internal::CaptureStdout();
      EXPECT_EQ(second->appendfile(*secondnoted, std::move(*secondlookup), "UPLD", "CDB", {}),
                k.second);
      testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(readrecords(board.files() / "FILEBASE.DAT").size(), 1u);
    expectconsistent({'D'}, 1);
    EXPECT_EQ(testsupport::readfile(board.download() / "D.ZIP"), "dup");
    EXPECT_FALSE(fs::exists(board.intake() / "D.ZIP"));
    EXPECT_EQ(fs::exists(otherintake / "D.ZIP"), k.second != filebase::appendresult::catalogued);
  }
}

TEST_F(SharedFileBase, ANodeHoldingItsRecordPlaceWhileItAsksForTheIndexEndIsNotKeptWaiting) {
  // A board's program appending a file holds its record's place and then asks for the index
  // end, with a patience of its own; it asks once this catalogue has made its copy and is about
  // to take its places. Neither may wait for a lock the other holds while holding one itself.
  auto c = opencatalogue();
  c->setlockpatience(std::chrono::seconds(10));
  nodeprocess node({"reserve", board.files().string(), "NODE.ZIP",
                    (board.download() / "NEW.ZIP").string(), (board.root() / "ready").string(),
                    "3000"});
  ASSERT_TRUE(node.started());
  for (int i = 0; i < 500 && !fs::exists(board.root() / "ready"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(board.root() / "ready")) << "the node never held its record's place";
  EXPECT_EQ(catalogueone(*c, "NEW.ZIP"), filebase::appendresult::catalogued);
  EXPECT_EQ(node.wait(), 0) << "the node gave up on the index end: its record has no entry";
  auto records = readrecords(board.files() / "FILEBASE.DAT");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].file.view(), "NODE.ZIP");
  EXPECT_EQ(records[1].file.view(), "NEW.ZIP");
  expectconsistent({'N'}, 2);
}

TEST_F(SharedFileBase, ALockHeldInThisProcessByAnotherHandleIsRespectedToo) {
  // Locks belong to the open file, not the process: a second catalogue here is another node.
  auto first = opencatalogue();
  auto second = opencatalogue();
  second->setlockpatience(std::chrono::milliseconds(100));
  auto dat = host::opensharedrw("\\TARN\\FILES\\FILEBASE.DAT");
  ASSERT_TRUE(dat);
  ASSERT_TRUE(host::lockregion(*dat, 0, 338));
  testing::internal::CaptureStdout();
  EXPECT_EQ(catalogueone(*second, "S.ZIP"), filebase::appendresult::locked);
  testing::internal::GetCapturedStdout();
  host::unlockregion(*dat, 0, 338);
  EXPECT_EQ(catalogueone(*first, "T.ZIP"), filebase::appendresult::catalogued);
  EXPECT_EQ(readrecords(board.files() / "FILEBASE.DAT").size(), 1u);
}

}  // namespace
