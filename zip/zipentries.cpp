// The members of a ZIP, read with libzip, and the first one of an archive cut short.
#include "zip/zipentries.h"

#include <zip.h>

#include <array>
#include <span>

#include "host/hostfile.h"
#include "zip/zipformat.h"

namespace zipfile {

// All or nothing: one member without a readable name or size discards the whole list. An archive
// without members gives an empty vector, not nullopt.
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
    // A missing CRC is recorded as 0, which a real CRC can be too, so 0 alone does not tell them
    // apart.
    entries.push_back({st.name, st.size, (st.valid & ZIP_STAT_CRC) != 0 ? st.crc : 0});
  }
  zip_discard(archive);
  return entries;
}

std::optional<std::vector<zipentry>> zipentries(const host::file& f) {
  if (!f.isopen()) return std::nullopt;
  // zip_open takes a path, so the open file is reached through its path in this process.
  return zipentries(host::selfpath(f));
}

std::optional<std::string> firstlocalname(const std::string& hostpath) {
  auto f = host::openhostreadonly(hostpath);
  if (!f) return std::nullopt;
  return firstlocalname(*f);
}

// Reads only the start of the file, never the central directory, so it works when the archive's
// end is lost. The first local header must lie at offset 0.
std::optional<std::string> firstlocalname(const host::file& file) {
  const host::file* f = &file;
  std::array<std::byte, localsize> header;
  auto got = host::readat(*f, 0, header);
  if (!got || *got != header.size() || load32(header, 0) != localsignature) return std::nullopt;
  // The 16-bit length at offset 26 bounds the name to 65535 bytes; the string is sized first and
  // then read into.
  std::string name(load16(header, 26), '\0');
  if (name.empty()) return std::nullopt;
  got = host::readat(*f, localsize, std::as_writable_bytes(std::span(name.data(), name.size())));
  // A file that ends within the name gives nullopt, not a partial name.
  if (!got || *got != name.size()) return std::nullopt;
  return name;
}

}  // namespace zipfile
