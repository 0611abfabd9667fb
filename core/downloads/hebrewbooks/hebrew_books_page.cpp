/*
 * Parses a book page into a libxml2 tree and reads elements out of it by id through XPath. The
 * constructor builds the tree once; ElementText and TagText then run their own queries over it,
 * and ReadHebrewBookPage gathers their texts into a record. A page that gave no tree behaves like
 * one without the elements: every lookup yields "".
 */
#include "core/downloads/hebrewbooks/hebrew_books_page.h"

#include <libxml/HTMLparser.h>
#include <libxml/xpath.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <climits>

namespace orv::downloads {

// Owns the parsed tree. The pointer stays null when the page was too long or could not be parsed,
// and ElementById checks for that.
struct HebrewBookPageDocument::Doc {
  htmlDocPtr doc = nullptr;
  ~Doc() {
    if (doc) xmlFreeDoc(doc);
  }
};

namespace {

std::string NodeText(xmlNodePtr node) {
  // libxml2 hands out a fresh copy here, which the caller has to release with xmlFree.
  xmlChar* content = xmlNodeGetContent(node);
  if (!content) return "";
  std::string text(reinterpret_cast<const char*>(content));
  xmlFree(content);
  return text;
}

// The nodes an expression selects with `context` as its context node, in document order.
template <typename Fn>
void ForEachNode(htmlDocPtr doc, xmlNodePtr context, const char* expression, Fn&& fn) {
  xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
  if (!ctx) return;
  if (context) ctx->node = context;
  xmlXPathObjectPtr found = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression), ctx);
  // The node set can be null when nothing was selected. The nodes belong to the document, not to
  // the result, so ElementById may keep one after both objects are freed.
  if (found && found->nodesetval) {
    for (int i = 0; i < found->nodesetval->nodeNr; ++i) fn(found->nodesetval->nodeTab[i]);
  }
  if (found) xmlXPathFreeObject(found);
  xmlXPathFreeContext(ctx);
}

xmlNodePtr ElementById(htmlDocPtr doc, const std::string& id) {
  // The id is placed between apostrophes in the expression; one inside it would end the literal
  // early, so such an id counts as not found.
  if (!doc || id.find('\'') != std::string::npos) return nullptr;
  xmlNodePtr first = nullptr;
  const std::string expression = "//*[@id='" + id + "']";
  ForEachNode(doc, nullptr, expression.c_str(), [&](xmlNodePtr n) {
    // An id may occur twice in a page; the first element wins.
    if (!first && n->type == XML_ELEMENT_NODE) first = n;
  });
  return first;
}

}  // namespace

std::string TrimWhiteSpace(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    // U8_NEXT gives a negative value for an ill-formed sequence, which stops the trimming there
    // and keeps the bytes.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  // Stopping at begin keeps the length from going negative when the whole text is white space.
  while (end > begin) {
    std::int32_t prev = end;
    UChar32 c;
    U8_PREV(s, 0, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

HebrewBookPageDocument::HebrewBookPageDocument(std::string_view html) : doc_(std::make_unique<Doc>()) {
  // htmlReadMemory takes its length as an int.
  if (html.size() > static_cast<std::size_t>(INT_MAX)) return;
  doc_->doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                             HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
}

HebrewBookPageDocument::~HebrewBookPageDocument() = default;

std::string HebrewBookPageDocument::ElementText(const std::string& element_id) const {
  const xmlNodePtr element = ElementById(doc_->doc, element_id);
  if (!element) return "";
  std::string text = NodeText(element);
  for (char& c : text) {
    // Each line feed becomes one blank and runs are not collapsed: "A\n\nB" keeps two blanks
    // between the letters.
    if (c == '\n') c = ' ';
  }
  return TrimWhiteSpace(text);
}

std::string HebrewBookPageDocument::TagText(const std::string& element_id) const {
  const xmlNodePtr element = ElementById(doc_->doc, element_id);
  if (!element) return "";
  std::string joined;
  // The union returns a node once even if both halves match it. Only descendants are searched, so
  // the element's own class does not matter. A node's text includes that of nested tags.
  ForEachNode(doc_->doc, element, ".//span[@class='tag'] | .//*[contains(@class,'tag')]", [&](xmlNodePtr n) {
    const std::string text = TrimWhiteSpace(NodeText(n));
    if (text.empty()) return;
    if (!joined.empty()) joined += ';';
    joined += text;
  });
  return joined;
}

std::optional<schema::HebrewBook> ReadHebrewBookPage(std::int32_t id, std::string_view html) {
  const HebrewBookPageDocument page(html);
  schema::HebrewBook book;
  book.Id = id;
  book.Title = page.ElementText("cpMstr_lblHebSefername");
  book.Author = page.ElementText("cpMstr_lblHebAuth");
  book.PrintingPlace = page.ElementText("cpMstr_lblHebPlace");
  book.PrintingYear = page.ElementText("cpMstr_lblHebDate");
  const std::string pages = page.ElementText("cpMstr_lblPages");
  book.Categories = page.TagText("cpMstr_pnltag");
  // The raw page text takes part here, so a page whose only content is an unreadable page count is
  // still a book, just without Pages.
  if (book.Title->empty() && book.Author->empty() && book.PrintingPlace->empty() && book.PrintingYear->empty() &&
      pages.empty() && book.Categories->empty()) {
    return std::nullopt;
  }
  // An optional sign, digits and white space around them, as an invariant integer reads.
  const std::string digits = TrimWhiteSpace(pages);
  std::string_view v = digits;
  // from_chars accepts a minus but no plus, so the plus is removed first: "+12" reads as 12.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  std::int32_t n = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // The whole text must be consumed: "12 p" stops at the blank and leaves Pages unset, as does
  // 3000000000, which overflows 32 bits.
  if (!v.empty() && ec == std::errc() && end == v.data() + v.size()) book.Pages = n;
  return book;
}

}  // namespace orv::downloads
