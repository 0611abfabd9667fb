/*
 * Builds ten-level list styles and turns a level's counters into label text. A style can come from
 * an element tree, a streaming XML reader, the raw bytes of its tag or the binary record that
 * Write makes. The three XML routes each gather attributes in their own way, then share BuildLevel
 * and LayoutOf, so defaults and limits are the same whichever route is taken. Levels are immutable
 * and held by shared pointer, which lets styles share the default level and the levels that Parse
 * caches by their bytes. FormatLabel picks the levels to show and hands each number to the Word
 * number formats.
 */
#include "viewer/odt/odt_list_style.h"

#include <algorithm>
#include <functional>

#include "base/utf.h"
#include "viewer/core/binary_reader.h"
#include "viewer/core/binary_writer.h"
#include "viewer/core/word_document_limits.h"
#include "viewer/core/word_xml_element.h"
#include "viewer/core/word_xml_reader.h"
#include "viewer/numbering/docx_numbering_definitions.h"
#include "viewer/odt/odt_invariant_number.h"
#include "viewer/odt/odt_namespaces.h"
#include "viewer/odt/odt_style_cascade.h"

namespace orv::viewer {
namespace {

using Lookup = std::function<std::optional<std::string_view>(std::string_view local, bool style_namespace)>;

// One default level serves the unset slots of all styles, so a new style allocates no levels. It
// is const because a change would show in each of those styles.
std::shared_ptr<const OdtListStyle::Level> DefaultLevel() {
  static const auto level = std::make_shared<const OdtListStyle::Level>();
  return level;
}

// Looks at the first UTF-16 unit alone, for the range U+E000 to U+F8FF. Such a character has a
// meaning only in the font it was made for, so BuildLevel does not take it as a bullet.
bool IsPrivateUse(std::string_view utf8) {
  const std::u16string units = base::Utf8ToUtf16(utf8);
  return !units.empty() && units[0] >= 0xE000 && units[0] <= 0xF8FF;
}

// The level an element describes and its index, or none when its text:level is unreadable.
std::optional<std::pair<int, OdtListStyle::Level>> BuildLevel(std::string_view local_name, bool text_namespace,
                                                               const Lookup& attribute, std::string layout) {
  const auto level_value = OdtInvariantNumber::ParseInt32(attribute("level", false));
  if (!level_value) return std::nullopt;
  // Levels are written from 1 and stored from 0. Out-of-range values go to the nearest end: 0
  // gives index 0 and 12 gives index 9.
  const int index = std::clamp(*level_value, 1, 10) - 1;
  OdtListStyle::Level level;
  level.NumPrefix = std::string(attribute("num-prefix", true).value_or(""));
  level.NumSuffix = std::string(attribute("num-suffix", true).value_or(""));
  // A level element of another namespace still takes its slot, as a bullet with the default
  // character.
  if (!text_namespace) {
    level.IsBullet = true;
  } else if (local_name == "list-level-style-number" || local_name == "outline-level-style") {
    // A missing format means "1", but one that is present and empty stays empty, and FormatNumber
    // then shows no number for the level.
    level.NumFormat = std::string(attribute("num-format", true).value_or("1"));
    // A negative start becomes 1, while 0 is kept as a valid start; an unreadable one leaves the
    // default.
    if (const auto start = OdtInvariantNumber::ParseSaturatedInt32(attribute("start-value", false)))
      level.StartValue = *start < 0 ? 1 : *start;
    if (const auto shown = OdtInvariantNumber::ParseInt32(attribute("display-levels", false)))
      level.DisplayLevels = *shown < 2 ? 1 : *shown;
  } else if (local_name == "list-level-style-bullet") {
    level.IsBullet = true;
    const auto bullet = attribute("bullet-char", false);
    // A missing, empty or private-use character leaves the default bullet, so the item still gets
    // a visible mark.
    if (bullet && !bullet->empty() && !IsPrivateUse(*bullet)) level.BulletChar = std::string(*bullet);
  } else {
    // Other kinds of level, such as image bullets, fall back to the default bullet character.
    level.IsBullet = true;
  }
  level.Layout = std::move(layout);
  return std::pair<int, OdtListStyle::Level>(index, std::move(level));
}

// The view points into the given string, so that string has to outlive it.
std::optional<std::string_view> Optional(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

bool IsNameEnd(std::uint8_t c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '/' || c == '>'; }

std::string_view View(std::span<const std::uint8_t> bytes, std::size_t from, std::size_t to) {
  return {reinterpret_cast<const char*>(bytes.data()) + from, to - from};
}

// Character and entity references of an attribute value: the five predefined entities and numeric references;
// anything else stays as written.
std::string DecodeReferences(std::string_view value) {
  // Values without a reference, the usual case, skip the character loop.
  if (value.find('&') == std::string_view::npos) return std::string(value);
  std::string out;
  for (std::size_t i = 0; i < value.size();) {
    if (value[i] != '&') {
      out += value[i++];
      continue;
    }
    const auto semicolon = value.find(';', i);
    // Without a semicolon no further reference can end, so the rest is copied as written.
    if (semicolon == std::string_view::npos) {
      out += value.substr(i);
      break;
    }
    const std::string_view name = value.substr(i + 1, semicolon - i - 1);
    std::optional<std::uint32_t> code;
    if (name == "amp") code = '&';
    else if (name == "lt") code = '<';
    else if (name == "gt") code = '>';
    else if (name == "quot") code = '"';
    else if (name == "apos") code = '\'';
    else if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x';
      std::uint32_t v = 0;
      // Requires at least one digit after the marker: "#x" has size 2 and fails, "#x9" has size 3
      // and passes.
      bool ok = name.size() > (hex ? 2u : 1u);
      for (const char c : name.substr(hex ? 2 : 1)) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        // Testing v before the multiplication keeps it within 32 bits: at most 0x10FFFF * 16 + 15
        // = 0x10FFFFFF. A number that is already too large stops here instead of wrapping round to
        // a valid character.
        if (digit < 0 || v > 0x10FFFF) {
          ok = false;
          break;
        }
        v = v * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
      }
      // Zero, surrogates and values above U+10FFFF are no characters, so their references stay in
      // the text as written.
      if (ok && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF) && v != 0) code = v;
    }
    if (!code) {
      out += value.substr(i, semicolon - i + 1);
    } else if (*code < 0x80) {
      out += static_cast<char>(*code);
    } else {
      // Characters above U+FFFF need a surrogate pair. For U+1F600 the shift gives 0x7D, so the
      // first unit is 0xD7C0 + 0x7D = 0xD83D and the second 0xDC00 | 0x200 = 0xDE00. The constant
      // 0xD7C0 is 0xD800 less the 0x40 that the offset of 0x10000 adds to the shifted value.
      out += base::Utf16ToUtf8(*code < 0x10000 ? std::u16string(1, static_cast<char16_t>(*code))
                                               : std::u16string{static_cast<char16_t>(0xD7C0 + (*code >> 10)),
                                                                static_cast<char16_t>(0xDC00 | (*code & 0x3FF))});
    }
    i = semicolon + 1;
  }
  return out;
}

