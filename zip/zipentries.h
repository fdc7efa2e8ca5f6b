#pragma once
// The members of a ZIP as its central directory names them: name, size and CRC-32 of each.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/file.h"

namespace zipfile {

struct zipentry {
  std::string name;  // as stored; a folder entry ends in '/'
  std::uint64_t size = 0;
  std::uint32_t crc = 0;  // CRC-32 of its data
  bool operator==(const zipentry&) const = default;
};

// The members of the archive at hostpath, in the order stored; nullopt when it does not open as a
// consistent ZIP (libzip's consistency check: the local headers agree with the central directory).
std::optional<std::vector<zipentry>> zipentries(const std::string& hostpath);
// The same for an archive held open.
std::optional<std::vector<zipentry>> zipentries(const host::file& f);

// The name in the local header at the very start of the file at hostpath: what is left to
// recognise of an archive whose writing was cut short before its central directory. nullopt
// when the file does not begin with a whole local header and its name.
std::optional<std::string> firstlocalname(const std::string& hostpath);
std::optional<std::string> firstlocalname(const host::file& f);

}  // namespace zipfile
