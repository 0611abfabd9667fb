/*
 * Reads the raw bytes of OpenDocument XML in one pass, without building a tree, and feeds a search
 * matcher the characters, spaces and breaks that are shown. Scan splits the bytes into text,
 * entities and tags. Between blocks it keeps a stack of frames to decide which start tag begins a
 * block, and inside one it hands start tags to StartTagInside and text to FeedText. Contexts,
 * style states, repeated cells and namespace declarations are stacked by element depth and dropped
 * at the end tag of the same depth. What is fed goes through Unit, Space and Break, so that an
 * open repeated cell can record it and Repeat can play it back. Scan resets this state at its
 * start, while the answers about styles stay cached until SetStyleHiding is called.
 */
#include "viewer/odt/odt_search_text_scanner.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <exception>

#include "viewer/core/word_xml_attribute_bound.h"
#include "viewer/core/word_xml_bytes.h"
#include "viewer/core/word_xml_search_text.h"
#include "viewer/core/word_xml_start_tag.h"
#include "viewer/odt/odt_invariant_number.h"
#include "viewer/odt/odt_namespaces.h"

namespace orv::viewer {
namespace {

using Bytes = std::span<const std::uint8_t>;
using Outside = OdtSearchTextScanner::Outside;
using Frame = OdtSearchTextScanner::Frame;

// Zero is left free: it stands for a namespace that is none of these, or for a prefix that does
// not resolve.
constexpr std::uint8_t kTextCode = 1, kOfficeCode = 2, kDrawCode = 3, kTableCode = 4;

struct OutsideName {
  std::uint8_t Namespace;
  std::string_view Local;
  Outside Kind;
};

// The elements known between blocks. A name not listed here is Outside::Other, and Scan then skips
// it with everything inside it, so an element left out of this table is not searched.
constexpr OutsideName kOutsideNames[] = {
    {kTextCode, "p", Outside::BlockElement},
    {kTextCode, "h", Outside::BlockElement},
    {kTableCode, "table", Outside::BlockElement},
    {kDrawCode, "frame", Outside::BlockElement},
    {kDrawCode, "custom-shape", Outside::BlockElement},
    {kDrawCode, "rect", Outside::BlockElement},
    {kDrawCode, "ellipse", Outside::BlockElement},
    {kDrawCode, "circle", Outside::BlockElement},
    {kDrawCode, "line", Outside::BlockElement},
    {kDrawCode, "polygon", Outside::BlockElement},
    {kDrawCode, "polyline", Outside::BlockElement},
    {kDrawCode, "path", Outside::BlockElement},
    {kDrawCode, "connector", Outside::BlockElement},
    {kDrawCode, "measure", Outside::BlockElement},
    {kDrawCode, "caption", Outside::BlockElement},
    {kDrawCode, "regular-polygon", Outside::BlockElement},
    {kDrawCode, "g", Outside::BlockElement},
    {kDrawCode, "a", Outside::BlockElement},
    {kDrawCode, "control", Outside::BlockElement},
    {kTextCode, "list", Outside::List},
    {kTextCode, "list-item", Outside::ListItem},
    {kTextCode, "list-header", Outside::ListItem},
    {kTextCode, "section", Outside::Container},
    {kTextCode, "numbered-paragraph", Outside::Container},
    {kTextCode, "table-of-content", Outside::IndexElement},
    {kTextCode, "alphabetical-index", Outside::IndexElement},
    {kTextCode, "illustration-index", Outside::IndexElement},
    {kTextCode, "table-index", Outside::IndexElement},
    {kTextCode, "object-index", Outside::IndexElement},
    {kTextCode, "user-index", Outside::IndexElement},
    {kTextCode, "bibliography", Outside::IndexElement},
    {kTextCode, "index-body", Outside::IndexBody},
    {kTextCode, "index-title", Outside::Container},
};

std::uint8_t ClassifyNamespace(std::string_view uri) {
  if (uri == odt_ns::kText) return kTextCode;
  if (uri == odt_ns::kOffice) return kOfficeCode;
  if (uri == odt_ns::kDraw) return kDrawCode;
  if (uri == odt_ns::kTable) return kTableCode;
  return 0;
}

std::string_view Text(Bytes bytes) { return WordXmlBytes::AsText(bytes); }

// The first occurrence of `what` in bytes[from..), or npos.
std::size_t Find(Bytes bytes, std::size_t from, std::string_view what) {
  const std::string_view text = Text(bytes);
  return from > text.size() ? std::string_view::npos : text.find(what, from);
}

// A decimal integer with optional surrounding white space and sign; none otherwise or outside int64.
std::optional<std::int64_t> ParseInteger(std::string_view text) {
  while (!text.empty() && WordXmlBytes::IsSpace(static_cast<std::uint8_t>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && WordXmlBytes::IsSpace(static_cast<std::uint8_t>(text.back()))) text.remove_suffix(1);
  // std::from_chars accepts a minus sign but no plus sign, so the plus is taken off first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing characters: "3x" parses as 3 but leaves the "x", so it is no
  // number.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

OdtSearchTextScanner::OdtSearchTextScanner(std::string_view root_start_tag)
    : scope_(ClassifyNamespace, root_start_tag) {
  // Between blocks a prefix the part does not declare stands for its namespace, as for the block scanner.
  const WordXmlStartTag root(root_start_tag);
  // The office prefix is not listed because kOutsideNames has no entry in that namespace.
  for (const auto& [prefix, uri] : {std::pair<std::string_view, std::string_view>{"text", odt_ns::kText},
                                    {"table", odt_ns::kTable}, {"draw", odt_ns::kDraw}}) {
    if (!root.NamespaceOf(prefix)) unbound_.push_back({std::string(prefix), ClassifyNamespace(uri)});
  }
}

Outside OdtSearchTextScanner::ClassifyOutside(Bytes name) const {
  const auto [prefix, local] = WordXmlBytes::PrefixOf(name);
  std::uint8_t ns = scope_.Resolve(prefix);
  if (ns == 0 && !scope_.HasInnerDeclarations()) {
    for (const auto& [unbound, code] : unbound_)
      if (WordXmlBytes::Is(prefix, unbound)) ns = code;
  }
  if (ns == 0) return Outside::Other;
  const std::string_view text = Text(local);
  for (const OutsideName& known : kOutsideNames)
    if (known.Namespace == ns && known.Local == text) return known.Kind;
  return Outside::Other;
}

std::uint8_t OdtSearchTextScanner::NamespaceOf(Bytes qualified_name) const {
  return scope_.Resolve(WordXmlBytes::PrefixOf(qualified_name).first);
}

// A count that is missing, malformed or below 1 means one space, so "0" gives 1 and "3" gives 3.
// The cap is applied in 64 bits, before the narrowing, and keeps a huge count from flooding the
// matcher.
std::int32_t OdtSearchTextScanner::SpaceCount(Bytes a) const {
  const std::optional<std::string> value = Attribute(a, kTextCode, "c");
  const std::optional<std::int64_t> count = value ? ParseInteger(*value) : std::nullopt;
  if (!count || *count < 1) return 1;
  return static_cast<std::int32_t>(std::min<std::int64_t>(*count, kMaxSpaces));
}

// Walks the attributes by hand and returns the first one with the wanted local name in the wanted
// namespace. Malformed syntax ends the walk with no value. The tag's own xmlns declarations must
// already be in scope_, since the prefix of each candidate is resolved there.
std::optional<std::string> OdtSearchTextScanner::Attribute(Bytes a, std::uint8_t ns, std::string_view wanted) const {
  std::size_t i = 0, counted = 0;
  while (i < a.size()) {
    while (i < a.size() && WordXmlBytes::IsSpace(a[i])) ++i;
    if (i >= a.size() || a[i] == '/') return std::nullopt;
    const std::size_t name_start = i;
    while (i < a.size() && a[i] != '=' && !WordXmlBytes::IsSpace(a[i])) ++i;
    const Bytes name = a.subspan(name_start, i - name_start);
    while (i < a.size() && WordXmlBytes::IsSpace(a[i])) ++i;
    if (i >= a.size() || a[i] != '=') return std::nullopt;
    ++i;
    while (i < a.size() && WordXmlBytes::IsSpace(a[i])) ++i;
    if (i >= a.size() || (a[i] != '"' && a[i] != '\'')) return std::nullopt;
    const std::uint8_t quote = a[i++];
    const std::size_t value_start = i;
    while (i < a.size() && a[i] != quote) ++i;
    if (i >= a.size()) return std::nullopt;
    const Bytes value = a.subspan(value_start, i - value_start);
    ++i;
    // Past the XML parser's bound the renderer reads no attribute, nor does the search.
    if (!WordXmlBytes::AsText(name).starts_with("xmlns") && ++counted > WordXmlAttributeBound::kMaxAttributes)
      return std::nullopt;
    const auto [prefix, local] = WordXmlBytes::PrefixOf(name);
    // An attribute without a prefix is in no namespace, even where a default namespace is
    // declared, so it cannot match.
    if (prefix.empty() || !WordXmlBytes::Is(local, wanted) || scope_.Resolve(prefix) != ns) continue;
    // Without an ampersand there is nothing to decode, and the raw bytes are the value.
    if (std::find(value.begin(), value.end(), '&') == value.end()) return std::string(Text(value));
    try {
      return WordXmlBytes::DecodeAttribute(value);
    } catch (const std::exception&) {
      // A value that cannot be decoded counts as an absent attribute, and the scan goes on.
      return std::nullopt;
    }
  }
  return std::nullopt;
}

void OdtSearchTextScanner::SetStyleHiding(StyleHiding hiding) {
  // The cached answers came from the previous callbacks, so both caches must go when the callbacks
  // change.
  style_hiding_ = std::move(hiding);
  paragraph_hidden_.clear();
  span_hidden_.clear();
}

// Pushes whether text at this depth is hidden. Own is what the style yields and can be undone by a
// span further in; Forced cannot. In a paragraph hidden by its style (Own true, Forced false), a
// span for which Span(style, true) returns false pushes false for both, and its text is fed. Once
// a span is hidden, Forced is true for everything nested in it.
void OdtSearchTextScanner::PushStyleState(bool paragraph, Bytes attributes, bool quoted, int d) {
  const bool forced_around = !style_states_.empty() && style_states_.back().Forced;
  const bool own_around = !style_states_.empty() && style_states_.back().Own;
  const std::optional<std::string> style = quoted ? Attribute(attributes, kTextCode, "style-name") : std::nullopt;
  if (paragraph) {
    // A paragraph inside hidden text (in a frame there) is drawn hidden whatever its own style says.
    bool own = false;
    if (style_hiding_.Paragraph) {
      const std::string key = style.value_or(std::string());
      auto found = paragraph_hidden_.find(key);
      if (found == paragraph_hidden_.end())
        found = paragraph_hidden_.emplace(key, style_hiding_.Paragraph(style ? std::optional<std::string_view>(*style)
                                                                             : std::nullopt)).first;
      own = found->second;
    }
    style_states_.push_back({d, forced_around || own_around, own});
    return;
  }
  // A span without a style name, or without a callback to ask, takes over the state around it.
  bool own = own_around;
  if (style && style_hiding_.Span) {
    auto found = span_hidden_.find(*style);
    if (found == span_hidden_.end())
      found = span_hidden_.emplace(*style, std::array<bool, 2>{style_hiding_.Span(*style, false),
                                                               style_hiding_.Span(*style, true)}).first;
    // The answer may depend on whether the surrounding text is hidden, so both answers are cached
    // per style and the state around picks one.
    own = found->second[own_around ? 1 : 0];
  }
  // A hidden span is drawn hidden with everything inside it.
  style_states_.push_back({d, forced_around || own, own});
}

// An op is a UTF-16 unit, kSpaceOp or kBreakOp. When the record is full, the counts of the open
// cells drop to 1, so that Repeat does not play back an incomplete record.
void OdtSearchTextScanner::Record(std::uint32_t op) {
  if (recorded_.size() < kMaxRecorded) {
    recorded_.push_back(op);
    return;
  }
  // Too much to repeat: the open cells are found once.
  for (RepeatedCell& cell : repeats_) cell.Count = 1;
}

void OdtSearchTextScanner::Unit(WordDocumentSearchMatcher& m, char16_t unit) {
  m.FeedUnit(unit);
  if (!repeats_.empty()) Record(unit);
}

void OdtSearchTextScanner::Space(WordDocumentSearchMatcher& m) {
  m.FeedSpace();
  if (!repeats_.empty()) Record(kSpaceOp);
}

void OdtSearchTextScanner::Break(WordDocumentSearchMatcher& m) {
  m.Break();
  if (!repeats_.empty()) Record(kBreakOp);
}

// Called at the cell's end tag, when its content has been fed once, so copies start at 1: a count
// of 3 with the text "a" feeds two more. The cell is popped first, so the copies are recorded for
// the enclosing cells and no longer for itself. A cell repeated twice inside another repeated
// twice is thus fed four times.
void OdtSearchTextScanner::Repeat(WordDocumentSearchMatcher& m) {
  const RepeatedCell cell = repeats_.back();
  repeats_.pop_back();
  // The copies feed (and, inside another repeated cell, record) what the cell fed.
  const std::vector<std::uint32_t> ops(recorded_.begin() + static_cast<std::ptrdiff_t>(cell.Start), recorded_.end());
  // A copy is fed whole or not at all: it starts only if the remaining budget covers it, which
  // also keeps the subtraction from going below zero. The ops are a separate vector because
  // feeding them can append to recorded_.
  for (std::int32_t copy = 1; copy < cell.Count && ops.size() <= repeat_budget_; ++copy) {
    repeat_budget_ -= ops.size();
    for (const std::uint32_t op : ops) {
      if (op == kSpaceOp) {
        Space(m);
      } else if (op == kBreakOp) {
        Break(m);
      } else {
        Unit(m, static_cast<char16_t>(op));
      }
    }
  }
  // Each open cell holds an offset into the record, so it can be emptied only when none is left.
  if (repeats_.empty()) recorded_.clear();
}

void OdtSearchTextScanner::ClearRepeats() {
  repeats_.clear();
  recorded_.clear();
  repeat_budget_ = kMaxRepeatedUnits;
}

// Text counts only in an open paragraph that is the innermost context, outside hidden elements and
// hidden styles. The style check looks at the top entry alone, since PushStyleState has already
// carried the outer state into it.
bool OdtSearchTextScanner::IsTextFed() const {
  return open_paragraphs_ > 0 && hidden_depth_ < 0 && !contexts_.empty() &&
         contexts_.back().Code == WordXmlSearchText::kParagraph &&
         (style_states_.empty() || (!style_states_.back().Forced && !style_states_.back().Own));
}

void OdtSearchTextScanner::FeedCodePoint(char32_t c, WordDocumentSearchMatcher& m) {
  if (c == '\t' || c == '\n' || c == '\r' || c == ' ') {
    // A run of white space feeds one space, also when it is split over several pieces of text or
    // entities. The spaces of the "s" and "tab" elements bypass this flag, so "a " followed by an
    // "s" of count 2 feeds three.
    if (!last_was_space_) Space(m);
    last_was_space_ = true;
    return;
  }
  last_was_space_ = false;
  if (c < 0x10000) {
    Unit(m, static_cast<char16_t>(c));
  } else {
    // The matcher takes UTF-16, so this makes a surrogate pair: U+1F600 gives v = 0xF600, and the
    // units 0xD83D and 0xDE00.
    const char32_t v = c - 0x10000;
    Unit(m, static_cast<char16_t>(0xD800 + (v >> 10)));
    Unit(m, static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
  }
}

// Decodes UTF-8 and feeds it. ASCII is handled inline with the same collapsing of white space as
// in FeedCodePoint.
void OdtSearchTextScanner::FeedText(Bytes b, WordDocumentSearchMatcher& m) {
  std::size_t i = 0;
  const std::size_t n = b.size();
  while (i < n) {
    const std::uint8_t c = b[i];
    if (c < 0x80) {
      ++i;
      if (c == '\t' || c == '\n' || c == '\r' || c == ' ') {
        if (!last_was_space_) Space(m);
        last_was_space_ = true;
      } else {
        last_was_space_ = false;
        Unit(m, c);
      }
      continue;
    }
    const auto continuation = [&](std::size_t k) { return i + k < n && (b[i + k] & 0xC0) == 0x80; };
    // For example 0xC3 0xA9 gives (3 << 6) | 0x29 = 0xE9. Lead bytes 0xC0 and 0xC1 could only
    // encode ASCII in two bytes, so they fall through to the replacement character.
    if (c >= 0xC2 && c <= 0xDF && continuation(1)) {
      FeedCodePoint((static_cast<char32_t>(c & 0x1F) << 6) | (b[i + 1] & 0x3F), m);
      i += 2;
    } else if (c >= 0xE0 && c <= 0xEF && continuation(1) && continuation(2)) {
      FeedCodePoint((static_cast<char32_t>(c & 0x0F) << 12) | (static_cast<char32_t>(b[i + 1] & 0x3F) << 6) |
                        (b[i + 2] & 0x3F),
                    m);
      i += 3;
    } else if (c >= 0xF0 && c <= 0xF4 && continuation(1) && continuation(2) && continuation(3)) {
      FeedCodePoint((static_cast<char32_t>(c & 0x07) << 18) | (static_cast<char32_t>(b[i + 1] & 0x3F) << 12) |
                        (static_cast<char32_t>(b[i + 2] & 0x3F) << 6) | (b[i + 3] & 0x3F),
                    m);
      i += 4;
    } else {
      FeedCodePoint(0xFFFD, m);
      // One byte is skipped, not the length the lead byte promised, so a valid character right
      // after a broken one is still read.
      ++i;
    }
  }
}

// Handles a start tag inside a block at depth d; its children are at d + 1. Declarations are read
// first, because the element's own name and attributes may use them. Returns false only when they
// cannot be read, and Scan then fails.
bool OdtSearchTextScanner::StartTagInside(Bytes tag, std::size_t name_end, bool empty, bool quoted,
                                          WordDocumentSearchMatcher& m, bool include_notes) {
  const int d = depth_;
  // The attribute bytes after the name, without the closing ">" or "/>".
  const std::size_t attributes_end = tag.size() - (empty ? 2 : 1);
  const Bytes attributes = tag.subspan(name_end, attributes_end > name_end ? attributes_end - name_end : 0);
  if (quoted && Find(attributes, 0, "xmlns") != std::string_view::npos) {
    try {
      if (!scope_.ReadDeclarations(attributes, d)) return false;
    } catch (const std::exception&) {
      return false;
    }
  }
  // Inside a hidden element only the declarations and the depth are followed, so that its end tag
  // can be recognized.
  if (hidden_depth_ < 0) {
    const Bytes name = tag.subspan(1, name_end - 1);
    const Bytes local = WordXmlBytes::PrefixOf(name).second;
    const bool has_context = !contexts_.empty();
    const std::uint16_t top = has_context ? contexts_.back().Code : 0;
    const std::size_t n = local.size();
    std::uint8_t ns = 0;
    // Saves resolving the prefix where the name cannot matter. The lengths are those of p, h and s
    // (1), tab (3), note-body (9), line-break, table-cell and annotation (10), note-citation (13)
    // and tracked-changes (15). Any other length leaves ns at 0 outside a context or directly in a
    // note body, so a name added to the cases below may need its length here.
    if ((has_context && top != WordXmlSearchText::kNoteBody) || n == 1 || n == 3 || n == 9 || n == 10 || n == 13 ||
        n == 15)
      ns = NamespaceOf(name);
    const std::string_view local_name = Text(local);
    std::uint16_t context = 0;
    if (WordXmlSearchText::IsHiddenOdf(top, ns == kTextCode, ns == kDrawCode, local_name, ns == kTableCode,
                                       context)) {
      if (!empty) hidden_depth_ = d;
    } else {
      if (context != 0 && !empty) contexts_.push_back({d, context});
      if (ns == kTextCode) {
        if (local_name == "p" || local_name == "h") {
          // A block's own paragraph needs no break: its caller starts it afresh, or carries on the match the part
          // of its cut paragraph before it left open.
          if (d > 0) Break(m);
          if (!empty) {
            ++open_paragraphs_;
            PushStyleState(true, attributes, quoted, d);
          }
        } else if (local_name == "span") {
          if (!empty) PushStyleState(false, attributes, quoted, d);
        } else if (local_name == "s") {
          if (IsTextFed()) {
            const std::int32_t spaces = quoted ? SpaceCount(attributes) : 1;
            for (std::int32_t k = 0; k < spaces; ++k) Space(m);
          }
        } else if (local_name == "tab") {
          if (IsTextFed()) Space(m);
        } else if (local_name == "line-break") {
          Break(m);
        } else if (local_name == "note-citation" || local_name == "tracked-changes" ||
                   (local_name == "note-body" && !include_notes)) {
          if (!empty) hidden_depth_ = d;
        }
      } else if (ns == kOfficeCode && local_name == "annotation") {
        if (!empty) hidden_depth_ = d;
      } else if (ns == kTableCode && local_name == "table-cell" && !empty && quoted) {
        // A cell repeated across columns is shown that many times: its text is found as often.
        // The count is read as the renderer reads it (held to the cap; a value that is no count is one copy).
        const std::int32_t count = OdtInvariantNumber::ParseCount(
            Attribute(attributes, kTableCode, "number-columns-repeated"), kMaxColumnRepeat);
        // Start marks where the cell's own ops begin in the record shared by all open cells.
        if (count >= 2) repeats_.push_back({d, count, recorded_.size()});
      }
    }
  }
  // An empty element gets no end tag, so its declarations are dropped here and the depth stays.
  if (empty) {
    scope_.Pop(d);
  } else {
    depth_ = d + 1;
  }
  return true;
}

// Span mode, chosen by passing on_block_ended, finds the blocks itself, starting from the given
// frames; block mode is inside a block from the first byte. The meaning of position depends on the
// verdict: a byte offset for kScanned and kStopped, a block number for kGaveUp.
int OdtSearchTextScanner::Scan(Bytes bytes, WordDocumentSearchMatcher& m, bool include_notes,
                               std::int32_t first_block, std::int32_t stop_block,
                               const std::vector<std::uint8_t>* frames, const BlockEnded& on_block_ended,
                               std::int64_t& position) {
  const bool span_mode = on_block_ended != nullptr;
  outside_ = frames != nullptr ? *frames : std::vector<std::uint8_t>{};
  scope_.ResetStack();
  contexts_.clear();
  style_states_.clear();
  ClearRepeats();
  block_start_ = 0;
  std::int32_t block = first_block;
  depth_ = 0;
  hidden_depth_ = -1;
  open_paragraphs_ = 0;
  last_was_space_ = false;
  bool inside = !span_mode;

  // Malformed input in block mode still ends as kScanned, with position 0. In span mode position
  // is the number of the block being read, or first_block when the trouble lies between blocks.
  const auto fail = [&]() {
    if (!span_mode) {
      position = 0;
      return kScanned;
    }
    position = inside ? block : first_block;
    return kGaveUp;
  };
  // The callback runs before the counter moves on and before another block begins, so BlockStart()
  // called from it still gives the start of the block that ended.
  const auto block_ended = [&]() {
    on_block_ended(block);
    ++block;
    inside = false;
  };

  const std::size_t n = bytes.size();
  const std::uint8_t* data = bytes.data();
  std::size_t i = 0;
  while (i < n) {
    // The next "<" or "&"; the bytes before it are text.
    std::size_t j = i;
    while (j < n && data[j] != '<' && data[j] != '&') ++j;
    if (j > i && inside && IsTextFed()) FeedText(bytes.subspan(i, j - i), m);
    if (j >= n) break;
    i = j;
    if (data[i] == '&') {
      if (!inside) {
        ++i;
        continue;
      }
      const std::size_t semicolon = Find(bytes, i + 1, ";");
      if (semicolon == std::string_view::npos) return fail();
      char32_t code_point = 0;
      // The entity is decoded even where its text is hidden, so a bad one fails the scan there
      // too.
      if (!WordXmlBytes::TryDecodeEntity(bytes.subspan(i + 1, semicolon - i - 1), code_point)) return fail();
      if (IsTextFed()) FeedCodePoint(code_point, m);
      i = semicolon + 1;
      continue;
    }
    // "<"
    if (i + 1 >= n) return fail();
    const std::uint8_t next = data[i + 1];
    if (next == '!') {
      if (i + 3 < n && data[i + 2] == '-' && data[i + 3] == '-') {
        const std::size_t end = Find(bytes, i + 4, "-->");
        if (end == std::string_view::npos) return fail();
        i = end + 3;
        continue;
      }
      if (Text(bytes.subspan(i)).starts_with("<![CDATA[")) {
        const std::size_t end = Find(bytes, i + 9, "]]>");
        if (end == std::string_view::npos) return fail();
        if (inside && IsTextFed()) FeedText(bytes.subspan(i + 9, end - i - 9), m);
        i = end + 3;
        continue;
      }
      // Other markup declarations, such as DOCTYPE, are not handled.
      return fail();
    }
    if (next == '?') {
      const std::size_t end = Find(bytes, i + 2, "?>");
      if (end == std::string_view::npos) return fail();
      i = end + 2;
      continue;
    }
    if (next == '/') {
      const std::size_t end = Find(bytes, i + 2, ">");
      if (end == std::string_view::npos) return fail();
      if (inside) {
        const int w = depth_ - 1;
        // This end tag closes an element opened before the given bytes. In block mode that is the
        // regular end of the block, and anything after it is ignored.
        if (w < 0) {
          if (span_mode) return fail();
          position = static_cast<std::int64_t>(n);
          return kScanned;
        }
        // Each stack has at most one entry per depth, so one check of its top is enough.
        if (!contexts_.empty() && contexts_.back().Depth == w) contexts_.pop_back();
        if (!style_states_.empty() && style_states_.back().Depth == w) style_states_.pop_back();
        if (!repeats_.empty() && repeats_.back().Depth == w) Repeat(m);
        if (hidden_depth_ < 0) {
          std::size_t name_end = i + 2;
          while (name_end < end && !WordXmlBytes::IsNameEnd(data[name_end])) ++name_end;
          const Bytes name = bytes.subspan(i + 2, name_end - i - 2);
          const Bytes local = WordXmlBytes::PrefixOf(name).second;
          // The name is resolved before scope_.Pop(w) below, because the prefix may be declared on
          // this very element.
          if ((WordXmlBytes::Is(local, "p") || WordXmlBytes::Is(local, "h")) && NamespaceOf(name) == kTextCode) {
            Break(m);
            if (open_paragraphs_ > 0) --open_paragraphs_;
          }
        } else if (hidden_depth_ == w) {
          hidden_depth_ = -1;
        }
        scope_.Pop(w);
        depth_ = w;
        if (span_mode && depth_ == 0) block_ended();
      } else {
        // End tags between blocks are matched by count, not by name; one that has no frame left to
        // close fails the scan.
        if (outside_.empty()) return fail();
        outside_.pop_back();
      }
      i = end + 1;
      continue;
    }
    // A start tag.
    std::size_t name_end = i + 1;
    while (name_end < n && !WordXmlBytes::IsNameEnd(data[name_end])) ++name_end;
    bool quoted = false;
    const std::ptrdiff_t gt = WordXmlBytes::TagEnd(bytes, i, quoted);
    if (gt < 0) return fail();
    const auto end = static_cast<std::size_t>(gt);
    const bool empty = data[end - 1] == '/';
    const Bytes tag = bytes.subspan(i, end + 1 - i);
    if (!inside) {
      // With no frame left the position in the document is unknown, and a start tag there ends in
      // the default case, which fails.
      const auto top = outside_.empty() ? Frame::Outer : static_cast<Frame>(outside_.back());
      Outside kind = Outside::Other;
      if (top != Frame::Skip) {
        // Between blocks the root start tag holds the declarations of the elements around blocks; an element's
        // own name is read in its own declarations too.
        const Bytes attributes = bytes.subspan(name_end, end - name_end - (empty ? 1 : 0));
        const bool declares = quoted && Find(attributes, 0, "xmlns") != std::string_view::npos;
        if (declares) {
          try {
            if (!scope_.ReadDeclarations(attributes, 0)) return fail();
          } catch (const std::exception&) {
            return fail();
          }
        }
        kind = ClassifyOutside(tag.subspan(1, name_end - i - 1));
        // The declarations were needed only to classify the name. If the element starts a block,
        // StartTagInside reads them again at depth 0.
        if (declares) scope_.ResetStack();
      }
      Frame push = Frame::Skip;
      bool starts_block = false;
      switch (top) {
        // Of an index only its body is entered; its other children, such as the source
        // description, are skipped.
        case Frame::Index: push = kind == Outside::IndexBody ? Frame::Container : Frame::Skip; break;
        case Frame::List: push = kind == Outside::ListItem ? Frame::ListItem : Frame::Skip; break;
        case Frame::Skip: push = Frame::Skip; break;
        case Frame::Container:
        case Frame::ListItem:
          switch (kind) {
            case Outside::BlockElement: starts_block = true; break;
            case Outside::List: push = Frame::List; break;
            case Outside::Container: push = Frame::Container; break;
            case Outside::IndexElement: push = Frame::Index; break;
            default: push = Frame::Skip; break;
          }
          break;
        default: return fail();
      }
      if (!starts_block) {
        // Skipped elements push a frame too, so that each end tag takes off exactly one.
        if (!empty) outside_.push_back(static_cast<std::uint8_t>(push));
        i = end + 1;
        continue;
      }
      // Checked before anything of the block is fed, so position is the offset of its start tag
      // and a later scan can begin there.
      if (block == stop_block) {
        position = static_cast<std::int64_t>(i);
        return kStopped;
      }
      inside = true;
      block_start_ = static_cast<std::int64_t>(i);
      contexts_.clear();
      style_states_.clear();
      ClearRepeats();
      hidden_depth_ = -1;
      open_paragraphs_ = 0;
      last_was_space_ = false;
      scope_.ResetStack();
      depth_ = 0;
    }
    if (!StartTagInside(tag, name_end - i, empty, quoted, m, include_notes)) return fail();
    // An empty block such as a "text:p" without content has no end tag to report it, so it ends
    // here.
    if (span_mode && empty && depth_ == 0) block_ended();
    i = end + 1;
  }
  if (span_mode) {
    if (inside) return fail();
    // The bytes must hold exactly the blocks from first_block up to stop_block. With 4 and 7,
    // three blocks leave the counter at 7 and the scan succeeds; two leave it at 6, and it gives
    // up with position 4.
    if (block != stop_block) {
      position = first_block;
      return kGaveUp;
    }
  }
  position = static_cast<std::int64_t>(n);
  return kScanned;
}

}  // namespace orv::viewer
