#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "viewer/docx_html/docx_renderer_test_support.h"

namespace orv::viewer {
namespace {

std::string Fld(const std::string& type, const std::string& attributes = "", const std::string& inner = "") {
  return "<w:r><w:fldChar w:fldCharType=\"" + type + "\"" + attributes + (inner.empty() ? "/>" : ">" + inner + "</w:fldChar>") +
         "</w:r>";
}
std::string Instr(const std::string& text) { return "<w:r><w:instrText xml:space=\"preserve\">" + text + "</w:instrText></w:r>"; }
// A complex field with a stored result, or without one when `result` is empty.
std::string Field(const std::string& instruction, const std::string& result = "", const std::string& begin = "") {
  return Fld("begin", begin) + Instr(instruction) + (result.empty() ? "" : Fld("separate") + R(result)) + Fld("end");
}
std::string Paragraph(const std::string& inner) { return "<p dir=\"ltr\">" + inner + "</p>"; }
DocxBlockContext OpenAt(const std::string& fields) {
  DocxBlockContext context;
  context.OpenFields = fields;
  return context;
}

// A context over a few bookmarks and properties.
std::shared_ptr<WordFieldContext> Context() {
  auto context = std::make_shared<WordFieldContext>();
  context->BookmarkText = [](const std::string& name) -> std::optional<std::string> {
    if (name == "Intro") return std::string("Introduction <1>");
    return std::nullopt;
  };
  context->BookmarkBlock = [](const std::string& name) -> std::optional<std::int32_t> {
    if (name == "Intro") return 0;
    return std::nullopt;
  };
  context->DocumentVariable = [](const std::string& name) -> std::optional<std::string> {
    if (name == "Markup") return std::string("<b>&amp;");
    return std::nullopt;
  };
  return context;
}

TEST(DocxFieldHtmlTest, LinkFields) {
  Renderer r;
  const struct {
    std::string instruction;
    std::optional<std::string> tag;
  } cases[] = {
      {" HYPERLINK \"http://example.org/a b\" \\l \"part\" \\o \"Tip &amp; more\" ",
       "<a class=\"link\" href=\"http://example.org/a%20b#part\" title=\"Tip &amp; more\" rel=\"noopener noreferrer\" "
       "target=\"_blank\">"},
      {" HYPERLINK \\l \"Chapter 1\" ", "<a class=\"link\" href=\"#bookmark-Chapter%201\">"},
      {" HYPERLINK \"https://example.org/\" \\o \"\" ",
       "<a class=\"link\" href=\"https://example.org/\" rel=\"noopener noreferrer\" target=\"_blank\">"},
      {" REF Intro \\h ", "<a class=\"link\" href=\"#bookmark-Intro\">"},
      {" ref Intro \\H ", "<a class=\"link\" href=\"#bookmark-Intro\">"},
      {" REF Intro ", std::nullopt},
      {" REF \\h Intro ", std::nullopt},
      {" HYPERLINK \"zodizar://book/12\" ", "<a class=\"link app-link\" data-app-link=\"1\" href=\"zodizar://book/12\">"},
      {" HYPERLINK \"javascript:alert(1)\" ", std::nullopt},
      {" HYPERLINK \"file:///etc/passwd\" ", std::nullopt},
      {" HYPERLINK \"example.org\" ", std::nullopt},
  };
  for (const auto& c : cases) {
    // The run of the end character repeats the link of the field it ends: an empty link.
    const std::string html = r.Html(P(Field(c.instruction, "shown")));
    EXPECT_EQ(html, Paragraph(c.tag ? *c.tag + "shown</a>" + *c.tag + "</a>" : std::string("shown"))) << c.instruction;
  }
  // Hyperlink elements: an anchor alone links inside the document; an unknown relationship gives plain text.
  EXPECT_EQ(r.Html(P("<w:hyperlink w:anchor=\"top\">" + R("up") + "</w:hyperlink>")),
            Paragraph("<a class=\"link\" href=\"#bookmark-top\">up</a>"));
  EXPECT_EQ(r.Html(P("<w:hyperlink r:id=\"rIdNone\">" + R("plain") + "</w:hyperlink>")), Paragraph("plain"));
  EXPECT_EQ(r.Html(P("<w:hyperlink r:id=\"rIdWeb\" w:tooltip=\"\">" + R("web") + "</w:hyperlink>")),
            Paragraph(kLink + "web</a>"));
}

TEST(DocxFieldHtmlTest, StoredAndComputedResults) {
  Renderer r;
  r.Get().SetFieldContext(Context());
  const struct {
    std::string inner;
    std::string html;
  } cases[] = {
      // A stored result shows; a dirty field, or one without a result, shows its computed value.
      {Field(" REF Intro ", "stale"), "stale"},
      {Field(" REF Intro ", "stale", " w:dirty=\"true\""), "Introduction &lt;1&gt;"},
      {Field(" = 1 + 1 "), "2"},
      {Field(" = 1 + 1 ", "", " w:fldLock=\"1\"") + R("after"), "after"},
      // Links computed fields carry: their own output is wrapped once.
      {Field(" REF Intro \\h "), "<a class=\"link\" href=\"#bookmark-Intro\">Introduction &lt;1&gt;</a>"},
      // Text the engine gives is encoded here; its markup is taken as built.
      {Field(" DOCVARIABLE Markup "), "&lt;b&gt;&amp;amp;"},
      {Field(" DOCVARIABLE markup "), ""},
      {Field(" PAGE ", "7"), "<span class=\"field-page-placeholder\" title=\"PAGE\">#</span>"},
      // A field that only moves the baseline raises the text after it.
      {Field(" ADVANCE \\u 3 ") + R("up"), "<span style=\"position:relative;top:-3pt;\">up</span>"},
      // Simple fields: without children the computed value, nothing when locked; only a result child counts.
      {"<w:fldSimple w:instr=\" = 2 * 3 \"/>", "6"},
      {"<w:fldSimple w:instr=\" = 2 * 3 \" w:fldLock=\"on\"/>", ""},
      {"<w:fldSimple w:instr=\" = 2 * 3 \"><w:bookmarkStart w:id=\"1\" w:name=\"b\"/></w:fldSimple>", "6"},
      {"<w:fldSimple w:instr=\" NUMPAGES \">" + R("12") + "</w:fldSimple>",
       "<span class=\"field-page-placeholder\" title=\"NUMPAGES\">#</span>"},
      {"<w:fldSimple w:instr=\" QUOTE x \">" + R("kept") + "</w:fldSimple>", "kept"},
  };
  for (const auto& c : cases) EXPECT_EQ(r.Html(P(c.inner)), Paragraph(c.html)) << c.inner;
  // A field begun in an earlier block continues: its instruction, or its hidden or shown result.
  const auto& blocks = r.Body(P(R("instruction") + Fld("separate") + R("result") + Fld("end") + R(" tail")));
  EXPECT_EQ(r.Get().Render(*blocks[0], nullptr, std::nullopt, OpenAt("I QUOTE ")),
            Paragraph("result tail"));
  EXPECT_EQ(r.Get().Render(*blocks[0], nullptr, std::nullopt, OpenAt("S QUOTE ")),
            Paragraph("instructionresult tail"));
  EXPECT_EQ(r.Get().Render(*blocks[0], nullptr, std::nullopt, OpenAt("S PAGE ")), Paragraph(" tail"));
}

TEST(DocxFieldHtmlTest, FormFields) {
  Renderer r;
  const auto box = [](const std::string& inner) {
    return "<w:ffData><w:name w:val=\"Check1\"/><w:checkBox>" + inner + "</w:checkBox></w:ffData>";
  };
  const std::string checked = "<span class=\"form-checkbox\" role=\"img\" aria-label=\"checked\">\u2612</span>";
  const std::string unchecked = "<span class=\"form-checkbox\" role=\"img\" aria-label=\"unchecked\">\u2610</span>";
  const struct {
    std::string data;
    std::string instruction;
    std::string html;
  } cases[] = {
      {box("<w:sizeAuto/><w:checked/>"), " FORMCHECKBOX ", checked},
      {box("<w:default w:val=\"1\"/>"), " FORMCHECKBOX ", checked},
      {box("<w:default w:val=\"1\"/><w:checked w:val=\"0\"/>"), " FORMCHECKBOX ", unchecked},
      {box("<w:checked w:val=\"false\"/>"), " FORMCHECKBOX ", unchecked},
      {box("<w:checked w:val=\"True\"/>"), " FORMCHECKBOX ", unchecked},
      {box(""), " FORMCHECKBOX ", unchecked},
      {"<w:ffData><w:ddList><w:result w:val=\" 2 \"/><w:listEntry w:val=\"one\"/><w:listEntry w:val=\"two\"/>"
       "<w:listEntry w:val=\"three &lt;3\"/></w:ddList></w:ffData>",
       " FORMDROPDOWN ", "three &lt;3"},
      {"<w:ffData><w:ddList><w:result w:val=\"x\"/><w:default w:val=\"1\"/><w:listEntry w:val=\"one\"/>"
       "<w:listEntry w:val=\"two\"/></w:ddList></w:ffData>",
       " FORMDROPDOWN ", "one"},
      {"<w:ffData><w:ddList><w:default w:val=\"1\"/><w:listEntry w:val=\"one\"/><w:listEntry/></w:ddList></w:ffData>",
       " FORMDROPDOWN ", ""},
      {"<w:ffData><w:textInput><w:default w:val=\"Your name\"/></w:textInput></w:ffData>", " FORMTEXT ",
       "Your name"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(r.Html(P(Fld("begin", "", c.data) + Instr(c.instruction) + Fld("end"))), Paragraph(c.html)) << c.data;
  }
  // The drawn fields replace a stored result; a text input with one shows it.
  EXPECT_EQ(r.Html(P(Fld("begin", "", box("<w:checked/>")) + Instr(" FORMCHECKBOX ") + Fld("separate") + R("old") +
                     Fld("end"))),
            Paragraph(checked));
  EXPECT_EQ(r.Html(P(Fld("begin", "", "<w:ffData><w:textInput><w:default w:val=\"d\"/></w:textInput></w:ffData>") +
                     Instr(" FORMTEXT ") + Fld("separate") + R("typed") + Fld("end"))),
            Paragraph("typed"));

  const Element none("<w:fldChar w:fldCharType=\"begin\"/>");
  EXPECT_EQ(DocxBlockHtmlRenderer::FormFieldState(*none.get()), std::nullopt);
  const Element other("<w:fldChar w:fldCharType=\"begin\"><w:ffData><w:name w:val=\"x\"/></w:ffData></w:fldChar>");
  EXPECT_EQ(DocxBlockHtmlRenderer::FormFieldState(*other.get()), std::nullopt);
  const Element input("<w:fldChar><w:ffData><w:textInput/></w:ffData></w:fldChar>");
  EXPECT_EQ(DocxBlockHtmlRenderer::FormFieldState(*input.get()), WordFormFieldState{});
}

TEST(DocxFieldHtmlTest, FormulasReadTheTableTheyStandIn) {
  Renderer r;
  const auto cell = [](const std::string& inner) { return "<w:tc>" + P(inner) + "</w:tc>"; };
  const std::string table =
      "<w:tbl><w:tr>" + cell(R("1")) + cell(R("10")) + "</w:tr><w:tr>" + cell(R("2")) + cell(R("20")) +
      "</w:tr><w:tr>" + cell(Field(" = SUM(ABOVE) ")) + cell(Field(" = SUM(ABOVE) ")) + cell(Field(" = E1 ")) +
      "<w:tc><w:tbl><w:tr>" + cell(R("5")) + cell(Field(" = SUM(LEFT) ")) + "</w:tr></w:tbl>" +
      P(Field(" = SUM(B1:B2) ")) + "</w:tc>" +
      "</w:tr></w:tbl>";
  const std::string html = r.Html(table);
  EXPECT_NE(html.find("<td><p dir=\"ltr\">3</p></td><td><p dir=\"ltr\">30</p></td>"), std::string::npos) << html;
  // A reference past the row's last cell reads no text (a sum of nothing) rather than failing; a nested table
  // sees itself, and after it the outer cell sees the outer table again.
  EXPECT_NE(html.find("<td><p dir=\"ltr\">30</p></td><td><p dir=\"ltr\">0</p></td>"), std::string::npos) << html;
  EXPECT_NE(html.find("<td><p dir=\"ltr\">5</p></td><td><p dir=\"ltr\">5</p></td>"), std::string::npos) << html;
  EXPECT_NE(html.find("</table><p dir=\"ltr\">30</p></td>"), std::string::npos) << html;
  EXPECT_EQ(r.Get().FieldContext()->Table, nullptr);
}

}  // namespace
}  // namespace orv::viewer
