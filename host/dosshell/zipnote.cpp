// The board's comment tool: zipnote ZIP COMMENTFILE sets the archive's comment to the bytes of
// the comment file, as they are.
#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/dospath.h"
#include "host/dosshell/tools.h"
#include "host/dosshell/zipcomment.h"
#include "host/file.h"

namespace dosshell {

namespace {

bool samefile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The comment file's bytes, kept from one stamp to the next while the file is unchanged: a run
// stamps every file with the same comment, and opening and reading it each time was a measurable
// part of the run. Any write, rename or change of mode moves what samefile compares.
class commentfile {
 public:
  // The bytes; nullopt when the file cannot be read or is too long (message printed).
  std::optional<std::span<const std::byte>> read(const std::string& dosname, const console& out) {
    host::lastentry seen;
    std::string path = host::mapdospath(dosname, &seen);
    std::optional<struct stat> now = host::statmapped(path, seen);
    if (valid_ && now && path == path_ && samefile(*now, facts_)) return std::span(buffer_.data(), size_);
    valid_ = false;
    auto f = host::openreadonly(dosname);
    if (!f) {
      out.print("\nCannot open " + dosname);
      return std::nullopt;
    }
    // One byte more than a comment can hold tells a file that is too long.
    buffer_.resize(maxzipcomment + 1);
    auto got = host::readat(*f, 0, buffer_);
    struct stat opened;
    if (!got || *got > maxzipcomment || ::fstat(f->fd(), &opened) != 0) {
      out.print("\nComment file unreadable or longer than 65535 bytes: " + dosname);
      return std::nullopt;
    }
    // Remembered only when what was read is the whole file as it stands.
    valid_ = static_cast<std::size_t>(opened.st_size) == *got;
    path_ = path;
    facts_ = opened;
    size_ = *got;
    return std::span(buffer_.data(), size_);
  }

 private:
  bool valid_ = false;
  std::string path_;
  struct stat facts_ {};
  std::size_t size_ = 0;
  std::vector<std::byte> buffer_;
};

}  // namespace

int zipnote(const commandline& command, const console& out) {
  if (command.args.size() != 2) return 2;
  static commentfile remembered;
  auto comment = remembered.read(command.args[1], out);
  if (!comment) return 1;
  // Stamped here, in this process: the mapped name needs no working directory of its own.
  return stampzipcomment(host::mapdospath(command.args[0]), *comment) == stamping::failed ? 1 : 0;
}

}  // namespace dosshell
