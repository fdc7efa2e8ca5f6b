// Looking a name up in its index file.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "dosshell/runnames.h"
#include "filebase/filebase.h"
#include "filebase/trueend.h"

namespace filebase {

namespace {

// The name in an index entry of which only count bytes could be read.
std::string_view entryname(const std::byte* entry, std::size_t count) {
  const char* text = reinterpret_cast<const char*>(entry);
  std::size_t width = std::min<std::size_t>(count, 13);
  const void* zero = std::memchr(text, '\0', width);
  return std::string_view(
      text, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - text) : width);
}

}  // namespace

catalogue::scanned catalogue::scanindex(const host::file& index, std::uint64_t offset,
                                        std::string_view name) {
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
    auto got = host::readat(index, at, scanbuffer);
    if (!got || *got == 0) return {false, at, std::nullopt};
    for (std::size_t k = 0; k < *got; k += fileindexrecordsize) {
      std::size_t count = std::min(fileindexrecordsize, *got - k);
      const std::byte* entry = scanbuffer.data() + k;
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
    if (*got < scanbuffer.size()) return {false, at, std::nullopt};
  }
}

indexlookup catalogue::findindexentry(std::string_view name) {
  indexlookup lookup;
  lookup.name_ = name;
  if (name.empty()) return lookup;
  lookup.indexname_ = dosshell::indexfile(name);
  auto f = host::opensharedrwin(hostfolder, lookup.indexname_);
  lookup.writable_ = f.has_value();
  if (!f && (f.error() == EACCES || f.error() == EPERM || f.error() == EROFS)) {
    // An index this run may only read is still searched: a name it holds is catalogued.
    f = host::openreadonlyin(hostfolder, lookup.indexname_);
  }
  if (!f) return lookup;
  lookup.index_ = std::move(*f);
  scanned scan = scanindex(lookup.index_, 0, name);
  lookup.found_ = scan.found;
  lookup.end_ = scan.end;
  lookup.record_ = scan.record;
  return lookup;
}

bool catalogue::indexholds(std::string_view name) {
  if (name.empty()) return false;
  auto index = host::openreadonlyin(hostfolder, dosshell::indexfile(name));
  return index && scanindex(*index, 0, name).found;
}

std::optional<filerecord> catalogue::liverecordof(const indexlookup& lookup) {
  if (!lookup.found_) return std::nullopt;
  auto islive = [&](const filerecord& r) {
    return r.file.view() == lookup.name_ && r.deleteflag == 0;
  };
  // The record the entry names; should it be another's (a board's program renumbered the
  // records, or the entry was torn), the last live one of the name.
  std::optional<filerecord> record;
  if (lookup.record_) record = readrecord(*lookup.record_);
  if (!record || !islive(*record)) {
    std::optional<std::int32_t> number = lastrecord(islive);
    record = number ? readrecord(*number) : std::nullopt;
  }
  return record;
}

std::optional<filerecord> catalogue::recordof(std::string_view name) {
  return liverecordof(findindexentry(name));
}

}  // namespace filebase
