/*
 * Works out which files a disk could hold after a power cut. The history constructor replays the
 * log once, checks that it agrees with itself, and keeps three things: the state at the durable
 * point, the name changes after it, and the later syncs of files and folders. From these, at
 * builds the image for one cut and policy, with walk turning numbered folders into paths, and
 * layout writes an image out as real files. Files are known by their index in inodes_ rather than
 * by inode number, which can be given out again after a file is removed.
 */
#include "tests/crash/disk.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace crash {

namespace fs = std::filesystem;

const char* nameof(policy p) {
  return p == policy::namesatonce ? "names at once" : "names on folder sync";
}

namespace {

attributes attributesof(const change& c) { return {c.mode, c.mtime, c.mtimensec}; }

// The log as it is read forward: every name and every file's bytes as the mount showed them.
struct present {
  // Index 0 is the root. Each folder has a key here even when empty, and having a key is what
  // marks an index as a folder.
  std::map<int, std::map<std::string, int>> folders{{0, {}}};
  // bytes and attrs run parallel to the history's inodes_, so all three must grow together.
  std::vector<std::string> bytes{""};
  std::vector<attributes> attrs{attributes{}};
  // Holds the latest index for each number; a number used again leads to the new file, while the
  // old one keeps its index.
  std::map<std::uint64_t, int> byino;

  // The folder holding a path's last part, and that part.
  std::pair<int, std::string> parent(const std::string& path) const {
    if (path.empty() || path[0] != '/')
      throw std::runtime_error("the log holds a path not from the root: " + path);
    int folder = 0;
    std::size_t at = 1;
    // For "/intake/A.ZIP" the first slash found is at 7, so the loop enters "intake" and returns
    // its index with "A.ZIP". A name directly below the root skips the loop and returns folder 0.
    for (std::size_t slash; (slash = path.find('/', at)) != std::string::npos; at = slash + 1) {
      const auto& entries = folders.at(folder);
      auto found = entries.find(path.substr(at, slash - at));
      if (found == entries.end() || !folders.contains(found->second)) {
        throw std::runtime_error("the log names a folder that is not there: " + path);
      }
      folder = found->second;
    }
    return {folder, path.substr(at)};
  }

  int entry(int folder, const std::string& name, const std::string& path) const {
    const auto& entries = folders.at(folder);
    auto found = entries.find(name);
    if (found == entries.end())
      throw std::runtime_error("the log names a file that is not there: " + path);
    return found->second;
  }
};

}  // namespace

