#pragma once
// How large the file system of a folder is, and how much of it is free.

#include <cstdint>
#include <string_view>

#include "host/result.h"

namespace host {

struct diskspace {
  std::uint64_t size = 0;  // bytes in all
  std::uint64_t free = 0;  // bytes an ordinary process may still write
};

// The file system the folder dospath names lies on.
result<diskspace> spaceof(std::string_view dospath);

}  // namespace host
