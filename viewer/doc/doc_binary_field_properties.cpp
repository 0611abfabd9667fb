/*
 * Turns two property-set streams into two lookup tables, one of texts and one of dates. The
 * constructor fetches each stream, Sections walks its section list, and ReadSection decodes the
 * typed values, with ReadDictionary supplying the names of custom properties. Built-in properties
 * are recognised by number, custom ones by their dictionary name. Damage is handled by length
 * checks that stop or skip, so whatever was decoded before it is kept. After construction,
 * Property and Date only look things up.
 */
#include "viewer/doc/doc_binary_field_properties.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "base/errors.h"
#include "base/utf.h"
#include "viewer/doc/doc_binary_bytes.h"
#include "viewer/encoding/markup_text_encoding.h"

namespace orv::viewer {
namespace {

using doc_bytes::I16;
using doc_bytes::I32;
using doc_bytes::U16;
using doc_bytes::U32;

std::int64_t I64(const std::uint8_t* p) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(U32(p)) | (static_cast<std::uint64_t>(U32(p + 4)) << 32));
}

// Stored strings may count their terminator and padding. Only zeros at the end go; one inside the
// text stays.
std::string DropTrailingZeros(std::u16string text) {
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  return base::Utf16ToUtf8(text);
}

// Does no bounds check: the caller must have made sure that 2 * units bytes can be read at p.
std::u16string Utf16At(const std::uint8_t* p, std::size_t units) {
  std::u16string text(units, u'\0');
  for (std::size_t i = 0; i < units; ++i) text[i] = static_cast<char16_t>(U16(p + 2 * i));
  return text;
}

// Code page 1200 is UTF-16, so the bytes are paired here and an odd last byte is ignored. Any
// other page goes through the given encoding.
std::string DecodeBytes(std::span<const std::uint8_t> bytes, std::int32_t code_page, const TextEncoding& encoding) {
  if (code_page == 1200) return DropTrailingZeros(Utf16At(bytes.data(), bytes.size() / 2));
  return DropTrailingZeros(encoding.Decode(bytes));
}

// The last std::get cannot throw, since Value has just these three alternatives. A FILETIME would
// come out as its raw number, so callers that want a date handle it first.
std::string TextOf(const DocBinaryFieldProperties::Value& value) {
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  if (const auto* i = std::get_if<std::int32_t>(&value)) return std::to_string(*i);
  return std::to_string(std::get<std::int64_t>(value));
}

std::string GeneralDateTime(const WordDateTime& d) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", d.Month, d.Day, d.Year, d.Hour, d.Minute,
                d.Second);
  return text;
}

}  // namespace

// Compares upper-cased bytes as unsigned, so the bytes of non-ASCII UTF-8 sort after ASCII whether
// char is signed or not. "Title" and "TITLE" count as the same key.
bool DocBinaryFieldProperties::NoCase::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    return static_cast<unsigned char>(up(x)) < static_cast<unsigned char>(up(y));
  });
}

TextEncoding DocBinaryFieldProperties::EncodingOf(std::int32_t code_page) {
  try {
    return MarkupTextEncoding::FromCodePage(code_page);
  } catch (const base::ArgumentError&) {
  } catch (const base::NotSupportedError&) {
  }
  // Both exceptions above are swallowed on purpose: an unknown page costs some characters, not the
  // whole section.
  return MarkupTextEncoding::FromCodePage(1252);
}

std::optional<WordDateTime> DocBinaryFieldProperties::FileTimeToLocal(std::int64_t file_time) {
  constexpr std::int64_t kUnixEpoch = 11644473600;  // seconds from 1601 to 1970
  // 10,000,000 units of 100 ns make a second; 116444736000000000 gives 0, the start of 1970 in
  // UTC.
  const std::time_t seconds = static_cast<std::time_t>(file_time / 10000000 - kUnixEpoch);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return std::nullopt;
  return WordDateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                      local.tm_sec};
}

std::vector<DocBinaryFieldProperties::Section> DocBinaryFieldProperties::Sections(std::span<const std::uint8_t> bytes) {
  std::vector<Section> sections;
  // The header takes 28 bytes: the byte order mark comes first and the section count is at offset
  // 24.
  if (bytes.size() < 28 || U16(bytes.data()) != 0xFFFE) return sections;
  const std::uint32_t n = U32(bytes.data() + 24);
  for (std::uint64_t k = 0; k < n; ++k) {
    // Entry k starts at 28 + 20k and ends at 48 + 20k, with its offset in the last 4 bytes. An
    // overstated count therefore ends at the real end of the data, and the 64-bit k keeps the
    // product from wrapping.
    if (bytes.size() < 48 + 20 * k) break;
    const std::int32_t offset = I32(bytes.data() + 44 + 20 * k);
    if (offset < 0 || bytes.size() < static_cast<std::uint64_t>(offset) + 8) break;
    sections.push_back(ReadSection(bytes, static_cast<std::size_t>(offset)));
  }
  return sections;
}

