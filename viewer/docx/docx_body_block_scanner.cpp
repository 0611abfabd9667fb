/*
 * Scans the main part as a stream of byte chunks, without building a tree, and records each child
 * of the body as a block with its offset, kind, style, list label, text length and open fields.
 * Feed keeps a state machine across chunks; a finished tag passes through OnTagNameComplete, which
 * classifies it, and OnTagEnd, which sends it to OnStartTag or OnEndTag, while character data goes
 * to OnText. Meaning comes from position: depth_ and body_level_ are compared with remembered
 * depths, and -1 marks something that is not open. Long paragraphs and tables are cut into several
 * blocks, each later part stored with the head it needs to be read alone. Chunks must arrive in
 * order and without gaps, since offsets are summed from their sizes, and seeding must come before
 * the first chunk.
 */
#include "viewer/docx/docx_body_block_scanner.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "base/errors.h"
#include "base/html_entities.h"
#include "base/utf.h"
#include "viewer/core/word_document_page_setup.h"
#include "viewer/core/word_document_limits.h"
#include "viewer/core/word_xml_attribute_bound.h"
#include "viewer/core/word_xml_bytes.h"
#include "viewer/core/word_xml_search_text.h"
#include "viewer/core/word_xml_start_tag.h"
#include "viewer/docx_html/docx_namespaces.h"
#include "viewer/fields/word_field_evaluator.h"
#include "viewer/fields/word_field_instruction.h"

