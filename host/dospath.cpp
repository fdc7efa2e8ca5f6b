// DOS path names mapped onto the host file system.
#include "host/dospath.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <unordered_map>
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

bool exists(const std::string& path, lastentry* seen) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (seen != nullptr) *seen = {lastentry::known::present, st};
  return true;
}

// Which folder, and which state of it: any entry added, removed or renamed in a folder moves its
// modification time.
struct folderversion {
  dev_t device = 0;
  ino_t inode = 0;
  struct timespec modified {};

  static folderversion of(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_mtim}; }
  bool operator==(const folderversion& other) const {
    return device == other.device && inode == other.inode &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
  }
};

// What a case-insensitive search read from a folder, kept while the folder is unchanged. Every
// new file of a run is looked up in the upload folder, and reading that folder for each of them
// cost more than the file work itself, growing with the folder. A remembered entry is used only
// after checking it is still there, so a removal never misleads.
struct listing {
  folderversion version;
  std::unordered_map<std::string, std::string> names;  // upper-cased name -> name on disk
};

class listingcache {
 public:
  // The remembered entry for component, "" when the current listing holds none, nullopt when no
  // current listing is remembered.
  std::optional<std::string> find(const std::string& dir, const folderversion& now,
                                  const std::string& upper) {
    std::lock_guard<std::mutex> hold(lock_);
    auto l = listings_.find(dir);
    if (l == listings_.end() || !(l->second.version == now)) return std::nullopt;
    auto name = l->second.names.find(upper);
    return name == l->second.names.end() ? std::string() : name->second;
  }
  void remember(const std::string& dir, listing fresh) {
    std::lock_guard<std::mutex> hold(lock_);
    if (listings_.size() >= maxfolders) listings_.clear();
    listings_[dir] = std::move(fresh);
  }
  bool iscurrent(const std::string& dir, const folderversion& now) {
    std::lock_guard<std::mutex> hold(lock_);
    auto l = listings_.find(dir);
    return l != listings_.end() && l->second.version == now;
  }
  void add(const std::string& dir, const folderversion& now, const std::string& name) {
    std::lock_guard<std::mutex> hold(lock_);
    auto l = listings_.find(dir);
    if (l == listings_.end()) return;
    l->second.names.emplace(dosupper(name), name);
    l->second.version = now;
  }
  void remove(const std::string& dir, const folderversion& now, const std::string& name) {
    std::lock_guard<std::mutex> hold(lock_);
    auto l = listings_.find(dir);
    if (l == listings_.end()) return;
    auto entry = l->second.names.find(dosupper(name));
    // Another spelling that was listed first would come next in folder order: the listing is
    // read afresh then.
    if (entry != l->second.names.end() && entry->second != name) {
      listings_.erase(l);
      return;
    }
    if (entry != l->second.names.end()) l->second.names.erase(entry);
    l->second.version = now;
  }

 private:
  static constexpr std::size_t maxfolders = 64;
  std::mutex lock_;
  std::unordered_map<std::string, listing> listings_;
};

listingcache& cache() {
  static listingcache instance;
  return instance;
}

const char* folderarg(const std::string& dir) { return dir.empty() ? "." : dir.c_str(); }

// Below a file that is no folder: nothing of that path can be opened, made or found.
const std::string unreachable = "/dev/null";

