#pragma once
// DOS find first / find next over the working directory.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/result.h"

namespace host {

// True when name matches a DOS wildcard pattern such as "TK*.TIC" ('*' any run, '?' any one
// character), ASCII case-insensitively.
bool doswildcardmatch(std::string_view pattern, std::string_view name);
// True when name matches one of the patterns.
bool doswildcardmatchany(std::span<const std::string_view> patterns, std::string_view name);

// Ordinary files of the working directory that match a pattern, in the directory's own order.
// Directories, other non-regular entries and hidden names (those that begin with a dot) are not
// found. The names are taken when the search starts, so each is reported once however the
// directory changes meanwhile.
class dossearch {
 public:
  explicit dossearch(std::string_view pattern);
  // The next name, or nullopt when the search is over.
  std::optional<std::string> next();
  // Whether the folder could be read whole: a search that failed found only some of its names,
  // or none.
  status searched() const { return searched_; }

 private:
  std::vector<std::string> names_;
  status searched_;
  std::size_t nextindex_ = 0;
};

}  // namespace host
