// Two binkd nodes on 127.0.0.1 for one test, each in a process group of its own.
#include "tests/mailer/binkdnode.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace mailertest {

using testsupport::freeport;
using testsupport::guardedgroup;
using testsupport::listening;

namespace fs = std::filesystem;

namespace {

// Runs real binkd processes for a test: each node writes a binkd.conf into its own folder and
// starts binkd on it in a guardedgroup. The board has to be started first, since its port reaches
// the hub's config through toboard. Then queue lists files in the hub's outbound, call starts a
// client that sends them, and waitcall gives its result. Outbound and log stay on disk, so a later
// start or call goes on from what a killed one left.
constexpr const char* binkd = "/usr/sbin/binkd";
// The one password of the link between the two nodes.
constexpr const char* password = "sesame";

// A leftover flag marks the link as in use and would hold up the next session, so call this only
// once the node's binkd is gone. A missing outbound gives an empty loop, not an exception.
void removebusyflags(const fs::path& outbound) {
  std::error_code ignored;
  for (const auto& item : fs::directory_iterator(outbound, ignored)) {
    std::string ext = item.path().extension().string();
    if (ext == ".bsy" || ext == ".csy") fs::remove(item.path(), ignored);
  }
}

void writelines(const fs::path& file, const std::vector<std::string>& lines) {
  std::ofstream out(file);
  for (const std::string& line : lines) out << line << "\n";
}

}  // namespace

std::string missingtools() {
  if (::access(binkd, X_OK) != 0) return "binkd is missing (make deps installs it)";
  return "";
}

boardnode::boardnode(const fs::path& folder, std::vector<std::string> settings,
                     const fs::path& path)
    : folder_(folder), settings_(std::move(settings)), path_(path) {
  fs::create_directories(folder_ / "outbound");
}

boardnode::~boardnode() { stop(); }

