#pragma once
// The CRC-32 of a whole file, as a file network's ticket states it.

#include <cstdint>
#include <string_view>

#include "host/file.h"
#include "host/result.h"

namespace host {

// Reads the file from its start to its end in large blocks; fails when it cannot be opened or a
// read fails.
result<std::uint32_t> filecrc32(std::string_view dospath);
// The same for a file held open, from its start.
result<std::uint32_t> filecrc32(const file& f);

}  // namespace host
