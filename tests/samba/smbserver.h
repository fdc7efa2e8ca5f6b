#pragma once
// A real Samba server for one test, and a board node that reaches the board through it.
//
// smbserver starts Debian's smbd in the foreground on 127.0.0.1 at a free port, with an smb.conf
// of its own whose lock, state, cache, private, pid and ncalrpc folders are in a temporary folder
// of its own, a share "board" on a folder of the test's, and one user (the one running the test)
// with a password made for this server in a password database of its own. It is stopped by its
// process id when this goes; a guard process stops it as well should the test process die first.
//
// smbnode is tests/samba/smbnode.py under Debian's Python, logged in to the share, answering one
// command a line (see the script).

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/daemon.h"
#include "tests/support/testsupport.h"

namespace sambatest {

// Why the Samba tests cannot run on this machine, or "" when they can.
std::string missingtools();

class smbserver {
 public:
  // settings are smb.conf lines for [global] ("kernel oplocks = yes"), after the server's own.
  smbserver(const std::filesystem::path& share, const std::vector<std::string>& settings);
  ~smbserver();
  smbserver(const smbserver&) = delete;
  smbserver& operator=(const smbserver&) = delete;

  // False when smbd could not be started; why() says what went wrong.
  bool started() const { return smbd_ != nullptr && smbd_->pid() > 0; }
  const std::string& why() const { return why_; }
  int port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  const std::filesystem::path& folder() const { return dir_.path(); }
  // What smbd has logged so far, for a failure message.
  std::string log() const;

 private:
  bool start(const std::filesystem::path& share, const std::vector<std::string>& settings);
  void stop();

  testsupport::tempdir dir_;
  std::unique_ptr<testsupport::guardedgroup> smbd_;
  int port_ = 0;
  std::string user_;
  std::string password_;
  std::string why_;
};

class smbnode {
 public:
  // dialect: "smb1" (NT LM 0.12), "smb2" (2.1) or "smb3" (3.0).
  smbnode(const smbserver& server, const std::string& dialect);
  ~smbnode();
  smbnode(const smbnode&) = delete;
  smbnode& operator=(const smbnode&) = delete;

  // Logged in and connected to the share.
  bool ready() const { return ready_; }
  // Sends a command and waits for its answer line ("" when none came in time).
  std::string ask(const std::string& command, int seconds = 30);
  // The same in two steps, for a command whose answer comes only once something else happened.
  void send(const std::string& command);
  std::string answer(int milliseconds);
  // What the script wrote on standard error, for a failure message.
  std::string errors() const;

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffered_;
  std::filesystem::path errorfile_;
  bool ready_ = false;
};

}  // namespace sambatest
