// The command lines built from the run's own names.
#include "dosshell/runnames.h"

namespace dosshell {

namespace {

// Appends the parts in order with nothing between them, so callers supply every blank themselves.
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string line;
  for (std::string_view part : parts) line += part;
  return line;
}

}  // namespace

// An empty name yields just "FILEBASE.", since substr(0, 1) accepts it; "ABC.ZIP" yields
// "FILEBASE.A".
std::string indexfile(std::string_view name) { return joined({"FILEBASE.", name.substr(0, 1)}); }

std::string erasecommand(std::string_view name) { return joined({"erase ", name, " >NUL"}); }

std::string copycommand(std::string_view name, std::string_view uppath) {
  return joined({"copy ", name, " ", uppath, " >NUL"});
}

// The echo feeds "y" to deldir as its input, through the single pipe the grammar allows.
std::string deldircommand(std::string_view folder) { return joined({"echo y | deldir ", folder}); }

std::string mdcommand(std::string_view folder) { return joined({"md ", folder}); }

std::string stampcommand(std::string_view zipname) {
  return joined({"\\tarn\\zipnote ", zipname, " ", commentfile});
}

// The switches stand before the ZIP name because pkzip reads them only there.
std::string packcommand(std::string_view zipname) {
  return joined({"pkzip -mpr ", zipname, " ", scratchfolder, "\\*.*"});
}

}  // namespace dosshell
