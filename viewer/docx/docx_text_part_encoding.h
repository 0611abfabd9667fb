#pragma once
// The encoding of a .docx text part (the main document, the notes) that is not UTF-8: UTF-16 by its byte-order
// mark or its first characters, another code page by its XML declaration. The viewer's scanners and block
// readers read UTF-8 only, so such a part is read whole and decoded before it is scanned; its blocks are then
// UTF-8 text that its declaration, rewritten, says is UTF-8.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/encoding/text_encoding.h"

namespace orv::viewer {

class DocxTextPartEncoding {
 public:
  // The bytes of a part's start that Of reads.
  static constexpr std::size_t kHeadBytes = 1024;

  // None for UTF-8: a UTF-8 mark, no declaration, a declaration of UTF-8, or one naming an encoding that no
  // code-page table serves (the part is then read as UTF-8, as before).
  static std::optional<TextEncoding> Of(std::span<const std::uint8_t> head);
  // The whole part as UTF-8: no byte-order mark, and an XML declaration that names UTF-8. Bytes the encoding
  // does not define become U+FFFD.
  static std::vector<std::uint8_t> ToUtf8(const TextEncoding& encoding, std::span<const std::uint8_t> bytes);
  // "UTF-16LE", "UTF-16BE" or "code page 1255": the encoding as messages name it.
  static std::string NameOf(const TextEncoding& encoding);
};

}  // namespace orv::viewer
