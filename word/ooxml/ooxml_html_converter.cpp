/*
 * Turns a docx package into one HTML page with its pictures embedded. Convert opens the zip, loads
 * the parts as trees and hands them to a Ctx that the rendering functions share: blocks lead to
 * paragraphs and tables, paragraphs to inline wrappers and runs, and table cells back to blocks.
 * Rendering fills Ctx with CSS classes, note numbers and the count of picture bytes, so the notes
 * must follow the body and the style sheet must be emitted after both. Only the main part has to
 * load; a block that throws is dropped and the rest goes on.
 */
#include "word/ooxml/ooxml_html_converter.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <zip.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

#include "base/errors.h"
#include "base/utf.h"
#include "viewer/core/word_document_xml.h"
#include "word/ooxml/numbering_resolver.h"
#include "word/ooxml/ooxml_entities.h"
#include "word/ooxml/ooxml_attributes.h"
#include "word/ooxml/style_resolver.h"

namespace orv::word::ooxml {
namespace {

using viewer::WordXmlDocument;

constexpr std::string_view kNotWord = "Not a Word document (no word/document.xml).";

// The open package; libzip reads names raw and matches them exactly.
class Package {
 public:
  // The zip source points into bytes_ instead of copying it, and the 0 argument leaves ownership
  // of the buffer here. bytes_ must therefore not change while the archive is open.
  explicit Package(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes_.data(), bytes_.size(), 0, &error);
    if (source != nullptr) {
      zip_ = zip_open_from_source(source, ZIP_RDONLY, &error);
      // An opened archive owns its source, so the source is freed here only when opening failed.
      if (zip_ == nullptr) zip_source_free(source);
    }
    if (zip_ == nullptr) {
      // The text from zip_error_strerror belongs to the error object, so it is copied into the
      // message before zip_error_fini. The destructor does not run after this throw, and with zip_
      // null there is no archive to close.
      std::string message = "Zip: not a zip archive (" + std::string(zip_error_strerror(&error)) + ").";
      zip_error_fini(&error);
      throw base::InvalidDataError(message);
    }
    zip_error_fini(&error);
  }
  // A copy would share zip_, and both destructors would then discard the same archive.
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;
  ~Package() {
    // The destructor body runs before the members are destroyed, so the archive is closed while
    // its buffer still exists.
    if (zip_ != nullptr) zip_discard(zip_);
  }

