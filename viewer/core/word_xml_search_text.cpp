/*
 * Turns the XML of ODF blocks into the UTF-16 units, spaces and breaks that a search matcher
 * consumes. The constructor keeps the root start tag and derives its end tag; OpenBlocks wraps a
 * byte range in that pair, so prefixes declared on the root resolve inside a bare slice. FeedOdf
 * walks the nodes with a stack of contexts, and IsHiddenOdf decides from the nearest one whether
 * an element is skipped whole or which context it opens. Text nodes reach the matcher only while
 * that nearest context is a paragraph. Readers point into this object's tag strings and the
 * caller's bytes, so both must outlive them.
 */
#include "viewer/core/word_xml_search_text.h"

#include <limits>
#include <vector>

#include "base/errors.h"
#include "viewer/core/word_xml_bytes.h"

namespace orv::viewer {
namespace {

bool IsOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  for (const auto n : names) {
    if (name == n) return true;
  }
  return false;
}

// text:c: an integer with optional sign and surrounding white space; absent, unreadable or below 1 is 1.
std::int64_t SpaceCount(std::optional<std::string_view> value) {
  if (!value) return 1;
  std::string_view v = *value;
  const auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!v.empty() && is_space(v.front())) v.remove_prefix(1);
  while (!v.empty() && is_space(v.back())) v.remove_suffix(1);
  bool negative = false;
  if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
    negative = v.front() == '-';
    v.remove_prefix(1);
  }
  // A blank value or a lone sign has nothing left here.
  if (v.empty()) return 1;
  std::int64_t n = 0;
  for (const char c : v) {
    if (c < '0' || c > '9') return 1;
    n = n * 10 + (c - '0');
    // Tested after each digit, so n is at most 2^31 before the next multiplication and a long
    // digit string cannot overflow the int64. 2147483648 itself passes here and becomes 1 below.
    if (n > std::numeric_limits<std::int32_t>::max() + std::int64_t{1}) return 1;
  }
  if (negative || n < 1 || n > std::numeric_limits<std::int32_t>::max()) return 1;
  return n;
}

// n spaces. Past the needle's length more spaces cannot change the state, except for a needle of spaces alone,
// whose hits and state follow by arithmetic; so a huge text:c costs no more than a small one.
void FeedSpaces(WordDocumentSearchMatcher& m, std::int64_t n) {
  const std::int64_t length = m.NeedleLength();
  const std::int64_t direct = std::min<std::int64_t>(n, length + 1);
  for (std::int64_t i = 0; i < direct; ++i) m.FeedSpace();
  const std::int64_t rest = n - direct;
  if (rest <= 0 || length == 0) return;
  const std::u16string& needle = m.Needle();
  if (needle.find_first_not_of(u' ') != std::u16string::npos) return;
  // State counts the units of the needle matched so far. With a needle of two spaces, n = 7 and
  // State 1 after the three direct feeds, rest is 4 and total 5: two more hits, and State stays 1.
  const std::int64_t total = m.State + rest;
  m.HitCount = static_cast<std::int32_t>(
      std::min<std::int64_t>(m.HitCount + total / length, std::numeric_limits<std::int32_t>::max()));
  m.State = static_cast<std::int32_t>(total % length);
}

// Paragraph text: runs of tab, LF, CR and space feed one space (none while one is pending).
void FeedCollapsed(std::string_view text, WordDocumentSearchMatcher& m, bool& pending_space) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const std::uint8_t b = *p;
    if (b < 0x80) {
      ++p;
      if (WordXmlBytes::IsSpace(b)) {
        if (!pending_space) m.FeedSpace();
        pending_space = true;
      } else {
        pending_space = false;
        m.FeedUnit(b);
      }
      continue;
    }
    // The parser hands out well-formed UTF-8.
    char32_t cp;
    int extra;
    if (b >= 0xF0) {
      cp = b & 0x07;
      extra = 3;
    } else if (b >= 0xE0) {
      cp = b & 0x0F;
      extra = 2;
    } else {
      cp = b & 0x1F;
      extra = 1;
    }
    ++p;
    for (int i = 0; i < extra && p < end; ++i, ++p) cp = (cp << 6) | (*p & 0x3F);
    pending_space = false;  // points and cantillation marks too; the matcher skips them
    if (cp < 0x10000) {
      m.FeedUnit(static_cast<char16_t>(cp));
    } else {
      // Code points above the 16-bit range go in as a surrogate pair, because the needle is
      // UTF-16. U+1F600 leaves 0xF600, which gives 0xD83D and then 0xDE00.
      cp -= 0x10000;
      m.FeedUnit(static_cast<char16_t>(0xD800 + (cp >> 10)));
      m.FeedUnit(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
  }
}

}  // namespace

