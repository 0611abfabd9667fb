#pragma once
// The document properties of a .doc's SummaryInformation and DocumentSummaryInformation property-set streams,
// for DOCPROPERTY and the built-in property fields (TITLE, AUTHOR, CREATEDATE, ...). Damaged streams give no
// properties; a property that does not decode is skipped. Names compare ignoring ASCII case; later entries
// replace earlier ones. Immutable after construction.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "viewer/encoding/text_encoding.h"
#include "viewer/fields/word_date_time.h"

namespace orv::viewer {

class DocBinaryFieldProperties {
 public:
  // A 32-bit integer (VT_I2, VT_I4), a FILETIME (VT_FILETIME) or a text (UTF-8; VT_R8 and VT_BOOL as text too).
  using Value = std::variant<std::int32_t, std::int64_t, std::string>;
  struct Section {
    std::vector<std::pair<std::uint32_t, Value>> Properties;
    std::optional<std::map<std::uint32_t, std::string>> Dictionary;
  };
  // The bytes of a root stream of the compound file by name, or none.
  using StreamSource = std::function<std::optional<std::vector<std::uint8_t>>(std::string_view name)>;

  explicit DocBinaryFieldProperties(const StreamSource& streams);

  std::optional<std::string> Property(std::string_view name) const;
  std::optional<WordDateTime> Date(std::string_view name) const;

  static std::vector<Section> Sections(std::span<const std::uint8_t> bytes);
  static Section ReadSection(std::span<const std::uint8_t> bytes, std::size_t offset);
  static std::map<std::uint32_t, std::string> ReadDictionary(std::span<const std::uint8_t> bytes, std::size_t offset,
                                                             std::int32_t code_page, const TextEncoding& encoding);
  // UTF-16 for 1200, the code page's encoding, or 1252 for a page that no converter serves.
  static TextEncoding EncodingOf(std::int32_t code_page);
  // A FILETIME (100 ns since 1601, UTC) in the machine's local time; none outside what the clock can show.
  static std::optional<WordDateTime> FileTimeToLocal(std::int64_t file_time);

 private:
  struct NoCase {
    bool operator()(std::string_view a, std::string_view b) const;
  };
  std::map<std::string, std::string, NoCase> texts_;
  std::map<std::string, WordDateTime, NoCase> dates_;
};

}  // namespace orv::viewer
