// A temporary file for an archive that is being written anew (why in workingcopy.h).
#include "zip/workingcopy.h"

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "host/hostfile.h"
#include "host/sync.h"

namespace zipfile {

// The name is the base, ".tmp", the process id, "-" and a counter: "/a/b.zip" with folder "/t" in
// process 42 starts at "/t/b.zip.tmp42-0". Failure leaves file_ closed and path_ empty, so callers
// must ask isopen().
workingcopy::workingcopy(const std::string& archivepath, const std::string& folder) {
  // Shared by every object made through this constructor, and atomic so that threads draw
  // different numbers. The other constructor counts separately, so both can reach the same name.
  static std::atomic<unsigned> serial{0};
  std::string base = archivepath;
  if (!folder.empty())
    base = (std::filesystem::path(folder) / std::filesystem::path(archivepath).filename()).string();
  for (int attempt = 0; attempt < 100 && !file_.isopen(); ++attempt) {
    std::string candidate =
        base + ".tmp" + std::to_string(host::processid()) + "-" + std::to_string(serial++);
    auto f = host::createhostfile(candidate);
    if (f) {
      file_ = std::move(*f);
      path_ = candidate;
    } else if (f.error() != EEXIST) {
      break;
    }
  }
}

workingcopy::workingcopy(const std::string& archivepath, const host::file& folder) {
  static std::atomic<unsigned> serial{0};
  // A duplicate of its own keeps the folder reachable for commit and the destructor, however long
  // the caller keeps theirs open.
  auto held = host::duplicate(folder);
  if (!held) return;
  folder_ = std::move(*held);
  std::string base = std::filesystem::path(archivepath).filename().string();
  for (int attempt = 0; attempt < 100 && !file_.isopen(); ++attempt) {
    std::string candidate =
        base + ".tmp" + std::to_string(host::processid()) + "-" + std::to_string(serial++);
    auto made = host::createin(folder_, candidate);
    if (made) {
      file_ = std::move(*made);
      leaf_ = candidate;
      path_ = pathwithin(folder_, candidate);
    } else if (made.error() != EEXIST) {
      break;
    }
  }
}

// A path_ still set means the file was never renamed into place, so it is removed, also after
// close() or a failed commit.
workingcopy::~workingcopy() {
  if (!path_.empty()) {
    file_.close();
    if (folder_.isopen()) {
      host::removein(folder_, leaf_);
    } else {
      host::removehostpath(path_);
    }
  }
}

bool workingcopy::copyfrom(const std::string& archivepath) {
  auto in = host::openhostreadonly(archivepath);
  if (!in || !file_.isopen()) return false;
  std::vector<std::byte> buffer(1 << 20);
  std::uint64_t at = 0;
  for (;;) {
    // A short read is no end: just the bytes got are written and at moves on by as many. Only a
    // read of 0 ends the copy, at once for an empty archive.
    auto got = host::readat(*in, at, buffer);
    if (!got) return false;
    if (*got == 0) return true;
    if (!host::writeat(file_, at, std::span(buffer.data(), *got))) return false;
    at += *got;
  }
}

bool workingcopy::commit(const std::string& archivepath, host::file* written) {
  // Empty when no file was created or an earlier commit succeeded, so a second commit fails.
  if (path_.empty()) return false;
  // On the disk before it takes the archive's name, so that a power cut leaves that name with
  // the old archive or the whole new one, never an empty or short file. A library that wrote
  // the file by name may have put a new file there: the sync goes through the name.
  if (!file_.isopen()) {
    if (auto f = host::openhostreadonly(path_)) file_ = std::move(*f);
  }
  host::status synced = host::syncdata(file_);
  if (synced) {
    synced = folder_.isopen() ? host::renameout(folder_, leaf_, archivepath)
                              : host::renamehostpath(path_, archivepath);
  }
  // path_ stays set here, which leaves the removal to the destructor.
  if (!synced) {
    file_.close();
    return false;
  }
  // The temporary name is gone after the rename; clearing it keeps the destructor from removing
  // anything.
  path_.clear();
  if (written != nullptr) *written = std::move(file_);
  file_.close();
  return true;
}

std::string pathwithin(const host::file& folder, const std::string& relative) {
  return host::selfpath(folder) + "/" + relative;
}

bool usablefolder(const std::string& archivepath, const host::file& tempfolder) {
  std::filesystem::path parent = std::filesystem::path(archivepath).parent_path();
  // A bare "b.zip" has an empty parent, which stands for the current directory.
  auto here = host::hostdevice(parent.empty() ? std::string(".") : parent.string());
  auto there = host::factsof(tempfolder);
  return here && there && *here == there->identity.device;
}

std::string usablefolder(const std::string& archivepath, const std::string& tempfolder) {
  if (tempfolder.empty()) return "";
  std::filesystem::path parent = std::filesystem::path(archivepath).parent_path();
  auto here = host::hostdevice(parent.empty() ? std::string(".") : parent.string());
  auto there = host::hostdevice(tempfolder);
  // A device that cannot be told counts as a different one, which falls back to the archive's own
  // folder.
  return here && there && *here == *there ? tempfolder : "";
}

}  // namespace zipfile
