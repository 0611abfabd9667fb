/*
 * Turns the text of a Wine registry file into a sorted map of keys and answers lookups from it.
 * Parse joins continued hex lines, then reads each line as a key header or as a value of the key
 * last opened; ParseData sorts out the kind of data, and DecodeString undoes the escapes. Names
 * are folded both when stored and when looked up, so the two sides must go through the same Fold.
 * The sub-key queries rely on the map's order, in which all paths with a common prefix stand
 * together.
 */
#include "core/localfiles/wine_registry_file.h"

#include <fstream>
#include <iterator>
#include <set>

#include "base/utf.h"

namespace orv::localfiles {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text of a quoted string starting at `at` (just after the opening quote) up to the closing unescaped
// quote; `at` is left after that quote. Nothing when the quote is never closed.
std::optional<std::string_view> QuotedBody(std::string_view line, std::size_t& at, char close) {
  const std::size_t start = at;
  while (at < line.size()) {
    // Skipping two characters keeps an escaped quote from closing the string. A backslash at the
    // very end moves the position past the line, which ends the loop as an unclosed string.
    if (line[at] == '\\') {
      at += 2;
      continue;
    }
    if (line[at] == close) {
      const std::string_view body = line.substr(start, at - start);
      ++at;
      return body;
    }
    ++at;
  }
  return std::nullopt;
}

// hex:aa,bb,… bytes; white space and commas between them are skipped, anything else ends them.
std::string HexBytes(std::string_view data) {
  std::string bytes;
  // Holds the first digit of a pair, or -1 when none is waiting.
  int high = -1;
  for (char c : data) {
    const int d = HexDigit(c);
    if (d < 0) {
      if (c == ',' || c == ' ' || c == '\t') {
        // A separator drops a lone digit: "4,1" gives no byte, while "41,00" gives two.
        high = -1;
        continue;
      }
      break;
    }
    if (high < 0) {
      high = d;
    } else {
      bytes.push_back(static_cast<char>(high * 16 + d));
      high = -1;
    }
  }
  return bytes;
}

// Reads pairs with the low byte first: 41 00 d0 05 becomes U+0041 and U+05D0. An odd last byte is
// ignored. Closing NULs are removed, but those between the entries of a string list stay in the
// text.
std::string Utf16LeText(std::string_view bytes) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  while (!units.empty() && units.back() == u'\0') units.pop_back();
  return base::Utf16ToUtf8(units);
}

// Returns a value in every case. Data that is not text, or whose quote is never closed, leaves
// IsText false and Text empty, so the name is still found under its key.
WineRegistryFile::Value ParseData(std::string_view data) {
  WineRegistryFile::Value value;
  std::size_t at = 0;
  if (data.starts_with("\"")) {
    at = 1;
  } else if (data.starts_with("str(")) {
    const std::size_t colon = data.find("):\"");
    if (colon == std::string_view::npos) return value;
    // Steps over the three characters found, to the first one inside the quotes: in str(2):"abc"
    // the match is at 5 and the text begins at 8.
    at = colon + 3;
  } else if (data.starts_with("hex(1):") || data.starts_with("hex(2):") || data.starts_with("hex(7):")) {
    value.IsText = true;
    value.Text = Utf16LeText(HexBytes(data.substr(7)));
    return value;
  } else {
    return value;  // dword:, hex:, other kinds: not text
  }
  const auto body = QuotedBody(data, at, '"');
  if (!body) return value;
  value.IsText = true;
  value.Text = WineRegistryFile::DecodeString(*body);
  return value;
}

}  // namespace

// Changes ASCII letters only, one byte for one byte. SubKeyNames depends on the unchanged length
// when it applies offsets of a folded path to the spelled one.
std::string WineRegistryFile::Fold(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// Collects UTF-16 units and converts them at the end, so that a surrogate pair written as two
// escapes joins into one character: \xd83d\xde00 gives U+1F600.
std::string WineRegistryFile::DecodeString(std::string_view escaped) {
  std::u16string units;
  std::size_t i = 0;
  auto push_code_point = [&](std::int32_t cp) {
    if (cp < 0) cp = 0xFFFD;
    // Code points above U+FFFF need two units: U+1F600 leaves 0xF600, which splits into 0xD83D and
    // 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(cp));
    }
  };
  while (i < escaped.size()) {
    const char c = escaped[i];
    if (c != '\\') {
      // The decoder has to move i past the character, as this branch does not advance it.
      push_code_point(base::DecodeUtf8(escaped, i));
      continue;
    }
    ++i;
    // A lone backslash at the end is dropped.
    if (i == escaped.size()) break;
    const char e = escaped[i];
    switch (e) {
      case 'a': units.push_back(u'\a'); ++i; continue;
      case 'b': units.push_back(u'\b'); ++i; continue;
      case 'e': units.push_back(u'\x1b'); ++i; continue;
      case 'f': units.push_back(u'\f'); ++i; continue;
      case 'n': units.push_back(u'\n'); ++i; continue;
      case 'r': units.push_back(u'\r'); ++i; continue;
      case 't': units.push_back(u'\t'); ++i; continue;
      case 'v': units.push_back(u'\v'); ++i; continue;
      default: break;
    }
    if (e == 'x') {
      ++i;
      unsigned unit = 0;
      int digits = 0;
      // Stops after four digits, so in \x05d01 the final 1 is ordinary text. With no digit at all,
      // the x stands for itself.
      while (digits < 4 && i < escaped.size() && HexDigit(escaped[i]) >= 0) {
        unit = unit * 16 + static_cast<unsigned>(HexDigit(escaped[i]));
        ++i;
        ++digits;
      }
      if (digits == 0) {
        units.push_back(u'x');
      } else {
        units.push_back(static_cast<char16_t>(unit));
      }
      continue;
    }
    if (e >= '0' && e <= '7') {
      unsigned unit = 0;
      int digits = 0;
      // Three octal digits reach at most 511, which fits one unit; \101 gives 65, the letter A.
      while (digits < 3 && i < escaped.size() && escaped[i] >= '0' && escaped[i] <= '7') {
        unit = unit * 8 + static_cast<unsigned>(escaped[i] - '0');
        ++i;
        ++digits;
      }
      units.push_back(static_cast<char16_t>(unit));
      continue;
    }
    push_code_point(base::DecodeUtf8(escaped, i));  // the escaped character itself
  }
  return base::Utf16ToUtf8(units);
}

