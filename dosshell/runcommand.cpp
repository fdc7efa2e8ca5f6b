// The one way command lines reach the host's command interpreter.
#include "dosshell/runcommand.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include "dosshell/dosshell.h"
#include "dosshell/statuses.h"
#include "host/spacerelease.h"

namespace dosshell {

namespace {

// Words by which the archivers and the built-in commands tell of a failure, and two pairs.
constexpr std::array<std::string_view, 15> failurewords{
    "error",  "errors",       "fail",   "failed",  "failure",   "bad",     "cannot", "can't",
    "unable", "insufficient", "denied", "corrupt", "corrupted", "invalid", "missing"};

// A line tells of a failure by one of its words; a word with a '.', '/' or '\' in it is a
// file's name ("BAD.TXT"), never such a word.
bool tellsfailure(std::string_view line) {
  std::string previous;
  std::size_t at = 0;
  while (at < line.size()) {
    std::size_t end = line.find_first_of(" \t", at);
    if (end == std::string_view::npos) end = line.size();
    std::string_view token = line.substr(at, end - at);
    at = end + 1;
    if (token.empty() || token.find_first_of("./\\") != std::string_view::npos) continue;
    std::string word;
    for (char c : token) {
      if (c >= 'A' && c <= 'Z')
        word += static_cast<char>(c - 'A' + 'a');
      else if ((c >= 'a' && c <= 'z') || c == '\'')
        word += c;
    }
    if (std::find(failurewords.begin(), failurewords.end(), word) != failurewords.end())
      return true;
    if ((previous == "not" && word == "found") || (previous == "no" && word == "space"))
      return true;
    previous = word;
  }
  return false;
}

// Printable ASCII only, blanks run together, the folder's host path (with its separator) gone.
std::string tidied(std::string_view line, const std::string& folder) {
  std::string text(line);
  if (!folder.empty()) {
    for (std::size_t at; (at = text.find(folder)) != std::string::npos;)
      text.erase(at, folder.size());
  }
  std::string words;
  for (char c : text) {
    bool printable = c > ' ' && c < 0x7f;
    if (printable) {
      words += c;
    } else if (!words.empty() && words.back() != ' ') {
      words += ' ';
    }
  }
  while (!words.empty() && words.back() == ' ') words.pop_back();
  if (words.size() > failurewidth) words.resize(failurewidth);
  return words;
}

}  // namespace

int runcommand(std::string_view line, host::outputtail* said) {
  // Messages already printed come before anything the command does.
  std::fflush(stdout);
  std::cout.flush();
  if (line.size() > maxcommandline) return notrunstatus;
  host::outputtail unwanted;
  host::outputtail& kept = said != nullptr ? *said : unwanted;

  const char* comspec = std::getenv("COMSPEC");
  if (comspec == nullptr) return execute(line, &kept);

  // The outside interpreter sees the space of every file this run has removed. It writes to
  // the run's console itself, as a command interpreter does: its output is not taken from it
  // (nor waited for on a pipe that a program it leaves behind could hold open).
  host::awaitreleases();
  host::spawnoptions options;
  options.searchpath = false;  // COMSPEC names the interpreter exactly
  return host::spawnandwait({comspec, "/c", std::string(line)}, options).value_or(notrunstatus);
}

std::string failurenote(std::string_view said) {
  std::error_code ec;
  std::string folder = std::filesystem::current_path(ec).string();
  if (ec) folder.clear();
  if (!folder.empty() && folder.back() != '/') folder += '/';
  std::size_t at = 0;
  while (at <= said.size()) {
    std::size_t end = said.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = said.size();
    std::string_view line = said.substr(at, end - at);
    if (tellsfailure(line)) {
      std::string note = tidied(line, folder);
      if (!note.empty()) return note;
    }
    at = end + 1;
  }
  return "";
}

bool runsbuiltin() { return std::getenv("COMSPEC") == nullptr; }

}  // namespace dosshell
