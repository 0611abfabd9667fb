/*
 * Scans an OpenDocument body in chunks cut at any byte and records where its blocks lie, with
 * their labels, headings, notes, bookmarks and backgrounds. Feed separates tags from text; OnTag
 * resolves names and drives OnOpen and OnClose, whose stack of frames decides what an element
 * means where it stands. StartBlock opens a block, FinishBlock or CutBlock ends it, and the arrays
 * indexed by block grow together. Style sections are captured whole and given to the cascade,
 * which the numbering and page setup consult. ExportScanState and SeedAt let another scan go on
 * from a saved place.
 */
#include "viewer/odt/odt_body_block_scanner.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/errors.h"
#include "base/html_entities.h"
#include "base/utf.h"
#include "viewer/core/index_binary_arrays.h"
#include "viewer/core/word_document_limits.h"
#include "viewer/core/word_document_xml.h"
#include "viewer/core/word_xml_attribute_bound.h"
#include "viewer/core/word_xml_bytes.h"
#include "viewer/core/word_xml_element.h"
#include "viewer/core/word_xml_reader.h"
#include "viewer/odt/odt_invariant_number.h"
#include "viewer/odt/odt_namespaces.h"
#include "viewer/odt/odt_style_cascade.h"
#include "viewer/odt/odt_wrapping.h"

namespace orv::viewer {
namespace {

using Name = OdtBodyBlockScanner::Name;
using Frame = OdtBodyBlockScanner::Frame;

// The namespaces whose names the scan classifies.
enum Code : std::uint8_t { kOtherNs, kOfficeNs, kTextNs, kTableNs, kDrawNs, kXmlNs, kCodeCount };

// Compares the namespace URI, not the prefix, so a document may bind prefixes of its own choosing.
// The scope gets this function as a pointer and answers lookups with these codes.
std::uint8_t NamespaceCode(std::string_view uri) {
  if (uri == odt_ns::kText) return kTextNs;
  if (uri == odt_ns::kOffice) return kOfficeNs;
  if (uri == odt_ns::kTable) return kTableNs;
  if (uri == odt_ns::kDraw) return kDrawNs;
  if (uri == WordXmlReader::kXmlNamespace) return kXmlNs;
  return kOtherNs;
}

struct KnownName {
  Code Namespace;
  std::string_view Local;
  Name Kind;
};

// Elements that the scan treats alike share a kind. A local name added here may be at most
// NameTable::kLongest bytes long, because the table's constructor uses its length as an index.
constexpr KnownName kKnownNames[] = {
    {kTextNs, "p", Name::Paragraph},
    {kTextNs, "h", Name::Heading},
    {kTableNs, "table", Name::Table},
    {kTableNs, "table-row", Name::TableRow},
    {kTableNs, "table-rows", Name::TableRowGroup},
    {kTableNs, "table-header-rows", Name::TableRowGroup},
    {kTableNs, "table-row-group", Name::TableRowGroup},
    {kTableNs, "table-cell", Name::TableCell},
    {kTableNs, "covered-table-cell", Name::TableCell},
    {kTextNs, "list", Name::List},
    {kTextNs, "list-item", Name::ListItem},
    {kTextNs, "list-header", Name::ListHeader},
    {kTextNs, "section", Name::Section},
    {kTextNs, "section-source", Name::SectionSource},
    {kTextNs, "index-body", Name::IndexBody},
    {kTextNs, "index-title", Name::Section},  // the index's title ("Contents"): its paragraphs are blocks
    {kTextNs, "table-of-content", Name::IndexElement},
    {kTextNs, "alphabetical-index", Name::IndexElement},
    {kTextNs, "illustration-index", Name::IndexElement},
    {kTextNs, "table-index", Name::IndexElement},
    {kTextNs, "object-index", Name::IndexElement},
    {kTextNs, "user-index", Name::IndexElement},
    {kTextNs, "bibliography", Name::IndexElement},
    {kTextNs, "soft-page-break", Name::SoftPageBreak},
    {kTextNs, "tracked-changes", Name::TrackedChanges},
    {kTextNs, "numbered-paragraph", Name::NumberedParagraph},
    {kTextNs, "note", Name::Note},
    {kTextNs, "note-citation", Name::NoteCitation},
    {kTextNs, "note-body", Name::NoteBody},
    {kOfficeNs, "body", Name::OfficeBody},
    {kOfficeNs, "text", Name::OfficeText},
    {kOfficeNs, "font-face-decls", Name::FontFaceDecls},
    {kOfficeNs, "styles", Name::Styles},
    {kOfficeNs, "automatic-styles", Name::AutomaticStyles},
    {kOfficeNs, "binary-data", Name::BinaryData},
    {kOfficeNs, "annotation", Name::Annotation},
    {kTextNs, "bookmark", Name::Bookmark},
    {kTextNs, "bookmark-start", Name::Bookmark},
    {kTextNs, "reference-mark", Name::Bookmark},
    {kTextNs, "reference-mark-start", Name::Bookmark},
    {kDrawNs, "frame", Name::Drawing},
    {kDrawNs, "custom-shape", Name::Drawing},
    {kDrawNs, "rect", Name::Drawing},
    {kDrawNs, "ellipse", Name::Drawing},
    {kDrawNs, "circle", Name::Drawing},
    {kDrawNs, "line", Name::Drawing},
    {kDrawNs, "polygon", Name::Drawing},
    {kDrawNs, "polyline", Name::Drawing},
    {kDrawNs, "path", Name::Drawing},
    {kDrawNs, "connector", Name::Drawing},
    {kDrawNs, "measure", Name::Drawing},
    {kDrawNs, "caption", Name::Drawing},
    {kDrawNs, "regular-polygon", Name::Drawing},
    {kDrawNs, "g", Name::Drawing},
    {kDrawNs, "a", Name::Drawing},
    {kDrawNs, "control", Name::Drawing},
};

// The known names by namespace and local-name length, so that a tag compares with a few names at most.
class NameTable {
 public:
  // The longest local name the table has room for; Find answers Other for longer ones without
  // comparing.
  static constexpr std::size_t kLongest = 24;
  NameTable() {
    for (const KnownName& n : kKnownNames) by_length_[n.Namespace][n.Local.size()].push_back({n.Local, n.Kind});
  }
  Name Find(std::uint8_t ns, std::span<const std::uint8_t> local) const {
    // These tests come before the array access: they keep both indexes, the namespace and the
    // length, inside by_length_.
    if (ns == kOtherNs || ns >= kCodeCount || local.size() > kLongest) return Name::Other;
    const std::string_view text = WordXmlBytes::AsText(local);
    for (const auto& [candidate, kind] : by_length_[ns][local.size()])
      if (candidate == text) return kind;
    return Name::Other;
  }

