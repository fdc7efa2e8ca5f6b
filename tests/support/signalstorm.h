#pragma once
// A storm of timer signals for a scope: SIGALRM at a fixed interval, its handler installed
// without SA_RESTART, as libFuzzer installs its own: a slow call made meanwhile fails with EINTR
// unless its caller makes it again.

#include <signal.h>

#include <atomic>
#include <chrono>

namespace testsupport {

class signalstorm {
 public:
  explicit signalstorm(std::chrono::microseconds every);
  ~signalstorm();
  signalstorm(const signalstorm&) = delete;
  signalstorm& operator=(const signalstorm&) = delete;

  // Signals delivered since the storm began.
  unsigned long delivered() const;

 private:
  struct sigaction previous_ {};
};

}  // namespace testsupport
