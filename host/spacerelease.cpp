// Removing files without waiting for their storage to be given back.
#include "host/spacerelease.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace host {

namespace {

// Closes descriptors of removed files on a thread of its own, oldest first.
class releaser {
 public:
  ~releaser() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  void add(int fd) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      // A bounded number of descriptors is held: past it the caller closes, and waits, itself.
      if (pending_.size() < maxpending) {
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        pending_.push_back(fd);
        fd = -1;
      }
    }
    if (fd >= 0) {
      ::close(fd);
      noterelease();
    } else {
      wake_.notify_one();
    }
  }

  bool recently() const {
    auto last = std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(lastrelease_.load()));
    return lastrelease_.load() != 0 &&
           std::chrono::steady_clock::now() - last < std::chrono::seconds(1);
  }

  bool await() {
    std::unique_lock<std::mutex> hold(lock_);
    bool waited = !pending_.empty() || closing_;
    done_.wait(hold, [this] { return pending_.empty() && !closing_; });
    return waited;
  }

 private:
  static constexpr std::size_t maxpending = 64;

  void noterelease() {
    lastrelease_.store(std::chrono::steady_clock::now().time_since_epoch().count());
  }

  void run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      wake_.wait(hold, [this] { return stopping_ || !pending_.empty(); });
      if (pending_.empty()) return;  // stopping, and nothing left to close
      int fd = pending_.front();
      pending_.pop_front();
      closing_ = true;
      hold.unlock();
      ::close(fd);  // the last descriptor: the file's blocks are freed here
      noterelease();
      hold.lock();
      closing_ = false;
      if (pending_.empty()) done_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<int> pending_;
  bool closing_ = false;
  bool stopping_ = false;
  std::atomic<std::chrono::steady_clock::rep> lastrelease_{0};  // when a close last gave space back
  std::thread thread_;  // last: started after, and joined before, the rest is gone
};

releaser& releases() {
  static releaser instance;
  return instance;
}

}  // namespace

status removereleasinglater(const std::string& path) {
  // Opening has no effect on an ordinary file; the flags keep it so should the name have become
  // a link, a FIFO or a device meanwhile. A file that cannot be opened is removed the plain way.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (::unlink(path.c_str()) != 0) {
    failure why = lasterror();
    if (fd >= 0) ::close(fd);
    return why;
  }
  if (fd >= 0) releaselater(fd);
  return {};
}

void releaselater(int fd) { releases().add(fd); }

bool awaitreleases() { return releases().await(); }

bool releasedrecently() { return releases().recently(); }

}  // namespace host
