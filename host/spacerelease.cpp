// Removing files without waiting for their storage to be given back.
#include "host/spacerelease.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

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
    } else {
      wake_.notify_one();
    }
  }

  bool await() {
    std::unique_lock<std::mutex> hold(lock_);
    bool waited = !pending_.empty() || closing_;
    done_.wait(hold, [this] { return pending_.empty() && !closing_; });
    return waited;
  }

 private:
  static constexpr std::size_t maxpending = 64;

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
  std::thread thread_;  // last: started after, and joined before, the rest is gone
};

releaser& releases() {
  static releaser instance;
  return instance;
}

}  // namespace

bool removereleasinglater(const std::string& path) {
  // Opening has no effect on an ordinary file; the flags keep it so should the name have become
  // a link, a FIFO or a device meanwhile. A file that cannot be opened is removed the plain way.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (::unlink(path.c_str()) != 0) {
    int error = errno;
    if (fd >= 0) ::close(fd);
    errno = error;
    return false;
  }
  if (fd >= 0) releaselater(fd);
  return true;
}

void releaselater(int fd) { releases().add(fd); }

bool awaitreleases() { return releases().await(); }

}  // namespace host
