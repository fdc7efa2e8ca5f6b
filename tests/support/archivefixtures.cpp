#include "tests/support/archivefixtures.h"

#include "tests/support/testsupport.h"

namespace testsupport {

std::filesystem::path archive(const std::string& name) {
  return testsupport::fixture("fixtures/convert/" + name);
}

std::string memberdata(const std::string& name) { return testsupport::readfile(archive(name)); }

std::map<std::string, std::filesystem::file_type> entriesbelow(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::map<std::string, fs::file_type> found;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    found[it->path().lexically_relative(folder).generic_string()] = it->symlink_status().type();
  }
  return found;
}

}  // namespace testsupport
