#pragma once
// A text encoding named by its Windows code page: UTF-8 and UTF-16 built in, the pages that ICU lacks from tables
// of our own (table_code_page.h), every other page an ICU converter from the table below. Immutable and cheap to
// copy; decoding is safe on any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orv::viewer {

// One row of the code-page table: a Windows code page and the ICU converter name that decodes it.
struct CodePageEntry {
  int32_t code_page;
  const char* converter;
};

// Every code page this layer knows besides the built-in 1200, 1201 and 65001, in ascending order. The pages of
// our own tables decode through them whatever the ICU build holds.
std::span<const CodePageEntry> CodePageTable();

class TextEncoding {
 public:
  enum class Kind : uint8_t { kUtf8, kUtf16LittleEndian, kUtf16BigEndian, kConverter, kTable };

  TextEncoding(int32_t code_page, Kind kind, const char* converter, bool single_byte)
      : code_page_(code_page), kind_(kind), converter_(converter), single_byte_(single_byte) {}

  int32_t CodePage() const { return code_page_; }
  Kind EncodingKind() const { return kind_; }
  // One byte per character in every case.
  bool IsSingleByte() const { return single_byte_; }
  // The ICU converter name, the built-in name ("UTF-8", "UTF-16LE", "UTF-16BE") or the name of our own table
  // ("Mac Hebrew").
  std::string_view ConverterName() const { return converter_; }

  // The bytes as UTF-16 units; malformed input and bytes that the page leaves undefined become U+FFFD.
  std::u16string Decode(std::span<const uint8_t> bytes) const;
  std::u16string Decode(std::string_view bytes) const;
  // The same text as UTF-8.
  std::string DecodeToUtf8(std::span<const uint8_t> bytes) const;
  std::string DecodeToUtf8(std::string_view bytes) const;

  bool operator==(const TextEncoding& other) const { return code_page_ == other.code_page_; }

 private:
  int32_t code_page_;
  Kind kind_;
  const char* converter_;
  bool single_byte_;
};

// The encoding of a code page, or no value when neither the built-in pages, our own tables nor an ICU converter
// of the table serve it.
std::optional<TextEncoding> LookUpCodePage(int32_t code_page);

// The code page of an ICU converter or alias name ("cp1255", "hebrew", "csShiftJIS"), through ICU's alias table
// to a converter and through the table back to a number; no value when either step finds nothing.
std::optional<int32_t> CodePageOfConverter(const char* icu_name);

}  // namespace orv::viewer
