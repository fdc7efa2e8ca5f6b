// Whether a ZIP archive holds together, read from its own records.
//
// Records besides those in zipcomment.h and zipwriter.h (little-endian):
//   ZIP64 end of central directory locator, right before the end record:
//        0  4  signature 0x07064b50     4  4  disk of the ZIP64 end record
//        8  8  offset of the ZIP64 end record   16  4  number of disks
//   ZIP64 end of central directory record:
//        0  4  signature 0x06064b50     4  8  size of the rest of the record (44 and more)
//       16  4  this disk   20  4  disk of the central directory   24  8  entries on this disk
//       32  8  entries in all   40  8  size of the central directory   48  8  its offset
//   ZIP64 extra field (id 0x0001): the 64-bit values of the fields that hold all ones, in the
//   order original size, packed size, local header offset, disk.
//   Data descriptor, behind a member's data when flag bit 3 defers CRC and sizes: an optional
//   signature 0x08074b50, the CRC-32, packed and original size (4 bytes each, 8 in ZIP64).
//   Digital signature, after the last central record: 0x05054b50, a size (2), the data.
#include "zip/ziplayout.h"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "host/hostfile.h"
#include "zip/zipcomment.h"
#include "zip/zipformat.h"

namespace zipfile {

namespace {

constexpr std::size_t windowsize = 16 * 1024;
constexpr std::size_t shortlook = 4096;  // holds the end record of nearly every archive
constexpr std::uint16_t zip64extra = 0x0001;
constexpr std::uint16_t encryptedflag = 0x0001, deferredflag = 0x0008;
constexpr std::uint32_t allones32 = 0xffffffff;
constexpr std::uint16_t allones16 = 0xffff;

// Bytes of the file through a window, so that the local headers of many small members cost one
// read between them.
class reader {
 public:
  reader(const host::file& f, std::uint64_t size) : f_(f), size_(size) {}
  std::uint64_t size() const { return size_; }
  // The code of the first read that failed, 0 while none has.
  int error() const { return error_; }

  // Exactly length bytes at offset, valid until the next call; nullopt when they are not all
  // there (or cannot be read: error()).
  std::optional<std::span<const std::byte>> get(std::uint64_t offset, std::size_t length) {
    if (offset > size_ || length > size_ - offset) return std::nullopt;
    if (offset < at_ || offset - at_ > window_.size() || length > window_.size() - (offset - at_)) {
      window_.resize(static_cast<std::size_t>(
          std::min<std::uint64_t>(std::max(length, windowsize), size_ - offset)));
      auto got = host::readat(f_, offset, window_);
      if (!got || *got < length) {
        if (!got && error_ == 0) error_ = got.error();
        window_.clear();
        at_ = 0;
        return std::nullopt;
      }
      window_.resize(*got);
      at_ = offset;
    }
    return std::span<const std::byte>(window_).subspan(static_cast<std::size_t>(offset - at_),
                                                       length);
  }

  std::optional<std::vector<std::byte>> copy(std::uint64_t offset, std::size_t length) {
    auto bytes = get(offset, length);
    if (!bytes) return std::nullopt;
    return std::vector<std::byte>(bytes->begin(), bytes->end());
  }

