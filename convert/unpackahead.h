#pragma once
// Unpacking the next archive a pass will come to while the one before it is packed and
// catalogued. The archiver runs one process on one core, and the pack, the copy and the file
// base's syncs that follow it leave that core idle; side by side, the two take about as long as
// the archiver alone.
//
// The unpack ahead goes into a scratch folder of its own (aheadfolder) on a thread of its own,
// through the built-in interpreter's own unpacking command. The conversion takes it only when it
// is of the archive it comes to, that archive is still exactly the file it was unpacked from, and
// the unpacker reported success; it is then renamed into place as the scratch folder test and
// checked against the archive's listing like any unpack. Anything else is thrown away and the
// unpack made as usual, so a wrong guess of what comes next costs time, never a result.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "archive/content.h"
#include "host/filefacts.h"

namespace convert {

// Below the intake folder, beside test. Not a DOS 8.3 name, so no upload can be called so.
inline constexpr std::string_view aheadfolder = "test.ahead";

class unpackahead {
 public:
  // The names of the files the pass will come to, in its order, one per call; nullopt once there
  // are no more. Only names are given: each is looked at when its turn to be unpacked comes.
  using upcoming = std::function<std::optional<std::string>()>;

  // Without next, nothing is unpacked ahead.
  unpackahead() = default;
  explicit unpackahead(upcoming next);
  // Waits for an unpack under way, then removes its folder.
  ~unpackahead();
  unpackahead(const unpackahead&) = delete;
  unpackahead& operator=(const unpackahead&) = delete;

  // The bytes of an unpack of name made ahead, once it has ended (it is waited for): those of
  // expected when the unpacker succeeded on the file that name still is, otherwise 0.
  std::uint64_t unpackedfor(const std::string& name, const archive::content& expected);

  // True when the scratch folder test (which the caller has just made, empty) now holds the
  // unpack of name, made ahead: the unpacker succeeded on the file that name still is.
  bool takeinto(const std::string& name);

  // Starts unpacking the next archive after name that the pass will come to, when one can be
  // unpacked now: an LZH, ARC or ARJ file that nobody is writing, whose listing the unpacker
  // would be given, and whose unpacked files and ZIP, beside the promised bytes that the
  // conversion of name has still to write, leave the reserve free. Otherwise nothing.
  void startafter(const std::string& name, std::uint64_t promised);

 private:
  void discard();
  // Waits for the unpack ahead; true when it is of name and usable: the unpacker succeeded and
  // the file name is still the one it unpacked.
  bool settled(const std::string& name);

  // Where name stands among the upcoming names, looked for from the last one converted on.
  std::optional<std::size_t> placeof(const std::string& name);

  upcoming next_;
  std::vector<std::string> seen_;  // the upcoming names asked for so far
  std::size_t from_ = 0;
  std::string current_;  // the archive of the unpack ahead; "" when there is none
  host::filefacts noted_;
  std::thread unpacking_;
  int status_ = -1;
};

}  // namespace convert
