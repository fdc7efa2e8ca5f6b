// SIGALRM at a fixed interval, without SA_RESTART.
#include "tests/support/signalstorm.h"

#include <sys/time.h>

#include <stdexcept>

namespace testsupport {

namespace {

// Shared by the whole process because a signal handler gets no object; a second storm sets it back
// to zero.
std::atomic<unsigned long> count{0};
static_assert(std::atomic<unsigned long>::is_always_lock_free, "counted in a signal handler");

void onalarm(int) { count.fetch_add(1, std::memory_order_relaxed); }

void settimer(std::chrono::microseconds every) {
  struct itimerval timer {};
  // tv_usec must stay below a million, so 1500000 microseconds become 1 s and 500000. Zero in both
  // fields disarms the timer.
  timer.it_interval.tv_sec = static_cast<time_t>(every.count() / 1000000);
  timer.it_interval.tv_usec = static_cast<suseconds_t>(every.count() % 1000000);
  timer.it_value = timer.it_interval;
  if (::setitimer(ITIMER_REAL, &timer, nullptr) != 0) throw std::runtime_error("setitimer failed");
}

}  // namespace

signalstorm::signalstorm(std::chrono::microseconds every) {
  count = 0;
  struct sigaction storm {};
  storm.sa_handler = onalarm;
  sigemptyset(&storm.sa_mask);
  storm.sa_flags = 0;  // no SA_RESTART: interrupted calls fail with EINTR
  if (::sigaction(SIGALRM, &storm, &previous_) != 0) throw std::runtime_error("sigaction failed");
  // Started only after the handler is in place: SIGALRM's default action ends the process.
  settimer(every);
}

signalstorm::~signalstorm() {
  // The timer stops before the old action returns, for the same reason.
  settimer(std::chrono::microseconds(0));
  ::sigaction(SIGALRM, &previous_, nullptr);
}

unsigned long signalstorm::delivered() const { return count.load(); }

}  // namespace testsupport
