// The name a file is catalogued under once it is a ZIP.
#include "convert/zipname.h"

#include <array>

namespace convert {

namespace {

struct extension {
  std::string_view text;
  kind recognised;
};

// Tested in this order; the first found decides.
constexpr std::array<extension, 5> extensions{{
    {".ZIP", kind::zip},
    {".LZH", kind::lzh},
    {".ARC", kind::arc},
    {".ARJ", kind::arj},
    {".TXT", kind::txt},
}};

}  // namespace

zipname cataloguename(std::string_view name) {
  for (const auto& e : extensions) {
    std::size_t position = name.find(e.text);
    if (position == std::string_view::npos) continue;
    if (e.recognised == kind::zip) return {kind::zip, std::string(name)};
    return {e.recognised, std::string(name.substr(0, position)) + ".ZIP"};
  }
  return {kind::none, std::string(name)};
}

}  // namespace convert
