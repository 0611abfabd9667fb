/*
 * Gathers document properties, dates and variables in one forward pass over the RTF bytes, made by
 * the constructor. A stack of groups collects text; when a group closes, its destination word
 * decides where the trimmed text is filed. The pass ends where body formatting begins, when the
 * outermost group closes, or at the end of the data. The query methods afterwards only look into
 * the finished maps.
 */
#include "viewer/rtf/rtf_field_properties.h"

#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <vector>

#include "base/errors.h"
#include "base/utf.h"
#include "viewer/core/seekable_read_stream.h"
#include "viewer/rtf/rtf_code_pages.h"

namespace orv::viewer {
namespace {

// Changes ASCII letters only, so the bytes of other UTF-8 characters stay as they are.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string Trim(const std::string& s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::size_t b = 0, e = s.size();
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

int Hex(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class ByteSource {
 public:
  explicit ByteSource(ISeekableReadStream& s) : stream_(s) { stream_.SetPosition(0); }
  int Next() {
    if (pos_ >= count_) {
      count_ = stream_.Read(buffer_);
      pos_ = 0;
      if (count_ == 0) return -1;
    }
    return buffer_[pos_++];
  }
  // Next leaves pos_ at 1 or more even just after a refill, so one step back stays inside the
  // buffer.
  void Back() { --pos_; }  // only right after Next returned a byte

 private:
  ISeekableReadStream& stream_;
  std::array<std::uint8_t, 65536> buffer_{};
  std::size_t pos_ = 0, count_ = 0;
};

const std::set<std::string_view>& Destinations() {
  static const std::set<std::string_view> words = {
      "info",    "title",   "author",  "revtim",   "docvar",   "subject",  "doccomm",   "creatim",  "printim",
      "company", "manager", "category", "keywords", "operator", "propname", "staticval", "userprops"};
  return words;
}

}  // namespace

RtfFieldProperties::RtfFieldProperties(ISeekableReadStream& stream) {
  struct Group {
    std::string destination;
    std::string text;  // UTF-8
    int child_index = 0;  // groups without destination seen inside a docvar
  };
  // The source holds a 64 KB buffer, so it is kept on the heap rather than the stack.
  auto source = std::make_unique<ByteSource>(stream);
  std::vector<Group> groups;
  std::string pending;
  std::uint16_t code_page = 1252;
  int skip_count = 1;
  int to_skip = 0;
  std::map<std::string, int> numbers;
  std::optional<std::string> property_name;
  std::optional<std::string> variable_name;

  // Decodes the waiting bytes as one run, so a double-byte character written as two escapes is not
  // split. It must run before the group, the code page or the order of the text changes.
  const auto flush = [&] {
    if (pending.empty()) return;
    if (!groups.empty()) {
      std::u16string text(RtfCodePages::kMaxUnitsPerByte * pending.size(), u'\0');
      text.resize(RtfCodePages::Decode(
          std::span(reinterpret_cast<const std::uint8_t*>(pending.data()), pending.size()), code_page, text));
      groups.back().text += base::Utf16ToUtf8(text);
    }
    pending.clear();
  };
  const auto add_byte = [&](int b) {
    if (to_skip > 0) {
      --to_skip;
      return;
    }
    pending.push_back(static_cast<char>(b));
  };
  for (;;) {
    const int c = source->Next();
    if (c < 0) break;
    if (c == '\r' || c == '\n') continue;
    if (c == '{') {
      flush();
      groups.emplace_back();
      continue;
    }
    if (c == '}') {
      flush();
      if (groups.empty()) break;
      Group closed = std::move(groups.back());
      groups.pop_back();
      const std::string text = Trim(closed.text);
      const std::string& d = closed.destination;
      static const std::map<std::string_view, const char*> kNamed = {
          {"title", "TITLE"},       {"subject", "SUBJECT"},   {"author", "AUTHOR"},
          {"manager", "MANAGER"},   {"company", "COMPANY"},   {"category", "CATEGORY"},
          {"keywords", "KEYWORDS"}, {"doccomm", "COMMENTS"},  {"operator", "LASTSAVEDBY"}};
      if (auto it = kNamed.find(d); it != kNamed.end()) {
        properties_[it->second] = text;
      } else if (d == "propname") {
        property_name = text;
      } else if (d == "staticval") {
        // The name from the preceding propname group is used once and then cleared, so a later
        // value without a name is not filed under it.
        if (property_name) properties_[Upper(*property_name)] = text;
        property_name.reset();
      } else if (d.empty() && !groups.empty() && groups.back().destination == "docvar") {
        // In {\docvar {Name}{Value}} the first inner group gives the name and the next one the
        // value.
        if (groups.back().child_index++ == 0)
          variable_name = text;
        else if (variable_name)
          variables_[*variable_name] = text;
      } else if (d == "creatim" || d == "revtim" || d == "printim") {
        const auto get = [&](const char* k) {
          auto it = numbers.find(k);
          return it == numbers.end() ? std::optional<int>() : std::optional<int>(it->second);
        };
        if (get("yr").value_or(0) > 0) {
          WordDateTime t;
          t.Year = *get("yr");
          // A missing month counts as 1 and takes the first branch, so the dereference is reached
          // only with a stored value of 2 or more. The day works the same way.
          t.Month = get("mo").value_or(1) < 2 ? 1 : *get("mo");
          t.Day = get("dy").value_or(1) < 2 ? 1 : *get("dy");
          t.Hour = get("hr").value_or(0);
          t.Minute = get("min").value_or(0);
          t.Second = get("sec").value_or(0);
          if (t.IsValid())
            dates_[d == "creatim" ? "CREATEDATE" : d == "revtim" ? "SAVEDATE" : "PRINTDATE"] = t;
        }
        // Cleared even when no date was stored, so parts of this date cannot fill gaps in the
        // next.
        numbers.clear();
      }
      if (groups.empty()) break;
      continue;
    }
    if (c != '\\') {
      add_byte(c);
      continue;
    }
    const int n = source->Next();
    if (n < 0) break;
    if (n == '\'') {
      // Two statements fix the order of the digits: \'e9 gives 14 * 16 + 9 = 233. Both bytes are
      // consumed even when they are not hex digits.
      const int h = Hex(source->Next());
      const int l = Hex(source->Next());
      if (h >= 0 && l >= 0) add_byte(h * 16 + l);
      continue;
    }
    if (n == '\\' || n == '{' || n == '}') {
      add_byte(n);
      continue;
    }
    const bool letter = (n >= 'a' && n <= 'z') || (n >= 'A' && n <= 'Z');
    // Other control symbols are dropped, so in {\*\docvar the star is passed over and the word
    // after it still sets the destination.
    if (!letter) continue;
    std::string word(1, static_cast<char>(n));
    int d = source->Next();
    while ((d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z')) {
      // Letters past the 64th are read but not kept, so that they do not turn into text.
      if (word.size() < 64) word.push_back(static_cast<char>(d));
      d = source->Next();
    }
    bool negative = false;
    if (d == '-') {
      negative = true;
      d = source->Next();
    }
    bool has = false;
    std::int64_t value = 0;
    while (d >= '0' && d <= '9') {
      has = true;
      // Growth stops once the value reaches the int maximum, so it stays far below the 64-bit
      // limit; 99999999999 ends as 2147483647 after the clamp below.
      if (value < 2147483647) value = value * 10 + (d - '0');
      d = source->Next();
    }
    // A single space belongs to the word and is swallowed. Anything else, such as the backslash
    // after \yr2024 in \yr2024\mo5, goes back to be read next.
    if (d >= 0 && d != ' ') source->Back();
    const int p = static_cast<int>(std::min<std::int64_t>(negative ? -value : value, 2147483647));
    flush();
    if (word == "u" && has) {
      // The parameter may be written as a negative 16-bit number: -3913 becomes 61623, which is
      // U+F0B7.
      char16_t ch = static_cast<char16_t>(p & 0xFFFF);
      if (!groups.empty()) {
        std::string utf8;
        const char32_t cp = ch;
        if (cp < 0x80) utf8.push_back(static_cast<char>(cp));
        else if (cp < 0x800) {
          utf8.push_back(static_cast<char>(0xC0 | (cp >> 6)));
          utf8.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
          utf8.push_back(static_cast<char>(0xE0 | (cp >> 12)));
          utf8.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
          utf8.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
        groups.back().text += utf8;
      }
      to_skip = skip_count;
    } else if (word == "uc") {
      skip_count = std::max(0, p);
    } else if (word == "yr" || word == "mo" || word == "dy" || word == "hr" || word == "min" || word == "sec") {
      numbers[word] = p;
    } else if (word == "bin" && has) {
      // The raw bytes may contain braces or backslashes, so they are passed over without being
      // parsed.
      for (int i = 0; i < p && source->Next() >= 0; ++i) {
      }
    } else if ((word == "par" || word == "pard" || word == "sectd" || word == "plain") && groups.size() == 1) {
      // At depth 1 these words mean that the body has begun; inside nested groups, such as style
      // definitions, they do not end the pass.
      break;
    } else if (word == "edmins" || word == "version" || word == "nofwords" || word == "nofchars") {
      const char* key = word == "edmins" ? "EDITTIME" : word == "version" ? "REVNUM"
                        : word == "nofwords"                          ? "NUMWORDS"
                                                                      : "NUMCHARS";
      properties_[key] = std::to_string(p);
    } else if (word == "ansicpg" && has && p >= 1) {
      code_page = RtfCodePages::GroupPage(p);
    } else if (Destinations().contains(word) && !groups.empty()) {
      // The word marks the innermost group, so in {\info{\title A}} the text is filed under the
      // title.
      groups.back().destination = word;
    }
  }
}

std::optional<std::string> RtfFieldProperties::Property(std::string_view name) const {
  auto it = properties_.find(Upper(name));
  return it == properties_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

std::optional<WordDateTime> RtfFieldProperties::Date(std::string_view name) const {
  auto it = dates_.find(Upper(name));
  return it == dates_.end() ? std::nullopt : std::optional<WordDateTime>(it->second);
}

std::optional<std::string> RtfFieldProperties::Variable(std::string_view name) const {
  // Variable names are matched exactly as written, unlike property and date names, which are
  // compared in upper case.
  auto it = variables_.find(std::string(name));
  return it == variables_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

}  // namespace orv::viewer
