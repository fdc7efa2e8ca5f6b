// The request to go again: left by a run that found the folder held, taken away by the holder,
// and whatever an uploader puts under its name is never followed nor written through: at worst
// it counts as a request. The folder lock is let go and taken again on the same folder.
#include "host/againrequest.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "host/folderlock.h"
#include "tests/support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using state = host::folderlock::state;
using testsupport::readfile;
using testsupport::tempdir;
using testsupport::workingdirectory;
using testsupport::writefile;

const std::string request(host::againrequestname);

// Both locks live in one process, yet the second is refused, so the lock belongs to the object and
// not to the process. The test walks one request through its life: none, left, left again, taken.
TEST(AgainRequest, ARefusedRunLeavesOneAndTheHolderTakesItAway) {
  tempdir dir;
  workingdirectory here(dir.path());
  host::folderlock holder = host::folderlock::workingdirectory();
  ASSERT_EQ(holder.result(), state::held);
  EXPECT_EQ(host::takeagainrequest(holder), host::againrequest::none);

  host::folderlock refused = host::folderlock::workingdirectory();
  ASSERT_EQ(refused.result(), state::heldbyanother);
  EXPECT_TRUE(host::leaveagainrequest(refused));
  // The request is an empty folder, not a file; leaving it a second time finds it standing and
  // still reports success.
  EXPECT_TRUE(fs::is_directory(dir / request));
  EXPECT_TRUE(fs::is_empty(dir / request));
  EXPECT_TRUE(host::leaveagainrequest(refused)) << "a request that stands already counts";
  // A failed attempt leaves the refused lock usable: the same object succeeds further down, once
  // the holder has let go.
  EXPECT_FALSE(refused.takeagain()) << "the holder still has it";
  EXPECT_TRUE(host::againrequested(holder));

  EXPECT_EQ(host::takeagainrequest(holder), host::againrequest::taken);
  EXPECT_FALSE(host::againrequested(holder));
  // The holder still has the lock here, so an empty folder also shows that locking puts no entry
  // of its own there.
  EXPECT_TRUE(fs::is_empty(dir.path()));

  // Let go, the folder is free for the other; taken again only once that one lets go too.
  holder.letgo();
  EXPECT_EQ(holder.result(), state::letgo);
  EXPECT_TRUE(refused.takeagain());
  EXPECT_EQ(refused.result(), state::held);
  // Having held the lock before gives no priority: the first holder is refused like anyone else
  // until the other lets go.
  EXPECT_FALSE(holder.takeagain());
  refused.letgo();
  EXPECT_TRUE(holder.takeagain());
  EXPECT_EQ(holder.result(), state::held);
}

TEST(AgainRequest, WhatAnUploaderPutsUnderTheNameIsNeverFollowed) {
  // One thing planted under the request's name: put creates it at the first path, with the second
  // as the place links point to, and taken is what the holder's attempt to remove it must return.
  struct planted {
    const char* what;
    std::function<void(const fs::path& at, const fs::path& outside)> put;
    host::againrequest taken;
  };
  const planted cases[] = {
      {"a file", [](const fs::path& at, const fs::path&) { writefile(at, "upload"); },
       host::againrequest::taken},
      {"a link to a file elsewhere",
       [](const fs::path& at, const fs::path& outside) {
         fs::create_symlink(outside / "precious", at);
       },
       host::againrequest::taken},
      {"a link to a folder elsewhere",
       [](const fs::path& at, const fs::path& outside) {
         fs::create_directory_symlink(outside / "folder", at);
       },
       host::againrequest::taken},
      {"a link to nothing",
       [](const fs::path& at, const fs::path& outside) {
         fs::create_symlink(outside / "nothing", at);
       },
       host::againrequest::taken},
      {"an empty folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); },
       host::againrequest::taken},
      {"a folder with a file in it",
       [](const fs::path& at, const fs::path&) {
         // A folder with something in it is not emptied to get rid of the request: the result is
         // stuck and the content stays.
         fs::create_directory(at);
         writefile(at / "KEEP.ZIP", "kept");
       },
       host::againrequest::stuck},
  };
  for (const planted& p : cases) {
    SCOPED_TRACE(p.what);
    tempdir dir;
    fs::create_directory(dir / "in");
    fs::create_directory(dir / "outside");
    fs::create_directory(dir / "outside" / "folder");
    writefile(dir / "outside" / "precious", "precious");
    // Planted before either lock is made, so the entry is already there when the refused run tries
    // to leave its own request.
    p.put(dir / "in" / request, dir / "outside");

    workingdirectory here(dir / "in");
    host::folderlock holder = host::folderlock::workingdirectory();
    ASSERT_EQ(holder.result(), state::held);
    host::folderlock refused = host::folderlock::workingdirectory();
    EXPECT_TRUE(host::leaveagainrequest(refused)) << "it counts as a request";
    EXPECT_TRUE(host::againrequested(holder));
    EXPECT_EQ(host::takeagainrequest(holder), p.taken);
    // A stuck request goes on counting as one, so a caller must not loop until againrequested
    // turns false.
    EXPECT_EQ(host::againrequested(holder), p.taken == host::againrequest::stuck);

    // Nothing elsewhere was made, written or removed.
    EXPECT_EQ(readfile(dir / "outside" / "precious"), "precious");
    EXPECT_TRUE(fs::is_directory(dir / "outside" / "folder"));
    EXPECT_TRUE(fs::is_empty(dir / "outside" / "folder"));
    // Creating a file through the dangling link would have made this target, so its absence shows
    // the link was not written through.
    EXPECT_FALSE(fs::exists(dir / "outside" / "nothing"));
    if (p.taken == host::againrequest::stuck) {
      EXPECT_EQ(readfile(dir / "in" / request / "KEEP.ZIP"), "kept");
    }
  }
}

TEST(AgainRequest, NoneIsLeftWhereTheFolderCannotBeWritten) {
  tempdir dir;
  // Stays empty unless the test runs as root, which the last line uses to tell the two setups
  // apart. Declared after dir, so it is destroyed before it.
  std::optional<testsupport::smallmount> readonly;
  fs::create_directory(dir / "in");
  // Root is not stopped by permission bits, so for root the folder becomes a tmpfs remounted
  // read-only; for others, dropping the write bit is enough.
  if (::geteuid() == 0) {
    readonly.emplace(dir / "in", "64k");
    if (!readonly->mounted()) GTEST_SKIP() << "no tmpfs could be mounted for a read-only folder";
    ASSERT_EQ(::mount(nullptr, (dir / "in").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  } else {
    // Read and execute stay, so the folder can still be entered and opened for the lock; only
    // making entries in it fails.
    fs::permissions(dir / "in", fs::perms::owner_read | fs::perms::owner_exec);
  }
  // Entered only after the mount: a working directory set earlier would stay on the folder
  // underneath, which is still writable.
  workingdirectory here(dir / "in");
  host::folderlock holder = host::folderlock::workingdirectory();
  // Taking the lock must work without write access to the folder; only the request needs that.
  ASSERT_EQ(holder.result(), state::held);
  host::folderlock refused = host::folderlock::workingdirectory();
  ASSERT_EQ(refused.result(), state::heldbyanother);
  // Failure is reported as false, and the holder then sees no request at all rather than an error.
  EXPECT_FALSE(host::leaveagainrequest(refused));
  EXPECT_FALSE(host::againrequested(holder));
  EXPECT_EQ(host::takeagainrequest(holder), host::againrequest::none);
  if (!readonly) fs::permissions(dir / "in", fs::perms::owner_all);
}

}  // namespace
