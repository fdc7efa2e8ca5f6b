// The power-cut simulator proved on its own: each policy keeps what its model says and nothing
// more, a cut after everything was synced lays out the mount as it was, and a careful mover
// loses nothing at any cut while the same mover without any one of its syncs does.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/crash/crashmount.h"
#include "tests/crash/disk.h"
#include "tests/support/randombytes.h"
#include "tests/support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using crash::crashmount;
using crash::policy;
using testsupport::readfile;
using testsupport::writefile;

// A policy added to the enum has to be added here too, or the loops below leave it untested.
constexpr policy policies[] = {policy::namesatonce, policy::namesonsync};

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a TEST body;
// inside a helper it would end only the helper. The caller supplies the closing semicolon.
#define SKIP_WITHOUT_FUSE() \
  if (const std::string why = crashmount::unavailable(); !why.empty()) GTEST_SKIP() << why

// Opening read-only serves files and folders alike, and files without write permission. ASSERT_GE
// needs a void function and ends this helper alone: the calling test records the failure and runs
// on.
void syncpath(const fs::path& p, bool dataonly = false) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << p;
  EXPECT_EQ(dataonly ? ::fdatasync(fd) : ::fsync(fd), 0) << p;
  ::close(fd);
}

// Without O_CREAT the file must exist already. Nothing is synced here, so a case that wants the
// append on the disk calls syncpath after it.
void appendto(const fs::path& p, const std::string& bytes) {
  int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0) << p;
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// What a name holds on a laid-out disk: its bytes, or nullopt when it is not there.
std::optional<std::string> bytesat(const crash::image& disk, const std::string& path) {
  auto found = disk.find(path);
  // A missing name and an empty file must stay apart: a new file never synced is expected as ""
  // under one policy and as nullopt under the other.
  if (found == disk.end()) return std::nullopt;
  return found->second.bytes;
}

using expectation = std::map<std::string, std::optional<std::string>>;

// The changes one case makes, and what chosen names must hold at the final cut. Names left out of
// the two maps are not checked, so a case that expects a name to be absent has to list it with
// nullopt.
struct modelcase {
  const char* what;
  std::function<void(const fs::path& root)> run;
  expectation atonce, onsync;  // after the last change, by policy
};

