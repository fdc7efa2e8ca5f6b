// The fault tracer on a probe of known calls: it counts each class across a forked child, a
// thread and a spawned program, leaves the console, pipes, /dev/null, /proc and folders outside
// alone, and fails exactly the Nth call of a class with the error asked for, every N in turn.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace {

namespace fs = std::filesystem;

// The probe's steps in order, each with the calls it makes that count (class, syscall, path
// below the folder).
struct call {
  const char* callclass;
  const char* syscall;
  const char* path;
};
struct step {
  const char* name;
  std::vector<call> calls;
};

const std::vector<step>& probesteps() {
  static const std::vector<step> steps = {
      {"mkdir", {{"mkdirs", "mkdir", "sub"}}},
      {"open-write", {{"writeopens", "openat", "sub/a"}}},
      {"write", {{"writes", "write", "sub/a"}}},
      {"pwrite", {{"writes", "pwrite64", "sub/a"}}},
      {"writev", {{"writes", "writev", "sub/a"}}},
      {"fallocate", {{"fallocates", "fallocate", "sub/a"}}},
      {"fsync", {{"syncs", "fsync", "sub/a"}}},
      {"fdatasync", {{"syncs", "fdatasync", "sub/a"}}},
      {"sync_file_range", {{"syncs", "sync_file_range", "sub/a"}}},
      {"open-read", {{"readopens", "openat", "sub/a"}}},
      {"read", {{"reads", "read", "sub/a"}}},
      {"pread", {{"reads", "pread64", "sub/a"}}},
      {"open-folder", {{"readopens", "openat", "sub"}}},
      {"getdents64", {{"dirreads", "getdents64", "sub"}}},
      {"openat-relative", {{"writeopens", "openat", "sub/c"}}},
      {"unlink-relative", {{"unlinks", "unlink", "sub/c"}}},
      {"forked-write", {{"writeopens", "openat", "sub/a"}, {"writes", "write", "sub/a"}}},
      {"thread-write", {{"writeopens", "openat", "sub/a"}, {"writes", "write", "sub/a"}}},
      {"spawned-write", {{"writeopens", "openat", "sub/a"}, {"writes", "write", "sub/a"}}},
      {"rename", {{"renames", "rename", "sub/a,sub/b"}}},
      {"unlink", {{"unlinks", "unlink", "sub/b"}}},
      {"rmdir", {{"unlinks", "rmdir", "sub"}}},
  };
  return steps;
}

struct traced {
  testsupport::runresult run;
  std::map<std::string, std::string> outcome;  // by step: "ok" or the error's name
  std::vector<std::string> order;              // the steps as they came
  std::string report;
};

traced probe(const std::vector<std::string>& options) {
  testsupport::tempdir dir, out;
  const std::string root = fs::canonical(dir.path()).string();
  std::vector<std::string> argv{testsupport::executable("faulttrace").string(), "--under", root,
                                "--report", (out / "report").string()};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(testsupport::executable("faultprobe").string());
  argv.push_back(root);
  traced t;
  t.run = testsupport::run(argv, out.path());
  std::istringstream lines(t.run.output);
  for (std::string line; std::getline(lines, line);) {
    auto space = line.find(' ');
    t.outcome[line.substr(0, space)] = line.substr(space + 1);
    t.order.push_back(line.substr(0, space));
  }
  // The report's paths below the folder, relative to it.
  std::string report = testsupport::readfile(out / "report");
  for (std::size_t at; (at = report.find(root + "/")) != std::string::npos;)
    report.erase(at, root.size() + 1);
  t.report = report;
  return t;
}

