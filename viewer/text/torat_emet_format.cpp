/*
 * Decides whether a file is a Torat Emet book and reads where its body starts, its settings and
 * its note lines. TryReadHead splits the first bytes into lines and accepts either a line of "&"
 * settings with metadata below it, or a title line followed by a heading mark. ToratEmetPathRule,
 * meant for files chosen by path, tries that first and then settles for less evidence. Marks are
 * tested on raw bytes, so both entry points refuse UTF-16, while settings and notes are decoded to
 * UTF-8 first.
 */
#include "viewer/text/torat_emet_format.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace orv::viewer {

namespace {

// These keys decide where a value ends in ParseKeyValueLine: "&" with a name not listed here stays
// part of the value before it. Adding a key can therefore shorten the values read from existing
// books.
constexpr std::array<std::string_view, 26> kKnownKeys = {
    "UniqueId",        "CosmeticsType",   "TextSource",   "LastLevelIndex", "ForcedBookName", "GroupId",
    "SearchInTitles",  "PutNewLinesAsIs", "PutNewlinesAsIs", "Comments",    "HiddenFromIndex", "MixedDisplay",
    "RavMechaber",     "FilesGotFrom",    "Haskamot",     "SpecialTitle",   "ChainFolderName", "PasukIndMode",
    "Mehaber",         "CreateIndex",     "ParagraphPrefix", "SourceUrl",   "Group",          "CommentSZ",
    "rav",             "wrap"};

// Compares plain characters, independent of the locale, so bytes of multi-byte UTF-8 letters are
// never taken for blanks.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (LowerAscii(a[k]) != LowerAscii(b[k])) return false;
  }
  return true;
}

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// An empty line counts as blank too, as all_of is true for no bytes. Line ends need no test
// because a Line's length leaves them out.
bool IsBlankLine(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == ' ' || b == '\t'; });
}

bool StartsWithComment(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 2 && bytes[0] == '/' && bytes[1] == '/';
}

// The mark must be the first byte and a space the second, so an indented mark or "#word" does not
// count. Callers pass different sets of marks.
bool IsMarkedLine(std::span<const std::uint8_t> bytes, std::string_view marks) {
  return bytes.size() >= 2 && bytes[1] == ' ' && marks.find(static_cast<char>(bytes[0])) != std::string_view::npos;
}

// Start is used as an index, so `bytes` must be the same span the lines were collected from.
std::span<const std::uint8_t> LineBytes(std::span<const std::uint8_t> bytes, const ToratEmetFormat::Line& line) {
  return bytes.subspan(static_cast<std::size_t>(line.Start), line.Length);
}

// A setting that is present but blank counts as missing, which lets callers fall back to another
// key.
std::optional<std::string> Trimmed(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string_view t = Trim(*value);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Code pages 1200 and 1201 are UTF-16, little and big endian. There a mark takes two bytes, so the
// single-byte tests would not hold.
bool IsUtf16(const TextEncoding& encoding) { return encoding.CodePage() == 1200 || encoding.CodePage() == 1201; }

}  // namespace

std::optional<std::string> ToratEmetHead::Get(std::string_view key) const {
  // The first match wins. Metadata assignments are appended after the head line's settings, so the
  // head line takes precedence for a repeated key.
  for (const auto& [k, v] : *KeyValues) {
    if (EqualsIgnoringCase(k, key)) return v;
  }
  return std::nullopt;
}
std::optional<std::string> ToratEmetHead::BookName() const { return Trimmed(Get("ForcedBookName")); }
std::optional<std::string> ToratEmetHead::Source() const { return Trimmed(Get("TextSource")); }
std::optional<std::string> ToratEmetHead::Author() const {
  if (auto author = Trimmed(Get("RavMechaber"))) return author;
  return Trimmed(Get("Mehaber"));
}
std::optional<std::string> ToratEmetHead::SpecialTitle() const { return Trimmed(Get("SpecialTitle")); }
bool ToratEmetHead::IsNewLinesAsIs() const {
  std::optional<std::string> value = Get("PutNewLinesAsIs");
  if (!value) value = Get("PutNewlinesAsIs");
  return value && Trim(*value) == "1";
}
std::int32_t ToratEmetHead::Number(std::string_view key, std::int32_t default_value) const {
  const std::optional<std::string> value = Get(key);
  if (!value) return default_value;
  const std::string_view t = Trim(*value);
  // Digits only: from_chars alone would accept "-3", and "12a" up to the letter. Both give the
  // default here.
  if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return default_value;
  }
  std::int32_t number = 0;
  const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), number);
  // A number too large for 32 bits, such as 3000000000, makes from_chars report an error and gives
  // the default.
  return error == std::errc() && end == t.data() + t.size() ? number : default_value;
}

