#pragma once
// The FILES.BBS pass: the list is worked through as a queue and each handled entry is marked in
// place ("!" catalogued, "&" already in the file base, "@" not there).

#include <string>

#include "filebase/filebase.h"
#include "host/textstream.h"
#include "intake/runfiles.h"

namespace intake {

struct filesbbssettings {
  std::string fbbspath;  // "" or ending in a backslash: where the listed files are looked for
  std::string source;    // uploader of the records made here
  std::string newtag;    // area tag of the records made here
  // The next listed archive is unpacked while one is packed and catalogued (convert/unpackahead.h).
  bool unpackahead = false;
};

// own: the run's files, never taken as uploads (base and list among them).
void filesbbspass(host::textstream& list, filebase::catalogue& base,
                  const filesbbssettings& settings, const runfiles& own);

}  // namespace intake