// Works in two passes over the id and offset pairs, because the code page that decodes the strings
// may be listed after them.
DocBinaryFieldProperties::Section DocBinaryFieldProperties::ReadSection(std::span<const std::uint8_t> bytes,
                                                                        std::size_t s) {
  Section section;
  if (s > bytes.size() || bytes.size() - s < 8) return section;
  const std::uint8_t* b = bytes.data();
  // This limit bounds only the table of pairs. Values are checked against the whole stream
  // instead, through fits.
  const std::size_t limit = std::min<std::size_t>(U32(b + s), bytes.size() - s);
  const std::uint32_t count = U32(b + s + 4);
  std::vector<std::pair<std::uint32_t, std::int64_t>> pairs;
  for (std::size_t p = 8; pairs.size() < count && p + 8 <= limit; p += 8) {
    // Offsets count from the start of the section; the sum is made in 64 bits so that a large one
    // cannot wrap back into range.
    pairs.emplace_back(U32(b + s + p), static_cast<std::int64_t>(s) + U32(b + s + p + 4));
  }
  // Subtracts rather than adding at + n, which could overflow. A negative n is refused, and case
  // 30 relies on that for a negative length.
  auto fits = [&](std::int64_t at, std::int64_t n) {
    return at >= 0 && n >= 0 && at <= static_cast<std::int64_t>(bytes.size()) &&
           static_cast<std::int64_t>(bytes.size()) - at >= n;
  };
  std::int32_t code_page = 1252;
  for (const auto& [id, at] : pairs) {
    // Read as unsigned, since a page such as 65001 would be negative in 16 signed bits.
    if (id == 1 && fits(at, 6)) code_page = U16(b + at + 4);
  }
  const TextEncoding encoding = EncodingOf(code_page);
  for (const auto& [id, at] : pairs) {
    if (!fits(at, 4) || id == 1) continue;
    // The dictionary has no type word: its entry count stands right at the offset.
    if (id == 0) {
      section.Dictionary = ReadDictionary(bytes, static_cast<std::size_t>(at), code_page, encoding);
      continue;
    }
    const std::uint16_t type = U16(b + at);
    const std::int64_t v = at + 4;
    switch (type) {
      case 2:
        if (fits(v, 2)) section.Properties.emplace_back(id, static_cast<std::int32_t>(I16(b + v)));
        break;
      case 3:
        if (fits(v, 4)) section.Properties.emplace_back(id, I32(b + v));
        break;
      case 5:
        if (fits(v, 8)) {
          char text[32];
          // std::to_chars writes the shortest text that reads back as the same number, without a
          // terminator, so r.ptr marks the end.
          const auto r = std::to_chars(text, text + sizeof text, std::bit_cast<double>(I64(b + v)));
          section.Properties.emplace_back(id, std::string(text, r.ptr));
        }
        break;
      case 11:
        if (fits(v, 2)) section.Properties.emplace_back(id, std::string(U16(b + v) != 0 ? "Yes" : "No"));
        break;
      case 30:
        if (fits(v, 4)) {
          // The length counts bytes here, even for UTF-16 text, while in case 31 it counts 16-bit
          // units and is doubled.
          const std::int32_t c = I32(b + v);
          if (fits(v + 4, c)) {
            section.Properties.emplace_back(
                id, DecodeBytes(bytes.subspan(static_cast<std::size_t>(v + 4), static_cast<std::size_t>(c)),
                                code_page, encoding));
          }
        }
        break;
      case 31:
        if (fits(v, 4)) {
          const std::int32_t c = I32(b + v);
          if (c >= 0 && fits(v + 4, 2 * static_cast<std::int64_t>(c))) {
            section.Properties.emplace_back(id, DropTrailingZeros(Utf16At(b + v + 4, static_cast<std::size_t>(c))));
          }
        }
        break;
      case 64:
        if (fits(v, 8)) section.Properties.emplace_back(id, I64(b + v));
        break;
      default:
        break;
    }
  }
  return section;
}