std::vector<ToratEmetFormat::Line> ToratEmetFormat::CollectLines(std::span<const std::uint8_t> bytes,
                                                                 std::int64_t start) {
  std::vector<Line> lines;
  std::size_t pos = static_cast<std::size_t>(start);
  while (pos < bytes.size() && lines.size() < kMaxLines) {
    std::size_t end = pos;
    while (end < bytes.size() && bytes[end] != '\n' && bytes[end] != '\r') ++end;
    if (end == bytes.size()) break;  // a last line without line end is not examined
    std::size_t next = end + 1;
    // CRLF is one line end, and a lone CR or LF is one as well. "ab\r\ncd\n" gives the lines {0,
    // 2, 4} and {4, 2, 7} as start, length and next.
    if (bytes[end] == '\r' && next < bytes.size() && bytes[next] == '\n') ++next;
    lines.push_back(Line{static_cast<std::int64_t>(pos), end - pos, static_cast<std::int64_t>(next)});
    pos = next;
  }
  return lines;
}

int ToratEmetFormat::LevelOfMark(char16_t mark) {
  switch (mark) {
    case u'$': return 1;
    case u'#': return 2;
    case u'@':
    case u'^': return 3;
    case u'~': return 4;
    case u'!': return -1;
    default: return 0;
  }
}

// `level` is set whatever the result, and is 0 when there is no mark. A label has level -1 and
// also returns true, so callers that want headings must look at the level.
bool ToratEmetFormat::HasMark(std::u16string_view text, int& level) {
  level = 0;
  if (text.size() < 2 || text[1] != u' ') return false;
  level = LevelOfMark(text[0]);
  return level != 0;
}

bool ToratEmetFormat::IsTitleLine(std::span<const std::uint8_t> line) {
  return line.size() >= 2 && line[0] == '$' && line[1] == ' ';
}

bool ToratEmetFormat::IsKnownKey(std::string_view key) {
  return std::any_of(kKnownKeys.begin(), kKnownKeys.end(), [&](std::string_view k) { return EqualsIgnoringCase(k, key); });
}

// A value runs until the next "&" that is followed by a known key and "=", so it may itself hold
// "&" and "=". "&Comments=a&b=c&wrap=1" gives Comments "a&b=c" and wrap "1". A pair is stored only
// when the next key, or the end of the line, shows where its value stops.
ToratEmetHead::Settings ToratEmetFormat::ParseKeyValueLine(std::string_view line) {
  ToratEmetHead::Settings settings;
  std::optional<std::string> pending_key;
  std::size_t value_start = 0;
  std::size_t pos = line.find('&');
  while (pos != std::string_view::npos) {
    const std::size_t equals = line.find('=', pos + 1);
    // With no "=" after this "&" there is none after a later one either, so the search can end.
    if (equals == std::string_view::npos) break;
    const std::string_view key = line.substr(pos + 1, equals - pos - 1);
    if (IsKnownKey(key)) {
      if (pending_key) {
        settings.emplace_back(*pending_key, std::string(Trim(line.substr(value_start, pos - value_start))));
      }
      pending_key = std::string(key);
      value_start = equals + 1;
    }
    // Goes on just after this "&", not after the "=", because the text between may hold the real
    // key: in "&x&wrap=1" the first try reads "x&wrap", the second "wrap".
    pos = line.find('&', pos + 1);
  }
  if (pending_key) settings.emplace_back(*pending_key, std::string(Trim(line.substr(value_start))));
  return settings;
}

