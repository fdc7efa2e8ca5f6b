// Plain opens of what strangers put in a folder: only an ordinary file of one name is opened, a
// link is refused whatever it leads to (and what it leads to is never opened), a FIFO or a device
// never holds the open, and what is opened is used afterwards through the open alone: its facts,
// a second open of it, its removal only while its name still gives it, and a text stream that
// reads no further than the length it had. Holdings stand in for names on their own thread.
#include "host/plainfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/heldfiles.h"
#include "host/textstream.h"
#include "tests/support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readfile;
using testsupport::tempdir;
using testsupport::workingdirectory;
using testsupport::writefile;

class PlainFile : public ::testing::Test {
 protected:
  tempdir dir;
  workingdirectory here{dir.path()};
};

TEST_F(PlainFile, OnlyAnOrdinaryFileOfOneNameIsOpened) {
  writefile("PLAIN.ZIP", "plain");
  writefile(dir / "elsewhere", "not to be opened");
  fs::create_symlink(dir / "elsewhere", "LINK.ZIP");
  fs::create_symlink(dir / "nothing", "DANGLING.ZIP");
  fs::create_symlink("/dev/zero", "ZERO.ZIP");
  writefile("FIRST.ZIP", "two names");
  fs::create_hard_link("FIRST.ZIP", "SECOND.ZIP");
  fs::create_directory("FOLDER.ZIP");
  ASSERT_EQ(::mkfifo("FIFO.ZIP", 0644), 0);
  // What a link leads to is never opened: the watch on it sees nothing.
  int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(::inotify_add_watch(watch, (dir / "elsewhere").c_str(), IN_OPEN | IN_ACCESS), 0);

  const std::vector<std::pair<const char*, int>> cases{
      {"LINK.ZIP", ELOOP},    {"DANGLING.ZIP", ELOOP}, {"ZERO.ZIP", ELOOP},  {"SECOND.ZIP", EMLINK},
      {"FOLDER.ZIP", EISDIR}, {"FIFO.ZIP", EINVAL},    {"GONE.ZIP", ENOENT},
  };
  for (const auto& [name, why] : cases) {
    SCOPED_TRACE(name);
    for (bool forupdate : {false, true}) {
      host::result<host::plainfile> opened = host::openplain(name, forupdate);
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(opened.error(), why) << host::errortext(opened.error());
    }
  }
  char events[256];
  EXPECT_LT(::read(watch, events, sizeof events), 0) << "the link's target was opened";
  ::close(watch);

  host::result<host::plainfile> plain = host::openplain("plain.zip");
  ASSERT_TRUE(plain.has_value()) << "matched without regard to case, as a DOS name";
  EXPECT_EQ(plain->name(), "PLAIN.ZIP");
  EXPECT_EQ(plain->facts.length, 5u);
  EXPECT_TRUE(plain->facts.regular);
}

TEST_F(PlainFile, WhatIsHeldIsTheFileOpenedWhateverTakesItsNameSince) {
  writefile("UP.ZIP", "the upload");
  host::result<host::plainfile> held = host::openplain("UP.ZIP");
  ASSERT_TRUE(held);
  host::filefacts noted = held->facts;
  EXPECT_TRUE(host::unchangedsince("UP.ZIP", *held, noted));

  // A second open goes to the file itself, for writing too.
  host::result<host::file> again = host::reopen(held->handle, true);
  ASSERT_TRUE(again) << host::errortext(again.error());
  EXPECT_TRUE(host::factsof(*again)->samefile(noted));

  // Another file under the name: the held one is unchanged, but no longer what the name gives,
  // and the removal of the held file takes nothing that is now under its name.
  fs::rename("UP.ZIP", "MOVED.ZIP");
  writefile(dir / "secret", "someone else's");
  fs::create_symlink(dir / "secret", "UP.ZIP");
  EXPECT_FALSE(host::unchangedsince("UP.ZIP", *held, noted));
  host::status removed = host::removeif("UP.ZIP", noted.identity);
  EXPECT_FALSE(removed);
  EXPECT_EQ(removed.error(), ENOENT);
  EXPECT_TRUE(fs::is_symlink("UP.ZIP"));
  EXPECT_EQ(readfile(dir / "secret"), "someone else's");
  // Back under its name, it goes.
  fs::remove("UP.ZIP");
  fs::rename("MOVED.ZIP", "UP.ZIP");
  EXPECT_TRUE(host::removeif("UP.ZIP", noted.identity));
  EXPECT_FALSE(fs::exists(fs::symlink_status("UP.ZIP")));

  // A write to the file held shows, as a writer's would.
  writefile("GROWS.TXT", "short");
  host::result<host::plainfile> grows = host::openplain("GROWS.TXT");
  ASSERT_TRUE(grows);
  writefile("GROWS.TXT", "longer now");
  EXPECT_FALSE(host::unchangedsince("GROWS.TXT", *grows, grows->facts));
}

