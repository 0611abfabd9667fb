// Random drawn shapes, groups, WordArt and VML shapes with hostile font names, texts, ids and colours in every
// field, rendered through the block renderer: every SVG element must parse as XML and no attribute value may hold
// a raw quote or "<".
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "viewer/docx_html/docx_preset_fallback.h"
#include "viewer/docx_html/docx_renderer_test_support.h"
#include "viewer/officeart/word_officeart_geometry.h"

namespace orv::viewer {
namespace {

// Fragments that would close an attribute, a tag, a comment or a style, mixed with a few valid
// colours so that ordinary paint is drawn as well.
const char* const kHostile[] = {
    "\"", "'", "\"/><script>alert(1)</script>", "x\" onload=\"alert(1)", "red' onmouseover='alert(2)",
    "</svg><img src=x onerror=alert(3)>", "]]><!--", "&amp;&lt;", "url(javascript:alert(4))",
    "#ff0000;}</style><script>", "a;b:c\\d", "\xF0\x9F\x98\x80 astral", "#336699", "red", "FF0000",
};

// Makes a text fit for a double-quoted attribute or element content, so that the document parses
// and the raw text reaches the renderer. Single quotes need no escape there. An entity in the
// input is escaped again and arrives literally.
std::string Escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}
  // Gives 0 to n - 1; n must be above 0.
  int Int(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }
  std::string Text() { return Escaped(kHostile[Int(static_cast<int>(std::size(kHostile)))]); }

  std::string RunProperties() {
    return "<rPr sz=\"" + Text() + "\"><solidFill><srgbClr val=\"" + Text() + "\"/></solidFill><latin typeface=\"" +
           Text() + "\"/><cs typeface=\"" + Text() + "\"/></rPr>";
  }
  std::string Wsp() {
    // 21600000 is a full turn in 60000ths of a degree, so the rotation covers the whole circle.
    std::string s = "<wsp><spPr><xfrm rot=\"" + std::to_string(Int(21600000)) +
                    "\"><off x=\"0\" y=\"0\"/><ext cx=\"500\" cy=\"500\"/></xfrm><prstGeom prst=\"" +
                    (Int(2) ? "ellipse" : Text()) + "\"/><solidFill><srgbClr val=\"" + Text() +
                    "\"/></solidFill><ln w=\"" + Text() + "\"><prstDash val=\"" + Text() + "\"/></ln></spPr>";
    s += "<style><fillRef idx=\"1\"><srgbClr val=\"" + Text() + "\"/></fillRef></style>";
    // Half of the shapes are text boxes, and half of those carry a warp, which sends their text
    // through the WordArt path.
    if (Int(2)) {
      s += "<txbx/><bodyPr vert=\"" + Text() + "\">";
      if (Int(2)) s += "<prstTxWarp prst=\"textArchUp\"><avLst><gd name=\"adj\" fmla=\"" + Text() + "\"/></avLst></prstTxWarp>";
      s += "</bodyPr>";
    }
    return s + "</wsp>";
  }
  std::string Sp() {
    // The last paragraph has no runs, so the empty paragraph case is rendered each time.
    return "<sp><spPr/><txBody><bodyPr anchor=\"" + Text() + "\"/><p><pPr algn=\"" + Text() + "\"/><r>" +
           RunProperties() + "<t>" + Text() + "</t></r></p><p><endParaRPr/></p></txBody><style><fontRef idx=\"" +
           Text() + "\"><srgbClr val=\"" + Text() + "\"/></fontRef></style></sp>";
  }
  std::string Pic() { return "<pic><blipFill><blip embed=\"" + Text() + "\"/></blipFill></pic>"; }
  std::string DrawingMl() {
    std::string tree;
    const int n = 1 + Int(3);
    for (int i = 0; i < n; ++i) {
      const int k = Int(3);
      tree += k == 0 ? Wsp() : k == 1 ? Sp() : Pic();
    }
    if (Int(2)) tree = "<wgp><grpSpPr/>" + tree + "</wgp>";
    // The extent is 100 x 50 pt. Text box content is supplied whether or not a shape asks for it.
    return "<w:drawing><roveDizIzurPicture kind=\"inline\" cx=\"1270000\" cy=\"635000\"><shapes>" + tree +
           "</shapes></roveDizIzurPicture>" + Box() + "</w:drawing>";
  }
  // Each optional attribute is present half the time, so missing and hostile values meet in many
  // combinations. Images are generated just for group members.
  std::string VmlAttributes(bool in_group) {
    static const char* const kKinds[] = {"rect", "roundrect", "oval", "line", "shape"};
    std::string a = std::string(" vmlShape=\"") + (in_group && Int(3) == 0 ? "image" : kKinds[Int(5)]) + "\"";
    for (const char* name : {"fillcolor", "strokecolor", "strokeweight", "dashstyle", "startarrow", "arcsize",
                             "textpathString", "adj", "inset", "embed", "from", "to"}) {
      if (Int(2)) a += std::string(" ") + name + "=\"" + Text() + "\"";
    }
    // The types run from 136 to 175. A hostile font name may hold semicolons or quotes and so
    // spill into further style declarations.
    a += " type=\"#_x0000_t" + std::to_string(136 + Int(40)) + "\" textpathStyle=\"font-family:" + Text() + "\"";
    if (Int(2)) a += " textBox=\"1\"";
    a += " style=\"left:" + std::to_string(Int(500)) + ";top:10;width:200;height:100;rotation:" + Text() + "\"";
    return a;
  }
  std::string Vml() {
    if (Int(2)) {
      return "<w:pict><roveDizIzurPicture kind=\"vml\"" + VmlAttributes(false) + "/>" + Box() + "</w:pict>";
    }
    // The group's coordinate size is hostile too, which puts the placement of its three members on
    // fallback values.
    std::string group = "<vgroup coordsize=\"" + Text() + "\">";
    for (int i = 0; i < 3; ++i) group += "<vshape" + VmlAttributes(true) + "/>";
    group += "</vgroup>";
    return "<w:pict><roveDizIzurPicture kind=\"vml\" vmlShape=\"group\" style=\"width:100pt;height:50pt\">" + group +
           "</roveDizIzurPicture>" + Box() + "</w:pict>";
  }
  std::string Box() {
    return "<w:txbxContent><w:p><w:r><w:rPr><w:rFonts w:ascii=\"" + Text() + "\"/><w:color w:val=\"" + Text() +
           "\"/></w:rPr><w:t>" + Text() + "</w:t></w:r></w:p></w:txbxContent>";
  }

