/*
 * Turns changes into bytes and back. encode lays out one change as a fixed 61-byte head followed
 * by its three strings, and readlog walks a whole file of such records, each record's length
 * leading to the next. Both use the same literal byte positions, so a field moved in one must be
 * moved in the other. describe works on a change in memory and does not touch the bytes.
 */
#include "tests/crash/changelog.h"

#include <cstddef>
#include <fstream>
#include <iterator>
#include <span>
#include <stdexcept>

#include "host/littleendian.h"

namespace crash {

namespace {

// The last fixed field, the length of data, takes bytes 57 to 60, so the strings begin at 61.
constexpr std::size_t headersize = 61;

std::span<std::byte> bytesof(std::string& s) {
  return {reinterpret_cast<std::byte*>(s.data()), s.size()};
}

std::span<const std::byte> bytesof(const std::string& s) {
  return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

// The low half goes first, at the lower position, so that the eight bytes together are
// little-endian as each half is.
void store64(std::span<std::byte> b, std::size_t at, std::uint64_t v) {
  host::store32(b, at, static_cast<std::uint32_t>(v));
  host::store32(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}

std::uint64_t load64(std::span<const std::byte> b, std::size_t at) {
  // The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
  return host::load32(b, at) | static_cast<std::uint64_t>(host::load32(b, at + 4)) << 32;
}

const char* kindname(changekind k) {
  switch (k) {
    case changekind::create: return "create";
    case changekind::mkdir: return "mkdir";
    case changekind::symlink: return "symlink";
    case changekind::link: return "link";
    case changekind::rename: return "rename";
    case changekind::unlink: return "unlink";
    case changekind::rmdir: return "rmdir";
    case changekind::write: return "write";
    case changekind::truncate: return "truncate";
    case changekind::setattr: return "setattr";
    case changekind::fsync: return "fsync";
    case changekind::fdatasync: return "fdatasync";
    case changekind::fsyncdir: return "fsyncdir";
  }
  return "?";
}

}  // namespace

std::string encode(const change& c) {
  // The record has its full size from the start, so every store lands inside it, and the three
  // replace calls below swap equal lengths and move nothing.
  std::string record(headersize + c.path.size() + c.path2.size() + c.data.size(), '\0');
  auto b = bytesof(record);
  host::store32(b, 0, static_cast<std::uint32_t>(record.size()));
  b[4] = static_cast<std::byte>(c.kind);
  store64(b, 5, c.ino);
  store64(b, 13, static_cast<std::uint64_t>(c.offset));
  host::store32(b, 21, c.mode);
  host::store32(b, 25, c.flags);
  host::store32(b, 29, c.uid);
  host::store32(b, 33, c.gid);
  store64(b, 37, static_cast<std::uint64_t>(c.mtime));
  host::store32(b, 45, c.mtimensec);
  host::store32(b, 49, static_cast<std::uint32_t>(c.path.size()));
  host::store32(b, 53, static_cast<std::uint32_t>(c.path2.size()));
  host::store32(b, 57, static_cast<std::uint32_t>(c.data.size()));
  record.replace(headersize, c.path.size(), c.path);
  record.replace(headersize + c.path.size(), c.path2.size(), c.path2);
  record.replace(headersize + c.path.size() + c.path2.size(), c.data.size(), c.data);
  return record;
}

std::vector<change> readlog(const std::filesystem::path& log) {
  std::ifstream in(log, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the change log " + log.string());
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto all = bytesof(text);
  std::vector<change> changes;
  for (std::size_t at = 0; at < text.size();) {
    // With fewer than 61 bytes left the loads below would run past the end. A log cut off inside a
    // record's strings passes here and is caught by the length test further down.
    if (text.size() - at < headersize)
      throw std::runtime_error("a torn record ends the change log");
    const auto b = all.subspan(at);
    const std::size_t length = host::load32(b, 0);
    change c;
    c.kind = static_cast<changekind>(b[4]);
    c.ino = load64(b, 5);
    c.offset = static_cast<std::int64_t>(load64(b, 13));
    c.mode = host::load32(b, 21);
    c.flags = host::load32(b, 25);
    c.uid = host::load32(b, 29);
    c.gid = host::load32(b, 33);
    c.mtime = static_cast<std::int64_t>(load64(b, 37));
    c.mtimensec = host::load32(b, 45);
    const std::size_t pathlength = host::load32(b, 49), path2length = host::load32(b, 53),
                      datalength = host::load32(b, 57);
    // The length must fit both the three string lengths and the bytes that are left, so each
    // substr below gets its whole string. A path of 2 bytes with 3 bytes of data must give 61 + 2
    // + 0 + 3 = 66. An accepted record is at least 61 bytes long, so the loop always moves on.
    if (length != headersize + pathlength + path2length + datalength || length > text.size() - at ||
        c.kind < changekind::create || c.kind > changekind::fsyncdir) {
      throw std::runtime_error("a damaged record in the change log at byte " + std::to_string(at));
    }
    c.path = text.substr(at + headersize, pathlength);
    c.path2 = text.substr(at + headersize + pathlength, path2length);
    c.data = text.substr(at + headersize + pathlength + path2length, datalength);
    changes.push_back(std::move(c));
    at += length;
  }
  return changes;
}

std::string describe(const change& c) {
  std::string line = kindname(c.kind);
  if (!c.path.empty()) line += " " + c.path;
  switch (c.kind) {
    case changekind::link:
    case changekind::rename: line += " -> " + c.path2; break;
    case changekind::write:
      line += " " + std::to_string(c.data.size()) + " bytes at " + std::to_string(c.offset);
      break;
    case changekind::truncate: line += " to " + std::to_string(c.offset); break;
    default: break;
  }
  return line;
}

}  // namespace crash
