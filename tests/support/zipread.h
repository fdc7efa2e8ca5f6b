#pragma once
// What is inside a ZIP, read with libzip, and whether Info-ZIP finds it sound.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace testsupport {

// How zipmembers names the members: as stored, or upper-cased the DOS way (some unpackers
// lower-case DOS names, so a test that does not care about case compares upper-cased ones).
enum class membernames { asstored, dosupper };

// Members of a ZIP with their data, by the names' bytes; empty when the file does not open as a
// ZIP.
std::map<std::string, std::string> zipmembers(const std::filesystem::path& zip,
                                              membernames names = membernames::asstored);
// The archive comment as libzip reads it; nullopt when the file does not open as a ZIP.
std::optional<std::string> zipcomment(const std::filesystem::path& zip);
// The compression method libzip reports for every member, when all agree; -1 otherwise.
int zipmethod(const std::filesystem::path& zip);
// The compression method libzip reports for each member, by name as stored.
std::map<std::string, int> zipmethods(const std::filesystem::path& zip);
// True when Info-ZIP's unzip -t finds every member sound.
bool unziptest(const std::filesystem::path& zip);

}  // namespace testsupport
