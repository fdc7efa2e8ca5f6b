#pragma once
// The fuzz targets' own file work (laying out a board, resetting it, reading it back), safe
// against interrupted calls. libFuzzer's timer signal (SIGALRM, its handler installed without
// SA_RESTART) interrupts slow calls; std::filesystem::copy_file then throws "Interrupted system
// call", and a harness that dies in its own setup fails a good run. Reads and writes go through
// the host layer, which retries them; every std::filesystem call is made with an error code and
// made again while it is interrupted. Any other failure ends the target with a message.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "host/file.h"
#include "host/hostfile.h"

namespace fuzzsetup {

namespace fs = std::filesystem;

[[noreturn]] inline void fail(const char* what, const fs::path& path, int error) {
  std::fprintf(stderr, "fuzz setup: %s %s: %s\n", what, path.c_str(),
               std::generic_category().message(error).c_str());
  std::abort();
}

// Makes call(error_code&) again for as long as a signal interrupts it, and returns its result.
template <typename Call>
auto retried(const char* what, const fs::path& path, Call call) {
  for (;;) {
    std::error_code ec;
    if constexpr (std::is_void_v<decltype(call(ec))>) {
      call(ec);
      if (!ec) return;
    } else {
      auto result = call(ec);
      if (!ec) return result;
    }
    if (ec != std::errc::interrupted) fail(what, path, ec.value());
  }
}

inline void makefolders(const fs::path& folder) {
  retried("cannot make", folder, [&](std::error_code& ec) { fs::create_directories(folder, ec); });
}

inline void removeall(const fs::path& path) {
  retried("cannot remove", path, [&](std::error_code& ec) { fs::remove_all(path, ec); });
}

inline bool exists(const fs::path& path) {
  return retried("cannot look at", path, [&](std::error_code& ec) { return fs::exists(path, ec); });
}

inline std::uintmax_t filesize(const fs::path& path) {
  return retried("cannot measure", path,
                 [&](std::error_code& ec) { return fs::file_size(path, ec); });
}

// The entries of a folder; a listing interrupted halfway is made again from the start.
inline std::vector<fs::path> entries(const fs::path& folder) {
  for (;;) {
    std::vector<fs::path> found;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) found.push_back(it->path());
    if (!ec) return found;
    if (ec != std::errc::interrupted) fail("cannot list", folder, ec.value());
  }
}

inline void clearfolder(const fs::path& folder) {
  for (const fs::path& entry : entries(folder)) removeall(entry);
}

// A new folder below base, named from pattern ("NAME-XXXXXX").
inline fs::path makeuniquefolder(const fs::path& base, const std::string& pattern) {
  for (;;) {
    std::string name = (base / pattern).string();
    if (::mkdtemp(name.data()) != nullptr) return name;
    if (errno != EINTR) fail("cannot make a folder in", base, errno);
  }
}

inline std::string readall(const fs::path& path) {
  host::result<host::file> f = host::openhostreadonly(path.string());
  if (!f) fail("cannot open", path, f.error());
  std::string bytes;
  char buffer[65536];
  for (;;) {
    host::result<std::size_t> got = host::readat(
        *f, bytes.size(), std::as_writable_bytes(std::span<char>(buffer, sizeof buffer)));
    if (!got) fail("cannot read", path, got.error());
    if (*got == 0) return bytes;
    bytes.append(buffer, *got);
  }
}

// The file afresh with the bytes (a new file: one that was there is removed first).
inline void writeall(const fs::path& path, std::string_view bytes) {
  for (;;) {
    host::status removed = host::removehostpath(path.string());
    if (removed || removed.error() == ENOENT) break;
    if (removed.error() != EINTR) fail("cannot remove", path, removed.error());
  }
  host::result<host::file> f = host::createhostfile(path.string());
  if (!f) fail("cannot create", path, f.error());
  host::status written =
      host::writeat(*f, 0, std::as_bytes(std::span<const char>(bytes.data(), bytes.size())));
  if (!written) fail("cannot write", path, written.error());
}

inline void copyfile(const fs::path& from, const fs::path& to) { writeall(to, readall(from)); }

}  // namespace fuzzsetup
