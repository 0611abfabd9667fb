/*
 * Turns the numbering part into level definitions and label text, parsing a definition when it is
 * first looked up. TryCut scans the raw bytes and notes where each w:num and w:abstractNum lies;
 * the Ensure methods parse those slices into the lookup tables. A part that cannot be cut, or a
 * slice that fails to parse, makes the whole part be read into the same tables instead.
 * AbstractIdOf leads from a num through style links to an abstract definition, and LevelsOf and
 * FormatLabel take both ids. Level pointers stay valid throughout, since definitions_ owns them
 * and is not cleared.
 */
#include "viewer/docx_html/docx_numbering_definitions.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/errors.h"
#include "base/utf.h"
#include "base/utf_append.h"
#include "viewer/core/word_document_limits.h"
#include "viewer/core/word_document_xml.h"
#include "viewer/core/word_symbol_fonts.h"
#include "viewer/docx_html/docx_attribute_rules.h"
#include "viewer/docx_html/docx_namespaces.h"

namespace orv::viewer::docx_html {
namespace {

constexpr std::string_view kW = DocxNamespaces::kWordprocessingMl;
using ByteView = std::span<const std::uint8_t>;

const WordXmlElement* Child(const WordXmlElement* e, std::string_view name) {
  return e == nullptr ? nullptr : e->FirstElement(kW, name);
}

std::optional<std::string_view> Attr(const WordXmlElement* e, std::string_view name) {
  return e == nullptr ? std::nullopt : e->AttributeValue(kW, name);
}

std::optional<std::int32_t> Int(const WordXmlElement* e, std::string_view name) {
  return DocxAttributeRules::TwipsAttribute(e, name);
}

// The pointer shares ownership of the document while pointing at one element in it, so a level's
// rPr or pPr keeps its document alive after the parse. The element must belong to that owner.
std::shared_ptr<const WordXmlElement> Alias(const std::shared_ptr<const WordXmlDocument>& owner,
                                            const WordXmlElement* e) {
  if (e == nullptr) return nullptr;
  return std::shared_ptr<const WordXmlElement>(owner, e);
}

// A custom number format (numFmt "custom" with its w:format) as a format name FormatNumber knows: the zero-padded
// decimal forms ("001, 002, 003, ...") by their first number; none for the others, which have a fallback.
std::optional<std::string> CustomFormat(const WordXmlElement& num_fmt) {
  if (Attr(&num_fmt, "val") != "custom") return std::nullopt;
  const std::optional<std::string_view> format = Attr(&num_fmt, "format");
  if (!format) return std::nullopt;
  // Without a comma, find gives npos and the whole string is taken.
  const std::string_view first = format->substr(0, format->find(','));
  // The first number must be zeros and a final 1, 2 to 9 characters long. "001, 002, 003, ..."
  // gives "001"; "1" is too short, and "010" fails because it does not end in 1.
  if (first.size() < 2 || first.size() > 9 || first.back() != '1' ||
      first.find_first_not_of('0') != first.size() - 1) {
    return std::nullopt;
  }
  return std::string(first);
}

// ---- The byte scanners of the cut ----

constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

// The size is compared by subtraction after the check of `from`, so the unsigned arithmetic cannot
// wrap. The result is an offset into the whole span, not into the part searched.
std::size_t Find(ByteView b, std::size_t from, std::string_view what) {
  if (from > b.size() || what.size() > b.size() - from) return kNotFound;
  const auto* begin = reinterpret_cast<const char*>(b.data());
  const std::string_view hay(begin + from, b.size() - from);
  const std::size_t at = hay.find(what);
  return at == std::string_view::npos ? kNotFound : from + at;
}

bool StartsWith(ByteView b, std::size_t at, std::string_view what) {
  return at <= b.size() && what.size() <= b.size() - at && std::memcmp(b.data() + at, what.data(), what.size()) == 0;
}

enum class Markup { Element, Skipped, Failed };

// At a '<': skips a processing instruction, comment or CDATA section (setting `next` past it), or says that an
// element starts here.
Markup TrySkipMarkup(ByteView b, std::size_t at, std::size_t& next) {
  if (at + 1 >= b.size()) return Markup::Failed;
  const auto skip_past = [&](std::size_t from, std::string_view terminator) {
    const std::size_t end = Find(b, from, terminator);
    if (end == kNotFound) return Markup::Failed;
    next = end + terminator.size();
    return Markup::Skipped;
  };
  if (b[at + 1] == '?') return skip_past(at + 2, "?>");
  if (b[at + 1] == '!') {
    // The search starts after the opener, so the dashes of the opener itself cannot count as the
    // terminator.
    if (StartsWith(b, at, "<!--")) return skip_past(at + 4, "-->");
    if (StartsWith(b, at, "<![CDATA[")) return skip_past(at + 9, "]]>");
    // A DOCTYPE also ends up here, which makes TryCut give up and leaves the part to the XML
    // reader.
    return Markup::Failed;
  }
  return Markup::Element;
}

// Offsets count from the start of the scanned span and Name views its bytes, so a Tag must not
// outlive them.
struct Tag {
  std::size_t Begin = 0, End = 0;  // End is past the '>'
  std::string_view Name;
  bool SelfClosing = false;
};

bool TryReadTag(ByteView b, std::size_t at, Tag& tag) {
  std::size_t i = at + 1;
  while (i < b.size() && b[i] > 0x20 && b[i] != '/' && b[i] != '>') ++i;
  if (i == at + 1) return false;
  tag.Begin = at;
  tag.Name = std::string_view(reinterpret_cast<const char*>(b.data()) + at + 1, i - at - 1);
  // Quotes are tracked because a '>' may stand inside an attribute value: a w:lvlText with the
  // value "%1>" must not end at that character.
  std::uint8_t quote = 0;
  for (; i < b.size(); ++i) {
    const std::uint8_t c = b[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      tag.SelfClosing = b[i - 1] == '/';
      tag.End = i + 1;
      return true;
    }
  }
  return false;
}

// Past the end tag of the element whose start tag ends at `from`; kNotFound when the bytes end first.
std::size_t TrySkipElement(ByteView b, std::size_t from) {
  // The start tag is already behind, hence depth 1. End tags are counted, not matched by name, and
  // a self-closing tag leaves the depth as it is.
  int depth = 1;
  std::size_t pos = from;
  while (true) {
    const std::size_t at = Find(b, pos, "<");
    if (at == kNotFound || at + 1 >= b.size()) return kNotFound;
    if (b[at + 1] == '/') {
      const std::size_t gt = Find(b, at, ">");
      if (gt == kNotFound) return kNotFound;
      pos = gt + 1;
      if (--depth == 0) return pos;
      continue;
    }
    std::size_t next = 0;
    const Markup markup = TrySkipMarkup(b, at, next);
    if (markup == Markup::Failed) return kNotFound;
    if (markup == Markup::Skipped) {
      pos = next;
      continue;
    }
    Tag tag;
    if (!TryReadTag(b, at, tag)) return kNotFound;
    if (!tag.SelfClosing) ++depth;
    pos = tag.End;
  }
}

// The key carries its '=' so that "w:numId=" cannot match a longer name. In a w:num tag with
// w:numId="12" the key is found at 7, so the value begins at 7 + 8 + 1 = 16 and ends before the
// quote at 18.
std::optional<std::int32_t> AttributeValue(ByteView b, const Tag& tag, std::string_view key) {
  const ByteView in_tag = b.subspan(tag.Begin, tag.End - tag.Begin);
  const std::size_t at = Find(in_tag, 0, key);
  if (at == kNotFound) return std::nullopt;
  // The byte after '=' is taken as the opening quote, whatever it is.
  std::size_t begin = at + key.size() + 1, end = begin;
  if (begin > in_tag.size()) return std::nullopt;
  while (end < in_tag.size() && in_tag[end] != '"' && in_tag[end] != '\'') ++end;
  return DocxAttributeRules::ParseInt32(
      std::string_view(reinterpret_cast<const char*>(in_tag.data()) + begin, end - begin));
}

}  // namespace

// ---- LevelDefinition ----

std::string LevelDefinition::ToString() const {
  std::string out = "LevelDefinition { Format = " + Format + ", Text = " + Text + ", Start = " + std::to_string(Start) +
                    ", Restart = " + (Restart ? std::to_string(*Restart) : std::string("none")) +
                    ", IsLegal = " + (IsLegal ? "true" : "false") + ", Suffix = " + Suffix +
                    ", RunProperties = " + (RunProperties ? "rPr" : "none") +
                    ", ParagraphProperties = " + (ParagraphProperties ? "pPr" : "none") +
                    ", Justification = " + Justification + " }";
  return out;
}

// ---- Slices ----

const std::string& DocxNumberingPartSlices::NamespaceDeclaration() {
  static const std::string kDeclaration = "xmlns:w=\"" + std::string(kW) + "\"";
  return kDeclaration;
}

std::span<const std::uint8_t> DocxNumberingPartSlices::BytesOf(const Slice& slice) const {
  return ByteView(bytes_).subspan(static_cast<std::size_t>(slice.Start), static_cast<std::size_t>(slice.Length));
}

// The caller's bytes are moved out on success alone. Each nullopt leaves `part` untouched, and the
// constructor relies on that to read the same bytes whole.
std::optional<DocxNumberingPartSlices> DocxNumberingPartSlices::TryCut(std::vector<std::uint8_t>& part) {
  // Slices store their offsets and lengths as 32-bit integers, so a larger part is not cut.
  if (part.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
  const ByteView b(part);
  std::size_t pos = 0;
  Tag root;
  while (true) {
    const std::size_t at = Find(b, pos, "<");
    if (at == kNotFound) return std::nullopt;
    std::size_t next = 0;
    const Markup markup = TrySkipMarkup(b, at, next);
    if (markup == Markup::Failed) return std::nullopt;
    if (markup == Markup::Skipped) {
      pos = next;
      continue;
    }
    if (!TryReadTag(b, at, root)) return std::nullopt;
    break;
  }
  if (root.Name != "w:numbering" || root.SelfClosing) return std::nullopt;
  // The scanner compares names with a literal "w:", which is right only if w is bound to this
  // namespace. A Strict URI, another prefix or single quotes around the URI send the part to the
  // whole read.
  if (Find(b.subspan(root.Begin, root.End - root.Begin), 0, NamespaceDeclaration()) == kNotFound) return std::nullopt;

  DocxNumberingPartSlices slices;
  // Each definition is read in the root start tag, with the declarations the readers name only.
  const std::string root_tag = DocxNamespaces::BlockRootTag(std::string_view(
      reinterpret_cast<const char*>(part.data()) + root.Begin, static_cast<std::size_t>(root.End - root.Begin)));
  slices.root_start_tag_.assign(root_tag.begin(), root_tag.end());
  // Depth 1 means directly inside the root. The loop ends when the root's end tag brings it to 0,
  // and running out of bytes before that refuses the cut.
  int depth = 1;
  pos = root.End;
  while (true) {
    const std::size_t at = Find(b, pos, "<");
    if (at == kNotFound || at + 1 >= b.size()) return std::nullopt;
    if (b[at + 1] == '/') {
      const std::size_t gt = Find(b, at, ">");
      if (gt == kNotFound) return std::nullopt;
      pos = gt + 1;
      if (--depth == 0) break;
      continue;
    }
    std::size_t next = 0;
    const Markup markup = TrySkipMarkup(b, at, next);
    if (markup == Markup::Failed) return std::nullopt;
    if (markup == Markup::Skipped) {
      pos = next;
      continue;
    }
    Tag tag;
    if (!TryReadTag(b, at, tag)) return std::nullopt;
    const bool num = tag.Name == "w:num", abstract = tag.Name == "w:abstractNum";
    // Definitions count as direct children of the root; the same names deeper down just take part
    // in the depth count.
    if (depth == 1 && (num || abstract)) {
      const auto id = AttributeValue(b, tag, num ? "w:numId=" : "w:abstractNumId=");
      std::size_t end = tag.End;
      if (!tag.SelfClosing) {
        end = TrySkipElement(b, tag.End);
        if (end == kNotFound) return std::nullopt;
      }
      // A definition without a readable id is stepped over, since nothing could look it up. Slices
      // with the same id are kept in document order, so that a later one overwrites an earlier one
      // as in a whole read.
      if (id) {
        (num ? slices.num_slices_ : slices.abstract_num_slices_)[*id].push_back(
            Slice{static_cast<std::int32_t>(at), static_cast<std::int32_t>(end - at)});
      }
      pos = end;
      continue;
    }
    if (!tag.SelfClosing) ++depth;
    pos = tag.End;
  }
  slices.bytes_ = std::move(part);
  return slices;
}

// ---- Definitions ----

DocxNumberingDefinitions::DocxNumberingDefinitions(std::optional<std::vector<std::uint8_t>> part,
                                                   StyleResolver style_resolver)
    : style_resolver_(std::move(style_resolver)) {
  if (!part) return;
  slices_ = DocxNumberingPartSlices::TryCut(*part);
  if (!slices_) ReadWholeBytes(*part);
}

// With slices the answer comes from the cut without parsing: a num counts once its id reads, while
// num_table_ also needs its abstractNumId.
bool DocxNumberingDefinitions::IsEmpty() const { return slices_ ? slices_->NumSlices().empty() : num_table_.empty(); }

// Each definition has its own allocation, so the returned pointer stays valid when the vector
// grows. SwitchToWholePart leaves definitions_ alone for the same reason.
const LevelDefinition* DocxNumberingDefinitions::Keep(LevelDefinition definition) {
  definitions_.push_back(std::make_unique<LevelDefinition>(std::move(definition)));
  return definitions_.back().get();
}

void DocxNumberingDefinitions::ReadWholeBytes(const std::vector<std::uint8_t>& bytes) {
  WordXmlReader reader(ByteView(bytes), WordDocumentXml::Settings(true));
  std::optional<WordXmlDocument> document = WordDocumentXml::LoadUntilFirstError(reader);
  // Without a document the tables stay empty and AbstractIdOf finds no num.
  if (!document) return;
  ReadWhole(std::make_shared<const WordXmlDocument>(std::move(*document)));
}

void DocxNumberingDefinitions::ReadWhole(const std::shared_ptr<const WordXmlDocument>& document) {
  const WordXmlElement* root = document->Root();
  if (root == nullptr) return;
  for (const WordXmlElement& e : root->Elements()) {
    if (e.Is(kW, "num")) ReadNum(document, e);
  }
  for (const WordXmlElement& e : root->Elements()) {
    if (e.Is(kW, "abstractNum")) ReadAbstractNum(document, e);
  }
}

void DocxNumberingDefinitions::ReadNum(const std::shared_ptr<const WordXmlDocument>& owner, const WordXmlElement& num) {
  const auto num_id = Int(&num, "numId");
  const auto abstract_id = Int(Child(&num, "abstractNumId"), "val");
  // A num that names no abstract definition is dropped together with its overrides.
  if (!num_id || !abstract_id) return;
  num_table_[*num_id] = *abstract_id;
  for (const WordXmlElement& over : num.Elements()) {
    if (!over.Is(kW, "lvlOverride")) continue;
    const std::int32_t level = Int(&over, "ilvl").value_or(0);
    // The start override goes in a table of its own and does not change a definition's Start;
    // StartOverrideOf hands it out.
    if (const auto start = Int(Child(&over, "startOverride"), "val")) start_overrides_[*num_id][level] = *start;
    if (const WordXmlElement* lvl = Child(&over, "lvl")) {
      // An overriding lvl replaces the abstract level as a whole: LevelOf returns it first and
      // merges nothing, so what it leaves out gets ReadLevel's defaults.
      level_overrides_[{*num_id, level}] = Keep(ReadLevel(owner, *lvl, level));
    }
  }
}

void DocxNumberingDefinitions::ReadAbstractNum(const std::shared_ptr<const WordXmlDocument>& owner,
                                               const WordXmlElement& abstract_num) {
  const auto abstract_id = Int(&abstract_num, "abstractNumId");
  if (!abstract_id) return;
  // The link is just recorded here. AbstractIdOf follows it, because the style's num may not be
  // parsed yet.
  if (const auto link = Attr(Child(&abstract_num, "numStyleLink"), "val")) {
    style_links_[*abstract_id] = DocxAttributeRules::CleanName(*link);
  }
  for (const WordXmlElement& lvl : abstract_num.Elements()) {
    if (!lvl.Is(kW, "lvl")) continue;
    const std::int32_t level = Int(&lvl, "ilvl").value_or(0);
    abstract_levels_[{*abstract_id, level}] = Keep(ReadLevel(owner, lvl, level));
  }
}

LevelDefinition DocxNumberingDefinitions::ReadLevel(const std::shared_ptr<const WordXmlDocument>& owner,
                                                    const WordXmlElement& lvl, std::int32_t level) {
  LevelDefinition d;
  // A numFmt directly in the level wins, and the alternate content below is looked at only without
  // one.
  const WordXmlElement* num_fmt = Child(&lvl, "numFmt");
  std::optional<std::string> custom = num_fmt != nullptr ? CustomFormat(*num_fmt) : std::nullopt;
  if (num_fmt == nullptr) {
    // Word 2010 writes its custom formats as a choice, with a plain format as the fallback.
    for (const WordXmlElement& alternate : lvl.Elements()) {
      if (alternate.LocalName() != "AlternateContent") continue;
      for (const WordXmlElement& branch : alternate.Elements()) {
        const WordXmlElement* format = Child(&branch, "numFmt");
        if (format == nullptr) continue;
        if (branch.LocalName() == "Choice" && !custom) custom = CustomFormat(*format);
        if (branch.LocalName() == "Fallback" && num_fmt == nullptr) num_fmt = format;
      }
      if (num_fmt != nullptr) break;
    }
  }
  if (num_fmt != nullptr) d.Format = std::string(Attr(num_fmt, "val").value_or("decimal"));
  // A readable custom format beats the plain one. With "001, 002, 003, ..." in the Choice and
  // "decimal" in the Fallback, the level's format becomes "001"; a Choice that CustomFormat
  // refuses leaves "decimal".
  if (custom) d.Format = std::move(*custom);
  if (const auto text = Attr(Child(&lvl, "lvlText"), "val")) {
    d.Text = WordDocumentLimits::BoundedListLabel(DocxAttributeRules::CleanName(*text));
  } else {
    // Levels count from 0 and placeholders from 1, so level 0 gets "%1.". The 64-bit sum keeps the
    // largest 32-bit ilvl from overflowing.
    d.Text = "%" + std::to_string(std::int64_t{level} + 1) + ".";
  }
  // A level without a start counts from 0, the format's default.
  d.Start = Int(Child(&lvl, "start"), "val").value_or(0);
  d.Restart = Int(Child(&lvl, "lvlRestart"), "val");
  if (const WordXmlElement* legal = Child(&lvl, "isLgl")) d.IsLegal = DocxAttributeRules::IsOn(Attr(legal, "val"));
  if (const auto suffix = Attr(Child(&lvl, "suff"), "val")) d.Suffix = std::string(*suffix);
  d.RunProperties = Alias(owner, Child(&lvl, "rPr"));
  d.ParagraphProperties = Alias(owner, Child(&lvl, "pPr"));
  if (const auto jc = Attr(Child(&lvl, "lvlJc"), "val")) d.Justification = std::string(*jc);
  return d;
}

void DocxNumberingDefinitions::SwitchToWholePart() {
  // The bytes must be taken before the reset, as the slices own them. Once slices_ is empty the
  // Ensure methods return at once, so the sets of parsed ids need no clearing.
  std::vector<std::uint8_t> bytes = slices_->TakeBytes();
  slices_.reset();
  num_table_.clear();
  start_overrides_.clear();
  level_overrides_.clear();
  abstract_levels_.clear();
  style_links_.clear();
  level_arrays_.clear();
  ReadWholeBytes(bytes);
}

// Returns false when a slice failed and the whole part was read in its place. An id without slices
// is no failure.
bool DocxNumberingDefinitions::ParseSlices(const DocxNumberingPartSlices::SliceMap& map, std::int32_t id, bool num) {
  const auto it = map.find(id);
  if (it == map.end()) return true;
  static constexpr std::string_view kRootEnd = "</w:numbering>";
  for (const auto& slice : it->second) {
    std::shared_ptr<const WordXmlDocument> document;
    try {
      // The reader gets three pieces as one document: the root start tag with its namespace
      // declarations, the slice, and this end tag.
      const ByteView end(reinterpret_cast<const std::uint8_t*>(kRootEnd.data()), kRootEnd.size());
      document = std::make_shared<const WordXmlDocument>(WordDocumentXml::ReadFirstChildElement(
          {slices_->RootStartTag(), slices_->BytesOf(slice), end}, WordXmlLoadOptions{}, true, "numbering.xml", false));
    } catch (const base::XmlError&) {
      // The switch destroys the slices, and with them `map`, `it` and `slice`, so nothing here may
      // touch them afterwards and the function must return at once.
      SwitchToWholePart();
      return false;
    } catch (const base::InvalidDataError&) {
      SwitchToWholePart();
      return false;
    }
    if (document->Root() == nullptr) break;
    if (num) {
      ReadNum(document, *document->Root());
    } else {
      ReadAbstractNum(document, *document->Root());
    }
  }
  return true;
}

void DocxNumberingDefinitions::EnsureNum(std::int32_t num_id) {
  // The id is marked before parsing, so an id that the part lacks is searched for once.
  if (!slices_ || !parsed_nums_.insert(num_id).second) return;
  ParseSlices(slices_->NumSlices(), num_id, true);
}

void DocxNumberingDefinitions::EnsureAbstractNum(std::int32_t abstract_id) {
  if (!slices_ || !parsed_abstracts_.insert(abstract_id).second) return;
  ParseSlices(slices_->AbstractNumSlices(), abstract_id, false);
}

std::optional<std::int32_t> DocxNumberingDefinitions::AbstractIdOf(std::int32_t num_id) {
  EnsureNum(num_id);
  auto entry = num_table_.find(num_id);
  if (entry == num_table_.end()) return std::nullopt;
  // The id is copied because EnsureAbstractNum may switch to the whole part and clear num_table_,
  // which would leave `entry` dangling.
  std::int32_t abstract = entry->second;
  EnsureAbstractNum(abstract);
  std::set<std::int32_t> visited{abstract};
  while (true) {
    const auto link = style_links_.find(abstract);
    if (link == style_links_.end()) break;
    // The linked style is resolved before EnsureNum, which may clear style_links_ and end `link`.
    // Without a resolver the lookup is for num -1; when no such num exists, the last abstract id
    // reached stands.
    const std::int32_t linked_num = style_resolver_ ? style_resolver_(link->second) : -1;
    EnsureNum(linked_num);
    entry = num_table_.find(linked_num);
    if (entry == num_table_.end()) break;
    const std::int32_t next = entry->second;
    // Stops links that run in a circle. If abstract 3 links to 4 and 4 back to 3, visited holds 3
    // and 4 when 3 comes up again, and the result is 4.
    if (!visited.insert(next).second) break;
    abstract = next;
    EnsureAbstractNum(abstract);
  }
  return abstract;
}

const LevelDefinition* DocxNumberingDefinitions::LevelOf(std::int32_t num_id, std::int32_t abstract_id,
                                                         std::int32_t level) {
  EnsureNum(num_id);
  EnsureAbstractNum(abstract_id);
  if (const auto it = level_overrides_.find({num_id, level}); it != level_overrides_.end()) return it->second;
  if (const auto it = abstract_levels_.find({abstract_id, level}); it != abstract_levels_.end()) return it->second;
  return nullptr;
}

// The returned reference points into a cache that SwitchToWholePart clears, so a lookup of another
// id can end it. FormatLabel takes a copy.
const LevelArray& DocxNumberingDefinitions::LevelsOf(std::int32_t num_id, std::int32_t abstract_id) {
  if (const auto it = level_arrays_.find({num_id, abstract_id}); it != level_arrays_.end()) return it->second;
  LevelArray levels{};
  // The first pass parses both definitions, so a switch to the whole part happens before a pointer
  // is stored and before the array enters the cache. Levels that are not defined stay null.
  for (std::int32_t i = 0; i < 9; ++i) levels[static_cast<std::size_t>(i)] = LevelOf(num_id, abstract_id, i);
  return level_arrays_.insert_or_assign({num_id, abstract_id}, levels).first->second;
}

std::optional<std::int32_t> DocxNumberingDefinitions::StartOverrideOf(std::int32_t num_id, std::int32_t level) {
  EnsureNum(num_id);
  const auto it = start_overrides_.find(num_id);
  if (it == start_overrides_.end()) return std::nullopt;
  const auto at = it->second.find(level);
  if (at == it->second.end()) return std::nullopt;
  return at->second;
}

std::optional<std::string> DocxNumberingDefinitions::SymbolBullet(const LevelDefinition& definition) {
  if (definition.Text.empty()) return std::nullopt;
  std::size_t end = 0;
  const std::int32_t code = base::DecodeUtf8(definition.Text, end);
  // The text must be exactly one character. U+F0B7 takes 3 bytes and decodes with end at 3, while
  // "o " stops at 1 of 2 bytes and is refused.
  if (code < 0 || end != definition.Text.size()) return std::nullopt;
  const WordXmlElement* fonts = Child(definition.RunProperties.get(), "rFonts");
  std::optional<std::string_view> font = Attr(fonts, "ascii");
  if (!font) font = Attr(fonts, "hAnsi");
  const std::optional<char32_t> mapped =
      font ? WordSymbolFonts::ToUnicode(*font, static_cast<char32_t>(code)) : std::nullopt;
  // No font or no mapping gives nullopt, and FormatLabel then falls back to BulletCharacter.
  if (!mapped) return std::nullopt;
  std::string out;
  base::AppendCodePoint(out, *mapped);
  return out;
}

// Replaces %1 to %9 in the level's text with the counters of levels 0 to 8. At level 1 with
// counters 3 and 2 and decimal levels, "%1.%2)" becomes "3.2)". The counters are used as given; no
// start value is added here.
std::string DocxNumberingDefinitions::FormatLabel(std::int32_t num_id, std::int32_t abstract_id, std::int32_t level,
                                                  const std::array<std::int32_t, 9>& counters) {
  const LevelArray levels = LevelsOf(num_id, abstract_id);
  level = std::clamp(level, 0, 8);
  const LevelDefinition* definition = levels[static_cast<std::size_t>(level)];
  if (definition == nullptr) return "\xE2\x80\xA2";
  const auto bullet = [](const LevelDefinition& d) { return SymbolBullet(d).value_or(BulletCharacter(d.Text)); };
  if (definition->Format == "bullet") return bullet(*definition);
  const std::string& text = definition->Text;
  std::string out;
  out.reserve(text.size() + 8);
  // Each level's number is formatted once, however often the text names it.
  std::array<std::optional<std::string>, 9> numbers;
  // The size check stops a text full of placeholders from growing without bound. The last number
  // added can still pass the limit, so BoundedListLabel trims the result at the end.
  for (std::size_t i = 0; i < text.size() && out.size() < WordDocumentLimits::kMaxListLabelBytes; ++i) {
    // A '%' at the end or before another character, as in "%0", is copied as it stands.
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      const int k = text[i + 1] - '1';
      std::optional<std::string>& number = numbers[static_cast<std::size_t>(k)];
      if (!number) {
        // Each place shows what its own level shows: nothing for a level without a number, a bullet level's
        // bullet. Legal numbering writes the other levels in digits; a zero-padded level keeps its padding.
        const LevelDefinition* named = k == level ? definition : levels[static_cast<std::size_t>(k)];
        std::string_view format = named != nullptr ? std::string_view(named->Format) : "decimal";
        if (format == "bullet") {
          // Here `named` cannot be null, since a missing level was given the format "decimal"
          // above.
          number = bullet(*named);
        } else {
          // With legal numbering, an upperRoman level 0 at 4 and a level 1 at 2, "%1.%2" gives
          // "4.2" instead of "IV.2".
          if (definition->IsLegal && format != "decimalZero" && format != "none") format = "decimal";
          number = FormatNumber(counters[static_cast<std::size_t>(k)], format);
        }
      }
      out += *number;
      ++i;
    } else {
      out += text[i];
    }
  }
  return WordDocumentLimits::BoundedListLabel(std::move(out));
}

}  // namespace orv::viewer::docx_html

// The property elements are hashed by address, not content, so levels parsed separately from the
// same markup will normally hash apart.
std::size_t std::hash<orv::viewer::docx_html::LevelDefinition>::operator()(
    const orv::viewer::docx_html::LevelDefinition& d) const noexcept {
  std::size_t h = std::hash<std::string>{}(d.Format);
  // Each step depends on the hash so far, so the order of the fields matters and equal strings in
  // two fields do not cancel out.
  const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(std::hash<std::string>{}(d.Text));
  mix(std::hash<std::int32_t>{}(d.Start));
  // An absent Restart mixes in a fixed value, to keep it apart from a Restart of 0.
  mix(d.Restart ? std::hash<std::int32_t>{}(*d.Restart) : 0x51ed27);
  mix(d.IsLegal);
  mix(std::hash<std::string>{}(d.Suffix));
  mix(std::hash<const void*>{}(d.RunProperties.get()));
  mix(std::hash<const void*>{}(d.ParagraphProperties.get()));
  mix(std::hash<std::string>{}(d.Justification));
  return h;
}