// Metadata is a blank line, a "//" comment, a single "[...]" section, an assignment, or a line
// with "&", a known key and "=" in it. Only the assignment adds to the settings, and its key need
// not be a known one.
bool ToratEmetFormat::IsMetadataLine(std::string_view raw, ToratEmetHead::Settings& settings) {
  const std::string_view line = Trim(raw);
  if (line.empty() || line.starts_with("//")) return true;
  // A second "[" means several bracketed pieces, as in "[a] b [c]", which is text and not a
  // section line.
  if (line.front() == '[' && line.back() == ']' && line.find('[', 1) == std::string_view::npos) return true;
  if (IsAsciiLetter(line.front()) || line.front() == '_') {
    std::size_t k = 1;
    while (k < line.size() && (IsAsciiLetter(line[k]) || (line[k] >= '0' && line[k] <= '9') || line[k] == '_')) ++k;
    const std::string_view name = line.substr(0, k);
    while (k < line.size() && line[k] == ' ') ++k;
    if (k < line.size() && line[k] == '=') {
      std::string_view value = Trim(line.substr(k + 1));
      // Quotes come off after trimming, so blanks inside them stay: `Name = " x "` stores " x ". A
      // quote at just one end is removed too.
      if (!value.empty() && (value.front() == '"' || value.back() == '"')) {
        while (!value.empty() && value.front() == '"') value.remove_prefix(1);
        while (!value.empty() && value.back() == '"') value.remove_suffix(1);
      }
      settings.emplace_back(std::string(name), std::string(value));
      return true;
    }
  }
  for (std::size_t amp = line.find('&'); amp != std::string_view::npos; amp = line.find('&', amp + 1)) {
    const std::size_t equals = line.find('=', amp + 1);
    if (equals != std::string_view::npos && IsKnownKey(line.substr(amp + 1, equals - amp - 1))) return true;
  }
  return false;
}

bool ToratEmetFormat::IsOptionsOnly(const ToratEmetHead::Settings& settings) {
  return std::all_of(settings.begin(), settings.end(), [](const auto& pair) {
    return EqualsIgnoringCase(pair.first, "wrap") || EqualsIgnoringCase(pair.first, "rav");
  });
}

std::optional<ToratEmetHead> ToratEmetFormat::TryReadHead(std::span<const std::uint8_t> bytes, std::int64_t start,
                                                          const TextEncoding& encoding) {
  if (IsUtf16(encoding) || start < 0 || start >= static_cast<std::int64_t>(bytes.size())) return std::nullopt;
  const std::vector<Line> lines = CollectLines(bytes, start);
  if (lines.empty()) return std::nullopt;
  const std::span<const std::uint8_t> first = LineBytes(bytes, lines[0]);
  if (!first.empty() && first[0] == '&') {
    // The raw bytes are decoded first, so the settings hold UTF-8 whatever the file's encoding.
    ToratEmetHead::Settings settings = ParseKeyValueLine(encoding.DecodeToUtf8(first));
    if (settings.empty()) return std::nullopt;
    std::size_t body = 1;
    // Each call may append to the settings, so they are complete only when this loop ends; the
    // IsOptionsOnly test below relies on that.
    while (body < lines.size() && IsMetadataLine(encoding.DecodeToUtf8(LineBytes(bytes, lines[body])), settings)) {
      ++body;
    }
    // Every collected line was metadata, so there is no line at which the body could start.
    if (body >= lines.size()) return std::nullopt;
    const bool marked = std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(body), lines.end(),
                                    [&](const Line& l) { return IsMarkedLine(LineBytes(bytes, l), "$#@^~"); });
    // A settings line alone is weak evidence. Without a marked line among those collected, only a
    // head made up entirely of "wrap" and "rav" is accepted; one other setting, even from a
    // metadata line, is enough to refuse it.
    if (!marked && !IsOptionsOnly(settings)) return std::nullopt;
    ToratEmetHead head;
    // Moved only now, after the last test that reads them. Copies of the head share this one
    // constant list.
    head.KeyValues = std::make_shared<const ToratEmetHead::Settings>(std::move(settings));
    head.BodyStart = lines[body].Start;
    head.Notes = FindNotes(bytes, lines, body, encoding);
    return head;
  }
  bool title = false;
  bool heading = false;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::span<const std::uint8_t> line = LineBytes(bytes, lines[k]);
    if (!title) {
      if (IsBlankLine(line) || StartsWithComment(line)) continue;
      // The first line that is neither blank nor a comment must be the title, and must be among
      // the first kMaxTitleLine lines.
      if (k >= kMaxTitleLine || !IsTitleLine(line)) return std::nullopt;
      title = true;
      continue;
    }
    // "$ " can begin ordinary text, so a title needs a heading mark somewhere below it. A label
    // does not count.
    if (IsMarkedLine(line, "#@~")) {
      heading = true;
      break;
    }
  }
  if (!title || !heading) return std::nullopt;
  ToratEmetHead head;
  // The title line belongs to the body, so nothing is skipped.
  head.BodyStart = start;
  return head;
}

