#pragma once
// Byte-level XML routines for the fast scanners of the DOCX and ODT readers, which walk the raw UTF-8 of a part
// without building a tree: names are compared as bytes and nothing is decoded or allocated per tag, except
// DecodeAttribute, which calls the XML parser only for values that hold an "&".
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::viewer {

class WordXmlBytes {
 public:
  using Bytes = std::span<const std::uint8_t>;

  // Tab, LF, CR and space.
  static bool IsSpace(std::uint8_t b) { return b == ' ' || b == '\t' || b == '\n' || b == '\r'; }
  // White space, "/" and ">" end a name; "=" does not.
  static bool IsNameEnd(std::uint8_t b) { return IsSpace(b) || b == '/' || b == '>'; }
  // The bytes equal the ASCII name.
  static bool Is(Bytes bytes, std::string_view name);
  // (prefix, local name) split at the first ":"; without one, an empty prefix and the whole name.
  static std::pair<Bytes, Bytes> PrefixOf(Bytes qualified_name);
  // The index of the ">" that ends the tag starting at start, skipping values quoted with " or '; quoted tells
  // whether a quote was met. -1 when the tag does not end (or a quote is not closed) within the bytes.
  static std::ptrdiff_t TagEnd(Bytes bytes, std::size_t start, bool& quoted);
  // An attribute value as written between its quotes, entities and character references resolved as the XML
  // parser resolves them (with its attribute-value normalisation). A value without "&" comes back as it is
  // (invalid UTF-8 replaced by U+FFFD). A value the parser refuses (an undefined entity, a raw "<") is an XmlError.
  static std::string DecodeAttribute(Bytes value);
  // The text between "&" and ";": amp, lt, gt, quot, apos, "#" with decimal digits or "#x" (lower-case x) with
  // hexadecimal ones, up to U+10FFFF and not a surrogate.
  static bool TryDecodeEntity(Bytes name, char32_t& code_point);
  // The qualified name of a root start tag: after the first "<" (from the start when there is none) up to the
  // first white space, "/" or ">" (or the end).
  static std::string_view RootElementName(std::string_view open_tag);
  // The part of an element that a block holds, made whole again (a long element cut into blocks): the head of the
  // element (its start tag and properties; empty when the part starts the element), the part's bytes, and, when
  // the part does not end the element, the end tag of the name the whole starts with.
  static void WholeElement(Bytes head, Bytes part, bool close, std::vector<std::uint8_t>& whole);

  static Bytes AsBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  }
  static std::string_view AsText(Bytes bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
};

}  // namespace orv::viewer