using Slots = std::array<std::optional<std::string>, 14>;  // the last: a label-alignment element seen

// Reads a start tag's attributes from just after its name into the known slots; returns the position after the
// tag (the end of the bytes when the tag is cut short).
std::size_t ReadAttributes(std::span<const std::uint8_t> bytes, std::size_t i, const OdtListStyle::ParseNames& names,
                           Slots& slots) {
  const std::size_t n = bytes.size();
  while (i < n) {
    const std::uint8_t c = bytes[i];
    // Skipping the slash lets "/>" end the tag in the same way as ">".
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '/') {
      ++i;
      continue;
    }
    if (c == '>') return i + 1;
    std::size_t equals = i;
    while (equals < n && bytes[equals] != '=') ++equals;
    if (equals >= n) return n;
    std::size_t name_end = equals;
    while (name_end > i && bytes[name_end - 1] == ' ') --name_end;
    const std::string_view name = View(bytes, i, name_end);
    std::size_t q = equals + 1;
    while (q < n && (bytes[q] == ' ' || bytes[q] == '\t' || bytes[q] == '\n' || bytes[q] == '\r')) ++q;
    if (q >= n) return n;
    const std::uint8_t quote = bytes[q];
    // The value runs to the quote character that opened it, so a ">" or the other kind of quote
    // inside it ends neither the value nor the tag.
    std::size_t close = q + 1;
    while (close < n && bytes[close] != quote) ++close;
    // A value without its closing quote is dropped; attributes stored before it stay.
    if (close >= n) return n;
    int slot = -1;
    // Slot 0 has two uses: the bullet character on a level tag, and style:name on the tag of the
    // list style itself.
    if (name == names.BulletChar) {
      slot = 0;
    } else {
      for (std::size_t s = 0; s < names.Slots.size(); ++s)
        if (name == names.Slots[s]) slot = static_cast<int>(s);
    }
    // Unknown attributes are passed over, and of a repeated one the last value stays.
    if (slot >= 0) slots[static_cast<std::size_t>(slot)] = DecodeReferences(View(bytes, q + 1, close));
    i = close + 1;
  }
  return n;
}

