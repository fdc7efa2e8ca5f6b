#pragma once
// How large the file system of a folder is, and how much of it is free.

#include <cstdint>
#include <optional>
#include <string_view>

namespace host {

struct diskspace {
  std::uint64_t size = 0;  // bytes in all
  std::uint64_t free = 0;  // bytes an ordinary process may still write
};

// The file system the folder dospath names lies on; nullopt when the host cannot tell.
std::optional<diskspace> spaceof(std::string_view dospath);

}  // namespace host
