#pragma once
// The power-cut file system (crashfs) mounted on a fresh folder for a scope, its change log beside
// it. The daemon is unmounted and stopped on every way out: by this object's destructor, by its
// own signal handler when the test process dies (it gets SIGTERM then), and by fusermount3's
// auto_unmount when it is killed outright.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/crash/changelog.h"
#include "tests/support/testsupport.h"

namespace crash {

class crashmount {
 public:
  // Why this machine cannot mount it ("" when it can): not root, no /dev/fuse, no fusermount3,
  // crashfs not built (no libfuse3).
  static std::string unavailable();

  crashmount();
  ~crashmount();
  crashmount(const crashmount&) = delete;
  crashmount& operator=(const crashmount&) = delete;

  bool mounted() const { return mounted_; }
  // What the daemon said, for a mount that did not come up.
  std::string errors() const;
  // The mount point.
  const std::filesystem::path& root() const { return mountpoint_; }
  // Every change so far.
  std::vector<change> changes() const { return readlog(log_); }

 private:
  testsupport::tempdir dir_;
  std::filesystem::path backing_, mountpoint_, log_;
  pid_t daemon_ = -1;
  bool mounted_ = false;
};

}  // namespace crash