// Expects the bytes from one level's start tag up to the next level's. The first tag that matches
// LevelName gives the level; later tags add the layout values, each from the tag it belongs on.
std::optional<std::pair<int, OdtListStyle::Level>> ParseLevel(std::span<const std::uint8_t> bytes,
                                                               const OdtListStyle::ParseNames& names) {
  Slots kept;
  bool level_seen = false;
  std::string local_name;
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n;) {
    if (bytes[i] != '<') {
      ++i;
      continue;
    }
    // End tags, comments and declarations carry no attributes of interest and are skipped to the
    // next ">".
    if (i + 1 < n && (bytes[i + 1] == '!' || bytes[i + 1] == '/' || bytes[i + 1] == '?')) {
      std::size_t close = i + 1;
      while (close < n && bytes[close] != '>') ++close;
      i = close + 1;
      continue;
    }
    std::size_t name_end = i + 1;
    while (name_end < n && !IsNameEnd(bytes[name_end])) ++name_end;
    const std::string_view name = View(bytes, i + 1, name_end);
    // Each tag fills fresh slots, from which just the indexes that belong to it are copied, so a
    // like-named attribute on another tag cannot replace a kept one.
    Slots slots;
    i = ReadAttributes(bytes, name_end, names, slots);
    if (!level_seen) {
      if (name.substr(0, names.LevelName.size()) == names.LevelName) {
        level_seen = true;
        // Cuts the prefix and colon off. With the prefix "text", LevelName has 22 characters and
        // "list-level-style-" has 17, so the local name starts at 5.
        local_name = std::string(name.substr(names.LevelName.size() - std::string_view("list-level-style-").size()));
        for (int s = 0; s <= 6; ++s) kept[static_cast<std::size_t>(s)] = slots[static_cast<std::size_t>(s)];
      }
    } else if (name == names.LevelProperties) {
      kept[7] = slots[7];
    } else if (name == names.LabelAlignment) {
      for (int s = 8; s <= 11; ++s) kept[static_cast<std::size_t>(s)] = slots[static_cast<std::size_t>(s)];
      // Slot 13 records that the element was there even if it had no attributes, since LayoutOf
      // treats a missing element differently from an empty one.
      kept[13] = std::string();
    }
  }
  if (!level_seen) return std::nullopt;
  const Lookup lookup = [&](std::string_view local, bool style_namespace) -> std::optional<std::string_view> {
    static constexpr std::pair<std::string_view, int> kSlots[] = {
        {"bullet-char", 0}, {"level", 1},       {"num-prefix", 2},     {"num-suffix", 3},
        {"num-format", 4},  {"start-value", 5}, {"display-levels", 6},
    };
    for (const auto& [slot_name, slot] : kSlots) {
      // Slots 2 to 4, the prefix, suffix and number format, are style attributes; the other level
      // attributes are in the text namespace. This has to agree with the names built in
      // ParseNames::For.
      const bool in_style = slot >= 2 && slot <= 4;
      if (slot_name == local && in_style == style_namespace) return Optional(kept[static_cast<std::size_t>(slot)]);
    }
    return std::nullopt;
  };
  // LevelName begins with the text prefix, so a tag that matched it counts as being in the text
  // namespace.
  return BuildLevel(local_name, true, lookup,
                    OdtListStyle::LayoutOf(Optional(kept[7]), kept[13].has_value(), Optional(kept[8]),
                                           Optional(kept[9]), Optional(kept[10]), Optional(kept[11])));
}

