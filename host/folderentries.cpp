// Everything below a folder, with each file's size.
#include "host/folderentries.h"

#include <filesystem>
#include <system_error>

#include "host/dospath.h"

namespace host {

result<std::vector<entrybelow>> entriesbelow(std::string_view dospath) {
  namespace fs = std::filesystem;
  fs::path root = mapdospath(dospath);
  std::error_code ec;
  std::vector<entrybelow> found;
  // The library's codes are errno values (the system category).
  auto failed = [&ec] { return failure{ec.value()}; };
  // The iterator does not descend through links to folders.
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) return failed();
  for (auto end = fs::recursive_directory_iterator(); it != end; it.increment(ec)) {
    if (ec) return failed();
    fs::file_status status = it->symlink_status(ec);
    if (ec) return failed();
    entrybelow entry;
    entry.path = it->path().lexically_relative(root).generic_string();
    if (fs::is_regular_file(status)) {
      entry.size = it->file_size(ec);
      if (ec) return failed();
    } else {
      entry.is = fs::is_directory(status) ? entrybelow::type::folder : entrybelow::type::other;
    }
    found.push_back(std::move(entry));
  }
  return found;
}

}  // namespace host
