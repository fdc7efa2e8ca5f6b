// Setting a ZIP archive's comment in place (layout in zipcomment.h).
#include "zip/zipcomment.h"

#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "host/file.h"
#include "host/hostfile.h"
#include "zip/workingcopy.h"
#include "zip/zipformat.h"

namespace zipfile {

namespace {

// Bytes of the file already read, and where they lie.
struct heldbytes {
  std::uint64_t at = 0;
  std::span<const std::byte> bytes;
};

// length bytes at offset, from what is held when it covers them (the central directory of a small
// archive lies in the tail read to find the end record).
std::optional<std::vector<std::byte>> readrange(const host::file& f, std::uint64_t offset, std::size_t length,
                                                const heldbytes& held = {}) {
  if (offset >= held.at && offset - held.at <= held.bytes.size() &&
      length <= held.bytes.size() - (offset - held.at)) {
    auto from = held.bytes.begin() + static_cast<std::ptrdiff_t>(offset - held.at);
    return std::vector<std::byte>(from, from + static_cast<std::ptrdiff_t>(length));
  }
  std::vector<std::byte> bytes(length);
  auto got = host::readat(f, offset, bytes);
  if (!got || *got != length) return std::nullopt;
  return bytes;
}

// True when the central directory of an end record lies right before it and holds exactly the
// entries the record counts: then the record is the archive's own, not bytes that look like one.
bool centraldirectoryfits(const host::file& f, std::span<const std::byte> end, std::uint64_t endat,
                          const heldbytes& held) {
  std::uint16_t disk = load16(end, 4), cddisk = load16(end, 6);
  std::uint16_t here = load16(end, 8), total = load16(end, 10);
  std::uint32_t cdsize = load32(end, 12), cdoffset = load32(end, 16);
  // All-ones fields mean the real values are in a ZIP64 record.
  if (disk != 0 || cddisk != 0 || here != total || total == 0xffff || cdsize == 0xffffffff ||
      cdoffset == 0xffffffff) {
    return false;
  }
  if (static_cast<std::uint64_t>(cdoffset) + cdsize != endat) return false;
  auto cd = readrange(f, cdoffset, cdsize, held);
  if (!cd) return false;
  std::size_t at = 0;
  for (unsigned entry = 0; entry < total; ++entry) {
    if (cd->size() - at < centralsize || load32(*cd, at) != centralsignature) return false;
    std::size_t length = centralsize + load16(*cd, at + 28) + load16(*cd, at + 30) + load16(*cd, at + 32);
    if (cd->size() - at < length) return false;
    at += length;
  }
  return at == cd->size();
}

// Offset of the archive's end record, when it can be rewritten in place: its comment runs
// exactly to the end of the file and its central directory is where it says.
// Looks for the end record in the last tailsize bytes, from the end backwards.
std::optional<std::uint64_t> findendrecordin(const host::file& f, std::uint64_t filesize,
                                             std::uint64_t tailsize) {
  std::uint64_t tailat = filesize - tailsize;
  auto tail = readrange(f, tailat, static_cast<std::size_t>(tailsize));
  if (!tail) return std::nullopt;
  heldbytes held{tailat, *tail};
  for (std::size_t at = tail->size() - endsize + 1; at-- > 0;) {
    if (load32(*tail, at) != endsignature) continue;
    if (at + endsize + load16(*tail, at + 20) != tail->size()) continue;
    std::uint64_t endat = tailat + at;
    std::span<const std::byte> end(tail->data() + at, endsize);
    if (endat >= zip64locatorsize) {
      auto locator = readrange(f, endat - zip64locatorsize, 4, held);
      if (!locator || load32(*locator, 0) == zip64locatorsignature) return std::nullopt;
    }
    if (centraldirectoryfits(f, end, endat, held)) return endat;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> findendrecord(const host::file& f, std::uint64_t filesize) {
  if (filesize < endsize) return std::nullopt;
  // Comments are short: the last few KB nearly always hold the record, and reading the longest
  // possible comment's worth for every stamp was a measurable part of a run. The search goes
  // backwards either way, so the wider look finds nothing nearer the end than the short one.
  std::uint64_t widest = std::min<std::uint64_t>(filesize, endsize + maxzipcomment);
  std::uint64_t shortlook = std::min<std::uint64_t>(widest, 4096);
  if (auto endat = findendrecordin(f, filesize, shortlook)) return endat;
  if (shortlook == widest) return std::nullopt;
  return findendrecordin(f, filesize, widest);
}

enum class inplace { done, unsuitable, failed };

inplace stampinplace(const std::string& hostpath, std::span<const std::byte> comment) {
  auto opened = host::openhostreadwrite(hostpath);
  if (!opened) return inplace::failed;
  const host::file& f = *opened;
  auto size = host::filelength(f);
  if (!size) return inplace::failed;
  auto endat = findendrecord(f, *size);
  if (!endat) return inplace::unsuitable;
  // The comment length and the comment in one write, then the file ends behind them.
  std::vector<std::byte> update(2 + comment.size());
  store16(update, 0, static_cast<std::uint16_t>(comment.size()));
  std::copy(comment.begin(), comment.end(), update.begin() + 2);
  std::uint64_t newsize = *endat + endsize + comment.size();
  // A longer comment extends the file by its own write; only a shorter one leaves a tail to cut.
  bool written = host::writeat(f, *endat + 20, update) && (newsize >= *size || host::truncateto(f, newsize));
  return written ? inplace::done : inplace::failed;
}

// libzip writes the archive anew with the comment, or with a placeholder when it refuses the
// bytes (it takes no comment that looks like CP437, as a DOS board's often is), which leaves an
// archive of the plain shape that the comment can then be written into in place.
stamping rewritewithlibzip(const std::string& hostpath, std::span<const std::byte> comment) {
  int error = 0;
  zip_t* archive = zip_open(hostpath.c_str(), 0, &error);
  if (archive == nullptr) return stamping::failed;
  bool placeholder = false;
  if (zip_set_archive_comment(archive, reinterpret_cast<const char*>(comment.data()),
                              static_cast<zip_uint16_t>(comment.size())) != 0) {
    int length = 0;
    const char* current = zip_get_archive_comment(archive, &length, ZIP_FL_ENC_RAW);
    // A comment that differs from the present one, so that the archive is written at all.
    const char* stand = current != nullptr && length == 1 && *current == '-' ? "--" : "-";
    placeholder = true;
    if (zip_set_archive_comment(archive, stand, static_cast<zip_uint16_t>(std::char_traits<char>::length(stand))) != 0) {
      zip_discard(archive);
      return stamping::failed;
    }
  }
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    return stamping::failed;
  }
  if (placeholder && stampinplace(hostpath, comment) != inplace::done) return stamping::failed;
  return stamping::rewritten;
}

// The rewrite on a copy in tempfolder (made here: most archives never need it), renamed over the
// archive once done.
stamping stampthroughlibzip(const std::string& hostpath, std::span<const std::byte> comment,
                            const std::string& tempfolder) {
  std::error_code ec;
  if (!tempfolder.empty()) std::filesystem::create_directory(tempfolder, ec);
  std::string folder = usablefolder(hostpath, tempfolder);
  if (folder.empty()) return rewritewithlibzip(hostpath, comment);
  workingcopy copy(hostpath, folder);
  if (!copy.isopen() || !copy.copyfrom(hostpath)) return stamping::failed;
  copy.close();
  if (rewritewithlibzip(copy.path(), comment) == stamping::failed) return stamping::failed;
  return copy.commit(hostpath) ? stamping::rewritten : stamping::failed;
}

}  // namespace

stamping stampzipcomment(const std::string& hostpath, std::span<const std::byte> comment,
                         const std::function<std::string()>& tempfolder) {
  if (comment.size() > maxzipcomment) return stamping::failed;
  switch (stampinplace(hostpath, comment)) {
    case inplace::done: return stamping::inplace;
    case inplace::failed: return stamping::failed;  // a half-done write is not handed on
    case inplace::unsuitable: break;
  }
  return stampthroughlibzip(hostpath, comment, tempfolder ? tempfolder() : std::string());
}

}  // namespace zipfile
