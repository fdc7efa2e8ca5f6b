#pragma once
// Test helpers: temporary folders, environment settings for a scope, small file helpers, and
// running the real executables.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A fresh directory below $TMPDIR, removed with everything in it when this goes.
class tempdir {
 public:
  tempdir();
  ~tempdir();
  tempdir(const tempdir&) = delete;
  tempdir& operator=(const tempdir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& sub) const { return path_ / sub; }

 private:
  std::filesystem::path path_;
};

// Changes the working directory for a scope and changes it back.
class workingdirectory {
 public:
  explicit workingdirectory(const std::filesystem::path& dir);
  ~workingdirectory();

 private:
  std::filesystem::path previous_;
};

// Sets (or, with nullopt, removes) an environment variable for a scope and restores it afterwards.
class scopedenv {
 public:
  scopedenv(const char* name, std::optional<std::string> value);
  ~scopedenv();
  scopedenv(const scopedenv&) = delete;
  scopedenv& operator=(const scopedenv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

std::string readfile(const std::filesystem::path& file);
void writefile(const std::filesystem::path& file, const std::string& bytes);
// A small tmpfs mounted over a folder for a scope; mounted() is false where that is not allowed
// (mounting needs root).
class smallmount {
 public:
  smallmount(const std::filesystem::path& at, const char* size);
  ~smallmount();
  smallmount(const smallmount&) = delete;
  smallmount& operator=(const smallmount&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

// Sets a file's modification (and access) time to noon local time of the given day; a failure
// fails the test.
void setfiledate(const std::filesystem::path& file, int year, int month, int day);

// Path of one of the project's executables (build/bin).
std::filesystem::path executable(const std::string& name);
// Path of a committed fixture below tests/.
std::filesystem::path fixture(const std::string& relative);

struct runresult {
  int status = -1;     // exit status, or 128 + signal
  std::string output;  // standard output
  std::string errors;  // standard error
};

// What execve needs to start a program: a copy of the argument vector and a copy of this
// process's environment with extraenv entries added (or, with an empty optional, removed), each
// as a null-terminated array that lives as long as this does.
class execvectors {
 public:
  execvectors(const std::vector<std::string>& argv,
              const std::map<std::string, std::optional<std::string>>& extraenv);
  execvectors(const execvectors&) = delete;
  execvectors& operator=(const execvectors&) = delete;
  char* const* argv() const { return argp_.data(); }
  char* const* envp() const { return envp_.data(); }

 private:
  std::vector<std::string> args_;
  std::vector<std::string> envstrings_;
  std::vector<char*> argp_;
  std::vector<char*> envp_;
};

// Runs a program with an argument vector in a directory; extraenv entries are added to (or, with
// an empty optional, removed from) a copy of this process's environment.
runresult run(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
              const std::map<std::string, std::optional<std::string>>& extraenv = {});

}  // namespace testsupport
