#pragma once
// Two real binkd nodes for one test, on 127.0.0.1: a board that receives mail sessions into its
// intake folder, and a hub that sends them.
//
// Each node has a folder of its own with its binkd.conf, log, outbound and pid file. The board's
// binkd runs in the foreground as a server (-s) on a free port, in a process group of its own: the
// mail sessions it forks and the commands its exec lines start stay in that group, so the test
// can wait until all of them have ended, or kill the whole node mid-transfer. The hub's binkd is
// started for each mail session as a client that calls the board, sends what its outbound holds
// for it and ends (-p). Both are stopped by their process ids when they go, and a guard process
// stops them as well should the test process die first.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/daemon.h"
#include "tests/support/testsupport.h"

namespace mailertest {

// Why the mailer tests cannot run on this machine, or "" when they can.
std::string missingtools();

using testsupport::guardedgroup;

inline constexpr const char* boardaddress = "1:2/3@fidonet";
inline constexpr const char* hubaddress = "1:2/1@fidonet";

class boardnode {
 public:
  // settings are binkd.conf lines after the node's own (inbound, exec, rename-style ...); path
  // is put first on the PATH of binkd and of what its exec lines start.
  boardnode(const std::filesystem::path& folder, std::vector<std::string> settings,
            const std::filesystem::path& path);
  ~boardnode();

  // Starts binkd and waits until it listens; false with why() when it could not.
  bool start();
  // Kills binkd with its sessions and the commands they started, then clears what a killed binkd
  // leaves behind that would keep it from working again (its pid file and busy flags), as the
  // system's start would.
  void kill();
  void stop();
  // Waits until no mail session and no command that binkd started is left, up to a time limit.
  bool waitidle(std::chrono::seconds limit);

  int port() const { return port_; }
  const std::string& why() const { return why_; }
  std::string log() const;
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::vector<std::string> settings_;
  std::filesystem::path path_;
  int port_ = 0;
  std::string why_;
  std::unique_ptr<guardedgroup> binkd_;
};

class hubnode {
 public:
  // rate: a limit-rate for every file ("8M"), or "" for none.
  hubnode(const std::filesystem::path& folder, const std::string& rate = "");

  // The board's port, for the calls from now on (a board started again listens on another).
  void toboard(int boardport) { boardport_ = boardport; }

  // Puts files into the outbound for the board, to be sent in the order given and removed once
  // sent, as a tosser puts them there; they are copied from where they are now, so two files of
  // one name may go in one session.
  void queue(const std::vector<std::filesystem::path>& files);
  // Starts the call that sends what the outbound holds (a mail session).
  void call();
  // Waits for the call to end: true when it ended, with status 0, in time.
  bool waitcall(std::chrono::seconds limit);
  // Kills the call mid-session, with the session it forked, and clears its busy flags.
  void kill();
  // What the call left queued: an outbound file list with lines still to send.
  bool pending() const;
  std::string log() const;

 private:
  std::filesystem::path folder_;
  std::string rate_;
  int boardport_ = 0;
  int queued_ = 0;
  std::unique_ptr<guardedgroup> call_;
};

}  // namespace mailertest
