#include "intake/dosname.h"

#include <string_view>

namespace intake {

namespace {

bool isdosnamechar(char c) {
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

}  // namespace

bool isbaredosname(std::string_view name) {
  auto dot = name.find('.');
  if (dot == std::string_view::npos) return isdosnamepart(name, 8);
  return isdosnamepart(name.substr(0, dot), 8) && isdosnamepart(name.substr(dot + 1), 3);
}

}  // namespace intake
