/*
 * Decides from the first bytes of a text part whether it has to be decoded, and rewrites such a
 * part as UTF-8. Byte-order marks and a leading "<" in UTF-16 are tested first; only without them
 * is the XML declaration read, as single-byte text. ToUtf8 then swaps the declaration along with
 * the bytes, so that the two agree.
 */
#include "viewer/docx/docx_text_part_encoding.h"

#include <algorithm>

#include "viewer/encoding/markup_text_encoding.h"

namespace orv::viewer {
namespace {

bool IsXmlSpace(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view AsText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The value of the XML declaration's encoding pseudo-attribute, when the part opens with a declaration.
std::optional<std::string_view> DeclaredEncoding(std::string_view head) {
  std::size_t at = 0;
  while (at < head.size() && IsXmlSpace(static_cast<std::uint8_t>(head[at]))) ++at;
  if (head.substr(at, 5) != "<?xml") return std::nullopt;
  const std::size_t end = head.find("?>", at);
  const std::string_view declaration = head.substr(at, end == std::string_view::npos ? head.size() - at : end - at);
  const std::size_t name = declaration.find("encoding");
  if (name == std::string_view::npos) return std::nullopt;
  // 8 is the length of "encoding"; white space may stand on either side of the "=", so encoding =
  // "x" is read too.
  std::size_t i = name + 8;
  while (i < declaration.size() && IsXmlSpace(static_cast<std::uint8_t>(declaration[i]))) ++i;
  if (i >= declaration.size() || declaration[i] != '=') return std::nullopt;
  ++i;
  while (i < declaration.size() && IsXmlSpace(static_cast<std::uint8_t>(declaration[i]))) ++i;
  if (i >= declaration.size() || (declaration[i] != '"' && declaration[i] != '\'')) return std::nullopt;
  // The value ends at the same kind of quote that opened it; without one inside the head no
  // encoding is taken as declared.
  const std::size_t close = declaration.find(declaration[i], i + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return declaration.substr(i + 1, close - i - 1);
}

}  // namespace

std::optional<TextEncoding> DocxTextPartEncoding::Of(std::span<const std::uint8_t> head) {
  const auto starts = [&](std::initializer_list<std::uint8_t> bytes) {
    return head.size() >= bytes.size() && std::equal(bytes.begin(), bytes.end(), head.begin());
  };
  // Comes before the declaration is looked at: a part with this mark stays UTF-8 whatever its
  // declaration names.
  if (starts({0xEF, 0xBB, 0xBF})) return std::nullopt;
  // A mark, or "<" as the first character of an unmarked part.
  if (starts({0xFF, 0xFE}) || starts({'<', 0})) return MarkupTextEncoding::FromCodePage(1200);
  if (starts({0xFE, 0xFF}) || starts({0, '<'})) return MarkupTextEncoding::FromCodePage(1201);
  // The search stops at kHeadBytes even if the caller passes more, and the minimum keeps first()
  // within a shorter part.
  const std::optional<std::string_view> name = DeclaredEncoding(AsText(head.first(std::min(head.size(), kHeadBytes))));
  if (!name) return std::nullopt;
  const std::optional<std::int32_t> page = MarkupTextEncoding::CodePageOfCharsetName(*name);
  if (!page || *page == 65001) return std::nullopt;
  try {
    return MarkupTextEncoding::FromCodePage(*page);
  } catch (const std::exception&) {
    return std::nullopt;  // a page ICU lacks: read as before
  }
}

std::vector<std::uint8_t> DocxTextPartEncoding::ToUtf8(const TextEncoding& encoding,
                                                       std::span<const std::uint8_t> bytes) {
  std::string text = encoding.DecodeToUtf8(bytes);
  std::string_view rest = text;
  // A mark left in place would stand before the declaration and hide it from the test below.
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  std::string out;
  if (rest.starts_with("<?xml")) {
    // The declaration names the encoding the bytes had; the decoded text is UTF-8.
    const std::size_t end = rest.find("?>");
    // A declaration that is never closed stays in the text as it is.
    if (end != std::string_view::npos) {
      out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
      rest.remove_prefix(end + 2);
    }
  }
  out += rest;
  return std::vector<std::uint8_t>(out.begin(), out.end());
}

std::string DocxTextPartEncoding::NameOf(const TextEncoding& encoding) {
  switch (encoding.EncodingKind()) {
    case TextEncoding::Kind::kUtf16LittleEndian:
      return "UTF-16LE";
    case TextEncoding::Kind::kUtf16BigEndian:
      return "UTF-16BE";
    default:
      return "code page " + std::to_string(encoding.CodePage());
  }
}

}  // namespace orv::viewer
