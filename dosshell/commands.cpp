// The command table and the console the commands print to.
#include "dosshell/commands.h"

#include <array>
#include <cstdio>

#include "dosshell/builtins.h"
#include "dosshell/tools.h"
#include "host/dospath.h"

namespace dosshell {

namespace {

constexpr std::array<commandentry, 14> commands{{
    {"COPY", copy},
    {"ERASE", erase},
    {"DEL", erase},
    {"RENAME", rename},
    {"REN", rename},
    {"MD", mkdir},
    {"MKDIR", mkdir},
    {"ECHO", echo},
    {"DELDIR", deldir},
    {"LHARC", lharc},
    {"PKXARC", pkxarc},
    {"ARJ", arj},
    {"PKZIP", pkzip},
    {"ZIPNOTE", zipnote},
}};

}  // namespace

void console::print(std::string_view text) const {
  if (discard_ || text.empty()) return;
  if (keep_ != nullptr) {
    keep_->add(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
}

const commandentry* findcommand(std::string_view name) {
  // A tool may be named with its folder, as in "\tarn\zipnote".
  if (std::size_t slash = name.find_last_of("\\/"); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  for (const commandentry& entry : commands) {
    if (host::dosnameequal(entry.name, name)) return &entry;
  }
  return nullptr;
}

}  // namespace dosshell
