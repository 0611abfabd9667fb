#pragma once
// How the plain-text and web-archive documents obtain their text encoding: a code page as an encoding, a
// MIME/HTML charset name as a code page, whether the markup scanner can read a page, and Hebrew in decoded text.
// Stateless; every operation may run on any thread.
#include <cstdint>
#include <optional>
#include <string_view>

#include "viewer/encoding/text_encoding.h"

namespace orv::viewer {

class MarkupTextEncoding {
 public:
  // 1200, 1201 and 65001 built in (malformed input replaced, no byte-order mark written); any other page from
  // the code-page table. Throws base::NotSupportedError naming the page when neither serves it.
  static TextEncoding FromCodePage(int32_t code_page);

  // The code page a charset name stands for (trimmed of spaces and quotes, case-insensitive); no value for a
  // blank name or one that no table holds.
  static std::optional<int32_t> CodePageOfCharsetName(std::string_view name);

  // Whether the markup block scanner can read text in the page. Throws as FromCodePage for an unknown page.
  static bool IsScannable(int32_t code_page);

  // True when a UTF-16 unit lies in the Hebrew block U+0590..U+05FF.
  static bool ContainsHebrew(std::u16string_view text);
};

}  // namespace orv::viewer
