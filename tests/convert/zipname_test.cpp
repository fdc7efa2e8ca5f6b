// The name a file is catalogued under, known before the file is touched: a ZIP's own, the new
// ZIP's for LZH, ARC, ARJ and TXT (the first extension found and all behind it become ".ZIP"),
// and the name itself for a file of unknown kind.

#include "convert/zipname.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using convert::kind;

TEST(ZipName, CatalogueNameByKind) {
  struct namecase {
    std::string name;
    kind recognised;
    std::string catalogued;
  };
  const std::vector<namecase> cases = {
      {"TOOL.ZIP", kind::zip, "TOOL.ZIP"},
      {"TOOL.LZH", kind::lzh, "TOOL.ZIP"},
      {"TOOL.ARC", kind::arc, "TOOL.ZIP"},
      {"TOOL.ARJ", kind::arj, "TOOL.ZIP"},
      {"README.TXT", kind::txt, "README.ZIP"},
      {"NODELIST.123", kind::none, "NODELIST.123"},
      {"tool.zip", kind::none, "tool.zip"},  // case matters
      {"tool.arj", kind::none, "tool.arj"},
      {"A.LZHX", kind::lzh, "A.ZIP"},         // found anywhere: what follows it goes too
      {"A.ARJ.LZH", kind::lzh, "A.ARJ.ZIP"},  // the table's order decides, not the position
      {"A.TXT.ARJ", kind::arj, "A.TXT.ZIP"},
      {"A.LZH.ZIP", kind::zip, "A.LZH.ZIP"},  // a ZIP is never renamed
      {".ARJ", kind::arj, ".ZIP"},
      {"", kind::none, ""},
  };
  for (const auto& c : cases) {
    convert::zipname got = convert::cataloguename(c.name);
    EXPECT_EQ(got.recognised, c.recognised) << c.name;
    EXPECT_EQ(got.name, c.catalogued) << c.name;
  }
}

}  // namespace