// Takes known notes from the lines right under the title and stops at the first line that is
// something else, so notes never come from further down in the text. At most five non-blank lines
// are looked at.
std::vector<ToratEmetNote> ToratEmetFormat::FindNotes(std::span<const std::uint8_t> bytes,
                                                      const std::vector<Line>& lines, std::size_t body_line,
                                                      const TextEncoding& encoding) {
  std::vector<ToratEmetNote> notes;
  if (body_line + 1 >= lines.size() || !IsTitleLine(LineBytes(bytes, lines[body_line]))) return notes;
  std::size_t last_note_line = 0;
  int counted = 0;
  // Stops one line early because a note ends where the next collected line starts.
  for (std::size_t k = body_line + 1; k + 1 < lines.size() && counted < 5; ++k) {
    const std::span<const std::uint8_t> raw = LineBytes(bytes, lines[k]);
    const std::string text = encoding.DecodeToUtf8(raw);
    const std::string_view trimmed = Trim(text);
    if (trimmed.empty()) continue;
    // Counted before the comment test, so a "//" line uses up one of the five; a blank line does
    // not.
    ++counted;
    if (trimmed.starts_with("//")) continue;
    int level = 0;
    if (HasMark(encoding.Decode(raw), level)) break;
    std::string without = ToratEmetNotes::WithoutTags(text);
    std::size_t characters = 0;
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so a two-byte
    // Hebrew letter counts once and the limit of 120 is in characters.
    for (const char c : without) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    if (without.empty() || characters > 120) break;
    // Closing punctuation is ignored for the lookup only; the note keeps it in its text.
    if (!ToratEmetNotes::Known().contains(ToratEmetNotes::TrimTrailingPunctuation(without))) break;
    notes.push_back(ToratEmetNote{lines[k].Start, lines[k + 1].Start, std::move(without)});
    last_note_line = k;
  }
  if (notes.empty()) return notes;
  // Notes stand between the title and the first heading. If no heading mark follows the last one
  // found, all are given up and the lines remain ordinary text.
  const bool heading_after = std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(last_note_line + 1), lines.end(),
                                         [&](const Line& l) { return IsMarkedLine(LineBytes(bytes, l), "#@^~"); });
  if (!heading_after) notes.clear();
  return notes;
}

std::optional<std::string> ToratEmetFormat::TitleOf(const ToratEmetHead& head,
                                                    const std::vector<WordDocumentHeading>& headings) {
  for (const WordDocumentHeading& heading : headings) {
    if (heading.Level == 1) return heading.Text;
  }
  return head.BookName();
}

const std::unordered_set<std::string>& ToratEmetNotes::Known() {
  // Built on the first call and then shared; the language makes this initialisation happen once
  // even when threads race for it. The included file supplies the entries.
  static const std::unordered_set<std::string> known = {
#include "viewer/text/torat_emet_known_notes.inc"
  };
  return known;
}