// Holds the names for the prefixes used last. A caller keeps its own shared pointer, so another
// thread may replace the set while it is still in use.
std::atomic<std::shared_ptr<const OdtListStyle::ParseNames>> g_parse_names;

}  // namespace

std::shared_ptr<const OdtListStyle::ParseNames> OdtListStyle::ParseNames::For(std::string_view text,
                                                                             std::string_view style,
                                                                             std::string_view fo) {
  // A "|" cannot occur in an XML prefix, so different prefix triples cannot give the same key.
  std::string key = std::string(text) + "|" + std::string(style) + "|" + std::string(fo);
  // Threads that miss at the same time each build a set; the last one stored stays, and each
  // caller's own set is complete.
  if (auto current = g_parse_names.load(); current && current->Key == key) return current;
  auto names = std::make_shared<ParseNames>();
  const std::string t = std::string(text) + ":", s = std::string(style) + ":", f = std::string(fo) + ":";
  // The order fixes the slot numbers used by ParseLevel and Parse: 1 to 6 for the level tag, 7 for
  // its properties, 8 to 11 for the label alignment and 12 for consecutive numbering. A name
  // inserted in the middle would shift them all.
  names->Slots = {s + "name",        t + "level",          s + "num-prefix",
                  s + "num-suffix",  s + "num-format",     t + "start-value",
                  t + "display-levels", t + "list-level-position-and-space-mode", f + "margin-left",
                  f + "text-indent", t + "list-tab-stop-position", t + "label-followed-by",
                  t + "consecutive-numbering"};
  names->BulletChar = t + "bullet-char";
  names->LevelName = t + "list-level-style-";
  names->LevelStart = "<" + names->LevelName;
  names->LevelProperties = s + "list-level-properties";
  names->LabelAlignment = s + "list-level-label-alignment";
  names->Key = std::move(key);
  std::shared_ptr<const ParseNames> built = std::move(names);
  g_parse_names.store(built);
  return built;
}

// An FNV-1a style hash that takes eight bytes a step instead of one. It need not be unique, since
// Find compares the bytes as well.
std::uint32_t OdtListStyle::ParsedLevels::Hash(std::span<const std::uint8_t> bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  constexpr std::uint64_t kPrime = 0x100000001b3ULL;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word = 0;
    // Starting at the highest byte builds the word in little-endian order on any machine.
    for (int b = 7; b >= 0; --b) word = (word << 8) | bytes[i + static_cast<std::size_t>(b)];
    h = (h ^ word) * kPrime;
  }
  // The last bytes, up to seven, are mixed in one by one.
  for (; i < bytes.size(); ++i) h = (h ^ bytes[i]) * kPrime;
  return static_cast<std::uint32_t>(h) ^ static_cast<std::uint32_t>(h >> 32) ^ static_cast<std::uint32_t>(bytes.size());
}

const OdtListStyle::ParsedLevels::Entry* OdtListStyle::ParsedLevels::Find(std::uint32_t hash,
                                                                         std::span<const std::uint8_t> bytes) const {
  const auto it = entries_.find(hash);
  if (it == entries_.end()) return nullptr;
  // Different levels may share a hash, so equal bytes decide.
  for (const Entry& entry : it->second)
    if (std::ranges::equal(entry.Bytes, bytes)) return &entry;
  return nullptr;
}

// Does not look for an equal entry, so call it after Find has failed. Use the returned reference
// before the next Add, which may move the entries of the same hash.
const OdtListStyle::ParsedLevels::Entry& OdtListStyle::ParsedLevels::Add(std::uint32_t hash, Entry entry) {
  auto& list = entries_[hash];
  list.push_back(std::move(entry));
  return list.back();
}

