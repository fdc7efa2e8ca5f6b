// The ticket pass in this process while another node holds FILEBASE.DAT locked: the copy is in
// the upload folder and the file has left the intake folder, but it is not catalogued, so the
// ticket is kept with what it says about the file; a later run finds no file and sets the ticket
// aside as ".BAD" for the sysop.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "filebase/filebase.h"
#include "intake/ticketpass.h"
#include "tests/intake/filesbbstestsupport.h"
#include "tests/support/board.h"
#include "tests/support/testsupport.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testsupport::readfile;

class scopedenv {
 public:
  scopedenv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = getenv(name)) previous_ = old;
    if (value) setenv(name, value->c_str(), 1); else unsetenv(name);
  }
  ~scopedenv() {
    if (previous_) setenv(name_.c_str(), previous_->c_str(), 1); else unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// fbnode holding a lock on bytes at the end of a file until it is ended.
class lockholder {
 public:
  lockholder(const fs::path& file, int length, const fs::path& ready) {
    std::vector<std::string> args{testsupport::executable("fbnode").string(), "hold", file.string(),
                                  "end", std::to_string(length), "30000", ready.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    for (int i = 0; i < 500 && pid_ > 0 && !fs::exists(ready); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~lockholder() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

std::string runpass(filebase::catalogue& base) {
  testing::internal::CaptureStdout();
  intake::ticketpass(base);
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST(ticketpass, alockedfilebasekeepstheticket) {
  testsupport::board b;
  scopedenv dosroot("DOSROOT", b.root().string());
  scopedenv comspec("COMSPEC", std::nullopt);
  testsupport::workingdirectory cwd(b.intake());
  const std::string ticket = "Area SDSUTIL\r\nO\r\nF\r\nFile LOCK.ZIP\r\nDesc Waits for the lock\r\n";
  b.put("TK0001.TIC", ticket);
  b.put("LOCK.ZIP", filesbbstest::emptyzip());

  auto base = filebase::catalogue::open("\\TARN\\FILES\\", "\\TARN\\DOWNLOAD");
  ASSERT_TRUE(base.has_value());
  base->setlockpatience(std::chrono::milliseconds(100));
  {
    lockholder node(b.files() / "FILEBASE.DAT", 338, b.root() / "ready");
    ASSERT_TRUE(fs::exists(b.root() / "ready")) << "the node never held its lock";
    EXPECT_EQ(runpass(*base),
              "\nProcessing TIC TK0001.TIC\nFile base locked: LOCK.ZIP not catalogued");
  }
  EXPECT_EQ(readfile(b.intake() / "TK0001.TIC"), ticket);
  EXPECT_TRUE(fs::exists(b.download() / "LOCK.ZIP"));
  EXPECT_FALSE(fs::exists(b.intake() / "LOCK.ZIP"));
  EXPECT_EQ(b.filebasedat(), "");

  EXPECT_EQ(runpass(*base), "\nProcessing TIC TK0001.TIC\nTicfile not found: LOCK.ZIP");
  EXPECT_FALSE(fs::exists(b.intake() / "TK0001.TIC"));
  EXPECT_EQ(readfile(b.intake() / "TK0001.BAD"), ticket);
}

}  // namespace
