/*
 * Tests a name against the DOS 8.3 form: device names are ruled out first, then the parts around
 * the first dot are checked for length and characters.
 */
#include "intake/dosname.h"

#include <array>
#include <string_view>

#include "host/dospath.h"

namespace intake {

namespace {

bool isdosnamechar(char c) {
  // Where char is signed, bytes above 127 would be negative and fail the next test.
  auto u = static_cast<unsigned char>(c);
  if (u >= 128) return true;
  if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) return true;
  return std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

bool isdosnamepart(std::string_view part, std::size_t maxlength) {
  if (part.empty() || part.size() > maxlength) return false;
  for (char c : part) {
    if (!isdosnamechar(c)) return false;
  }
  return true;
}

constexpr std::array<std::string_view, 23> devices{
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3",   "COM4",
    "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2",   "LPT3",
    "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9", "CLOCK$",
};

}  // namespace

bool isdosdevicename(std::string_view name) {
  // With no dot, npos keeps the whole name; "NUL.TXT" gives "NUL".
  std::string_view base = name.substr(0, name.find('.'));
  for (std::string_view device : devices) {
    if (host::dosnameequal(base, device)) return true;
  }
  return false;
}

bool isbaredosname(std::string_view name) {
  if (isdosdevicename(name)) return false;
  auto dot = name.find('.');
  if (dot == std::string_view::npos) return isdosnamepart(name, 8);
  // A second dot falls into the extension and fails there: "A.B.C" leaves "B.C". "NAME." fails on
  // its empty extension.
  return isdosnamepart(name.substr(0, dot), 8) && isdosnamepart(name.substr(dot + 1), 3);
}

}  // namespace intake
