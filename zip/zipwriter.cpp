// Writing a new ZIP archive with its members deflated in parallel (why and layout in zipwriter.h).
#include "zip/zipwriter.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

#include "host/crc32.h"
#include "host/file.h"
#include "host/folderentries.h"
#include "host/hostfile.h"
#include "host/process.h"
#include "zip/deflatepool.h"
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

using bytes = std::vector<std::byte>;

// What the two headers of a member say of it.
struct memberfacts {
  std::uint16_t flags = 0;
  std::uint16_t method = deflated;
  host::dosstamp stamp;
  std::uint32_t crc = 0;
  std::uint64_t packed = 0;  // size as stored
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

std::array<std::byte, endsize> encodeend(std::size_t entries, std::uint64_t cdsize,
                                         std::uint64_t cdoffset) {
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
    b.member = member_;
    b.ahead = false;
    if (ahead_) {
      // Deflated ahead: the stream made then stands for the member once its bytes, read here, are
      // found to be the same (see block::ahead).
      b.output.swap(ahead_->output);
      b.packed = ahead_->packed;
      b.crc = ahead_->crc;
      b.ahead = true;
      ahead_.reset();
    }
    // The last block takes what is left.
    std::uint64_t left = length_ - offset_;
    std::size_t want =
        static_cast<std::size_t>(blocksleft_ > 1 ? std::min<std::uint64_t>(piece_, left) : left);
    --blocksleft_;
    b.input.resize(want);
    // A folder entry has no data to read.
    auto got = want == 0 ? host::result<std::size_t>(0)
                         : host::readat(file_, offset_,
                                        std::as_writable_bytes(std::span(b.input.data(), want)));
    if (!got) return false;
    b.length = *got;
    if (*got != length_) b.ahead = false;  // shrunk since: not what was deflated ahead
    b.first = offset_ == 0;
    offset_ += *got;
    // The length seen on opening is the member's; a file that shrank since ends where it ends.
    b.last = offset_ == length_ || *got < want;
    if (b.last) {
      files_[member_] = std::move(file_);
      ++member_;
    }
    return true;
  }

 private:
  bool open() {
    // Links are not followed even when one has taken a member's place since it was found.
    const zipsource& source = members_[member_];
    auto f = source.within != nullptr ? host::openbeneath(*source.within, source.file)
                                      : host::openhostreadonly(source.file);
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
    blockcut cut = cutintoblocks(length_);
    piece_ = cut.length;
    blocksleft_ = cut.count;
    // A whole member may have been deflated ahead, and is if it is still the file it was then.
    ahead_.reset();
    if (!folder && cut.count == 1) ahead_ = takeahead(*facts);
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
  std::size_t piece_ = 0;              // length of each block but the last
  std::uint64_t blocksleft_ = 0;       // of the member, this one included
  std::optional<deflatedfile> ahead_;  // what was deflated of the member ahead
};

// Lays the deflated blocks into the archive in order and completes each member's header.
class archivewriter {
 public:
  archivewriter(const host::file& out, std::span<const zipsource> members,
                std::vector<memberfacts>& facts, std::vector<host::file>& files)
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
      at_ += localsize + name.size();
      if (b.last) return putwhole(m, name, b);
      if (!writeheader(m, name)) return zipwrite::failed;
    }
    if (at_ + b.packed >= plainlimit) return zipwrite::unsuitable;
    if (!host::writeat(out_, at_, std::as_bytes(std::span(b.output.data(), b.packed))))
      return zipwrite::failed;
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
    if (at_ >= plainlimit || cd.size() >= plainlimit || at_ + cd.size() >= plainlimit)
      return zipwrite::unsuitable;
    auto end = encodeend(members_.size(), cd.size(), at_);
    cd.insert(cd.end(), end.begin(), end.end());
    if (!host::writeat(out_, at_, cd)) return zipwrite::failed;
    return zipwrite::written;
  }

 private:
  host::status writeheader(const memberfacts& m, const std::string& name) {
    bytes header(localsize + name.size());
    auto fixed = encodelocal(m, name.size());
    std::copy(fixed.begin(), fixed.end(), header.begin());
    auto raw = asbytes(name);
    std::copy(raw.begin(), raw.end(), header.begin() + localsize);
    return host::writeat(out_, m.offset, header);
  }

  // A member of one block: its header, with every value known, and its data, deflated or, when
  // deflating made it no smaller, as it is.
  zipwrite putwhole(memberfacts& m, const std::string& name, const block& b) {
    bool store = b.packed >= b.length;
    auto data = store ? std::span(b.input.data(), b.length) : std::span(b.output.data(), b.packed);
    if (at_ + data.size() >= plainlimit) return zipwrite::unsuitable;
    m.method = store ? stored : deflated;
    m.crc = b.crc;
    m.size = b.length;
    m.packed = data.size();
    if (!writeheader(m, name) || !host::writeat(out_, at_, std::as_bytes(data)))
      return zipwrite::failed;
    at_ += data.size();
    files_[b.member].close();
    return zipwrite::written;
  }

  // Deflating made a member of several blocks no smaller: its data goes in as it is, over the
  // deflated bytes.
  zipwrite restore(memberfacts& m, const std::string& name, const host::file& in) {
    std::uint64_t dataat = m.offset + localsize + name.size();
    std::vector<std::byte> buffer(zipblocksize);
    std::uint64_t copied = 0;
    std::uint32_t crc = 0;
    while (copied < m.size) {
      std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), m.size - copied));
      auto got = host::readat(in, copied, std::span(buffer.data(), want));
      if (!got) return zipwrite::failed;
      if (*got == 0) break;
      if (!host::writeat(out_, dataat + copied, std::span(buffer.data(), *got)))
        return zipwrite::failed;
      crc = host::crc32of(std::span(buffer.data(), *got), crc);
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