// Filling all slots means that no level pointer is null, which LevelAt, Write and the comparison
// count on. The other ways to build a style start from this constructor.
OdtListStyle::OdtListStyle() { levels_.fill(DefaultLevel()); }

OdtListStyle::OdtListStyle(const WordXmlElement& element) : OdtListStyle() {
  consecutive_numbering_ = element.AttributeValue(odt_ns::kText, "consecutive-numbering") == "true";
  for (const WordXmlElement& child : element.Elements()) {
    const WordXmlElement* properties = child.FirstElement(odt_ns::kStyle, "list-level-properties");
    const WordXmlElement* alignment =
        properties ? properties->FirstElement(odt_ns::kStyle, "list-level-label-alignment") : nullptr;
    // Lets a level without properties or alignment pass through the same call, with no value for
    // each attribute.
    auto of = [](const WordXmlElement* e, std::string_view ns, std::string_view local) {
      return e ? e->AttributeValue(ns, local) : std::nullopt;
    };
    const Lookup lookup = [&](std::string_view local, bool style_namespace) {
      return child.AttributeValue(style_namespace ? odt_ns::kStyle : odt_ns::kText, local);
    };
    auto built = BuildLevel(
        child.LocalName(), child.NamespaceUri() == odt_ns::kText, lookup,
        LayoutOf(of(properties, odt_ns::kText, "list-level-position-and-space-mode"), alignment != nullptr,
                 of(alignment, odt_ns::kFo, "margin-left"), of(alignment, odt_ns::kFo, "text-indent"),
                 of(alignment, odt_ns::kText, "list-tab-stop-position"),
                 of(alignment, odt_ns::kText, "label-followed-by")));
    // Children without a readable level number are ignored; if two children name the same level,
    // the later one wins.
    if (built)
      levels_[static_cast<std::size_t>(built->first)] = std::make_shared<const Level>(std::move(built->second));
  }
}

// Expects the reader on the start tag of the list style and leaves it on the node after the whole
// element, so the caller can go on without skipping anything.
OdtListStyle OdtListStyle::Read(WordXmlReader& reader) {
  OdtListStyle style;
  style.consecutive_numbering_ = reader.Attribute(odt_ns::kText, "consecutive-numbering") == "true";
  // An empty element has no end tag to pass, so a single step is enough.
  if (reader.IsEmptyElement()) {
    reader.Read();
    return style;
  }
  const int depth = reader.Depth();
  bool more = reader.Read();
  while (more && reader.Depth() > depth) {
    // Levels are direct children; whitespace and deeper elements are stepped over.
    if (reader.NodeType() != WordXmlNodeType::Element || reader.Depth() != depth + 1) {
      more = reader.Read();
      continue;
    }
    // Names and attributes are copied because the reader moves on through the children before
    // BuildLevel uses them.
    const std::string local_name(reader.LocalName());
    const bool text_namespace = reader.NamespaceUri() == odt_ns::kText;
    std::array<std::optional<std::string>, 7> attributes;
    static constexpr std::pair<std::string_view, bool> kNames[] = {
        {"level", false},      {"num-prefix", true},  {"num-suffix", true},    {"num-format", true},
        {"start-value", false}, {"display-levels", false}, {"bullet-char", false}};
    for (std::size_t i = 0; i < attributes.size(); ++i) {
      const auto value = reader.Attribute(kNames[i].second ? odt_ns::kStyle : odt_ns::kText, kNames[i].first);
      if (value) attributes[i] = std::string(*value);
    }
    std::optional<std::string> mode, margin_left, text_indent, tab_stop, followed_by;
    bool alignment = false;
    // Has to be asked before the next Read, which moves the reader off this element.
    const bool empty = reader.IsEmptyElement();
    more = reader.Read();
    if (!empty) {
      while (more && reader.Depth() > depth + 1) {
        if (reader.NodeType() == WordXmlNodeType::Element && reader.NamespaceUri() == odt_ns::kStyle) {
          auto take = [&](std::string_view ns, std::string_view local) {
            const auto value = reader.Attribute(ns, local);
            return value ? std::optional<std::string>(*value) : std::nullopt;
          };
          // The fixed depths accept properties right under the level and the alignment one step
          // deeper, not elements of the same name elsewhere.
          if (reader.LocalName() == "list-level-properties" && reader.Depth() == depth + 2) {
            mode = take(odt_ns::kText, "list-level-position-and-space-mode");
          } else if (reader.LocalName() == "list-level-label-alignment" && reader.Depth() == depth + 3) {
            margin_left = take(odt_ns::kFo, "margin-left");
            text_indent = take(odt_ns::kFo, "text-indent");
            tab_stop = take(odt_ns::kText, "list-tab-stop-position");
            followed_by = take(odt_ns::kText, "label-followed-by");
            alignment = true;
          }
        }
        more = reader.Read();
      }
      // Passes the level's own end tag, so the outer loop goes on at the next sibling.
      if (more && reader.NodeType() == WordXmlNodeType::EndElement && reader.Depth() == depth + 1)
        more = reader.Read();
    }
    const Lookup lookup = [&](std::string_view local, bool style_namespace) -> std::optional<std::string_view> {
      for (std::size_t i = 0; i < attributes.size(); ++i)
        if (kNames[i].first == local && kNames[i].second == style_namespace) return Optional(attributes[i]);
      return std::nullopt;
    };
    auto built = BuildLevel(local_name, text_namespace, lookup,
                            LayoutOf(Optional(mode), alignment, Optional(margin_left), Optional(text_indent),
                                     Optional(tab_stop), Optional(followed_by)));
    if (built)
      style.levels_[static_cast<std::size_t>(built->first)] = std::make_shared<const Level>(std::move(built->second));
  }
  // Passes the end tag of the style itself, unless the input ended early.
  if (more && reader.NodeType() == WordXmlNodeType::EndElement && reader.Depth() == depth) reader.Read();
  return style;
}

