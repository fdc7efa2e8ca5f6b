// Making what was written durable.
#include "host/sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace host {

namespace {

bool retried(int (*call)(int), int fd) {
  int rc;
  do {
    rc = call(fd);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

// One thread that runs one sync at a time for synctogether, started at the first and kept for
// the run: a thread started per file would cost a good part of what the joined commit saves.
class helper {
 public:
  ~helper() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  void start(const std::function<bool()>& job) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    job_ = &job;
    finished_ = false;
    wake_.notify_one();
  }

  // The job's result, and its errno.
  bool wait(int& error) {
    std::unique_lock<std::mutex> hold(lock_);
    done_.wait(hold, [this] { return finished_; });
    error = error_;
    return result_;
  }

 private:
  void run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      wake_.wait(hold, [this] { return stopping_ || job_ != nullptr; });
      if (job_ == nullptr) return;
      const std::function<bool()>* job = job_;
      job_ = nullptr;
      hold.unlock();
      bool result = (*job)();
      int error = errno;
      hold.lock();
      result_ = result;
      error_ = error;
      finished_ = true;
      done_.notify_one();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<bool()>* job_ = nullptr;
  bool finished_ = true;
  bool result_ = false;
  int error_ = 0;
  bool stopping_ = false;
  std::thread thread_;  // last: started after, and joined before, the rest is gone
};

// The helper's one job at a time; a caller that finds it busy (another thread's syncs, or a
// sync handed to the helper that itself syncs two) runs both its own syncs one after the other.
std::mutex helperturn;

helper& helperthread() {
  static helper instance;
  return instance;
}

}  // namespace

bool syncdata(const file& f) {
  if (!f.isopen()) {
    errno = EBADF;
    return false;
  }
  return retried(::fdatasync, f.fd());
}

bool syncfolder(const std::string& hostfolder) {
  int fd;
  do {
    fd = ::open(hostfolder.empty() ? "." : hostfolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  file folder(fd);
  return retried(::fsync, folder.fd());
}

bool synctogether(const std::function<bool()>& first, const std::function<bool()>& second) {
  std::unique_lock<std::mutex> turn(helperturn, std::try_to_lock);
  if (!turn.owns_lock()) return first() && second();
  helper& other = helperthread();
  other.start(second);
  bool here = first();
  int hereerror = errno;
  int thereerror = 0;
  bool there = other.wait(thereerror);
  errno = !here ? hereerror : thereerror;
  return here && there;
}

}  // namespace host