std::map<std::uint32_t, std::string> DocBinaryFieldProperties::ReadDictionary(std::span<const std::uint8_t> bytes,
                                                                             std::size_t offset,
                                                                             std::int32_t code_page,
                                                                             const TextEncoding& encoding) {
  std::map<std::uint32_t, std::string> names;
  if (offset > bytes.size() || bytes.size() - offset < 4) return names;
  const std::uint8_t* b = bytes.data();
  const std::uint32_t count = U32(b + offset);
  std::size_t p = offset + 4;
  for (std::uint32_t i = 0; i < count; ++i) {
    // p never passes the end, so this unsigned subtraction cannot wrap; the checks and the clamp
    // below keep it that way.
    if (bytes.size() - p < 8) break;
    const std::uint32_t id = U32(b + p);
    const std::int32_t c = I32(b + p + 4);
    if (c < 0) break;
    const std::size_t length = code_page == 1200 ? 2 * static_cast<std::size_t>(c) : static_cast<std::size_t>(c);
    p += 8;
    if (bytes.size() - p < length) break;
    names[id] = DecodeBytes(bytes.subspan(p, length), code_page, encoding);
    p += length;
    // UTF-16 names are padded to a multiple of 4, so 21 to 23 become 24. The clamp matters when
    // the last name ends the data without its padding.
    if (code_page == 1200) p = std::min(bytes.size(), (p + 3) / 4 * 4);
  }
  return names;
}

// Fills both tables in a fixed order: summary, document summary, then custom properties. They
// share texts_, so a custom property called "Title" replaces the built-in one.
DocBinaryFieldProperties::DocBinaryFieldProperties(const StreamSource& streams) {
  static constexpr std::pair<std::uint32_t, const char*> kSummaryNames[] = {
      {2, "TITLE"},    {3, "SUBJECT"},     {4, "AUTHOR"}, {5, "KEYWORDS"},  {6, "COMMENTS"},
      {7, "TEMPLATE"}, {8, "LASTSAVEDBY"}, {9, "REVNUM"}, {15, "NUMWORDS"}, {16, "NUMCHARS"},
  };
  if (const auto summary = streams("\x05SummaryInformation")) {
    const std::vector<Section> sections = Sections(*summary);
    if (!sections.empty()) {
      for (const auto& [id, value] : sections[0].Properties) {
        const bool wide = std::holds_alternative<std::int64_t>(value);
        for (const auto& [known, name] : kSummaryNames) {
          if (known == id && !wide) texts_.insert_or_assign(name, TextOf(value));
        }
        if (!wide) continue;
        const std::int64_t filetime = std::get<std::int64_t>(value);
        // The editing time is a duration stored as a FILETIME. 600,000,000 units are one minute,
        // so 36,000,000,000 gives "60".
        if (id == 10) texts_.insert_or_assign("EDITTIME", std::to_string(filetime / 600000000));
        const char* date = id == 11 ? "PRINTDATE" : id == 12 ? "CREATEDATE" : id == 13 ? "SAVEDATE" : nullptr;
        // A date of zero or less counts as not set, so no entry from 1601 appears.
        if (date != nullptr && filetime > 0) {
          if (const auto local = FileTimeToLocal(filetime)) dates_.insert_or_assign(date, *local);
        }
      }
    }
  }
  // The literal is split because D is a hex digit and would be read as part of the \x05 escape.
  // The S of the other stream name is not one.
  if (const auto document = streams("\x05" "DocumentSummaryInformation")) {
    const std::vector<Section> sections = Sections(*document);
    if (!sections.empty()) {
      for (const auto& [id, value] : sections[0].Properties) {
        if (!std::holds_alternative<std::string>(value)) continue;
        const char* name = id == 2 ? "CATEGORY" : id == 14 ? "MANAGER" : id == 15 ? "COMPANY" : nullptr;
        if (name != nullptr) texts_.insert_or_assign(name, std::get<std::string>(value));
      }
    }
    // Custom properties carry only numbers, so without a dictionary in the second section there is
    // nothing to name them by.
    if (sections.size() > 1 && sections[1].Dictionary) {
      const auto& dictionary = *sections[1].Dictionary;
      for (const auto& [id, value] : sections[1].Properties) {
        const auto named = dictionary.find(id);
        if (named == dictionary.end()) continue;
        if (const auto* filetime = std::get_if<std::int64_t>(&value)) {
          // A custom date goes into the texts, already formatted, so Property finds it and Date
          // does not.
          if (const auto local = FileTimeToLocal(*filetime)) texts_.insert_or_assign(named->second, GeneralDateTime(*local));
        } else {
          texts_.insert_or_assign(named->second, TextOf(value));
        }
      }
    }
  }
}

// Looks only in texts_, so a built-in date has to be asked for through Date. The key is copied
// into a string because NoCase does not enable lookup by string_view.
std::optional<std::string> DocBinaryFieldProperties::Property(std::string_view name) const {
  const auto it = texts_.find(std::string(name));
  if (it == texts_.end()) return std::nullopt;
  return it->second;
}

std::optional<WordDateTime> DocBinaryFieldProperties::Date(std::string_view name) const {
  const auto it = dates_.find(std::string(name));
  if (it == dates_.end()) return std::nullopt;
  return it->second;
}

}  // namespace orv::viewer
