// The index files' names kept for the run, and the plain scan of an index file.
#include "filebase/indexnames.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "filebase/trueend.h"

namespace filebase {

namespace {

// Whole entries per read: about 64 KB.
constexpr std::size_t readentries = 65536 / fileindexrecordsize;

// Beyond this many entries the numbers no longer fit a slot: such a file is scanned each time.
constexpr std::uint64_t mostentries = std::uint64_t{1} << 31;

}  // namespace

std::string_view entryname(const std::byte* entry, std::size_t count) {
  const char* text = reinterpret_cast<const char*>(entry);
  std::size_t width = std::min<std::size_t>(count, 13);
  const void* zero = std::memchr(text, '\0', width);
  return std::string_view(
      text, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - text) : width);
}

indexscan scanfrom(const host::file& index, std::uint64_t offset, std::string_view name,
                   std::span<std::byte> buffer) {
  // Quick rejection on the first eight bytes of the name and its terminator, read as one word;
  // only candidates get the full comparison.
  std::array<unsigned char, 8> headbytes{}, maskbytes{};
  std::size_t headsize = std::min<std::size_t>(name.size() + 1, 8);
  std::copy_n(name.begin(), std::min(name.size(), headsize), headbytes.begin());
  std::fill_n(maskbytes.begin(), headsize, 0xff);
  std::uint64_t head, mask;
  std::memcpy(&head, headbytes.data(), 8);
  std::memcpy(&mask, maskbytes.data(), 8);

  std::uint64_t at = offset;
  for (;;) {
    auto got = host::readat(index, at, buffer);
    if (!got || *got == 0) return {false, at, std::nullopt};
    for (std::size_t k = 0; k < *got; k += fileindexrecordsize) {
      std::size_t count = std::min(fileindexrecordsize, *got - k);
      const std::byte* entry = buffer.data() + k;
      if (count == fileindexrecordsize) {
        std::uint64_t word;
        std::memcpy(&word, entry, 8);
        if ((word & mask) != head) continue;
      }
      if (entryname(entry, count) == name) {
        std::optional<std::int32_t> record;
        if (count == fileindexrecordsize) {
          fileindexrecordbytes bytes;
          std::copy_n(entry, fileindexrecordsize, bytes.begin());
          record = decodefileindexrecord(bytes).record;
        }
        return {true, at + k + count, record};
      }
    }
    at += entryplace(*got);
    // A short read is the end of the file; a torn last entry leaves at on the next multiple.
    if (*got < buffer.size()) return {false, at, std::nullopt};
  }
}

// --- nametable

