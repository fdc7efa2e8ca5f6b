// The rules every member name must pass.
#include "archive/names.h"

namespace archive {

namespace {

// Setting bit 0x20 folds A-Z onto a-z, so "C:" and "c:DATA" both match: 'C' is 0x43 and becomes
// 0x63, 'c'. An empty component gives 0 and then fails the size test.
bool isdriveletter(const std::string& component) {
  auto c = static_cast<unsigned char>(component.empty() ? 0 : component[0]);
  return component.size() >= 2 && component[1] == ':' && ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

bool islead(unsigned char c) { return (c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xfc); }
bool istrail(unsigned char c) { return (c >= 0x40 && c <= 0x7e) || (c >= 0x80 && c <= 0xfc); }

// Under cp932 the bytes 0x83 0x5c pass as one character, while under single the same 0x5c is a '\'
// and the name is refused. A lead byte that ends the component, or has no valid trail byte after
// it, is tested as a character of its own.
bool unkeepable(const std::string& component, bytes read) {
  for (std::size_t i = 0; i < component.size(); ++i) {
    auto c = static_cast<unsigned char>(component[i]);
    if (read == bytes::cp932 && islead(c) && i + 1 < component.size() &&
        istrail(static_cast<unsigned char>(component[i + 1]))) {
      ++i;  // a double-byte character, whatever its second byte
      continue;
    }
    if (c < 0x20 || c == 0x7f || c == '\\' || c == ':' || c == '/') return true;
  }
  return false;
}

}  // namespace

std::string_view reasontext(refusal why) {
  switch (why) {
    case refusal::none: return "";
    case refusal::unreadable: return "cannot be read";
    case refusal::damaged: return "damaged";
    case refusal::nofiles: return "holds no files";
    case refusal::volume: return "one volume of a set";
    case refusal::encrypted: return "encrypted";
    case refusal::links: return "links or devices inside";
    case refusal::chapters: return "an archive of chapters";
    case refusal::method: return "a member the unpacker cannot unpack";
    case refusal::escapes: return "a member named outside its folder";
    case refusal::badname: return "a member name the unpacker would change";
  }
  return "";
}

// Adjacent, leading and trailing separators give empty parts: "a//b" gives "a", "", "b", and an
// empty text gives one empty part. The result therefore has at least one element.
std::vector<std::string> splitname(std::string_view text, std::string_view separators) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    std::size_t cut = text.find_first_of(separators, from);
    parts.emplace_back(
        text.substr(from, cut == std::string_view::npos ? std::string_view::npos : cut - from));
    if (cut == std::string_view::npos) return parts;
    from = cut + 1;
  }
}

bool addmember(listing& into, std::vector<std::string> components, bool absolute,
               std::uint64_t size, bool folder, bytes read) {
  // A refusal sticks: the first reason found is kept, and later members are neither checked nor
  // added.
  if (into.refused != refusal::none) return false;
  if (absolute) {
    into.refused = refusal::escapes;
    return false;
  }
  std::string path;
  bool first = true;
  for (const auto& c : components) {
    if (c == ".." || (first && isdriveletter(c))) {
      into.refused = refusal::escapes;
      return false;
    }
    // Cleared even for a dropped "." or empty component. In "./C:" the "C:" is thus no longer
    // first, but its ':' still gets it refused, as badname instead of escapes.
    first = false;
    if (c.empty() || c == ".") continue;
    if (unkeepable(c, read)) {
      into.refused = refusal::badname;
      return false;
    }
    if (!path.empty()) path += '/';
    path += c;
  }
  // A folder entry for the folder itself says nothing; a file needs a name.
  if (path.empty()) {
    if (folder) return true;
    into.refused = refusal::badname;
    return false;
  }
  // Only a name whose components all passed gets here, joined with '/': "a", ".", "b" is listed as
  // "a/b".
  into.members.push_back({std::move(path), size, folder});
  return true;
}

}  // namespace archive
