#pragma once
// Helpers for the archive tests: the committed archives and what a folder holds. Environment
// settings are testsupport::scopedenv; reading ZIPs is in tests/support/zipread.h.

#include <filesystem>
#include <map>
#include <string>

namespace testsupport {

std::filesystem::path archive(const std::string& name);  // tests/fixtures/convert/NAME
std::string memberdata(const std::string& name);         // README.TXT or DATA.BIN as packed

// An archive as it came off a board or a disc: behind a self-extractor's program of length bytes
// ("MZ" and filler), or sent by YMODEM: its block 0 (the name and size) in front, Ctrl-Z padding
// to the end of the last 128-byte block behind.
std::string behindprogram(const std::string& archive, std::size_t length);
std::string ymodemwrapped(const std::string& name, const std::string& archive);
// Ctrl-Z padding to the end of a 128-byte block.
std::string paddedtoblock(const std::string& bytes);

// Every entry below a folder, as relative paths.
std::map<std::string, std::filesystem::file_type> entriesbelow(const std::filesystem::path& folder);

}  // namespace testsupport
