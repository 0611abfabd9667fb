/*
 * Turns the bytes of document blocks and notes into the text a search sees, without building a
 * tree, and feeds it to a matcher. For blocks, Lex cuts the bytes into text and tags and hands
 * them to a DocxSearchTextWalk, which decides what counts; Scan gives it a whole range at once,
 * ScanStream one block in steps. The notes scanner decides for itself and gives up with false on
 * markup it does not handle. Both keep namespace scopes in the object and reset them at the start
 * of a call, so an object serves many calls, one after another.
 */
#include "viewer/docx/docx_search_text_scanner.h"

#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "viewer/core/word_xml_attribute_bound.h"
#include "viewer/core/word_xml_bytes.h"
#include "viewer/docx/docx_search_text_walk.h"

namespace orv::viewer {
namespace {

using Bytes = std::span<const std::uint8_t>;

// The result counts from the start of bytes, not from the given offset. An offset past the end
// finds nothing, where taking the subspan would be undefined.
std::size_t Find(Bytes bytes, std::size_t from, std::string_view what) {
  if (from > bytes.size()) return std::string_view::npos;
  const std::string_view text = WordXmlBytes::AsText(bytes.subspan(from));
  const std::size_t at = text.find(what);
  return at == std::string_view::npos ? at : from + at;
}

// The offset must not lie past the end, or the unsigned subtraction would wrap.
bool StartsWith(Bytes bytes, std::size_t at, std::string_view what) {
  return bytes.size() - at >= what.size() && std::memcmp(bytes.data() + at, what.data(), what.size()) == 0;
}

// The attributes of a start tag as name = quoted value pairs: calls visit(name, value) until it answers true.
// False when the bytes stop making sense first.
// Past the XML parser's bound (WordXmlAttributeBound) no attribute is visited, as the renderer reads none.
template <typename Visit>
bool EachAttribute(Bytes a, Visit visit) {
  std::size_t i = 0, counted = 0;
  const std::size_t n = a.size();
  while (true) {
    while (i < n && a[i] <= 32) ++i;
    // Nothing but white space is left, so the tag was read to its end; an empty span succeeds here
    // too.
    if (i >= n) return true;
    std::size_t eq = i;
    while (eq < n && a[eq] != '=') ++eq;
    if (eq >= n) return false;
    // White space may stand before the "=", so the name of w:val = "x" is cut back to "w:val".
    std::size_t name_end = eq;
    while (name_end > i && a[name_end - 1] <= 32) --name_end;
    std::size_t v = eq + 1;
    while (v < n && a[v] <= 32) ++v;
    if (v >= n || (a[v] != '"' && a[v] != '\'')) return false;
    // The value ends at the same kind of quote that opened it, so the apostrophe in "it's" is part
    // of the value.
    std::size_t close = v + 1;
    while (close < n && a[close] != a[v]) ++close;
    if (close >= n) return false;
    const Bytes name = a.subspan(i, name_end - i);
    // Namespace declarations are visited but do not count towards the bound. Reaching the bound is
    // no malformation: callers keep what earlier visits gave them.
    if (!WordXmlBytes::AsText(name).starts_with("xmlns") && ++counted > WordXmlAttributeBound::kMaxAttributes) {
      return true;
    }
    if (visit(name, a.subspan(v + 1, close - v - 1))) return true;
    i = close + 1;
  }
}

// A value as the XML parser gives it: references resolved, and line ends and tabs as spaces.
std::string Decoded(Bytes value) {
  // XML keeps a line feed written as "&#10;" but turns a raw one into a space. After decoding the
  // two look alike, so a value with a reference is returned as decoded, without the step below.
  if (std::memchr(value.data(), '&', value.size()) != nullptr) return WordXmlBytes::DecodeAttribute(value);
  std::string out = WordXmlBytes::DecodeAttribute(value);
  std::string normal;
  normal.reserve(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    // A carriage return before a line feed is dropped, so the pair gives one space: "a\r\nb"
    // becomes "a b".
    if (c == '\r' && i + 1 < out.size() && out[i + 1] == '\n') continue;
    normal += c == '\t' || c == '\n' || c == '\r' ? ' ' : c;
  }
  return normal;
}

// Lets the walk ask for attributes by name, and searches the tag's bytes anew for each question,
// so tags nobody asks about cost nothing. It holds a view into the scanned bytes and must not
// outlive them.
class ByteAttributes final : public DocxSearchTextWalk::Attributes {
 public:
  explicit ByteAttributes(Bytes bytes) : bytes_(bytes) {}
  bool Any() const override {
    for (const std::uint8_t b : bytes_) {
      if (b > 32) return true;
    }
    return false;
  }
  // AttributeValue returns the raw bytes, so they are decoded here, once; a second decoding would
  // turn "&amp;lt;" into "<".
  std::optional<std::string> Prefixed(std::string_view local) const override {
    std::optional<std::string> value = DocxSearchTextScanner::AttributeValue(bytes_, local);
    if (value) value = Decoded(WordXmlBytes::AsBytes(*value));
    return value;
  }
  std::optional<std::string> Unprefixed(std::string_view name) const override {
    return DocxSearchTextScanner::UnprefixedAttributeValue(bytes_, name);
  }

