// The members of a ZIP, read with libzip.
#include "zip/zipentries.h"

#include <zip.h>

namespace zipfile {

std::optional<std::vector<zipentry>> zipentries(const std::string& hostpath) {
  int error = 0;
  zip_t* archive = zip_open(hostpath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (archive == nullptr) return std::nullopt;
  std::vector<zipentry> entries;
  zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    // The raw name bytes: the names are compared with the names of files on disk.
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0 ||
        (st.valid & (ZIP_STAT_NAME | ZIP_STAT_SIZE)) != (ZIP_STAT_NAME | ZIP_STAT_SIZE)) {
      zip_discard(archive);
      return std::nullopt;
    }
    entries.push_back({st.name, st.size});
  }
  zip_discard(archive);
  return entries;
}

}  // namespace zipfile
