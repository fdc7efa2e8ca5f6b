// The command line: option letters, upper-casing, defaults and the normalisation of folders.

#include "driver/runsettings.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// Checks how driver::readsettings turns command line arguments into settings, through two tables.
// Each row of the first gives the arguments and the five values expected from them, defaults
// included; each row of the second is a command line that must give no settings at all. The
// arguments are string views, so text built at run time is kept in constants of this namespace
// that outlive the rows. Those constants come in pairs around each length limit: the fitting one
// belongs to the first table, and the one a character longer to the second.
struct settingscase {
  std::vector<std::string_view> args;
  std::string fbbspath, path, uppath, source, newtag;
};

// A case shows as its command line.
void PrintTo(const settingscase& c, std::ostream* out) { *out << testing::PrintToString(c.args); }

// Values kept in strings that outlive the tables.
const std::string fittinguppath = "-u" + std::string(27, 'u');
// A backslash is added to this value, so 58 letters become a path of 59 characters.
const std::string fittingpath = "-f" + std::string(58, 'f');
// Here too a backslash is added, so 38 letters give 39 characters.
const std::string fittingfbbspath = "-b" + std::string(38, 'b');
// Nothing is added to the source, so all 19 characters are the user's own.
const std::string fittingsource = "-s" + std::string(19, 's');
// One letter more than fits. The upload path gets no closing backslash, so 27 letters are the
// limit for the bare value.
const std::string longuppath = "-u" + std::string(28, 'u');
const std::string longpath = "-f" + std::string(59, 'f');
const std::string longfbbspath = "-b" + std::string(39, 'b');
const std::string longsource = "-s" + std::string(20, 's');

class ReadSettingsTable : public ::testing::TestWithParam<settingscase> {};

// Every field is compared in each case, so an option that changed a setting other than its own
// would be caught.
TEST_P(ReadSettingsTable, GivesTheNormalisedSettings) {
  const settingscase& c = GetParam();
  std::optional<driver::runsettings> got = driver::readsettings(c.args);
  // An ASSERT, because the lines below read through the optional, which must not be done when it
  // is empty.
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->fbbspath, c.fbbspath);
  EXPECT_EQ(got->path, c.path);
  EXPECT_EQ(got->uppath, c.uppath);
  EXPECT_EQ(got->source, c.source);
  EXPECT_EQ(got->newtag, c.newtag);
}

// The folders end differently: -f and -b values gain a closing backslash, while the -u value loses
// one it came with. A lone backslash gives an empty path for all three, but a letter without a
// value keeps the default, except -t, which empties the tag. The tag is cut to four characters, so
// "area51" becomes AREA.
INSTANTIATE_TEST_SUITE_P(
    Options, ReadSettingsTable,
    ::testing::Values(
        settingscase{{}, "", "\\TARN\\FILES\\", "\\TARN\\DOWNLOAD", "CDB", "UPLD"},
        settingscase{{"-f\\"}, "", "", "\\TARN\\DOWNLOAD", "CDB", "UPLD"},
        settingscase{{"-fc:\\base"}, "", "C:\\BASE\\", "\\TARN\\DOWNLOAD", "CDB", "UPLD"},
        settingscase{{"-f"}, "", "\\TARN\\FILES\\", "\\TARN\\DOWNLOAD", "CDB", "UPLD"},
        settingscase{{"-uC:\\UP\\"}, "", "\\TARN\\FILES\\", "C:\\UP", "CDB", "UPLD"},
        settingscase{{"-u\\"}, "", "\\TARN\\FILES\\", "", "CDB", "UPLD"},
        settingscase{{"-u"}, "", "\\TARN\\FILES\\", "\\TARN\\DOWNLOAD", "CDB", "UPLD"},
        settingscase{
            {"-bC:\\IN"}, "C:\\IN\\", "\\TARN\\FILES\\", "\\TARN\\DOWNLOAD", "CDB", "UPLD"},
        settingscase{{"-b\\"}, "", "\\TARN\\FILES\\", "\\TARN\\DOWNLOAD", "CDB", "UPLD"},
        settingscase{{"-b"}, "", "\\TARN\\FILES\\", "\\TARN\\DOWNLOAD", "CDB", "UPLD"},
        settingscase{{"-tarea51"}, "", "\\TARN\\FILES\\", "\\TARN\\DOWNLOAD", "CDB", "AREA"},
        settingscase{{"-tx"}, "", "\\TARN\\FILES\\", "\\TARN\\DOWNLOAD", "CDB", "X"},
        settingscase{{"-t"}, "", "\\TARN\\FILES\\", "\\TARN\\DOWNLOAD", "CDB", ""},
        settingscase{{"/Ssysop"}, "", "\\TARN\\FILES\\", "\\TARN\\DOWNLOAD", "SYSOP", "UPLD"},
        settingscase{{"-ssysop"}, "", "\\TARN\\FILES\\", "\\TARN\\DOWNLOAD", "SYSOP", "UPLD"},
        // Any switch character; later options of a letter replace earlier ones.
        settingscase{
            {"xsjoe", "-sann", "+Uq:\\in\\up"}, "", "\\TARN\\FILES\\", "Q:\\IN\\UP", "ANN", "UPLD"},
        // Only a to z are upper-cased.
        settingscase{
            {"-s\xe4rger-9"}, "", "\\TARN\\FILES\\", "\\TARN\\DOWNLOAD", "\xe4RGER-9", "UPLD"},
        // The longest values that fit.
        settingscase{{fittinguppath}, "", "\\TARN\\FILES\\", std::string(27, 'U'), "CDB", "UPLD"},
        settingscase{
            {fittingpath}, "", std::string(58, 'F') + "\\", "\\TARN\\DOWNLOAD", "CDB", "UPLD"},
        settingscase{{fittingfbbspath},
                     std::string(38, 'B') + "\\",
                     "\\TARN\\FILES\\",
                     "\\TARN\\DOWNLOAD",
                     "CDB",
                     "UPLD"},
        settingscase{{fittingsource},
                     "",
                     "\\TARN\\FILES\\",
                     "\\TARN\\DOWNLOAD",
                     std::string(19, 'S'),
                     "UPLD"}));

class UsageTable : public ::testing::TestWithParam<std::vector<std::string_view>> {};

// Only the empty result is checked here; the usage text itself is printed elsewhere.
TEST_P(UsageTable, AsksForTheUsageText) {
  EXPECT_FALSE(driver::readsettings(GetParam()).has_value());
}

// "-" and the empty argument have no option letter, and in "--help" the second dash stands in its
// place. A value that is too long is refused outright instead of being cut short as a tag is: 20
// characters after -s give no settings, where 19 are accepted.
INSTANTIATE_TEST_SUITE_P(
    Refused, UsageTable,
    ::testing::Values(
        std::vector<std::string_view>{"-x"}, std::vector<std::string_view>{"-"},
        std::vector<std::string_view>{""},
        // '-s SYSOP' is two arguments, and 'SYSOP' has the letter Y.
        std::vector<std::string_view>{"-s", "SYSOP"},
        std::vector<std::string_view>{"-uC:\\UP", "-?"}, std::vector<std::string_view>{"--help"},
        std::vector<std::string_view>{"-\xc2\xb5"}, std::vector<std::string_view>{longuppath},
        std::vector<std::string_view>{longpath}, std::vector<std::string_view>{longfbbspath},
        std::vector<std::string_view>{longsource}));

}  // namespace