// The first durable changes count as wholly on the disk, and a number past the end of the log is
// lowered to its length. Throws std::runtime_error when the log contradicts itself.
history::history(const std::vector<change>& changes, std::size_t durable)
    : size_(changes.size()), durable_(std::min(durable, changes.size())) {
  present now;
  inodes_.push_back({node::kind::folder, 0, "", {}, true, {}, {}});

  auto inodeof = [&](const change& c) {
    auto found = now.byino.find(c.ino);
    if (found == now.byino.end()) {
      // The log never creates the root, so its real inode number is first seen when "/" is synced,
      // and is tied to index 0 then.
      if (c.path == "/" && c.kind == changekind::fsyncdir) return now.byino[c.ino] = 0;
      throw std::runtime_error("the log changes a file it never made: " + describe(c));
    }
    return found->second;
  };
  auto check = [&](int inode, const change& c) {
    if (inodes_[inode].ino != c.ino)
      throw std::runtime_error("the log disagrees with itself at " + describe(c));
  };
  // Copies the present state as the starting point of every image. Files made after this call keep
  // inbase false.
  auto takebase = [&] {
    base_ = now.folders;
    for (std::size_t i = 0; i < inodes_.size(); ++i) {
      inodes_[i].inbase = true;
      inodes_[i].base = {now.bytes[i], now.attrs[i]};
    }
  };

  for (std::size_t at = 0; at < changes.size(); ++at) {
    // This runs before the change at this position is applied, so the base holds changes 0 to
    // durable_ - 1 and no more.
    if (at == durable_) takebase();
    const change& c = changes[at];
    const bool after = at >= durable_;
    // Fills in the position, which the callers give as 0, and drops changes that the base already
    // contains.
    auto note = [&](nameop op) {
      op.at = at;
      if (after) ops_.push_back(std::move(op));
    };
    switch (c.kind) {
      case changekind::create:
      case changekind::mkdir:
      case changekind::symlink: {
        auto [folder, name] = now.parent(c.path);
        if (now.folders[folder].contains(name))
          throw std::runtime_error("the log makes a name twice: " + c.path);
        const int inode = static_cast<int>(inodes_.size());
        node::kind what = c.kind == changekind::mkdir     ? node::kind::folder
                          : c.kind == changekind::symlink ? node::kind::symlink
                                                          : node::kind::file;
        inodes_.push_back({what,
                           c.ino,
                           c.kind == changekind::symlink ? c.data : "",
                           attributesof(c),
                           false,
                           {},
                           {}});
        now.bytes.emplace_back();
        now.attrs.push_back(attributesof(c));
        now.byino[c.ino] = inode;
        // The bare subscript is there for its effect: it adds an empty entry list, without which
        // parent would refuse paths through this folder.
        if (what == node::kind::folder) now.folders[inode];
        now.folders[folder][name] = inode;
        note({nameop::kind::add, 0, folder, 0, name, "", inode, 0});
        break;
      }
      case changekind::link: {
        auto [from, fromname] = now.parent(c.path);
        const int inode = now.entry(from, fromname, c.path);
        check(inode, c);
        auto [folder, name] = now.parent(c.path2);
        // The second name gets the same index, by which layout later knows to make a hard link.
        now.folders[folder][name] = inode;
        note({nameop::kind::add, 0, folder, 0, name, "", inode, 0});
        break;
      }
      case changekind::rename: {
        auto [from, fromname] = now.parent(c.path);
        auto [to, toname] = now.parent(c.path2);
        const int inode = now.entry(from, fromname, c.path);
        check(inode, c);
        auto& target = now.folders[to];
        if ((c.flags & RENAME_EXCHANGE) != 0) {
          const int other = now.entry(to, toname, c.path2);
          now.folders[from][fromname] = other;
          target[toname] = inode;
          note({nameop::kind::exchange, 0, from, to, fromname, toname, inode, other});
        } else if (!target.contains(toname) || target[toname] != inode) {
          // (A rename onto another name of the same file does nothing.)
          target[toname] = inode;
          now.folders[from].erase(fromname);
          note({nameop::kind::move, 0, from, to, fromname, toname, inode, 0});
        }
        break;
      }
      case changekind::unlink:
      case changekind::rmdir: {
        auto [folder, name] = now.parent(c.path);
        const int inode = now.entry(folder, name, c.path);
        check(inode, c);
        // Only the name goes. The file keeps its index, since it may have other names or still be
        // open and written to.
        now.folders[folder].erase(name);
        note({nameop::kind::remove, 0, folder, 0, name, "", inode, 0});
        break;
      }
      case changekind::write: {
        // Written bytes change only this forward view. They reach an image through a later fsync
        // or fdatasync, or by lying before the durable point.
        std::string& bytes = now.bytes[inodeof(c)];
        const auto offset = static_cast<std::size_t>(c.offset);
        // A gap past the end is filled with zeros: 4 bytes written at 20 into a 10-byte file make
        // it 24 long, with 10 to 19 zero. A write inside the file never shortens it.
        if (bytes.size() < offset + c.data.size()) bytes.resize(offset + c.data.size(), '\0');
        bytes.replace(offset, c.data.size(), c.data);
        break;
      }
      case changekind::truncate:
        now.bytes[inodeof(c)].resize(static_cast<std::size_t>(c.offset), '\0');
        break;
      case changekind::setattr: now.attrs[inodeof(c)] = attributesof(c); break;
      case changekind::fsync:
      case changekind::fdatasync: {
        const int inode = inodeof(c);
        now.attrs[inode] = attributesof(c);
        // The whole contents are copied as they stand now, so that later unsynced writes cannot
        // show up in this state.
        if (after) inodes_[inode].syncs.push_back({at, {now.bytes[inode], now.attrs[inode]}});
        break;
      }
      case changekind::fsyncdir: {
        const int inode = inodeof(c);
        // The root was entered with inode number 0 rather than its real one, so the comparison is
        // left out for it.
        if (inode != 0) check(inode, c);
        if (after) dirsyncs_[inode].push_back(at);
        break;
      }
    }
  }
  // When everything is durable the loop never reaches that position, so the base is taken after
  // it. An empty log comes here too.
  if (durable_ == changes.size()) takebase();
}

// A name change is durable once its folder is synced after it and before the cut. For a change at
// 5 and a sync at 8, a cut at 9 has it and a cut at 8 does not. A move or exchange needs this of
// both its folders, though not from the same sync.
bool history::isdurable(const nameop& op, std::size_t cut) const {
  auto syncedafter = [&](int folder) {
    auto found = dirsyncs_.find(folder);
    if (found == dirsyncs_.end()) return false;
    return std::any_of(found->second.begin(), found->second.end(),
                       [&](std::size_t s) { return s > op.at && s < cut; });
  };
  const bool twofolders = op.what == nameop::kind::move || op.what == nameop::kind::exchange;
  return syncedafter(op.folder) && (!twofolders || syncedafter(op.folder2));
}

