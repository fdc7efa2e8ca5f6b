#include "driver/runsettings.h"

namespace driver {

namespace {

// Only a to z change, as the settings are upper-cased on a DOS machine.
std::string uppercased(std::string_view value) {
  std::string text(value);
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool endsinbackslash(const std::string& text) { return !text.empty() && text.back() == '\\'; }

// A folder used with a trailing backslash; a lone backslash means the working directory.
void withtrailingbackslash(std::string& folder) {
  if (!endsinbackslash(folder)) folder += '\\';
  if (folder.size() == 1) folder.clear();
}

void normalise(runsettings& settings) {
  if (settings.path.empty()) settings.path = "\\TARN\\FILES\\";
  withtrailingbackslash(settings.path);

  if (settings.uppath.empty()) settings.uppath = "\\TARN\\DOWNLOAD";
  if (endsinbackslash(settings.uppath)) settings.uppath.pop_back();

  if (!settings.fbbspath.empty()) withtrailingbackslash(settings.fbbspath);
}

bool fits(const runsettings& settings) {
  return settings.fbbspath.size() <= maxfbbspath && settings.path.size() <= maxpath &&
         settings.uppath.size() <= maxuppath && settings.source.size() <= maxsource;
}

}  // namespace

std::optional<runsettings> readsettings(std::span<const std::string_view> args) {
  // The folders' defaults are applied by normalise, since an empty value takes them too.
  runsettings settings;
  for (std::string_view arg : args) {
    std::string value = arg.size() > 2 ? uppercased(arg.substr(2)) : std::string();
    char letter = arg.size() > 1 ? arg[1] : '\0';
    switch (letter) {
      case 'B':
      case 'b': settings.fbbspath = value; break;
      case 'F':
      case 'f': settings.path = value; break;
      case 'S':
      case 's': settings.source = value; break;
      case 'T':
      case 't': settings.newtag = value.substr(0, maxnewtag); break;
      case 'U':
      case 'u': settings.uppath = value; break;
      default: return std::nullopt;
    }
  }
  normalise(settings);
  if (!fits(settings)) return std::nullopt;
  return settings;
}

}  // namespace driver