std::optional<folderversion> versionof(const std::string& dir) {
  struct stat st;
  if (::stat(folderarg(dir), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return folderversion::of(st);
}

struct folderstamp {
  std::string dir;
  folderversion version;
};

bool stampof(const std::string& dir, folderstamp& stamp) {
  std::optional<folderversion> now = versionof(dir);
  if (!now) return false;
  stamp = {dir, *now};
  return true;
}

bool unchanged(const folderstamp& stamp) { return versionof(stamp.dir) == stamp.version; }

// Host folders found for the folder part of rooted DOS names, by root and folder as written,
// with the folders they were looked up in: while none of those changed, nothing could have
// changed the answer (a new exact spelling, a rename, a removal all change the folder's time).
struct foundfolder {
  std::string folder;
  std::vector<folderstamp> searched;
};

class foldercache {
 public:
  std::optional<std::string> find(const std::string& key) {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = folders_.find(key);
    if (found == folders_.end()) return std::nullopt;
    for (const folderstamp& stamp : found->second.searched) {
      if (!unchanged(stamp)) return std::nullopt;
    }
    return found->second.folder;
  }
  void remember(const std::string& key, foundfolder folder) {
    std::lock_guard<std::mutex> hold(lock_);
    if (folders_.size() >= maxfolders) folders_.clear();
    folders_[key] = std::move(folder);
  }

 private:
  static constexpr std::size_t maxfolders = 256;
  std::mutex lock_;
  std::unordered_map<std::string, foundfolder> folders_;
};

foldercache& folders() {
  static foldercache instance;
  return instance;
}

// The entry of directory dir that names component, matched as FAT does: the exact spelling when
// it exists, otherwise the first entry equal without regard to ASCII case. Without a match the
// exact spelling was just found missing, which seen records. unreadable, when given, is set when
// dir could not be read whole: whether another spelling is there is not known.
std::optional<std::string> matchentry(const std::string& dir, std::string_view component,
                                      lastentry* seen, bool* unreadable = nullptr) {
  std::string exact = joined(dir, component);
  if (exists(exact, seen)) return std::string(component);
  if (seen != nullptr) *seen = {lastentry::known::absent, {}};
  std::optional<folderversion> version = versionof(dir);
  if (!version) return std::nullopt;
  std::string upper = dosupper(component);
  if (std::optional<std::string> known = cache().find(dir, *version, upper)) {
    if (known->empty()) return std::nullopt;
    if (exists(joined(dir, *known), seen)) return known;
  }
  // Found in a fresh listing, the entry itself was not looked at.
  if (seen != nullptr) *seen = {};
  // The time is taken before reading, so a change made meanwhile shows at the next lookup.
  DIR* d = ::opendir(folderarg(dir));
  if (d == nullptr) {
    if (unreadable != nullptr) *unreadable = true;
    return std::nullopt;
  }
  listing fresh{*version, {}};
  for (;;) {
    errno = 0;
    struct dirent* entry = ::readdir(d);
    if (entry == nullptr) break;
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    fresh.names.emplace(dosupper(name), std::string(name));  // the first in folder order wins
  }
  if (errno != 0) {
    // What was not read may hold the name: nothing is known, and nothing is remembered.
    ::closedir(d);
    if (unreadable != nullptr) *unreadable = true;
    return std::nullopt;
  }
  ::closedir(d);
  std::optional<std::string> found;
  if (auto match = fresh.names.find(upper); match != fresh.names.end()) {
    found = match->second;
  } else if (seen != nullptr) {
    *seen = {lastentry::known::absent, {}};
  }
  cache().remember(dir, std::move(fresh));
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

std::string mapdospath(std::string_view dospath, lastentry* seen) {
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
  lastentry last;        // of the component handled last
  std::size_t pos = 0;

  // The folder part of a rooted name is looked up once and then only checked: the settings name
  // the same folders for every file of a run.
  std::size_t folderend = dospath.find_last_of("\\/");
  std::string folderkey;
  foundfolder found;
  if (!base.empty() && folderend != std::string_view::npos && folderend > 0) {
    folderkey = base + '\0' + std::string(dospath.substr(0, folderend));
    if (std::optional<std::string> known = folders().find(folderkey)) {
      out = *known;
      pos = folderend;
      folderkey.clear();
    }
  }
  while (pos < dospath.size()) {
    if (!folderkey.empty() && pos >= folderend) {
      found.folder = out;
      // The folder's own time moves with every file added to it; only its parents are watched.
      if (matching && versionof(out)) folders().remember(folderkey, std::move(found));
      folderkey.clear();
    }
    while (pos < dospath.size() && isseparator(dospath[pos])) ++pos;
    std::size_t end = pos;
    while (end < dospath.size() && !isseparator(dospath[end])) ++end;
    if (end == pos) break;
    std::string_view component = dospath.substr(pos, end - pos);
    pos = end;
    last = {};
    if (component == "." || component == "..") {
      out = joined(out, component);
      continue;
    }
    std::optional<std::string> entry;
    bool unreadable = false;
    if (matching) {
      if (!folderkey.empty() && !stampof(out, found.searched.emplace_back())) folderkey.clear();
      entry = matchentry(out, component, &last, &unreadable);
    } else {
      last.state = lastentry::known::absent;  // below a missing folder
    }
    if (entry) {
      out = joined(out, *entry);
    } else if (unreadable) {
      // A folder that cannot be read may hold the name in another spelling: a new file made as
      // written would stand beside it (a file DOWNLOAD beside the upload folder download) and be
      // found first ever after. The name is mapped where nothing can be made or found.
      matching = false;
      folderkey.clear();
      out = joined(unreachable, component);
      last.state = lastentry::known::absent;
    } else {
      matching = false;
      out = joined(out, component);
    }
  }
  // A trailing separator asks for a folder, which what lstat saw may not be.
  if (seen != nullptr) *seen = trailing ? lastentry{} : last;
  if (out.empty()) return base.empty() ? std::string(".") : base;
  if (trailing && out.back() != '/') out += '/';
  return out;
}

std::string mapnamein(const std::string& hostfolder, std::string_view name, lastentry* seen) {
  std::string folder = hostfolder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (seen != nullptr) *seen = {};
  std::optional<std::string> entry = matchentry(folder, name, seen);
  return joined(folder, entry ? std::string_view(*entry) : name);
}

result<struct stat> statmapped(const std::string& path, const lastentry& seen) {
  if (seen.state == lastentry::known::absent) return failure{ENOENT};
  if (seen.state == lastentry::known::present && !S_ISLNK(seen.st.st_mode)) return seen.st;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return lasterror();
  return st;
}

result<struct stat> lstatmapped(const std::string& path, const lastentry& seen) {
  if (seen.state == lastentry::known::absent) return failure{ENOENT};
  if (seen.state == lastentry::known::present) return seen.st;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return lasterror();
  return st;
}

folderchange::folderchange(std::string hostfolder) : folder_(std::move(hostfolder)) {
  std::optional<folderversion> now = versionof(folder_);
  current_ = now && cache().iscurrent(folder_, *now);
}

folderchange folderchange::ofentry(const std::string& hostpath, std::string& name) {
  std::size_t slash = hostpath.find_last_of('/');
  if (slash == std::string::npos) {
    name = hostpath;
    return folderchange("");
  }
  name = hostpath.substr(slash + 1);
  return folderchange(slash == 0 ? std::string("/") : hostpath.substr(0, slash));
}

void folderchange::added(std::string_view name) {
  if (!current_) return;
  if (std::optional<folderversion> now = versionof(folder_))
    cache().add(folder_, *now, std::string(name));
}

void folderchange::removed(std::string_view name) {
  if (!current_) return;
  if (std::optional<folderversion> now = versionof(folder_))
    cache().remove(folder_, *now, std::string(name));
}

}  // namespace host
