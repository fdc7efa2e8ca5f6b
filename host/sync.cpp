// Making what was written durable.
#include "host/sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace host {

namespace {

status retried(int (*call)(int), int fd) {
  int rc;
  do {
    rc = call(fd);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return lasterror();
  return {};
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

  void start(const std::function<status()>& job) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    job_ = &job;
    finished_ = false;
    wake_.notify_one();
  }

  status wait() {
    std::unique_lock<std::mutex> hold(lock_);
    done_.wait(hold, [this] { return finished_; });
    return result_;
  }

 private:
  void run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      wake_.wait(hold, [this] { return stopping_ || job_ != nullptr; });
      if (job_ == nullptr) return;
      const std::function<status()>* job = job_;
      job_ = nullptr;
      hold.unlock();
      status done = (*job)();
      hold.lock();
      result_ = done;
      finished_ = true;
      done_.notify_one();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<status()>* job_ = nullptr;
  bool finished_ = true;
  status result_;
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

status syncdata(const file& f) {
  if (!f.isopen()) return failure{EBADF};
  return retried(::fdatasync, f.fd());
}

void startwriteout(const file& f) {
  if (!f.isopen()) return;
  int rc;
  do {
    rc = ::sync_file_range(f.fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
  } while (rc != 0 && errno == EINTR);
}

std::vector<status> syncdataall(const std::vector<const file*>& files) {
  std::vector<status> outcomes(files.size());
  // A few syncs waiting together are enough for the journal to gather them; more threads only
  // cost their starting.
  constexpr std::size_t mostthreads = 8;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t at; (at = next.fetch_add(1)) < files.size();) {
      outcomes[at] = syncdata(*files[at]);
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t more = 1; more < std::min(mostthreads, files.size()); ++more) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no thread to be had: fewer syncs wait together, and all are still made
    }
  }
  work();
  for (std::thread& thread : threads) thread.join();
  return outcomes;
}

status syncfolder(const std::string& hostfolder) {
  int fd;
  do {
    fd = ::open(hostfolder.empty() ? "." : hostfolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return lasterror();
  file folder(fd);
  return retried(::fsync, folder.fd());
}

status syncfolder(const file& folder) {
  if (!folder.isopen()) return failure{EBADF};
  return retried(::fsync, folder.fd());
}

status synctogether(const std::function<status()>& first, const std::function<status()>& second) {
  std::unique_lock<std::mutex> turn(helperturn, std::try_to_lock);
  if (!turn.owns_lock()) {
    status here = first();
    if (!here) return here;
    return second();
  }
  helper& other = helperthread();
  other.start(second);
  status here = first();
  status there = other.wait();
  return !here ? here : there;
}

}  // namespace host