// a/OLD holds "old", b/ is empty; both reached the disk before each case runs.
TEST(Simulator, EachPolicyKeepsWhatItsModelSaysAndNothingMore) {
  SKIP_WITHOUT_FUSE();
  const std::optional<std::string> gone;
  const std::vector<modelcase> cases = {
      {"a new file never synced",
       [](const fs::path& r) { writefile(r / "a/NEW", "abc"); },
       {{"a/NEW", ""}},
       {{"a/NEW", gone}}},
      {"a new file fsynced, its folder not",
       [](const fs::path& r) {
         // The file's own fsync saves its three bytes but not its entry in a/, so under
         // namesonsync there is no name to find them by.
         writefile(r / "a/NEW", "abc");
         syncpath(r / "a/NEW");
       },
       {{"a/NEW", "abc"}},
       {{"a/NEW", gone}}},
      {"a new file fdatasynced and its folder fsynced",
       [](const fs::path& r) {
         writefile(r / "a/NEW", "abc");
         syncpath(r / "a/NEW", true);
         syncpath(r / "a");
       },
       {{"a/NEW", "abc"}},
       {{"a/NEW", "abc"}}},
      {"a folder fsynced before the file's data",
       [](const fs::path& r) {
         // The wrong order: the folder's sync makes the name durable while the data is still
         // unsynced, which leaves an empty file under both policies.
         writefile(r / "a/NEW", "abc");
         syncpath(r / "a");
       },
       {{"a/NEW", ""}},
       {{"a/NEW", ""}}},
      {"an append never synced",
       [](const fs::path& r) { appendto(r / "a/OLD", "+new"); },
       {{"a/OLD", "old"}},
       {{"a/OLD", "old"}}},
      {"an append fdatasynced",
       [](const fs::path& r) {
         appendto(r / "a/OLD", "+new");
         syncpath(r / "a/OLD", true);
       },
       {{"a/OLD", "old+new"}},
       {{"a/OLD", "old+new"}}},
      {"a file emptied and written again, never synced",
       [](const fs::path& r) { writefile(r / "a/OLD", "other"); },
       {{"a/OLD", "old"}},
       {{"a/OLD", "old"}}},
      {"a file erased, its folder not synced",
       [](const fs::path& r) { fs::remove(r / "a/OLD"); },
       {{"a/OLD", gone}},
       {{"a/OLD", "old"}}},
      {"a file erased and its folder synced",
       [](const fs::path& r) {
         fs::remove(r / "a/OLD");
         syncpath(r / "a");
       },
       {{"a/OLD", gone}},
       {{"a/OLD", gone}}},
      {"a rename across folders, only the new one synced",
       [](const fs::path& r) {
         // Half a rename is never shown: until both folders are synced, namesonsync keeps the old
         // name and does not show the new one, so the file is neither doubled nor missing.
         fs::rename(r / "a/OLD", r / "b/MOVED");
         syncpath(r / "b");
       },
       {{"a/OLD", gone}, {"b/MOVED", "old"}},
       {{"a/OLD", "old"}, {"b/MOVED", gone}}},
      {"a rename across folders, only the old one synced",
       [](const fs::path& r) {
         fs::rename(r / "a/OLD", r / "b/MOVED");
         syncpath(r / "a");
       },
       {{"a/OLD", gone}, {"b/MOVED", "old"}},
       {{"a/OLD", "old"}, {"b/MOVED", gone}}},
      {"a rename across folders, both synced",
       [](const fs::path& r) {
         fs::rename(r / "a/OLD", r / "b/MOVED");
         syncpath(r / "b");
         syncpath(r / "a");
       },
       {{"a/OLD", gone}, {"b/MOVED", "old"}},
       {{"a/OLD", gone}, {"b/MOVED", "old"}}},
      {"a synced file renamed over an old one in the same folder, folder synced",
       [](const fs::path& r) {
         // Replacing a file by way of a temporary one: TMP is synced before the rename, so OLD
         // leads to the old bytes or to the new ones, not to an empty file.
         writefile(r / "a/TMP", "new");
         syncpath(r / "a/TMP");
         fs::rename(r / "a/TMP", r / "a/OLD");
         syncpath(r / "a");
       },
       {{"a/OLD", "new"}, {"a/TMP", gone}},
       {{"a/OLD", "new"}, {"a/TMP", gone}}},
      {"an unsynced file renamed over an old one",
       [](const fs::path& r) {
         // With names at once the rename overtakes the data, and OLD ends up empty although its
         // earlier content had been on the disk. With names on folder sync neither TMP's making
         // nor the rename has arrived, so "old" survives.
         writefile(r / "a/TMP", "new");
         fs::rename(r / "a/TMP", r / "a/OLD");
       },
       {{"a/OLD", ""}, {"a/TMP", gone}},
       {{"a/OLD", "old"}, {"a/TMP", gone}}},
      {"a file in a new folder, the file and the new folder synced but not its parent",
       [](const fs::path& r) {
         // The entry NEWDIR belongs to b/, which is not synced. Under namesonsync the synced file
         // and the synced folder therefore exist but cannot be reached from the root.
         fs::create_directory(r / "b/NEWDIR");
         writefile(r / "b/NEWDIR/F", "abc");
         syncpath(r / "b/NEWDIR/F");
         syncpath(r / "b/NEWDIR");
       },
       {{"b/NEWDIR/F", "abc"}},
       {{"b/NEWDIR", gone}, {"b/NEWDIR/F", gone}}},
      {"a second name for a file, its folder synced",
       [](const fs::path& r) {
         // Both names lead to one file, whose data was durable from the start, so syncing b/ is
         // enough for LINK to show "old".
         fs::create_hard_link(r / "a/OLD", r / "b/LINK");
         syncpath(r / "b");
       },
       {{"a/OLD", "old"}, {"b/LINK", "old"}},
       {{"a/OLD", "old"}, {"b/LINK", "old"}}},
  };
  for (const modelcase& c : cases) {
    SCOPED_TRACE(c.what);
    crashmount m;
    ASSERT_TRUE(m.mounted()) << m.errors();
    fs::create_directories(m.root() / "a");
    fs::create_directories(m.root() / "b");
    writefile(m.root() / "a/OLD", "old");
    // Everything logged so far counts as durable, though nothing was synced: the history takes
    // this number as its starting point. It has to be read before the case runs.
    const std::size_t setup = m.changes().size();
    c.run(m.root());
    const crash::history h(m.changes(), setup);
    // Without this a mount that logged nothing would let the cases pass whose expected disk equals
    // the starting one, such as the append never synced.
    ASSERT_GT(h.size(), setup) << "the case changed nothing the log saw";
    for (policy p : policies) {
      const crash::image disk = h.at(h.size(), p);
      for (const auto& [path, bytes] : p == policy::namesatonce ? c.atonce : c.onsync) {
        EXPECT_EQ(bytesat(disk, path), bytes) << path << " under " << crash::nameof(p);
      }
      // Before the case's first change every policy has the disk as it was set up.
      const crash::image before = h.at(setup, p);
      // The same history is asked for an earlier cut, so this also catches later changes leaking
      // into the starting state.
      EXPECT_EQ(bytesat(before, "a/OLD"), "old");
      EXPECT_EQ(before.size(), 3u) << "a, a/OLD and b";
    }
  }
}

