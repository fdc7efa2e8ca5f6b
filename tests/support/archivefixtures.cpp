/*
 * Builds the paths, bytes and folder listings that archive tests compare, wrapping an archive in
 * memory as a self-extractor or a YMODEM transfer would.
 */
#include "tests/support/archivefixtures.h"

#include "tests/support/testsupport.h"

namespace testsupport {

std::filesystem::path archive(const std::string& name) {
  return testsupport::fixture("fixtures/convert/" + name);
}

std::string memberdata(const std::string& name) { return testsupport::readfile(archive(name)); }

std::string behindprogram(const std::string& archive, std::size_t length) {
  // length counts the "MZ" too and must be at least 2, or the subtraction wraps round.
  return "MZ" + std::string(length - 2, '\x90') + archive;
}

std::string paddedtoblock(const std::string& bytes) {
  return bytes + std::string((128 - bytes.size() % 128) % 128, '\x1a');
}

std::string ymodemwrapped(const std::string& name, const std::string& archive) {
  // The header must fit 128 bytes. "A.ZIP" of 300 bytes takes 13, then 115 zeros; the 428 bytes in
  // all get 84 of padding, making 512.
  std::string block = name + '\0' + std::to_string(archive.size()) + " 0 0";
  return paddedtoblock(block + std::string(128 - block.size(), '\0') + archive);
}

std::map<std::string, std::filesystem::file_type> entriesbelow(
    const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::map<std::string, fs::file_type> found;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator();
       ++it) {
    // symlink_status reports a link as a link, not as its target.
    found[it->path().lexically_relative(folder).generic_string()] = it->symlink_status().type();
  }
  return found;
}

}  // namespace testsupport