 private:
  Bytes bytes_;
};

// The notes scanner acts on these two namespaces alone, so the others are all mapped to 0.
std::uint8_t MainOnly(std::string_view uri) {
  const std::uint8_t kind = DocxSearchKind::Of(uri);
  return kind == DocxSearchKind::kMain || kind == DocxSearchKind::kMarkupCompatibility ? kind : 0;
}

bool Contains(Bytes bytes, std::string_view what) { return Find(bytes, 0, what) != std::string_view::npos; }

// White space, or the "&" or ";" of a reference that may stand for it.
bool MayBeSpace(std::uint8_t b) { return WordXmlBytes::IsSpace(b) || b == '&' || b == ';'; }

}  // namespace

// Blocks are scanned apart from their root element, so its start tag is given here to supply the
// prefixes declared on it.
DocxSearchTextScanner::DocxSearchTextScanner(std::string_view root_open_tag)
    : scope_(&DocxSearchKind::Of, root_open_tag) {}

// Takes the first attribute with this local name under any prefix, whatever its namespace: "val"
// finds both w:val and ns0:val, but not a bare val. The value comes back with its references
// undecoded.
std::optional<std::string> DocxSearchTextScanner::AttributeValue(Bytes attributes, std::string_view local) {
  std::optional<std::string> found;
  EachAttribute(attributes, [&](Bytes name, Bytes value) {
    const auto [prefix, rest] = WordXmlBytes::PrefixOf(name);
    if (prefix.empty() || !WordXmlBytes::Is(rest, local)) return false;
    found = std::string(WordXmlBytes::AsText(value));
    return true;
  });
  return found;
}

// Compares the whole name, so "string" does not find v:string. The value comes back decoded,
// unlike that of AttributeValue.
std::optional<std::string> DocxSearchTextScanner::UnprefixedAttributeValue(Bytes attributes, std::string_view name) {
  std::optional<std::string> found;
  EachAttribute(attributes, [&](Bytes n, Bytes value) {
    if (!WordXmlBytes::Is(n, name)) return false;
    found = Decoded(value);
    return true;
  });
  return found;
}

// Reads from p and leaves p after what has been fed to the walk. With kMore it stands at the start
// of the construct that was cut, and the caller must present those bytes again with more behind
// them. Open elements, block number and namespace scopes live in lx, its walk and scope_, so a
// later call goes on where this one stopped.
int DocxSearchTextScanner::Lex(Bytes bytes, std::size_t& p, Lexer& lx, bool final, std::int64_t& position) {
  DocxSearchTextWalk& walk = lx.Walk;
  const std::uint8_t* d = bytes.data();
  const std::size_t n = bytes.size();
  // After a failure position holds a block number; with kReachedEnd it holds a byte offset.
  const auto fail = [&](std::int32_t at) {
    position = at;
    return kFailed;
  };
  // Cut by the end of the bytes: more may follow, else the bytes are malformed.
  const auto cut = [&](std::size_t at) {
    if (final) return fail(lx.Block);
    p = at;
    return kMore;
  };
  // Resolves against the scopes as they stand, so it must run after a start tag's own declarations
  // are read and before an end tag drops them.
  const auto kind_of = [&](Bytes qualified) { return scope_.Resolve(WordXmlBytes::PrefixOf(qualified).first); };
  // The block's element has already closed in an earlier step, so whatever follows is passed over.
  if (lx.Closed) {
    p = n;
    return kConsumed;
  }
  try {
    while (p < n) {
      const auto* lt = static_cast<const std::uint8_t*>(std::memchr(d + p, '<', n - p));
      std::size_t q = lt != nullptr ? static_cast<std::size_t>(lt - d) : n;
      if (lt == nullptr && !final) {
        // Text running on past these bytes: fed up to a whole character outside any reference.
        std::size_t safe = n;
        const std::string_view rest = WordXmlBytes::AsText(bytes.subspan(p));
        const std::size_t amp = rest.rfind('&');
        // A last "&" without its ";" is held back: of "ab &am" only "ab " is fed now.
        if (amp != std::string_view::npos && rest.find(';', amp) == std::string_view::npos) safe = p + amp;
        while (safe > p && (d[safe - 1] & 0xC0) == 0x80) --safe;
        // Together with the loop above this holds back a last multi-byte character even if it is
        // whole. Of the bytes 61 D7 90 only 61 is fed, and D7 90 wait for the next step.
        if (safe > p && d[safe - 1] >= 0xC0) --safe;
        q = safe;
      }
      // Character data up to the tag, with its references.
      while (p < q) {
        const auto* amp = static_cast<const std::uint8_t*>(std::memchr(d + p, '&', q - p));
        if (amp == nullptr) {
          walk.Text(bytes.subspan(p, q - p));
          p = q;
          break;
        }
        const auto a = static_cast<std::size_t>(amp - d);
        if (a > p) walk.Text(bytes.subspan(p, a - p));
        const auto* semi = static_cast<const std::uint8_t*>(std::memchr(d + a + 1, ';', n - a - 1));
        // The cut is at the "&", so the text before it, already fed, is not read again.
        if (semi == nullptr) return cut(a);
        char32_t code_point = 0;
        // A name running past the tag's "<" never decodes.
        if (!WordXmlBytes::TryDecodeEntity(bytes.subspan(a + 1, static_cast<std::size_t>(semi - d) - a - 1),
                                           code_point)) {
          return fail(lx.Block);
        }
        walk.CodePoint(code_point);
        p = static_cast<std::size_t>(semi - d) + 1;
      }
      if (p >= n || d[p] != '<') {
        if (p >= n) break;
        // Bytes held back above remain. This happens only when more may follow, as otherwise the
        // text was taken to the end.
        return cut(p);
      }
      // p is at "<".
      if (p + 1 >= n) return cut(p);
      const std::uint8_t c = d[p + 1];
      if (c == '!') {
        // "<![CDATA[" is nine bytes long. With fewer at hand, a beginning such as "<![CD" would be
        // taken for markup to refuse.
        if (n - p < 9 && !final) return cut(p);
        if (StartsWith(bytes, p, "<!--")) {
          const std::size_t e = Find(bytes, p + 4, "-->");
          if (e == std::string_view::npos) return cut(p);
          p = e + 3;
          continue;
        }
        // Other declarations, a DOCTYPE among them, are refused.
        if (!StartsWith(bytes, p, "<![CDATA[")) return fail(lx.Block);
        const std::size_t e = Find(bytes, p + 9, "]]>");
        if (e == std::string_view::npos) return cut(p);
        // References mean nothing inside CDATA, so the bytes go to the walk as they are and
        // "&amp;" stays five characters.
        walk.Text(bytes.subspan(p + 9, e - p - 9));
        p = e + 3;
        continue;
      }
      if (c == '?') {
        const std::size_t e = Find(bytes, p + 2, "?>");
        if (e == std::string_view::npos) return cut(p);
        p = e + 2;
        continue;
      }
      if (c == '/') {
        const auto* gt = static_cast<const std::uint8_t*>(std::memchr(d + p + 2, '>', n - p - 2));
        if (gt == nullptr) return cut(p);
        std::size_t ne = p + 2;
        while (ne < n && !WordXmlBytes::IsNameEnd(d[ne])) ++ne;
        if (walk.Depth() == 0) {
          // An end tag with no element open means the range does not hold whole blocks, so the
          // failure is put on its first block.
          if (lx.OnBlockEnded != nullptr) return fail(lx.FirstBlock);
          // A block alone is its element, as the renderer reads it: the last block of a body that another body
          // follows runs on over "</w:body><w:body>", which shows nothing.
          lx.Closed = true;
          p = n;
          return kConsumed;
        }
        const Bytes name = bytes.subspan(p + 2, ne - p - 2);
        // The end tag's prefix may be declared on its own element, as in an ns0:p that declares
        // ns0, so the kind is resolved before the scope is popped. End lowers the depth first,
        // which tells Pop what has gone out of scope.
        walk.End(kind_of(name), WordXmlBytes::AsText(WordXmlBytes::PrefixOf(name).second));
        scope_.Pop(walk.Depth());
        p = static_cast<std::size_t>(gt - d) + 1;
        continue;
      }
      // A start tag.
      bool quoted = false;
      const std::ptrdiff_t gt = WordXmlBytes::TagEnd(bytes, p, quoted);
      if (gt < 0) return cut(p);
      // A start tag at depth zero is what ends the block before it. The last block has no such
      // follower, and Scan reports it instead.
      if (lx.OnBlockEnded != nullptr && walk.Depth() == 0) {
        if (lx.Started) {
          // Set before the callback, so that it can read both for the block just ended.
          LastBlockJoinsNext = walk.JoinsNext();
          LastBlockRefusedHits = walk.RefusedHits();
          (*lx.OnBlockEnded)(lx.Block);
          ++lx.Block;
          if (lx.Block == lx.EndBlock) {
            // The offset of the first block past the range, whose tag has not been handed to the
            // walk.
            position = static_cast<std::int64_t>(p);
            return kReachedEnd;
          }
        }
        // The first tag of the range has no block before it to report.
        lx.Started = true;
        block_start_ = static_cast<std::int64_t>(p);
      }
      std::size_t ne = p + 1;
      while (ne < n && !WordXmlBytes::IsNameEnd(d[ne])) ++ne;
      const auto g = static_cast<std::size_t>(gt);
      // The slash counts only directly before the ">", and is then kept out of the attributes. For
      // "<w:p/>" the name ends at the slash and the attributes are empty.
      const bool self_closing = g >= p + 2 && d[g - 1] == '/';
      const std::size_t attributes_end = self_closing ? g - 1 : g;
      const Bytes attributes = ne < attributes_end ? bytes.subspan(ne, attributes_end - ne) : Bytes();
      // Declarations are read before the name is resolved, since a tag may use a prefix it
      // declares itself. The search for "xmlns" is a cheap first test that spares most tags the
      // reading.
      if (quoted && Contains(attributes, "xmlns") && !scope_.ReadDeclarations(attributes, walk.Depth())) {
        return fail(lx.Block);
      }
      const Bytes name = bytes.subspan(p + 1, ne - p - 1);
      walk.Start(kind_of(name), WordXmlBytes::AsText(WordXmlBytes::PrefixOf(name).second), self_closing,
                 ByteAttributes(attributes));
      // No end tag will come to drop what this element declared, so it is dropped here.
      if (self_closing) scope_.Pop(walk.Depth());
      p = g + 1;
    }
  } catch (const base::XmlError&) {
    // A declaration or value the XML parser refuses: the tree walk reports it.
    return fail(lx.Block);
  }
  return kConsumed;
}

// With a callback, the bytes must hold exactly the blocks from first_block up to end_block, and
// each is reported as it ends. Without one they are read as a single piece. The matcher is not
// reset here between blocks; that is left to the callback.
int DocxSearchTextScanner::Scan(Bytes bytes, WordDocumentSearchMatcher& matcher, std::int32_t first_block,
                                std::int32_t end_block, const BlockEnded* on_block_ended, std::int64_t& position) {
  scope_.ResetStack();
  block_start_ = 0;
  DocxSearchTextWalk walk(matcher, Fields, &DrawingRelationshipIds, /*drawing_markup=*/false, HiddenStyles);
  if (AfterDropCap) walk.ContinueAfterDropCap();
  Lexer lx{walk, first_block, end_block, on_block_ended, first_block, false};
  LastBlockJoinsNext = false;
  LastBlockRefusedHits.reset();
  std::size_t p = 0;
  // As these are all the bytes there are, Lex cannot answer kMore. After kReachedEnd the two
  // LastBlock values have already been set by Lex.
  const int status = Lex(bytes, p, lx, /*final=*/true, position);
  if (status != kConsumed) return status;
  LastBlockJoinsNext = walk.JoinsNext();
  LastBlockRefusedHits = walk.RefusedHits();
  if (on_block_ended == nullptr) {
    position = static_cast<std::int64_t>(bytes.size());
    return kConsumed;
  }
  if (lx.Started) {
    (*on_block_ended)(lx.Block);
    ++lx.Block;
  }
  // Too few blocks were found: a range from 3 to 6 with two blocks ends at 5. The callbacks have
  // been made by then, so what they gathered counts only if the status is not kFailed.
  if (lx.Block != end_block) {
    position = first_block;
    return kFailed;
  }
  position = static_cast<std::int64_t>(bytes.size());
  return kConsumed;
}

// Reads one block through the same Lex, holding in memory just the current step and what the
// previous one cut. The answer is kConsumed or kFailed.
int DocxSearchTextScanner::ScanStream(const Reader& read, WordDocumentSearchMatcher& matcher, std::int32_t block,
                                      std::size_t step) {
  scope_.ResetStack();
  block_start_ = 0;
  DocxSearchTextWalk walk(matcher, Fields, &DrawingRelationshipIds, /*drawing_markup=*/false, HiddenStyles);
  Lexer lx{walk, block, block + 1, nullptr, block, false};
  LastBlockJoinsNext = false;
  LastBlockRefusedHits.reset();
  // A step of zero would ask for no bytes, and the answer of none would be taken for the end.
  step = std::max<std::size_t>(step, 1);
  std::vector<std::uint8_t> buffer;
  std::size_t held = 0;
  bool end = false;
  while (true) {
    if (!end) {
      buffer.resize(held + step);
      const std::size_t got = read(std::span<std::uint8_t>(buffer).subspan(held, step));
      // Only an empty read ends the block; a short one does not. Lex then runs once more with end
      // set, which feeds text held back so far and makes a construct still cut a failure.
      end = got == 0;
      held += got;
    }
    // With steps of 4, "<w:t>ab" first gives "<w:t", which is kept whole because its ">" is
    // missing. The next read completes the tag, and "ab" is fed.
    std::size_t p = 0;
    std::int64_t position = 0;
    const int status = Lex(std::span<const std::uint8_t>(buffer.data(), held), p, lx, end, position);
    if (status == kFailed) return kFailed;
    // Without the end, kConsumed just means that the step stopped between two constructs, so
    // reading goes on.
    if (status == kConsumed && end) return kConsumed;
    // What the step cut is read again with the next one; one construct larger than this is not followed.
    std::memmove(buffer.data(), buffer.data() + p, held - p);
    held -= p;
    // This bounds the buffer to the limit plus one step.
    if (held > kMaxCarriedBytes) return kFailed;
  }
}

// ---- Notes ----

DocxNoteSearchTextScanner::DocxNoteSearchTextScanner(std::string_view root_open_tag)
    : scope_(&MainOnly, root_open_tag) {}

// Notes an xml:space setting together with the depth of its element, for TryFeed to drop when that
// element ends. Values other than the two literal ones, and malformed attributes, make the whole
// note be refused.
bool DocxNoteSearchTextScanner::ReadSpace(Bytes attributes, int depth) {
  bool ok = true;
  const bool well_formed = EachAttribute(attributes, [&](Bytes name, Bytes value) {
    if (!WordXmlBytes::Is(name, "xml:space")) return false;
    if (WordXmlBytes::Is(value, "preserve")) {
      spaces_.emplace_back(depth, true);
    } else if (WordXmlBytes::Is(value, "default")) {
      spaces_.emplace_back(depth, false);
    } else {
      ok = false;
    }
    return true;
  });
  return ok && well_formed;
}

// Feeds one stretch of character data with its references decoded. False means that it could not
// be settled here and the note must be given up.
bool DocxNoteSearchTextScanner::FeedTextNode(Bytes text, WordDocumentSearchMatcher& matcher) {
  const bool preserve = !spaces_.empty() && spaces_.back().second;
  if (!preserve) {
    bool blank = true, reference = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '&') {
        // Skips to the reference's ";" without asking what it stands for, so "&#32;" and "&amp;"
        // both leave the text looking blank.
        reference = true;
        while (i < text.size() && text[i] != ';') ++i;
      } else if (!WordXmlBytes::IsSpace(text[i])) {
        blank = false;
        break;
      }
    }
    // Blank text without a reference is dropped and counts as handled. With one it might hold a
    // visible character, so the decision is refused.
    if (blank) return !reference;
  }
  std::size_t p = 0;
  while (p < text.size()) {
    const auto* amp = static_cast<const std::uint8_t*>(std::memchr(text.data() + p, '&', text.size() - p));
    const std::size_t a = amp != nullptr ? static_cast<std::size_t>(amp - text.data()) : text.size();
    if (a > p) matcher.FeedUtf8(text.subspan(p, a - p));
    if (a >= text.size()) break;
    const auto* semi = static_cast<const std::uint8_t*>(std::memchr(text.data() + a, ';', text.size() - a));
    if (semi == nullptr) return false;
    const auto s = static_cast<std::size_t>(semi - text.data());
    char32_t code_point = 0;
    if (!WordXmlBytes::TryDecodeEntity(text.subspan(a + 1, s - a - 1), code_point)) return false;
    matcher.FeedCodePoint(code_point);
    p = s + 1;
  }
  return true;
}

