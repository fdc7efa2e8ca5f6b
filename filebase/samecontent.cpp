// Comparing two files' content.
#include "filebase/samecontent.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "zip/zipentries.h"

namespace filebase {

namespace {

// Bytes per read when two files are compared.
constexpr std::size_t compareblock = 256 * 1024;

}  // namespace

// Compares block by block and stops at the first difference. Bytes beyond length are not looked
// at, so a caller that needs equal files compares their lengths itself; a length of 0 gives true.
bool samebytes(const host::file& a, const host::file& b, std::uint64_t length) {
  std::vector<std::byte> left(compareblock), right(compareblock);
  for (std::uint64_t at = 0; at < length;) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(compareblock, length - at));
    auto gotleft = host::readat(a, at, std::span(left.data(), want));
    auto gotright = host::readat(b, at, std::span(right.data(), want));
    // A failed or short read counts as a difference, so true means that all length bytes were read
    // from both files.
    if (!gotleft || !gotright || *gotleft != want || *gotright != want) return false;
    if (std::memcmp(left.data(), right.data(), want) != 0) return false;
    at += want;
  }
  return true;
}

namespace {

bool samelists(std::optional<std::vector<zipfile::zipentry>> a,
               std::optional<std::vector<zipfile::zipentry>> b) {
  // Testing a alone for emptiness is enough: an empty b cannot equal an a that has members.
  if (!a || !b || a->empty()) return false;
  auto byname = [](const zipfile::zipentry& x, const zipfile::zipentry& y) {
    return x.name < y.name;
  };
  // Sorting both lists by name keeps the order of members within each ZIP from mattering.
  std::sort(a->begin(), a->end(), byname);
  std::sort(b->begin(), b->end(), byname);
  return *a == *b;
}

}  // namespace

bool samemembers(const std::string& hostpatha, const std::string& hostpathb) {
  return samelists(zipfile::zipentries(hostpatha), zipfile::zipentries(hostpathb));
}

bool samemembers(const host::file& a, const host::file& b) {
  return samelists(zipfile::zipentries(a), zipfile::zipentries(b));
}

}  // namespace filebase
