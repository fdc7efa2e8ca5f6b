// Fuzzes the DOS path mapper over a small board tree. A drive or root path without ".." must
// stay below the root it names, and a relative one must stay relative: the mapper's only
// escapes are the ".." components it is given.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz/fuzzsetup.h"
#include "host/dospath.h"

namespace {

std::string root;

bool hasdotdot(std::string_view path) {
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find_first_of("\\/", pos);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(pos, end - pos) == "..") return true;
    pos = end + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::filesystem::path temp = fuzzsetup::retried(
      "no temporary folder", "",
      [](std::error_code& ec) { return std::filesystem::temp_directory_path(ec); });
  root = fuzzsetup::makeuniquefolder(temp, "stowit-fuzz-XXXXXX").string();
  std::atexit([] { fuzzsetup::removeall(root); });
  fuzzsetup::makefolders(root + "/tarn/files");
  fuzzsetup::makefolders(root + "/tarn/DOWNLOAD");
  fuzzsetup::makefolders(root + "/intake/test");
  setenv("DOSROOT", root.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view dospath(reinterpret_cast<const char*>(data), size);
  std::string mapped = host::mapdospath(dospath);
  if (mapped.empty()) std::abort();
  if (hasdotdot(dospath)) return 0;

  bool drive =
      dospath.size() >= 2 && dospath[1] == ':' &&
      ((dospath[0] >= 'A' && dospath[0] <= 'Z') || (dospath[0] >= 'a' && dospath[0] <= 'z'));
  std::string_view rest = drive ? dospath.substr(2) : dospath;
  bool fromroot = !rest.empty() && (rest.front() == '\\' || rest.front() == '/');
  if (drive || fromroot) {
    if (mapped.compare(0, root.size(), root) != 0) std::abort();
    if (mapped.size() > root.size() && mapped[root.size()] != '/') std::abort();
  } else if (mapped.front() == '/') {
    std::abort();
  }
  return 0;
}