WordXmlSearchText::WordXmlSearchText(std::string_view root_start_tag)
    : root_start_tag_(root_start_tag),
      root_end_tag_("</" + std::string(WordXmlBytes::RootElementName(root_start_tag)) + ">") {
  // Reads the bare tag pair to its end so that a malformed root tag throws while the object is
  // being built, not at the first search.
  WordXmlReader reader({WordXmlBytes::AsBytes(root_start_tag_), WordXmlBytes::AsBytes(root_end_tag_)},
                       BlockSettings());
  while (reader.Read()) {
  }
}

WordXmlSearchText::~WordXmlSearchText() = default;

std::string_view WordXmlSearchText::RootName() const {
  // Drops the leading "</" and the closing ">": "</a:b>" gives "a:b". The view points into
  // root_end_tag_ and lives as long as this object.
  return std::string_view(root_end_tag_).substr(2, root_end_tag_.size() - 3);
}

WordXmlReaderSettings WordXmlSearchText::BlockSettings() {
  // ignoreWhitespace stays off, since a white space node between two spans is a real space between
  // words.
  WordXmlReaderSettings settings;
  settings.tolerant = true;
  settings.checkCharacters = false;
  settings.ignoreComments = true;
  settings.ignoreProcessingInstructions = true;
  settings.fragment = true;
  return settings;
}

WordXmlReader WordXmlSearchText::OpenBlocks(std::span<const std::uint8_t> bytes, std::size_t offset,
                                            std::size_t count) const {
  // Testing offset first keeps the subtraction from wrapping, and comparing count with the
  // remainder avoids overflow in offset + count. For 10 bytes, offset 10 with count 0 gives an
  // empty fragment, while offset 8 with count 3 throws.
  if (offset > bytes.size() || count > bytes.size() - offset) {
    throw base::ArgumentOutOfRangeError("count", "Search text: the blocks lie outside the bytes.");
  }
  return WordXmlReader({WordXmlBytes::AsBytes(root_start_tag_), bytes.subspan(offset, count),
                        WordXmlBytes::AsBytes(root_end_tag_)},
                       BlockSettings());
}

void WordXmlSearchText::FeedOdf(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t count,
                                WordDocumentSearchMatcher& matcher, bool include_notes) const {
  WordXmlReader reader = OpenBlocks(bytes, offset, count);
  struct Context {
    int depth;
    std::uint16_t code;
  };
  // Only elements with a context of their own are pushed, so a span inside a paragraph is judged,
  // and its text fed, under that paragraph's entry.
  std::vector<Context> contexts;
  int open_paragraphs = 0;
  bool pending_space = false;
  std::array<char, 32> buffer;
  const auto in_paragraph = [&] {
    return open_paragraphs > 0 && !contexts.empty() && contexts.back().code == kParagraph;
  };
  while (reader.Read()) {
    switch (reader.NodeType()) {
      case WordXmlNodeType::Element: {
        const std::string_view ns = reader.NamespaceUri();
        const bool is_text = ns == kOdfTextNamespace;
        const std::string_view name = AsciiName(reader.LocalName(), buffer);
        std::uint16_t context = 0;
        if (IsHiddenOdf(contexts.empty() ? 0 : contexts.back().code, is_text, ns == kOdfDrawingNamespace, name,
                        ns == kOdfTableNamespace, context)) {
          // The skip also consumes the end tag, so the EndElement case does not see it. That is
          // why this happens before anything is pushed or counted.
          reader.SkipSubtree();
          break;
        }
        const bool empty = reader.IsEmptyElement();
        // An element written empty gets no EndElement, so its entry would stay on the stack and
        // misjudge what follows; open_paragraphs is guarded likewise.
        const bool pushed = context != 0 && !empty;
        if (pushed) contexts.push_back({reader.Depth(), context});
        if (is_text) {
          if (name == "p" || name == "h") {
            matcher.Break();
            if (!empty) ++open_paragraphs;
          } else if (name == "s") {
            // Spaces from text:s and text:tab bypass pending_space: "a " followed by a text:s with
            // a count of 3 feeds four spaces.
            FeedSpaces(matcher, SpaceCount(reader.Attribute(kOdfTextNamespace, "c")));
          } else if (name == "tab") {
            matcher.FeedSpace();
          } else if (name == "line-break") {
            matcher.Break();
          } else if (name == "note-citation" || name == "tracked-changes") {
            reader.SkipSubtree();
          } else if (name == "note-body" && !include_notes) {
            // The skip swallows the end tag that would have popped this entry. Left on the stack,
            // it would keep the rest of the surrounding paragraph from being fed.
            if (pushed) contexts.pop_back();
            reader.SkipSubtree();
          }
        } else if (ns == kOdfOfficeNamespace && name == "annotation") {
          // Directly under a paragraph context IsHiddenOdf has already dropped an annotation,
          // being neither text nor drawing; this catches those elsewhere, such as in a note body
          // or list.
          reader.SkipSubtree();
        }
        break;
      }
      case WordXmlNodeType::EndElement: {
        // The depth identifies the element that pushed the entry, so end tags of deeper elements
        // without a context leave the stack alone.
        if (!contexts.empty() && contexts.back().depth == reader.Depth()) contexts.pop_back();
        if (reader.NamespaceUri() == kOdfTextNamespace && (reader.LocalName() == "p" || reader.LocalName() == "h")) {
          if (open_paragraphs > 0) --open_paragraphs;
          matcher.Break();
        }
        break;
      }
      case WordXmlNodeType::Text:
      case WordXmlNodeType::CData:
      case WordXmlNodeType::SignificantWhitespace:
        if (in_paragraph()) FeedCollapsed(reader.Value(), matcher, pending_space);
        break;
      case WordXmlNodeType::Whitespace:
        if (in_paragraph()) {
          if (!pending_space) matcher.FeedSpace();
          pending_space = true;
        }
        break;
      default: break;
    }
  }
}

