#pragma once
// Code pages that ICU lacks (Johab and the Mac Japanese, Chinese, Korean, Arabic, Hebrew and Thai pages), decoded
// from mapping tables of our own (table_code_pages.inc). Immutable once built; decoding is safe on any thread.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orv::viewer {

class TableCodePage {
 public:
  // The table of the page, or null when none of ours holds it.
  static const TableCodePage* Find(int32_t code_page);
  // Every page of the tables, in ascending order.
  static std::span<const int32_t> Pages();

  int32_t CodePage() const { return code_page_; }
  // The page's name, as "Mac Hebrew".
  const char* Name() const { return name_; }
  // One byte and one UTF-16 unit per character.
  bool IsSingleByte() const { return single_byte_; }
  // Whether `b` begins a double-byte character.
  bool IsLeadByte(uint8_t b) const { return lead_row_[b] >= 0; }

  // The bytes as UTF-16 units. A byte or byte pair that the table leaves undefined becomes U+FFFD (an ASCII trail
  // byte after a lead byte is read again as itself); so does a lead byte at the end.
  std::u16string Decode(std::span<const uint8_t> bytes) const;

  struct Source;
  explicit TableCodePage(const Source& source);

 private:
  int32_t code_page_;
  const char* name_;
  bool single_byte_ = true;
  uint8_t trail_first_ = 0;
  uint8_t trail_last_ = 0;
  std::array<char16_t, 256> single_{};
  std::array<int16_t, 256> lead_row_{};
  std::vector<char16_t> rows_;                              // per lead byte, its trail range
  std::unordered_map<uint16_t, std::u16string> sequences_;  // codes whose text is more than one unit
};

}  // namespace orv::viewer
