#pragma once
// HTML character references ("&amp;", "&#x6A;", "&notin;", the legacy "&copy" without ";"), decoded as the HTML
// standard's tokenizer decodes them, in text and in attribute values. The one decoder of the project: the
// sanitizer tests the values it decodes, so it must see exactly what a browser will.
#include <cstddef>
#include <string>
#include <string_view>

namespace orv::base {

class HtmlEntities {
 public:
  enum class Context {
    Text,       // element content
    Attribute,  // an attribute value: a legacy name followed by "=" or an ASCII letter or digit stays as written
  };

  // What one reference at text[at] (an "&") stands for: Count code points (1 or 2) and the Length of the text it
  // takes; Length 0 when none starts there and the "&" stays as written.
  struct Reference {
    char32_t CodePoints[2] = {0, 0};
    int Count = 0;
    std::size_t Length = 0;
  };

  // Numeric references: 0, surrogates and values past U+10FFFF give U+FFFD, 0x80-0x9F the windows-1252 character
  // of that byte; a missing ";" is tolerated. Named ones take the longest name of the table.
  static Reference Match(std::string_view text, std::size_t at, Context context);
  static Reference Match(std::u16string_view text, std::size_t at, Context context);

  // The text with every reference decoded. Invalid UTF-8 outside references is kept as it is.
  static std::string Decode(std::string_view text, Context context);
  static std::u16string Decode(std::u16string_view text, Context context);

  // The named table: 2,231 names, 2,125 with ";" and 106 legacy forms without.
  static std::size_t NamedCount();
  static std::size_t NamedWithSemicolonCount();
};

}  // namespace orv::base
