// Setting a ZIP archive's comment in place (layout in zipcomment.h).
#include "zip/zipcomment.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "host/file.h"
#include "host/hostfile.h"
#include "zip/zipformat.h"
#include "zip/ziplayout.h"

namespace zipfile {

host::result<soundness> judgezip(const std::string& hostpath) {
  host::result<ziplayout> layout = examinezip(hostpath);
  if (!layout) return host::failure{layout.error()};
  return layout->is;
}

host::result<soundness> stampzipcomment(const std::string& hostpath,
                                        std::span<const std::byte> comment) {
  auto opened = host::openhostreadwrite(hostpath);
  if (!opened) {
    // An archive that cannot be written may still be judged: a damaged one is told as such.
    host::result<soundness> judged = judgezip(hostpath);
    if (judged && *judged == soundness::sound) return host::failure{opened.error()};
    return judged;
  }
  return stampzipcomment(*opened, comment);
}

host::result<soundness> stampzipcomment(const host::file& f, std::span<const std::byte> comment) {
  host::result<ziplayout> layout = examinezip(f);
  if (!layout) return host::failure{layout.error()};
  if (layout->is != soundness::sound) return layout->is;
  if (comment.size() > maxzipcomment) return host::failure{EINVAL};
  // The comment length and the comment in one write, then the file ends behind them: whatever lay
  // behind the old comment (a transfer's padding) is no part of the archive.
  std::vector<std::byte> update(2 + comment.size());
  store16(update, 0, static_cast<std::uint16_t>(comment.size()));
  std::copy(comment.begin(), comment.end(), update.begin() + 2);
  std::uint64_t newsize = layout->endat + endsize + comment.size();
  if (host::status written = host::writeat(f, layout->endat + 20, update); !written) {
    return host::failure{written.error()};
  }
  // A longer comment extends the file by its own write; only a shorter one leaves a tail to cut.
  if (newsize < layout->size) {
    if (host::status cut = host::truncateto(f, newsize); !cut) return host::failure{cut.error()};
  }
  return soundness::sound;
}

}  // namespace zipfile
