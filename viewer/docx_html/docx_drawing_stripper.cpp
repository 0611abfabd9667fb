/*
 * Shrinks WordprocessingML by replacing the content of w:drawing, w:pict and w:object elements
 * with a compact roveDizIzurPicture element, followed by the text box contents found inside; the
 * bytes around them are copied unchanged. It works by searching the text for tags under fixed
 * prefixes and builds no tree. `Strip` starts `StripInto`, which sends DrawingML to
 * `DrawingPicture` and VML to `VmlSummary`, then calls itself on text box contents up to a nesting
 * limit. These steps append to one output vector through `Writer`, so the order of calls is the
 * order of the output. The string views point into the input, which must stay alive and unchanged
 * throughout.
 */
#include "viewer/docx_html/docx_drawing_stripper.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/utf.h"

namespace orv::viewer {
namespace {

using std::string_view;
// As the largest size_t, npos compares greater than any real position. The searches for the
// earliest tag rely on this when they test `at < best` without a separate check for absence.
constexpr std::size_t npos = string_view::npos;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// "<" and the name, followed by white space, "/", ">" or the end; npos when none.
std::size_t IndexOfOpenTag(string_view s, std::size_t from, string_view name) {
  while (from < s.size()) {
    const std::size_t at = s.find('<', from);
    if (at == npos) return npos;
    // When "<" is the last byte, at + 1 equals the size, which `compare` still accepts and reports
    // as unequal.
    if (s.compare(at + 1, name.size(), name) == 0) {
      const std::size_t after = at + 1 + name.size();
      // Checking the character after the name keeps "a:ln" from matching a:lnRef, and "c:chart"
      // from matching c:chartSpace.
      if (after >= s.size() || IsSpace(s[after]) || s[after] == '/' || s[after] == '>') return at;
    }
    from = at + 1;
  }
  return npos;
}

// The view runs from "<" up to but not including ">", so a self-closing tag ends in "/", which
// callers test for. Passing npos is allowed and gives an empty view, as does a tag without ">".
string_view OpenTagAt(string_view s, std::size_t position) {
  if (position >= s.size()) return {};
  const std::size_t gt = s.find('>', position);
  return gt == npos ? string_view() : s.substr(position, gt - position);
}

// Just past the element starting there, counting nested start tags of the same name; npos when unclosed.
std::size_t ElementEnd(string_view s, std::size_t start, string_view name) {
  const std::size_t gt = s.find('>', start);
  if (gt == npos) return npos;
  // A self-closing element has no end tag to look for, so its end is just past its own ">".
  if (gt > start && s[gt - 1] == '/') return gt + 1;
  const std::string close = "</" + std::string(name) + ">";
  std::size_t depth = 1;
  std::size_t pos = gt + 1;
  // The next start tag is kept across rounds of the loop, so each one is counted once and the text
  // is not searched again from the beginning.
  std::size_t next_open = IndexOfOpenTag(s, pos, name);
  while (true) {
    const std::size_t next_close = s.find(close, pos);
    if (next_close == npos) return npos;
    // Start tags before the next end tag raise the depth. With one v:group inside another, depth
    // goes 1, 2 at the inner start, 1 at the first end tag and 0 at the second, so the result is
    // the outer element's end.
    while (next_open != npos && next_open < next_close) {
      const std::size_t open_gt = s.find('>', next_open);
      if (open_gt == npos) return npos;
      // A self-closing start tag has no end tag of its own, and counting it would make the search
      // run past the real end.
      if (s[open_gt - 1] != '/') ++depth;
      next_open = IndexOfOpenTag(s, open_gt + 1, name);
    }
    pos = next_close + close.size();
    if (--depth == 0) return pos;
  }
}

// Prepares source text for the double-quoted attributes that `Writer` produces. The value is XML
// already, so its entities stay as they are. Only text that could hold a bare double quote needs
// work: a"b from a single-quoted attribute becomes a&quot;b, while a double-quoted source cannot
// contain one.
std::string Escaped(string_view value, char quote) {
  std::string text = base::RepairUtf8(value);
  if (quote != '\'' || text.find('"') == npos) return text;
  std::string out;
  for (char c : text) {
    if (c == '"') {
      out += "&quot;";
    } else {
      out += c;
    }
  }
  return out;
}

// The first "name=" preceded by white space and followed by a quote; the value runs to the same quote.
std::optional<std::string> AttributeValue(string_view tag, string_view name) {
  // Starting at 1 skips the "<" and makes `tag[at - 1]` valid for any match.
  std::size_t from = 1;
  while (true) {
    const std::size_t at = tag.find(name, from);
    if (at == npos) return std::nullopt;
    from = at + 1;
    const std::size_t eq = at + name.size();
    // Requiring white space before the name stops "id" from matching the end of "r:id", and "x"
    // the end of "cx". The size is tested before `tag[eq]` is read, since the name may be the last
    // thing in the tag.
    if (!IsSpace(tag[at - 1]) || eq + 1 >= tag.size() || tag[eq] != '=') continue;
    const char quote = tag[eq + 1];
    if (quote != '"' && quote != '\'') continue;
    const std::size_t close = tag.find(quote, eq + 2);
    if (close == npos) return std::nullopt;
    return Escaped(tag.substr(eq + 2, close - eq - 2), quote);
  }
}

// "wps:spPr" gives "spPr", and a name without a colon is returned whole. The result is a view into
// the argument.
string_view LocalName(string_view name) {
  const std::size_t colon = name.find(':');
  return colon == npos ? name : name.substr(colon + 1);
}

string_view Trim(string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Names are matched with their prefix. `ReducedShapeTree` drops an unlisted element together with
// everything in it, so an added name has no effect unless its ancestors are listed too: a:gd
// survives under a:prstGeom only because a:avLst is here as well.
const std::unordered_set<string_view>& KeptElements() {
  static const std::unordered_set<string_view> kept = {
      "wpg:wgp", "wpg:grpSp", "wpg:grpSpPr", "wps:wsp", "wps:spPr", "wps:style", "wps:bodyPr", "wps:txbx",
      "wps:linkedTxbx", "pic:pic", "pic:blipFill", "pic:spPr", "a:blip", "a:xfrm", "a:off", "a:ext", "a:chOff",
      "a:chExt", "a:prstGeom", "a:avLst", "a:gd", "a:custGeom", "a:pathLst", "a:path", "a:moveTo", "a:lnTo",
      "a:cubicBezTo", "a:quadBezTo", "a:arcTo", "a:close", "a:pt", "a:solidFill", "a:noFill", "a:gradFill",
      "a:gsLst", "a:gs", "a:lin", "a:grpFill", "a:srgbClr", "a:schemeClr", "a:sysClr", "a:prstClr", "a:lumMod",
      "a:lumOff", "a:tint", "a:shade", "a:alpha", "a:scrgbClr", "a:hslClr", "a:alphaMod", "a:alphaOff", "a:lum",
      "a:hue", "a:hueMod", "a:hueOff", "a:sat", "a:satMod", "a:satOff", "a:red", "a:redMod", "a:redOff",
      "a:green", "a:greenMod", "a:greenOff", "a:blue", "a:blueMod", "a:blueOff", "a:gray", "a:comp", "a:inv",
      "a:gamma", "a:invGamma", "a:gdLst", "a:fillToRect", "a:custDash", "a:ds", "wpc:wpc", "wpc:bg", "wpc:whole",
      "a:prstTxWarp", "a:blipFill", "a:stretch", "a:fillRect", "a:tile", "a:alphaModFix", "a:pattFill", "a:fgClr",
      "a:bgClr", "a:rect", "a:ln", "a:prstDash", "a:headEnd", "a:tailEnd", "a:lnRef", "a:fillRef", "a:spAutoFit"};
  return kept;
}

constexpr std::array<string_view, 3> kCollapsed = {"w:drawing", "w:pict", "w:object"};
// The order has no effect on which shape is found, because `NextVmlShape` compares positions and
// two of these names cannot match at the same one.
constexpr std::array<string_view, 7> kVmlShapes = {"v:group", "v:rect", "v:roundrect", "v:oval",
                                                   "v:line",  "v:shape", "v:image"};

// Holds a reference to the output and no buffer of its own. Several writers can therefore work on
// one vector in turn, as those of `StripInto` and `DrawingPicture` do, and the vector must outlive
// them.
class Writer {
 public:
  explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}
  void Raw(string_view text) { out_.insert(out_.end(), text.begin(), text.end()); }
  // A missing value leaves the attribute out, whereas an empty one is written as an empty
  // attribute, so the two remain distinguishable in the output.
  void Optional(string_view name, const std::optional<std::string>& value) {
    if (value) Attribute(name, *value);
  }
  // The value is written as it stands, so it must already be fit for double quotes. Values from
  // `AttributeValue` and `ElementText` have been through `Escaped`, and the rest are plain
  // literals or names.
  void Attribute(string_view name, string_view value) {
    Raw(" ");
    Raw(name);
    Raw("=\"");
    Raw(value);
    Raw("\"");
  }
  // Attributes copied from a tag under the same names.
  void Copy(string_view tag, std::initializer_list<string_view> names) {
    for (string_view name : names) Optional(name, AttributeValue(tag, name));
  }

 private:
  std::vector<std::uint8_t>& out_;
};

void StripInto(string_view s, std::vector<std::uint8_t>& out, int nesting);

// The tag's unprefixed attributes ("r:embed" as "embed"); namespace declarations, "xmlns" included, are dropped
// so that the copied elements stay in no namespace.
void UnprefixedAttributes(Writer& w, string_view attributes) {
  std::size_t i = 0;
  while (i < attributes.size()) {
    while (i < attributes.size() && IsSpace(attributes[i])) ++i;
    // In a self-closing tag the text still ends in "/". No "=" follows it, so the scan ends here
    // and the slash is not mistaken for an attribute.
    const std::size_t eq = attributes.find('=', i);
    if (eq == npos) return;
    // Trimming allows white space before the "=". The loop further down allows it after.
    const string_view name = Trim(attributes.substr(i, eq - i));
    i = eq + 1;
    while (i < attributes.size() && IsSpace(attributes[i])) ++i;
    // An unquoted value ends the scan, and the attributes written so far remain.
    if (i >= attributes.size() || (attributes[i] != '"' && attributes[i] != '\'')) return;
    const char quote = attributes[i];
    const std::size_t close = attributes.find(quote, i + 1);
    if (close == npos) return;
    const std::string value = Escaped(attributes.substr(i + 1, close - i - 1), quote);
    i = close + 1;
    // This is the one prefixed attribute that is kept, since it ties a picture fill to its image.
    // Others, such as xmlns:a, fail the colon test below.
    if (name == "r:embed") {
      w.Attribute("embed", value);
    } else if (!name.empty() && name.find(':') == npos && name != "xmlns") {
      w.Attribute(name, value);
    }
  }
}

// Copies the listed elements below the outermost tag of `g`, without prefixes and without the text
// between tags. End tags are written from the stack instead of the input, so the result stays
// balanced even if the input is cut short.
void ReducedShapeTree(Writer& w, string_view g) {
  const auto& kept = KeptElements();
  // Steps over the start tag of the enclosing graphicData, which is not part of the copy.
  std::size_t pos = g.find('>');
  if (pos == npos) return;
  ++pos;
  // Counts the open elements of a subtree being dropped, and nothing is written while it is above
  // zero. For a:effectLst holding a non-empty a:outerShdw it goes 1, 2, 1, 0, and copying resumes
  // after the last end tag.
  int skip = 0;
  std::vector<string_view> stack;
  while (true) {
    const std::size_t lt = g.find('<', pos);
    if (lt == npos) break;
    const std::size_t gt = g.find('>', lt);
    if (gt == npos) break;
    const string_view tag = g.substr(lt + 1, gt - lt - 1);
    pos = gt + 1;
    if (tag.empty() || tag[0] == '!' || tag[0] == '?') continue;
    if (tag[0] == '/') {
      // An end tag belongs to the dropped subtree first, then to the innermost copied element.
      // With neither open it is the end of graphicData itself, which finishes the walk.
      if (skip > 0) {
        --skip;
      } else if (stack.empty()) {
        break;
      } else {
        w.Raw("</");
        w.Raw(stack.back());
        w.Raw(">");
        stack.pop_back();
      }
      continue;
    }
    const bool self_closing = tag.back() == '/';
    std::size_t name_end = 0;
    while (name_end < tag.size() && !IsSpace(tag[name_end])) ++name_end;
    string_view name = tag.substr(0, name_end);
    // With no attributes, as in a:noFill/, the slash is attached to the name and would make the
    // lookup in the kept set fail.
    if (self_closing && name_end == tag.size()) name.remove_suffix(1);
    if (skip > 0) {
      if (!self_closing) ++skip;
      continue;
    }
    if (!kept.contains(name)) {
      if (!self_closing) ++skip;
      continue;
    }
    const string_view local = LocalName(name);
    w.Raw("<");
    w.Raw(local);
    UnprefixedAttributes(w, tag.substr(name_end));
    // A text box is written as an empty marker and its content skipped, because `StripInto` writes
    // the w:txbxContent elements itself after the summary. Copying it here would put the text in
    // twice.
    if (name == "wps:txbx") {
      w.Raw("/>");
      if (!self_closing) ++skip;
    } else if (self_closing) {
      w.Raw("/>");
    } else {
      w.Raw(">");
      stack.push_back(local);
    }
  }
  // Closes whatever is still open when the input ran out before its end tags.
  while (!stack.empty()) {
    w.Raw("</");
    w.Raw(stack.back());
    w.Raw(">");
    stack.pop_back();
  }
}

// The "shapes" content of a graphic data, or false for a plain picture.
bool Shapes(std::vector<std::uint8_t>& out, string_view g) {
  Writer w(out);
  // A diagram without an r:dm id falls through to the later tests instead of ending the search.
  // The same holds for a chart without r:id below.
  if (const std::size_t rel = IndexOfOpenTag(g, 0, "dgm:relIds"); rel != npos) {
    if (auto dm = AttributeValue(OpenTagAt(g, rel), "r:dm")) {
      w.Raw("<shapes><diagram");
      w.Attribute("dm", *dm);
      w.Raw("/></shapes>");
      return true;
    }
  }
  if (const std::size_t chart = IndexOfOpenTag(g, 0, "c:chart"); chart != npos) {
    if (auto id = AttributeValue(OpenTagAt(g, chart), "r:id")) {
      w.Raw("<shapes><chart");
      w.Attribute("id", *id);
      w.Raw("/></shapes>");
      return true;
    }
  }
  // Unlike the two cases above, this element is written even without an id, so a reader of the
  // output can still tell that an extended chart was there.
  if (const std::size_t chart = IndexOfOpenTag(g, 0, "cx:chart"); chart != npos) {
    w.Raw("<shapes><chartex");
    w.Optional("id", AttributeValue(OpenTagAt(g, chart), "r:id"));
    w.Raw("/></shapes>");
    return true;
  }
  // A single shape, a group or a canvas is enough. Pictures that stand alone match none of these
  // and return false, which makes the caller write a self-closing element.
  if (IndexOfOpenTag(g, 0, "wps:wsp") != npos || IndexOfOpenTag(g, 0, "wpg:wgp") != npos ||
      IndexOfOpenTag(g, 0, "wpc:wpc") != npos) {
    w.Raw("<shapes>");
    ReducedShapeTree(w, g);
    w.Raw("</shapes>");
    return true;
  }
  return false;
}

// Returns the trimmed text up to the next tag, so " 914400 " inside wp:posOffset gives "914400".
// An element that is present but empty gives an empty string, and a missing one gives nullopt.
std::optional<std::string> ElementText(string_view s, string_view name) {
  const std::size_t at = IndexOfOpenTag(s, 0, name);
  if (at == npos) return std::nullopt;
  const std::size_t gt = s.find('>', at);
  if (gt == npos) return std::nullopt;
  const std::size_t lt = s.find('<', gt + 1);
  const string_view text = Trim(s.substr(gt + 1, lt == npos ? npos : lt - gt - 1));
  // Passing a single quote asks `Escaped` to replace bare double quotes, which are legal in
  // element text but would end the attribute this goes into.
  return Escaped(text, '\'');
}

// Writes the summary of one w:drawing, or nothing when it holds neither wp:anchor nor wp:inline.
// All attributes must be written before the shapes, since the start tag stays open until the very
// end.
void DrawingPicture(std::vector<std::uint8_t>& out, string_view s) {
  const std::size_t anchor = IndexOfOpenTag(s, 0, "wp:anchor");
  const std::size_t inline_at = IndexOfOpenTag(s, 0, "wp:inline");
  if (anchor == npos && inline_at == npos) return;
  // Both kinds can occur when a text box contains a drawing of its own. The earlier tag is the
  // outer one and decides the kind.
  const bool is_anchor = anchor != npos && (inline_at == npos || anchor < inline_at);
  const std::size_t d = is_anchor ? anchor : inline_at;
  const string_view dtag = OpenTagAt(s, d);
  Writer w(out);
  w.Raw("<roveDizIzurPicture");
  w.Attribute("kind", is_anchor ? "anchor" : "inline");
  w.Copy(dtag, {"distT", "distB", "distL", "distR"});
  if (const std::size_t extent = IndexOfOpenTag(s, d, "wp:extent"); extent != npos) {
    w.Copy(OpenTagAt(s, extent), {"cx", "cy"});
  }
  if (is_anchor) {
    // The first name in this list that occurs after the anchor's start is used, and the `break`
    // below ensures a single wrap attribute.
    for (string_view wrap : {"wrapSquare", "wrapTight", "wrapThrough", "wrapTopAndBottom", "wrapNone"}) {
      const std::string name = "wp:" + std::string(wrap);
      const std::size_t at = IndexOfOpenTag(s, d, name);
      if (at == npos) continue;
      w.Attribute("wrap", wrap);
      w.Optional("wrapText", AttributeValue(OpenTagAt(s, at), "wrapText"));
      if (wrap == "wrapTight" || wrap == "wrapThrough") {
        const std::size_t end = s.find("</" + name + ">", at);
        if (end != npos) {
          const string_view poly = s.substr(at, end - at);
          std::string points;
          int count = 0;
          std::size_t next_start = IndexOfOpenTag(poly, 0, "wp:start");
          std::size_t next_line = IndexOfOpenTag(poly, 0, "wp:lineTo");
          // Merges the two kinds of point in document order by taking whichever cursor is earlier
          // and advancing just that one. A start at 0,0 and line points at 0,21600 and 21600,21600
          // give "0,0 0,21600 21600,21600". The limit bounds the length of the attribute.
          while (count < DocxDrawingStripper::kMaxPolygonPoints && (next_start != npos || next_line != npos)) {
            const bool take_start = next_line == npos || (next_start != npos && next_start < next_line);
            const std::size_t p = take_start ? next_start : next_line;
            const string_view tag = OpenTagAt(poly, p);
            const auto x = AttributeValue(tag, "x");
            const auto y = AttributeValue(tag, "y");
            // A point lacking a coordinate is left out and not counted, so it affects neither the
            // limit nor the minimum below.
            if (x && y) {
              if (count > 0) points += ' ';
              points += *x + "," + *y;
              ++count;
            }
            if (take_start) {
              next_start = IndexOfOpenTag(poly, p + 1, "wp:start");
            } else {
              next_line = IndexOfOpenTag(poly, p + 1, "wp:lineTo");
            }
          }
          // Fewer than three points enclose no area, so the polygon is left out and just the kind
          // of wrap remains.
          if (count >= 3) w.Attribute("wrapPolygon", points);
        }
      }
      break;
    }
    // The origin, alignment and offset of a position, under the markup's names for that direction.
    const auto position = [&](const std::string& element, string_view from, string_view align, string_view offset) {
      const std::size_t at = IndexOfOpenTag(s, d, element);
      if (at == npos) return;
      // Written before the end tag is looked for, so the origin is kept even when the element has
      // no content to read.
      w.Optional(from, AttributeValue(OpenTagAt(s, at), "relativeFrom"));
      const std::size_t end = s.find("</" + element + ">", at);
      if (end == npos) return;
      const string_view inner = s.substr(at, end - at);
      w.Optional(align, ElementText(inner, "wp:align"));
      w.Optional(offset, ElementText(inner, "wp:posOffset"));
    };
    // The two directions need different attribute names because they end up on the same element,
    // where XML forbids duplicates.
    position("wp:positionH", "relativeFrom", "align", "posOffset");
    position("wp:positionV", "verticalFrom", "verticalAlign", "verticalOffset");
  }
  if (const std::size_t blip = IndexOfOpenTag(s, d, "a:blip"); blip != npos) {
    w.Optional("embed", AttributeValue(OpenTagAt(s, blip), "r:embed"));
  }
  if (const std::size_t txbx = IndexOfOpenTag(s, 0, "wps:txbx"); txbx != npos) {
    w.Attribute("textBox", "1");
    if (const std::size_t body = IndexOfOpenTag(s, txbx, "wps:bodyPr"); body != npos) {
      w.Copy(OpenTagAt(s, body), {"lIns", "tIns", "rIns", "bIns", "vert"});
      const std::size_t body_end = s.find("</wps:bodyPr>", body);
      const std::size_t fit = IndexOfOpenTag(s, body, "a:spAutoFit");
      // The a:spAutoFit must come before the end of the body properties. A later one belongs to
      // some other shape and would wrongly mark this box.
      if (body_end != npos && fit != npos && fit < body_end) w.Attribute("autoFit", "1");
    }
    const std::size_t sp = IndexOfOpenTag(s, 0, "wps:spPr");
    const std::size_t sp_end = sp == npos ? npos : s.find("</wps:spPr>", sp);
    if (sp != npos && sp_end != npos) {
      const string_view props = s.substr(sp, sp_end - sp);
      if (const std::size_t xfrm = IndexOfOpenTag(props, 0, "a:xfrm"); xfrm != npos) {
        w.Optional("rot", AttributeValue(OpenTagAt(props, xfrm), "rot"));
      }
      const std::size_t ln = IndexOfOpenTag(props, 0, "a:ln");
      // The search for the fill stops where a:ln begins, because the line has fill elements of its
      // own. Without a line, `ln` is npos and this is the whole of the properties.
      const string_view fill = props.substr(0, ln);
      const std::size_t no_fill = IndexOfOpenTag(fill, 0, "a:noFill");
      const std::size_t solid = IndexOfOpenTag(fill, 0, "a:solidFill");
      // Whichever of the two comes first is the fill.
      if (no_fill != npos && (solid == npos || no_fill < solid)) {
        w.Attribute("fill", "none");
      } else if (solid != npos) {
        // Just a literal RGB colour is carried over. With another kind of colour the fill
        // attribute is absent, which differs from "none".
        if (const std::size_t clr = IndexOfOpenTag(fill, solid, "a:srgbClr"); clr != npos) {
          w.Optional("fill", AttributeValue(OpenTagAt(fill, clr), "val"));
        }
      }
      if (ln != npos) {
        const string_view ln_tag = OpenTagAt(props, ln);
        // A self-closing a:ln states no fill or dash, so it passes on its width alone and does not
        // set "line".
        if (!ln_tag.empty() && ln_tag.back() == '/') {
          w.Optional("lineW", AttributeValue(ln_tag, "w"));
        } else {
          w.Attribute("line", "1");
          w.Optional("lineW", AttributeValue(ln_tag, "w"));
          const std::size_t ln_end = props.find("</a:ln>", ln);
          const string_view line = props.substr(ln, ln_end == npos ? npos : ln_end - ln);
          // No fill takes precedence over a colour found in the same line, so `lineFill` is
          // written at most once.
          if (IndexOfOpenTag(line, 0, "a:noFill") != npos) {
            w.Attribute("lineFill", "none");
          } else if (const std::size_t clr = IndexOfOpenTag(line, 0, "a:srgbClr"); clr != npos) {
            w.Optional("lineFill", AttributeValue(OpenTagAt(line, clr), "val"));
          }
          if (const std::size_t dash = IndexOfOpenTag(line, 0, "a:prstDash"); dash != npos) {
            w.Optional("dash", AttributeValue(OpenTagAt(line, dash), "val"));
          }
        }
      }
    }
  }
  // The shapes are gathered apart because it is not known until `Shapes` returns whether the start
  // tag ends in ">" or "/>". An unclosed graphicData also takes the second form.
  std::vector<std::uint8_t> shapes;
  const std::size_t gd = IndexOfOpenTag(s, d, "a:graphicData");
  const std::size_t gd_end = gd == npos ? npos : ElementEnd(s, gd, "a:graphicData");
  if (gd_end != npos && Shapes(shapes, s.substr(gd, gd_end - gd))) {
    w.Raw(">");
    out.insert(out.end(), shapes.begin(), shapes.end());
    w.Raw("</roveDizIzurPicture>");
  } else {
    w.Raw("/>");
  }
}

// r:id wins when both attributes are present, and o:relid is the fallback.
std::optional<std::string> ImageRelationship(string_view tag) {
  auto id = AttributeValue(tag, "r:id");
  return id ? id : AttributeValue(tag, "o:relid");
}

// The view must begin at the shape's own "<", since the first tag is read from position 0. Fill,
// stroke, text path and text box are looked for anywhere inside it.
void VmlShapeAttributes(Writer& w, string_view shape) {
  const string_view tag = OpenTagAt(shape, 0);
  w.Copy(tag, {"style", "fillcolor", "filled", "strokecolor", "stroked", "strokeweight", "arcsize", "from", "to",
               "type", "adj", "wrapcoords"});
  w.Optional("spt", AttributeValue(tag, "o:spt"));
  if (const std::size_t at = IndexOfOpenTag(shape, 0, "v:textpath"); at != npos) {
    const string_view t = OpenTagAt(shape, at);
    w.Optional("textpathString", AttributeValue(t, "string"));
    w.Optional("textpathStyle", AttributeValue(t, "style"));
  }
  // Both v:fill and v:stroke have an attribute called "on", hence the separate names `fillOn` and
  // `strokeOn` on the one output element.
  if (const std::size_t at = IndexOfOpenTag(shape, 0, "v:fill"); at != npos) {
    w.Optional("fillOn", AttributeValue(OpenTagAt(shape, at), "on"));
  }
  if (const std::size_t at = IndexOfOpenTag(shape, 0, "v:stroke"); at != npos) {
    const string_view t = OpenTagAt(shape, at);
    w.Optional("dashstyle", AttributeValue(t, "dashstyle"));
    w.Optional("strokeOn", AttributeValue(t, "on"));
    w.Copy(t, {"endcap", "startarrow", "startarrowwidth", "startarrowlength", "endarrow", "endarrowwidth",
               "endarrowlength"});
  }
  // A v:textbox counts as a text box only if w:txbxContent follows it. An empty one leaves the
  // shape without the mark.
  if (const std::size_t at = IndexOfOpenTag(shape, 0, "v:textbox");
      at != npos && IndexOfOpenTag(shape, at, "w:txbxContent") != npos) {
    const string_view t = OpenTagAt(shape, at);
    w.Attribute("textBox", "1");
    w.Copy(t, {"inset", "insetmode"});
    const auto style = AttributeValue(t, "style");
    // The match stops after "t", so it accepts both "t" and "true" as the value.
    if (style && style->find("mso-fit-shape-to-text:t") != npos) w.Attribute("autoFit", "1");
  }
}

// The earliest open tag of any VML shape element in [from, limit): (position, name).
std::pair<std::size_t, string_view> NextVmlShape(string_view s, std::size_t from, std::size_t limit,
                                                 bool include_group, bool include_image) {
  std::size_t best = npos;
  string_view best_name;
  for (string_view name : kVmlShapes) {
    if ((name == "v:group" && !include_group) || (name == "v:image" && !include_image)) continue;
    // Cutting the text at `limit` bounds the search, and because the cut starts at 0 the positions
    // found are still valid in `s`.
    const std::size_t at = IndexOfOpenTag(s.substr(0, limit), from, name);
    if (at < best) {
      best = at;
      best_name = name;
    }
  }
  return {best, best_name};
}

// Writes one group and its members, calling itself for groups inside it. `limit` is the end the
// caller worked out, so an unclosed group cannot reach into what follows its parent.
void VmlGroup(Writer& w, string_view s, std::size_t start, std::size_t limit, int depth) {
  const string_view tag = OpenTagAt(s, start);
  w.Raw("<vgroup");
  w.Copy(tag, {"style", "coordorigin", "coordsize"});
  const std::size_t end_found = ElementEnd(s, start, "v:group");
  const std::size_t group_end = std::min(end_found == npos ? limit : end_found, limit);
  // A group that is self-closing or at the nesting limit is written with its own attributes but no
  // members, which also bounds the recursion.
  if ((!tag.empty() && tag.back() == '/') || depth >= DocxDrawingStripper::kMaxNesting) {
    w.Raw("/>");
    return;
  }
  w.Raw(">");
  // The tag view leaves out its ">", so one more is added to start just behind it.
  std::size_t pos = start + tag.size() + 1;
  while (pos < group_end) {
    const auto [child, name] = NextVmlShape(s, pos, group_end, true, true);
    if (child == npos) break;
    const std::size_t child_found = ElementEnd(s, child, name);
    // An unclosed child is taken to run to the end of the group.
    const std::size_t child_end = child_found == npos ? group_end : std::min(child_found, group_end);
    if (name == "v:group") {
      VmlGroup(w, s, child, child_end, depth + 1);
    } else {
      const string_view shape = s.substr(child, child_end - child);
      w.Raw("<vshape");
      w.Attribute("vmlShape", LocalName(name));
      VmlShapeAttributes(w, shape);
      if (const std::size_t image = IndexOfOpenTag(shape, 0, "v:imagedata"); image != npos) {
        w.Optional("embed", ImageRelationship(OpenTagAt(shape, image)));
      }
      w.Raw("/>");
    }
    // The position must move forward in every round, or the loop would not end.
    if (child_end <= pos) break;
    // Continuing after the whole child keeps shapes nested in it from being listed again as
    // members of this group.
    pos = child_end;
  }
  w.Raw("</vgroup>");
}

// Writes one summary for a w:pict or w:object, trying a group first, then an image, then a single
// shape. The group comes first because its members may include images, which would otherwise hide
// the rest of the group.
void VmlSummary(std::vector<std::uint8_t>& out, string_view s) {
  Writer w(out);
  const std::size_t image = IndexOfOpenTag(s, 0, "v:imagedata");
  const std::size_t group = IndexOfOpenTag(s, 0, "v:group");
  std::optional<std::string> wrap, wrap_text;
  // The wrap is read once for all three forms, since w10:wrap is found by its name wherever it
  // lies in the element.
  if (const std::size_t at = IndexOfOpenTag(s, 0, "w10:wrap"); at != npos) {
    wrap = AttributeValue(OpenTagAt(s, at), "type");
    wrap_text = AttributeValue(OpenTagAt(s, at), "side");
  }
  if (group != npos) {
    const string_view tag = OpenTagAt(s, group);
    w.Raw("<roveDizIzurPicture kind=\"vml\" vmlShape=\"group\"");
    w.Copy(tag, {"style", "wrapcoords"});
    w.Optional("wrap", wrap);
    w.Optional("wrapText", wrap_text);
    w.Raw(">");
    VmlGroup(w, s, group, s.size(), 0);
    w.Raw("</roveDizIzurPicture>");
    return;
  }
  if (image != npos) {
    const auto embed = ImageRelationship(OpenTagAt(s, image));
    // An image without a relationship has nothing to refer to, so no summary is written.
    if (!embed) return;
    // The image data belongs to the shape around it, which is taken to be the last matching start
    // tag before it. With starts at 40 and 90 and the image data at 150, the one at 90 supplies
    // the style.
    std::size_t host = npos;
    for (string_view name : {"v:shape", "v:rect", "v:image"}) {
      for (std::size_t at = IndexOfOpenTag(s, 0, name); at != npos && at < image; at = IndexOfOpenTag(s, at + 1, name)) {
        if (host == npos || at > host) host = at;
      }
    }
    w.Raw("<roveDizIzurPicture kind=\"vml\"");
    w.Attribute("embed", *embed);
    if (host != npos) w.Copy(OpenTagAt(s, host), {"style", "wrapcoords"});
    w.Optional("wrap", wrap);
    w.Optional("wrapText", wrap_text);
    w.Raw("/>");
    return;
  }
  // Groups were dealt with above, and v:image is left out of this last search for a drawn shape.
  const auto [shape, name] = NextVmlShape(s, 0, s.size(), false, false);
  if (shape == npos) return;
  const std::size_t found = ElementEnd(s, shape, name);
  const std::size_t end = found == npos ? s.size() : found;
  w.Raw("<roveDizIzurPicture kind=\"vml\"");
  w.Attribute("vmlShape", LocalName(name));
  VmlShapeAttributes(w, s.substr(shape, end - shape));
  w.Optional("wrap", wrap);
  w.Optional("wrapText", wrap_text);
  w.Raw("/>");
}

// Returns the earliest of the three elements from `from` on, or npos with an empty name. `Strip`
// uses the position alone as a test for whether there is anything to do.
std::pair<std::size_t, string_view> NextCollapsedElement(string_view s, std::size_t from) {
  std::size_t best = npos;
  string_view best_name;
  for (string_view name : kCollapsed) {
    const std::size_t at = IndexOfOpenTag(s, from, name);
    if (at < best) {
      best = at;
      best_name = name;
    }
  }
  return {best, best_name};
}

void StripInto(string_view s, std::vector<std::uint8_t>& out, int nesting) {
  // Everything before `pos` is already represented in the output. The copies below keep this true,
  // so no text is lost or written twice.
  std::size_t pos = 0;
  Writer w(out);
  while (true) {
    const auto [start, name] = NextCollapsedElement(s, pos);
    if (start == npos) break;
    w.Raw(s.substr(pos, start - pos));
    const std::size_t end = ElementEnd(s, start, name);
    if (end == npos) {
      // An unclosed element cannot be summarised. Going back to its start lets the final copy pass
      // it and the rest through unchanged.
      pos = start;
      break;
    }
    const string_view element = s.substr(start, end - start);
    // The wrapper is written again without its attributes, even when no summary follows, so the
    // element keeps its place in the run.
    w.Raw("<");
    w.Raw(name);
    w.Raw(">");
    if (name == "w:drawing") {
      DrawingPicture(out, element);
    } else {
      VmlSummary(out, element);
    }
    // The text box contents follow the summary as siblings, in document order, so their paragraphs
    // remain available to whoever reads the output.
    for (std::size_t at = 0;;) {
      const std::size_t box = IndexOfOpenTag(element, at, "w:txbxContent");
      if (box == npos) break;
      const std::size_t box_end = ElementEnd(element, box, "w:txbxContent");
      if (box_end == npos) break;
      const string_view content = element.substr(box, box_end - box);
      // At the nesting limit the content is copied as it stands, with its drawings unreduced. The
      // text is kept while the recursion ends.
      if (nesting + 1 >= DocxDrawingStripper::kMaxNesting) {
        w.Raw(content);
      } else {
        StripInto(content, out, nesting + 1);
      }
      // Jumping past the whole box leaves boxes nested inside it to the recursive call, which
      // would otherwise write them a second time.
      at = box_end;
    }
    w.Raw("</");
    w.Raw(name);
    w.Raw(">");
    pos = end;
  }
  // Copies what follows the last element, or everything from an unclosed one onwards.
  w.Raw(s.substr(pos));
}

}  // namespace

// Returns either the input itself or a view of `buffer`, so the caller must keep both alive and
// leave `buffer` unchanged while using the result. The input must not lie in `buffer`, which is
// cleared before it is filled.
std::span<const std::uint8_t> DocxDrawingStripper::Strip(std::span<const std::uint8_t> bytes,
                                                         std::vector<std::uint8_t>& buffer) {
  const string_view s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Without an element to collapse the input is returned as it is, with no copy made and `buffer`
  // left untouched.
  if (NextCollapsedElement(s, 0).first == npos) return bytes;
  buffer.clear();
  buffer.reserve(bytes.size());
  StripInto(s, buffer, 0);
  return buffer;
}

}  // namespace orv::viewer
