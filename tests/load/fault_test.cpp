// Runs that are cut short: killed at random moments, out of disk space in the upload folder,
// or facing a file base that another node keeps locked. None of them may lose a file or leave
// the file base inconsistent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/load/loadboard.h"
#include "tests/support/board.h"

namespace {

using testsupport::board;
using testsupport::executable;
using testsupport::readfile;
using testsupport::smallmount;
using testsupport::writefile;
namespace fs = std::filesystem;

struct upload {
  std::string name;       // as it arrives
  std::string catalogue;  // the name it is catalogued under (a repacked file becomes .ZIP)
};

// 100 files: ZIPs and text files listed in FILES.BBS, and ticketed ZIPs.
std::vector<upload> filluploads(const board& b) {
  std::vector<upload> uploads;
  std::string list;
  for (int i = 0; i < 100; ++i) {
    char base[16];
    std::snprintf(base, sizeof base, "%c%06d", "ABCDEFGH"[i % 8], i);
    if (i % 10 == 9) {
      std::string name = std::string(base) + ".TXT";
      writefile(b.intake() / name,
                "A text file that arrives as number " + std::to_string(i) + "\r\n");
      uploads.push_back({name, std::string(base) + ".ZIP"});
      list += name + "  A text upload\r\n";
      continue;
    }
    std::string name = std::string(base) + ".ZIP";
    loadtest::makezip(b.intake() / name, "FILE.DAT",
                      std::string(2000 + 50 * i, static_cast<char>('a' + i % 26)));
    uploads.push_back({name, name});
    if (i % 3 == 2) {
      char ticket[16];
      std::snprintf(ticket, sizeof ticket, "TK%06d.TIC", i);
      writefile(b.intake() / ticket, "Area SDSUTIL\r\nOrigin 1:2/3\r\nFrom 1:2/4\r\nFile " + name +
                                         "\r\nDesc Ticketed upload\r\n");
    } else {
      list += name + "  A listed upload\r\n  and its second line\r\n";
    }
  }
  writefile(b.intake() / "FILES.BBS", list);
  return uploads;
}

testsupport::runresult runstowit(const board& b) {
  return testsupport::run({executable("stowit").string()}, b.intake(),
                          loadtest::stowitenv(b.root()));
}

// Each upload is somewhere: in the intake folder as it came or repacked, or in the upload folder.
void expectnothinglost(const board& b, const std::vector<upload>& uploads, int round) {
  for (const upload& u : uploads) {
    bool kept = fs::exists(b.intake() / u.name) || fs::exists(b.intake() / u.catalogue) ||
                fs::exists(b.download() / u.catalogue);
    EXPECT_TRUE(kept) << u.name << " was lost in round " << round;
  }
}

// Every record's file is in the upload folder, whole.
void expectrecordsstored(const board& b, const loadtest::filebasecontent& base, int round) {
  for (const auto& record : base.records) {
    fs::path stored = b.download() / record.file.str();
    ASSERT_TRUE(fs::exists(stored))
        << record.file.str() << " is catalogued but not stored, round " << round;
    EXPECT_EQ(fs::file_size(stored), record.filesize) << record.file.str() << ", round " << round;
  }
}

TEST(Fault, KilledRunsLoseAndDuplicateNothing) {
  // How long an undisturbed run takes here (sanitizers slow it), so the kills spread over it.
  std::chrono::microseconds span;
  {
    board b;
    filluploads(b);
    auto start = std::chrono::steady_clock::now();
    runstowit(b);
    span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  }
  std::mt19937 random(19940301);
  std::uniform_int_distribution<long> moment(0, span.count());
  int killedbeforeend = 0;
  for (int round = 0; round < 20; ++round) {
    board b;
    std::vector<upload> uploads = filluploads(b);
    {
      loadtest::background run({executable("stowit").string()}, b.intake(),
                               loadtest::stowitenv(b.root()));
      std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
      run.killgroup();
      if (run.wait() == 128 + SIGKILL) ++killedbeforeend;
    }
    expectnothinglost(b, uploads, round);
    EXPECT_THAT(loadtest::filebaseproblems(loadtest::readfilebase(b.files())), testing::IsEmpty())
        << "after the kill, round " << round;

    EXPECT_EQ(runstowit(b).status, 0);
    expectnothinglost(b, uploads, round);
    loadtest::filebasecontent base = loadtest::readfilebase(b.files());
    EXPECT_THAT(loadtest::filebaseproblems(base), testing::IsEmpty()) << "round " << round;
    expectrecordsstored(b, base, round);
    auto check = b.checkfilebase();
    EXPECT_EQ(check.status, 0) << "round " << round << ": " << check.output << check.errors;
    if (testing::Test::HasFailure()) break;
  }
  // Kills that all came after the end would prove nothing; the moments spread over a whole
  // run, so most land inside one.
  EXPECT_GE(killedbeforeend, 5);
  std::printf("%d of 20 runs killed before their end (a run takes about %ld ms here)\n",
              killedbeforeend, static_cast<long>(span.count() / 1000));
}

TEST(Fault, AFullUploadFolderKeepsTheFileAndWritesNothing) {
  board b;
  smallmount disk(b.download(), "256k");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root; full-disk case not run";
  loadtest::makezip(b.intake() / "SMALL.ZIP", "SMALL.TXT", "fits");
  std::string noise;
  std::mt19937 random(7);
  for (int i = 0; i < 400 * 1024; ++i) noise += static_cast<char>(random());
  loadtest::makezip(b.intake() / "BIG.ZIP", "NOISE.BIN", noise);
  writefile(b.intake() / "FILES.BBS", "SMALL.ZIP  Fits on the disk\r\nBIG.ZIP  Does not fit\r\n");
  std::string bigbefore = readfile(b.intake() / "BIG.ZIP");

  EXPECT_EQ(runstowit(b).status, 0);

  EXPECT_TRUE(fs::exists(b.download() / "SMALL.ZIP"));
  ASSERT_TRUE(fs::exists(b.intake() / "BIG.ZIP")) << "the file that did not fit was lost";
  EXPECT_GE(fs::file_size(b.intake() / "BIG.ZIP"), bigbefore.size());
  EXPECT_FALSE(fs::exists(b.download() / "BIG.ZIP")) << "a partial copy was left behind";
  std::vector<std::string> leftovers;
  for (const auto& item : fs::directory_iterator(b.download()))
    leftovers.push_back(item.path().filename());
  EXPECT_THAT(leftovers, testing::ElementsAre("SMALL.ZIP"));
  loadtest::filebasecontent base = loadtest::readfilebase(b.files());
  EXPECT_THAT(loadtest::filebaseproblems(base), testing::IsEmpty());
  ASSERT_EQ(base.records.size(), 1u);
  EXPECT_EQ(base.records[0].file.str(), "SMALL.ZIP");
  EXPECT_FALSE(loadtest::indexed(base, "BIG.ZIP"));
  EXPECT_EQ(readfile(b.intake() / "FILES.BBS"),
            "!MALL.ZIP  Fits on the disk\r\nBIG.ZIP  Does not fit\r\n");
}

TEST(Fault, ADiskThatHoldsOneCopyAtATimeStillCataloguesEveryFile) {
  // Intake and upload folders on one small disk, where each copy fits only in the space of the
  // file erased just before it: that space must be free by the time the next copy needs it.
  board b;
  smallmount disk(b.root(), "1m");
  if (!disk.mounted())
    GTEST_SKIP() << "mounting a small tmpfs needs root; shared-disk case not run";
  for (const fs::path& folder : {b.intake(), b.files(), b.download()})
    fs::create_directories(folder);
  writefile(b.files() / "FILEBASE.DAT", "");
  writefile(b.commentfile(), board::comment());
  std::mt19937 random(11);
  std::string listing;
  std::vector<std::string> names;
  for (int i = 0; i < 8; ++i) {
    std::string noise;
    for (int k = 0; k < 100 * 1024; ++k) noise += static_cast<char>(random());
    std::string name = "SPACE" + std::to_string(i) + ".ZIP";
    loadtest::makezip(b.intake() / name, "NOISE.BIN", noise);
    listing += name + "  Needs the space of the one before\r\n";
    names.push_back(name);
  }
  writefile(b.intake() / "FILES.BBS", listing);
  struct statvfs space {};
  ASSERT_EQ(::statvfs(b.intake().c_str(), &space), 0);
  std::uintmax_t free = space.f_bavail * space.f_frsize,
                 size = fs::file_size(b.intake() / names[0]);
  ASSERT_GT(free, size + 16 * 1024) << "one copy and the file base's growth must fit";
  ASSERT_LT(free, 2 * size) << "the disk must not hold two more copies, or the case shows nothing";

  auto result = runstowit(b);

  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.output, testing::Not(testing::HasSubstr("not catalogued")));
  for (const std::string& name : names) {
    EXPECT_TRUE(fs::exists(b.download() / name)) << name << " did not reach the upload folder";
    EXPECT_FALSE(fs::exists(b.intake() / name)) << name << " was not taken in";
  }
  loadtest::filebasecontent base = loadtest::readfilebase(b.files());
  EXPECT_THAT(loadtest::filebaseproblems(base), testing::IsEmpty());
  EXPECT_EQ(base.records.size(), names.size());
}