 private:
  // One more than kLongest, so that a name of exactly 24 bytes has a slot. The views point at the
  // string literals of kKnownNames, which live as long as the program.
  std::vector<std::pair<std::string_view, Name>> by_length_[kCodeCount][kLongest + 1];
};

// Built at the first call and constant from then on; the language makes the initialisation of a
// function's static run once, also with several threads.
const NameTable& Names() {
  static const NameTable table;
  return table;
}

// The namespace code of the standard prefix of a qualified name the scan asks for ("text:style-name").
std::pair<std::uint8_t, std::string_view> StandardName(std::string_view qualified_name) {
  // For "text:style-name" the result is kTextNs and "style-name". Without a colon, find gives
  // npos, npos + 1 wraps to 0, and both halves are the whole name.
  const std::size_t colon = qualified_name.find(':');
  const std::string_view prefix = qualified_name.substr(0, colon), local = qualified_name.substr(colon + 1);
  if (prefix == "text") return {kTextNs, local};
  if (prefix == "table") return {kTableNs, local};
  if (prefix == "draw") return {kDrawNs, local};
  if (prefix == "office") return {kOfficeNs, local};
  if (prefix == "xml") return {kXmlNs, local};
  return {kOtherNs, local};
}

// The frames of elements that hold blocks: their declarations count for every block, as the root's do.
bool HoldsBlocks(Frame frame) {
  // OnTag asks this of the frame a tag has just pushed, to decide whether the tag's declarations
  // are merged into the root. Frames inside a block are left out: their tags travel with the
  // block's own bytes.
  return frame == Frame::Body || frame == Frame::Text || frame == Frame::Transparent || frame == Frame::Index ||
         frame == Frame::List || frame == Frame::ListItem;
}


// A part that declares none of these prefixes is read with them standing for their namespaces.
constexpr WordXmlNamespaceScope::Binding kStandardPrefixes[] = {
    {"office", odt_ns::kOffice}, {"text", odt_ns::kText}, {"table", odt_ns::kTable}, {"draw", odt_ns::kDraw}};

bool IsSpace(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view AsText(std::span<const std::uint8_t> bytes) { return WordXmlBytes::AsText(bytes); }

std::string Trim(std::string_view text) {
  // The two ends cannot pass each other, so a text of white space alone becomes the empty string.
  std::size_t first = 0, last = text.size();
  while (first < last && IsSpace(static_cast<std::uint8_t>(text[first]))) ++first;
  while (last > first && IsSpace(static_cast<std::uint8_t>(text[last - 1]))) --last;
  return std::string(text.substr(first, last - first));
}

// Raw XML text held up to `limit` bytes, as shown: valid UTF-8, references decoded, trimmed. A buffer that reached
// its limit was cut at a byte count, perhaps inside a character, which is dropped rather than shown as U+FFFD.
std::string DecodedText(std::string_view raw, std::size_t limit) {
  // A text of exactly the limit's length takes this path too, since its size alone cannot tell
  // whether anything was dropped after it.
  if (raw.size() >= limit) raw = base::WithoutCutCharacter(raw);
  // Trimming comes last, so that white space written as a character reference at either end goes
  // as well.
  return Trim(base::HtmlEntities::Decode(base::RepairUtf8(raw), base::HtmlEntities::Context::Text));
}

// The limit counts raw bytes, before references are decoded: with 95 of 100 held, a run of 10 adds
// its first 5, and later runs add nothing.
void AppendBounded(std::string& to, std::span<const std::uint8_t> run, std::size_t limit) {
  if (to.size() >= limit) return;
  to.append(AsText(run.first(std::min(run.size(), limit - to.size()))));
}

// The length of the tag at bytes[0] ("<") up to and including its ">" outside quotes; 0 when the bytes end first.
std::size_t WholeTagLength(std::span<const std::uint8_t> bytes) {
  // Holds the quote character an attribute value was opened with, or 0 outside values. A ">"
  // within a value is therefore passed over, and an apostrophe within double quotes does not close
  // them.
  std::uint8_t quote = 0;
  for (std::size_t i = 1; i < bytes.size(); ++i) {
    const std::uint8_t c = bytes[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return 0;
}

// A start tag past the bound: its name and the attributes that end within the bound's first bytes, closed as the
// tag was closed; the attributes after them read as absent.
std::vector<std::uint8_t> BoundedTag(std::span<const std::uint8_t> kept, bool self_closing) {
  // The name is kept first, starting after "<" or "</"; from there on, keep moves only to the end
  // of a complete attribute value.
  std::size_t keep = kept.size() > 1 && kept[1] == '/' ? 2 : 1;
  while (keep < kept.size() && !IsSpace(kept[keep]) && kept[keep] != '/' && kept[keep] != '>') ++keep;
  std::uint8_t quote = 0;
  for (std::size_t i = keep; i < kept.size(); ++i) {
    if (quote != 0) {
      if (kept[i] == quote) {
        quote = 0;
        // Just past a closing quote, the one place where cutting leaves whole attributes. If the
        // kept bytes end inside the value of a second attribute, the tag ends after the first
        // one's quote.
        keep = i + 1;
      }
    } else if (kept[i] == '"' || kept[i] == '\'') {
      quote = kept[i];
    }
  }
  std::vector<std::uint8_t> tag(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(keep));
  if (self_closing) tag.push_back('/');
  tag.push_back('>');
  return tag;
}

[[noreturn]] void ScanStateDamaged() { throw base::InvalidDataError("OpenDocument index: scan state damaged."); }

}  // namespace

std::string OdtNoteReference::ToString() const {
  return "OdtNoteReference { BlockIndex = " + std::to_string(BlockIndex) + ", Kind = " + viewer::ToString(Kind) +
         ", Number = " + std::to_string(Number) + ", Label = " + Label + ", BodyStart = " +
         std::to_string(BodyStart) + ", BodyEnd = " + std::to_string(BodyEnd) + " }";
}

OdtBodyBlockScanner::OdtBodyBlockScanner(OdtStyleCascade& cascade)
    : cascade_(cascade), numbering_(cascade), scope_(&NamespaceCode) {}

// root_, scope_ and block_root_tag_ are all derived from RootOpenTag, so the four change together
// here. It runs for the first tag of the body, after declarations were merged, and when a scan is
// seeded. The new scope starts without inner declarations.
void OdtBodyBlockScanner::SetRoot(std::string root_tag) {
  RootOpenTag = std::move(root_tag);
  root_ = WordXmlStartTag::Tolerant(RootOpenTag);
  scope_ = WordXmlNamespaceScope(&NamespaceCode, root_, kStandardPrefixes);
  block_root_tag_ = root_.Reduced(&odt_ns::KeepsDeclaration);
}

// The result depends on the declarations in force at this moment, which is why OnTag reads those
// of a tag before it classifies the tag's name.
Name OdtBodyBlockScanner::Classify(std::span<const std::uint8_t> name) const {
  const auto [prefix, local] = WordXmlBytes::PrefixOf(name);
  return Names().Find(scope_.Resolve(prefix), local);
}

// A chunk may end anywhere, also inside a tag, a quote or a comment: state_, partial_, quote_ and
// counter_ carry the place over to the next call. Chunks must come in order and without gaps,
// because base_, the body offset of the chunk's first byte, is advanced by their lengths alone.
void OdtBodyBlockScanner::Feed(std::span<const std::uint8_t> bytes) {
  // Kept for the length of this call, so that a capture that finishes in the middle of the chunk
  // can copy its bytes.
  chunk_ = bytes;
  const std::uint8_t* p = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  // Once the block limit is reached, the rest of the chunk is not looked at.
  while (i < n && !BlockLimitReached) {
    switch (state_) {
      case State::Content: {
        const void* found = std::memchr(p + i, '<', n - i);
        const std::size_t at = found ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - p) : n;
        // Text is passed on at once, even if it continues in the next chunk, so OnText must cope
        // with one run of text arriving in several pieces.
        if (at > i) OnText(bytes.subspan(i, at - i), base_ + static_cast<std::int64_t>(i));
        if (at == n) {
          i = n;
          break;
        }
        tag_start_ = base_ + static_cast<std::int64_t>(at);
        if (n - at >= 2 && p[at + 1] != '!' && p[at + 1] != '?') {
          // The usual case: the whole tag lies in this chunk and is handled in place, without a
          // copy into partial_.
          if (const std::size_t length = WholeTagLength(bytes.subspan(at))) {
            const Bytes tag = bytes.subspan(at, length);
            if (length <= kMaxTagBytes) {
              OnTag(tag, base_ + static_cast<std::int64_t>(at + length));
            } else {
              // The byte before the final ">" is looked up in the full tag, since the kept part no
              // longer has it.
              OnLongTag(tag.first(kMaxTagBytes), tag[length - 2] == '/',
                        base_ + static_cast<std::int64_t>(at + length));
            }
            i = at + length;
            // Leaves the switch, not the loop; the state is still Content.
            break;
          }
        }
        // With "<" as the chunk's last byte, the next byte must decide between a tag, "<!" and
        // "<?".
        if (at == n - 1) {
          state_ = State::LessThan;
          i = n;
        } else if (p[at + 1] == '!') {
          state_ = State::Markup;
          // In the Markup state -1 means that the byte after "<!" has not been seen yet; from 0
          // upwards the counter holds the dashes in a row.
          counter_ = -1;
          i = at + 2;
        } else if (p[at + 1] == '?') {
          state_ = State::Instruction;
          counter_ = 0;
          i = at + 2;
        } else {
          StartPartial();
          state_ = State::PartialTag;
          // Back to the "<" itself, which the PartialTag state copies along with the rest.
          i = at;
        }
        break;
      }
      case State::LessThan:
        if (p[i] == '!') {
          state_ = State::Markup;
          counter_ = -1;
          ++i;
        } else if (p[i] == '?') {
          state_ = State::Instruction;
          counter_ = 0;
          ++i;
        } else {
          StartPartial();
          // The "<" was the last byte of the chunk before and is gone by now, so it is added by
          // hand. As partial_ is then not empty, the PartialTag state does not take a first byte
          // for the opening "<".
          AppendPartial(WordXmlBytes::AsBytes("<"));
          state_ = State::PartialTag;
        }
        break;
      case State::PartialTag: {
        std::size_t j = i;
        // The "<" that begins the tag in this chunk is not a quote or an end.
        if (partial_.empty() && j < n && p[j] == '<') ++j;
        bool ended = false;
        for (; j < n; ++j) {
          const std::uint8_t c = p[j];
          if (quote_ != 0) {
            if (c == quote_) quote_ = 0;
          } else if (c == '"' || c == '\'') {
            quote_ = c;
          } else if (c == '>') {
            ended = true;
            break;
          }
        }
        if (!ended) {
          AppendPartial(bytes.subspan(i, n - i));
          i = n;
          break;
        }
        AppendPartial(bytes.subspan(i, j + 1 - i));
        state_ = State::Content;
        i = j + 1;
        if (partial_.size() >= 2 && partial_[1] != '!' && partial_[1] != '?') {
          // The bytes are moved out and partial_ is cleared before the handlers run.
          const std::vector<std::uint8_t> tag = std::move(partial_);
          partial_.clear();
          if (partial_cut_) {
            // partial_tail_ ends with the tag's ">", so its first entry is the byte before it,
            // which is "/" for an element that closes itself.
            OnLongTag(tag, partial_tail_[0] == '/', base_ + static_cast<std::int64_t>(i));
          } else {
            OnTag(tag, base_ + static_cast<std::int64_t>(i));
          }
        }
        break;
      }
      case State::Markup: {
        const std::uint8_t c = p[i++];
        // The first byte after "<!" chooses: "[" leads to a CDATA section, "-" to a comment, ">"
        // ends the markup at once, and anything else is a declaration.
        if (counter_ == -1) {
          if (c == '[') {
            state_ = State::CData;
            counter_ = 0;
          } else if (c == '>') {
            state_ = State::Content;
          } else if (c == '-') {
            counter_ = 1;
          } else {
            state_ = State::Declaration;
          }
        } else if (c == '-') {
          // Capped at 2, so a longer row of dashes before ">" ends the comment as well. A byte
          // other than a dash sets the count back, and a ">" after fewer than two dashes is part
          // of the comment.
          counter_ = std::min(counter_ + 1, 2);
        } else if (c == '>' && counter_ == 2) {
          state_ = State::Content;
        } else {
          counter_ = 0;
        }
        break;
      }
      case State::Declaration: {
        const void* found = std::memchr(p + i, '>', n - i);
        if (found == nullptr) {
          i = n;
        } else {
          i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - p) + 1;
          state_ = State::Content;
        }
        break;
      }
      case State::Instruction: {
        const std::uint8_t c = p[i++];
        // Here the counter is 1 right after a question mark and 0 otherwise, so a lone ">" does
        // not end the instruction.
        if (c == '?') counter_ = 1;
        else if (c == '>' && counter_ == 1) state_ = State::Content;
        else counter_ = 0;
        break;
      }
      case State::CData: {
        const std::uint8_t c = p[i++];
        // Counts closing brackets in a row up to two. The section's bytes are passed over, so a
        // "<" in it is not taken for a tag.
        if (c == ']') counter_ = std::min(counter_ + 1, 2);
        else if (c == '>' && counter_ == 2) state_ = State::Content;
        else counter_ = 0;
        break;
      }
    }
  }
  // A capture still open at the end of the chunk has to take its share now, as the bytes belong to
  // the caller. This also has to precede the change of base_, from which CopyCaptured works out
  // positions.
  if (capture_) CopyCaptured(base_ + static_cast<std::int64_t>(n));
  base_ += static_cast<std::int64_t>(n);
  chunk_ = {};
}

void OdtBodyBlockScanner::StartPartial() {
  partial_.clear();
  partial_cut_ = false;
  partial_tail_ = {0, 0};
  quote_ = 0;
}

// Keeps at most kMaxTagBytes of a tag that spans chunks, yet follows the tag to its last byte
// through partial_tail_. If a chunk brings the final ">" alone, the byte before it is taken from
// the tail of the previous call.
void OdtBodyBlockScanner::AppendPartial(Bytes bytes) {
  if (bytes.empty()) return;
  // The byte before the tag's ">" tells whether it closes itself, also when the bytes between are not kept.
  partial_tail_ = {bytes.size() >= 2 ? bytes[bytes.size() - 2] : partial_tail_[1], bytes.back()};
  const std::size_t room = kMaxTagBytes - std::min(kMaxTagBytes, partial_.size());
  // Set when at least one byte is dropped. A tag of exactly kMaxTagBytes counts as whole, as it
  // does in Feed, so the way the body is divided into chunks does not change the result.
  if (bytes.size() > room) partial_cut_ = true;
  partial_.insert(partial_.end(), bytes.begin(),
                  bytes.begin() + static_cast<std::ptrdiff_t>(std::min(room, bytes.size())));
}

void OdtBodyBlockScanner::OnLongTag(Bytes kept, bool self_closing, std::int64_t end) {
  // The root's declarations name every block's elements: a root cut short would read the document otherwise.
  if (frames_.empty()) throw base::InvalidDataError("OpenDocument: a tag longer than 1 MB.");
  const std::vector<std::uint8_t> tag = BoundedTag(kept, self_closing);
  OnTag(tag, end);
}

void OdtBodyBlockScanner::OnTag(Bytes tag, std::int64_t end) {
  // A tag ends the run of text before it, so an "&" left open there cannot reach into the text
  // after the tag.
  text_in_reference_ = false;
  const bool closing = tag.size() >= 2 && tag[1] == '/';
  const bool empty = !closing && tag.size() >= 2 && tag[tag.size() - 2] == '/';
  const std::size_t name_start = closing ? 2 : 1;
  std::size_t name_end = name_start;
  while (name_end < tag.size()) {
    const std::uint8_t c = tag[name_end];
    if (IsSpace(c) || c == '/' || c == '>') break;
    ++name_end;
  }
  // The end tag's name is not compared with anything: it closes whatever frame is on top. This
  // works because OnOpen pushes a frame for elements it ignores too.
  if (closing) {
    OnClose(end);
    return;
  }
  // Declarations name the element itself and what it holds.
  const std::size_t depth = frames_.size();
  const Bytes attributes = tag.subspan(name_end, tag.size() - name_end);
  // The root is excluded by its depth of 0; SetRoot reads its declarations. The plain search for
  // "xmlns" may also match inside a value, which costs no more than a needless look.
  const bool declares = depth > 0 && AsText(attributes).find("xmlns") != std::string_view::npos;
  if (declares) {
    try {
      scope_.ReadDeclarations(attributes, static_cast<int>(depth));
    } catch (const base::XmlError&) {
      // A declaration the parser refuses: the element reads as its parser will read it, malformed.
    }
  }
  const Name name = Classify(tag.subspan(name_start, name_end - name_start));
  OnOpen(name, tag, name_end, end);
  // frames_[depth] is the frame this very tag pushed, if it pushed one.
  if (declares && frames_.size() > depth && HoldsBlocks(frames_[depth])) HoldDeclarations(tag, depth);
  // An element that closes itself is opened and closed at the same offset, so later code sees the
  // same pairs as for separate tags.
  if (empty) OnClose(end);
}

void OdtBodyBlockScanner::HoldDeclarations(Bytes tag, std::size_t depth) {
  // A block is read alone, wrapped in the root start tag: the declarations of the elements around it become the
  // root's (those that bind a prefix the root leaves unbound), for this scan as for every later read.
  scope_.Pop(static_cast<int>(depth));
  const std::string merged =
      root_.WithDeclarationsOf(RootOpenTag, WordXmlStartTag::Tolerant(AsText(tag)), &odt_ns::KeepsDeclaration);
  // An empty result means that the tag added no declaration, and the present root stays.
  if (!merged.empty()) SetRoot(base::RepairUtf8(merged));
}

// Gives none for an absent attribute and the decoded text for one that is present, so callers can
// tell a missing value from an empty one. The first match wins, and a syntax fault ends the search
// with none.
std::optional<std::string> OdtBodyBlockScanner::Attribute(Bytes tag, std::size_t name_end,
                                                          std::string_view qualified_name) const {
  // The attributes in turn, each name resolved in the scope: a prefix of the document's own choosing, and never a
  // name inside another attribute's value; past the XML parser's bound (WordXmlAttributeBound) none is read, as
  // the renderer reads none.
  const auto [ns, wanted] = StandardName(qualified_name);
  // Keeps subspan within the tag if name_end lies past its end.
  const std::string_view text = AsText(tag.subspan(std::min(name_end, tag.size())));
  std::size_t i = 0, counted = 0;
  const std::size_t n = text.size();
  while (i < n) {
    while (i < n && (IsSpace(static_cast<std::uint8_t>(text[i])) || text[i] == '/')) ++i;
    const std::size_t name_start = i;
    while (i < n && text[i] != '=' && text[i] != '>' && !IsSpace(static_cast<std::uint8_t>(text[i]))) ++i;
    const std::string_view name = text.substr(name_start, i - name_start);
    while (i < n && IsSpace(static_cast<std::uint8_t>(text[i]))) ++i;
    if (i >= n || text[i] != '=') return std::nullopt;
    ++i;
    while (i < n && IsSpace(static_cast<std::uint8_t>(text[i]))) ++i;
    if (i >= n || (text[i] != '"' && text[i] != '\'')) return std::nullopt;
    const std::size_t close = text.find(text[i], i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view value = text.substr(i + 1, close - i - 1);
    i = close + 1;
    // Declarations do not count towards the bound, but other attributes do, also those that do not
    // match. The wanted attribute is therefore not found if kMaxAttributes others come before it.
    if (!name.starts_with("xmlns") && ++counted > WordXmlAttributeBound::kMaxAttributes) return std::nullopt;
    const auto [prefix, local] = WordXmlBytes::PrefixOf(WordXmlBytes::AsBytes(name));
    // An attribute without a prefix belongs to no namespace under the XML rules, so it cannot be
    // one of the qualified names asked for here.
    if (prefix.empty() || !WordXmlBytes::Is(local, wanted) || scope_.Resolve(prefix) != ns) continue;
    return base::HtmlEntities::Decode(base::RepairUtf8(value), base::HtmlEntities::Context::Attribute);
  }
  return std::nullopt;
}

void OdtBodyBlockScanner::OnOpen(Name name, Bytes tag, std::size_t name_end, std::int64_t end) {
  if (frames_.empty()) {
    std::string root = base::RepairUtf8(AsText(tag));
    // Blocks are later wrapped in this tag, so it must stay open even if the root closed itself.
    if (root.ends_with("/>")) root.replace(root.size() - 2, 2, ">");
    SetRoot(std::move(root));
    frames_.push_back(Frame::Root);
    return;
  }
  const Frame top = frames_.back();
  // BlockLevel takes the end of a paragraph's head from here, so it is set before the switch.
  tag_end_ = end;
  if (top == Frame::Block && element_ && current_block_ >= 0) {
    // A child of the paragraph or table: a table's head ends at its first row; a long element is cut before it.
    const bool table = BlockKinds[static_cast<std::size_t>(current_block_)] == WordDocumentBlockKind::Table;
    // For a table, just a row directly under it counts. Column definitions and groups of header
    // rows placed before the first such row thus fall into the head, which is put in front of
    // every continuation.
    if (!table || name == Name::TableRow) {
      if (element_->End < 0) {
        element_->End = tag_start_;
      } else if (tag_start_ - BlockStarts.back() >= WordDocumentLimits::kBlockCutXmlBytes) {
        CutBlock(tag_start_);
        if (BlockLimitReached) return;
      }
    }
  }
  switch (top) {
    case Frame::Root:
      if (name == Name::FontFaceDecls || name == Name::Styles || name == Name::AutomaticStyles) {
        frames_.push_back(Frame::Capture);
        StartCapture(tag, end);
      } else if (name == Name::OfficeBody) {
        frames_.push_back(Frame::Body);
      } else {
        // Whatever else stands under the root is passed over: children of a Skip frame get Skip
        // frames too, down to its end tag.
        frames_.push_back(Frame::Skip);
      }
      break;
    case Frame::Body:
      frames_.push_back(name == Name::OfficeText ? Frame::Text : Frame::Skip);
      break;
    case Frame::Text:
    case Frame::Transparent:
      BlockLevel(name, tag, name_end, false);
      break;
    case Frame::ListItem:
      BlockLevel(name, tag, name_end, true);
      break;
    case Frame::Index:
      // Of an index element, just its body counts. The templates and settings beside it are
      // skipped, so their text does not turn into blocks.
      frames_.push_back(name == Name::IndexBody ? Frame::Transparent : Frame::Skip);
      break;
    case Frame::List:
      if (name == Name::ListItem) {
        frames_.push_back(Frame::ListItem);
        // -1 tells the numbering that the item names no start value; a missing, unreadable or
        // negative one ends up the same.
        std::int32_t start = -1;
        if (const auto value = OdtInvariantNumber::ParseSaturatedInt32(Attribute(tag, name_end, "text:start-value")))
          start = *value >= 0 ? *value : -1;
        numbering_.OpenItem(false, start, Attribute(tag, name_end, "text:style-override"));
      } else if (name == Name::ListHeader) {
        frames_.push_back(Frame::ListItem);
        numbering_.OpenItem(true, -1);
      } else {
        frames_.push_back(Frame::Skip);
      }
      break;
    case Frame::Skip:
    case Frame::Capture:
      // The children of a captured section need no handling of their own, as its bytes are copied
      // whole, but they still need frames for their end tags to pop.
      frames_.push_back(Frame::Skip);
      break;
    default:
      InsideBlock(name, tag, name_end);
      break;
  }
  if (name == Name::Drawing && current_block_ >= 0) {
    auto id = Attribute(tag, name_end, "draw:id");
    if (!id || id->empty()) id = Attribute(tag, name_end, "xml:id");
    // Blocks are noted in rising order, so comparing with the last entry is enough to list a block
    // once, however many drawings it has. The budget is asked last and is not charged for a
    // repeat.
    if (id && !id->empty() && (DrawingBlocks.empty() || DrawingBlocks.back() != current_block_) &&
        drawing_budget_.Admit())
      DrawingBlocks.push_back(current_block_);
  }
}

// Handles an element in a place where blocks may stand. in_item is true directly inside a list
// item, which is the case where a paragraph takes a label from the numbering.
void OdtBodyBlockScanner::BlockLevel(Name name, Bytes tag, std::size_t name_end, bool in_item) {
  if (name == Name::Paragraph || name == Name::Heading || name == Name::Table || name == Name::Drawing) {
    if (BlockCount() >= MaxBlocks) {
      // The index ends here, as at the end of the body.
      BlockLimitReached = true;
      BodyComplete = true;
      frames_.push_back(Frame::Skip);  // keeps the frames paired for the end of this tag
      return;
    }
    // Called before a frame is pushed or a number is counted, so a scan state exported at this
    // moment is the one just before the block.
    if (BlockStarting) BlockStarting(BlockCount(), tag_start_);
  }
  switch (name) {
    case Name::Paragraph:
    case Name::Heading: {
      frames_.push_back(Frame::Block);
      element_ = WordBlockHead{tag_start_, tag_end_};
      std::optional<std::string> label;
      // 255 marks a block outside lists.
      std::uint8_t level = 255;
      std::int32_t heading_level = 1;
      if (name == Name::Heading) {
        // A missing, unreadable, zero or negative outline level leaves the heading at 1, and one
        // of 12 becomes 10. OutlineLabel relies on this range when it uses the level minus 1 as an
        // index.
        if (const auto value = OdtInvariantNumber::ParseInt32(Attribute(tag, name_end, "text:outline-level")))
          if (*value > 0) heading_level = std::min(*value, 10);
      }
      std::optional<std::string> layout;
      if (in_item) {
        label = numbering_.ParagraphStarted();
        level = static_cast<std::uint8_t>(numbering_.CurrentLevel());
      } else {
        // A paragraph that is in a list but not directly in an item, for example in a section
        // within the item, keeps the list's level but gets no label.
        if (numbering_.AnyContextOpen()) level = static_cast<std::uint8_t>(numbering_.CurrentLevel());
        if (name == Name::Heading) {
          std::string outline_layout;
          label = OutlineLabel(tag, name_end, heading_level, outline_layout);
          // Outline levels count from 1 and list levels from 0: a heading of level 3 is stored
          // with 2. Without a layout, the level found above stays.
          if (label && !outline_layout.empty()) level = static_cast<std::uint8_t>(heading_level - 1);
          if (label) layout = std::move(outline_layout);
        }
      }
      StartBlock(WordDocumentBlockKind::Paragraph, level, std::move(label), std::move(layout));
      NoteSectionStart("paragraph", Attribute(tag, name_end, "text:style-name"));
      if (name == Name::Heading) {
        // Has to follow StartBlock, which sets heading_level_ to 0. From here on AddText also
        // collects the heading's text.
        heading_level_ = heading_level;
        // A chapter begins: notes numbered by chapter count from their start again.
        if (heading_level == 1) {
          for (int k = 0; k < 2; ++k) {
            if (cascade_.NotesConfiguration(k).RestartsEachChapter) note_counters_[k] = 0;
          }
        }
      }
      break;
    }
    case Name::Table:
      frames_.push_back(Frame::Block);
      // The head's end is still unknown; OnOpen fills it in at the first row.
      element_ = WordBlockHead{tag_start_, -1};
      StartBlock(WordDocumentBlockKind::Table, 255, std::nullopt);
      NoteSectionStart("table", Attribute(tag, name_end, "table:style-name"));
      break;
    case Name::Drawing:
      frames_.push_back(Frame::Block);
      // Without a head to repeat, the block cannot be continued, so it is not cut however long it
      // is.
      element_.reset();
      StartBlock(WordDocumentBlockKind::Paragraph, 255, std::nullopt);
      NoteSectionStart("paragraph", std::nullopt);
      break;
    case Name::List:
      frames_.push_back(Frame::List);
      numbering_.OpenList(Attribute(tag, name_end, "xml:id"), Attribute(tag, name_end, "text:style-name"),
                          Attribute(tag, name_end, "text:continue-numbering"),
                          Attribute(tag, name_end, "text:continue-list"));
      break;
    case Name::Section:
      frames_.push_back(Frame::Transparent);
      // After the push, because OpenSection stores the stack's present height as the section's
      // depth.
      OpenSection(Attribute(tag, name_end, "text:style-name"));
      break;
    case Name::NumberedParagraph:
      frames_.push_back(Frame::Transparent);
      break;
    case Name::IndexElement:
      frames_.push_back(Frame::Index);
      break;
    default:
      // Tracked changes end up here with the unknown elements, so the deleted text they hold does
      // not become blocks.
      frames_.push_back(Frame::Skip);
      break;
  }
}

void OdtBodyBlockScanner::InsideBlock(Name name, Bytes tag, std::size_t name_end) {
  // Done before the frame is looked at, so bookmarks inside notes and annotations are found too
  // and lead to the block around them. The two arrays run in parallel.
  if (name == Name::Bookmark && current_block_ >= 0) {
    if (auto bookmark = Attribute(tag, name_end, "text:name");
        bookmark && !bookmark->empty() && bookmark_budget_.Admit(bookmark->size())) {
      BookmarkNames.push_back(std::move(*bookmark));
      BookmarkBlocks.push_back(current_block_);
    }
  }
  const Frame top = frames_.back();
  // InnerNoText passes to every descendant: nothing below such an element counts as text of the
  // block.
  if (top == Frame::InnerNoText || name == Name::BinaryData || name == Name::Annotation) {
    frames_.push_back(Frame::InnerNoText);
    return;
  }
  // Applies to lists that InsideTable does not number as well, such as one in a text box of a
  // paragraph.
  if (name == Name::List) numbering_.NoteListStyle(Attribute(tag, name_end, "text:style-name"));
  if (InsideTable(name, tag, name_end)) return;
  switch (top) {
    case Frame::Note:
      if (name == Name::NoteCitation) {
        citation_text_.clear();
        citation_label_ = Attribute(tag, name_end, "text:label");
        frames_.push_back(Frame::NoteCitation);
      } else if (name == Name::NoteBody) {
        note_body_start_ = tag_start_;
        frames_.push_back(Frame::NoteBody);
      } else {
        frames_.push_back(Frame::InnerNoText);
      }
      break;
    case Frame::Block:
    case Frame::Inner:
    case Frame::TableStructure:
    case Frame::Cell:
    case Frame::InnerList:
    case Frame::InnerListItem:
      if (name == Name::Note) {
        // Any other note class, or none, makes a footnote.
        note_is_endnote_ = Attribute(tag, name_end, "text:note-class") == std::optional<std::string>("endnote");
        citation_text_.clear();
        citation_label_.reset();
        // The fields of the note before are wiped, so a note without a citation or body does not
        // take over the old values. FinishNote reads a negative offset as no body.
        note_body_start_ = -1;
        note_body_end_ = -1;
        frames_.push_back(Frame::Note);
      } else {
        frames_.push_back(Frame::Inner);
      }
      break;
    default:
      // Elements inside a citation land here, so the citation's text is just what stands directly
      // in it.
      frames_.push_back(Frame::InnerNoText);
      break;
  }
}

// Follows the structure of a table block down to the list paragraphs of its cells and numbers
// them. True means that a frame was pushed; on false, InsideBlock must push one itself.
bool OdtBodyBlockScanner::InsideTable(Name name, Bytes tag, std::size_t name_end) {
  const Frame top = frames_.back();
  const bool table_block = top == Frame::Block && current_block_ >= 0 &&
                           BlockKinds[static_cast<std::size_t>(current_block_)] == WordDocumentBlockKind::Table;
  if ((table_block || top == Frame::TableStructure) && (name == Name::TableRow || name == Name::TableRowGroup)) {
    frames_.push_back(Frame::TableStructure);
  } else if (top == Frame::TableStructure && name == Name::TableCell) {
    frames_.push_back(Frame::Cell);
  } else if ((top == Frame::Cell || top == Frame::InnerListItem) && name == Name::Table) {
    // A nested table stays part of the same block, and its rows and cells are followed in the same
    // way.
    frames_.push_back(Frame::TableStructure);
  } else if ((top == Frame::Cell || top == Frame::InnerListItem) && name == Name::List) {
    // A list of a cell starts afresh, whatever list holds the table; one in a list item is nested in it.
    numbering_.OpenList(Attribute(tag, name_end, "xml:id"), Attribute(tag, name_end, "text:style-name"),
                        Attribute(tag, name_end, "text:continue-numbering"),
                        Attribute(tag, name_end, "text:continue-list"), top == Frame::InnerListItem);
    frames_.push_back(Frame::InnerList);
  } else if (top == Frame::InnerList && (name == Name::ListItem || name == Name::ListHeader)) {
    std::int32_t start = -1;
    if (name == Name::ListItem) {
      if (const auto value = OdtInvariantNumber::ParseSaturatedInt32(Attribute(tag, name_end, "text:start-value")))
        start = *value >= 0 ? *value : -1;
    }
    numbering_.OpenItem(name == Name::ListHeader, start, Attribute(tag, name_end, "text:style-override"));
    frames_.push_back(Frame::InnerListItem);
  } else if (top == Frame::InnerListItem && (name == Name::Paragraph || name == Name::Heading)) {
    std::optional<std::string> label = numbering_.ParagraphStarted();
    // The bound limits what is stored. The numbering has already moved on above and the place
    // moves on below, so counts and places stay right for the paragraphs that follow.
    if (current_block_ >= 0 && InnerLabels.size() < WordDocumentLimits::kMaxListEntries) {
      // A label and its layout share one pool entry; -1 records a list paragraph that shows no
      // label.
      const std::int32_t id = label ? ListLabels.Add({*label, numbering_.LastLabelLayout()}) : -1;
      InnerLabels.push_back({current_block_, inner_place_, id});
    }
    inner_place_ = OdtWrappingAdd(inner_place_, 1);
    frames_.push_back(Frame::Inner);
  } else {
    return false;
  }
  return true;
}

std::vector<OdtInnerListLabel> OdtBodyBlockScanner::InnerListLabelsOf(std::int32_t block) const {
  std::vector<OdtInnerListLabel> labels;
  // Entries are appended as the scan goes and so are ordered by block. The search finds the first
  // one of this block, and the loop stops at the next block's.
  for (auto it = std::ranges::lower_bound(InnerLabels, block, {}, &InnerLabel::Block);
       it != InnerLabels.end() && it->Block == block; ++it) {
    OdtInnerListLabel& label = labels.emplace_back(OdtInnerListLabel{it->Place, std::nullopt, {}});
    // The paragraph is reported by its place even without a label.
    if (it->Label < 0) continue;
    label.Label = std::string(ListLabels.Text(static_cast<std::size_t>(it->Label)));
    label.Layout = std::string(ListLabels.Text(static_cast<std::size_t>(it->Label), 1));
  }
  return labels;
}

void OdtBodyBlockScanner::OnClose(std::int64_t end) {
  // A surplus end tag is ignored.
  if (frames_.empty()) return;
  // Compared before the pop, because OpenSection took the height with the section's own frame
  // included.
  if (!sections_.empty() && sections_.back().Depth == frames_.size()) sections_.pop_back();
  const Frame frame = frames_.back();
  frames_.pop_back();
  // After the pop the stack has the height at which OnTag read this element's declarations, so the
  // pop takes out just those.
  if (scope_.HasInnerDeclarations()) scope_.Pop(static_cast<int>(frames_.size()));
  switch (frame) {
    case Frame::Capture:
      FinishCapture(end);
      break;
    case Frame::Text:
      // The end of the text element completes the body, whatever may follow it.
      BodyComplete = true;
      break;
    case Frame::List:
      numbering_.CloseList();
      break;
    case Frame::ListItem:
    case Frame::InnerListItem:
      numbering_.CloseItem();
      break;
    case Frame::InnerList:
      numbering_.CloseList();
      break;
    case Frame::Block:
      FinishBlock(end);
      break;
    case Frame::Note:
      FinishNote();
      break;
    case Frame::NoteBody:
      // Past the end tag, while the start is at the "<" of the start tag: the range covers the
      // whole element.
      note_body_end_ = end;
      break;
    default:
      break;
  }
}

void OdtBodyBlockScanner::OnText(Bytes text, std::int64_t offset) {
  if (frames_.empty()) return;
  // Text in a span or another child has a different frame on top and is not cut, since a cut there
  // would leave the inner element open.
  if (frames_.back() == Frame::Block && element_ && element_->End >= 0 && current_block_ >= 0 &&
      BlockKinds[static_cast<std::size_t>(current_block_)] != WordDocumentBlockKind::Table) {
    // Text of the paragraph itself: a long one is cut after the first space past the bound, or after any whole
    // character past the hard bound.
    const std::int64_t from = BlockStarts.back() + WordDocumentLimits::kBlockCutXmlBytes - offset;
    if (from < static_cast<std::int64_t>(text.size())) {
      const auto begin = text.begin() + std::max<std::int64_t>(from, 0);
      const auto space = std::find(begin, text.end(), static_cast<std::uint8_t>(' '));
      std::optional<std::size_t> cut;
      if (space != text.end()) {
        // The space stays with the earlier part, so the next one begins with the byte after it.
        cut = static_cast<std::size_t>(space - text.begin()) + 1;
      } else if (const std::int64_t hard = BlockStarts.back() + kHardCutXmlBytes - offset;
                 hard < static_cast<std::int64_t>(text.size())) {
        if (const std::size_t at = HardCut(text, static_cast<std::size_t>(std::max<std::int64_t>(hard, 0)));
            at < text.size())
          cut = at;
      }
      if (cut) {
        // Counted before the cut, while current_block_ is still the part that the text belongs to.
        AddText(text.first(*cut));
        CutBlock(offset + static_cast<std::int64_t>(*cut));
        text_in_reference_ = false;  // no cut lies inside a reference
        // The rest is measured against the new block's start and may be cut again; this ends when
        // the rest is too short for another cut.
        if (!BlockLimitReached) OnText(text.subspan(*cut), offset + static_cast<std::int64_t>(*cut));
        return;
      }
    }
    NoteReference(text);
  }
  AddText(text);
}

namespace {

// No reference is longer than this: an "&" further back without its ";" is no reference (the XML is malformed).
constexpr std::size_t kMaxReferenceBytes = 64;

// Whether the text up to `end` ends inside a reference; `before` when the text since the last tag is too short to
// say.
bool EndsInReference(std::span<const std::uint8_t> text, std::size_t end, bool before) {
  // Looks backwards for the nearest "&" or ";": "a &am" ends inside a reference, "a &amp;" does
  // not.
  const std::size_t stop = end > kMaxReferenceBytes ? end - kMaxReferenceBytes : 0;
  for (std::size_t i = end; i-- > stop;) {
    if (text[i] == ';' || text[i] == '&') return text[i] == '&';
  }
  // Neither was found. If fewer than 64 bytes were there to search, the reference may have begun
  // in the previous piece of text, and the earlier answer stands.
  return end < kMaxReferenceBytes && before;
}

}  // namespace

std::size_t OdtBodyBlockScanner::HardCut(Bytes text, std::size_t at) const {
  // Not inside a character: past its continuation bytes.
  while (at < text.size() && (text[at] & 0xC0) == 0x80) ++at;
  // Not inside a reference: past its ";".
  if (EndsInReference(text, at, text_in_reference_)) {
    while (at < text.size() && text[at] != ';') ++at;
    if (at < text.size()) ++at;
  }
  // Equal to the text's size when the character or reference may go on in the next chunk; OnText
  // then makes no cut and waits for more text.
  return at;
}

void OdtBodyBlockScanner::NoteReference(Bytes text) {
  // The old value goes in as well, so a reference spread over several short pieces is still
  // recognised.
  text_in_reference_ = EndsInReference(text, text.size(), text_in_reference_);
}

void OdtBodyBlockScanner::AddText(Bytes text) {
  switch (frames_.back()) {
    case Frame::Block:
    case Frame::Inner:
    case Frame::TableStructure:
    case Frame::Cell:
    case Frame::InnerList:
    case Frame::InnerListItem:
      if (current_block_ >= 0) {
        // Measures raw bytes of XML text, not characters: "&amp;" adds 5.
        auto& length = BlockTextLengths[static_cast<std::size_t>(current_block_)];
        length = OdtWrappingAdd(length, static_cast<std::int32_t>(text.size()));
        if (heading_level_ > 0) AppendBounded(heading_text_, text, kMaxHeadingBytes);
      }
      break;
    case Frame::NoteCitation:
      AppendBounded(citation_text_, text, kMaxCitationBytes);
      break;
    default:
      break;
  }
}

// Numbers a heading by the outline style and advances the counters. None is returned without an
// outline style, for a list header, and for a level whose label comes out empty; in the last case
// the heading has still been counted.
std::optional<std::string> OdtBodyBlockScanner::OutlineLabel(Bytes tag, std::size_t name_end, std::int32_t level,
                                                             std::string& layout) {
  const OdtListStyle* outline = cascade_.ListStyle(OdtStyleCascade::kOutlineStyleName);
  if (outline == nullptr) return std::nullopt;
  // Returns before a counter is touched, so such a heading leaves no gap in the numbering.
  if (Attribute(tag, name_end, "text:is-list-header") == std::optional<std::string>("true")) return std::nullopt;
  // Kept with the index's list styles, so that a scan resumed at an anchor finds it as this one did.
  numbering_.NoteListStyle(std::string(OdtStyleCascade::kOutlineStyleName));
  if (!outline_counters_) {
    outline_counters_.emplace();
    outline_counters_->fill(OdtListStyle::kNotCounted);
  }
  OdtListNumbering::Counters& counters = *outline_counters_;
  const auto at = static_cast<std::size_t>(level - 1);
  const OdtListStyle::Level& own = outline->LevelAt(level - 1);
  std::int32_t& counter = counters[at];
  if (Attribute(tag, name_end, "text:restart-numbering") == std::optional<std::string>("true")) {
    const auto start = OdtInvariantNumber::ParseSaturatedInt32(Attribute(tag, name_end, "text:start-value"));
    // A restart without a usable start value falls back to the one in the style.
    counter = start && *start >= 0 ? *start : own.StartValue;
  } else {
    // The first heading at a level takes the start value as it is; later ones count on from the
    // heading before.
    counter = counter == OdtListStyle::kNotCounted ? own.StartValue : OdtListStyle::NextCount(counter);
  }
  // After 1, 1.1, 1.2 and 2, the next heading of the second level is 2.1 and not 2.3, if the level
  // starts at 1.
  for (std::size_t deeper = at + 1; deeper < counters.size(); ++deeper) counters[deeper] = OdtListStyle::kNotCounted;
  std::string label = outline->FormatLabel(level - 1, counters);
  if (label.empty()) return std::nullopt;
  layout = own.Layout;
  return label;
}

void OdtBodyBlockScanner::WriteOutlineCounters(std::vector<std::uint8_t>& state) const {
  if (!outline_counters_) {
    // A count of 0 stands for counters not yet made, which SeedAt leaves unset.
    IndexBinaryArrays::AppendVarint(state, 0);
    return;
  }
  IndexBinaryArrays::AppendVarint(state, outline_counters_->size());
  for (const std::int32_t counter : *outline_counters_) {
    // Cast to 32 bits first, so that a negative counter is not widened to 64 bits; SeedAt turns it
    // back with the opposite casts.
    IndexBinaryArrays::AppendVarint(state, static_cast<std::uint32_t>(counter));
  }
}

void OdtBodyBlockScanner::StartBlock(WordDocumentBlockKind kind, std::uint8_t level,
                                     std::optional<std::string> label, std::optional<std::string> layout) {
  BlockStarts.push_back(tag_start_);
  // -1 marks a block that is still open; KeepCompleteBlocks goes by it.
  BlockEnds.push_back(-1);
  BlockKinds.push_back(kind);
  BlockTextLengths.push_back(0);
  BlockListLevels.push_back(level);
  // A caller's layout goes first, as headings have theirs from the outline style; otherwise the
  // one of the numbering's last label is used. Without a label it is not stored.
  const std::string_view label_layout = layout ? std::string_view(*layout) : numbering_.LastLabelLayout();
  BlockLabelIndexes.push_back(label ? ListLabels.Add({*label, label_layout}) : -1);
  current_block_ = BlockCount() - 1;
  inner_place_ = 0;
  // Kept apart from current_block_, which moves on at a cut: a long heading is listed under the
  // block it began in.
  heading_block_ = current_block_;
  heading_level_ = 0;
  heading_text_.clear();
  NoteBackground();
}

// The arrays hold changes, not one entry per block, and the last change at or before the block
// applies. With blocks 2 and 5 and the colours "ffcc00" and an empty one, blocks 2 to 4 are
// coloured, and block 1 and those from 5 on have none.
std::optional<std::string> OdtBodyBlockScanner::BackgroundOf(const std::vector<std::int32_t>& blocks,
                                                             const std::vector<std::string>& colors,
                                                             std::int32_t block) {
  const auto after = std::upper_bound(blocks.begin(), blocks.end(), block);
  if (after == blocks.begin()) return std::nullopt;
  const std::string& color = colors[static_cast<std::size_t>(after - blocks.begin() - 1)];
  if (color.empty()) return std::nullopt;
  return color;
}

void OdtBodyBlockScanner::OpenSection(const std::optional<std::string>& style) {
  sections_.push_back({frames_.size(), cascade_.SectionBackground(style)});
}

void OdtBodyBlockScanner::NoteBackground() {
  std::string_view color;
  // From the innermost section outwards: a section without a colour of its own lets the one around
  // it show.
  for (auto it = sections_.rbegin(); it != sections_.rend(); ++it) {
    if (it->Color) {
      color = *it->Color;
      break;
    }
  }
  const std::string_view last = BackgroundColors.empty() ? std::string_view() : BackgroundColors.back();
  // Recorded only when it differs from the last entry; an empty colour is what ends a coloured
  // stretch.
  if (color == last || !background_budget_.Admit(color.size())) return;
  BackgroundBlocks.push_back(current_block_);
  BackgroundColors.emplace_back(color);
}

// Ends the open block at the given offset and starts the next one there, without a gap. Callers
// make sure that element_ is set, as its head is stored with the new block.
void OdtBodyBlockScanner::CutBlock(std::int64_t at) {
  const auto b = static_cast<std::size_t>(current_block_);
  BlockEnds[b] = at;
  if (BlockCount() >= MaxBlocks) {
    // The index ends with the part before the cut, as at the end of the body.
    BlockLimitReached = true;
    BodyComplete = true;
    current_block_ = -1;
    return;
  }
  const WordDocumentBlockKind kind = BlockKinds[b];
  const std::uint8_t level = BlockListLevels[b];
  BlockStarts.push_back(at);
  BlockEnds.push_back(-1);
  BlockKinds.push_back(kind);
  BlockTextLengths.push_back(0);
  BlockListLevels.push_back(level);
  // A label belongs to the first part alone; a continuation keeps just the kind and the level.
  BlockLabelIndexes.push_back(-1);
  current_block_ = BlockCount() - 1;
  inner_place_ = 0;
  ContinuationBlocks.push_back(current_block_);
  // This is the head of the original element for the second part as for later ones, so a
  // continuation never depends on the part before it.
  ContinuationHeads.push_back(*element_);
}

void OdtBodyBlockScanner::NoteSectionStart(std::string_view family, const std::optional<std::string>& style) {
  const OdtPageSetup& setup = cascade_.PageSetup;
  // The first entry covers the body from block 0 with the default measures, so a later search by
  // block finds one.
  if (SectionStarts.empty()) SectionStarts.push_back({0, setup.DefaultTextWidth, setup.DefaultColumnLeft});
  if (!style) return;
  const auto master = cascade_.MasterPageNameOf(family, *style);
  // A style that names no master page starts nothing new, and the section goes on.
  if (!master) return;
  const std::int32_t width = setup.TextWidthOfMasterPage(*master).value_or(setup.DefaultTextWidth);
  const std::int32_t left = setup.ColumnLeftOfMasterPage(*master).value_or(setup.DefaultColumnLeft);
  const std::int32_t n = BlockCount();
  // This runs after StartBlock, so n - 1 is the present block. The first block overwrites the
  // default entry instead of adding a second one for block 0.
  if (n == 1) SectionStarts.front() = {0, width, left};
  else if (section_budget_.Admit()) SectionStarts.push_back({n - 1, width, left});
}

void OdtBodyBlockScanner::FinishBlock(std::int64_t end) {
  // Negative if a cut has just reached the block limit.
  if (current_block_ >= 0) {
    BlockEnds[static_cast<std::size_t>(current_block_)] = end;
    if (heading_level_ > 0) {
      std::string text = DecodedText(heading_text_, kMaxHeadingBytes);
      // A heading without visible text gets no entry, though its block remains.
      if (!text.empty() && heading_budget_.Admit(text.size()))
        Headings.push_back({heading_block_, heading_level_, std::move(text)});
    }
  }
  heading_level_ = 0;
  current_block_ = -1;
  element_.reset();
}

void OdtBodyBlockScanner::FinishNote() {
  // A note without a body or outside a block is dropped before it is counted, so it uses up no
  // number. The budget comes last, for the same reason as at the other lists.
  if (current_block_ < 0 || note_body_start_ < 0 || note_body_end_ < 0 || !note_budget_.Admit()) return;
  const int k = note_is_endnote_ ? 1 : 0;
  const auto& configuration = cascade_.NotesConfiguration(k);
  std::int32_t number = 0;
  // Notes with a label of their own stay out of the count and keep the number 0.
  if (!citation_label_ || citation_label_->empty()) {
    note_counters_[k] = OdtWrappingAdd(note_counters_[k], 1);
    // The counter holds the notes counted so far, this one included: with a StartValue of 0, the
    // third gets 3.
    number = OdtWrappingAdd(note_counters_[k], configuration.StartValue);
  }
  std::string label = DecodedText(citation_text_, kMaxCitationBytes);
  // The citation's text as written goes first, then the label attribute, and last the number
  // formatted with the configured prefix and suffix.
  if (label.empty()) {
    label = citation_label_ && !citation_label_->empty()
                ? *citation_label_
                : configuration.NumPrefix + OdtListStyle::FormatNumber(number, configuration.NumFormat) +
                      configuration.NumSuffix;
  }
  NoteReferences.push_back({current_block_, static_cast<WordDocumentNoteKind>(k), number, std::move(label),
                            note_body_start_, note_body_end_});
}

void OdtBodyBlockScanner::StartCapture(Bytes tag, std::int64_t end) {
  // Starts with the section's own start tag; the copying goes on from the byte after it.
  capture_.emplace(tag.begin(), tag.end());
  capture_position_ = end;
}

void OdtBodyBlockScanner::CopyCaptured(std::int64_t upto) {
  if (!capture_) return;
  // The part not yet copied, limited to this chunk: with base_ 1000, a chunk of 500 bytes and a
  // position of 1200, the chunk's bytes from 200 on are taken.
  const std::int64_t from = std::max(capture_position_, base_);
  const std::int64_t to = std::min(base_ + static_cast<std::int64_t>(chunk_.size()), upto);
  if (to > from) {
    // Tested before the insertion, so the buffer does not grow past the bound.
    if (capture_->size() + static_cast<std::size_t>(to - from) > kMaxCaptureBytes)
      throw base::NotSupportedError("OpenDocument: style section larger than 64 MB.");
    const auto piece = chunk_.subspan(static_cast<std::size_t>(from - base_), static_cast<std::size_t>(to - from));
    capture_->insert(capture_->end(), piece.begin(), piece.end());
  }
  capture_position_ = std::max(capture_position_, to);
}

void OdtBodyBlockScanner::FinishCapture(std::int64_t end) {
  // A scanner seeded with a damaged state may close a capture frame it never opened.
  if (!capture_) return;
  // Up to just past the end tag, which makes the captured element complete.
  CopyCaptured(end);
  const std::string text = base::RepairUtf8(AsText(*capture_));
  capture_.reset();
  const std::string close = "</" + std::string(WordXmlBytes::RootElementName(RootOpenTag)) + ">";
  // The section is parsed between the reduced root tag and its end tag, because it uses prefixes
  // declared there. The last argument asks for a tolerant read, which keeps what comes before a
  // fault.
  auto section = std::make_shared<WordXmlDocument>(WordDocumentXml::ReadFirstChildElement(
      {WordXmlBytes::AsBytes(block_root_tag_), WordXmlBytes::AsBytes(text), WordXmlBytes::AsBytes(close)},
      WordXmlLoadOptions{}, true, "content.xml", true));
  cascade_.AddSection(std::move(section));
}

// The layout is the number of frames, one byte for each, the outline counters, then the
// numbering's state. SplitScanState and SeedAt read the same order, so a change here has to be
// made there too.
std::vector<std::uint8_t> OdtBodyBlockScanner::ExportScanState() const {
  std::vector<std::uint8_t> state;
  IndexBinaryArrays::AppendVarint(state, frames_.size());
  for (const Frame frame : frames_) state.push_back(static_cast<std::uint8_t>(frame));
  WriteOutlineCounters(state);
  const auto list = numbering_.ExportState();
  state.insert(state.end(), list.begin(), list.end());
  return state;
}

// The frames and outline counters are written in full; just the list part is a difference, so
// ApplyScanStateDelta needs the base for that part alone.
std::vector<std::uint8_t> OdtBodyBlockScanner::ExportScanStateDelta() {
  std::vector<std::uint8_t> delta;
  IndexBinaryArrays::AppendVarint(delta, frames_.size());
  for (const Frame frame : frames_) delta.push_back(static_cast<std::uint8_t>(frame));
  WriteOutlineCounters(delta);
  const auto list = numbering_.ExportStateDelta();
  delta.insert(delta.end(), list.begin(), list.end());
  return delta;
}

std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> OdtBodyBlockScanner::SplitScanState(
    std::span<const std::uint8_t> state) {
  if (state.empty()) return {};
  std::size_t position = 0;
  const std::uint64_t count = IndexBinaryArrays::ReadVarint(state, position);
  // Each frame takes one byte, so a count above the bytes that remain cannot be right.
  if (count > state.size() - position) ScanStateDamaged();
  position += static_cast<std::size_t>(count);
  // The outline counters belong to the frame part.
  const std::uint64_t counters = position < state.size() ? IndexBinaryArrays::ReadVarint(state, position) : 0;
  if (counters > OdtListStyle::kLevelCount) ScanStateDamaged();
  for (std::uint64_t i = 0; i < counters; ++i) {
    if (position >= state.size()) ScanStateDamaged();
    (void)IndexBinaryArrays::ReadVarint(state, position);
  }
  // The counters vary in length and had to be read to find where the list part begins.
  const std::size_t split = position;
  return {std::vector<std::uint8_t>(state.begin(), state.begin() + static_cast<std::ptrdiff_t>(split)),
          std::vector<std::uint8_t>(state.begin() + static_cast<std::ptrdiff_t>(split), state.end())};
}

std::vector<std::uint8_t> OdtBodyBlockScanner::DeltaScanState(std::span<const std::uint8_t> base,
                                                              std::span<const std::uint8_t> state) {
  auto [frames, list] = SplitScanState(state);
  const auto base_list = SplitScanState(base).second;
  const auto delta = OdtListNumbering::DeltaState(base_list, list);
  frames.insert(frames.end(), delta.begin(), delta.end());
  return frames;
}

// Reverses DeltaScanState: the frames come from the delta, and the list part is rebuilt from the
// base's list part and the difference.
std::vector<std::uint8_t> OdtBodyBlockScanner::ApplyScanStateDelta(std::span<const std::uint8_t> base,
                                                                   std::span<const std::uint8_t> delta) {
  auto [frames, list] = SplitScanState(delta);
  const auto base_list = SplitScanState(base).second;
  const auto applied = OdtListNumbering::ApplyDelta(base_list, list);
  frames.insert(frames.end(), applied.begin(), applied.end());
  return frames;
}

std::optional<std::vector<std::uint8_t>> OdtBodyBlockScanner::SearchFramesOf(std::span<const std::uint8_t> state) {
  // The search scanner's frames: 0 outer, 1 container, 2 index, 3 list, 4 list item, 5 skip.
  const auto frame_part = SplitScanState(state).first;
  std::vector<std::uint8_t> frames;
  // An empty state gives an empty list, which is not the same as none.
  if (frame_part.empty()) return frames;
  std::size_t position = 0;
  const std::uint64_t count = IndexBinaryArrays::ReadVarint(frame_part, position);
  for (std::uint64_t i = 0; i < count && position < frame_part.size(); ++i, ++position) {
    switch (static_cast<Frame>(frame_part[position])) {
      case Frame::Root:
      case Frame::Capture:
      case Frame::Body: frames.push_back(0); break;
      case Frame::Skip: frames.push_back(5); break;
      case Frame::Text:
      case Frame::Transparent: frames.push_back(1); break;
      case Frame::Index: frames.push_back(2); break;
      case Frame::List: frames.push_back(3); break;
      case Frame::ListItem: frames.push_back(4); break;
      // Frames inside a block have no counterpart in the search scanner, so no start is offered
      // from such a state.
      default: return std::nullopt;
    }
  }
  return frames;
}

// Prepares the scan to go on at an offset where the state was exported. The offset must lie
// outside tags, since tokenising starts in the Content state. Block arrays are left as they are.
void OdtBodyBlockScanner::SeedAt(const std::string& root_tag, std::int64_t offset,
                                 std::span<const std::uint8_t> state) {
  const auto [frame_part, list_part] = SplitScanState(state);
  frames_.clear();
  outline_counters_.reset();
  if (!frame_part.empty()) {
    std::size_t position = 0;
    const std::uint64_t count = IndexBinaryArrays::ReadVarint(frame_part, position);
    for (std::uint64_t i = 0; i < count; ++i, ++position) {
      // The check takes InnerListItem for the highest frame value, so a frame added after it would
      // be refused.
      if (frame_part[position] > static_cast<std::uint8_t>(Frame::InnerListItem)) ScanStateDamaged();
      frames_.push_back(static_cast<Frame>(frame_part[position]));
    }
    if (position < frame_part.size() && IndexBinaryArrays::ReadVarint(frame_part, position) > 0) {
      outline_counters_.emplace();
      for (std::int32_t& counter : *outline_counters_) {
        counter = static_cast<std::int32_t>(static_cast<std::uint32_t>(IndexBinaryArrays::ReadVarint(frame_part, position)));
      }
    }
  }
  numbering_.ImportState(list_part);
  SetRoot(root_tag);
  // Offsets found from here on count from the start of the body, as in an unbroken scan.
  base_ = offset;
  state_ = State::Content;
  counter_ = 0;
}

// Hands the results to the keeper and leaves this scanner's arrays empty for further blocks.
// std::exchange with a fresh value is used because a vector that was merely moved from has no
// promised content.
void OdtBodyBlockScanner::MoveBlocksTo(OdtBodyBlockScanner& keeper) {
  keeper.BlockStarts = std::exchange(BlockStarts, {});
  keeper.BlockEnds = std::exchange(BlockEnds, {});
  keeper.BlockKinds = std::exchange(BlockKinds, {});
  keeper.BlockTextLengths = std::exchange(BlockTextLengths, {});
  keeper.BlockListLevels = std::exchange(BlockListLevels, {});
  keeper.BlockLabelIndexes = std::exchange(BlockLabelIndexes, {});
  keeper.InnerLabels = std::exchange(InnerLabels, {});
  // Two texts per entry, the label and its layout, as ListLabels.Add is given them.
  keeper.ListLabels = std::exchange(ListLabels, WordLabelPool(2));
  keeper.Headings = std::exchange(Headings, {});
  keeper.NoteReferences = std::exchange(NoteReferences, {});
  keeper.BookmarkNames = std::exchange(BookmarkNames, {});
  keeper.BookmarkBlocks = std::exchange(BookmarkBlocks, {});
  keeper.DrawingBlocks = std::exchange(DrawingBlocks, {});
  keeper.SectionStarts = std::exchange(SectionStarts, {});
  keeper.ContinuationBlocks = std::exchange(ContinuationBlocks, {});
  keeper.ContinuationHeads = std::exchange(ContinuationHeads, {});
  keeper.BackgroundBlocks = std::exchange(BackgroundBlocks, {});
  keeper.BackgroundColors = std::exchange(BackgroundColors, {});
  // Copied rather than moved, because this scanner still reads with it.
  keeper.RootOpenTag = RootOpenTag;
  // The block it pointed to is now in the keeper.
  current_block_ = -1;
}

bool OdtBodyBlockScanner::KeepCompleteBlocks() {
  std::int32_t kept = BlockCount();
  while (kept > 0 && BlockEnds[static_cast<std::size_t>(kept - 1)] < 0) --kept;
  // Without a complete block nothing is changed, and the caller learns it from the result.
  if (kept == 0) return false;
  const auto k = static_cast<std::size_t>(kept);
  // Labels are numbered in block order, and blocks may share one: those after the last kept block's go.
  std::int32_t kept_labels = 0;
  // The last kept block with a label gives the number of labels to keep: for the indexes 0, 1, -1
  // and 2 with three blocks kept, that is 2.
  for (std::size_t b = k; b-- > 0;) {
    if (BlockLabelIndexes[b] >= 0) {
      kept_labels = BlockLabelIndexes[b] + 1;
      break;
    }
  }
  std::erase_if(InnerLabels, [&](const InnerLabel& l) { return l.Block >= kept; });
  for (auto it = InnerLabels.rbegin(); it != InnerLabels.rend(); ++it) {
    if (it->Label >= 0) {
      // List paragraphs in table cells draw on the same pool, so their highest kept label counts
      // too; Truncate would otherwise cut off texts still in use.
      kept_labels = std::max(kept_labels, it->Label + 1);
      break;
    }
  }
  BlockStarts.resize(k);
  BlockEnds.resize(k);
  BlockKinds.resize(k);
  BlockTextLengths.resize(k);
  BlockListLevels.resize(k);
  BlockLabelIndexes.resize(k);
  ListLabels.Truncate(static_cast<std::size_t>(kept_labels));
  std::erase_if(Headings, [&](const WordDocumentHeading& h) { return h.BlockIndex >= kept; });
  std::erase_if(NoteReferences, [&](const OdtNoteReference& n) { return n.BlockIndex >= kept; });
  // Entries are in block order, so the kept ones come first. Counting them once lets both parallel
  // arrays be cut to the same length.
  std::size_t bookmarks = 0;
  while (bookmarks < BookmarkBlocks.size() && BookmarkBlocks[bookmarks] < kept) ++bookmarks;
  BookmarkNames.resize(bookmarks);
  BookmarkBlocks.resize(bookmarks);
  std::erase_if(DrawingBlocks, [&](std::int32_t b) { return b >= kept; });
  std::erase_if(SectionStarts, [&](const SectionStart& s) { return s.FirstBlock >= kept; });
  std::size_t continuations = 0;
  while (continuations < ContinuationBlocks.size() && ContinuationBlocks[continuations] < kept) ++continuations;
  ContinuationBlocks.resize(continuations);
  ContinuationHeads.resize(continuations);
  std::size_t backgrounds = 0;
  while (backgrounds < BackgroundBlocks.size() && BackgroundBlocks[backgrounds] < kept) ++backgrounds;
  BackgroundBlocks.resize(backgrounds);
  BackgroundColors.resize(backgrounds);
  // If the open block was dropped, later text and end tags must not write through its number.
  if (current_block_ >= kept) current_block_ = -1;
  return true;
}

}  // namespace orv::viewer
