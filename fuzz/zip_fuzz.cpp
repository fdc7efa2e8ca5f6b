// Fuzzes the ZIP layout check and the comment stamp: whatever bytes examinezip finds sound are
// stamped in place, every byte before the comment length unchanged, and the stamped archive is
// found sound again with its end record where it was; nothing else is ever written.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "host/file.h"
#include "zip/zipcomment.h"
#include "zip/ziplayout.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

std::vector<std::byte> contents(const host::file& f) {
  std::vector<std::byte> bytes(static_cast<std::size_t>(*host::filelength(f)));
  check(host::readat(f, 0, bytes) == bytes.size());
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  host::file f(::memfd_create("zip", 0));
  check(f.isopen());
  std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
  check(host::writeat(f, 0, bytes).has_value());
  host::result<zipfile::ziplayout> layout = zipfile::examinezip(f);
  const std::string comment = "stamped";
  host::result<zipfile::soundness> done =
      zipfile::stampzipcomment(f, std::as_bytes(std::span(comment.data(), comment.size())));
  std::vector<std::byte> after = contents(f);
  if (!layout || layout->is != zipfile::soundness::sound) {
    check(done != zipfile::soundness::sound);
    check(std::equal(after.begin(), after.end(), bytes.begin(), bytes.end()));
    return 0;
  }
  check(done == zipfile::soundness::sound);
  check(layout->endat + 22 <= size && after.size() == layout->endat + 22 + comment.size());
  check(std::equal(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(layout->endat + 20),
                   bytes.begin()));
  host::result<zipfile::ziplayout> again = zipfile::examinezip(f);
  check(again && again->is == zipfile::soundness::sound && again->endat == layout->endat);
  return 0;
}
