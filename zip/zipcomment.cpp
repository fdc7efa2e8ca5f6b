// Setting a ZIP archive's comment in place (layout in zipcomment.h).
#include "zip/zipcomment.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "host/file.h"
#include "host/hostfile.h"
#include "zip/zipformat.h"
#include "zip/ziplayout.h"

namespace zipfile {

namespace {

stamping refusal(soundness is) {
  switch (is) {
    case soundness::damaged: return stamping::damaged;
    case soundness::volume: return stamping::volume;
    default: return stamping::failed;
  }
}

}  // namespace

stamping judgezip(const std::string& hostpath) { return refusal(examinezip(hostpath).is); }

stamping stampzipcomment(const std::string& hostpath, std::span<const std::byte> comment) {
  auto opened = host::openhostreadwrite(hostpath);
  // An archive that cannot be written may still be judged: a damaged one is told as such.
  if (!opened) return judgezip(hostpath);
  const host::file& f = *opened;
  ziplayout layout = examinezip(f);
  if (layout.is != soundness::sound) return refusal(layout.is);
  if (comment.size() > maxzipcomment) return stamping::failed;
  // The comment length and the comment in one write, then the file ends behind them: whatever lay
  // behind the old comment (a transfer's padding) is no part of the archive.
  std::vector<std::byte> update(2 + comment.size());
  store16(update, 0, static_cast<std::uint16_t>(comment.size()));
  std::copy(comment.begin(), comment.end(), update.begin() + 2);
  std::uint64_t newsize = layout.endat + endsize + comment.size();
  // A longer comment extends the file by its own write; only a shorter one leaves a tail to cut.
  bool written = host::writeat(f, layout.endat + 20, update) &&
                 (newsize >= layout.size || host::truncateto(f, newsize));
  return written ? stamping::inplace : stamping::failed;
}

}  // namespace zipfile
