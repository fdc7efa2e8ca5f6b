// Lines of this system's own on standard output.
#include "host/console.h"

#include <cstdio>

namespace host {

void ownline(std::string_view text) {
  std::fputc('\n', stdout);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

}  // namespace host
