#pragma once
// Everything below a folder, for checking what an unpacker left there against what it was to
// leave: paths relative to the folder, with each file's size.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/result.h"

namespace host {

struct entrybelow {
  enum class type { file, folder, other };  // other: a link, device, FIFO ...; never followed
  std::string path;                         // '/' between components
  type is = type::file;
  std::uint64_t size = 0;  // of a file
};

// The entries below the folder at dospath, recursively, in no particular order; fails when the
// folder, or any folder below it, cannot be read.
result<std::vector<entrybelow>> entriesbelow(std::string_view dospath);

}  // namespace host
