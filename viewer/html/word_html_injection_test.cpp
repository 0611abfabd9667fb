// Document values full of markup and CSS breakers go through every writer; an HTML parser must then find exactly
// the elements and attributes the writers made, each value still inside its own attribute or text.
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "viewer/html/word_document_html_stylesheet.h"
#include "viewer/html/word_html_text.h"
#include "viewer/html/word_list_label_html.h"
#include "viewer/html/word_paragraph_formatting.h"
#include "viewer/html/word_picture_contour.h"
#include "viewer/html/word_picture_html.h"

namespace orv::viewer {
namespace {

// The quotes would end an attribute in either quoting style, and the braces and semicolon a CSS
// rule or declaration. The tags would show up as new elements. The ready-made &amp; checks the
// encoding of ampersands: it must come back from the parser as the same five characters.
const std::string kHostile =
    "x\"' onmouseover=alert(1) a='<b>;}{\nurl(javascript:1)\r</span></p><script>alert(2)</script>&amp;";

// One parsed element, detached from the libxml2 tree so that it outlives the document.
struct Element {
  std::string Name;
  std::map<std::string, std::string> Attributes;
  std::string Text;  // the text of its own text children
};

// Walks siblings in the loop and children by recursion, and adds an element before its
// descendants. The list is therefore in document order, which the fixed indices in the test depend
// on.
void Collect(xmlNode* node, std::vector<Element>& out) {
  for (; node; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    Element e{reinterpret_cast<const char*>(node->name), {}, {}};
    for (xmlAttr* a = node->properties; a; a = a->next) {
      // libxml2 allocates this string, so it is freed once copied. It is null for an attribute
      // without a value, which is stored as an empty string.
      xmlChar* value = xmlNodeListGetString(node->doc, a->children, 1);
      e.Attributes[reinterpret_cast<const char*>(a->name)] = value ? reinterpret_cast<const char*>(value) : "";
      xmlFree(value);
    }
    for (xmlNode* c = node->children; c; c = c->next) {
      // libxml2 keeps the content of style and script elements in CDATA nodes, so without the
      // second type the style sheet's text would come out empty.
      if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
        e.Text += reinterpret_cast<const char*>(c->content);
      }
    }
    out.push_back(std::move(e));
    Collect(node->children, out);
  }
}

std::vector<Element> Parse(const std::string& html) {
  // Recovery mode still builds a tree from broken markup, so a value that escapes its place shows
  // up as extra elements or attributes instead of a failed parse.
  htmlDocPtr doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                                  HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
  std::vector<Element> elements;
  // Without a document the list stays empty, and the assertion on the element names then stops the
  // test before anything is indexed.
  if (doc) Collect(xmlDocGetRootElement(doc), elements);
  xmlFreeDoc(doc);
  return elements;
}

// The map iterates in sorted order, so expected key lists must be alphabetical, whatever order the
// writer used.
std::vector<std::string> Keys(const Element& e) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : e.Attributes) keys.push_back(key);
  return keys;
}

using Names = std::vector<std::string>;

