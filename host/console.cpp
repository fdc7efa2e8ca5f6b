// Lines on standard output, as a terminal or the journal wants them.
#include "host/console.h"

#include <sys/stat.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace host {

namespace {

// The width a progress name is padded to on a terminal, so a shorter name covers a longer one.
constexpr std::size_t progresswidth = 13;

// Holds a linekind as an int. Only print changes it, and only upwards in seriousness; being
// atomic, it loses no raise when threads print at once.
std::atomic<int> worst{static_cast<int>(linekind::message)};

// The first three kinds tie at 0, so a progress name or a note never displaces the initial
// message, and worstline gives message, waits or nothingdone.
int seriousness(linekind kind) {
  switch (kind) {
    case linekind::message:
    case linekind::progress:
    case linekind::note: return 0;
    case linekind::waits: return 1;
    case linekind::nothingdone: return 2;
  }
  return 0;
}

std::optional<unsigned long long> number(std::string_view text) {
  unsigned long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: "12a" stops short of the end and is refused, as are a sign, a
  // blank or a value too large.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Every line of the text, each behind the journal's priority prefix.
std::string prefixed(std::string_view prefix, std::string_view text) {
  std::string out(prefix);
  for (char c : text) {
    out += c;
    // "a\nb" with "<4>" becomes "<4>a\n<4>b"; without this the second line would lose its
    // priority.
    if (c == '\n') out += prefix;
  }
  return out;
}

}  // namespace

std::string rendered(linekind kind, std::string_view text, consolekind to) {
  bool journal = to == consolekind::journal;
  switch (kind) {
    case linekind::message: return "\n" + std::string(text);
    case linekind::progress: {
      if (journal) return "\n" + std::string(text);
      std::string out = "\r" + std::string(text);
      // The extra 1 is for the carriage return: "\rB1.ZIP" is 7 bytes and grows to 14. A longer
      // name is left uncut.
      if (out.size() < progresswidth + 1) out.resize(progresswidth + 1, ' ');
      return out;
    }
    case linekind::note: return "\n" + std::string(text) + "\n";
    case linekind::waits:
      return "\n" + (journal ? prefixed("<4>", text) : std::string(text)) + "\n";
    case linekind::nothingdone:
      return "\n" + (journal ? prefixed("<3>", text) : std::string(text)) + "\n";
  }
  return std::string(text);
}

consolekind consoleofstdout() {
  static const consolekind kind = [] {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr) return consolekind::plain;
    std::string_view value(stream);
    std::size_t colon = value.find(':');
    if (colon == std::string_view::npos) return consolekind::plain;
    std::optional<unsigned long long> device = number(value.substr(0, colon));
    std::optional<unsigned long long> inode = number(value.substr(colon + 1));
    struct stat st;
    // The variable is inherited even by a process whose output was redirected, so descriptor 1
    // itself has to match.
    if (!device || !inode || ::fstat(1, &st) != 0) return consolekind::plain;
    return static_cast<unsigned long long>(st.st_dev) == *device &&
                   static_cast<unsigned long long>(st.st_ino) == *inode
               ? consolekind::journal
               : consolekind::plain;
  }();
  return kind;
}

void print(linekind kind, std::string_view text) {
  std::string bytes = rendered(kind, text, consoleofstdout());
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  int now = worst.load();
  // A failed exchange reloads now, so the comparison runs again and stops once another thread has
  // stored something as serious.
  while (seriousness(kind) > seriousness(static_cast<linekind>(now)) &&
         !worst.compare_exchange_weak(now, static_cast<int>(kind))) {
  }
}

linekind worstline() { return static_cast<linekind>(worst.load()); }

}  // namespace host
