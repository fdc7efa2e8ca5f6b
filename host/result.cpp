// The host's words for an error.
#include "host/result.h"

#include <cstring>

namespace host {

std::string errortext(int error) { return std::strerror(error); }

}  // namespace host