TEST_F(PlainFile, AListIsReadNoFurtherThanItsLengthWhenOpened) {
  writefile("FILES.BBS", "ONE.ZIP  First\r\n");
  host::result<host::textstream> stream = host::textstream::open("FILES.BBS", true);
  ASSERT_TRUE(stream);
  // Whoever writes the folder appends without end while the run reads.
  {
    int fd = ::open("FILES.BBS", O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string more = "TWO.ZIP  Appended\r\n";
    ASSERT_EQ(::write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
    ::close(fd);
  }
  std::vector<std::string> lines;
  for (std::string line; stream->readline(line, 118);) lines.push_back(line);
  EXPECT_EQ(lines, std::vector<std::string>{"ONE.ZIP  First\n"});
  // A list that is a link or a FIFO is not opened at all.
  fs::create_symlink("/dev/zero", "ZERO.BBS");
  ASSERT_EQ(::mkfifo("FIFO.BBS", 0644), 0);
  EXPECT_EQ(host::textstream::open("ZERO.BBS", true).error(), ELOOP);
  EXPECT_EQ(host::textstream::open("FIFO.BBS", false).error(), EINVAL);
}

TEST_F(PlainFile, AHoldingStandsInForItsNameOnItsOwnThreadWhileItLives) {
  writefile("ONE.ZIP", "one");
  writefile("TWO.ZIP", "two");
  host::result<host::heldfile> one = host::holdplain("ONE.ZIP");
  host::result<host::heldfile> two = host::holdplain("TWO.ZIP");
  ASSERT_TRUE(one && two);
  EXPECT_EQ(host::heldunder("ONE.ZIP"), nullptr);
  {
    host::holding outer("ONE.ZIP", *one);
    EXPECT_EQ(host::heldunder("one.zip"), *one) << "a DOS name, in any case";
    {
      host::holding inner("ONE.ZIP", *two);
      EXPECT_EQ(host::heldunder("ONE.ZIP"), *two) << "the later holding stands in front";
      host::heldfile elsewhere = *one;
      std::thread other([&] { elsewhere = host::heldunder("ONE.ZIP"); });
      other.join();
      EXPECT_EQ(elsewhere, nullptr) << "another thread's commands hold nothing of this one's";
    }
    EXPECT_EQ(host::heldunder("ONE.ZIP"), *one);
  }
  EXPECT_EQ(host::heldunder("ONE.ZIP"), nullptr);

  // What a command hands over is taken once.
  host::result<host::plainfile> made = host::openplain("TWO.ZIP");
  ASSERT_TRUE(made);
  host::handover("NEW.ZIP", std::move(*made));
  host::result<host::plainfile> taken = host::takehandover("new.zip");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->name(), "TWO.ZIP");
  EXPECT_EQ(host::takehandover("NEW.ZIP").error(), ENOENT);
}

}  // namespace