  // The entry's bytes, none when it is missing, unreadable or inflates beyond limit.
  std::optional<std::vector<std::uint8_t>> Read(std::string_view name, std::size_t limit) const {
    zip_int64_t index = zip_name_locate(zip_, std::string(name).c_str(), ZIP_FL_ENC_RAW);
    if (index < 0) return std::nullopt;
    // An entry that declares more than the limit is refused before inflating; a false declaration is still held
    // to the limit below.
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(zip_, static_cast<zip_uint64_t>(index), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0 &&
        stat.size > limit) {
      return std::nullopt;
    }
    zip_file_t* file = zip_fopen_index(zip_, static_cast<zip_uint64_t>(index), 0);
    if (file == nullptr) return std::nullopt;
    std::vector<std::uint8_t> out;
    std::optional<std::vector<std::uint8_t>> result;
    for (;;) {
      std::size_t at = out.size();
      // Asks for up to one byte more than the limit, so that an entry of exactly that size passes
      // and a longer one is noticed. With limit 10 the first chunk is 11: eleven bytes mean
      // refusal, while ten lead to a chunk of 1 that reads 0 and ends the loop. The chunk cannot
      // become 0, since a size above the limit has already left the loop.
      std::size_t chunk = std::min<std::size_t>(1 << 16, limit + 1 - at);
      out.resize(at + chunk);
      zip_int64_t n = zip_fread(file, out.data() + at, chunk);
      // The result is still empty here, so a read error gives none instead of the bytes read so
      // far.
      if (n < 0) break;
      out.resize(at + static_cast<std::size_t>(n));
      if (out.size() > limit) break;
      if (n == 0) {
        result = std::move(out);
        break;
      }
    }
    zip_fclose(file);
    return result;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  zip_t* zip_ = nullptr;
};

// The whole part as a tree, or none for anything that goes wrong: missing, too large, not well-formed.
std::optional<WordXmlDocument> LoadPart(const Package& zip, std::string_view name) {
  auto bytes = zip.Read(name, OoxmlHtmlConverter::kMaxPartBytes);
  if (!bytes || !ExpandInternalEntities(*bytes)) return std::nullopt;
  try {
    viewer::WordXmlReader reader = viewer::WordDocumentXml::CreateReader(*bytes, true, true);
    std::optional<WordXmlDocument> document;
    while (reader.Read()) {
      if (reader.NodeType() == viewer::WordXmlNodeType::Element) {
        // Reading continues after the root has been loaded, so an error in the rest of the part
        // still refuses it, and so does a second root element.
        if (document) return std::nullopt;
        document = viewer::WordDocumentXml::LoadElement(reader);
      }
    }
    return document;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool IsW(const WordXmlElement& e, std::string_view local) { return e.Is(kW, local); }

// One line of the note list, in order of first reference. Id is unique only together with Kind,
// which is 'f' for a footnote and 'e' for an endnote.
struct NoteRef {
  std::string Id;
  int Number;
  char Kind;
};

// State of a single conversion. Footnotes and Endnotes point into trees that Convert owns, and Zip
// is a reference, so the trees and the package must outlive this object.
struct Ctx {
  explicit Ctx(const WordXmlElement* styles_root, const WordXmlElement* numbering_root, const Package& zip)
      : Styles(styles_root), Numbering(numbering_root, styles_root), Zip(zip) {}

  StyleResolver Styles;
  NumberingResolver Numbering;
  std::map<std::string, const WordXmlElement*, std::less<>> Footnotes, Endnotes;
  std::map<std::string, std::string, std::less<>> Rels;
  const Package& Zip;
  CssClasses Css;
  std::vector<NoteRef> NoteRefs;
  std::map<std::string, int, std::less<>> NoteNumbers;
  std::size_t PictureBytes = 0;
  int Depth = 0;

  // Gives a note its number on first sight and the same number on later calls. Footnotes and
  // endnotes share one sequence, and the kind is part of the key so that equal ids do not meet:
  // footnote 2 ("f2") may be number 1 and endnote 2 ("e2") number 2.
  int Number(char kind, std::string_view id) {
    std::string key = std::string(1, kind) + std::string(id);
    auto it = NoteNumbers.find(key);
    if (it != NoteNumbers.end()) return it->second;
    // Entry i of NoteRefs always carries number i + 1, because this is where both are assigned
    // together.
    int number = static_cast<int>(NoteRefs.size()) + 1;
    NoteNumbers.emplace(std::move(key), number);
    NoteRefs.push_back({std::string(id), number, kind});
    return number;
  }
};

// Bounds the recursion of blocks and inline wrappers; deeper content is dropped.
class DepthGuard {
 public:
  explicit DepthGuard(Ctx& ctx) : ctx_(ctx) { ++ctx_.Depth; }
  ~DepthGuard() { --ctx_.Depth; }
  // The constructor has already counted the current level, so kMaxRenderDepth nested levels are
  // rendered and the next one is dropped. Blocks and inline wrappers draw on the same counter.
  bool TooDeep() const { return ctx_.Depth > OoxmlHtmlConverter::kMaxRenderDepth; }

 private:
  Ctx& ctx_;
};

void RenderBlocks(const WordXmlElement& container, std::string& out, Ctx& ctx);
void RenderRun(const WordXmlElement& r, std::string& out, Ctx& ctx, const RunProps& base_run);

std::string IcuLower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// Chooses the tag from the strongest sign to the weakest: the outline level, then an id or name
// that is exactly "title", then one that contains the word heading in English or Hebrew. A
// paragraph without a style is a plain "p".
std::string HeadingTag(std::optional<std::string_view> style_id, const Ctx& ctx) {
  if (!style_id || style_id->empty()) return "p";
  // Outline levels count from 0, so level 0 gives h1 and level 5 gives h6. Deeper levels have no
  // HTML tag and fall through to the tests on id and name.
  if (auto level = ctx.Styles.OutlineLvlOf(style_id); level && *level <= 5) return "h" + std::to_string(*level + 1);
  std::string id = IcuLower(*style_id);
  std::string name = IcuLower(ctx.Styles.NameOf(style_id).value_or(""));
  if (id == "title" || name == "title") return "h1";
  auto has_word = [](const std::string& s) {
    return s.find("heading") != std::string::npos || s.find("כותרת") != std::string::npos;
  };
  // The id is preferred and the name is read only when the id lacks the word, so the digit below
  // comes from the text that matched.
  const std::string* text = has_word(id) ? &id : has_word(name) ? &name : nullptr;
  if (text == nullptr) return "p";
  std::int32_t last_digit = -1;
  for (std::size_t i = 0; i < text->size();) {
    std::int32_t cp = base::DecodeUtf8(*text, i);
    // DecodeUtf8 moves i forward, which is why the loop has no step of its own. The last digit
    // wins: "heading 2" gives h2. A digit of another script also replaces last_digit, but lies
    // outside '1' to '6' and ends as h2.
    if (cp >= 0 && u_charType(cp) == U_DECIMAL_DIGIT_NUMBER) last_digit = cp;
  }
  if (last_digit >= '1' && last_digit <= '6') return "h" + std::string(1, static_cast<char>(last_digit));
  return "h2";
}

// Turns the hexadecimal char attribute into page text. Missing, blank, non-hexadecimal or
// out-of-range values give nothing, so that one bad symbol does not cost the paragraph around it.
std::string RenderSym(const WordXmlElement& sym) {
  auto value = Attr(&sym, "char");
  if (!value) return {};
  std::string_view s = *value;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  if (s.empty()) return {};
  std::uint64_t code = 0;
  for (char c : s) {
    int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (digit < 0) return {};
    code = code * 16 + static_cast<std::uint64_t>(digit);
    // Checked after each digit, so code stays small and a long run of digits cannot overflow it.
    if (code > 0x10FFFF) return {};
  }
  // These code points lie in Unicode's private use area and mean something only in a particular
  // symbol font, so a bullet stands in for them.
  if (code >= 0xF000 && code <= 0xF0FF) return "&#8226;";
  if (code >= 0xD800 && code <= 0xDFFF) return {};
  if (code == '\t') return "<span class=\"tab\"></span>";
  if (code < 0x20 || code == 0x7F) return {};  // controls have no place in the page
  std::u16string unit;
  if (code < 0x10000) {
    unit.push_back(static_cast<char16_t>(code));
  } else {
    // Splits a code point above 0xFFFF into a UTF-16 surrogate pair: 1F600 less 10000 is F600,
    // whose upper bits give D83D and whose lower ten bits give DE00. Lone surrogates were refused
    // above, so the conversion to UTF-8 gets well-formed input.
    unit.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
    unit.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
  }
  return Encode(base::Utf16ToUtf8(unit));
}

// Expects the extension with its dot; an empty string ends in the general binary type.
std::string MimeForExt(std::string_view extension) {
  std::string ext = AsciiLower(extension);
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".gif") return "image/gif";
  if (ext == ".bmp") return "image/bmp";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".tif" || ext == ".tiff") return "image/tiff";
  if (ext == ".emf" || ext == ".wmf") return "image/x-emf";
  return "application/octet-stream";
}

// Finds the picture's relationship id, reads the target from the package and writes it as a data
// URI. The first blip with an embed attribute is used; failing that, the first imagedata element
// of any namespace. Any failure gives an empty string, so the run keeps its text.
std::string RenderImage(const WordXmlElement& element, Ctx& ctx) {
  try {
    std::optional<std::string_view> id;
    for (const WordXmlElement& d : element.Descendants()) {
      if (!d.Is(kA, "blip")) continue;
      if (auto embed = d.AttributeValue(kR, "embed")) {
        id = embed;
        break;
      }
    }
    if (!id) {
      for (const WordXmlElement& d : element.Descendants()) {
        if (d.LocalName() == "imagedata") {
          id = d.AttributeValue(kR, "id");
          break;
        }
      }
    }
    if (!id) return {};
    auto rel = ctx.Rels.find("media:" + std::string(*id));
    if (rel == ctx.Rels.end()) return {};
    // Cannot wrap below zero: each picture is read with at most the remaining budget as its limit,
    // so PictureBytes never passes the page maximum. A picture that is too big for the rest is
    // left out, and a smaller one after it may still fit.
    std::size_t budget = OoxmlHtmlConverter::kMaxPagePictureBytes - ctx.PictureBytes;
    auto bytes = ctx.Zip.Read(rel->second, std::min(OoxmlHtmlConverter::kMaxPictureBytes, budget));
    if (!bytes || bytes->empty()) return {};
    ctx.PictureBytes += bytes->size();
    std::string_view name = rel->second;
    std::size_t dot = name.rfind('.');
    std::string mime = MimeForExt(dot == std::string_view::npos ? std::string_view{} : name.substr(dot));
    std::string style = " style=\"max-width:100%;height:auto\"";
    for (const WordXmlElement& d : element.Descendants()) {
      if (d.LocalName() != "extent") continue;
      std::int64_t cx = ParseLong(d.AttributeValue("", "cx"));
      // Converts drawing units to CSS pixels, 9525 to the pixel: cx 952500 gives width:100px. The
      // height stays automatic to keep the proportions, and without a positive cx only the maximum
      // width applies.
      if (cx >= 1) style = " style=\"max-width:100%;width:" + std::to_string(cx / 9525) + "px;height:auto\"";
      break;
    }
    std::string out = "<img alt=\"\"" + style + " src=\"data:" + mime + ";base64,";
    AppendBase64(out, *bytes);
    out += "\">";
    return out;
  } catch (const std::exception&) {
    return {};
  }
}

// The ids pair with those in RenderNotes: this link points to fn-N, and the list entry there links
// back to fnref-N.
void AppendRefLink(std::string& out, int n) {
  std::string num = std::to_string(n);
  out += "<sup class=\"fn-ref\" id=\"fnref-" + num + "\"><a href=\"#fn-" + num + "\">[" + num + "]</a></sup>";
}

// Schemes a page may link to; anything else (script, data, file ...) renders the runs without a link.
bool IsSafeHref(std::string_view href) {
  if (href.starts_with("#")) return true;
  std::size_t colon = href.find(':');
  // Without a colon there is no scheme to check, so relative targets and the empty string are
  // refused as well.
  if (colon == std::string_view::npos) return false;
  std::string scheme = AsciiLower(href.substr(0, colon));
  static constexpr std::string_view kSchemes[] = {"http",    "https", "mailto",      "ftp",
                                                  "zodizar", "duvad", "orvanelapp", "vadararuzu"};
  return std::find(std::begin(kSchemes), std::end(kSchemes), scheme) != std::end(kSchemes);
}

// Renders the inline children of a paragraph or wrapper in document order. Elements not named here
// are skipped with their content, deleted text (del) among them, while inserted text (ins) is
// shown.
void RenderInline(const WordXmlElement& container, std::string& out, Ctx& ctx, const RunProps& base_run) {
  DepthGuard guard(ctx);
  if (guard.TooDeep()) return;
  for (const WordXmlElement& child : container.Elements()) {
    if (child.NamespaceUri() != kW) continue;
    std::string_view name = child.LocalName();
    if (name == "r") {
      RenderRun(child, out, ctx, base_run);
    } else if (name == "hyperlink") {
      std::string href;
      bool external = false;
      auto rid = child.AttributeValue(kR, "id");
      // A relationship takes precedence over an anchor. LoadRels stores pictures under a "media:"
      // prefix, so a plain id finds external targets only.
      auto rel = rid ? ctx.Rels.find(*rid) : ctx.Rels.end();
      if (rel != ctx.Rels.end()) {
        href = rel->second;
        external = true;
      } else if (auto anchor = Attr(&child, "anchor")) {
        href = "#" + std::string(*anchor);
      }
      // A refused or missing target clears href, which drops both the opening and the closing tag;
      // the runs between them are still written.
      if (!IsSafeHref(href)) href.clear();
      if (!href.empty()) {
        out += "<a href=\"";
        AppendEncoded(out, href);
        out += "\"";
        if (external) out += " target=\"_blank\" rel=\"noreferrer\"";
        out += ">";
      }
      for (const WordXmlElement& r : child.Elements()) {
        if (IsW(r, "r")) RenderRun(r, out, ctx, base_run);
      }
      if (!href.empty()) out += "</a>";
    } else if (name == "smartTag" || name == "ins" || name == "fldSimple") {
      // These wrappers may nest in each other, and the DepthGuard above counts each level of that
      // recursion.
      RenderInline(child, out, ctx, base_run);
    } else if (name == "bookmarkStart") {
      auto bookmark = Attr(&child, "name");
      // _GoBack is the bookmark Word keeps for the last editing position, not a target for links.
      // The other names become ids that match the "#" anchors written for hyperlinks.
      if (!bookmark || bookmark->empty() || bookmark->starts_with("_GoBack")) continue;
      out += "<a id=\"";
      AppendEncoded(out, *bookmark);
      out += "\"></a>";
    }
  }
}

// Writes one run as text with at most one span around it. base_run holds the properties already in
// force around the run, and the span carries only what differs from them.
void RenderRun(const WordXmlElement& r, std::string& out, Ctx& ctx, const RunProps& base_run) {
  const WordXmlElement* rPr = Child(&r, "rPr");
  RunProps rp = ctx.Styles.ResolveRun(ChildVal(rPr, "rStyle"), rPr, base_run);
  // Hidden runs leave before the references are looked at, so a hidden note reference takes no
  // number.
  if (rp.Vanish) return;
  for (const WordXmlElement& child : r.Elements()) {
    // References go straight to out, outside the span made below, so a run that holds only a
    // reference is complete when content turns out empty.
    if (IsW(child, "footnoteReference") || IsW(child, "endnoteReference")) {
      char kind = child.LocalName() == "footnoteReference" ? 'f' : 'e';
      AppendRefLink(out, ctx.Number(kind, Attr(&child, "id").value_or("")));
    }
  }
  std::string content;
  for (const WordXmlElement& child : r.Elements()) {
    if (child.NamespaceUri() != kW) continue;
    std::string_view name = child.LocalName();
    if (name == "t") {
      AppendEncoded(content, child.Value());
    } else if (name == "br") {
      content += Attr(&child, "type") == "page" ? "<hr class=\"pagebreak\">" : "<br>";
    } else if (name == "cr") {
      content += "<br>";
    } else if (name == "tab") {
      content += "<span class=\"tab\"></span>";
    } else if (name == "noBreakHyphen") {
      content += "&#8209;";
    } else if (name == "sym") {
      content += RenderSym(child);
    } else if (name == "drawing" || name == "pict") {
      content += RenderImage(child, ctx);
    }
  }
  if (content.empty()) return;
  std::string cls = ctx.Css.ClassFor(rp.CssDelta(base_run));
  if (cls.empty()) {
    out += content;
  } else {
    out += "<span class=\"" + cls + "\">" + content + "</span>";
  }
}

// Resolves style and numbering first, then collects the inline content apart from out, because the
// tag to write depends on whether that content is empty.
void RenderParagraph(const WordXmlElement& p, std::string& out, Ctx& ctx) {
  const WordXmlElement* pPr = Child(&p, "pPr");
  auto style_id = ChildVal(pPr, "pStyle");
  ParaProps pp = ctx.Styles.ResolveParagraph(style_id, pPr);
  std::string label;
  if (const WordXmlElement* numPr = Child(pPr, "numPr")) {
    auto num_id = ChildVal(numPr, "numId");
    int ilvl = ParseInt(ChildVal(numPr, "ilvl"), 0);
    // A numId of 0 is WordprocessingML's way of switching numbering off for a paragraph, so no
    // label is requested for it.
    if (num_id && *num_id != "0") label = ctx.Numbering.NextLabel(*num_id, ilvl);
  }
  std::string tag = HeadingTag(style_id, ctx);
  // Formatting is layered as differences: the page body carries the default run, this class what
  // the paragraph changes against it, and each run's span what the run changes against pp.Run. The
  // run passed to RenderInline must therefore be the one used here.
  std::string cls = ctx.Css.ClassFor(ParagraphCss(pp) + pp.Run.CssDelta(ctx.Styles.DefaultRun()));
  std::string inner;
  if (!label.empty()) {
    inner += "<span class=\"lbl\">";
    AppendEncoded(inner, label);
    inner += "</span> ";
  }
  RenderInline(p, inner, ctx, pp.Run);
  // An empty paragraph still takes up a line in Word, so it is kept with a class that has a
  // minimum height. An empty heading goes on and keeps its own tag.
  if (inner.empty() && tag == "p") {
    out += "<p class=\"empty\"></p>";
    return;
  }
  out += "<" + tag;
  if (!cls.empty()) out += " class=\"" + cls + "\"";
  out += ">" + inner + "</" + tag + ">";
}

// True only when at least one side is listed and each listed side is "none" or "nil". A missing or
// empty list says nothing about borders and so does not count as borderless.
bool IsNoBorderList(const WordXmlElement* borders) {
  if (borders == nullptr || borders->FirstElement() == nullptr) return false;
  for (const WordXmlElement& side : borders->Elements()) {
    auto val = Attr(&side, "val");
    if (!val || (*val != "none" && *val != "nil")) return false;
  }
  return true;
}

constexpr int kMaxSpan = 1000;
constexpr int kMaxMergeRows = 501;

// The lower bound of 1 makes each cell advance the column, even with a span of 0 or less in the
// input; the upper bound limits what one cell can add.
int SpanOf(const WordXmlElement& tc) {
  return std::clamp(ParseInt(ChildVal(Child(&tc, "tcPr"), "gridSpan"), 1), 1, kMaxSpan);
}

// Finds the cell that starts exactly at a grid column. With spans 2 and 1 the cells start at 0 and
// 2, so column 1 gives null: it lies inside the first cell.
const WordXmlElement* CellAtColumn(const WordXmlElement& tr, std::int64_t column) {
  std::int64_t at = 0;
  for (const WordXmlElement& cell : tr.Elements()) {
    if (!IsW(cell, "tc")) continue;
    if (at == column) return &cell;
    at += SpanOf(cell);
  }
  return nullptr;
}

// A vMerge without a value means continue; a cell without vMerge takes no part in a merge.
bool IsContinuation(const WordXmlElement* vmerge) {
  if (vmerge == nullptr) return false;
  auto val = Attr(vmerge, "val");
  return !val || *val == "continue";
}

// Counts the starting row and the rows below it whose cell at the same grid column continues the
// merge. The first row with no such cell ends it, as does the row limit.
int CountVMergeSpan(const std::vector<const WordXmlElement*>& rows, std::size_t row_index, std::int64_t column) {
  int span = 1;
  for (std::size_t i = row_index + 1; i < rows.size() && span < kMaxMergeRows; ++i) {
    const WordXmlElement* cell = CellAtColumn(*rows[i], column);
    if (cell == nullptr || !IsContinuation(Child(Child(cell, "tcPr"), "vMerge"))) break;
    ++span;
  }
  return span;
}

// Writes the table row by row, following grid columns instead of cell positions, because merged
// cells below a start are matched by column. Table properties come first, since the cells fall
// back on the table's borders.
void RenderTable(const WordXmlElement& tbl, std::string& out, Ctx& ctx) {
  const WordXmlElement* tblPr = Child(&tbl, "tblPr");
  bool rtl = IsOn(Child(tblPr, "bidiVisual"));
  bool table_no_borders = IsNoBorderList(Child(tblPr, "tblBorders"));
  std::string css = "border-collapse:collapse;";
  if (rtl) css += "direction:rtl;";
  if (const WordXmlElement* w = Child(tblPr, "tblW"); Attr(w, "type") == "pct") {
    // Percent widths are stored in fiftieths of a percent, so 2500 becomes 50%.
    if (auto width = ParseIntOpt(Attr(w, "w")); width && *width > 0) css += "width:" + FormatOneDecimal(*width / 50.0) + "%;";
  }
  out += "<table class=\"doc-table " + ctx.Css.ClassFor(css) + "\"";
  if (rtl) out += " dir=\"rtl\"";
  out += ">";
  std::vector<const WordXmlElement*> rows;
  for (const WordXmlElement& tr : tbl.Elements()) {
    if (IsW(tr, "tr")) rows.push_back(&tr);
  }
  // Per grid column, the last row a merge covers and whether the merge was cut at the row limit: a
  // continuation past that limit starts a new cell instead of losing its content.
  struct Merge {
    std::size_t LastRow;
    bool Capped;
  };
  std::map<std::int64_t, Merge> merges;
  for (std::size_t row = 0; row < rows.size(); ++row) {
    const WordXmlElement& tr = *rows[row];
    out += "<tr>";
    std::int64_t column = 0;
    for (const WordXmlElement& tc : tr.Elements()) {
      if (!IsW(tc, "tc")) continue;
      std::int64_t start = column;
      int colspan = SpanOf(tc);
      column += colspan;
      const WordXmlElement* tcPr = Child(&tc, "tcPr");
      const WordXmlElement* vmerge = Child(tcPr, "vMerge");
      if (IsContinuation(vmerge)) {
        auto merge = merges.find(start);
        // For a merge over rows 0 to 600, the cell in row 0 covers 501 rows and sets LastRow to
        // 500 with Capped true. Row 501 then starts a new cell for the remaining 100 rows, and the
        // continuations after it are skipped again.
        bool past_cap = merge != merges.end() && merge->second.Capped && merge->second.LastRow + 1 == row;
        if (!past_cap) continue;
      }
      int rowspan = vmerge != nullptr ? CountVMergeSpan(rows, row, start) : 1;
      if (vmerge != nullptr) merges[start] = {row + rowspan - 1, rowspan == kMaxMergeRows};
      const WordXmlElement* tc_borders = Child(tcPr, "tcBorders");
      // Borders given on the cell replace the table's setting altogether; the two lists are not
      // merged side by side.
      bool borderless = tc_borders != nullptr ? IsNoBorderList(tc_borders) : table_no_borders;
      std::string cell_css = borderless ? "padding:1pt 5.4pt;vertical-align:top;"
                                        : "border:1px solid #999;padding:1pt 5.4pt;vertical-align:top;";
      if (auto v = ChildVal(tcPr, "vAlign")) {
        cell_css += "vertical-align:";
        cell_css += *v == "center" ? "middle" : *v == "bottom" ? "bottom" : "top";
        cell_css += ";";
      }
      // The fill goes into the style sheet as it stands, so only hexadecimal values are let
      // through; "auto" names no colour.
      if (auto fill = Attr(Child(tcPr, "shd"), "fill"); fill && *fill != "auto" && IsHex(fill))
        cell_css += "background-color:#" + std::string(*fill) + ";";
      if (const WordXmlElement* w = Child(tcPr, "tcW")) {
        auto type = Attr(w, "type");
        auto width = ParseIntOpt(Attr(w, "w"));
        if (type && width && *width > 0) {
          if (*type == "dxa") cell_css += "width:" + TwipsToPt(*width) + "pt;";
          else if (*type == "pct") cell_css += "width:" + FormatOneDecimal(*width / 50.0) + "%;";
        }
      }
      out += "<td";
      if (colspan > 1) out += " colspan=\"" + std::to_string(colspan) + "\"";
      if (rowspan > 1) out += " rowspan=\"" + std::to_string(rowspan) + "\"";
      out += " class=\"" + ctx.Css.ClassFor(cell_css) + "\">";
      // Cells hold blocks, nested tables included. The depth counter in RenderBlocks is what
      // bounds this recursion.
      RenderBlocks(tc, out, ctx);
      out += "</td>";
    }
    out += "</tr>";
  }
  out += "</table>";
}

// Renders paragraphs, tables and the content of sdt wrappers, in order. Nested calls catch their
// own failures, so a paragraph that throws inside a table cell costs that paragraph and not the
// table.
void RenderBlocks(const WordXmlElement& container, std::string& out, Ctx& ctx) {
  DepthGuard guard(ctx);
  if (guard.TooDeep()) return;
  for (const WordXmlElement& child : container.Elements()) {
    if (child.NamespaceUri() != kW) continue;
    // Each block is written whole or not at all, so a failing one leaves no half-open markup.
    std::string block;
    try {
      if (child.LocalName() == "p") {
        RenderParagraph(child, block, ctx);
      } else if (child.LocalName() == "tbl") {
        RenderTable(child, block, ctx);
      } else if (child.LocalName() == "sdt") {
        if (const WordXmlElement* content = Child(&child, "sdtContent")) RenderBlocks(*content, block, ctx);
      }
    } catch (const std::exception&) {
      continue;
    }
    out += block;
  }
}

// Flattens a note into runs separated by line breaks, since its text sits directly in a list item.
// The runs start from empty properties, so the paragraph styles of the note are not applied.
void RenderNoteBody(const WordXmlElement& note, std::string& out, Ctx& ctx) {
  RunProps empty;
  bool first = true;
  for (const WordXmlElement& p : note.Elements()) {
    if (!IsW(p, "p")) continue;
    if (!first) out += "<br>";
    first = false;
    for (const WordXmlElement& child : p.Elements()) {
      if (IsW(child, "r")) {
        // This run holds the note's own mark, which RenderNotes already replaces by the back link.
        if (Child(&child, "footnoteRef") != nullptr || Child(&child, "endnoteRef") != nullptr) continue;
        RenderRun(child, out, ctx, empty);
      } else if (IsW(child, "hyperlink")) {
        for (const WordXmlElement& r : child.Elements()) {
          if (IsW(r, "r")) RenderRun(r, out, ctx, empty);
        }
      }
    }
  }
}

void RenderNotes(std::string& out, Ctx& ctx) {
  out += "<hr class=\"notes-sep\"><section class=\"footnotes\" dir=\"rtl\"><h2>הערות</h2><ol>";
  // A note body may reference a note not seen before, which appends to NoteRefs: walk by index to its end.
  for (std::size_t i = 0; i < ctx.NoteRefs.size(); ++i) {
    // A copy, not a reference: rendering the body may append to NoteRefs and move its storage. The
    // walk ends even when notes refer to each other, because Number adds each note only once.
    NoteRef ref = ctx.NoteRefs[i];
    std::string n = std::to_string(ref.Number);
    out += "<li id=\"fn-" + n + "\"><a class=\"fn-back\" href=\"#fnref-" + n + "\" title=\"חזרה\">↑</a> ";
    const auto& notes = ref.Kind == 'f' ? ctx.Footnotes : ctx.Endnotes;
    if (auto it = notes.find(ref.Id); it != notes.end()) {
      std::string body;
      // The body is collected apart, so a failure halfway leaves the list item with its back link
      // and no broken markup.
      try {
        RenderNoteBody(*it->second, body, ctx);
        out += body;
      } catch (const std::exception&) {
      }
    }
    out += "</li>";
  }
  out += "</ol></section>";
}

// Builds one map with two kinds of keys: external targets under the plain id for hyperlinks, and
// pictures inside the package under "media:" plus the id. Other relationships are left out, and a
// repeated id keeps the last entry.
std::map<std::string, std::string, std::less<>> LoadRels(const WordXmlElement* root) {
  std::map<std::string, std::string, std::less<>> rels;
  if (root == nullptr) return rels;
  for (const WordXmlElement& rel : root->Elements()) {
    std::string id(rel.AttributeValue("", "Id").value_or(""));
    if (id.empty()) continue;
    std::string_view target = rel.AttributeValue("", "Target").value_or("");
    std::string_view type = rel.AttributeValue("", "Type").value_or("");
    if (EqualsIgnoreAsciiCase(rel.AttributeValue("", "TargetMode").value_or(""), "External")) {
      // Tested before the image type, so a picture stored outside the package gets no "media:"
      // entry and RenderImage writes nothing for it.
      rels[id] = std::string(target);
    } else if (type.ends_with("/image")) {
      std::string entry(target);
      for (std::size_t at; (at = entry.find("../")) != std::string::npos;) entry.erase(at, 3);
      // Targets are relative to the word folder while zip names start at the root:
      // media/image1.png becomes word/media/image1.png.
      rels["media:" + id] = "word/" + entry;
    }
  }
  return rels;
}

// Maps note ids to elements of the tree under root, without copying them. The separator entries
// are the lines Word draws above notes, not notes, and are left out.
std::map<std::string, const WordXmlElement*, std::less<>> LoadNotes(const WordXmlElement* root,
                                                                     std::string_view note_name) {
  std::map<std::string, const WordXmlElement*, std::less<>> notes;
  if (root == nullptr) return notes;
  for (const WordXmlElement& note : root->Elements()) {
    if (!IsW(note, note_name)) continue;
    auto type = Attr(&note, "type");
    if (type == "separator" || type == "continuationSeparator") continue;
    std::string id(Attr(&note, "id").value_or(""));
    if (!id.empty()) notes[id] = &note;
  }
  return notes;
}

// Joins the finished pieces into the page and encodes nothing itself, so title must arrive encoded
// and body as complete markup.
std::string Page(std::string_view title, std::string_view body, std::string_view base_font_css,
                 std::string_view class_css) {
  std::string page;
  page.reserve(body.size() + class_css.size() + 4096);
  page += "<!doctype html><html lang=\"he\" dir=\"rtl\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
          "content=\"width=device-width, initial-scale=1\"><title>";
  page += title;
  page += "</title><style>";
  if (!base_font_css.empty()) {
    page += "body{";
    page += base_font_css;
    page += "}";
  }
  page += class_css;
  page +=
      ":root{color-scheme:light dark}body{margin:0;padding:2rem 1rem;font-family:'David','Frank "
      "Ruehl','Times New Roman',serif;line-height:1.7;background:#fff;color:#111}@media(prefers-color-scheme:dark){"
      "body{background:#1b1b1b;color:#e8e8e8}a{color:#6cb4ff}}main,.footnotes{max-width:46rem;margin:0 "
      "auto}h1{font-size:1.9rem}h2{font-size:1.5rem}h3{font-size:1.25rem}h4,h5,h6{font-size:1.1rem}p{margin:.5rem "
      "0}p.empty{margin:.4rem 0;min-height:1em}main "
      "span{white-space:pre-wrap}a{color:#0645ad;text-decoration:none}a:hover{text-decoration:underline}.lbl{font-"
      "weight:bold}.tab{display:inline-block;width:2em}sup.fn-ref{font-size:.8em;line-height:0;vertical-align:"
      "super}.fn-ref a{padding:0 1px}hr.pagebreak{border:0;border-top:1px dashed #bbb;margin:1.5rem "
      "0}.notes-sep{margin-top:2rem;border:0;border-top:1px solid #ccc}.footnotes{font-size:.9rem;color:#333}@media("
      "prefers-color-scheme:dark){.footnotes{color:#bbb}}.footnotes ol{padding-inline-start:1.6rem}.footnotes "
      "li{margin:.35rem 0}.fn-back{font-weight:bold;margin-inline-end:.3rem}.doc-table{margin:1rem "
      "0;max-width:100%}img{max-width:100%}</style></head><body><main dir=\"rtl\">";
  page += body;
  page += "</main></body></html>";
  return page;
}

// Runs the whole conversion; the order matters. The package and the trees are declared before ctx
// and so outlive it, and the notes are rendered after the body has collected their references.
std::string Convert(std::vector<std::uint8_t> bytes, std::optional<std::string_view> title) {
  Package zip(std::move(bytes));
  auto document = LoadPart(zip, "word/document.xml");
  if (!document) throw base::InvalidDataError(std::string(kNotWord));
  auto styles = LoadPart(zip, "word/styles.xml");
  auto numbering = LoadPart(zip, "word/numbering.xml");
  auto footnotes = LoadPart(zip, "word/footnotes.xml");
  auto endnotes = LoadPart(zip, "word/endnotes.xml");
  auto rels = LoadPart(zip, "word/_rels/document.xml.rels");
  // An optional part that did not load becomes a null root, which LoadNotes and LoadRels turn into
  // empty maps.
  auto root_of = [](const std::optional<WordXmlDocument>& d) { return d ? d->Root() : nullptr; };
  Ctx ctx(root_of(styles), root_of(numbering), zip);
  ctx.Footnotes = LoadNotes(root_of(footnotes), "footnote");
  ctx.Endnotes = LoadNotes(root_of(endnotes), "endnote");
  ctx.Rels = LoadRels(root_of(rels));
  std::string body;
  body.reserve(65536);
  if (const WordXmlElement* b = Child(document->Root(), "body")) RenderBlocks(*b, body, ctx);
  if (!ctx.NoteRefs.empty()) RenderNotes(body, ctx);
  // Emit comes last because rendering the body and the notes is what registers the classes.
  return Page(title ? Encode(*title) : std::string(), body, ctx.Styles.DefaultRun().BaseFontCss(), ctx.Css.Emit());
}

// Reads from the start whatever the stream's current position. Length only sizes the reservation;
// the data ends where Read returns 0.
std::vector<std::uint8_t> ReadAll(viewer::ISeekableReadStream& stream) {
  stream.SetPosition(0);
  std::vector<std::uint8_t> bytes;
  std::int64_t length = stream.Length();
  if (length > 0) bytes.reserve(static_cast<std::size_t>(length));
  std::uint8_t buffer[65536];
  for (std::size_t n; (n = stream.Read(buffer)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  return bytes;
}

}  // namespace

std::string OoxmlHtmlConverter::ConvertToHtml(const std::filesystem::path& path,
                                              std::optional<std::string_view> title) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw base::FileNotFoundError("OOXML: cannot open " + path.string() + ".");
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) throw base::IoError("OOXML: cannot read " + path.string() + ".");
  std::string stem = path.stem().string();
  // Without a title the file name serves, report.docx giving "report". The title is only a view,
  // so stem has to live until Convert returns.
  return Convert(std::move(bytes), title ? title : std::optional<std::string_view>(stem));
}

// A stream has no name to fall back on, so without a title the page's title stays empty.
std::string OoxmlHtmlConverter::ConvertToHtml(viewer::ISeekableReadStream& stream,
                                              std::optional<std::string_view> title) {
  return Convert(ReadAll(stream), title);
}

}  // namespace orv::word::ooxml