bool WordXmlSearchText::IsDrawnShapeOdf(bool is_drawing, std::string_view local_name, std::uint16_t& context) {
  context = 0;
  if (!is_drawing) return false;
  if (IsOneOf(local_name, {"custom-shape", "rect", "ellipse", "circle", "line", "polygon", "polyline", "path",
                           "connector", "measure", "caption", "regular-polygon"})) {
    context = kDrawnShape;
    return true;
  }
  if (local_name == "g") {
    context = kShapeGroup;
    return true;
  }
  return false;
}

bool WordXmlSearchText::IsHiddenOdf(std::uint16_t parent_context, bool is_text, bool is_drawing,
                                    std::string_view local_name, bool is_table, std::uint16_t& context) {
  context = 0;
  // Paragraphs are settled before the parent switch: visible everywhere except directly in a frame
  // or shape group. A paragraph inside a text box therefore opens a fresh paragraph context, and
  // its text is fed although the box sits in another paragraph.
  if (is_text && (local_name == "p" || local_name == "h")) {
    context = kParagraph;
    return parent_context == kFrame || parent_context == kShapeGroup;
  }
  if (is_text && local_name == "note-body") context = kNoteBody;
  std::uint16_t parent = parent_context;
  // Every context constant has 1 in its low byte, so a zero there means no context at all.
  if ((parent & 0xFF) == 0) {
    if (!is_drawing) return false;
    parent = kParagraph;  // drawing content outside any context is judged as if in a paragraph
  }
  std::uint16_t own = 0;
  switch (parent) {
    case kParagraph:
      if (is_text) return IsOneOf(local_name, {"ruby-text", "hidden-text", "hidden-paragraph"});
      if (is_drawing) {
        // Leaves the context at 0, so the link's content is still judged as the paragraph's own.
        if (local_name == "a") return false;
        if (local_name == "frame") {
          context = kFrame;
          return false;
        }
        if (IsDrawnShapeOdf(true, local_name, own)) {
          context = own;
          return false;
        }
      }
      return true;
    case kFrame:
      if (is_drawing && local_name == "text-box") {
        context = kTextBox;
        return false;
      }
      // Only the text box of a frame is searched. A picture or a title beside it is hidden, so
      // alternative descriptions produce no hits.
      return true;
    case kTextBox:
      if ((is_text && (local_name == "list" || local_name == "section")) || (is_table && local_name == "table")) {
        context = kListSectionOrTable;
        return false;
      }
      return true;
    case kNoteBody: return false;
    case kDrawnShape:
      if (is_text && local_name == "list") {
        context = kListSectionOrTable;
        return false;
      }
      return true;
    case kShapeGroup:
      // A group's frames show their pictures and text boxes as the body's frames do.
      if (is_drawing && local_name == "frame") {
        context = kFrame;
        return false;
      }
      if (IsDrawnShapeOdf(is_drawing, local_name, own)) {
        context = own;
        return false;
      }
      return true;
    // Rows, cells and list items pass with context 0 and inherit the enclosing entry; their loose
    // text is still not fed until a paragraph opens.
    default: return false;  // lists, sections and tables, and kinds this walk does not make
  }
}

bool WordXmlSearchText::IsWordprocessing(std::string_view namespace_uri) {
  return namespace_uri == "http://schemas.openxmlformats.org/wordprocessingml/2006/main" ||
         namespace_uri == "http://purl.oclc.org/ooxml/wordprocessingml/main";
}

bool WordXmlSearchText::IsOn(std::optional<std::string_view> value) {
  return value && (*value == "1" || *value == "true" || *value == "on");
}

// The result views the buffer or a literal, not the reader's memory, so it stays valid across
// SkipSubtree but is overwritten by the next call with the same buffer.
std::string_view WordXmlSearchText::AsciiName(std::string_view name, std::array<char, 32>& buffer) {
  if (name.size() > buffer.size()) return "?";
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (static_cast<unsigned char>(name[i]) >= 0x80) return "?";
    buffer[i] = name[i];
  }
  return {buffer.data(), name.size()};
}

}  // namespace orv::viewer
