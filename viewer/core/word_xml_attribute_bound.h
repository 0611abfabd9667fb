#pragma once
// A filter on the bytes before the XML parser: every start tag keeps its first kMaxAttributes attributes, its first
// kMaxDeclarations namespace declarations and after them those of the namespaces the viewer reads, up to
// kMaxKeptDeclarations in all (KeepsDeclaration), and no attribute whose value passes kMaxValueBytes or that would
// take the tag's attributes past kMaxTagBytes; the rest are dropped. The parser checks each attribute of a tag
// against every other one and each declaration against the others, so the bound keeps that work small whatever the
// input; and a value the parser would refuse no longer costs the whole element. A dropped declaration whose prefix
// an outer element binds to a namespace the viewer reads becomes one of kDroppedNamespace, so that the prefix binds
// to no namespace the viewer reads rather than to the outer one (and past kMaxKeptDeclarations the tag is made one
// the parser refuses). Markup that is no start tag (end tags, comments, CDATA, processing instructions,
// declarations) and text pass as they are. Fed in chunks split anywhere; a tag within the bounds passes without a
// copy.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orv::viewer {

class WordXmlAttributeBound {
 public:
  static constexpr std::size_t kMaxAttributes = 256;
  static constexpr std::size_t kMaxDeclarations = 256;
  static constexpr std::size_t kMaxKeptDeclarations = 4096;
  // Below the parser's own limit of 10,000,000 bytes for one value.
  static constexpr std::size_t kMaxValueBytes = 8u << 20;
  // An attribute name and what lies between it and its value.
  static constexpr std::size_t kMaxNameBytes = 65536;
  // The attributes one start tag keeps (namespace declarations aside): the parser refuses a tag that makes it look
  // ahead past 10,000,000 bytes.
  static constexpr std::size_t kMaxTagBytes = 8u << 20;
  static constexpr std::string_view kDroppedNamespace = "urn:orvanel:dropped-declaration";

  using Sink = std::function<void(std::span<const std::uint8_t>)>;

  // Hands the chunk's bytes on as they go to the parser, in one or more pieces in order: views of the chunk where
  // it passes as it is, else of a buffer of the filter's, each valid while the sink runs. An empty chunk, the end
  // of the input, hands on what is still held back.
  void Filter(std::span<const std::uint8_t> chunk, const Sink& sink);
  // The same in one piece (in a buffer of the filter's, valid until the next call).
  std::span<const std::uint8_t> Filter(std::span<const std::uint8_t> chunk);

  // Whether the nth declaration of one start tag (from 1), of that value as written between its quotes, is kept
  // after `kept` of those before it were; byte-level readers of declarations apply the same rule, so that they
  // see what the parser sees.
  static bool KeepsDeclaration(std::size_t nth, std::size_t kept, std::string_view written_value);
  // The namespace, as written, is of the families the viewer's readers name.
  static bool IsReadFamily(std::string_view written_value);
  // The prefix a declaration of that attribute name binds ("" for the default namespace); none for another name.
  static std::optional<std::string_view> DeclaredPrefix(std::string_view attribute_name);

 private:
  enum class State : std::uint8_t { Text, Open, Markup, ElementName, Tag, AttributeName, BeforeValue, Value, Dropped };
  // The end of a tag or markup at bytes[at] ("<") that passes as it is, one past its last byte; 0 when it does not
  // end within the bytes or needs the byte-by-byte road.
  static std::size_t PassingEnd(std::span<const std::uint8_t> bytes, std::size_t at);
  void Take(std::uint8_t b);
  // The attribute held back is written or dropped.
  void EndAttribute(bool written);
  // The declaration held back is written (kept) or dropped; for a value too long, dropped.
  void EndDeclaration(std::optional<std::string_view> value);
  // The scope of the kept declarations: a tag that passed as it is, the end of a start tag or of an end tag.
  void Passed(std::span<const std::uint8_t> tag);
  void StartTagEnded(bool self_closing);
  void EndTagEnded();
  void Declare(std::string_view prefix, bool read);

  State state_ = State::Text;
  std::vector<std::uint8_t> out_;
  std::vector<std::uint8_t> joined_;  // the pieces of one chunk, for the one-piece Filter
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
  std::size_t declarations_ = 0, kept_declarations_ = 0;
  std::uint8_t quote_ = 0;
  bool slash_ = false;  // the last byte of the start tag's attributes was "/"
  // Open elements, and the kept declarations in scope: per prefix, the depths of its declarations and whether each
  // names a namespace the viewer reads (innermost last), and all of them in the order met, to end them.
  int depth_ = 0;
  struct Binding {
    int Depth;
    bool Read;
  };
  std::unordered_map<std::string, std::vector<Binding>> bindings_;
  std::vector<std::pair<int, std::string>> declared_;
};

}  // namespace orv::viewer