OdtListStyle OdtListStyle::Parse(std::span<const std::uint8_t> bytes, std::string_view text_prefix,
                                 std::string_view style_prefix, std::string_view fo_prefix, ParsedLevels& cache,
                                 std::optional<std::string>& name) {
  OdtListStyle style;
  // Cleared first, so bytes without a tag do not leave the name of an earlier style behind.
  name.reset();
  const auto names = ParseNames::For(text_prefix, style_prefix, fo_prefix);
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n && bytes[i] != '<') ++i;
  if (i >= n) return style;
  std::size_t name_end = i + 1;
  while (name_end < n && !IsNameEnd(bytes[name_end])) ++name_end;
  Slots slots;
  const std::size_t body = ReadAttributes(bytes, name_end, *names, slots);
  name = slots[0];
  style.consecutive_numbering_ = slots[12] == "true";
  const std::string_view all = View(bytes, 0, n);
  std::size_t start = all.find(names->LevelStart, body);
  while (start != std::string_view::npos) {
    // A level's bytes reach to the start of the next level, or to the end for the last one, so its
    // child elements are included. The caller therefore has to pass the bytes of one style alone.
    const std::size_t next = all.find(names->LevelStart, start + names->LevelStart.size());
    const auto level_bytes = bytes.subspan(start, (next == std::string_view::npos ? n : next) - start);
    // The key is the level's bytes without the prefixes passed in, so one cache belongs to one set
    // of prefixes.
    const std::uint32_t hash = ParsedLevels::Hash(level_bytes);
    const ParsedLevels::Entry* entry = cache.Find(hash, level_bytes);
    if (entry == nullptr) {
      ParsedLevels::Entry fresh;
      fresh.Bytes.assign(level_bytes.begin(), level_bytes.end());
      // An unreadable level is cached as well, without a built level, so the same bytes are not
      // parsed again for the next style.
      if (auto built = ParseLevel(level_bytes, *names)) {
        fresh.Index = built->first;
        fresh.Built = std::make_shared<const Level>(std::move(built->second));
      }
      entry = &cache.Add(hash, std::move(fresh));
    }
    // Styles with identical level bytes share one level object. An entry without an index leaves
    // the default in place.
    if (entry->Index >= 0) style.levels_[static_cast<std::size_t>(entry->Index)] = entry->Built;
    start = next;
  }
  return style;
}

