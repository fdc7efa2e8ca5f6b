#pragma once
// Helpers for the host tests: environment settings for one scope.

#include <cstdlib>
#include <optional>
#include <string>

namespace hosttest {

// Sets (or, with nullopt, removes) an environment variable and restores it afterwards.
class scopedenv {
 public:
  scopedenv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~scopedenv() {
    if (previous_) {
      ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  scopedenv(const scopedenv&) = delete;
  scopedenv& operator=(const scopedenv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace hosttest
