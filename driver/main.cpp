// stowit: brings newly arrived files into the board's file base. Run in the intake folder.

#include <string_view>
#include <vector>

#include "driver/runsequence.h"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  return driver::runstowit(args);
}
