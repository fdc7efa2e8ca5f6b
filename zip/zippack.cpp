// Packing files into a ZIP: the parallel writer for a new archive, libzip for the rest.
#include "zip/zippack.h"

#include <zip.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include "zip/workingcopy.h"

namespace zipfile {

namespace {

// libzip adds to the archive at path (a member of the same name is replaced) or writes a new one
// when the file is missing or empty; it writes a temporary file beside path and renames it into
// place, so a failure leaves no half archive.
bool addwithlibzip(const std::string& path, std::span<const zipsource> members) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE, &error);
  if (archive == nullptr) return false;
  for (const auto& m : members) {
    if (isfolderentry(m.name)) {
      if (zip_dir_add(archive, m.name.c_str(), ZIP_FL_ENC_GUESS) < 0 &&
          zip_name_locate(archive, m.name.c_str(), 0) < 0) {
        zip_discard(archive);
        return false;
      }
      continue;
    }
    // A member below a folder held open is reached through this process's descriptor of it.
    std::string path = m.within != nullptr ? pathwithin(*m.within, m.file) : m.file;
    zip_source_t* source = zip_source_file(archive, path.c_str(), 0, 0);
    if (source == nullptr) {
      zip_discard(archive);
      return false;
    }
    zip_int64_t index =
        zip_file_add(archive, m.name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_GUESS);
    if (index < 0) {
      zip_source_free(source);
      zip_discard(archive);
      return false;
    }
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                 packlevel) != 0) {
      zip_discard(archive);
      return false;
    }
  }
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    return false;
  }
  return true;
}

// The libzip path on a copy in the temporary folder, renamed over the archive once written.
bool addthroughcopy(const std::string& archivepath, std::span<const zipsource> members,
                    const writeoptions& options) {
  std::optional<workingcopy> made;
  if (options.tempwithin != nullptr && usablefolder(archivepath, *options.tempwithin)) {
    made.emplace(archivepath, *options.tempwithin);
  } else {
    std::string folder = usablefolder(archivepath, options.tempfolder);
    if (folder.empty()) return addwithlibzip(archivepath, members);
    made.emplace(archivepath, folder);
  }
  workingcopy& copy = *made;
  if (!copy.isopen()) return false;
  std::error_code ec;
  // What is there is read only when it is no link (copyfrom opens it so).
  if (std::filesystem::symlink_status(archivepath, ec).type() !=
          std::filesystem::file_type::not_found &&
      !copy.copyfrom(archivepath)) {
    return false;
  }
  copy.close();
  return addwithlibzip(copy.path(), members) && copy.commit(archivepath, options.written);
}

}  // namespace

bool packzip(const std::string& archivepath, std::span<const zipsource> members,
             const writeoptions& options) {
  std::error_code ec;
  // A new archive through the writer; one that is there already (or anything else by that name)
  // is libzip's to add to or to refuse.
  if (std::filesystem::symlink_status(archivepath, ec).type() ==
      std::filesystem::file_type::not_found) {
    switch (writenewzip(archivepath, members, options)) {
      case zipwrite::written: return true;
      case zipwrite::failed: return false;
      case zipwrite::unsuitable: break;
    }
  }
  return addthroughcopy(archivepath, members, options);
}

}  // namespace zipfile