// Drops tags first, then turns each run of blanks into one space, so blanks that meet where a tag
// stood also become one. "a < b <i>c</i>" gives "a < b c".
std::string ToratEmetNotes::WithoutTags(std::string_view text) {
  std::string copied;
  copied.reserve(text.size());
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '<') {
      const std::size_t close = text.find('>', k + 1);
      const std::size_t next_open = text.find('<', k + 1);
      // A "<" opens a tag only if a ">" comes before the next "<"; otherwise it is copied as text.
      if (close != std::string_view::npos && (next_open == std::string_view::npos || next_open > close)) {
        // Stops on the ">", as the loop's own step moves past it.
        k = close;
        continue;
      }
    }
    copied.push_back(text[k]);
  }
  std::string out;
  bool space = false;
  for (const char c : copied) {
    if (IsSpace(c)) {
      // The space is held back until another character follows, which leaves none at either end.
      space = !out.empty();
      continue;
    }
    if (space) out.push_back(' ');
    space = false;
    out.push_back(c);
  }
  return out;
}

std::string ToratEmetNotes::TrimTrailingPunctuation(std::string_view text) {
  for (;;) {
    // Each of these marks is two bytes in UTF-8 and must go as a whole, or half a character would
    // remain. The loop starts over after each removal, so mixed endings such as ". :" go
    // completely.
    if (text.ends_with("\xD6\xBE") || text.ends_with("\xD7\x83")) {  // maqaf, sof pasuq
      text.remove_suffix(2);
      continue;
    }
    if (!text.empty() && std::string_view("\t !,-.:;?").find(text.back()) != std::string_view::npos) {
      text.remove_suffix(1);
      continue;
    }
    return std::string(text);
  }
}

// Matches the name anywhere in the path, in a folder or in the middle of a file name, ignoring
// ASCII case.
bool ToratEmetPathRule::Applies(std::string_view path) {
  constexpr std::string_view kName = "toratemet";
  if (path.size() < kName.size()) return false;
  for (std::size_t k = 0; k + kName.size() <= path.size(); ++k) {
    if (EqualsIgnoringCase(path.substr(k, kName.size()), kName)) return true;
  }
  return false;
}

std::optional<ToratEmetHead> ToratEmetPathRule::ReadHead(std::span<const std::uint8_t> bytes, std::int64_t start,
                                                         const TextEncoding& encoding) {
  if (IsUtf16(encoding) || start < 0 || start >= static_cast<std::int64_t>(bytes.size())) return std::nullopt;
  // The strict reading goes first because only it skips metadata lines and finds notes; the steps
  // below give a plainer head.
  if (auto head = ToratEmetFormat::TryReadHead(bytes, start, encoding)) return head;
  const std::size_t from = static_cast<std::size_t>(start);
  if (bytes[from] == '&') {
    // Bounds the search for the end of the settings line. If none is found within the limit, the
    // line is not parsed and the whole file becomes the body.
    const std::size_t limit = std::min(bytes.size(), from + 32768);
    std::size_t end = from;
    while (end < limit && bytes[end] != '\n' && bytes[end] != '\r') ++end;
    if (end < limit) {
      ToratEmetHead::Settings settings =
          ToratEmetFormat::ParseKeyValueLine(encoding.DecodeToUtf8(bytes.subspan(from, end - from)));
      std::size_t next = end + 1;
      if (bytes[end] == '\r' && next < bytes.size() && bytes[next] == '\n') ++next;
      // A settings line with nothing after it leaves no body, so it falls through and is itself
      // treated as the body.
      if (!settings.empty() && next < bytes.size()) {
        ToratEmetHead head;
        head.KeyValues = std::make_shared<const ToratEmetHead::Settings>(std::move(settings));
        head.BodyStart = static_cast<std::int64_t>(next);
        return head;
      }
    }
  }
  // The path alone makes this a book, so the body starts at `start` and no settings are filled in.
  ToratEmetHead head;
  head.BodyStart = start;
  return head;
}

}  // namespace orv::viewer
