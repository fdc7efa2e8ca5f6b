// The host layer's result: a failure never reads as a value or as success, whatever its code
// (0 among them), and its code stays what the failed call said, whatever errno says later.
#include "host/result.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "host/file.h"
#include "tests/support/testsupport.h"

namespace {

TEST(Result, AFailureIsNeitherAValueNorSuccessWhateverItsCode) {
  for (int code : {0, EIO, ENOENT}) {
    SCOPED_TRACE(code);
    host::result<int> none = host::failure{code};
    EXPECT_FALSE(none);
    EXPECT_FALSE(none == 0) << "no value equals a failure, not even the one it would default to";
    EXPECT_EQ(none.value_or(7), 7);
    EXPECT_EQ(none.error(), code);
    host::status failed = host::failure{code};
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.error(), code);
  }
  host::result<std::string> value = std::string("x");
  ASSERT_TRUE(value);
  EXPECT_EQ(value, "x");
  EXPECT_EQ(value->size(), 1u);
  EXPECT_EQ(value.error(), 0);
  EXPECT_TRUE(host::status());
}

TEST(Result, TheReasonIsTheFailedCallsWhateverErrnoSaysLater) {
  testsupport::tempdir dir;
  testsupport::workingdirectory here(dir.path());
  host::result<host::file> missing = host::openreadonly("MISSING.ZIP");
  host::result<host::file> folder = host::openreadonly(".");
  errno = EBADF;  // as a later call, or a destructor on the way out, may leave it
  EXPECT_EQ(missing.error(), ENOENT);
  EXPECT_EQ(folder.error(), EISDIR);
}

}  // namespace