bool boardnode::start() {
  for (int attempt = 0; attempt < 3; ++attempt) {
    // A start after a kill tries the old port first. A failed attempt picks a new one, as another
    // process may have taken the port meanwhile, so callers must read port() again after each
    // start.
    if (port_ == 0 || attempt > 0) port_ = freeport();
    std::vector<std::string> lines = {
        "domain fidonet " + (folder_ / "outbound").string() + " 1",
        std::string("address ") + boardaddress,
        "sysname \"Test board\"",
        "location \"Loopback\"",
        "sysop \"Sysop\"",
        "nodeinfo 115200,TCP,BINKP",
        "iport " + std::to_string(port_),
        "listen 127.0.0.1:" + std::to_string(port_),
        "log " + (folder_ / "binkd.log").string(),
        "loglevel 6",
        "conlog 0",
        "pid-file " + (folder_ / "binkd.pid").string(),
        std::string("node ") + hubaddress + " - " + password,
    };
    lines.insert(lines.end(), settings_.begin(), settings_.end());
    writelines(folder_ / "binkd.conf", lines);
    binkd_ = std::make_unique<guardedgroup>(
        std::vector<std::string>{binkd, "-s", (folder_ / "binkd.conf").string()}, folder_,
        std::vector<std::string>{"PATH=" + path_.string() + ":" + std::getenv("PATH")},
        folder_ / "console.log");
    // 200 polls of 25 ms give binkd about 5 seconds; one that has exited ends the wait early.
    for (int i = 0; i < 200; ++i) {
      if (listening(port_)) return true;
      if (!binkd_->running()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // A later success does not clear this, so why() counts only after start returned false.
    why_ = "binkd did not listen on port " + std::to_string(port_) + ": " + log();
    binkd_.reset();
  }
  return false;
}

void boardnode::kill() {
  // The processes go first: a live session could write its flags again after the cleanup.
  binkd_.reset();
  std::error_code ignored;
  fs::remove(folder_ / "binkd.pid", ignored);
  removebusyflags(folder_ / "outbound");
}

void boardnode::stop() {
  if (!binkd_) return;
  // The signal goes to binkd alone, not to its group. The "::" is needed because the member kill
  // hides the system call.
  if (binkd_->running()) ::kill(binkd_->pid(), SIGTERM);
  binkd_->wait(std::chrono::seconds(5));
  binkd_.reset();
}

// With no binkd started this is true at once. Idleness is tested before the deadline, so an idle
// node passes even with a limit of 0.
bool boardnode::waitidle(std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (binkd_ && binkd_->othersrunning()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string boardnode::log() const { return testsupport::readfile(folder_ / "binkd.log"); }

hubnode::hubnode(const fs::path& folder, const std::string& rate) : folder_(folder), rate_(rate) {
  fs::create_directories(folder_ / "outbound");
  fs::create_directories(folder_ / "spool");
}

void hubnode::queue(const std::vector<fs::path>& files) {
  // The name is the board's net and node in hex: 1:2/3 gives 0002 and 0003. A change of
  // boardaddress must change it here and in pending. Appending keeps lines still unsent from
  // earlier calls.
  std::ofstream flo(folder_ / "outbound" / "00020003.flo", std::ios::app);
  for (const fs::path& file : files) {
    // The counter never restarts, so two files named DUP.ZIP become spool/1/DUP.ZIP and
    // spool/2/DUP.ZIP, and copy_file meets no existing target.
    const fs::path spooled = folder_ / "spool" / std::to_string(++queued_);
    fs::create_directories(spooled);
    fs::copy_file(file, spooled / file.filename());
    // The time binkd announces the file with, as it was.
    fs::last_write_time(spooled / file.filename(), fs::last_write_time(file));
    // "^": removed once sent.
    flo << "^" << (spooled / file.filename()).string() << "\n";
  }
}

void hubnode::call() {
  std::vector<std::string> lines = {
      "domain fidonet " + (folder_ / "outbound").string() + " 1",
      std::string("address ") + hubaddress,
      "sysname \"Test hub\"",
      "location \"Loopback\"",
      "sysop \"Hub\"",
      "nodeinfo 115200,TCP,BINKP",
      "log " + (folder_ / "binkd.log").string(),
      "loglevel 6",
      "conlog 0",
      std::string("node ") + boardaddress + " 127.0.0.1:" + std::to_string(boardport_) + " " +
          password,
  };
  if (!rate_.empty()) lines.push_back("limit-rate all " + rate_ + " *");
  writelines(folder_ / "binkd.conf", lines);
  // The new group starts before the old one is released, so wait for or kill an earlier call
  // first.
  call_ = std::make_unique<guardedgroup>(
      std::vector<std::string>{binkd, "-p", (folder_ / "binkd.conf").string()}, folder_,
      std::vector<std::string>{}, folder_ / "console.log");
}

bool hubnode::waitcall(std::chrono::seconds limit) {
  if (!call_) return false;
  // The loop below can add about 5 seconds to limit, and does not change the result.
  int status = call_->wait(limit);
  // What the call forked for its session ends with it, or soon after.
  for (int i = 0; i < 250 && call_->othersrunning(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return status == 0;
}

void hubnode::kill() {
  // The file list and the spooled copies stay, so the next call can resume them.
  call_.reset();
  removebusyflags(folder_ / "outbound");
}

bool hubnode::pending() const {
  std::ifstream flo(folder_ / "outbound" / "00020003.flo");
  std::string line;
  while (std::getline(flo, line)) {
    // binkd marks a sent line by overwriting its first character with "~", so "^/a/X.ZIP" is
    // pending and "~/a/X.ZIP" is not. A list that is gone reads as nothing pending.
    if (!line.empty() && line[0] != '~') return true;
  }
  return false;
}

std::string hubnode::log() const { return testsupport::readfile(folder_ / "binkd.log"); }

}  // namespace mailertest
