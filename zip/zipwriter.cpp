// Writing a new ZIP archive with its members deflated in parallel (why and layout in zipwriter.h).
#include "zip/zipwriter.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "host/file.h"
#include "host/hostfile.h"
#include "zip/workingcopy.h"
#include "zip/zipformat.h"

namespace zipfile {

namespace {

constexpr std::uint16_t versionneeded = 20;
constexpr std::uint16_t versionmadeby = (3 << 8) | 20;  // Unix, 2.0
constexpr std::uint16_t utf8name = 1 << 11;
constexpr std::uint16_t stored = 0;
constexpr std::uint16_t deflated = 8;
// Values must stay below all ones, which would send a reader to a ZIP64 record.
constexpr std::uint64_t plainlimit = 0xffffffff;
constexpr std::size_t plainmembers = 0xffff;
constexpr std::size_t dictionarysize = 32 * 1024;
constexpr int deflatelevel = 6;  // as pkzip asks of libzip
constexpr unsigned maxthreads = 8;

using bytes = std::vector<std::byte>;

// What the two headers of a member say of it.
struct memberfacts {
  std::uint16_t flags = 0;
  std::uint16_t method = deflated;
  host::dosstamp stamp;
  std::uint32_t crc = 0;
  std::uint64_t packed = 0;      // size as stored
  std::uint64_t size = 0;
  std::uint32_t attributes = 0;  // external: the Unix mode in the high half
  std::uint64_t offset = 0;      // of the local header
};

// Callers have checked that every value is below plainlimit.
std::array<std::byte, localsize> encodelocal(const memberfacts& m, std::size_t namelength) {
  std::array<std::byte, localsize> b{};
  store32(b, 0, localsignature);
  store16(b, 4, versionneeded);
  store16(b, 6, m.flags);
  store16(b, 8, m.method);
  store16(b, 10, m.stamp.time);
  store16(b, 12, m.stamp.date);
  store32(b, 14, m.crc);
  store32(b, 18, static_cast<std::uint32_t>(m.packed));
  store32(b, 22, static_cast<std::uint32_t>(m.size));
  store16(b, 26, static_cast<std::uint16_t>(namelength));
  store16(b, 28, 0);
  return b;
}

std::array<std::byte, centralsize> encodecentral(const memberfacts& m, std::size_t namelength) {
  std::array<std::byte, centralsize> b{};
  store32(b, 0, centralsignature);
  store16(b, 4, versionmadeby);
  store16(b, 6, versionneeded);
  store16(b, 8, m.flags);
  store16(b, 10, m.method);
  store16(b, 12, m.stamp.time);
  store16(b, 14, m.stamp.date);
  store32(b, 16, m.crc);
  store32(b, 20, static_cast<std::uint32_t>(m.packed));
  store32(b, 24, static_cast<std::uint32_t>(m.size));
  store16(b, 28, static_cast<std::uint16_t>(namelength));
  store16(b, 30, 0);
  store16(b, 32, 0);
  store16(b, 34, 0);
  store16(b, 36, 0);
  store32(b, 38, m.attributes);
  store32(b, 42, static_cast<std::uint32_t>(m.offset));
  return b;
}

std::array<std::byte, endsize> encodeend(std::size_t entries, std::uint64_t cdsize, std::uint64_t cdoffset) {
  std::array<std::byte, endsize> b{};
  store32(b, 0, endsignature);
  store16(b, 4, 0);
  store16(b, 6, 0);
  store16(b, 8, static_cast<std::uint16_t>(entries));
  store16(b, 10, static_cast<std::uint16_t>(entries));
  store32(b, 12, static_cast<std::uint32_t>(cdsize));
  store32(b, 16, static_cast<std::uint32_t>(cdoffset));
  store16(b, 20, 0);
  return b;
}

std::span<const std::byte> asbytes(std::string_view text) {
  return std::as_bytes(std::span<const char>(text.data(), text.size()));
}

// One piece of one member: read by the main thread, deflated by a worker, written by the main
// thread, in that order.
struct block {
  std::vector<unsigned char> input;  // the dictionary, then the data
  std::size_t dictionary = 0;        // bytes of input that prime the stream
  std::size_t length = 0;            // bytes of data behind them
  std::size_t member = 0;
  bool first = false;
  bool last = false;
  std::vector<unsigned char> output;
  std::size_t packed = 0;  // bytes of output
  std::uint32_t crc = 0;   // of the data
  bool ok = false;
  bool done = false;  // under the pool's mutex
};

// Deflates one block into its output, ending it on a byte boundary (or ending the stream).
bool deflateblock(z_stream& z, block& b) {
  if (deflateReset(&z) != Z_OK) return false;
  if (b.dictionary > 0 &&
      deflateSetDictionary(&z, b.input.data(), static_cast<uInt>(b.dictionary)) != Z_OK) {
    return false;
  }
  // Room for the sync flush marker beside the bound of a finished stream.
  std::size_t room = deflateBound(&z, static_cast<uLong>(b.length)) + 16;
  if (b.output.size() < room) b.output.resize(room);
  z.next_in = b.input.data() + b.dictionary;
  z.avail_in = static_cast<uInt>(b.length);
  int flush = b.last ? Z_FINISH : Z_SYNC_FLUSH;
  std::size_t have = 0;
  for (;;) {
    z.next_out = b.output.data() + have;
    z.avail_out = static_cast<uInt>(b.output.size() - have);
    int rc = deflate(&z, flush);
    have = b.output.size() - z.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
    // A sync flush is complete when all input is taken and output room was left over.
    if (!b.last && z.avail_in == 0 && z.avail_out > 0) break;
    if (z.avail_out == 0) b.output.resize(b.output.size() * 2);
  }
  b.packed = have;
  b.crc = static_cast<std::uint32_t>(crc32(0, b.input.data() + b.dictionary, static_cast<uInt>(b.length)));
  return true;
}

// A fixed ring of blocks and the threads that deflate them in the order they were handed over.
class deflatepool {
 public:
  deflatepool(unsigned threads, std::size_t window) : slots_(window) {
    for (auto& slot : slots_) slot = std::make_unique<block>();
    try {
      for (unsigned t = 0; t < threads; ++t) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Fewer threads than asked for still deflate every block.
    }
  }
  ~deflatepool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    queued_.notify_all();
    for (auto& worker : workers_) worker.join();
  }
  deflatepool(const deflatepool&) = delete;
  deflatepool& operator=(const deflatepool&) = delete;