// No count or version goes in front of the levels, so the binary Read has to take the same fields
// in the same order, for the same number of levels.
void OdtListStyle::Write(BinaryWriter& writer) const {
  for (const auto& level : levels_) {
    writer.WriteByte(level->IsBullet ? 1 : 0);
    writer.WriteString(level->BulletChar);
    writer.WriteString(level->NumFormat);
    writer.WriteString(level->NumPrefix);
    writer.WriteString(level->NumSuffix);
    writer.WriteInt32(level->StartValue);
    writer.WriteInt32(level->DisplayLevels);
    writer.WriteString(level->Layout);
  }
  writer.WriteBool(consecutive_numbering_);
}

OdtListStyle OdtListStyle::Read(BinaryReader& reader) {
  OdtListStyle style;
  for (auto& slot : style.levels_) {
    Level level;
    level.IsBullet = reader.ReadByte() != 0;
    level.BulletChar = reader.ReadString();
    level.NumFormat = reader.ReadString();
    level.NumPrefix = reader.ReadString();
    level.NumSuffix = reader.ReadString();
    level.StartValue = reader.ReadInt32();
    level.DisplayLevels = reader.ReadInt32();
    level.Layout = reader.ReadString();
    // Levels read back are separate objects even where the written style shared them, so equality
    // has to go by value.
    slot = std::make_shared<const Level>(std::move(level));
  }
  style.consecutive_numbering_ = reader.ReadBoolean();
  return style;
}

bool OdtListStyle::operator==(const OdtListStyle& other) const {
  if (consecutive_numbering_ != other.consecutive_numbering_) return false;
  // Compares the levels themselves, not their pointers, so a parsed style equals the same style
  // read from its record.
  for (int i = 0; i < kLevelCount; ++i)
    if (!(LevelAt(i) == other.LevelAt(i))) return false;
  return true;
}

std::string OdtListStyle::LayoutOf(std::optional<std::string_view> mode, bool alignment_present,
                                   std::optional<std::string_view> margin_left,
                                   std::optional<std::string_view> text_indent,
                                   std::optional<std::string_view> tab_stop,
                                   std::optional<std::string_view> followed_by) {
  // An empty layout means that the level does not position its label by label alignment.
  if (mode != std::optional<std::string_view>("label-alignment") || !alignment_present) return {};
  // A tab, a missing value and an unknown one all give 0.
  const int follower = followed_by == std::optional<std::string_view>("space")     ? 1
                       : followed_by == std::optional<std::string_view>("nothing") ? 2
                                                                                    : 0;
  // The fields are margin, indent, tab stop and follower, as in "720,-360,-1,1" for a margin of
  // 720 twips, an indent of -360, no tab stop and a space. A missing tab stop is -1, which keeps
  // it apart from a stop at 0.
  return std::to_string(OdtStyleCascade::Twips(margin_left).value_or(0)) + "," +
         std::to_string(OdtStyleCascade::Twips(text_indent).value_or(0)) + "," +
         std::to_string(OdtStyleCascade::Twips(tab_stop).value_or(-1)) + "," + std::to_string(follower);
}

std::string OdtListStyle::FormatLabel(int level, std::span<const std::int32_t> counters) const {
  const int l = std::clamp(level, 0, kLevelCount - 1);
  const Level& own = LevelAt(l);
  // Bullets return before the prefix and suffix are added, so neither shows around them.
  if (own.IsBullet) return own.BulletChar;
  std::string text = own.NumPrefix;
  // Remembered to tell whether a number has been added yet: a prefix such as "(" must not bring a
  // dot before the first number.
  const std::size_t prefix_length = text.size();
  // Consecutive numbering counts every level on one sequence, so a label shows its own number alone.
  const std::int64_t first =
      consecutive_numbering_ ? l : std::max<std::int64_t>(0, std::int64_t{l} - own.DisplayLevels + 1);
  // With level 1, two display levels, formats "1" and "a", counters 2 and 3 and the suffix ")",
  // the range is 0 to 1 and the label "2.c)".
  for (std::int64_t i = first; i <= l; ++i) {
    const Level& shown = LevelAt(static_cast<int>(i));
    if (shown.IsBullet) continue;
    const std::size_t at = static_cast<std::size_t>(i);
    // A level with no item counted yet shows its start value, as when an item begins with a nested
    // list whose label includes the outer level. A counter span that is too short is treated the
    // same way.
    const std::int32_t value =
        at < counters.size() && counters[at] != kNotCounted ? counters[at] : shown.StartValue;
    const std::string number = FormatNumber(value, shown.NumFormat);
    // A level with an empty format leaves no stray dot behind.
    if (number.empty()) continue;
    if (text.size() > prefix_length) text += '.';
    text += number;
  }
  return WordDocumentLimits::BoundedListLabel(text + own.NumSuffix);
}

