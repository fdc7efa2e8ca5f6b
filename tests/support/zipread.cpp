/*
 * Reads archives back so that tests can compare what is in them. The functions built on libzip
 * open the file read-only, copy what they need out of libzip's memory and let go with zip_discard,
 * which writes nothing. unziptest asks the unzip program instead, through run.
 */
#include "tests/support/zipread.h"

#include <zip.h>

#include "host/dospath.h"
#include "tests/support/testsupport.h"

namespace testsupport {

std::map<std::string, std::string> zipmembers(const std::filesystem::path& zip, membernames names) {
  std::map<std::string, std::string> members;
  int error = 0;
  zip_t* archive = zip_open(zip.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) return members;
  zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    // The names' own bytes, not libzip's reading of them as CP437.
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0) continue;
    std::string data(st.size, '\0');
    if (zip_file_t* f = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0)) {
      zip_int64_t got = zip_fread(f, data.data(), st.size);
      // A short read cuts the data to what came; a failed one leaves it empty.
      data.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
      zip_fclose(f);
    }
    // Members whose names come out equal share one entry, and the last one wins.
    members[names == membernames::dosupper ? host::dosupper(st.name) : std::string(st.name)] = data;
  }
  zip_discard(archive);
  return members;
}

std::optional<std::string> zipcomment(const std::filesystem::path& zip) {
  int error = 0;
  zip_t* archive = zip_open(zip.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) return std::nullopt;
  int length = 0;
  const char* text = zip_get_archive_comment(archive, &length, ZIP_FL_ENC_RAW);
  // The length comes from libzip, so a zero byte does not end the comment early.
  std::string comment = text == nullptr ? "" : std::string(text, static_cast<std::size_t>(length));
  zip_discard(archive);
  return comment;
}

int zipmethod(const std::filesystem::path& zip) {
  int error = 0;
  zip_t* archive = zip_open(zip.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) return -1;
  int method = -1;
  zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
    if (i == 0) method = st.comp_method;
    // Once -1 the result stays -1, as no comp_method is negative: methods 8, 0, 8 give 8, -1, -1.
    // An archive without members gives -1 too.
    if (st.comp_method != method) method = -1;
  }
  zip_discard(archive);
  return method;
}

std::map<std::string, int> zipmethods(const std::filesystem::path& zip) {
  std::map<std::string, int> methods;
  int error = 0;
  zip_t* archive = zip_open(zip.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) return methods;
  zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) == 0)
      methods[st.name] = st.comp_method;
  }
  zip_discard(archive);
  return methods;
}

bool unziptest(const std::filesystem::path& zip) {
  // unzip starts in the archive's own folder, so zip should be an absolute path: a relative one
  // would be looked up from there.
  auto result = run({"/usr/bin/unzip", "-tq", zip.string()}, zip.parent_path());
  return result.status == 0;
}

}  // namespace testsupport