  std::size_t threads() const { return workers_.size(); }
  std::size_t window() const { return slots_.size(); }
  // The block of a sequence number; the main thread touches it only while it is not handed over.
  block& slot(std::uint64_t sequence) { return *slots_[sequence % slots_.size()]; }

  // Hands over the next block in sequence, filled by the caller.
  void submit() {
    {
      std::lock_guard lock(mutex_);
      slot(submitted_).done = false;
      ++submitted_;
    }
    queued_.notify_one();
  }

  // The block of a sequence number already handed over, once it is deflated.
  block& waitfor(std::uint64_t sequence) {
    block& b = slot(sequence);
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return b.done; });
    return b;
  }

 private:
  void work() {
    z_stream z{};
    bool ready = deflateInit2(&z, deflatelevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    for (;;) {
      block* b = nullptr;
      {
        std::unique_lock lock(mutex_);
        queued_.wait(lock, [&] { return stopping_ || taken_ < submitted_; });
        if (stopping_) break;
        b = &slot(taken_++);
      }
      bool ok = false;
      try {
        ok = ready && deflateblock(z, *b);
      } catch (const std::exception&) {
        ok = false;
      }
      {
        std::lock_guard lock(mutex_);
        b->ok = ok;
        b->done = true;
      }
      finished_.notify_all();
    }
    if (ready) deflateEnd(&z);
  }

  std::vector<std::unique_ptr<block>> slots_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable finished_;
  std::uint64_t submitted_ = 0;
  std::uint64_t taken_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// Reads the members one block after the other on the main thread.
class memberreader {
 public:
  memberreader(std::span<const zipsource> members, std::vector<memberfacts>& facts,
               std::vector<host::file>& files)
      : members_(members), facts_(facts), files_(files) {}

  bool finished() const { return member_ == members_.size(); }

  // Fills the next block; false when the member cannot be opened or read.
  bool fill(block& b) {
    if (!file_.isopen() && !open()) return false;
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(zipblocksize, length_ - offset_));
    b.input.resize(tail_.size() + want);
    std::copy(tail_.begin(), tail_.end(), b.input.begin());
    b.dictionary = tail_.size();
    // A folder entry has no data to read.
    auto got = want == 0 ? std::optional<std::size_t>(0)
                         : host::readat(file_, offset_,
                                        std::as_writable_bytes(std::span(b.input.data() + b.dictionary, want)));
    if (!got) return false;
    b.length = *got;
    b.member = member_;
    b.first = offset_ == 0;
    offset_ += *got;
    // The length seen on opening is the member's; a file that shrank since ends where it ends.
    b.last = offset_ == length_ || *got < want;
    if (b.last) {
      files_[member_] = std::move(file_);
      tail_.clear();
      ++member_;
    } else {
      std::size_t keep = std::min(dictionarysize, b.length);
      tail_.assign(b.input.end() - static_cast<std::ptrdiff_t>(keep), b.input.end());
    }
    return true;
  }

 private:
  bool open() {
    // Links are not followed even when one has taken a member's place since it was found.
    auto f = host::openhostreadonly(members_[member_].file);
    if (!f) return false;
    auto facts = host::factsof(*f);
    bool folder = isfolderentry(members_[member_].name);
    if (!facts || !(folder ? facts->directory : facts->regular)) return false;
    memberfacts& m = facts_[member_];
    m.stamp = facts->stamp;
    m.attributes = (facts->mode & 0xffff) << 16;
    m.flags = zipnameflags(members_[member_].name);
    length_ = folder ? 0 : facts->length;
    offset_ = 0;
    file_ = std::move(*f);
    return true;
  }

  std::span<const zipsource> members_;
  std::vector<memberfacts>& facts_;
  std::vector<host::file>& files_;  // each member's file, handed on once it is read
  std::size_t member_ = 0;
  host::file file_;
  std::uint64_t length_ = 0;
  std::uint64_t offset_ = 0;
  std::vector<unsigned char> tail_;  // the last 32 KB of the member's previous block
};