image history::at(std::size_t cut, policy p) const {
  if (cut < durable_ || cut > size_) throw std::out_of_range("no such cut");
  folders names = base_;
  for (const nameop& op : ops_) {
    if (op.at >= cut) break;
    // Each change is judged alone, so one left out does not hold back later ones in folders that
    // were synced.
    if (p == policy::namesonsync && !isdurable(op, cut)) continue;
    // Each folder's entries take the change; a folder whose own name never reached the disk
    // keeps them all the same, out of reach.
    switch (op.what) {
      case nameop::kind::add: names[op.folder][op.name] = op.inode; break;
      case nameop::kind::remove: names[op.folder].erase(op.name); break;
      case nameop::kind::move: {
        auto& from = names[op.folder];
        // If an earlier change was left out, the old name may be missing or lead to another file,
        // which must then stay.
        if (auto found = from.find(op.name); found != from.end() && found->second == op.inode)
          from.erase(found);
        names[op.folder2][op.name2] = op.inode;
        break;
      }
      case nameop::kind::exchange:
        names[op.folder][op.name] = op.inode2;
        names[op.folder2][op.name2] = op.inode;
        break;
    }
  }
  image out;
  std::vector<int> above;
  walk(names, 0, "", cut, above, out);
  return out;
}

void history::walk(const folders& names, int folder, const std::string& prefix, std::size_t cut,
                   std::vector<int>& above, image& out) const {
  auto entries = names.find(folder);
  // A folder made after the durable point has no entry list until a change adds a name to it; it
  // is then simply empty.
  if (entries == names.end()) return;
  // The chain from the root down to this folder. It includes the root, which is never listed in
  // the image itself.
  above.push_back(folder);
  for (const auto& [name, inode] : entries->second) {
    const inodeinfo& info = inodes_[inode];
    const std::string path = prefix.empty() ? name : prefix + "/" + name;
    node n;
    n.what = info.what;
    n.inode = inode;
    n.attrs = info.made;
    // A file newer than the base shows the attributes it was made with and no bytes, until a sync
    // before the cut replaces both. The last such sync wins.
    if (info.inbase) n.attrs = info.base.attrs;
    if (info.what == node::kind::symlink) {
      n.bytes = info.target;
    } else if (info.what == node::kind::file) {
      if (info.inbase) n.bytes = info.base.bytes;
      for (const synced& s : info.syncs) {
        if (s.at >= cut) break;
        n.bytes = s.was.bytes;
        n.attrs = s.was.attrs;
      }
    }
    if (info.what == node::kind::folder) {
      // A folder renamed under a name of its own that reached the disk while its old name did
      // not shows in both places, or inside itself: it is laid out once.
      const bool seen = std::find(above.begin(), above.end(), inode) != above.end() ||
                        std::any_of(out.begin(), out.end(),
                                    [&](const auto& e) { return e.second.inode == n.inode; });
      if (seen) continue;
      out[path] = n;
      walk(names, inode, path, cut, above, out);
    } else {
      out[path] = n;
    }
  }
  above.pop_back();
}

// Relies on the image giving a folder before what lies in it, since create_directory makes just
// one level.
void layout(const image& disk, const fs::path& into) {
  std::map<int, fs::path> laid;
  for (const auto& [path, n] : disk) {
    const fs::path at = into / path;
    switch (n.what) {
      case node::kind::folder: fs::create_directory(at); break;
      case node::kind::symlink: fs::create_symlink(n.bytes, at); break;
      case node::kind::file:
        if (auto first = laid.find(n.inode); first != laid.end()) {
          fs::create_hard_link(first->second, at);
          // Skips the assignment below, so further names keep linking to the first one laid out.
          continue;
        } else {
          std::ofstream out(at, std::ios::binary);
          out.write(n.bytes.data(), static_cast<std::streamsize>(n.bytes.size()));
          if (!out) throw std::runtime_error("cannot lay out " + at.string());
        }
        break;
    }
    laid[n.inode] = at;
  }
  // Modes and times last, folders from the deepest up, so that laying out does not change them.
  for (auto e = disk.rbegin(); e != disk.rend(); ++e) {
    const auto& [path, n] = *e;
    // chmod follows links and would change the target instead.
    if (n.what == node::kind::symlink) continue;
    const fs::path at = into / path;
    // st_mode also carries the file type, which the mask drops: 0100644 becomes 0644. A mode of 0
    // leaves the file as it was created.
    if (n.attrs.mode != 0) ::chmod(at.c_str(), n.attrs.mode & 07777);
    if (n.what == node::kind::file && n.attrs.mtime != 0) {
      struct timespec times[2] = {{n.attrs.mtime, n.attrs.mtimensec},
                                  {n.attrs.mtime, n.attrs.mtimensec}};
      ::utimensat(AT_FDCWD, at.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
  }
}

}  // namespace crash
