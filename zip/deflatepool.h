#pragma once
// The threads that deflate: the blocks of the archive being written (zipwriter.h), and, while
// they have none of those, whole files asked for ahead of the archive that will hold them
// (deflateahead.h). The pool outlives one archive; what was deflated ahead outlives a pool.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "host/filefacts.h"

namespace zipfile {

// One piece of one member: read by the main thread, deflated by a worker, written by the main
// thread, in that order.
struct block {
  std::vector<unsigned char> input;
  std::size_t length = 0;  // bytes of data in input
  std::size_t member = 0;
  bool first = false;
  bool last = false;
  // A whole member deflated ahead: output, packed and crc are filled in from what was made of
  // it then, and the worker only finds that input is still what it was deflated from (the same
  // CRC); if it is not, it is deflated here as any block.
  bool ahead = false;
  std::vector<unsigned char> output;
  std::size_t packed = 0;  // bytes of output; length or more when the data is to be stored
  std::uint32_t crc = 0;   // of the data
  bool ok = false;
  bool done = false;  // under the pool's mutex
};

// A whole file deflated ahead into one stream that ends with its data.
struct deflatedfile {
  std::vector<unsigned char> output;  // empty when deflating did not make the file smaller
  std::size_t packed = 0;             // bytes of output, or the file's length when it is stored
  std::uint32_t crc = 0;
};

// A fixed ring of blocks and the threads that deflate them in the order they were handed over.
// The pool outlives one archive (see sharedpool): sequence numbers run on from one to the next.
class deflatepool {
 public:
  deflatepool(unsigned threads, std::size_t window);
  ~deflatepool();
  deflatepool(const deflatepool&) = delete;
  deflatepool& operator=(const deflatepool&) = delete;

  unsigned asked() const { return asked_; }
  std::size_t threads() const { return workers_.size(); }
  std::size_t window() const { return slots_.size(); }
  // The sequence number the next block handed over gets.
  std::uint64_t next() const { return submitted_; }
  // The block of a sequence number; the main thread touches it only while it is not handed over.
  block& slot(std::uint64_t sequence) { return *slots_[sequence % slots_.size()]; }

  // Hands over the next block in sequence, filled by the caller.
  void submit();
  // The block of a sequence number already handed over, once it is deflated.
  block& waitfor(std::uint64_t sequence);
  // Waits until no block handed over is in a worker's hands; those not yet begun are dropped.
  // The ring is then free for the next archive.
  void settle();
  // Has an idle worker look for files to deflate ahead.
  void wake();

 private:
  void work();

  std::vector<std::unique_ptr<block>> slots_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable finished_;
  std::uint64_t submitted_ = 0;
  std::uint64_t taken_ = 0;
  unsigned busy_ = 0;  // blocks being deflated
  unsigned asked_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// The pool of the threads asked for, made on first use and kept for the next archive. The caller
// holds the lock for as long as it uses the pool: one archive at a time is written through it.
deflatepool& sharedpool(unsigned threads, std::unique_lock<std::mutex>& hold);

// For the writer: what was deflated ahead of the file that facts describe (just taken from an
// open handle), once any deflating of it under way has ended; nullopt when nothing was, or the
// file is no longer exactly the file that was. Either way the file is forgotten.
std::optional<deflatedfile> takeahead(const host::filefacts& facts);

// For tests: waits until no file asked for ahead is waiting or being deflated, or returns at once
// while no pool has been made in this process (files wait for the first archive's pool).
void awaitahead();

}  // namespace zipfile
