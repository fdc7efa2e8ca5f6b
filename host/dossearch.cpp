// DOS find first / find next over the working directory.
#include "host/dossearch.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include "host/dospath.h"

namespace host {

bool doswildcardmatch(std::string_view pattern, std::string_view name) {
  // Iterative match with one point to return to after the last '*'.
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || dosupper(pattern[p]) == dosupper(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool doswildcardmatchany(std::span<const std::string_view> patterns, std::string_view name) {
  for (std::string_view pattern : patterns) {
    if (doswildcardmatch(pattern, name)) return true;
  }
  return false;
}

dossearch::dossearch(std::string_view pattern) {
  DIR* dir = ::opendir(".");
  if (dir == nullptr) {
    searched_ = lasterror();
    return;
  }
  for (;;) {
    errno = 0;
    struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) searched_ = lasterror();
      break;
    }
    std::string_view name = entry->d_name;
    if (name.empty() || name.front() == '.') continue;  // hidden, and "." and ".."
    if (!doswildcardmatch(pattern, name)) continue;
    struct stat st;
    // Links to ordinary files count as the files they name, as any open of them would.
    if (::stat(entry->d_name, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    names_.emplace_back(name);
  }
  ::closedir(dir);
}

std::optional<std::string> dossearch::next() {
  if (nextindex_ >= names_.size()) return std::nullopt;
  return names_[nextindex_++];
}

}  // namespace host