std::uint32_t nametable::hashof(std::string_view name) {
  std::uint64_t hash = std::hash<std::string_view>{}(name);
  return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

void nametable::clear() {
  slots_ = {};
  count_ = 0;
}

void nametable::reserve(std::uint64_t names) {
  std::size_t slots = 16;
  while (slots / 4 * 3 < names) slots *= 2;
  if (slots > slots_.size()) resize(slots);
}

void nametable::add(std::string_view name, std::uint32_t entry) {
  if (count_ + 1 > slots_.size() / 4 * 3) resize(std::max<std::size_t>(16, slots_.size() * 2));
  place({entry, hashof(name)});
  ++count_;
}

void nametable::place(slot s) {
  std::size_t at = s.hash & (slots_.size() - 1);
  while (slots_[at].entry != noentry) at = (at + 1) & (slots_.size() - 1);
  slots_[at] = s;
}

void nametable::resize(std::size_t slots) {
  std::vector<slot> old = std::exchange(slots_, std::vector<slot>(slots));
  for (const slot& s : old) {
    if (s.entry != noentry) place(s);
  }
}

// --- indexnames

indexnames::indexnames() : buffer_(readentries * fileindexrecordsize) {}

std::size_t indexnames::bytes() const {
  std::size_t sum = 0;
  for (const known& k : files_) sum += k.names.bytes();
  return sum;
}

indexscan indexnames::find(const std::string& hostfolder, std::string_view indexname,
                           const host::file& index, std::string_view name) {
  host::result<host::filefacts> facts = host::factsof(index);
  known* k = facts && facts->length / fileindexrecordsize < mostentries
                 ? knownfile(hostfolder, indexname, *facts)
                 : nullptr;
  if (!k) return scanfrom(index, 0, name, buffer_);
  update(*k, index, *facts);

  // The entry whose name matches is read again: the name byte for byte, and its record number.
  fileindexrecordbytes bytes;
  auto holds = [&](std::uint32_t entry) {
    auto got = host::readat(index, std::uint64_t{entry} * fileindexrecordsize, bytes);
    return got && *got == fileindexrecordsize &&
           entryname(bytes.data(), fileindexrecordsize) == name;
  };
  if (!name.empty()) {
    if (std::optional<std::uint32_t> entry = k->names.find(name, holds)) {
      return {true, (std::uint64_t{*entry} + 1) * fileindexrecordsize,
              decodefileindexrecord(bytes).record};
    }
    if (k->tailsize > 0 && entryname(k->tail.data(), k->tailsize) == name) {
      return {true, k->whole + k->tailsize, std::nullopt};
    }
  }
  return {false, entryplace(k->whole + k->tailsize), std::nullopt};
}

indexnames::known* indexnames::knownfile(const std::string& hostfolder, std::string_view indexname,
                                         const host::filefacts& facts) {
  for (known& k : files_) {
    if (k.identity == facts.identity) return &k;
  }
  // A file no longer at its name is of no more use: the one read last at this name, and any
  // that has been removed since.
  std::erase_if(files_, [&](const known& k) {
    if (k.indexname == indexname) return true;
    host::result<host::filefacts> now = host::factsof(k.held);
    return !now || now->links == 0;
  });
  host::result<host::file> held = host::openreadonlyin(hostfolder, indexname);
  if (!held) return nullptr;
  host::result<host::filefacts> heldfacts = host::factsof(*held);
  // Replaced again since the caller opened it: this time it is scanned as it is.
  if (!heldfacts || !heldfacts->samefile(facts)) return nullptr;
  known& k = files_.emplace_back();
  k.indexname = indexname;
  k.held = std::move(*held);
  k.identity = facts.identity;
  k.names.reserve(facts.length / fileindexrecordsize);
  return &k;
}

void indexnames::forget(known& k) {
  k.names.clear();
  k.whole = k.seen = 0;
  k.tailsize = 0;
}

void indexnames::update(known& k, const host::file& index, const host::filefacts& facts) {
  if (facts.length == k.seen && facts.modified == k.modified) return;  // as it was
  if (facts.length < k.whole || facts.length == k.seen) forget(k);
  if (!readnew(k, index, facts.length)) {
    forget(k);
    readnew(k, index, facts.length);
  }
  k.modified = facts.modified;
}

bool indexnames::readnew(known& k, const host::file& index, std::uint64_t length) {
  // From the last whole entry read, so that it is seen to be the same.
  bool checklast = k.whole > 0;
  std::uint64_t at = checklast ? k.whole - fileindexrecordsize : 0;
  k.tailsize = 0;
  while (at < length) {
    std::span<std::byte> window(buffer_.data(), static_cast<std::size_t>(std::min<std::uint64_t>(
                                                    buffer_.size(), length - at)));
    host::result<std::size_t> got = host::readat(index, at, window);
    if (!got || *got == 0) break;
    std::size_t from = 0;
    if (checklast) {
      if (*got < fileindexrecordsize || !std::equal(k.last.begin(), k.last.end(), window.begin())) {
        return false;
      }
      checklast = false;
      from = fileindexrecordsize;
    }
    std::size_t wholebytes = *got / fileindexrecordsize * fileindexrecordsize;
    for (std::size_t p = from; p < wholebytes; p += fileindexrecordsize) {
      const std::byte* entry = window.data() + p;
      std::string_view name = entryname(entry, fileindexrecordsize);
      auto number = static_cast<std::uint32_t>((at + p) / fileindexrecordsize);
      // Only the first entry of a name is kept, as only it is ever found; an empty name is
      // never looked up.
      fileindexrecordbytes earlier;
      auto holds = [&](std::uint32_t e) {
        auto read = host::readat(index, std::uint64_t{e} * fileindexrecordsize, earlier);
        return read && *read == fileindexrecordsize &&
               entryname(earlier.data(), fileindexrecordsize) == name;
      };
      if (!name.empty() && !k.names.find(name, holds)) k.names.add(name, number);
    }
    if (wholebytes > from) {
      std::copy_n(window.data() + wholebytes - fileindexrecordsize, fileindexrecordsize,
                  k.last.begin());
    }
    k.whole = std::max(k.whole, at + wholebytes);
    // A torn entry is only ever the last: whole reads are whole entries.
    k.tailsize = *got - wholebytes;
    std::copy_n(window.data() + wholebytes, k.tailsize, k.tail.begin());
    at += *got;
    if (*got < window.size()) break;  // shorter by now
  }
  k.seen = at;
  return true;
}

}  // namespace filebase