// Lays the deflated blocks into the archive in order and completes each member's header.
class archivewriter {
 public:
  archivewriter(const host::file& out, std::span<const zipsource> members, std::vector<memberfacts>& facts,
                std::vector<host::file>& files)
      : out_(out), members_(members), facts_(facts), files_(files) {}

  zipwrite put(const block& b) {
    memberfacts& m = facts_[b.member];
    const std::string& name = members_[b.member].name;
    if (b.first) {
      if (at_ >= plainlimit) return zipwrite::unsuitable;
      m.offset = at_;
      m.crc = 0;
      m.packed = 0;
      m.size = 0;
      if (!writeheader(m, name)) return zipwrite::failed;
      at_ += localsize + name.size();
    }
    if (at_ + b.packed >= plainlimit) return zipwrite::unsuitable;
    if (!host::writeat(out_, at_, std::as_bytes(std::span(b.output.data(), b.packed)))) return zipwrite::failed;
    at_ += b.packed;
    m.packed += b.packed;
    m.crc = static_cast<std::uint32_t>(crc32_combine(m.crc, b.crc, static_cast<z_off_t>(b.length)));
    m.size += b.length;
    if (!b.last) return zipwrite::written;
    if (m.size >= plainlimit) return zipwrite::unsuitable;
    zipwrite done = m.packed >= m.size ? restore(m, name, files_[b.member]) : zipwrite::written;
    if (done != zipwrite::written) return done;
    files_[b.member].close();
    return writeheader(m, name) ? zipwrite::written : zipwrite::failed;
  }

  // The central directory and the end record behind the last member.
  zipwrite finish() {
    bytes cd;
    for (std::size_t i = 0; i < members_.size(); ++i) {
      auto header = encodecentral(facts_[i], members_[i].name.size());
      cd.insert(cd.end(), header.begin(), header.end());
      auto name = asbytes(members_[i].name);
      cd.insert(cd.end(), name.begin(), name.end());
    }
    if (at_ >= plainlimit || cd.size() >= plainlimit || at_ + cd.size() >= plainlimit) return zipwrite::unsuitable;
    auto end = encodeend(members_.size(), cd.size(), at_);
    cd.insert(cd.end(), end.begin(), end.end());
    if (!host::writeat(out_, at_, cd)) return zipwrite::failed;
    return zipwrite::written;
  }

 private:
  bool writeheader(const memberfacts& m, const std::string& name) {
    bytes header(localsize + name.size());
    auto fixed = encodelocal(m, name.size());
    std::copy(fixed.begin(), fixed.end(), header.begin());
    auto raw = asbytes(name);
    std::copy(raw.begin(), raw.end(), header.begin() + localsize);
    return host::writeat(out_, m.offset, header);
  }

