#pragma once
// How the plain-text and web-archive documents obtain their text encoding: a code page as an encoding, a
// MIME/HTML charset name as a code page, whether the markup scanner can read a page, and Hebrew in decoded text.
// Stateless; every operation may run on any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "viewer/encoding/text_encoding.h"

namespace orv::viewer {

// How a plain-text file is to be decoded: a description of the decision, the code page, and the length of the
// byte-order mark that decoding starts after.
struct PlainTextEncoding {
  std::string Description;
  int32_t CodePage = 0;
  int32_t BomLength = 0;
  bool operator==(const PlainTextEncoding&) const = default;
};

class MarkupTextEncoding {
 public:
  // The encoding of an undeclared plain-text file from its first bytes (at least min(file_length, 131,076)),
  // windows-1255 when nothing decides; always a page the markup scanner can read, the fallback aside. The
  // description is "uchardet NAME (0.99)" for a universal-detector answer, else the reason's name. The
  // detector's argument errors propagate.
  static PlainTextEncoding DetectPlainText(std::span<const uint8_t> prefix, int64_t file_length);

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
