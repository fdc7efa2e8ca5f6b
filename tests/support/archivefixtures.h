#pragma once
// Helpers for the archive tests: the committed archives and what a folder holds. Environment
// settings are testsupport::scopedenv; reading ZIPs is in tests/support/zipread.h.

#include <filesystem>
#include <map>
#include <string>

namespace testsupport {

std::filesystem::path archive(const std::string& name);  // tests/fixtures/convert/NAME
std::string memberdata(const std::string& name);          // README.TXT or DATA.BIN as packed

// Every entry below a folder, as relative paths.
std::map<std::string, std::filesystem::file_type> entriesbelow(const std::filesystem::path& folder);

}  // namespace testsupport
