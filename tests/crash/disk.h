#pragma once
// The disk as a power cut leaves it: the change log replayed up to the cut, keeping of each change
// only what a policy says had reached the disk by then, and laid out in a folder.
//
// The model is the one crash-consistency checkers use: a file's data (its bytes and length) is on
// the disk as of its last fsync or fdatasync, and a name made, renamed or removed as of the
// next fsync of its folder; either may also have got there sooner, and the two policies are the
// two cases checked:
//   namesatonce  every name change is on the disk at once and in order, data only as synced: ext4
//                with delayed allocation, where a new file whose data was never synced comes back
//                empty and a file appended to without a sync comes back as it was.
//   namesonsync  a name change is on the disk only once its folder was fsynced after it (a rename
//                across folders once both were); data as above. An fsync or fdatasync of a file
//                never makes its name durable: only the folder's does. (ext4 commits a new file's
//                entry with the file's fsync in practice, but nothing promises it, and a file
//                system that does not is what this policy stands for.)
// A file's mode and modification time are those of its last sync, or those it was made with.
// Owners are not laid out.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/crash/changelog.h"

namespace crash {

enum class policy { namesatonce, namesonsync };
const char* nameof(policy p);

struct attributes {
  std::uint32_t mode = 0;
  std::int64_t mtime = 0;
  std::uint32_t mtimensec = 0;
  bool operator==(const attributes&) const = default;
};

// One name on the laid-out disk.
struct node {
  enum class kind { file, folder, symlink } what = kind::file;
  std::string bytes;  // a file's data, a link's target
  attributes attrs;
  int inode = 0;  // the same for every name of one file (hard links)
  bool operator==(const node&) const = default;
};

// Every name on a disk, folders included, by its path from the root ("intake/FILES.BBS").
using image = std::map<std::string, node>;

class history {
 public:
  // The first `durable` changes reached the disk whole, as after a sync of everything (the setup
  // before the run under test); throws std::runtime_error when the log contradicts itself (a
  // change to a name or a file it never made).
  explicit history(const std::vector<change>& changes, std::size_t durable = 0);

  std::size_t size() const { return size_; }
  std::size_t durable() const { return durable_; }
  // The disk after a cut once the first `cut` changes were made (durable() <= cut <= size()).
  image at(std::size_t cut, policy p) const;

 private:
  struct nameop {
    enum class kind { add, remove, move, exchange } what = kind::add;
    std::size_t at = 0;  // its place in the log
    int folder = 0, folder2 = 0;
    std::string name, name2;
    int inode = 0, inode2 = 0;
  };
  struct state {
    std::string bytes;
    attributes attrs;
  };
  struct synced {
    std::size_t at;
    state was;
  };
  struct inodeinfo {
    node::kind what = node::kind::file;
    std::uint64_t ino = 0;  // the backing inode number, to check the log against itself
    std::string target;     // a link's
    attributes made;
    bool inbase = false;  // there at the durable point
    state base;
    std::vector<synced> syncs;  // its fsyncs and fdatasyncs after the durable point
  };
  using folders = std::map<int, std::map<std::string, int>>;

  bool isdurable(const nameop& op, std::size_t cut) const;
  void walk(const folders& names, int folder, const std::string& prefix, std::size_t cut,
            std::vector<int>& above, image& out) const;

  std::size_t size_ = 0, durable_ = 0;
  std::vector<inodeinfo> inodes_;
  folders base_;                                      // every folder's entries at the durable point
  std::vector<nameop> ops_;                           // name changes after it
  std::map<int, std::vector<std::size_t>> dirsyncs_;  // each folder's fsyncs after it
};

// Lays a disk out in an empty folder.
void layout(const image& disk, const std::filesystem::path& into);

}  // namespace crash
