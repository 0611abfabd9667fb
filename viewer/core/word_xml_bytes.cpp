/*
 * Finds names, tag ends and references directly in raw UTF-8 bytes, handing out views and indexes
 * into the caller's buffer where it can. The scanning routines expect the caller to have located
 * the piece to look at. Only attribute values with an "&" go through the full XML reader.
 */
#include "viewer/core/word_xml_bytes.h"

#include <cstring>

#include "base/utf.h"
#include "viewer/core/word_xml_reader.h"

namespace orv::viewer {

bool WordXmlBytes::Is(Bytes bytes, std::string_view name) {
  // The sizes are compared first, so memcmp stays within both buffers, and it is skipped for an
  // empty name, whose data pointer may be null.
  return bytes.size() == name.size() && (name.empty() || std::memcmp(bytes.data(), name.data(), name.size()) == 0);
}

std::pair<WordXmlBytes::Bytes, WordXmlBytes::Bytes> WordXmlBytes::PrefixOf(Bytes qualified_name) {
  for (std::size_t i = 0; i < qualified_name.size(); ++i) {
    if (qualified_name[i] == ':') return {qualified_name.first(i), qualified_name.subspan(i + 1)};
  }
  return {Bytes(), qualified_name};
}

std::ptrdiff_t WordXmlBytes::TagEnd(Bytes bytes, std::size_t start, bool& quoted) {
  quoted = false;
  for (std::size_t i = start; i < bytes.size(); ++i) {
    const std::uint8_t b = bytes[i];
    if (b == '>') return static_cast<std::ptrdiff_t>(i);
    if (b == '"' || b == '\'') {
      quoted = true;
      // Searches for the same kind of quote that opened the value, so a ">" or the other quote
      // inside it is passed over. The loop's own increment then steps past the closing quote.
      const void* close = std::memchr(bytes.data() + i + 1, b, bytes.size() - i - 1);
      if (close == nullptr) return -1;
      i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(close) - bytes.data());
    }
  }
  return -1;
}

std::string WordXmlBytes::DecodeAttribute(Bytes value) {
  const std::string_view text = AsText(value);
  if (text.find('&') == std::string_view::npos) {
    if (base::IsValidUtf8(text)) return std::string(text);
    // The round trip through UTF-16 is what puts U+FFFD in place of malformed bytes.
    return base::Utf16ToUtf8(base::Utf8ToUtf16(text));
  }
  // A one-attribute document, so that the parser resolves every reference as it would in place.
  std::string doc = "<a b=\"";
  doc.reserve(text.size() + 16);
  for (const char c : text) {
    // The value may have stood between single quotes, where a raw double quote is allowed; here it
    // would end the attribute b too early.
    if (c == '"') {
      doc += "&quot;";
    } else {
      doc += c;
    }
  }
  doc += "\"/>";
  WordXmlReader reader(AsBytes(doc), WordXmlReaderSettings{});
  while (reader.Read()) {
    if (reader.NodeType() == WordXmlNodeType::Element) {
      const auto b = reader.Attribute({}, "b");
      return b ? std::string(*b) : std::string();
    }
  }
  return {};
}

bool WordXmlBytes::TryDecodeEntity(Bytes name, char32_t& code_point) {
  if (name.empty()) return false;
  if (name[0] == '#') {
    const bool hex = name.size() > 1 && name[1] == 'x';
    const std::size_t first = hex ? 2 : 1;
    // "#" and "#x" have no digits and are refused.
    if (first >= name.size()) return false;
    std::uint32_t value = 0;
    for (std::size_t i = first; i < name.size(); ++i) {
      const std::uint8_t c = name[i];
      std::uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (hex && c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (hex && c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return false;
      }
      value = value * (hex ? 16 : 10) + digit;
      // Checking after each digit also keeps the 32-bit value from wrapping: the largest accepted
      // value times 16 plus 15 is 0x10FFFFF.
      if (value > 0x10FFFF) return false;
    }
    if (value >= 0xD800 && value <= 0xDFFF) return false;
    code_point = value;
    return true;
  }
  static constexpr struct {
    std::string_view name;
    char32_t value;
  } kPredefined[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  for (const auto& entity : kPredefined) {
    if (Is(name, entity.name)) {
      code_point = entity.value;
      return true;
    }
  }
  return false;
}

std::string_view WordXmlBytes::RootElementName(std::string_view open_tag) {
  const std::size_t lt = open_tag.find('<');
  const std::size_t start = lt == std::string_view::npos ? 0 : lt + 1;
  std::size_t end = start;
  while (end < open_tag.size() && !IsNameEnd(static_cast<std::uint8_t>(open_tag[end]))) ++end;
  return open_tag.substr(start, end - start);
}

void WordXmlBytes::WholeElement(Bytes head, Bytes part, bool close, std::vector<std::uint8_t>& whole) {
  whole.assign(head.begin(), head.end());
  whole.insert(whole.end(), part.begin(), part.end());
  if (!close) return;
  // The end tag needs a name, which can be read only when the joined bytes begin with a start tag.
  if (whole.empty() || whole[0] != '<') return;
  const std::string end_tag = "</" + std::string(RootElementName(AsText(whole))) + ">";
  // "</" and ">" alone make three characters, so a longer string means that a name was found.
  if (end_tag.size() > 3) whole.insert(whole.end(), end_tag.begin(), end_tag.end());
}

}  // namespace orv::viewer
