#pragma once
// Helpers for the conversion tests: environment settings for a scope, the committed archives and
// what is inside a ZIP, read with libzip and checked with Info-ZIP.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace converttest {

// Sets (or, with nullopt, removes) an environment variable for a scope.
class scopedenv {
 public:
  scopedenv(const char* name, std::optional<std::string> value);
  ~scopedenv();
  scopedenv(const scopedenv&) = delete;
  scopedenv& operator=(const scopedenv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

std::filesystem::path archive(const std::string& name);  // tests/fixtures/convert/NAME
std::string memberdata(const std::string& name);          // README.TXT or DATA.BIN as packed

// Members of a ZIP, names upper-cased (some unpackers lower-case DOS names), with their data.
std::map<std::string, std::string> zipmembers(const std::filesystem::path& zip);
// The archive comment as libzip reads it; nullopt when the file does not open as a ZIP.
std::optional<std::string> zipcomment(const std::filesystem::path& zip);
// True when Info-ZIP's unzip -t finds every member sound.
bool unziptest(const std::filesystem::path& zip);
// The compression method libzip reports for every member, when all agree; -1 otherwise.
int zipmethod(const std::filesystem::path& zip);

// Every entry below a folder, as relative paths.
std::map<std::string, std::filesystem::file_type> entriesbelow(const std::filesystem::path& folder);

}  // namespace converttest
