#pragma once
// The rules every member name must pass, whatever the format: the header walkers split a name
// into components the way the format does and hand them here.

#include <cstdint>
#include <string>
#include <vector>

#include "archive/listing.h"

namespace archive {

// How a component's bytes are read for a '\' in it.
enum class bytes {
  single,  // every byte a character: a '\' is one
  cp932,   // Japanese (Shift JIS): a '\' right after a lead byte (0x81 to 0x9f, 0xe0 to 0xfc) is
           // the second byte of a character, which the unpacker keeps and DOS/V takes
};

// Adds a member to the listing, or sets its refusal when the name is unsafe: absolute (the format
// saw a leading separator), a drive letter or ".." (escapes), a '\', ':' or control character
// left in a component (badname). "." and empty components are dropped, as the unpackers and the
// file system drop them. False when the listing is refused.
bool addmember(listing& into, std::vector<std::string> components, bool absolute,
               std::uint64_t size, bool folder, bytes read = bytes::single);

// Splits text at any of the separator bytes given.
std::vector<std::string> splitname(std::string_view text, std::string_view separators);

}  // namespace archive
