// What a set of files holds, in a form that compares.
#include "archive/content.h"

namespace archive {

namespace {

std::string folded(std::string_view path) {
  std::string f(path);
  for (char& c : f) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return f;
}

}  // namespace

void content::addparents(std::string_view path) {
  // Works from the deepest folder up: "a/b/c" adds "A/B", then "A". Stopping at cut 0 keeps cut -
  // 1 from wrapping to npos, which would restart the search at the end.
  for (std::size_t cut = path.rfind('/'); cut != std::string_view::npos && cut > 0;
       cut = path.rfind('/', cut - 1)) {
    // A folder already in the set has its parents added along with it, so the climb can stop.
    if (!folders_.insert(folded(path.substr(0, cut))).second) break;
  }
}

void content::addfile(std::string_view path, std::uint64_t size) {
  std::string key = folded(path);
  auto [at, added] = spelled_.emplace(key, std::string(path));
  // emplace keeps the first spelling: "readme" after "README" is a clash, a repeat of "README" is
  // not.
  if (!added && at->second != path) clash_ = true;
  files_[key] = size;
  addparents(path);
}

void content::addfolder(std::string_view path) {
  folders_.insert(folded(path));
  addparents(path);
}

content contentof(const listing& l) {
  content c;
  for (const auto& m : l.members) {
    if (m.folder) {
      c.addfolder(m.path);
    } else {
      // The listing's own case differences are one name: the last member of it counts.
      c.spelled_.erase(folded(m.path));
      c.addfile(m.path, m.size);
    }
  }
  return c;
}

comparison compare(const content& expected, const content& found) {
  if (found.clashes()) return comparison::unexpected;
  for (const auto& [path, size] : expected.files()) {
    auto it = found.files().find(path);
    if (it == found.files().end() || it->second != size) return comparison::missing;
  }
  for (const auto& folder : expected.folders()) {
    if (!found.folders().count(folder)) return comparison::missing;
  }
  // By now all of expected is in found, so equal counts mean equal sets; extras show up only as a
  // larger count.
  if (found.files().size() != expected.files().size() ||
      found.folders().size() != expected.folders().size()) {
    return comparison::unexpected;
  }
  return comparison::same;
}

}  // namespace archive
