#pragma once
// A filter on the bytes before the XML parser: every start tag keeps its first kMaxAttributes attributes and all
// its namespace declarations, and no attribute whose value passes kMaxValueBytes or that would take the tag's
// attributes past kMaxTagBytes; the rest are dropped. The parser
// checks each attribute of a tag against every other one, so the bound keeps that check small whatever the input;
// and a value the parser would refuse no longer costs the whole element. Markup that is no start tag (end tags,
// comments, CDATA, processing instructions, declarations) and text pass as they are. Fed in chunks split anywhere.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orv::viewer {

class WordXmlAttributeBound {
 public:
  static constexpr std::size_t kMaxAttributes = 256;
  // Below the parser's own limit of 10,000,000 bytes for one value.
  static constexpr std::size_t kMaxValueBytes = 8u << 20;
  // An attribute name and what lies between it and its value.
  static constexpr std::size_t kMaxNameBytes = 65536;
  // The attributes one start tag keeps (namespace declarations aside): the parser refuses a tag that makes it look
  // ahead past 10,000,000 bytes.
  static constexpr std::size_t kMaxTagBytes = 8u << 20;

  // The chunk's bytes as they go on to the parser (in a buffer of the filter's, valid until the next call); an
  // empty chunk, the end of the input, gives what is still held back.
  std::span<const std::uint8_t> Filter(std::span<const std::uint8_t> chunk);

 private:
  enum class State : std::uint8_t { Text, Open, Markup, ElementName, Tag, AttributeName, BeforeValue, Value, Dropped };
  void Take(std::uint8_t b);
  // The attribute held back is written or dropped.
  void EndAttribute(bool written);

  State state_ = State::Text;
  std::vector<std::uint8_t> out_;
  // Markup that is no start tag: its first bytes (to tell "<!--" and "<![CDATA[" from other declarations), the
  // bytes that end it and how many of them have been met.
  std::string markup_start_;
  std::string markup_end_;
  std::size_t markup_matched_ = 0;
  bool deciding_ = false;  // the first bytes of a "<!" construct are still coming
  // The attribute being read, held back until it is known to be written.
  std::vector<std::uint8_t> held_;
  std::size_t attributes_ = 0;
  std::size_t attribute_bytes_ = 0;  // of the tag's attributes written
  std::uint8_t quote_ = 0;
};

}  // namespace orv::viewer