TEST(Fault, ALockedFileBaseIsReportedAndLosesNothing) {
  board b;
  loadtest::makezip(b.intake() / "LOCKED.ZIP", "LOCKED.TXT", "waits for the file base");
  writefile(b.intake() / "FILES.BBS", "LOCKED.ZIP  Meets a locked file base\r\n");
  fs::path ready = b.root() / "held";
  // The whole of FILEBASE.DAT, for longer than the run is prepared to wait.
  loadtest::background holder(
      {executable("fbnode").string(), "hold", (b.files() / "FILEBASE.DAT").string(), "0", "0",
       "60000", ready.string()},
      b.root());
  for (int i = 0; i < 1000 && !fs::exists(ready); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(ready)) << "the holder never took its lock";

  auto result = runstowit(b);
  holder.killgroup();
  holder.wait();

  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.output, testing::HasSubstr("\nFile base locked: LOCKED.ZIP not catalogued"));
  EXPECT_TRUE(fs::exists(b.intake() / "LOCKED.ZIP") || fs::exists(b.download() / "LOCKED.ZIP"))
      << "the file was lost";
  loadtest::filebasecontent base = loadtest::readfilebase(b.files());
  EXPECT_EQ(base.datlength, 0u);
  EXPECT_TRUE(base.entries.empty());
  EXPECT_EQ(readfile(b.intake() / "FILES.BBS"), "LOCKED.ZIP  Meets a locked file base\r\n");
}

}  // namespace
