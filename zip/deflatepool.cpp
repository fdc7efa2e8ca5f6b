// The threads that deflate a new archive's blocks and, when they have none, files ahead of their
// archive (why in deflatepool.h and deflateahead.h).
#include "zip/deflatepool.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "host/crc32.h"
#include "host/file.h"
#include "host/hostfile.h"
#include "zip/blockdeflater.h"
#include "zip/deflateahead.h"
#include "zip/zipwriter.h"

namespace zipfile {

namespace {

// A file asked for ahead, from the asking to its taking by the writer.
struct aheadfile {
  enum class state { queued, working, done, failed };
  std::string tag;
  host::file file;        // open from the asking until it has been read
  host::filefacts facts;  // as they were when it was opened
  state is = state::queued;
  bool forgotten = false;  // while working: dropped once done
  deflatedfile result;
};

// The files asked for ahead, in the order asked, for every pool in turn: a pool made anew for
// another number of threads finds them here. Guarded by its own mutex, never held while a pool's
// is taken; the workers of a pool see how many wait through the count alone.
class aheadstore {
 public:
  void add(const std::string& tag, std::span<const std::string> paths) {
    // Opened before the lock is taken, and without waiting: something put in a file's place
    // (a FIFO, a file under another's lease) is passed over, and holds up nobody.
    std::vector<std::pair<host::file, host::filefacts>> opened;
    for (const std::string& path : paths) {
      auto f = host::openhostreadonlynowait(path);
      if (!f) continue;
      auto facts = host::factsof(*f);
      if (!facts || !facts->regular || facts->length == 0 ||
          cutintoblocks(facts->length).count != 1)
        continue;
      opened.emplace_back(std::move(*f), *facts);
    }
    std::lock_guard lock(mutex_);
    ownedhere();
    for (auto& one : opened) {
      const host::filefacts& facts = one.second;
      if (held_ + facts.length > aheadbytes) continue;
      if (std::any_of(files_.begin(), files_.end(),
                      [&](const auto& a) { return a->facts.samefile(facts); }))
        continue;
      auto a = std::make_unique<aheadfile>();
      a->tag = tag;
      a->file = std::move(one.first);
      a->facts = facts;
      files_.push_back(std::move(a));
      held_ += facts.length;
      ++waiting_;
    }
  }

  void forget(const std::string& tag) {
    std::lock_guard lock(mutex_);
    ownedhere();
    for (auto it = files_.begin(); it != files_.end();) {
      if ((*it)->tag != tag) {
        ++it;
      } else if ((*it)->is == aheadfile::state::working) {
        (*it)->forgotten = true;
        ++it;
      } else {
        it = drop(it);
      }
    }
  }

  bool waiting() const { return waiting_.load() != 0; }

  // Deflates the first file waiting, if any is, with a worker's deflater and buffers.
  void deflateone(blockdeflater& d, std::vector<unsigned char>& input,
                  std::vector<unsigned char>& output) {
    aheadfile* a = nullptr;
    {
      std::lock_guard lock(mutex_);
      ownedhere();
      auto it = std::find_if(files_.begin(), files_.end(),
                             [](const auto& f) { return f->is == aheadfile::state::queued; });
      if (it == files_.end()) return;
      a = it->get();
      a->is = aheadfile::state::working;
      --waiting_;
    }
    // Its entry stays where it is while it is working: only forget marks it, and take waits.
    deflatedfile result;
    bool ok = deflatewhole(*a, d, input, output, result);
    a->file.close();
    std::lock_guard lock(mutex_);
    a->is = ok ? aheadfile::state::done : aheadfile::state::failed;
    a->result = std::move(result);
    if (a->forgotten) {
      drop(std::find_if(files_.begin(), files_.end(), [&](const auto& f) { return f.get() == a; }));
    }
    changed_.notify_all();
  }

  // Until no file waits or is being deflated; at once while no pool has threads to do it.
  void await(const std::atomic<bool>& deflating) {
    std::unique_lock lock(mutex_);
    ownedhere();
    changed_.wait(lock, [&] {
      return !deflating.load() || std::none_of(files_.begin(), files_.end(), [](const auto& f) {
        return f->is == aheadfile::state::queued || f->is == aheadfile::state::working;
      });
    });
  }

  std::optional<deflatedfile> take(const host::filefacts& facts) {
    std::unique_lock lock(mutex_);
    ownedhere();
    for (;;) {
      auto it = std::find_if(files_.begin(), files_.end(),
                             [&](const auto& f) { return f->facts.samefile(facts); });
      if (it == files_.end()) return std::nullopt;
      if ((*it)->is == aheadfile::state::working) {
        changed_.wait(lock);
        continue;  // it may be gone since
      }
      std::optional<deflatedfile> found;
      if ((*it)->is == aheadfile::state::done && facts.unchangedsince((*it)->facts))
        found = std::move((*it)->result);
      drop(it);
      return found;
    }
  }

 private:
  using entries = std::deque<std::unique_ptr<aheadfile>>;

  // Read whole, unchanged while it was read, then deflated as the writer deflates a member of one
  // block: the same bytes give the same stream.
  static bool deflatewhole(const aheadfile& a, blockdeflater& d, std::vector<unsigned char>& input,
                           std::vector<unsigned char>& output, deflatedfile& result) {
    try {
      auto length = static_cast<std::size_t>(a.facts.length);
      input.resize(length);
      for (std::size_t at = 0; at < length;) {
        auto got = host::readat(a.file, at, std::as_writable_bytes(std::span(input).subspan(at)));
        if (!got || *got == 0) return false;
        at += *got;
      }
      auto after = host::factsof(a.file);
      if (!after || !after->unchangedsince(a.facts) || !d.ready()) return false;
      std::size_t packed = d.deflate(input, true, output);
      if (packed == 0) return false;
      result.crc = host::crc32of(std::as_bytes(std::span(input)));
      if (packed < length) {
        result.output.assign(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(packed));
        result.packed = packed;
      } else {
        result.packed = length;
      }
      return true;
    } catch (const std::exception&) {
      return false;  // out of memory: the writer deflates it
    }
  }

