// DOS path names mapped onto the host file system.
#include "host/dospath.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace host {

namespace {

bool isseparator(char c) { return c == '\\' || c == '/'; }

bool isasciiletter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string rootofdrive(std::optional<char> drive) {
  if (drive) {
    std::string name = "DOSDRIVE_";
    name += dosupper(*drive);
    if (const char* mapped = std::getenv(name.c_str()); mapped != nullptr && *mapped != '\0') {
      return mapped;
    }
  }
  if (const char* root = std::getenv("DOSROOT"); root != nullptr && *root != '\0') return root;
  return "/";
}

std::string joined(const std::string& base, std::string_view component) {
  if (base.empty()) return std::string(component);
  std::string out = base;
  if (out.back() != '/') out += '/';
  out += component;
  return out;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Entries found by a case-insensitive search, by folder and upper-cased name. Settings name the
// same folders for every file of a run (\TARN\DOWNLOAD for tarn/download, say), and reading a
// folder for each of them cost more than the file work. An entry is used only after checking it
// is still there, so the cache can pick an entry no other way than a fresh search would.
class matchcache {
 public:
  std::optional<std::string> find(const std::string& dir, std::string_view component) {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = entries_.find({dir, dosupper(component)});
    if (found == entries_.end()) return std::nullopt;
    return found->second;
  }
  void remember(const std::string& dir, std::string_view component, const std::string& entry) {
    std::lock_guard<std::mutex> hold(lock_);
    if (entries_.size() >= maxentries) entries_.clear();
    entries_[{dir, dosupper(component)}] = entry;
  }

 private:
  static constexpr std::size_t maxentries = 4096;
  std::mutex lock_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

matchcache& cache() {
  static matchcache instance;
  return instance;
}

// The entry of directory dir that names component, matched as FAT does: the exact spelling when
// it exists, otherwise the first entry equal without regard to ASCII case.
std::optional<std::string> matchentry(const std::string& dir, std::string_view component) {
  std::string exact = joined(dir, component);
  if (exists(exact)) return std::string(component);
  if (std::optional<std::string> cached = cache().find(dir, component)) {
    if (exists(joined(dir, *cached))) return cached;
  }
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::optional<std::string> found;
  while (struct dirent* entry = ::readdir(d)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (dosnameequal(name, component)) {
      found = std::string(name);
      break;
    }
  }
  ::closedir(d);
  if (found) cache().remember(dir, component, *found);
  return found;
}

}  // namespace

char dosupper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string dosupper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = dosupper(c);
  return out;
}

bool dosnameequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (dosupper(a[i]) != dosupper(b[i])) return false;
  }
  return true;
}

std::string mapdospath(std::string_view dospath) {
  std::optional<char> drive;
  if (dospath.size() >= 2 && dospath[1] == ':' && isasciiletter(dospath[0])) {
    drive = dospath[0];
    dospath.remove_prefix(2);
  }
  bool fromroot = !dospath.empty() && isseparator(dospath.front());
  bool trailing = !dospath.empty() && isseparator(dospath.back());

  // "X:NAME" has no current directory per drive here, so it is taken from that drive's root.
  std::string base = (fromroot || drive) ? rootofdrive(drive) : std::string();

  std::string out = base;
  bool matching = true;  // once a component is missing, nothing below it can exist
  std::size_t pos = 0;
  while (pos < dospath.size()) {
    while (pos < dospath.size() && isseparator(dospath[pos])) ++pos;
    std::size_t end = pos;
    while (end < dospath.size() && !isseparator(dospath[end])) ++end;
    if (end == pos) break;
    std::string_view component = dospath.substr(pos, end - pos);
    pos = end;
    if (component == "." || component == "..") {
      out = joined(out, component);
      continue;
    }
    std::optional<std::string> entry;
    if (matching) entry = matchentry(out, component);
    if (entry) {
      out = joined(out, *entry);
    } else {
      matching = false;
      out = joined(out, component);
    }
  }
  if (out.empty()) return base.empty() ? std::string(".") : base;
  if (trailing && out.back() != '/') out += '/';
  return out;
}

}  // namespace host