  // Deflating made the member no smaller: its data goes in as it is, over the deflated bytes.
  zipwrite restore(memberfacts& m, const std::string& name, const host::file& in) {
    std::uint64_t dataat = m.offset + localsize + name.size();
    std::vector<std::byte> buffer(zipblocksize);
    std::uint64_t copied = 0;
    std::uint32_t crc = 0;
    while (copied < m.size) {
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), m.size - copied));
      auto got = host::readat(in, copied, std::span(buffer.data(), want));
      if (!got) return zipwrite::failed;
      if (*got == 0) break;
      if (!host::writeat(out_, dataat + copied, std::span(buffer.data(), *got))) return zipwrite::failed;
      crc = static_cast<std::uint32_t>(
          crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(*got)));
      copied += *got;
    }
    // The same bytes as were deflated, unless the file changed meanwhile: then what was copied.
    m.method = stored;
    m.crc = crc;
    m.size = copied;
    m.packed = copied;
    at_ = dataat + copied;
    return host::truncateto(out_, at_) ? zipwrite::written : zipwrite::failed;
  }

  const host::file& out_;
  std::span<const zipsource> members_;
  std::vector<memberfacts>& facts_;
  std::vector<host::file>& files_;
  std::uint64_t at_ = 0;
};

unsigned threadsfor(std::span<const zipsource> members, unsigned asked) {
  namespace fs = std::filesystem;
  unsigned threads = asked;
  if (threads == 0) {
    threads = std::clamp(std::thread::hardware_concurrency(), 1u, maxthreads);
    // No more threads than there are blocks to deflate.
    std::uint64_t blocks = 0;
    for (const auto& m : members) {
      std::error_code ec;
      std::uint64_t size = isfolderentry(m.name) ? 0 : fs::file_size(m.file, ec);
      if (ec) size = 0;
      blocks += std::max<std::uint64_t>(1, (size + zipblocksize - 1) / zipblocksize);
      if (blocks >= threads) break;
    }
    threads = static_cast<unsigned>(std::min<std::uint64_t>(threads, blocks));
  }
  return std::max(threads, 1u);
}

zipwrite write(const std::string& archivepath, std::span<const zipsource> members, const writeoptions& options) {
  if (members.empty() || members.size() >= plainmembers) return zipwrite::unsuitable;
  for (const auto& m : members) {
    if (m.name.empty() || m.name.size() > 0xffff) return zipwrite::unsuitable;
  }
  unsigned threads = threadsfor(members, options.threads);
  workingcopy archive(archivepath, usablefolder(archivepath, options.tempfolder));
  if (!archive.file().isopen()) return zipwrite::failed;

  std::vector<memberfacts> facts(members.size());
  std::vector<host::file> files(members.size());
  memberreader reader(members, facts, files);
  archivewriter writer(archive.file(), members, facts, files);
  {
    // Enough blocks in flight to keep every thread busy while the main thread writes.
    deflatepool pool(threads, 2 * threads + 2);
    if (pool.threads() == 0) return zipwrite::unsuitable;
    std::uint64_t read = 0;
    std::uint64_t written = 0;
    for (;;) {
      while (!reader.finished() && read - written < pool.window()) {
        if (!reader.fill(pool.slot(read))) return zipwrite::failed;
        pool.submit();
        ++read;
      }
      if (written == read) break;
      const block& b = pool.waitfor(written);
      if (!b.ok) return zipwrite::failed;
      if (zipwrite done = writer.put(b); done != zipwrite::written) return done;
      ++written;
    }
  }
  if (zipwrite done = writer.finish(); done != zipwrite::written) return done;
  return archive.commit(archivepath) ? zipwrite::written : zipwrite::failed;
}

}  // namespace

zipwrite writenewzip(const std::string& archivepath, std::span<const zipsource> members,
                     const writeoptions& options) {
  try {
    return write(archivepath, members, options);
  } catch (const std::exception&) {
    return zipwrite::failed;  // out of memory; the temporary file is gone with the stack
  }
}

std::uint16_t zipnameflags(std::string_view name) {
  bool multibyte = false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    unsigned c = static_cast<unsigned char>(name[i]);
    // What libzip counts as ASCII: printable characters, DEL, tab, line feed, carriage return.
    if ((c > 31 && c < 128) || c == '\r' || c == '\n' || c == '\t') continue;
    std::size_t following;
    if ((c & 0xe0) == 0xc0) {
      following = 1;
    } else if ((c & 0xf0) == 0xe0) {
      following = 2;
    } else if ((c & 0xf8) == 0xf0) {
      following = 3;
    } else {
      return 0;
    }
    if (i + following >= name.size()) return 0;
    for (std::size_t j = 1; j <= following; ++j) {
      if ((static_cast<unsigned char>(name[i + j]) & 0xc0) != 0x80) return 0;
    }
    i += following;
    multibyte = true;
  }
  return multibyte ? utf8name : 0;
}

}  // namespace zipfile