  entries::iterator drop(entries::iterator it) {
    if ((*it)->is == aheadfile::state::queued) --waiting_;
    held_ -= (*it)->facts.length;
    return files_.erase(it);
  }

  // A child forked since has none of the threads that were deflating: what was asked for is
  // forgotten there.
  void ownedhere() {
    if (owner_ == host::processid()) return;
    owner_ = host::processid();
    files_.clear();
    held_ = 0;
    waiting_ = 0;
  }

  std::mutex mutex_;
  std::condition_variable changed_;  // a file's deflating has ended
  entries files_;
  std::uint64_t held_ = 0;  // bytes of the files in files_
  std::atomic<std::size_t> waiting_ = 0;
  unsigned owner_ = 0;
};

// Made before the pool and so gone after it: at the end of the process the pool's destructor
// lets a worker finish the file it is deflating before the files are gone.
aheadstore aheadfiles;

aheadstore& store() { return aheadfiles; }

// The pool of sharedpool, guarded for deflateahead, which wakes it without waiting for the
// archive being written.
std::mutex poolslock;
std::unique_ptr<deflatepool> pool;
unsigned poolowner = 0;                 // the process whose threads the pool holds
std::atomic<bool> poolthreads = false;  // the pool has threads in this process

}  // namespace

deflatepool::deflatepool(unsigned threads, std::size_t window) : slots_(window) {
  for (auto& slot : slots_) slot = std::make_unique<block>();
  try {
    for (unsigned t = 0; t < threads; ++t) workers_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // Fewer threads than asked for still deflate every block.
  }
  asked_ = threads;
}

deflatepool::~deflatepool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void deflatepool::submit() {
  {
    std::lock_guard lock(mutex_);
    slot(submitted_).done = false;
    ++submitted_;
  }
  queued_.notify_one();
}

block& deflatepool::waitfor(std::uint64_t sequence) {
  block& b = slot(sequence);
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] { return b.done; });
  return b;
}

void deflatepool::settle() {
  std::unique_lock lock(mutex_);
  for (std::uint64_t s = taken_; s < submitted_; ++s) {
    slot(s).ok = false;
    slot(s).done = true;
  }
  taken_ = submitted_;
  finished_.wait(lock, [&] { return busy_ == 0; });
}

void deflatepool::wake() {
  { std::lock_guard lock(mutex_); }
  queued_.notify_all();
}

void deflatepool::work() {
  blockdeflater d;
  bool ready = d.ready();
  std::vector<unsigned char> aheadinput, aheadoutput;
  for (;;) {
    block* b = nullptr;
    {
      std::unique_lock lock(mutex_);
      queued_.wait(lock, [&] { return stopping_ || taken_ < submitted_ || store().waiting(); });
      if (stopping_) break;
      // The archive being written goes first; files ahead only while it has nothing to deflate.
      if (taken_ < submitted_) {
        b = &slot(taken_++);
        ++busy_;
      }
    }
    if (b == nullptr) {
      store().deflateone(d, aheadinput, aheadoutput);
      continue;
    }
    bool ok = false;
    try {
      auto data = std::span(b->input.data(), b->length);
      std::uint32_t crc = host::crc32of(std::as_bytes(data));
      if (b->ahead && crc == b->crc) {
        ok = true;
      } else {
        b->packed = ready ? d.deflate(data, b->last, b->output) : 0;
        b->crc = crc;
        ok = b->packed != 0;
      }
    } catch (const std::exception&) {
      ok = false;
    }
    {
      std::lock_guard lock(mutex_);
      b->ok = ok;
      b->done = true;
      --busy_;
    }
    finished_.notify_all();
  }
}

// Starting and ending eight threads, and mapping and unmapping their stacks and compressors, cost
// 4 ms an archive on the 15-core machine the repack was measured on (each unmapping interrupts
// every core the process ran on), as much as deflating the members of a 300 KB archive.
deflatepool& sharedpool(unsigned threads, std::unique_lock<std::mutex>& hold) {
  static std::mutex inuse;
  hold = std::unique_lock(inuse);
  std::lock_guard lock(poolslock);
  // A child forked since has none of them: its own pool is made, and the parent's left alone.
  if (pool && poolowner != host::processid()) {
    static_cast<void>(pool.release());
    poolthreads = false;
  }
  poolowner = host::processid();
  // One that got no thread at all (a moment's shortage) is made again rather than kept.
  if (!pool || pool->asked() != threads || pool->threads() == 0) {
    pool.reset();
    // Enough blocks in flight to keep every thread busy while the main thread writes.
    pool = std::make_unique<deflatepool>(threads, 2 * threads + 2);
  }
  poolthreads = pool->threads() != 0;
  return *pool;
}

std::optional<deflatedfile> takeahead(const host::filefacts& facts) { return store().take(facts); }

void deflateahead(const std::string& tag, std::span<const std::string> files) {
  store().add(tag, files);
  // Without a pool yet, the first archive written makes one, whose threads find the files.
  std::lock_guard lock(poolslock);
  if (pool && poolowner == host::processid()) pool->wake();
}

void forgetahead(const std::string& tag) { store().forget(tag); }

void awaitahead() { store().await(poolthreads); }

}  // namespace zipfile