std::string_view OdtListStyle::WordFormatOf(std::string_view format) {
  // Numbering systems beyond ODF's five are named by their first numbers, as office suites write them ("一, 二, 三,
  // ..."), with a language after some ("(ko)"); ordinals and number words by the first one ("1st", "One"). The
  // longer names of a shared start come first.
  static constexpr std::pair<std::string_view, std::string_view> kFormats[] = {
      {"a", "lowerLetter"}, {"A", "upperLetter"}, {"i", "lowerRoman"}, {"I", "upperRoman"},
      {"1st", "ordinal"}, {"One", "cardinalText"}, {"First", "ordinalText"},
      {"01, 02", "decimalZero"}, {"001, 002", "001"}, {"0001, 0002", "0001"}, {"00001, 00002", "00001"},
      {"1, 2, 3, ...", "decimalFullWidth"}, {"１, ２", "decimalFullWidth"},
      {"①, ②", "decimalEnclosedCircle"}, {"⑴, ⑵", "decimalEnclosedParen"}, {"⒈, ⒉", "decimalEnclosedFullstop"},
      {"㊀, ㊁", "ideographEnclosedCircle"}, {"Ⅰ, Ⅱ", "upperRoman"}, {"ⅰ, ⅱ", "lowerRoman"},
      {"一, 二, 三, ... (ko)", "koreanDigital2"}, {"一, 二", "chineseCountingThousand"},
      {"壹, 貳", "ideographLegalTraditional"}, {"壹, 贰", "chineseLegalSimplified"}, {"壱, 弐", "japaneseLegal"},
      {"甲, 乙", "ideographTraditional"}, {"子, 丑", "ideographZodiac"},
      {"일, 이, 삼, ... (ko-x-digital)", "koreanDigital"},
      {"일, 이", "koreanCounting"}, {"하나, 둘", "koreanLegal"}, {"가, 나", "ganada"}, {"ㄱ, ㄴ", "chosung"},
      {"ｱ, ｲ", "aiueo"}, {"ｲ, ﾛ", "iroha"}, {"ア, イ", "aiueoFullWidth"}, {"イ, ロ", "irohaFullWidth"},
      {"а, б", "russianLower"}, {"А, Б", "russianUpper"}, {"أ, ب, ت", "arabicAlpha"}, {"ا, ب, ج", "arabicAbjad"},
      {"أ, ب, ج", "arabicAbjad"}, {"א, י", "hebrew1"}, {"א, ב", "hebrew2"}, {"ก, ข", "thaiLetters"},
      {"๑, ๒", "thaiNumbers"}, {"क, ख", "hindiConsonants"}, {"अ, आ", "hindiVowels"}, {"१, २", "hindiNumbers"},
      {"*, †", "chicago"},
  };
  for (const auto& [name, word] : kFormats) {
    // A name with a comma matches as a beginning, since the rest of the series may differ; one
    // without has to match whole, so "a" does not claim a longer format that starts with it.
    if (name.find(',') == std::string_view::npos ? format == name : format.starts_with(name)) return word;
  }
  // Both "1" and formats not in the table count in decimal, so an unknown format still gives a
  // number.
  return "decimal";
}

std::string OdtListStyle::FormatNumber(std::int32_t value, std::string_view format) {
  // Has to come before the lookup, which would turn an empty format into decimal and number a
  // level that is meant to show nothing.
  if (format.empty()) return {};
  return numbering::DocxNumberingDefinitions::FormatNumber(value, WordFormatOf(format));
}

}  // namespace orv::viewer