unsigned threadsfor(unsigned asked) {
  if (asked != 0) return asked;
  return std::clamp(host::usablecores(), 1u, zipmostblocks);
}

zipwrite write(const std::string& archivepath, std::span<const zipsource> members,
               const writeoptions& options) {
  if (members.empty() || members.size() >= plainmembers) return zipwrite::unsuitable;
  for (const auto& m : members) {
    if (m.name.empty() || m.name.size() > 0xffff) return zipwrite::unsuitable;
  }
  std::optional<workingcopy> made;
  if (options.tempwithin != nullptr && usablefolder(archivepath, *options.tempwithin)) {
    made.emplace(archivepath, *options.tempwithin);
  } else {
    made.emplace(archivepath, usablefolder(archivepath, options.tempfolder));
  }
  workingcopy& archive = *made;
  if (!archive.file().isopen()) return zipwrite::failed;

  std::vector<memberfacts> facts(members.size());
  std::vector<host::file> files(members.size());
  memberreader reader(members, facts, files);
  archivewriter writer(archive.file(), members, facts, files);
  {
    std::unique_lock<std::mutex> hold;
    deflatepool& pool = sharedpool(threadsfor(options.threads), hold);
    if (pool.threads() == 0) return zipwrite::unsuitable;
    // However this archive ends, the next one finds the ring free.
    struct settler {
      deflatepool& pool;
      ~settler() { pool.settle(); }
    } settled{pool};
    const std::uint64_t first = pool.next();
    std::uint64_t read = first;
    std::uint64_t written = first;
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
  return archive.commit(archivepath, options.written) ? zipwrite::written : zipwrite::failed;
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

blockcut cutintoblocks(std::uint64_t length) {
  // Every block but the last is walked once more after it is deflated (blockdeflater.cpp), which
  // costs about a fifth of deflating it: those blocks are shorter by that much, so that all of a
  // member's blocks are done at about the same time. Of count blocks each but the last then holds
  // 5 / (5 count + 1) of the member, and none may be shorter than zipshortestblock.
  std::uint64_t fit =
      5 * length >= zipshortestblock ? (5 * length - zipshortestblock) / (5 * zipshortestblock) : 0;
  std::uint64_t count = std::max<std::uint64_t>((length + zipblocksize - 1) / zipblocksize,
                                                std::min<std::uint64_t>(zipmostblocks, fit));
  if (count <= 1) return {1, static_cast<std::size_t>(length)};
  return {count, static_cast<std::size_t>((5 * length + 5 * count) / (5 * count + 1))};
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