 private:
  std::mt19937 rng_;
};

// Every start tag's attributes are name="value" pairs whose values hold no quote or "<".
void CheckAttributes(const std::string& html) {
  for (std::size_t open = html.find('<'); open != std::string::npos; open = html.find('<', open + 1)) {
    std::size_t p = open + 1;
    // End tags carry no attributes.
    if (p < html.size() && html[p] == '/') continue;
    while (p < html.size() && std::isalnum(static_cast<unsigned char>(html[p]))) ++p;
    while (p < html.size() && html[p] != '>') {
      if (html.compare(p, 2, "/>") == 0) break;
      // Exactly one space must separate attributes. A value ends at its first double quote, so a
      // raw quote inside it leaves text behind that fails here or in the name check below.
      ASSERT_EQ(html[p], ' ') << html.substr(open, p - open + 40);
      const std::size_t equals = html.find('=', p);
      ASSERT_NE(equals, std::string::npos);
      for (std::size_t i = p + 1; i < equals; ++i) {
        ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(html[i])) || html[i] == '-')
            << html.substr(open, equals - open + 40);
      }
      ASSERT_EQ(html[equals + 1], '"') << html.substr(open, equals - open + 40);
      const std::size_t end = html.find('"', equals + 2);
      ASSERT_NE(end, std::string::npos);
      const std::string value = html.substr(equals + 2, end - equals - 2);
      ASSERT_EQ(value.find('<'), std::string::npos) << value;
      // Stricter than XML requires: a single quote inside a double-quoted value is refused too.
      ASSERT_EQ(value.find('\''), std::string::npos) << value;
      p = end + 1;
    }
    // The search resumes after the attributes just checked, so their contents are not taken for
    // tags.
    open = p;
  }
}

void CheckSvgParses(const std::string& html) {
  for (std::size_t at = html.find("<svg"); at != std::string::npos; at = html.find("<svg", at + 1)) {
    const std::size_t end = html.find("</svg>", at);
    ASSERT_NE(end, std::string::npos) << html;
    // The 6 is the length of the closing tag. Each opening is paired with the nearest closing tag,
    // so this relies on SVG elements not being nested.
    const std::string svg = html.substr(at, end + 6 - at);
    // Without the recover option libxml2 returns null for markup that is not well-formed. Network
    // access is turned off.
    xmlDocPtr doc = xmlReadMemory(svg.data(), static_cast<int>(svg.size()), nullptr, "UTF-8",
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    EXPECT_NE(doc, nullptr) << svg;
    // xmlFreeDoc accepts null, so a failed parse needs no branch.
    xmlFreeDoc(doc);
  }
}

// Renders 300 generated drawings through one renderer and checks the output of each.
TEST(DocxShapesPropertyTest, HostileFieldsStayInsideTheirAttributes) {
  DocxPresetFallback::Install();
  struct Reset {
    ~Reset() { WordOfficeArtGeometry::SetPresetFallback({}); }
  } reset;
  // Relationship ids resolve to themselves, so hostile ids reach the HTML instead of being dropped
  // as unknown.
  Renderer r("", "", [](std::optional<WordDocumentNoteKind>, std::string_view id) -> std::optional<std::string> {
    return std::string(id);
  });
  r.Get().SetSectionGeometry(468, -1);
  std::size_t drawn = 0;
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    Generator g(seed);
    const std::string drawing = g.Int(2) ? g.DrawingMl() : g.Vml();
    const std::string html = r.Html(P("<w:r>" + drawing + "</w:r>"));
    // The trace holds the full markup beside the seed. The order in which one concatenation draws
    // its random texts is up to the compiler, so a seed alone need not give the same drawing
    // elsewhere.
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + drawing);
    CheckAttributes(html);
    CheckSvgParses(html);
    if (html.find("<svg") != std::string::npos) ++drawn;
  }
  // Output without any SVG would pass both checks, so most of the drawings must really have
  // produced one.
  EXPECT_GT(drawn, 200u);
}

}  // namespace
}  // namespace orv::viewer