 private:
  const host::file& f_;
  std::uint64_t size_;
  std::vector<std::byte> window_;
  std::uint64_t at_ = 0;
  int error_ = 0;
};

// One central record, with the ZIP64 values in place.
struct entry {
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t packed = 0;
  std::uint64_t size = 0;
  std::uint64_t local = 0;
  std::vector<std::byte> name;
};

// The data of the extra field of an id within extra, if it is there and the fields hold together.
std::optional<std::span<const std::byte>> extrafield(std::span<const std::byte> extra,
                                                     std::uint16_t id) {
  std::size_t at = 0;
  while (extra.size() - at >= 4) {
    std::size_t length = load16(extra, at + 2);
    if (extra.size() - at - 4 < length) return std::nullopt;
    if (load16(extra, at) == id) return extra.subspan(at + 4, length);
    at += 4 + length;
  }
  return std::nullopt;
}

// Reads the central records of the directory of size bytes at cdat, a record at a time (what
// a hostile directory claims is never held whole); false when one does not hold together.
bool readcentral(reader& in, std::uint64_t cdat, std::uint64_t size, std::vector<entry>& entries) {
  std::uint64_t at = 0;
  while (at < size) {
    std::uint64_t left = size - at;
    if (left < 4) return false;
    auto fixed =
        in.copy(cdat + at, static_cast<std::size_t>(std::min<std::uint64_t>(left, centralsize)));
    if (!fixed) return false;
    if (fixed->size() >= 6 && load32(*fixed, 0) == digitalsignature)
      return left == 6 + std::uint64_t{load16(*fixed, 4)};
    if (fixed->size() < centralsize || load32(*fixed, 0) != centralsignature) return false;
    std::size_t namelength = load16(*fixed, 28), extralength = load16(*fixed, 30);
    std::uint64_t length = centralsize + namelength + extralength + load16(*fixed, 32);
    if (left < length) return false;
    auto named = in.get(cdat + at + centralsize, namelength + extralength);
    if (!named) return false;
    entry e;
    e.flags = load16(*fixed, 8);
    e.method = load16(*fixed, 10);
    e.crc = load32(*fixed, 16);
    e.packed = load32(*fixed, 20);
    e.size = load32(*fixed, 24);
    std::uint32_t disk = load16(*fixed, 34);
    e.local = load32(*fixed, 42);
    e.name.assign(named->begin(), named->begin() + static_cast<std::ptrdiff_t>(namelength));
    if (e.size == allones32 || e.packed == allones32 || e.local == allones32 || disk == allones16) {
      auto wide = extrafield(named->subspan(namelength), zip64extra);
      if (!wide) return false;
      std::size_t next = 0;
      auto take = [&](std::uint64_t& value) {
        if (wide->size() - next < 8) return false;
        value = load64(*wide, next);
        next += 8;
        return true;
      };
      if ((e.size == allones32 && !take(e.size)) || (e.packed == allones32 && !take(e.packed)) ||
          (e.local == allones32 && !take(e.local))) {
        return false;
      }
      if (disk == allones16) {
        if (wide->size() - next < 4) return false;
        disk = load32(*wide, next);
      }
    }
    if (disk != 0) return false;
    entries.push_back(std::move(e));
    at += length;
  }
  return true;
}

// The end of a member's data descriptor at dataend, or nullopt when none there matches its
// central record: with or without its signature, with 4- or 8-byte sizes.
std::optional<std::uint64_t> descriptorend(reader& in, const entry& e, std::uint64_t dataend,
                                           std::uint64_t limit) {
  for (std::size_t withsignature : {4, 0}) {
    for (std::size_t width : {4, 8}) {
      std::size_t length = withsignature + 4 + 2 * width;
      if (dataend > limit || limit - dataend < length) continue;
      auto d = in.get(dataend, length);
      if (!d || (withsignature != 0 && load32(*d, 0) != descriptorsignature)) continue;
      std::uint64_t packed =
          width == 4 ? load32(*d, withsignature + 4) : load64(*d, withsignature + 4);
      std::uint64_t size = width == 4 ? load32(*d, withsignature + 4 + width)
                                      : load64(*d, withsignature + 4 + width);
      if (load32(*d, withsignature) == e.crc && packed == e.packed && size == e.size)
        return dataend + length;
    }
  }
  return std::nullopt;
}

// Whether the member's local header matches its central record, and where its data (and
// descriptor) end, which must be no later than limit.
bool memberholds(reader& in, const entry& e, std::uint64_t shift, std::uint64_t limit) {
  std::uint64_t at = e.local + shift;
  if (at < e.local || at > limit) return false;
  auto fixed = in.copy(at, localsize);
  if (!fixed || load32(*fixed, 0) != localsignature) return false;
  std::uint16_t flags = load16(*fixed, 6);
  std::size_t namelength = load16(*fixed, 26), extralength = load16(*fixed, 28);
  if (load16(*fixed, 8) != e.method || (flags & encryptedflag) != (e.flags & encryptedflag) ||
      namelength != e.name.size()) {
    return false;
  }
  auto named = in.get(at + localsize, namelength + extralength);
  if (!named || !std::equal(e.name.begin(), e.name.end(), named->begin())) return false;
  if (!(flags & deferredflag)) {
    std::uint64_t packed = load32(*fixed, 18), size = load32(*fixed, 22);
    if (packed == allones32 || size == allones32) {
      // A ZIP64 local header carries both sizes in its extra field.
      auto wide = extrafield(named->subspan(namelength), zip64extra);
      if (!wide || wide->size() < 16) return false;
      size = load64(*wide, 0);
      packed = load64(*wide, 8);
    }
    if (load32(*fixed, 14) != e.crc || packed != e.packed || size != e.size) return false;
  }
  std::uint64_t dataat = at + localsize + namelength + extralength;
  if (dataat > limit || e.packed > limit - dataat) return false;
  if (!(flags & deferredflag)) return true;
  return descriptorend(in, e, dataat + e.packed, limit).has_value();
}

// The judgement of the archive whose end record is at endat (its 22 bytes in end).
soundness judgeat(reader& in, std::uint64_t endat, std::span<const std::byte> end) {
  std::uint64_t disk = load16(end, 4), cddisk = load16(end, 6);
  std::uint64_t here = load16(end, 8), total = load16(end, 10);
  std::uint64_t cdsize = load32(end, 12), cdoffset = load32(end, 16);
  // The record of a volume is believed when its comment runs exactly to the end of the file.
  bool whole = endat + endsize + load16(end, 20) == in.size();
  std::uint64_t cdend = endat;
  bool wide = false;
  std::optional<std::uint64_t> wideshift;
  if (endat >= zip64locatorsize) {
    auto locator = in.copy(endat - zip64locatorsize, zip64locatorsize);
    if (locator && load32(*locator, 0) == zip64locatorsignature) {
      wide = true;
      if (load32(*locator, 4) != 0 || load32(*locator, 16) > 1)
        return whole ? soundness::volume : soundness::damaged;
      std::uint64_t recorded = load64(*locator, 8);
      std::uint64_t before = endat - zip64locatorsize;  // where the ZIP64 end record must end
      // The record is where the locator says, or, in an archive whose offsets do not count the
      // bytes before it, right before the locator.
      std::optional<std::uint64_t> recordat;
      if (recorded <= before && before - recorded >= zip64endsize) {
        auto r = in.get(recorded, zip64endsize);
        if (r && load32(*r, 0) == zip64endsignature && load64(*r, 4) == before - recorded - 12)
          recordat = recorded;
      }
      if (!recordat && before >= zip64endsize) {
        auto r = in.get(before - zip64endsize, zip64endsize);
        if (r && load32(*r, 0) == zip64endsignature && load64(*r, 4) == zip64endsize - 12)
          recordat = before - zip64endsize;
      }
      if (!recordat || *recordat < recorded) return soundness::damaged;
      wideshift = *recordat - recorded;
      auto r = in.copy(*recordat, zip64endsize);
      if (!r) return soundness::damaged;
      disk = load32(*r, 16);
      cddisk = load32(*r, 20);
      here = load64(*r, 24);
      total = load64(*r, 32);
      cdsize = load64(*r, 40);
      cdoffset = load64(*r, 48);
      cdend = *recordat;
    }
  }
  if (!wide && (cdsize == allones32 || cdoffset == allones32)) return soundness::damaged;
  if (disk != 0 || cddisk != 0 || here != total)
    return whole ? soundness::volume : soundness::damaged;
  if (cdoffset > cdend || cdsize > cdend - cdoffset) return soundness::damaged;
  // Bytes before the archive that its offsets do not count (a self-extractor's program put in
  // front of it later) move every record by the same amount.
  std::uint64_t shift = cdend - cdsize - cdoffset;
  if (wideshift && *wideshift != shift) return soundness::damaged;
  std::uint64_t cdat = cdoffset + shift;
  std::vector<entry> entries;
  if (!readcentral(in, cdat, cdsize, entries)) return soundness::damaged;
  // An end record of no entries says nothing of where an archive starts: one with bytes before it
  // is a record's likeness inside another's comment.
  if (entries.empty() && shift != 0) return soundness::damaged;
  // Old archivers let the 16-bit count wrap past 65535 entries; the directory's size tells.
  bool counted = entries.size() == total ||
                 (!wide && entries.size() > 0xffff && entries.size() % 0x10000 == total);
  if (!counted) return soundness::damaged;
  std::sort(entries.begin(), entries.end(),
            [](const entry& a, const entry& b) { return a.local < b.local; });
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::uint64_t limit = i + 1 < entries.size() ? entries[i + 1].local + shift : cdat;
    if (!memberholds(in, entries[i], shift, limit)) return soundness::damaged;
  }
  return soundness::sound;
}

}  // namespace

