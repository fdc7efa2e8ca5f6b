// The index files' names kept for the run, and the plain scan of an index file.
#include "filebase/indexnames.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "filebase/trueend.h"

namespace filebase {

namespace {

// Whole entries per read: about 64 KB.
constexpr std::size_t readentries = 65536 / fileindexrecordsize;

// Beyond this many entries the numbers would not fit a key: such a file is scanned each time.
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

namespace {

// Entries added since the last sort, beyond which a lookup would go through too many of them.
constexpr std::size_t mostrecent = 1024;

// Sorts keys by their high half, keeping the order of those of one hash: a radix sort, two
// passes of 16 bits through a scratch copy.
void sortbyhash(std::vector<std::uint64_t>& keys) {
  std::unique_ptr<std::uint64_t[]> scratch(new std::uint64_t[keys.size()]);
  std::vector<std::uint32_t> start(65537);
  auto pass = [&](const std::uint64_t* from, std::uint64_t* to, int shift) {
    std::fill(start.begin(), start.end(), 0);
    for (std::size_t i = 0; i < keys.size(); ++i) ++start[((from[i] >> shift) & 0xffff) + 1];
    for (std::size_t d = 1; d < start.size(); ++d) start[d] += start[d - 1];
    for (std::size_t i = 0; i < keys.size(); ++i)
      to[start[(from[i] >> shift) & 0xffff]++] = from[i];
  };
  pass(keys.data(), scratch.get(), 32);
  pass(scratch.get(), keys.data(), 48);
}

}  // namespace

std::uint32_t nametable::hashof(const std::byte* bytes, std::size_t namesize) {
  // Two words of the name, the bytes after it masked off, mixed as splitmix64 mixes.
  std::uint64_t low, high;
  std::memcpy(&low, bytes, 8);
  std::memcpy(&high, bytes + 8, 8);
  if (namesize < 8) low &= (std::uint64_t{1} << (8 * namesize)) - 1;
  high = namesize <= 8 ? 0 : high & ((std::uint64_t{1} << (8 * (namesize - 8))) - 1);
  std::uint64_t hash = low * 0x9e3779b97f4a7c15 ^ (high + namesize) * 0xc2b2ae3d27d4eb4f;
  hash = (hash ^ (hash >> 30)) * 0xbf58476d1ce4e5b9;
  hash = (hash ^ (hash >> 27)) * 0x94d049bb133111eb;
  return static_cast<std::uint32_t>((hash ^ (hash >> 31)) >> 32);
}

void nametable::clear() {
  sorted_ = {};
  recent_ = {};
}

void nametable::settle() {
  if (recent_.size() <= mostrecent) return;
  sortbyhash(recent_);
  if (sorted_.empty()) {
    sorted_.swap(recent_);
    recent_ = {};
    // Grown one entry at a time (appended to an empty file, or read again), it may hold twice
    // the room it needs.
    if (sorted_.capacity() > sorted_.size() + sorted_.size() / 8) sorted_.shrink_to_fit();
    return;
  }
  std::size_t before = sorted_.size();
  if (sorted_.capacity() < before + recent_.size()) {
    std::size_t room = before + recent_.size();
    sorted_.reserve(room + room / 8);
  }
  sorted_.insert(sorted_.end(), recent_.begin(), recent_.end());
  recent_.clear();
  // The merge keeps the earlier entries of a hash before the later ones.
  std::inplace_merge(sorted_.begin(), sorted_.begin() + static_cast<std::ptrdiff_t>(before),
                     sorted_.end(),
                     [](std::uint64_t a, std::uint64_t b) { return a >> 32 < b >> 32; });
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
    std::size_t from = 0;
    if (checklast) {
      if (!got || *got < fileindexrecordsize ||
          !std::equal(k.last.begin(), k.last.end(), window.begin())) {
        return false;
      }
      checklast = false;
      from = fileindexrecordsize;
    }
    if (!got || *got == 0) break;
    std::size_t wholebytes = *got / fileindexrecordsize * fileindexrecordsize;
    for (std::size_t p = from; p < wholebytes; p += fileindexrecordsize) {
      const std::byte* entry = window.data() + p;
      std::string_view name = entryname(entry, fileindexrecordsize);
      // An empty name (zeros a power cut left) is never looked up.
      if (!name.empty()) {
        k.names.add(entry, name.size(), static_cast<std::uint32_t>((at + p) / fileindexrecordsize));
      }
    }
    if (wholebytes > from) {
      std::copy_n(window.data() + wholebytes - fileindexrecordsize, fileindexrecordsize,
                  k.last.begin());
    }
    k.whole = at + wholebytes;
    // A torn entry is only ever the last: whole reads are whole entries.
    k.tailsize = *got - wholebytes;
    std::copy_n(window.data() + wholebytes, k.tailsize, k.tail.begin());
    at += *got;
    if (*got < window.size()) break;  // shorter by now
  }
  k.seen = at;
  k.names.settle();
  return true;
}

}  // namespace filebase
