#pragma once
// Whether two files hold the same upload: the same bytes, or for two ZIPs the same members, as
// two packs of one archive or two stamps of one ZIP do.

#include <cstdint>
#include <string>

#include "host/file.h"

namespace filebase {

// The first length bytes of a and b are the same.
bool samebytes(const host::file& a, const host::file& b, std::uint64_t length);

// The ZIPs at two host paths hold the same members: names, sizes and CRC-32s, in any order.
// False when either is no sound ZIP, or holds nothing.
bool samemembers(const std::string& hostpatha, const std::string& hostpathb);
// The same for two ZIPs held open.
bool samemembers(const host::file& a, const host::file& b);

}  // namespace filebase