std::string_view soundnesstext(soundness is) {
  switch (is) {
    case soundness::sound: return "";
    case soundness::damaged: return "damaged";
    case soundness::volume: return "one volume of a set";
  }
  return "";
}

host::result<ziplayout> examinezip(const host::file& f) {
  ziplayout judged;
  auto size = host::filelength(f);
  if (!size) return host::failure{size.error()};
  judged.size = *size;
  reader in(f, *size);
  if (*size < endsize) return judged;
  // The end record is looked for from the end backwards, first in the last few KB, where it
  // nearly always is, then as far as the longest comment reaches.
  std::uint64_t widest = std::min<std::uint64_t>(*size, endsize + maxzipcomment);
  std::uint64_t checkedfrom = *size;
  for (std::uint64_t look : {std::min<std::uint64_t>(widest, shortlook), widest}) {
    std::uint64_t tailat = *size - look;
    auto tail = in.copy(tailat, static_cast<std::size_t>(look));
    if (!tail) {
      if (in.error() != 0) return host::failure{in.error()};
      return ziplayout{soundness::damaged, 0, *size};
    }
    for (std::size_t at = tail->size() - endsize + 1; at-- > 0;) {
      if (tailat + at >= checkedfrom || load32(*tail, at) != endsignature) continue;
      std::span<const std::byte> end(tail->data() + at, endsize);
      soundness is = judgeat(in, tailat + at, end);
      if (in.error() != 0) return host::failure{in.error()};
      if (is == soundness::volume) return ziplayout{soundness::volume, 0, *size};
      if (is == soundness::sound) return ziplayout{soundness::sound, tailat + at, *size};
    }
    checkedfrom = tailat;
    if (look == widest) break;
  }
  return judged;
}

host::result<ziplayout> examinezip(const std::string& hostpath) {
  auto f = host::openhostreadonly(hostpath);
  if (!f) return host::failure{f.error()};
  return examinezip(*f);
}

}  // namespace zipfile