// Works line by line, with "current" as the key that receives the values. The pointer stays valid
// while more keys are added, because a std::map does not move its elements.
WineRegistryFile WineRegistryFile::Parse(std::string_view text) {
  WineRegistryFile file;
  Key* current = nullptr;
  std::string joined;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Long hex data continues on the next line after a trailing backslash.
    if (!joined.empty()) {
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      joined.append(line);
    } else {
      joined.assign(line);
    }
    // Only hex data is continued. The backslash is removed and the next line is appended without
    // its indentation, so "hex:41,\" followed by "  42" reads as "hex:41,42".
    if (!joined.empty() && joined.back() == '\\' && joined.find('=') != std::string::npos &&
        joined.find("=hex") != std::string::npos) {
      joined.pop_back();
      continue;
    }
    const std::string_view l = joined;
    if (l.starts_with("[")) {
      std::size_t at = 1;
      const auto body = QuotedBody(l, at, ']');
      // Closed before the new header is read, so that values under an unreadable header don't land
      // in the previous key.
      current = nullptr;
      if (body) {
        const std::string name = DecodeString(*body);
        if (!name.empty()) {
          // A key that appears twice is merged into one entry, which keeps the first spelling;
          // later values replace earlier ones of the same name.
          Key& key = file.keys_[Fold(name)];
          if (key.Name.empty()) key.Name = name;
          current = &key;
        }
      }
    } else if (current != nullptr && (l.starts_with("@=") || l.starts_with("\""))) {
      std::string name;
      std::size_t at = 0;
      if (l.starts_with("@=")) {
        // Both branches leave the position on the equals sign, so the data starts one further on;
        // npos marks a line to skip. The default value keeps the empty name.
        at = 1;
      } else {
        at = 1;
        const auto body = QuotedBody(l, at, '"');
        if (body && at < l.size() && l[at] == '=') name = DecodeString(*body);
        else at = std::string_view::npos;
      }
      if (at != std::string_view::npos) current->Values[Fold(name)] = ParseData(l.substr(at + 1));
    }
    joined.clear();
  }
  return file;
}

std::optional<WineRegistryFile> WineRegistryFile::Load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) return std::nullopt;
  return Parse(text);
}

// A key also exists when only something below it is listed. The search starts at the path with its
// backslash, since a sibling such as "wine 2" sorts between "wine" and "wine\drives".
bool WineRegistryFile::HasKey(std::string_view path) const {
  const std::string folded = Fold(path);
  if (keys_.contains(folded)) return true;
  const auto next = keys_.lower_bound(folded + "\\");
  return next != keys_.end() && next->first.starts_with(folded + "\\");
}

std::vector<std::string> WineRegistryFile::SubKeyNames(std::string_view path) const {
  const std::string prefix = Fold(path) + "\\";
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (auto it = keys_.lower_bound(prefix); it != keys_.end() && it->first.starts_with(prefix); ++it) {
    // Cuts out the first segment after the prefix: for "software\" and "software\wine\drives" that
    // is 4 characters from offset 9.
    const std::size_t cut = it->first.find('\\', prefix.size());
    const std::size_t length = (cut == std::string::npos ? it->first.size() : cut) - prefix.size();
    if (length == 0) continue;
    const std::string folded = it->first.substr(prefix.size(), length);
    // A set is needed because entries of one sub-key need not be neighbours: "wine 2" can stand
    // between "wine" and "wine\drives".
    if (!seen.insert(folded).second) continue;
    names.push_back(it->second.Name.substr(prefix.size(), length));
  }
  return names;
}

// The pointer leads into this object's map and must not outlive it. A value that is not text is
// found too, so callers have to look at IsText.
const WineRegistryFile::Value* WineRegistryFile::Find(std::string_view key, std::string_view name) const {
  const auto k = keys_.find(Fold(key));
  if (k == keys_.end()) return nullptr;
  const auto v = k->second.Values.find(Fold(name));
  return v == k->second.Values.end() ? nullptr : &v->second;
}

}  // namespace orv::localfiles
