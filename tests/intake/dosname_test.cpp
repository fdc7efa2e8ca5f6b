// Which names from outside count as bare DOS 8.3 names.

#include "intake/dosname.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks two name filters, isbaredosname and isdosdevicename, against tables that pair a name with
// its expected answer. The first table covers shape and characters: length around the dot, paths,
// drive letters, shell characters and control bytes. The second goes through both functions, so a
// change to the device list shows up in the bare-name answer too. A failed EXPECT does not end the
// loop, so one run reports each wrong row.
TEST(DosName, BareDosNames) {
  struct namecase {
    std::string name;
    bool bare;
  };
  // The two punctuation rows differ in where the dot falls: nine characters before it is one too
  // many, eight before and three after just fits. The row with a zero byte passes its length, 7,
  // because a plain literal would end at the zero and test "A", which is bare.
  const std::vector<namecase> cases = {
      {"FOO.ZIP", true},
      {"ABCDEFGH.ZIP", true},
      {"A", true},
      {"README", true},
      {"A.B", true},
      {"4DOS.ZIP", true},
      {"!#$%&'()-.@^_", false},  // 13 characters
      {"!#$%&'().-@^", true},
      {"{}~`.ZIP", true},
      {"CAF\xC9.ZIP", true},
      {"foo.zip", true},
      {"", false},
      {".ZIP", false},
      {"FOO.", false},
      {"ABCDEFGHI.ZIP", false},
      {"FOO.ZIPX", false},
      {"FOO.ZIP.ZIP", false},
      {"C:\\SECRET.ZIP", false},
      {"C:SECRET.ZIP", false},
      {"X\\..\\..\\SECRET.ZIP", false},
      {"..\\A.ZIP", false},
      {"..", false},
      {"A/B.ZIP", false},
      {"A|B.ZIP", false},
      {"A>B.ZIP", false},
      {"A<B.ZIP", false},
      {"A;B.ZIP", false},
      {"A*.ZIP", false},
      {"A?.ZIP", false},
      {"A\"B.ZIP", false},
      {"A B.ZIP", false},
      {"A\tB.ZIP", false},
      {"A+B.ZIP", false},
      {"A,B.ZIP", false},
      {"A=B.ZIP", false},
      {"A[B].ZIP", false},
      {std::string("A\0B.ZIP", 7), false},
      {"A\x01.ZIP", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(intake::isbaredosname(c.name), c.bare) << "name '" << c.name << "'";
  }
}

TEST(DosName, DevicesAreNoFileNames) {
  struct namecase {
    std::string name;
    bool device;
  };
  // COM0 and COM10 lie just outside the digits 1 to 9, so a test on the first three or four
  // letters alone would fail here.
  const std::vector<namecase> cases = {
      {"CON", true},
      {"CON.TXT", true},
      {"con.zip", true},
      {"Nul.Zip", true},
      {"NUL.ZIP", true},
      {"PRN.ARJ", true},
      {"AUX.ZIP", true},
      {"AUX", true},
      {"COM1.ZIP", true},
      {"COM9.LZH", true},
      {"LPT1", true},
      {"lpt9.txt", true},
      {"CLOCK$", true},
      {"CLOCK$.ZIP", true},
      {"clock$.arc", true},
      // Only the part before the dot counts, and only the whole of it.
      {"COM0.ZIP", false},
      {"COM10.ZIP", false},
      {"LPT0.ZIP", false},
      {"LPT.ZIP", false},
      {"COM.ZIP", false},
      {"CONS.ZIP", false},
      {"ACON.ZIP", false},
      {"NULL.ZIP", false},
      {"CLOCK.ZIP", false},
      {"ZIP.CON", false},
      {"TOOL.NUL", false},
      {"CO.N", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(intake::isdosdevicename(c.name), c.device) << "name '" << c.name << "'";
    // A device name is never a bare DOS name; the others here all are.
    EXPECT_EQ(intake::isbaredosname(c.name), !c.device) << "name '" << c.name << "'";
  }
}

}  // namespace
