#include "driver/runsequence.h"

#include <cstdio>
#include <optional>
#include <string>

#include "driver/runsettings.h"
#include "filebase/filebase.h"
#include "host/runcommand.h"
#include "host/textstream.h"
#include "intake/filesbbspass.h"
#include "intake/ticketpass.h"

namespace driver {

namespace {

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace

int runstowit(std::span<const std::string_view> args) {
  std::optional<runsettings> settings = readsettings(args);
  if (!settings) {
    print(usagetext);
    return 0;
  }

  std::optional<filebase::catalogue> base = filebase::catalogue::open(settings->path, settings->uppath);
  if (!base) {
    print("\nOpen failure on filebase");
    return 0;
  }

  // FILES.BBS stays open to the end of the run; a missing list skips its pass silently.
  std::optional<host::textstream> list = host::textstream::open(settings->fbbspath + "FILES.BBS", true);
  if (list) {
    intake::filesbbspass(*list, *base, {settings->fbbspath, settings->source, settings->newtag});
  }
  intake::ticketpass(*base);

  base.reset();  // closes FILEBASE.DAT
  host::runcommand("echo y | deldir test");
  list.reset();
  std::fflush(stdout);
  return 0;
}

}  // namespace driver
