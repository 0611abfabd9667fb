/*
 * Decodes code pages from mapping tables compiled in as hex strings. The first lookup expands all
 * the tables into arrays, which are read without locks from then on. Decoding asks for each byte
 * whether it has a lead row: if not, the byte maps by itself, otherwise it is joined with the next
 * byte to index the row. Two reserved unit values in the arrays mark undefined codes and codes
 * whose text is kept in a separate map.
 */
#include "viewer/encoding/table_code_page.h"

#include <algorithm>
#include <memory>

namespace orv::viewer {

// One page as table_code_pages.inc writes it (the format is described at the top of that file).
struct TableCodePage::Source {
  int32_t code_page;
  const char* name;
  // The trail range is inclusive at both ends and shared by all lead bytes of the page.
  uint8_t trail_first;
  uint8_t trail_last;
  // Two hex digits per lead byte; the position in this string is the row number in rows.
  const char* leads;
  const char* high;
  const char* rows;
  const char* sequences;
};

namespace {

using TableCodePageSource = TableCodePage::Source;
#include "viewer/encoding/table_code_pages.inc"

// Both marks are Unicode noncharacters, so they do not collide with the text of a real mapping.
constexpr char16_t kNone = 0xFFFF;
constexpr char16_t kSequence = 0xFFFE;

// Takes upper-case digits; any other character, lower-case letters included, counts as 0, so the
// tables must be written in upper case.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// The value of `digits` hex digits at `text`.
uint32_t HexAt(const char* text, int digits) {
  uint32_t value = 0;
  for (int i = 0; i < digits; ++i) value = value << 4 | static_cast<uint32_t>(HexDigit(text[i]));
  return value;
}

// Four digits make one unit, so 05D005E9 gives U+05D0 and U+05E9; a shorter rest at the end is
// dropped.
std::vector<char16_t> Units(std::string_view hex) {
  std::vector<char16_t> units;
  units.reserve(hex.size() / 4);
  for (std::size_t i = 0; i + 4 <= hex.size(); i += 4) units.push_back(static_cast<char16_t>(HexAt(hex.data() + i, 4)));
  return units;
}

constexpr auto kPages = [] {
  std::array<int32_t, std::size(kTableCodePageSources)> pages{};
  for (std::size_t i = 0; i < pages.size(); ++i) pages[i] = kTableCodePageSources[i].code_page;
  return pages;
}();

}  // namespace

TableCodePage::TableCodePage(const Source& source)
    : code_page_(source.code_page),
      name_(source.name),
      trail_first_(source.trail_first),
      trail_last_(source.trail_last) {
  // Row 0 is a real row, so bytes that lead nothing need -1.
  lead_row_.fill(-1);
  for (int b = 0; b < 0x80; ++b) single_[static_cast<std::size_t>(b)] = static_cast<char16_t>(b);
  const std::vector<char16_t> high = Units(source.high);
  for (std::size_t i = 0; i < 0x80 && i < high.size(); ++i) single_[0x80 + i] = high[i];
  const std::string_view leads(source.leads);
  // Leads of 8182 would give byte 0x81 row 0 and byte 0x82 row 1.
  for (std::size_t i = 0; i + 2 <= leads.size(); i += 2)
    lead_row_[HexAt(leads.data() + i, 2)] = static_cast<int16_t>(i / 2);
  rows_ = Units(source.rows);
  const std::string_view sequences(source.sequences);
  // Entries read code=units; so 81=05F205B7; maps code 0x81 to two units. Each entry needs its
  // semicolon, and parsing stops at the first one that is malformed.
  for (std::size_t at = 0; at < sequences.size();) {
    const std::size_t equals = sequences.find('=', at);
    const std::size_t end = sequences.find(';', at);
    if (equals == std::string_view::npos || end == std::string_view::npos || equals > end) break;
    const auto code = static_cast<uint16_t>(HexAt(sequences.data() + at, static_cast<int>(equals - at)));
    const std::vector<char16_t> units = Units(sequences.substr(equals + 1, end - equals - 1));
    sequences_.emplace(code, std::u16string(units.begin(), units.end()));
    at = end + 1;
  }
  // A single byte that expands to several units also breaks the rule of one unit per byte.
  single_byte_ = leads.empty() && std::none_of(single_.begin(), single_.end(), [](char16_t u) { return u == kSequence; });
}

const TableCodePage* TableCodePage::Find(int32_t code_page) {
  // Built once, even when threads race to the first call, and not freed, so returned pointers stay
  // valid until the process ends.
  static const auto* tables = [] {
    auto* built = new std::vector<std::unique_ptr<TableCodePage>>();
    for (const Source& source : kTableCodePageSources) built->push_back(std::make_unique<TableCodePage>(source));
    return built;
  }();
  for (const auto& table : *tables)
    if (table->code_page_ == code_page) return table.get();
  return nullptr;
}

std::span<const int32_t> TableCodePage::Pages() { return kPages; }

std::u16string TableCodePage::Decode(std::span<const uint8_t> bytes) const {
  std::u16string out;
  out.reserve(bytes.size());
  const auto append = [&](char16_t unit, uint16_t code) {
    if (unit == kNone) {
      out.push_back(u'\uFFFD');
    } else if (unit == kSequence) {
      const auto it = sequences_.find(code);
      out += it != sequences_.end() ? std::u16string_view(it->second) : std::u16string_view(u"\uFFFD");
    } else {
      out.push_back(unit);
    }
  };
  const std::size_t row_length = static_cast<std::size_t>(trail_last_ - trail_first_) + 1;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t b = bytes[i];
    const int16_t row = lead_row_[b];
    if (row < 0) {
      append(single_[b], b);
      continue;
    }
    if (i + 1 == bytes.size()) {
      out.push_back(u'\uFFFD');
      break;
    }
    const uint8_t trail = bytes[i + 1];
    char16_t unit = kNone;
    if (trail >= trail_first_ && trail <= trail_last_) {
      // With trails 0x40 to 0xFC a row has 189 units, so row 1 with trail 0xA0 is at 189 + 96 =
      // 285.
      const std::size_t at = static_cast<std::size_t>(row) * row_length + (trail - trail_first_);
      if (at < rows_.size()) unit = rows_[at];
    }
    if (unit == kNone && trail < 0x80) {
      // The lead byte stands alone; the ASCII byte after it is read as itself.
      out.push_back(u'\uFFFD');
      continue;
    }
    // An undefined pair whose trail is 0x80 or above gets here too and becomes one U+FFFD for both
    // bytes.
    append(unit, static_cast<uint16_t>(b << 8 | trail));
    ++i;
  }
  return out;
}

}  // namespace orv::viewer