namespace orv::viewer {
namespace {

// Joins the pieces of field states and index entries. CleanText replaces this byte in document
// text, so a piece taken from the document cannot contain it.
constexpr char kSeparator = '\x01';

// Quotes are not name ends, and each control byte up to the space is one.
bool IsNameEndByte(std::uint8_t b) { return b <= 0x20 || b == '/' || b == '>'; }
bool IsSpaceByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Cleaning follows decoding, so that a separator byte brought out by a character reference is
// replaced as well.
std::string EntityDecoded(std::string_view raw) {
  return DocxBodyBlockScanner::CleanText(base::HtmlEntities::Decode(raw, base::HtmlEntities::Context::Attribute));
}

// The namespaces the scan names elements and attributes in, once declarations below the root are in scope.
constexpr std::uint8_t kWordCode = 1, kCompatibilityCode = 2;

// Zero stands for a namespace whose names the scan has no use for.
std::uint8_t ScanCode(std::string_view uri) {
  if (WordXmlSearchText::IsWordprocessing(uri)) return kWordCode;
  if (uri == "http://schemas.openxmlformats.org/markup-compatibility/2006") return kCompatibilityCode;
  return 0;
}

// The root's declarations for the scope; a scanner seeded without a root tag reads the conventional prefixes.
WordXmlNamespaceScope RootScope(std::string_view root_open_tag) {
  if (root_open_tag.empty()) {
    return WordXmlNamespaceScope(
        &ScanCode,
        WordXmlStartTag::Tolerant("<r xmlns:w=\"" + std::string(DocxNamespaces::kWordprocessingMl) +
                                  "\" xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">"));
  }
  return WordXmlNamespaceScope(&ScanCode, WordXmlStartTag::Tolerant(root_open_tag));
}

// A cheap test that may also hit "xmlns" inside a value; that costs only a needless reading of the
// declarations.
bool Declares(std::string_view attributes) { return attributes.find("xmlns") != std::string_view::npos; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsSpaceByte(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpaceByte(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

// Either function may be empty: without a resolver no labels are made, and without a level
// function no paragraph counts as a heading.
DocxBodyBlockScanner::DocxBodyBlockScanner(DocxListLabelResolver resolver, HeadingLevelFunction heading_level)
    : resolver_(std::move(resolver)), heading_level_function_(std::move(heading_level)) {}

// Repairs the UTF-8, then turns the bytes 0, 1 and 2 into U+FFFD, which keeps them free for use as
// separators. Text without them is returned after the repair alone.
std::string DocxBodyBlockScanner::CleanText(std::string_view text) {
  std::string repaired = base::RepairUtf8(text);
  if (repaired.find_first_of(std::string_view("\0\x01\x02", 3)) == std::string::npos) return repaired;
  std::string out;
  out.reserve(repaired.size() + 8);
  for (char c : repaired) {
    if (c == '\0' || c == '\x01' || c == '\x02') {
      out += "\xEF\xBF\xBD";
    } else {
      out += c;
    }
  }
  return out;
}

// Accepts one sign and decimal digits with white space around them: " +7 " gives 7, while an empty
// text, "-" and "1.5" give none.
std::optional<std::int32_t> DocxBodyBlockScanner::TryParseInteger(std::string_view text) {
  text = Trimmed(text);
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked at each digit, so the 64-bit value cannot overflow however long the text is. The
    // bound lets 2147483648 through because "-2147483648" is valid; without the minus sign it is
    // refused after the loop.
    if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// The value is a view into the given attributes with its references still undecoded, so it lives
// no longer than they do. The first attribute of that name wins.
std::optional<std::string_view> DocxBodyBlockScanner::TryAttributeValue(std::string_view attributes,
                                                                        std::string_view name) {
  // Walks the attributes one by one, so that a name inside another attribute's value is never taken for it; past
  // the XML parser's bound (WordXmlAttributeBound) an attribute reads as absent, as it does for the renderer.
  std::size_t i = 0;
  std::size_t counted = 0;
  const std::size_t n = attributes.size();
  while (i < n) {
    while (i < n && (IsSpaceByte(attributes[i]) || attributes[i] == '/')) ++i;
    const std::size_t name_start = i;
    while (i < n && !IsSpaceByte(attributes[i]) && attributes[i] != '=' && attributes[i] != '/') ++i;
    const std::string_view attribute_name = attributes.substr(name_start, i - name_start);
    while (i < n && IsSpaceByte(attributes[i])) ++i;
    if (i >= n || attributes[i] != '=') {
      if (i == name_start) ++i;
      continue;
    }
    ++i;
    while (i < n && IsSpaceByte(attributes[i])) ++i;
    if (i >= n) return std::nullopt;
    const char quote = attributes[i];
    // An unquoted value is not skipped as a unit but read on as if it were a name: in a=b c="d"
    // the b is passed over and c is still found.
    if (quote != '"' && quote != '\'') continue;
    const std::size_t close = attributes.find(quote, i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    // Namespace declarations are left out of the count, and an attribute past the bound ends the
    // search even if it has the wanted name.
    if (!attribute_name.starts_with("xmlns") && ++counted > WordXmlAttributeBound::kMaxAttributes) return std::nullopt;
    if (attribute_name == name) return attributes.substr(i + 1, close - i - 1);
    i = close + 1;
  }
  return std::nullopt;
}

// Starts in the middle of a part, at a point directly inside the body. Depth 1 stands for one open
// element around the blocks, so the next start tag is a block, and offset is the position in the
// part of the first byte fed.
void DocxBodyBlockScanner::SeedAtBodyLevel(std::int64_t offset, std::string_view root_open_tag) {
  if (fed_ || !block_starts_.empty()) throw base::InvalidOperationError("Seed a scanner before feeding it.");
  prefixes_ = DocxNamespacePrefixes(root_open_tag);
  scope_ = RootScope(root_open_tag);
  fed_ = true;
  base_offset_ = offset;
  // depth_ counts the open elements and body_level_ is the depth at which blocks start, so equal
  // values mean that the scan stands between blocks.
  depth_ = 1;
  body_level_ = 1;
  root_seen_ = true;
  state_ = State::CharData;
}

std::string DocxBodyBlockScanner::RootOpenTag() const { return base::RepairUtf8(root_tag_); }

// Clears what belongs to a single tag. The root's text is gathered only for the first element at
// depth 0, and its buffer begins with the "<" that the caller has already passed.
void DocxBodyBlockScanner::BeginTag() {
  end_tag_ = false;
  self_closing_ = false;
  quote_ = 0;
  capture_attributes_ = false;
  class_ = Class::Other;
  name_length_ = 0;
  attributes_.clear();
  declared_ = false;
  split_tag_ = false;
  capturing_root_ = !root_seen_ && depth_ == 0;
  if (capturing_root_) root_buffer_.assign(1, '<');
}

// The state, the partial name and the captured attributes survive between calls, so a chunk may
// end anywhere, even inside a name or a quoted value. Offsets handed on are base_offset_ plus the
// place in this chunk.
void DocxBodyBlockScanner::Feed(std::span<const std::uint8_t> bytes) {
  fed_ = true;
  const std::uint8_t* data = bytes.data();
  const std::size_t end = bytes.size();
  std::size_t pos = 0;
  while (pos < end) {
    switch (state_) {
      case State::CharData: {
        const void* found = std::memchr(data + pos, '<', end - pos);
        if (found == nullptr) {
          // Text that runs over the end of a chunk reaches OnText in pieces, so the code behind it
          // must not take one call for a whole text.
          OnText(data + pos, end - pos, base_offset_ + static_cast<std::int64_t>(pos));
          pos = end;
          break;
        }
        const std::size_t lt = static_cast<const std::uint8_t*>(found) - data;
        if (lt > pos) OnText(data + pos, lt - pos, base_offset_ + static_cast<std::int64_t>(pos));
        tag_start_ = base_offset_ + static_cast<std::int64_t>(lt);
        std::size_t consumed = 0;
        // A tag that lies wholly in the chunk is handled in one step; the states below serve tags
        // that the chunk cuts and the few forms that the quick way refuses.
        if (TryProcessWholeTag(data, lt + 1, end, consumed)) {
          pos = consumed;
        } else {
          BeginTag();
          state_ = State::TagStart;
          pos = lt + 1;
        }
        break;
      }
      case State::TagStart: {
        const std::uint8_t b = data[pos];
        if (b == '!') {
          // Comments, CDATA sections and the document type all begin with "<!", and the byte after
          // it, read in the Comment state, tells them apart.
          state_ = State::Comment;
          after_bang_ = true;
          counter_ = 0;
          ++pos;
        } else if (b == '?') {
          state_ = State::ProcessingInstruction;
          counter_ = 0;
          ++pos;
        } else if (b == '/') {
          end_tag_ = true;
          if (capturing_root_) root_buffer_ += '/';
          state_ = State::TagName;
          ++pos;
        } else {
          state_ = State::TagName;  // the byte is the name's first, read there
        }
        break;
      }
      case State::TagName: {
        std::size_t i = pos;
        while (i < end && !IsNameEndByte(data[i])) ++i;
        // A name longer than the buffer keeps its first bytes only; the rest is passed over, and
        // take is 0 once the buffer is full.
        const std::size_t take = std::min(i - pos, kMaxNameBytes - name_length_);
        std::memcpy(name_ + name_length_, data + pos, take);
        name_length_ += take;
        if (capturing_root_) root_buffer_.append(reinterpret_cast<const char*>(data + pos), i - pos);
        pos = i;
        if (i < end) {
          // The name is complete only when the byte that ends it has been seen. That byte is left
          // for the InTag state, which may need it as ">" or "/".
          OnTagNameComplete();
          // A tag cut by the chunk may declare namespaces, known only at its end: its attributes are held.
          split_tag_ = !end_tag_ && root_seen_;
          if (split_tag_) {
            // Remembers what the classification wanted, because capturing is now forced on until
            // OnTagEnd can decide.
            capture_wanted_ = capture_attributes_;
            capture_attributes_ = true;
          }
          state_ = State::InTag;
        }
        break;
      }
      case State::InTag: {
        std::size_t i = pos;
        while (i < end && data[i] != '>' && data[i] != '"' && data[i] != '\'') ++i;
        if (i > pos) {
          if (capture_attributes_) Capture(data + pos, i - pos);
          if (capturing_root_) root_buffer_.append(reinterpret_cast<const char*>(data + pos), i - pos);
          // Holds whether the last byte before the stop was "/". If a chunk ends between "/" and
          // ">", the next one finds no bytes before the ">" and the value stands.
          self_closing_ = data[i - 1] == '/';
        }
        pos = i;
        if (i == end) break;
        const char c = static_cast<char>(data[i]);
        if (capture_attributes_ && c != '>') Capture(data + i, 1);
        if (capturing_root_) root_buffer_ += c;
        ++pos;
        if (c == '>') {
          state_ = State::CharData;
          // pos has already moved past the ">", so tag_end_ is the offset of the first byte after
          // the tag.
          tag_end_ = base_offset_ + static_cast<std::int64_t>(pos);
          OnTagEnd();
        } else {
          quote_ = static_cast<std::uint8_t>(c);
          // A "/" directly before a quote does not close the tag, so the mark is taken back.
          self_closing_ = false;
          state_ = State::InQuotedValue;
        }
        break;
      }
      case State::InQuotedValue: {
        const void* found = std::memchr(data + pos, quote_, end - pos);
        // The stop lies after the closing quote, so the captured attributes keep both quotes,
        // which TryAttributeValue needs to find the value.
        const std::size_t stop = found == nullptr ? end : static_cast<const std::uint8_t*>(found) - data + 1;
        if (capture_attributes_) Capture(data + pos, stop - pos);
        if (capturing_root_) root_buffer_.append(reinterpret_cast<const char*>(data + pos), stop - pos);
        pos = stop;
        if (found != nullptr) state_ = State::InTag;
        break;
      }
      case State::Comment: {
        const std::uint8_t b = data[pos++];
        if (after_bang_) {
          after_bang_ = false;
          if (b == '[') {
            state_ = State::CData;
            counter_ = 0;
            break;
          }
          if (b == 'D') {
            state_ = State::DocType;
            doctype_ = DocxDocumentTypeDeclarationSkipper();
            break;
          }
        }
        if (b == '-') {
          // Counts dashes in a row, held at 2, so that "--->" ends the comment like "-->"; any
          // other byte starts the count again.
          counter_ = static_cast<std::uint8_t>(std::min(2, counter_ + 1));
        } else if (b == '>' && counter_ == 2) {
          state_ = State::CharData;
        } else {
          counter_ = 0;
        }
        break;
      }
      case State::ProcessingInstruction: {
        const std::uint8_t b = data[pos++];
        if (b == '?') {
          counter_ = 1;
        } else if (b == '>' && counter_ == 1) {
          state_ = State::CharData;
        } else {
          counter_ = 0;
        }
        break;
      }
      case State::CData: {
        const std::uint8_t b = data[pos++];
        if (b == ']') {
          // The same held count as for comments, here for the brackets of "]]>".
          counter_ = static_cast<std::uint8_t>(std::min(2, counter_ + 1));
        } else if (b == '>' && counter_ == 2) {
          state_ = State::CharData;
        } else {
          counter_ = 0;
        }
        break;
      }
      case State::DocType: {
        if (doctype_.Feed(data[pos++])) state_ = State::CharData;
        break;
      }
    }
  }
  // Tested once a chunk, so the buffer can pass the bound by what one chunk adds before the scan
  // is stopped.
  if (root_buffer_.size() > kMaxRootTagBytes || root_tag_.size() > kMaxRootTagBytes) {
    throw base::InvalidDataError("Word document: the root start tag of the main part is longer than 1 MB.");
  }
  // Moved on only at the end, because each offset taken in the loop adds its own position to the
  // chunk's start.
  base_offset_ += static_cast<std::int64_t>(end);
}

// Handles a tag from its name to its ">" when all of it is in the chunk. Up to BeginTag no member
// is changed, so a false return lets the caller start the same tag afresh on the slow path.
bool DocxBodyBlockScanner::TryProcessWholeTag(const std::uint8_t* data, std::size_t start, std::size_t end,
                                              std::size_t& consumed) {
  if (start >= end || data[start] == '!' || data[start] == '?') return false;
  // The name runs to the first white space, "/" or ">" (quotes in it are name bytes, as on the slow path); the
  // ">" that ends the tag follows, skipping quoted values; a quote left open in the chunk takes the slow path.
  const std::size_t name_start = data[start] == '/' ? start + 1 : start;
  std::size_t name_end = name_start;
  while (name_end < end && !IsNameEndByte(data[name_end])) ++name_end;
  std::size_t i = name_end;
  while (true) {
    while (i < end && data[i] != '>' && data[i] != '"' && data[i] != '\'') ++i;
    if (i >= end) return false;
    if (data[i] == '>') break;
    const void* close = std::memchr(data + i + 1, data[i], end - i - 1);
    if (close == nullptr) return false;
    i = static_cast<const std::uint8_t*>(close) - data + 1;
  }
  const std::size_t gt = i;
  // "<>" has no name and is left to the slow path.
  if (gt == start) return false;
  BeginTag();
  end_tag_ = data[start] == '/';
  name_length_ = std::min(name_end - name_start, kMaxNameBytes);
  std::memcpy(name_, data + name_start, name_length_);
  // In "<w:p/>" the name ends at the "/", before the ">", so the tag is self-closing. In "</>" the
  // name is empty and ends at the ">", and its slash is not counted a second time.
  self_closing_ = gt > name_end && data[gt - 1] == '/';
  // Declarations come before the name because an element may use a prefix that it declares itself,
  // as in <x:p xmlns:x="...">.
  if (!end_tag_ && root_seen_ && gt - name_end <= kMaxAttributeBytes) {
    ReadTagDeclarations(std::string_view(reinterpret_cast<const char*>(data + name_end), gt - name_end));
  }
  OnTagNameComplete();
  // Starts one byte early to take in the "<": for "<a>" start is 1 and the ">" is at 2, so 2 - 1 +
  // 2 = 3 bytes are taken.
  if (capturing_root_) root_buffer_.assign(reinterpret_cast<const char*>(data + start - 1), gt - start + 2);
  if (capture_attributes_) {
    attributes_.clear();
    Capture(data + name_end, gt - name_end);
  }
  consumed = gt + 1;
  tag_end_ = base_offset_ + static_cast<std::int64_t>(consumed);
  OnTagEnd();
  return true;
}

void DocxBodyBlockScanner::Capture(const std::uint8_t* bytes, std::size_t count) {
  // Past the bound the tag's attributes read as absent: no name, id or reference the scan takes is that long.
  if (attributes_.size() + count > kMaxAttributeBytes) {
    capture_attributes_ = false;
    attributes_.clear();
    return;
  }
  attributes_.append(reinterpret_cast<const char*>(bytes), count);
}

void DocxBodyBlockScanner::ReadTagDeclarations(std::string_view attributes) {
  declared_ = Declares(attributes);
  if (!declared_) return;
  // A copy of its own, since the captured attributes are dropped for tags that do not want them,
  // while HoldBodyDeclarations needs the declarations later.
  declarations_.assign(attributes);
  try {
    // Bound at the depth of the element itself. OnEndTag pops that same depth after counting down,
    // and OnTagEnd pops it for a self-closing element.
    scope_.ReadDeclarations(WordXmlBytes::AsBytes(attributes), depth_);
  } catch (const base::XmlError&) {
    // A declaration the parser refuses: the element reads as its parser will read it, malformed.
  }
}

std::string_view DocxBodyBlockScanner::ScopedName(std::string_view qualified_name, bool element) {
  // The conventional name of a name in a namespace the scan knows; another element has no name the scan knows,
  // and another attribute keeps its own unless it looks like one.
  const auto [prefix, local] = WordXmlBytes::PrefixOf(WordXmlBytes::AsBytes(qualified_name));
  // An attribute without a prefix belongs to no namespace, whatever the default namespace is, so
  // only elements resolve an empty prefix.
  const std::uint8_t code = element || !prefix.empty() ? scope_.Resolve(prefix) : 0;
  if (code == kWordCode || code == kCompatibilityCode) {
    // With x bound to the WordprocessingML namespace, "x:p" becomes "w:p". The result is a view
    // into renamed_ and is overwritten by the next call.
    renamed_.assign(code == kWordCode ? "w:" : "mc:");
    renamed_.append(WordXmlBytes::AsText(local));
    return renamed_;
  }
  if (element) return {};
  if (!qualified_name.starts_with("w:") && !qualified_name.starts_with("mc:")) return qualified_name;
  // An attribute that is written "w:val" while w is bound to something else becomes "?w:val", so a
  // lookup of "w:val" does not find it.
  renamed_.assign("?");
  renamed_.append(qualified_name);
  return renamed_;
}

// Rewrites attribute names to their conventional prefixes and copies quoted values untouched, so a
// value that looks like a name keeps its text. A quote that is not closed takes the rest with it.
std::string DocxBodyBlockScanner::ScopedAttributes(std::string_view attributes) {
  std::string out;
  std::size_t i = 0;
  while (i < attributes.size()) {
    const char c = attributes[i];
    if (c == '"' || c == '\'') {
      const std::size_t close = attributes.find(c, i + 1);
      const std::size_t end = close == std::string_view::npos ? attributes.size() : close + 1;
      out.append(attributes.substr(i, end - i));
      i = end;
    } else if (IsSpaceByte(c) || c == '=' || c == '/') {
      out += c;
      ++i;
    } else {
      std::size_t end = i;
      while (end < attributes.size() && !IsSpaceByte(attributes[end]) && attributes[end] != '=' &&
             attributes[end] != '/' && attributes[end] != '"' && attributes[end] != '\'') {
        ++end;
      }
      out.append(ScopedName(attributes.substr(i, end - i), false));
      i = end;
    }
  }
  return out;
}

// Classifies the tag by its conventional name, then asks for its attributes only if the element
// stands where the scan uses them. It may run twice for one tag: OnTagEnd calls it again when a
// tag cut by a chunk turns out to declare namespaces.
void DocxBodyBlockScanner::OnTagNameComplete() {
  class_ = Class::Other;
  std::string_view name(name_, name_length_);
  // Declarations below the root need the full scope; without them the root's prefixes are enough,
  // and a root with the conventional prefixes needs no renaming at all.
  if (scope_.HasInnerDeclarations()) {
    name = ScopedName(name, true);
  } else if (!prefixes_.IsConventional() && prefixes_.RenameElement(name, renamed_) &&
             renamed_.size() <= kMaxNameBytes) {
    name = renamed_;
  }
  if (name == "mc:Fallback") {
    // The fallback of a markup-compatibility alternative is not shown, and Word repeats the choice's text boxes
    // there as VML: its fields count no more than deleted ones, or every SEQ after a text box would be off by one.
    class_ = Class::Deletion;
  } else if (name.size() > 2 && name[0] == 'w' && name[1] == ':') {
    const std::string_view local = name.substr(2);
    // Sorting by length first spares comparing each name with the whole list, and an unknown
    // length falls through as Other.
    switch (local.size()) {
      case 1:
        if (local == "p") class_ = Class::Paragraph;
        else if (local == "t") class_ = Class::Text;
        else if (local == "r") class_ = Class::Run;
        break;
      case 2:
        if (local == "tr") class_ = Class::TableRow;
        break;
      case 3:
        if (local == "tbl") class_ = Class::Table;
        else if (local == "sdt") class_ = Class::ContentControl;
        else if (local == "pPr") class_ = Class::ParagraphProperties;
        else if (local == "del") class_ = Class::Deletion;
        else if (local == "rPr") class_ = Class::RunProperties;
        break;
      case 4:
        if (local == "body") class_ = Class::Body;
        else if (local == "ilvl") class_ = Class::NumberingLevel;
        else if (local == "pgSz") class_ = Class::PageSize;
        break;
      case 5:
        if (local == "numId") class_ = Class::NumberingId;
        else if (local == "pgMar") class_ = Class::PageMargins;
        break;
      case 6:
        if (local == "pStyle") class_ = Class::ParagraphStyle;
        else if (local == "sectPr") class_ = Class::SectionProperties;
        else if (local == "numFmt") class_ = Class::NoteNumberProperty;
        break;
      case 7:
        if (local == "fldChar") class_ = Class::FieldChar;
        break;
      case 8:
        if (local == "moveFrom") class_ = Class::Deletion;
        else if (local == "numStart") class_ = Class::NoteNumberProperty;
        break;
      case 9:
        if (local == "instrText") class_ = Class::InstructionText;
        else if (local == "fldSimple") class_ = Class::SimpleField;
        else if (local == "endnotePr") class_ = Class::EndnoteProperties;
        break;
      case 10:
        if (local == "footnotePr") class_ = Class::FootnoteProperties;
        else if (local == "numRestart") class_ = Class::NoteNumberProperty;
        break;
      case 11:
        if (local == "txbxContent") class_ = Class::TextBoxContent;
        break;
      case 13:
        if (local == "bookmarkStart") class_ = Class::BookmarkStart;
        break;
      case 16:
        if (local == "endnoteReference") class_ = Class::EndnoteReference;
        break;
      case 17:
        if (local == "footnoteReference") class_ = Class::FootnoteReference;
        break;
      default:
        break;
    }
  }
  capture_attributes_ = false;
  // End tags have no attributes of interest, and nothing outside the body is recorded.
  if (end_tag_ || body_level_ < 0) return;
  switch (class_) {
    case Class::ParagraphStyle:
      // depth_ is still the element's own depth here. With a paragraph at 2, its properties stand
      // at 3 and the style at 4, which is 2 + 2.
      capture_attributes_ = paragraph_depth_ >= 0 && depth_ == paragraph_depth_ + 2;
      break;
    case Class::NumberingId:
    case Class::NumberingLevel:
      // One deeper than the style, because the numbering values sit in a numbering element within
      // the paragraph properties: 2 + 3 = 5 for a paragraph at 2.
      capture_attributes_ = paragraph_depth_ >= 0 && depth_ == paragraph_depth_ + 3;
      break;
    case Class::FootnoteReference:
    case Class::EndnoteReference:
    case Class::FieldChar:
    case Class::SimpleField:
      capture_attributes_ = depth_ > body_level_;
      break;
    case Class::PageSize:
    case Class::PageMargins:
      capture_attributes_ = section_properties_depth_ >= 0 && depth_ == section_properties_depth_ + 1;
      break;
    case Class::NoteNumberProperty:
      // Two levels below the section properties, as footnotePr or endnotePr stands between;
      // note_properties_kind_ says which of the two is open.
      capture_attributes_ = section_properties_depth_ >= 0 && depth_ == section_properties_depth_ + 2 &&
                            note_properties_kind_ >= 0;
      break;
    case Class::BookmarkStart:
      // A bookmark may also stand directly in the body, between paragraphs, so the body level
      // itself is included.
      capture_attributes_ = depth_ >= body_level_;
      break;
    default:
      break;
  }
}

void DocxBodyBlockScanner::OnTagEnd() {
  if (split_tag_) {
    // The held attributes are the tag's own: its declarations name it, then only what the scan wanted stays.
    // (Past the bound of a tag's attributes they were dropped, and so are its declarations, as on the fast road.)
    split_tag_ = false;
    const bool held = capture_attributes_;
    if (held) ReadTagDeclarations(Attributes());
    // The first classification was made before the tag's own declarations were known, so the name
    // may now mean something else.
    if (declared_) OnTagNameComplete();
    capture_attributes_ = (declared_ ? capture_attributes_ : capture_wanted_) && held;
    if (!capture_attributes_) attributes_.clear();
  }
  if (end_tag_) {
    OnEndTag();
  } else {
    OnStartTag();
    // No end tag will follow to take these declarations out of the scope.
    if (self_closing_ && scope_.HasInnerDeclarations()) scope_.Pop(depth_);
  }
  declared_ = false;
}

// Handles a start tag while depth_ is still the depth of its element. New blocks are opened first,
// so that what the tag itself carries, such as a field or a style, is filed under the right block.
void DocxBodyBlockScanner::OnStartTag() {
  // The first element becomes the root, and its declarations fix how the names below it are read.
  if (depth_ == 0 && !root_seen_) {
    root_seen_ = true;
    root_tag_ = std::move(root_buffer_);
    root_buffer_.clear();
    prefixes_ = DocxNamespacePrefixes(root_tag_);
    scope_ = RootScope(root_tag_);
  }
  capturing_root_ = false;
  const bool in_body = body_level_ >= 0;
  // A child of the current block's element is a place where a long paragraph or table may be cut,
  // so this comes before the child's attributes are used.
  if (in_body && depth_ == body_level_ + 1 && !block_starts_.empty()) {
    OnElementChildStarted();
    if (body_level_ < 0) return;  // the block limit was met there
  }
  if (in_body && depth_ == body_level_) {
    OnBodyChildStarted();
    // A bookmark in the body is itself a block, so it must be recorded after that block exists.
    // Other body children get their captured attributes handled nowhere here.
    if (class_ == Class::BookmarkStart && capture_attributes_ && !block_limit_reached_) OnCapturedAttributes();
  } else if (capture_attributes_) {
    OnCapturedAttributes();
  }
  // in_body was taken before this, so the body's own start tag is not treated as one of its
  // children. After the block limit the body is not opened again.
  if (class_ == Class::Body && body_level_ < 0 && !block_limit_reached_) {
    body_level_ = depth_ + 1;
    body_end_ = -1;
    if (declared_) HoldBodyDeclarations();
  }
  if (in_body && !self_closing_) {
    if (class_ == Class::ParagraphProperties) paragraph_properties_depth_ = depth_;
    if (class_ == Class::Table) ++table_depth_;
    if (class_ == Class::TextBoxContent) ++text_box_depth_;
  }
  // Every paragraph of a block has its place and may be numbered, wherever it stands: outside text boxes counted
  // up from 0, inside them down from -1, the fallback of an alternative (Word's VML copy of a text box) not at all.
  if (in_body && class_ == Class::Paragraph && depth_ >= body_level_ && (text_box_depth_ == 0 || deletion_depth_ == 0) &&
      !block_starts_.empty()) {
    // A self-closing paragraph has no properties to wait for, so it is not held as open.
    paragraph_depth_ = self_closing_ ? -1 : depth_;
    paragraph_place_ = text_box_depth_ == 0 ? next_paragraph_place_++ : --next_text_box_place_;
    // A paragraph inside a block must not inherit the style or numbering of the one before it; for
    // a paragraph that is the block, OnBodyChildStarted has already cleared them.
    if (depth_ > body_level_) {
      style_id_.reset();
      num_id_ = -1;
      ilvl_ = -1;
    }
  }
  // Takes section properties directly in the body, or in the properties of a paragraph outside
  // tables. One nested inside another that is still open is passed over, so its values do not mix
  // with the outer ones.
  if (class_ == Class::SectionProperties && in_body && section_properties_depth_ < 0 &&
      (depth_ == body_level_ ||
       (table_depth_ == 0 && paragraph_properties_depth_ >= 0 && depth_ == paragraph_properties_depth_ + 1))) {
    section_properties_depth_ = depth_;
    page_width_.reset();
    left_margin_.reset();
    right_margin_.reset();
    gutter_.reset();
    section_notes_open_ = {};
    note_properties_kind_ = -1;
    // An empty element still ends a section, with the default sizes.
    if (self_closing_) OnSectionPropertiesClosed();
  } else if (section_properties_depth_ >= 0 && depth_ == section_properties_depth_ + 1) {
    // The children of footnotePr and endnotePr give the section's own note numbering.
    note_properties_kind_ = self_closing_                             ? -1
                            : class_ == Class::FootnoteProperties ? 0
                            : class_ == Class::EndnoteProperties  ? 1
                                                                  : -1;
  }
  if (in_body && depth_ == body_level_ + 1) {
    // Only a run directly in a paragraph that is itself a block can be cut inside its text, so any
    // other child clears the start.
    run_start_ = class_ == Class::Run && !self_closing_ && element_kind_ == WordDocumentBlockKind::Paragraph ? tag_start_
                                                                                                           : -1;
    run_has_content_ = false;
  } else if (in_body && depth_ == body_level_ + 2 && run_start_ >= 0) {
    // The run's first content, when it is text, may be cut: its run's start tag, properties and its own start tag
    // head each part.
    if (class_ == Class::Text && !run_has_content_ && !self_closing_ && text_box_depth_ == 0 &&
        tag_end_ - run_start_ <= kMaxTextHeadBytes) {
      // Spans the run's start tag, its properties and the text's start tag, which are exactly the
      // bytes that a part cut out of this text needs before it.
      text_head_ = {run_start_, tag_end_};
      text_reference_ = false;
    }
    // Run properties do not count as content, so text that follows them is still the first content
    // of its run.
    if (class_ != Class::RunProperties) run_has_content_ = true;
  }
  if (!self_closing_) {
    if (class_ == Class::Text) in_text_ = true;
    if (in_body && class_ == Class::InstructionText) in_instruction_ = true;
    if (in_body && class_ == Class::Deletion) ++deletion_depth_;
    // Counted up last, because each comparison above needs the depth of the element itself and not
    // that of its children.
    ++depth_;
  }
}

void DocxBodyBlockScanner::HoldBodyDeclarations() {
  // Blocks are read alone, wrapped in the root start tag: the body's declarations become the root's (those that
  // bind a prefix the root leaves unbound), for this scan as for every later read.
  scope_.Pop(depth_);
  // If the merge yields nothing the root tag stays as it is. Both prefix tables are rebuilt in
  // either case, so names after this point follow the tag that RootOpenTag returns.
  const std::string merged = WordXmlStartTag::Tolerant(root_tag_).WithDeclarationsOf(
      root_tag_, WordXmlStartTag::Tolerant("<b " + declarations_ + ">"), &DocxNamespaces::KeepsDeclaration);
  if (!merged.empty()) root_tag_ = base::RepairUtf8(merged);
  prefixes_ = DocxNamespacePrefixes(root_tag_);
  scope_ = RootScope(root_tag_);
}

// Counts the depth down before anything else, so that the comparisons see the same depth as at the
// element's start tag.
void DocxBodyBlockScanner::OnEndTag() {
  capturing_root_ = false;
  if (class_ == Class::Text) in_text_ = false;
  if (class_ == Class::InstructionText) in_instruction_ = false;
  if (class_ == Class::Deletion && deletion_depth_ > 0) --deletion_depth_;
  --depth_;
  const bool in_body = body_level_ >= 0;
  // A child of the body has just closed; NoteTail measures the gap to the next block from here.
  if (in_body && depth_ == body_level_) element_end_ = tag_end_;
  if (in_body && depth_ == body_level_ + 2) text_head_.reset();
  if (in_body && depth_ == body_level_ + 1) run_start_ = -1;
  if (class_ == Class::Body && in_body) {
    // No further child will start to finish the last block, so its heading and its tail are
    // settled here.
    CloseHeading();
    NoteTail();
    body_end_ = tag_start_;
    body_level_ = -1;
  } else if (class_ == Class::ParagraphProperties && in_body && paragraph_depth_ >= 0 &&
             depth_ == paragraph_depth_ + 1) {
    // Runs before paragraph_depth_ is cleared below, as the label is filed by the paragraph's
    // depth.
    OnParagraphPropertiesClosed();
  } else if (class_ == Class::SectionProperties && section_properties_depth_ >= 0 &&
             depth_ == section_properties_depth_) {
    OnSectionPropertiesClosed();
  }
  if (class_ == Class::ParagraphProperties && depth_ == paragraph_properties_depth_) paragraph_properties_depth_ = -1;
  // The test against zero keeps an unmatched end tag from taking the count below zero.
  if (class_ == Class::Table && body_level_ >= 0 && table_depth_ > 0) --table_depth_;
  if (class_ == Class::TextBoxContent && body_level_ >= 0 && text_box_depth_ > 0) --text_box_depth_;
  if (class_ == Class::Paragraph && depth_ == paragraph_depth_) paragraph_depth_ = -1;
  if (scope_.HasInnerDeclarations()) scope_.Pop(depth_);
}

void DocxBodyBlockScanner::EndBodyAtLimit() {
  // The index ends here, as at the end of the body.
  body_end_ = tag_start_;
  // With no body level the rest of the part is passed over, and the flag beside it keeps a later
  // body element from opening one again.
  body_level_ = -1;
  block_limit_reached_ = true;
}

// Must run before the next block is appended, because the tail belongs to the block that is last
// at this moment.
void DocxBodyBlockScanner::NoteTail() {
  // What follows a block's element before the next block (white space, stray text) is no part of it when long.
  if (!block_starts_.empty() && element_end_ >= 0 && tag_start_ - element_end_ > kMaxTailBytes) {
    tail_blocks_.push_back(LastBlock());
    tail_ends_.push_back(element_end_);
  }
  element_end_ = -1;
}

// A binary search, which works because NoteTail adds block numbers in ascending order, at most one
// entry a block.
std::optional<std::int64_t> DocxBodyBlockScanner::TailEndOf(std::int32_t block) const {
  const auto found = std::ranges::lower_bound(tail_blocks_, block);
  if (found == tail_blocks_.end() || *found != block) return std::nullopt;
  return tail_ends_[static_cast<std::size_t>(found - tail_blocks_.begin())];
}

// Finishes the block before, opens a new one and resets what is tracked within a block. The
// heading is closed first, so that its effect on the counters is part of the field state stored
// for the new block.
void DocxBodyBlockScanner::OnBodyChildStarted() {
  CloseHeading();
  NoteTail();
  if (BlockCount() >= MaxBlocks) return EndBodyAtLimit();
  WordDocumentBlockKind kind = WordDocumentBlockKind::Other;
  if (class_ == Class::Paragraph) kind = WordDocumentBlockKind::Paragraph;
  if (class_ == Class::Table) kind = WordDocumentBlockKind::Table;
  if (class_ == Class::ContentControl) kind = WordDocumentBlockKind::ContentControl;
  // The block list keeps the real kind, but a self-closing element is tracked as Other because it
  // has no children at which it could be cut.
  element_kind_ = self_closing_ ? WordDocumentBlockKind::Other : kind;
  // No end tag will come to set this.
  if (self_closing_) element_end_ = tag_end_;
  // An end of -1 says that the head is still running; the first child that is not part of it sets
  // the end.
  element_ = {tag_start_, -1};
  // Taken before the block is added, so the count is the new block's own number.
  heading_block_ = BlockCount();
  AppendBlock(kind, kNoStyle);
  heading_level_ = 0;
  style_id_.reset();
  num_id_ = -1;
  ilvl_ = -1;
  paragraph_depth_ = -1;
  paragraph_place_ = -1;
  next_paragraph_place_ = 0;
  next_text_box_place_ = 0;
  text_box_depth_ = 0;
  // Called last, when the new block is in the lists and the tracking has been reset for it.
  if (BlockStarted) BlockStarted(BlockCount() - 1, tag_start_);
}

void DocxBodyBlockScanner::AppendBlock(WordDocumentBlockKind kind, std::uint16_t style) {
  AppendBlockAt(tag_start_, kind, style);
}

// Adds one entry to each of the parallel lists, which must stay equally long because a block
// number indexes them all. The field state is that at the block's start, before its own content
// has changed it.
void DocxBodyBlockScanner::AppendBlockAt(std::int64_t offset, WordDocumentBlockKind kind, std::uint16_t style) {
  const std::int32_t open_fields = OpenFieldStackId();
  block_starts_.push_back(offset);
  block_kinds_.push_back(static_cast<std::uint8_t>(kind));
  text_lengths_.push_back(0);
  style_ids_.push_back(style);
  list_label_ids_.push_back(-1);
  open_field_ids_.push_back(open_fields);
}

// Called at each child of the current block's element: the first child after the head fixes where
// the head ends, and a later one may start a new block.
void DocxBodyBlockScanner::OnElementChildStarted() {
  // A paragraph's head is its start tag and properties; a table's runs to its first row.
  const bool paragraph = element_kind_ == WordDocumentBlockKind::Paragraph;
  if (!paragraph && element_kind_ != WordDocumentBlockKind::Table) return;
  // A paragraph's properties, and whatever a table has besides rows, are passed over, so no cut
  // falls before them.
  if (paragraph ? class_ == Class::ParagraphProperties : class_ != Class::TableRow) return;
  if (element_.End < 0) {
    element_.End = tag_start_;
    return;
  }
  // Measured from the current part, not from the element's start. With a bound of 500, a part
  // begun at 1000 is cut before the first child that starts at 1500 or later, and the next part
  // counts anew from there.
  if (tag_start_ - block_starts_.back() < WordDocumentLimits::kBlockCutXmlBytes) return;
  if (BlockCount() >= MaxBlocks) return EndBodyAtLimit();
  // The new part keeps the kind and style of the one before, since its own bytes contain neither.
  AppendBlock(element_kind_, style_ids_.back());
  continuation_blocks_.push_back(BlockCount() - 1);
  continuation_heads_.push_back(element_);
  // The block's paragraphs are counted from its own start, as its renderer counts them: a paragraph's part holds
  // the paragraph itself (place 0), a table's part the rows that follow.
  next_paragraph_place_ = paragraph ? 1 : 0;
  next_text_box_place_ = 0;
}

std::optional<WordBlockHead> DocxBodyBlockScanner::HeadOf(std::int32_t block) const {
  return WordBlockHead::Of(continuation_blocks_, continuation_heads_, block);
}

void DocxBodyBlockScanner::OnCapturedAttributes() {
  // Puts the names into their conventional form first, so the lookups below can ask for "w:val"
  // whatever prefix the document uses.
  if (scope_.HasInnerDeclarations()) {
    attributes_ = ScopedAttributes(attributes_);
  } else if (!prefixes_.IsConventional()) {
    attributes_ = prefixes_.RenameAttributes(attributes_);
  }
  const std::string_view attributes = Attributes();
  if (class_ == Class::BookmarkStart) {
    OnBookmark();
    return;
  }
  // The cases below write to the entry of the last block, so there must be one.
  if (block_starts_.empty()) return;
  switch (class_) {
    case Class::ParagraphStyle: {
      const auto value = TryAttributeValue(attributes, "w:val");
      if (!value || value->size() > WordDocumentLimits::kMaxReferenceBytes) break;
      if (paragraph_depth_ != body_level_) {
        // A paragraph inside the block: its style counts for its label only.
        style_id_ = CleanText(*value);
        break;
      }
      const std::uint16_t id = InternStyleId(*value);
      style_ids_.back() = id;
      // When the style table is full the block is stored without a style, but the name itself is
      // still used here for the heading level and the label.
      style_id_ = id == kNoStyle ? CleanText(*value) : style_id_strings_[id];
      // Level 0 means no heading; levels above 9 count as 9.
      heading_level_ = heading_level_function_ ? std::clamp(heading_level_function_(*style_id_), 0, 9) : 0;
      break;
    }
    case Class::NumberingId:
    case Class::NumberingLevel: {
      const auto value = TryAttributeValue(attributes, "w:val");
      const auto number = value ? TryParseInteger(*value) : std::nullopt;
      // A missing or unreadable number leaves the value as it was, which is -1 unless this
      // paragraph has already set it.
      if (number) (class_ == Class::NumberingId ? num_id_ : ilvl_) = *number;
      break;
    }
    case Class::FootnoteReference:
      OnNoteReference(WordDocumentNoteKind::Footnote);
      break;
    case Class::EndnoteReference:
      OnNoteReference(WordDocumentNoteKind::Endnote);
      break;
    case Class::FieldChar:
      // Fields in deleted or moved-away text do not count. A type that is missing becomes an empty
      // text, which OnFieldChar matches with nothing.
      if (deletion_depth_ == 0) OnFieldChar(TryAttributeValue(attributes, "w:fldCharType").value_or(""));
      break;
    case Class::SimpleField:
      if (deletion_depth_ == 0) OnSimpleField(TryAttributeValue(attributes, "w:instr").value_or(""));
      break;
    case Class::PageSize:
      page_width_ = WordDocumentPageSetup::ParseTwips(TryAttributeValue(attributes, "w:w"));
      break;
    case Class::NoteNumberProperty:
      if (const auto value = TryAttributeValue(attributes, "w:val"); value && value->size() <= kMaxNameBytes) {
        DocxNoteNumberFormats::Take(section_notes_open_[static_cast<std::size_t>(note_properties_kind_)],
                                    std::string_view(name_, name_length_).substr(2), *value);
      }
      break;
    case Class::PageMargins: {
      auto left = TryAttributeValue(attributes, "w:left");
      // The margin may be named by side or by reading direction; the side name is preferred when
      // both are given.
      if (!left) left = TryAttributeValue(attributes, "w:start");
      auto right = TryAttributeValue(attributes, "w:right");
      if (!right) right = TryAttributeValue(attributes, "w:end");
      left_margin_ = WordDocumentPageSetup::ParseTwips(left);
      right_margin_ = WordDocumentPageSetup::ParseTwips(right);
      gutter_ = WordDocumentPageSetup::ParseTwips(TryAttributeValue(attributes, "w:gutter"));
      break;
    }
    default:
      break;
  }
}

// Takes a piece of character data that starts at offset at, and splits it among several blocks
// when it lies in a text that may be cut.
void DocxBodyBlockScanner::OnText(const std::uint8_t* data, std::size_t count, std::int64_t at) {
  if (body_level_ < 0) return;
  // Text of a run's first text element cut where its block passes the bound, each part read after the heads of
  // its paragraph and its run.
  while (text_head_ && in_text_ && depth_ == body_level_ + 3 && count > 0) {
    // The depth test holds only directly inside the text element: run at body level + 1, text at +
    // 2, its characters at + 3. One piece may be cut several times.
    const std::size_t cut = TextCut(data, count, at);
    if (cut == kNoCut) break;
    // The characters before the cut are counted while the old block is still the last one.
    CountText(data, cut);
    AppendBlockAt(at + static_cast<std::int64_t>(cut), WordDocumentBlockKind::Paragraph, style_ids_.back());
    continuation_blocks_.push_back(BlockCount() - 1);
    // Two ranges make up this head: the paragraph's start tag with its properties, then the run up
    // to the text's start tag.
    continuation_heads_.push_back({element_.Start, element_.End, text_head_->Start, text_head_->End});
    next_paragraph_place_ = 1;
    data += cut;
    count -= cut;
    at += static_cast<std::int64_t>(cut);
  }
  CountText(data, count);
}

// Returns how many bytes stay in the current block, or kNoCut. For example, with a block at 0, a
// bound of 1000 and a search length of 100, soft is 1100 and hard is 1200. A piece of 200 bytes at
// 1050 is searched from index 50 to 150; a space at index 70 gives a cut of 71, so the next block
// starts at 1121.
std::size_t DocxBodyBlockScanner::TextCut(const std::uint8_t* data, std::size_t count, std::int64_t at) const {
  if (element_.End < 0 || BlockCount() >= MaxBlocks) return kNoCut;
  // Past the bound a paragraph is cut before its next run; text runs on this far before it is cut itself.
  const std::int64_t start = block_starts_.back();
  const std::int64_t soft = start + WordDocumentLimits::kBlockCutXmlBytes + kMaxTextCutSearchBytes;
  const std::int64_t hard = soft + kMaxTextCutSearchBytes;
  const std::int64_t end = at + static_cast<std::int64_t>(count);
  if (end <= soft) return kNoCut;
  // After a space past the bound (no reference holds one), else at the first character outside a reference past
  // the hard bound.
  const std::size_t from = static_cast<std::size_t>(std::max<std::int64_t>(soft - at, 0));
  const std::size_t to =
      static_cast<std::size_t>(std::clamp<std::int64_t>(hard - at, 0, static_cast<std::int64_t>(count)));
  if (from < to) {
    if (const void* space = std::memchr(data + from, ' ', to - from)) {
      const auto cut = static_cast<std::size_t>(static_cast<const std::uint8_t*>(space) - data) + 1;
      // A cut after the last byte would leave an empty rest, so the text runs on into the next
      // piece.
      return cut < count ? cut : kNoCut;
    }
  }
  // No space was found but the hard bound is not reached yet, so a later piece may still bring
  // one.
  if (end <= hard) return kNoCut;
  // The piece may begin inside a reference that the piece before it opened.
  bool reference = text_reference_;
  std::size_t i = 0;
  const std::size_t first = static_cast<std::size_t>(std::max<std::int64_t>(hard - at, 0));
  for (; i < count; ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and cannot start a part. The test
    // stands before the updates below, so a cut may fall just before an "&", but not before the
    // ";" that ends a reference.
    if (i >= first && i > 0 && !reference && (data[i] & 0xC0) != 0x80) return i;
    if (data[i] == '&') reference = true;
    if (data[i] == ';') reference = false;
  }
  return kNoCut;
}

// Adds text to whatever is open: a field's instruction, the block's length and a heading. OnText
// calls it once for each stretch that belongs to one block.
void DocxBodyBlockScanner::CountText(const std::uint8_t* data, std::size_t count) {
  if (text_head_ && in_text_) {
    // Whether the text fed so far ends inside a character reference.
    for (std::size_t i = count; i > 0; --i) {
      if (data[i - 1] == ';' || data[i - 1] == '&') {
        text_reference_ = data[i - 1] == '&';
        break;
      }
    }
  }
  // Only the innermost field before its separator takes instruction text. While fields beyond the
  // limit are open the text is theirs and is dropped.
  if (in_instruction_ && !fields_.empty() && untracked_fields_ == 0 && !fields_.back().Separated) {
    std::string& instruction = fields_.back().Instruction;
    // The inner min keeps the unsigned subtraction from wrapping should the instruction already be
    // at its limit.
    const std::size_t take = std::min(count, kMaxInstructionBytes - std::min(kMaxInstructionBytes, instruction.size()));
    if (take > 0) {
      instruction.append(reinterpret_cast<const char*>(data), take);
      field_state_dirty_ = true;
    }
  }
  if (in_text_ && !block_starts_.empty()) {
    std::int32_t& length = text_lengths_.back();
    // Lengths are raw bytes, so "&amp;" adds 5. The sum is made in 64 bits and held at the largest
    // 32-bit value.
    const std::int64_t sum = std::int64_t{length} + static_cast<std::int64_t>(count);
    length = static_cast<std::int32_t>(std::min<std::int64_t>(sum, std::numeric_limits<std::int32_t>::max()));
    if (heading_level_ > 0 && heading_text_.size() < kMaxHeadingBytes) {
      heading_text_.append(reinterpret_cast<const char*>(data), std::min(count, kMaxHeadingBytes - heading_text_.size()));
    }
  }
}

// Runs when the properties of the open paragraph end, as its style and numbering values are then
// all known.
void DocxBodyBlockScanner::OnParagraphPropertiesClosed() {
  if (!resolver_ || block_starts_.empty()) return;
  // Labels inside blocks are kept while they are fewer than an index's lists may grow; later ones are counted.
  const bool inner = paragraph_depth_ != body_level_;
  const bool kept = !list_labels_.Full() && (!inner || inner_labels_.size() < WordDocumentLimits::kMaxListEntries);
  // The resolver is called even when the label will not be kept, so that the numbers of later
  // paragraphs come out right; the last argument tells it so.
  std::optional<DocxListLabel> label =
      resolver_(style_id_ ? std::optional<std::string_view>(*style_id_) : std::nullopt, num_id_, ilvl_, !kept);
  if (!label) return;
  // The text and context are taken out, so what remains of the label is its look alone. Many
  // paragraphs share one look, which is stored once, and ListLabel puts the pieces together again.
  std::string text = std::exchange(label->Text, {});
  std::string context = std::exchange(label->Context, {});
  // The map copies the label as its key, so moving the label into the list afterwards leaves the
  // key intact.
  const auto [look, added] = label_look_ids_.try_emplace(*label, static_cast<std::uint32_t>(label_looks_.size()));
  if (added) label_looks_.push_back(std::move(*label));
  const std::int32_t id = list_labels_.Add({text, context}, look->second);
  // A negative number means that the label was not stored, and the paragraph stays without one.
  if (id < 0) return;
  if (!inner) {
    list_label_ids_.back() = id;
  } else {
    inner_labels_.push_back({LastBlock(), paragraph_place_, id});
  }
}

DocxListLabel DocxBodyBlockScanner::ListLabel(std::size_t id) const {
  DocxListLabel label = label_looks_[list_labels_.Tag(id)];
  label.Text = list_labels_.Text(id);
  label.Context = list_labels_.Text(id, 1);
  return label;
}

// The labels were appended as the scan went along and so lie in block order, which lets a binary
// search find the first one of a block and a simple walk find the rest.
std::vector<std::pair<std::int32_t, DocxListLabel>> DocxBodyBlockScanner::InnerListLabelsOf(std::int32_t block) const {
  std::vector<std::pair<std::int32_t, DocxListLabel>> out;
  auto at = std::lower_bound(inner_labels_.begin(), inner_labels_.end(), block,
                             [](const InnerLabel& label, std::int32_t b) { return label.Block < b; });
  for (; at != inner_labels_.end() && at->Block == block; ++at) {
    out.emplace_back(at->Paragraph, ListLabel(static_cast<std::size_t>(at->Label)));
  }
  return out;
}

// Ends a section at the current block and stores its text width, left edge and note numbering.
void DocxBodyBlockScanner::OnSectionPropertiesClosed() {
  const bool at_body_level = section_properties_depth_ == body_level_;
  section_properties_depth_ = -1;
  if (block_starts_.empty()) return;
  // Sizes are in twips, 1440 to the inch, so the defaults are a page 8.5 inches wide with margins
  // of 1 inch and no gutter.
  const std::int32_t width = page_width_.value_or(12240);
  const std::int32_t left = left_margin_.value_or(1440);
  const std::int32_t right = right_margin_.value_or(1440);
  const std::int32_t gutter = gutter_.value_or(0);
  const std::int32_t text_width = WordDocumentPageSetup::TextWidth(width, left, right, gutter);
  // A left margin of 1440 with a gutter of 720 puts the column at 2160. Negative values count as
  // 0, and the 64-bit sum is held to the 32-bit range.
  const std::int64_t column_left = std::int64_t{std::max(left, 0)} + std::max(gutter, 0);
  const std::int32_t column =
      static_cast<std::int32_t>(std::min<std::int64_t>(column_left, std::numeric_limits<std::int32_t>::max()));
  const std::int32_t end_block = BlockCount() - 1;
  // A block can hold several section ends, such as two paragraphs in one content control. The
  // later one replaces the values, so block numbers in the list stay strictly ascending.
  if (!section_ends_.empty() && section_ends_.back() >= end_block) {
    if (!at_body_level) {
      section_text_widths_.back() = text_width;
      section_column_lefts_.back() = column;
      section_notes_.back() = section_notes_open_;
    }
    return;
  }
  if (!section_budget_.Admit()) return;  // later sections run on as the last one listed
  section_ends_.push_back(end_block);
  section_text_widths_.push_back(text_width);
  section_column_lefts_.push_back(column);
  section_notes_.push_back(section_notes_open_);
}

// Tells whether the outermost count fields are all past their separators, that is, whether the
// scan is in result text and not inside some field's instruction. It is true for a count of 0.
bool DocxBodyBlockScanner::AllSeparated(std::size_t count) const {
  for (std::size_t i = 0; i < count; ++i) {
    if (!fields_[i].Separated) return false;
  }
  return true;
}

// Applies a finished instruction to the counters if its field is of a counted kind, and notes XE
// and TA entries with their block number in front. Simple fields add no such entries.
void DocxBodyBlockScanner::CountField(std::string_view instruction_bytes, bool complex) {
  const WordFieldInstruction instruction = WordFieldInstruction::Parse(EntityDecoded(instruction_bytes));
  if (WordFieldEvaluator::IsCounted(instruction.Code())) {
    WordFieldEvaluator::Count(instruction, counters_);
    field_state_dirty_ = true;
  }
  if (complex && (instruction.Code() == "XE" || instruction.Code() == "TA") &&
      index_entry_budget_.Admit(instruction.Text().size())) {
    index_entries_.push_back(std::to_string(LastBlock()) + kSeparator + instruction.Text());
  }
}

// Follows complex fields as a stack: begin pushes, separate moves the top field from instruction
// to result, and end pops it.
void DocxBodyBlockScanner::OnFieldChar(std::string_view type) {
  if (type == "begin") {
    if (fields_.size() >= kMaxOpenFields) {
      // Too deep to be tracked, but still counted, so that its end is not taken for that of a
      // tracked field.
      ++untracked_fields_;
    } else {
      fields_.push_back({});
    }
    field_state_dirty_ = true;
  } else if (type == "separate") {
    if (untracked_fields_ > 0 || fields_.empty()) return;
    if (!fields_.back().Separated) {
      // A field is counted once its instruction is complete. One nested in the instruction of
      // another is not counted: in { IF { SEQ a } } the outer field is not separated yet when the
      // inner one is tested.
      if (AllSeparated(fields_.size() - 1)) CountField(fields_.back().Instruction, true);
      fields_.back().Separated = true;
    }
    field_state_dirty_ = true;
  } else if (type == "end") {
    // Untracked fields are the innermost ones, so ends belong to them first.
    if (untracked_fields_ > 0) {
      --untracked_fields_;
      return;
    }
    if (fields_.empty()) return;
    // A field may have no separator at all and is then counted at its end; the Separated test
    // keeps it from being counted twice.
    if (!fields_.back().Separated && AllSeparated(fields_.size() - 1)) CountField(fields_.back().Instruction, true);
    fields_.pop_back();
    field_state_dirty_ = true;
  }
}

void DocxBodyBlockScanner::OnSimpleField(std::string_view instruction) {
  // A simple field is not on the stack itself, so here every open field must be past its
  // separator.
  if (untracked_fields_ > 0 || !AllSeparated(fields_.size())) return;
  CountField(instruction, false);
}

// Gives the number of the present field state, or -1 when no field is open and the counters are
// empty. The text is built again only after a change, so blocks without fields between them reuse
// the last number.
std::int32_t DocxBodyBlockScanner::OpenFieldStackId() {
  if (!field_state_dirty_) return field_state_id_;
  field_state_dirty_ = false;
  if (fields_.empty() && counters_.IsEmpty()) {
    field_state_id_ = -1;
    return -1;
  }
  std::string state;
  if (!counters_.IsEmpty()) state = "C" + counters_.Serialize();
  for (const OpenField& field : fields_) {
    if (!state.empty()) state += kSeparator;
    state += field.Separated ? 'S' : 'I';
    state += EntityDecoded(field.Instruction);
  }
  // Equal states share one stored text, and a new one takes the next index in the list.
  auto [it, added] = field_state_ids_.try_emplace(state, static_cast<std::int32_t>(open_field_strings_.size()));
  if (added) open_field_strings_.push_back(std::move(state));
  field_state_id_ = it->second;
  return field_state_id_;
}

// Looks up the raw bytes first, which needs no cleaning, and then the cleaned text, so that
// different bytes which clean to the same name share one number. Numbers stay below kNoStyle,
// which is kept for no style.
std::uint16_t DocxBodyBlockScanner::InternStyleId(std::string_view bytes) {
  if (auto found = style_ids_by_bytes_.find(bytes); found != style_ids_by_bytes_.end()) {
    return static_cast<std::uint16_t>(found->second);
  }
  std::string text = CleanText(bytes);
  std::int32_t id = kNoStyle;
  if (auto found = style_ids_by_string_.find(text); found != style_ids_by_string_.end()) {
    id = found->second;
  } else if (style_id_strings_.size() < kNoStyle) {
    id = static_cast<std::int32_t>(style_id_strings_.size());
    style_ids_by_string_.emplace(text, id);
    style_id_strings_.push_back(std::move(text));
  } else {
    return kNoStyle;  // the 16-bit table is full; the block keeps its style when rendered
  }
  style_ids_by_bytes_.emplace(std::string(bytes), id);
  return static_cast<std::uint16_t>(id);
}

void DocxBodyBlockScanner::OnBookmark() {
  const auto value = TryAttributeValue(Attributes(), "w:name");
  if (!value || value->empty() || value->size() > WordDocumentLimits::kMaxReferenceBytes) return;
  std::string name = EntityDecoded(*value);
  // Bookmarks whose name starts with _GoBack are set by Word itself to mark the last edit, so they
  // are left out, as are those beyond the budget.
  if (name.empty() || name.starts_with("_GoBack") || !bookmark_budget_.Admit(name.size())) return;
  bookmark_names_.push_back(std::move(name));
  bookmark_blocks_.push_back(LastBlock());
}

// Records a footnote or endnote reference under the last block. One without a readable id, or
// beyond the budget, is dropped before it can advance the numbering.
void DocxBodyBlockScanner::OnNoteReference(WordDocumentNoteKind kind) {
  const std::string_view attributes = Attributes();
  const auto id_text = TryAttributeValue(attributes, "w:id");
  const auto id = id_text ? TryParseInteger(*id_text) : std::nullopt;
  if (!id || !note_budget_.Admit()) return;
  const auto custom = TryAttributeValue(attributes, "w:customMarkFollows");
  std::int32_t number = 0;
  // A reference with its own mark gets number 0 and does not use up a number: automatic, custom,
  // automatic gives 1, 0, 2.
  if (!(custom && (*custom == "1" || *custom == "true" || *custom == "on"))) {
    std::int32_t& counter = kind == WordDocumentNoteKind::Footnote ? footnote_count_ : endnote_count_;
    if (counter < std::numeric_limits<std::int32_t>::max()) ++counter;
    number = counter;
  }
  note_references_.push_back({LastBlock(), kind, *id, number});
}

// Finishes the heading of the block before. It waits for the next body child or the end of the
// body, because the text may arrive in many pieces until then.
void DocxBodyBlockScanner::CloseHeading() {
  if (heading_level_ > 0) {
    // The level is counted even if the heading turns out empty or is not listed, as later fields
    // depend on it.
    counters_.Heading(heading_level_);
    field_state_dirty_ = true;
    if (!block_starts_.empty()) {
      // A heading held to its byte limit may end inside a character, which is dropped rather than shown as U+FFFD.
      const std::string_view held =
          heading_text_.size() >= kMaxHeadingBytes ? base::WithoutCutCharacter(heading_text_) : heading_text_;
      const std::string decoded =
          CleanText(base::HtmlEntities::Decode(base::RepairUtf8(held), base::HtmlEntities::Context::Text));
      const std::string_view text = Trimmed(decoded);
      // The number held from the heading's start is used, since a long heading may have been cut
      // and the last block would then be one of its later parts.
      if (!text.empty() && heading_budget_.Admit(text.size()))
        headings_.push_back({heading_block_, heading_level_, std::string(text)});
    }
  }
  heading_level_ = 0;
  heading_text_.clear();
}

}  // namespace orv::viewer