TEST(WordHtmlInjectionTest, HostileValuesStayInsideTheirAttributes) {
  const std::string& h = kHostile;

  WordRunFormatting run;
  run.Color = run.UnderlineColor = run.Background = run.Border = run.Emphasis = run.UnderlineStyle = h;
  run.FontName = h;
  run.Underline = true;
  WordParagraphFormatting paragraph;
  paragraph.Shading = paragraph.BorderTop = paragraph.BorderBetween = paragraph.StyleId = h;
  paragraph.MarkFormatting = run;
  paragraph.TabStops = std::make_shared<const std::vector<WordTabStop>>(std::vector<WordTabStop>{{100, h, h}});

  WordTextBoxStyle box{.BorderColor = h, .Background = h, .ExtraCss = h};
  const WordPictureLayout layout{
      .WidthPt = 20, .HeightPt = 10, .Wrap = WordPictureWrap::Square,
      .Contour = WordPictureContour::FromWordUnits(WordPictureContour::ParsePairs("0 0 21600 0 0 21600"), 20, 10)};

  std::string html = "<!DOCTYPE html><html><head><style>";
  WordRunFormatting defaults;
  defaults.FontName = h;
  const std::string stylesheet = WordDocumentHtmlStylesheet::Build(defaults, true);
  // The sheet goes in unencoded because character references are not decoded inside a style
  // element. A '<' in it could close the element early, hence the separate check for that
  // character below.
  html += stylesheet;
  html += "</style></head><body>";
  WordHtmlText::AppendOpenTag(html, "p", paragraph.ToCss(h), h, true, std::nullopt);
  WordListLabelHtml::Append(html, h, h, WordListLabelHtml::kSuffixTab, paragraph, 720, WordListLabelAlignment::End,
                            false);
  // The run's CSS is written twice into one attribute, once relative to the paragraph mark's
  // formatting and once without a base, to cover both ways of calling ToCss. The false argument
  // yields dir="ltr", so the span is expected to have a dir attribute.
  WordHtmlText::AppendOpenTag(html, "span", run.ToCss(&paragraph.MarkFormatting, 0) + run.ToCss(nullptr, 0),
                              std::nullopt, false, std::nullopt);
  WordHtmlText::AppendEncoded(html, h);
  html += "</span></p>";
  // This only opens the box; the test writes the content and the closing tag itself.
  WordPictureHtml::OpenTextBox(html, layout, box, h);
  WordHtmlText::AppendEncoded(html, h);
  html += "</span>";
  WordPictureHtml::Append(html, layout, h);
  // Without a picture name the writer is expected to produce a span reading "[image]" in place of
  // an img element.
  WordPictureHtml::Append(html, layout, std::nullopt);
  html += "</body></html>";

  const std::vector<Element> elements = Parse(html);
  Names names;
  for (const Element& e : elements) names.push_back(e.Name);
  // An assertion rather than an expectation, because the indices below are only meaningful when
  // exactly these elements exist. A b or script element let through from the hostile text would
  // lengthen the list.
  ASSERT_EQ(names, (Names{"html", "head", "style", "body", "p", "span", "span", "span", "span", "img", "span"}))
      << html;

  EXPECT_EQ(elements[2].Text, stylesheet);  // the style element holds the whole sheet and nothing more
  EXPECT_EQ(stylesheet.find("<"), std::string::npos);

  const Element& p = elements[4];
  // A quote that ended a value early would add keys here, such as onmouseover.
  EXPECT_EQ(Keys(p), (Names{"class", "dir", "style"}));
  EXPECT_EQ(p.Attributes.at("class"), h);
  // The parser has already decoded the references, so the hostile text is compared in its raw
  // form.
  EXPECT_NE(p.Attributes.at("style").find("border-top:" + h + ";"), std::string::npos);
  EXPECT_NE(p.Attributes.at("style").find("font-family:'"), std::string::npos);

  const Element& label = elements[5];
  EXPECT_EQ(Keys(label), (Names{"class", "style"}));
  EXPECT_EQ(label.Attributes.at("class"), "list-marker");
  EXPECT_EQ(label.Attributes.at("style").substr(0, h.size()), h);
  EXPECT_EQ(elements[6].Text, h);  // the label inside its alignment box
  EXPECT_EQ(Keys(elements[6]), (Names{"style"}));

  const Element& span = elements[7];
  EXPECT_EQ(Keys(span), (Names{"dir", "style"}));
  EXPECT_EQ(span.Text, h);

  const Element& text_box = elements[8];
  EXPECT_EQ(Keys(text_box), (Names{"class", "style"}));
  EXPECT_EQ(text_box.Attributes.at("class"), h);
  const std::string& box_style = text_box.Attributes.at("style");
  EXPECT_NE(box_style.find("background:" + h + ";"), std::string::npos);
  // The extra CSS is expected last, so the style must end with the hostile text in full.
  EXPECT_EQ(box_style.substr(box_style.size() - h.size()), h);
  EXPECT_NE(box_style.find("shape-outside:polygon("), std::string::npos);
  EXPECT_EQ(text_box.Text, h);

  const Element& img = elements[9];
  EXPECT_EQ(Keys(img), (Names{"alt", "class", "data-word-picture", "decoding", "height", "loading", "style", "width"}));
  EXPECT_EQ(img.Attributes.at("data-word-picture"), h);
  EXPECT_EQ(Keys(elements[10]), (Names{"class", "style"}));
  EXPECT_EQ(elements[10].Text, "[image]");
}

TEST(WordHtmlInjectionTest, HighlightAndFontNamesCannotCarryCss) {
  // The semicolon after "yellow" is not a letter, so the whole name is refused instead of being
  // cut back to its valid start.
  EXPECT_EQ(WordHtmlText::HighlightCss("yellow;background:url(x)"), std::nullopt);
  const std::string font = WordHtmlText::CssFontName(kHostile);
  for (const char c : {'\'', '"', ';', '<', '>', '\n', '\r', '&', '\\'}) EXPECT_EQ(font.find(c), std::string::npos);
}

}  // namespace
}  // namespace orv::viewer