// Every name below a folder with its kind, bytes (a link's target), permissions and, for files,
// modification time, as std::filesystem and lstat see them.
std::map<std::string, std::string> treeof(const fs::path& root) {
  // Keys are relative to the root, so that the trees of two different roots can be compared with
  // ==.
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // lstat describes a link itself. POINTER ends up dangling once its folder has moved, and
    // following it would fail.
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    // The link count tells a real second name from a mere copy: REPLACED and LINK must both show 2
    // after the layout.
    std::string facts = std::to_string(st.st_mode) + " " + std::to_string(st.st_nlink);
    if (S_ISREG(st.st_mode)) {
      facts += " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) +
               " " + readfile(e.path());
    } else if (S_ISLNK(st.st_mode)) {
      facts += " -> " + fs::read_symlink(e.path()).string();
    }
    tree[fs::relative(e.path(), root).string()] = facts;
  }
  return tree;
}

// Builds a tree inside the mount, syncs all of it, and expects the last cut to lay out an
// identical tree under both policies. The cut just before the syncs is the counterpart: by then
// hardly anything may have arrived.
TEST(Simulator, ACutAfterEverythingWasSyncedLaysOutTheMountAsItWas) {
  SKIP_WITHOUT_FUSE();
  crashmount m;
  ASSERT_TRUE(m.mounted()) << m.errors();
  const fs::path r = m.root();
  const std::string big = testsupport::randombytes(300000, 7);

  // Every kind of change, through the calls programs make.
  fs::create_directories(r / "in/deep/er");
  writefile(r / "in/BIG.BIN", big);
  fs::copy_file(r / "in/BIG.BIN", r / "in/COPY.BIN");
  appendto(r / "in/COPY.BIN", "tail");
  {
    int fd = ::open((r / "in/HOLE.BIN").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // Writing at 70000 first leaves zeros before it and a length of 70003; the next write fills
    // the first five bytes, and ftruncate then lengthens the file to 100000.
    EXPECT_EQ(::pwrite(fd, "end", 3, 70000), 3);
    EXPECT_EQ(::pwrite(fd, "start", 5, 0), 5);
    EXPECT_EQ(::ftruncate(fd, 100000), 0);
    // Written after its name went: nowhere to be seen.
    fs::remove(r / "in/HOLE.BIN");
    // The open descriptor keeps the file alive after its name is gone, so the write succeeds and
    // the history has to cope with a change to a file without a name.
    EXPECT_EQ(::pwrite(fd, "ghost", 5, 10), 5);
    ::close(fd);
  }
  writefile(r / "in/SHORT.TXT", "a longer text to be cut");
  // Cuts the text to its first eight bytes, "a longer".
  fs::resize_file(r / "in/SHORT.TXT", 8);
  writefile(r / "in/deep/A", "a");
  writefile(r / "in/deep/B", "b");
  // After the exchange A holds "b" and B holds "a".
  ASSERT_EQ(::renameat2(AT_FDCWD, (r / "in/deep/A").c_str(), AT_FDCWD, (r / "in/deep/B").c_str(),
                        RENAME_EXCHANGE),
            0);
  // B exists, so this rename must be refused. A history that counted it as done would lay out a
  // different tree.
  EXPECT_NE(::renameat2(AT_FDCWD, (r / "in/deep/A").c_str(), AT_FDCWD, (r / "in/deep/B").c_str(),
                        RENAME_NOREPLACE),
            0);
  fs::rename(r / "in/deep/B", r / "in/deep/er/B");
  writefile(r / "in/REPLACED", "first");
  writefile(r / "in/deep/NEW", "second");
  fs::rename(r / "in/deep/NEW", r / "in/REPLACED");
  fs::create_hard_link(r / "in/REPLACED", r / "in/deep/er/LINK");
  fs::create_symlink("../BIG.BIN", r / "in/deep/POINTER");
  // The file is now read-only even for its owner; the sync loop below still manages because
  // syncpath opens for reading.
  fs::permissions(r / "in/SHORT.TXT", fs::perms::owner_read | fs::perms::group_read);
  // A date far in the past shows that the layout restores the time, rather than leaving the moment
  // it wrote the file.
  testsupport::setfiledate(r / "in/BIG.BIN", 1994, 7, 1);
  fs::create_directories(r / "gone/away");
  fs::remove_all(r / "gone");
  // One change moves everything below the folder: LINK, made as in/deep/er/LINK, is now
  // deep/er/LINK.
  fs::rename(r / "in/deep", r / "deep");
  // An archiver at work inside the mount.
  auto zip = testsupport::run({"/usr/bin/zip", "-q", "-r", "ARCHIVE.ZIP", "in"}, r);
  ASSERT_EQ(zip.status, 0) << zip.errors;

  // The cut just before the first sync, used again at the end of the test.
  const std::size_t unsynced = m.changes().size();
  for (const auto& e : fs::recursive_directory_iterator(r)) {
    // Opening a link would sync its target instead, so links are passed over here and in the
    // folder loop.
    if (e.is_regular_file() && !e.is_symlink()) syncpath(e.path());
  }
  for (const auto& e : fs::recursive_directory_iterator(r)) {
    if (e.is_directory() && !e.is_symlink()) syncpath(e.path());
  }
  // The iterator does not yield the root itself. Without this sync in, deep and ARCHIVE.ZIP would
  // have no durable names under namesonsync, and the laid-out disk would be empty.
  syncpath(r);

  const std::vector<crash::change> changes = m.changes();
  // With 0 nothing is taken as durable beforehand: whatever is laid out has to come from the syncs
  // above.
  const crash::history h(changes, 0);
  std::set<crash::changekind> kinds;
  for (const crash::change& c : changes) kinds.insert(c.kind);
  // The comparison below proves the replay of a kind of change only if the log holds one.
  // fdatasync is not asked for, since syncpath uses fsync in this test.
  for (auto k :
       {crash::changekind::create, crash::changekind::mkdir, crash::changekind::symlink,
        crash::changekind::link, crash::changekind::rename, crash::changekind::unlink,
        crash::changekind::rmdir, crash::changekind::write, crash::changekind::truncate,
        crash::changekind::setattr, crash::changekind::fsync, crash::changekind::fsyncdir}) {
    EXPECT_TRUE(kinds.contains(k)) << "no change of kind " << static_cast<int>(k) << " was logged";
  }

  const auto mounted = treeof(r);
  // Guards against two nearly empty trees agreeing; the steps above leave twelve names.
  ASSERT_GT(mounted.size(), 10u);
  for (policy p : policies) {
    SCOPED_TRACE(crash::nameof(p));
    testsupport::tempdir cut;
    crash::layout(h.at(h.size(), p), cut.path());
    EXPECT_EQ(treeof(cut.path()), mounted);
  }
  // Before the syncs, no new file kept its data under either policy, and without a folder
  // synced no name reached the disk.
  for (const auto& [path, n] : h.at(unsynced, policy::namesatonce)) {
    if (n.what == crash::node::kind::file) {
      EXPECT_EQ(n.bytes, "") << path;
    }
  }
  EXPECT_THAT(h.at(unsynced, policy::namesonsync), testing::IsEmpty());
}

// What one variant of the mover must show: a policy absent from a set is checked as well, for the
// opposite result.
struct movercase {
  const char* without;              // the sync left out
  std::set<policy> loses;           // under which a cut loses the file
  std::set<policy> leavesoriginal;  // under which a cut after the mover ended has its original back
};

// The file is whole in the intake folder or in the target folder, at every cut.
TEST(Simulator, TheCarefulMoverLosesNothingAndWithoutAnyOneSyncItDoes) {
  SKIP_WITHOUT_FUSE();
  const std::vector<movercase> cases = {
      {"", {}, {}},
      {"datasync", {policy::namesatonce, policy::namesonsync}, {}},
      {"folder", {policy::namesonsync}, {}},
      // The last sync guards no data: without it the original comes back, whole, beside its
      // copy after a cut, though the mover said it was done.
      {"intake", {}, {policy::namesonsync}},
  };
  // More than three of the mover's 65536-byte chunks, so the copy takes at least four writes and
  // cuts can fall while it is incomplete.
  const std::string bytes = testsupport::randombytes(200000, 19);
  for (const movercase& c : cases) {
    SCOPED_TRACE(std::string("without: ") + (*c.without ? c.without : "(none)"));
    crashmount m;
    ASSERT_TRUE(m.mounted()) << m.errors();
    fs::create_directories(m.root() / "in");
    fs::create_directories(m.root() / "out");
    writefile(m.root() / "in/FILE.ZIP", bytes);
    const std::size_t setup = m.changes().size();
    std::vector<std::string> argv{testsupport::executable("mover").string(),
                                  (m.root() / "in/FILE.ZIP").string(), (m.root() / "out").string()};
    if (*c.without) argv.insert(argv.end(), {"--without", c.without});
    auto moved = testsupport::run(argv, m.root());
    ASSERT_EQ(moved.status, 0) << moved.errors;
    ASSERT_EQ(readfile(m.root() / "out/FILE.ZIP"), bytes);

    const std::vector<crash::change> changes = m.changes();
    // The full mover makes one fdatasync and two folder fsyncs, and each variant drops one of
    // them. A sync that never reached the log would make the loss results below meaningless.
    int syncs = 0;
    for (std::size_t i = setup; i < changes.size(); ++i) {
      auto k = changes[i].kind;
      syncs += k == crash::changekind::fdatasync || k == crash::changekind::fsync ||
               k == crash::changekind::fsyncdir;
    }
    EXPECT_EQ(syncs, *c.without ? 2 : 3) << "the kernel passed each of the mover's syncs";

    const crash::history h(changes, setup);
    for (policy p : policies) {
      std::vector<std::size_t> lost;
      // Both ends count: the first cut comes before the mover's first change, the last after its
      // final one.
      for (std::size_t cut = setup; cut <= h.size(); ++cut) {
        const crash::image disk = h.at(cut, p);
        // A missing name compares unequal to the bytes just as a partial copy does, so either
        // counts as not whole.
        if (bytesat(disk, "in/FILE.ZIP") != bytes && bytesat(disk, "out/FILE.ZIP") != bytes)
          lost.push_back(cut - setup);
      }
      // Checked both ways: a variant expected to lose the file must do so at one cut at least,
      // which shows that the simulator can detect the missing sync.
      EXPECT_EQ(!lost.empty(), c.loses.contains(p))
          << crash::nameof(p) << ": lost after change " << testing::PrintToString(lost) << " of "
          << h.size() - setup;
      const crash::image end = h.at(h.size(), p);
      EXPECT_EQ(bytesat(end, "out/FILE.ZIP") == bytes, !c.loses.contains(p)) << crash::nameof(p);
      // Without the intake sync the unlink is not durable under namesonsync, so the original is
      // still there. In the other variants that sync has made the erasure final, even where the
      // copy is lost.
      EXPECT_EQ(bytesat(end, "in/FILE.ZIP").has_value(), c.leavesoriginal.contains(p))
          << crash::nameof(p);
    }
  }
}

}  // namespace