TEST(FaultTrace, CountsEveryClassAcrossProcessesThreadsAndProgramsAndNothingElse) {
  traced t = probe({"--list"});
  ASSERT_EQ(t.run.status, 0) << t.run.errors;
  EXPECT_EQ(t.outcome["uncounted"], "ok") << "a call outside the folder was disturbed";
  std::string expected;
  std::map<std::string, int> counts;
  for (const step& s : probesteps()) {
    EXPECT_EQ(t.outcome[s.name], "ok") << s.name;
    for (const call& c : s.calls) {
      expected += std::string("call ") + c.callclass + " " + std::to_string(++counts[c.callclass]) +
                  " " + c.syscall + " " + c.path + "\n";
    }
  }
  std::string countlines;
  for (const char* name : {"writes", "fallocates", "syncs", "reads", "dirreads", "writeopens",
                           "renames", "unlinks", "mkdirs", "readopens"}) {
    countlines += std::string("count ") + name + " " + std::to_string(counts[name]) + "\n";
  }
  EXPECT_EQ(t.report, countlines + expected);
}

TEST(FaultTrace, FailsTheNthCallOfAClassWithTheErrorAskedForAndNoOtherCall) {
  struct classfault {
    const char* callclass;
    const char* error;
  };
  const classfault faults[] = {
      {"writes", "ENOSPC"}, {"fallocates", "ENOSPC"}, {"syncs", "EIO"},     {"reads", "EIO"},
      {"dirreads", "EIO"},  {"writeopens", "EROFS"},  {"renames", "EROFS"}, {"unlinks", "EROFS"},
      {"mkdirs", "EROFS"},  {"readopens", "EACCES"}};
  for (const classfault& f : faults) {
    // Each call of the class in turn, and one past the last.
    std::vector<std::pair<const step*, const call*>> calls;
    for (const step& s : probesteps())
      for (const call& c : s.calls)
        if (std::string(c.callclass) == f.callclass) calls.push_back({&s, &c});
    for (std::size_t n = 1; n <= calls.size() + 1; ++n) {
      SCOPED_TRACE(std::string(f.callclass) + " #" + std::to_string(n));
      traced t = probe({"--fail", f.callclass, std::to_string(n), f.error});
      EXPECT_EQ(t.outcome["uncounted"], "ok");
      if (n > calls.size()) {
        EXPECT_THAT(t.report, testing::HasSubstr(std::string("\nunreached ") + f.callclass + " " +
                                                 std::to_string(n) + "\n"));
        for (const step& s : probesteps()) EXPECT_EQ(t.outcome[s.name], "ok") << s.name;
        continue;
      }
      const auto [failing, failed] = calls[n - 1];
      EXPECT_THAT(t.report, testing::HasSubstr(std::string("\nfailed ") + f.callclass + " " +
                                               std::to_string(n) + " " + failed->syscall + " " +
                                               failed->path + "\n"));
      EXPECT_EQ(t.outcome[failing->name], f.error) << t.run.output;
      // Every step before it went through; none after it met the error (a later one may fail
      // for want of what the failed call would have made).
      bool before = true;
      for (const step& s : probesteps()) {
        if (&s == failing) {
          before = false;
          continue;
        }
        if (before) {
          EXPECT_EQ(t.outcome[s.name], "ok") << s.name;
        } else if (t.outcome.contains(s.name)) {
          EXPECT_NE(t.outcome[s.name], f.error) << s.name;
        }
      }
    }
  }
}

TEST(FaultTrace, EndsWithTheProgramsStatus) {
  testsupport::tempdir dir;
  auto tracer = [&](std::vector<std::string> args) {
    std::vector<std::string> argv{testsupport::executable("faulttrace").string(), "--under",
                                  dir.path().string(), "--report", (dir / "report").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::run(argv, dir.path()).status;
  };
  EXPECT_EQ(tracer({"/bin/sh", "-c", "exit 3"}), 3);
  EXPECT_EQ(tracer({"/bin/sh", "-c", "kill -9 $$"}), 128 + 9);
  EXPECT_EQ(tracer({"/nonexistent/program"}), 127);
  EXPECT_EQ(tracer({"--fail", "writes", "1", "ENOWHAT", "/bin/true"}), 2);
  EXPECT_EQ(tracer({"--fail", "nonsense", "1", "EIO", "/bin/true"}), 2);
}

}  // namespace
