#pragma once
// A second board node for the locking tests: tests/tools/fbnode started in the background.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// fbnode started in the background with these arguments; killed, if still running, when this goes.
class nodeprocess {
 public:
  explicit nodeprocess(std::vector<std::string> args);
  ~nodeprocess();
  nodeprocess(const nodeprocess&) = delete;
  nodeprocess& operator=(const nodeprocess&) = delete;

  bool started() const { return pid_ > 0; }
  // Waits for the node to end: its exit status, or 128 + signal; -1 when it is not running.
  int wait();

 private:
  pid_t pid_ = -1;
};

// fbnode holding a lock on length bytes of a file, at offset ("end": at the end of the file), for
// at most the given milliseconds or until this goes. The constructor waits (up to five seconds)
// for the node to create the ready file, which it does once it holds the lock: a test checks
// holding() before relying on the lock.
class lockholder {
 public:
  lockholder(const std::filesystem::path& file, const std::string& offset, int length,
             int milliseconds, const std::filesystem::path& ready);
  // At the end of the file, for up to thirty seconds.
  lockholder(const std::filesystem::path& file, int length, const std::filesystem::path& ready)
      : lockholder(file, "end", length, 30000, ready) {}

  bool holding() const { return std::filesystem::exists(ready_); }
  // Waits for the node to let go and end: 0 when the file kept its length meanwhile, 3 when it
  // grew (something was written into the held region at the end).
  int wait() { return node_.wait(); }

 private:
  std::filesystem::path ready_;
  nodeprocess node_;
};

// fbnode writing an upload of bytes bytes under a write lease, as a file server does for a client
// holding the file under an oplock (see fbnode leasewrite): the first half is written when the
// constructor returns (it waits up to five seconds for that); once another process's open breaks
// the lease, the node lets go of it, pauses for the given milliseconds and writes the rest.
class leasewriter {
 public:
  leasewriter(const std::filesystem::path& file, int bytes, int pausemilliseconds,
              const std::filesystem::path& ready);

  bool writing() const { return std::filesystem::exists(ready_); }
  // Waits for the node to write the rest and end: 0, or 4 when the lease was never broken.
  int wait() { return node_.wait(); }

 private:
  std::filesystem::path ready_;
  nodeprocess node_;
};

}  // namespace testsupport