// Answers true when the note was read to its end and all its elements were closed. On false the
// matcher may already have been fed part of the text, so its count and state are of no use to the
// caller.
bool DocxNoteSearchTextScanner::TryFeed(Bytes bytes, WordDocumentSearchMatcher& matcher) {
  scope_.ResetStack();
  runs_.clear();
  spaces_.clear();
  const std::uint8_t* d = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t p = 0;
  // Depth counts the open elements; the other two hold the depth at which the open w:t and w:p
  // began, or -1. With p at 1, r at 2 and t at 3, text_depth is 3, and the end tag that brings
  // depth back to 3 closes the text.
  int depth = 0, text_depth = -1, paragraph_depth = -1;
  try {
    while (p < n) {
      const auto* lt = static_cast<const std::uint8_t*>(std::memchr(d + p, '<', n - p));
      const std::size_t q = lt != nullptr ? static_cast<std::size_t>(lt - d) : n;
      if (q > p) {
        const Bytes text = bytes.subspan(p, q - p);
        if (text_depth >= 0) {
          // White space at an end of a w:t that does not preserve it is no text; the tree walk trims it.
          const bool preserved = !spaces_.empty() && spaces_.back().first == text_depth && spaces_.back().second;
          // So "a b" is fed, while "ab " is refused unless this very w:t preserves its space; a
          // setting inherited from an outer element does not count here.
          if (!preserved && (MayBeSpace(text.front()) || MayBeSpace(text.back()))) return false;
          if (!FeedTextNode(text, matcher)) return false;
        } else if (std::memchr(text.data(), '&', text.size()) != nullptr) {
          // Markup whose references do not decode is left to the parser to report.
          WordDocumentSearchMatcher none(" ");
          if (!FeedTextNode(text, none)) return false;
        }
      }
      if (q >= n) break;
      p = q;
      if (p + 1 >= n) return false;
      const std::uint8_t c = d[p + 1];
      if (c == '!') {
        if (StartsWith(bytes, p, "<!--")) {
          const std::size_t e = Find(bytes, p + 4, "-->");
          if (e == std::string_view::npos) return false;
          p = e + 3;
          continue;
        }
        if (!StartsWith(bytes, p, "<![CDATA[")) return false;
        const std::size_t e = Find(bytes, p + 9, "]]>");
        if (e == std::string_view::npos) return false;
        if (text_depth >= 0) {
          const Bytes data = bytes.subspan(p + 9, e - p - 9);
          const bool preserved = !spaces_.empty() && spaces_.back().first == text_depth && spaces_.back().second;
          // "&" and ";" are ordinary characters in CDATA, so only real white space is tested for.
          if (!preserved && !data.empty() && (WordXmlBytes::IsSpace(data.front()) || WordXmlBytes::IsSpace(data.back())))
            return false;
          matcher.FeedUtf8(data);
        }
        p = e + 3;
        continue;
      }
      if (c == '?') {
        const std::size_t e = Find(bytes, p + 2, "?>");
        if (e == std::string_view::npos) return false;
        p = e + 2;
        continue;
      }
      if (c == '/') {
        const auto* gt = static_cast<const std::uint8_t*>(std::memchr(d + p + 2, '>', n - p - 2));
        if (gt == nullptr || depth == 0) return false;
        --depth;
        // Kept in step with depth: every element that stays open adds an entry, and its end tag
        // takes it off.
        if (!runs_.empty()) runs_.pop_back();
        if (depth == text_depth) {
          text_depth = -1;
        } else if (depth == paragraph_depth) {
          // The end of a paragraph is fed as a break, just as an empty self-closing one is below.
          matcher.Break();
          paragraph_depth = -1;
        }
        scope_.Pop(depth);
        while (!spaces_.empty() && spaces_.back().first >= depth) spaces_.pop_back();
        p = static_cast<std::size_t>(gt - d) + 1;
        continue;
      }
      std::size_t ne = p + 1;
      while (ne < n && !WordXmlBytes::IsNameEnd(d[ne])) ++ne;
      bool quoted = false;
      const std::ptrdiff_t gt = WordXmlBytes::TagEnd(bytes, p, quoted);
      if (gt < 0) return false;
      const auto g = static_cast<std::size_t>(gt);
      const bool self_closing = g >= p + 2 && d[g - 1] == '/';
      const std::size_t attributes_end = self_closing ? g - 1 : g;
      const Bytes attributes = ne < attributes_end ? bytes.subspan(ne, attributes_end - ne) : Bytes();
      if (quoted && Contains(attributes, "xmlns") && !scope_.ReadDeclarations(attributes, depth)) return false;
      const auto [prefix, local_bytes] = WordXmlBytes::PrefixOf(bytes.subspan(p + 1, ne - p - 1));
      const std::string_view local = WordXmlBytes::AsText(local_bytes);
      // Hidden runs and formulas too: the tree walk leaves the ones out and writes the others.
      for (const std::string_view refused : {"drawing", "pict", "object", "fldChar", "fldSimple", "instrText",
                                             "moveFrom", "rt", "txbxContent", "vanish", "webHidden", "oMath",
                                             "oMathPara"}) {
        if (local == refused) return false;
      }
      const std::uint8_t kind = scope_.Resolve(prefix);
      // Alternate content is the tree's to choose from.
      if (kind == DocxSearchKind::kMarkupCompatibility) return false;
      // The names handled below have at most three letters, so longer ones are passed over without
      // comparing.
      if (!local.empty() && local.size() <= 3 && !WordXmlBytes::Is(prefix, "xml") && kind == DocxSearchKind::kMain) {
        if (local == "p") {
          // A paragraph inside another would need a second depth to return to, so the note is
          // refused.
          if (paragraph_depth >= 0) return false;
          if (self_closing) {
            matcher.Break();
          } else {
            paragraph_depth = depth;
          }
        } else if (paragraph_depth >= 0) {
          if (local == "t") {
            // An empty w:t has no end tag to reset text_depth, so setting it would make later
            // markup read as text.
            if (!self_closing) text_depth = depth;
          } else if (local == "tab") {
            // The entry on top is the parent's, since an element adds its own further down. A
            // w:tab that defines a tab stop in paragraph properties has no run as parent and is no
            // space.
            if (!runs_.empty() && runs_.back()) matcher.FeedSpace();
          } else if (local == "br" || local == "cr") {
            matcher.Break();
          }
        }
      }
      if (!self_closing) {
        // Read before depth is raised, so that the setting carries the element's own depth and
        // goes when its end tag returns to it.
        if (Contains(attributes, "space") && !ReadSpace(attributes, depth)) return false;
        runs_.push_back(local == "r");
        ++depth;
      } else {
        scope_.Pop(depth);
      }
      p = g + 1;
    }
  } catch (const base::XmlError&) {
    return false;
  }
  // Elements still open at the end mean that the bytes were not a whole note.
  return depth == 0;
}

}  // namespace orv::viewer
