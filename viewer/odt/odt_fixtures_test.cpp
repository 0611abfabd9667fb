// The office suite's own documents (testing/odt/fixtures, made by scripts/make-odt-fixtures from the .fodt sources
// beside them): every block of the saved package and of its flat source renders as XHTML, and the text of the blocks,
// list labels and note citations included, equals the suite's text export of the same source.
#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "base/utf.h"
#include "testing/temp_dir.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/odt/odt_test_xhtml.h"
#include "viewer/odt/odt_windowed_document.h"

namespace orv::viewer {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(ORV_SOURCE_DIR) / "testing/odt/fixtures";

std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool IsBlockElement(std::string_view name) {
  for (const std::string_view block : {"p", "h1", "h2", "h3", "h4", "h5", "h6", "li", "td", "th", "tr", "div",
                                       "br", "table", "ul", "ol"}) {
    if (name == block) return true;
  }
  return false;
}

// The text a reader sees: element text in order, block elements apart, a list label apart from its paragraph.
void AppendText(const xmlNode* node, std::string& out) {
  for (const xmlNode* n = node; n != nullptr; n = n->next) {
    if (n->type == XML_TEXT_NODE) {
      out += reinterpret_cast<const char*>(n->content);
      continue;
    }
    if (n->type != XML_ELEMENT_NODE) continue;
    const std::string_view name = reinterpret_cast<const char*>(n->name);
    if (IsBlockElement(name)) out += '\n';
    AppendText(n->children, out);
    xmlChar* cls = xmlGetProp(n, reinterpret_cast<const xmlChar*>("class"));
    if (cls != nullptr && std::string_view(reinterpret_cast<const char*>(cls)) == "list-marker") out += ' ';
    xmlFree(cls);
    if (IsBlockElement(name)) out += '\n';
  }
}

std::string TextOf(const std::vector<std::string>& fragments) {
  std::string all = "<root>";
  for (const std::string& fragment : fragments) all += fragment;
  all += "</root>";
  xmlDocPtr xml = xmlReadMemory(all.data(), static_cast<int>(all.size()), nullptr, "UTF-8", XML_PARSE_NONET);
  if (xml == nullptr) return "(not XML)";
  std::string text;
  AppendText(xmlDocGetRootElement(xml)->children, text);
  xmlFreeDoc(xml);
  return text;
}

// White space runs become one space; the byte-order mark goes.
std::string Normalize(std::string_view utf8) {
  std::u16string out;
  bool space = false;
  for (const char16_t c : base::Utf8ToUtf16(utf8)) {
    if (c == 0xFEFF) continue;
    if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0xA0) {
      space = !out.empty();
      continue;
    }
    if (space) out.push_back(u' ');
    space = false;
    out.push_back(c);
  }
  return base::Utf16ToUtf8(out);
}

TEST(OdtFixturesTest, BlocksReadAsTheSuitesTextExport) {
  WordDocumentIndexCache::SetDefaultLimits({.Enabled = false});
  testing::TempDir dir;
  WordIndexPolicy policy;
  policy.IndexFolder = (dir.path() / "cache").string();
  int fixtures = 0;
  for (const auto& entry : fs::directory_iterator(kFixtures)) {
    const bool flat = entry.path().extension() == ".fodt";
    if (!flat && entry.path().extension() != ".odt") continue;
    ++fixtures;
    SCOPED_TRACE(entry.path().filename().string());
    auto document = OdtWindowedDocument::Open(entry.path().string(), flat, &policy, nullptr, {});
    ASSERT_TRUE(document->IsIndexComplete());
    std::vector<std::string> html;
    for (const auto& block : document->RenderBlocks(0, document->BlockCount())) html.push_back(block.Html);
    ASSERT_EQ(static_cast<std::int32_t>(html.size()), document->BlockCount());
    EXPECT_TRUE(odt_test::IsWellFormed(html));
    fs::path txt = entry.path();
    txt.replace_extension(".txt");
    EXPECT_EQ(Normalize(TextOf(html)), Normalize(Slurp(txt)));
  }
  EXPECT_GE(fixtures, 4);
  WordDocumentIndexCache::SetDefaultLimits({});
}

}  // namespace
}  // namespace orv::viewer
