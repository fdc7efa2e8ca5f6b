#pragma once
// Helpers for the intake tests that run a pass in this process rather than start stowit: a board
// with the process set up as stowit sets itself up, the file base opened as the passes open it,
// and what a pass prints.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "filebase/filebase.h"
#include "tests/support/board.h"
#include "tests/support/testsupport.h"

namespace intaketest {

// A board with DOSROOT at its root, COMSPEC unset (the built-in interpreter runs in-process) and
// the intake folder as the working directory; all put back when this goes.
class inprocessboard : public testsupport::board {
 private:
  testsupport::scopedenv dosroot_{"DOSROOT", root().string()};
  testsupport::scopedenv comspec_{"COMSPEC", std::nullopt};
  testsupport::workingdirectory cwd_{intake()};
};

// The board's file base at the default folders, giving up on a lock another node holds after a
// tenth of a second; nullopt when it cannot be opened.
inline std::optional<filebase::catalogue> impatientcatalogue() {
  auto base = filebase::catalogue::open("\\TARN\\FILES\\", "\\TARN\\DOWNLOAD");
  if (!base) return std::nullopt;
  base->setlockpatience(std::chrono::milliseconds(100));
  return std::move(*base);
}

// What pass prints on standard output while it runs.
template <typename F>
std::string printedby(F&& pass) {
  testing::internal::CaptureStdout();
  pass();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

}  // namespace intaketest
