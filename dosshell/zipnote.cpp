// The board's comment tool: zipnote ZIP COMMENTFILE sets the archive's comment to the text of
// the comment file: its bytes up to its first Ctrl-Z, where a DOS text ends (a banner drawn with
// an ANSI editor carries a record of the picture behind it, which is no part of the comment). The
// stamping is the zip library's (zip/zipcomment.h); this adapter reads the comment file by its
// DOS name. An archive that does not hold together (zip/ziplayout.h) is left as it is, with a line
// that says so and the status refusedstatus: a broken download must not look stamped.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dosshell/statuses.h"
#include "dosshell/tools.h"
#include "host/dospath.h"
#include "host/file.h"
#include "host/filefacts.h"
#include "host/heldfiles.h"
#include "host/plainfile.h"
#include "zip/zipcomment.h"

namespace dosshell {

namespace {

constexpr std::byte dostextend{0x1a};  // Ctrl-Z

// The comment file's text, kept from one stamp to the next while the file is unchanged: a run
// stamps every file with the same comment, and opening and reading it each time was a measurable
// part of the run. Any write, rename or change of mode moves what unchangedsince compares.
class commentfile {
 public:
  // The text; nullopt when the file cannot be read or its text is too long (message printed).
  std::optional<std::span<const std::byte>> read(const std::string& dosname, const console& out) {
    host::lastentry seen;
    std::string path = host::mapdospath(dosname, &seen);
    host::result<struct stat> now = host::statmapped(path, seen);
    if (valid_ && now && path == path_ && host::factsfrom(*now).unchangedsince(facts_))
      return std::span(buffer_.data(), size_);
    valid_ = false;
    auto f = host::openreadonly(dosname);
    if (!f) {
      out.print("\nCannot open " + dosname);
      return std::nullopt;
    }
    // One byte more than a comment can hold tells a text that is too long.
    buffer_.resize(zipfile::maxzipcomment + 1);
    auto got = host::readat(*f, 0, buffer_);
    host::result<host::filefacts> opened = host::factsof(*f);
    if (!got || !opened) {
      out.print("\nComment file unreadable: " + dosname);
      return std::nullopt;
    }
    auto read = buffer_.begin() + static_cast<std::ptrdiff_t>(*got);
    auto end = std::find(buffer_.begin(), read, dostextend);
    std::size_t length = static_cast<std::size_t>(end - buffer_.begin());
    // A text longer than a comment can hold is refused rather than cut short.
    if (length > zipfile::maxzipcomment) {
      out.print("\nComment file longer than 65535 bytes: " + dosname);
      return std::nullopt;
    }
    // Remembered only when what was read holds the whole text of the file as it stands.
    valid_ = end != read || opened->length == *got;
    path_ = path;
    facts_ = *opened;
    size_ = length;
    return std::span(buffer_.data(), size_);
  }

 private:
  bool valid_ = false;
  std::string path_;
  host::filefacts facts_;
  std::size_t size_ = 0;
  std::vector<std::byte> buffer_;
};

}  // namespace

int zipnote(const commandline& command, const console& out) {
  if (command.args.size() != 2) return usagestatus;
  static commentfile remembered;
  std::string archive = host::mapdospath(command.args[0]);
  auto comment = remembered.read(command.args[1], out);
  // Without a comment nothing is written, but a damaged archive is still told as such. An archive
  // the run holds under the name is the one stamped, through a second open of that very file;
  // any other is opened by its name, never through a link.
  host::result<zipfile::soundness> judged = host::failure{EBADF};
  if (host::heldfile held = host::heldunder(command.args[0])) {
    host::result<host::file> writable = host::reopen(held->handle, true);
    if (comment && writable) {
      judged = zipfile::stampzipcomment(*writable, *comment);
    } else {
      host::result<zipfile::ziplayout> layout = zipfile::examinezip(held->handle);
      if (layout && layout->is == zipfile::soundness::sound && comment) {
        judged = host::failure{writable.error()};
      } else if (layout) {
        judged = layout->is;
      } else {
        judged = host::failure{layout.error()};
      }
    }
  } else {
    judged = comment ? zipfile::stampzipcomment(archive, *comment) : zipfile::judgezip(archive);
  }
  if (!judged) return failedstatus;
  if (*judged == zipfile::soundness::sound) return comment ? successstatus : failedstatus;
  out.print("\n" + command.args[0] +
            " not stamped: " + std::string(zipfile::soundnesstext(*judged)));
  return refusedstatus;
}

}  // namespace dosshell
