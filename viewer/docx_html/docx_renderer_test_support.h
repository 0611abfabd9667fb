#pragma once
// The block renderer's test bench: one renderer over a styles and a settings part, rendering blocks written as
// WordprocessingML, with the run and paragraph writers the renderer tests share.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/memory_read_stream.h"
#include "viewer/core/word_document_xml.h"
#include "viewer/docx_html/docx_block_html_renderer.h"

namespace orv::viewer {
namespace {

const std::string kNs =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"";

inline WordXmlDocument Load(const std::string& xml) {
  auto doc = WordDocumentXml::LoadPartKeepingContentBeforeFirstError(
      [&] { return std::make_unique<testing::MemoryReadStream>(std::vector<std::uint8_t>(xml.begin(), xml.end())); });
  EXPECT_TRUE(doc.has_value()) << xml;
  return std::move(*doc);
}

// One renderer over a styles part and a settings part (their inner XML), rendering blocks written in a body.
class Renderer {
 public:
  explicit Renderer(const std::string& styles = "", const std::string& settings = "",
                    DocxBlockHtmlRenderer::PictureSource pictures = {})
      : settings_(Load("<w:settings " + kNs + ">" + settings + "</w:settings>")),
        compatibility_(settings_.Root()),
        cascade_(Load("<w:styles " + kNs + ">" + styles + "</w:styles>"), nullptr) {
    cascade_.SetCompatibility(compatibility_);
    links_["rIdWeb"] = "https://example.org/page";
    renderer_ = std::make_unique<DocxBlockHtmlRenderer>(
        cascade_,
        [](WordDocumentNoteKind kind, std::int32_t id) -> std::optional<std::pair<std::string, std::int32_t>> {
          if (id == 7) return std::pair<std::string, std::int32_t>(kind == WordDocumentNoteKind::Endnote ? "i" : "3", 3);
          return std::nullopt;
        },
        links_, links_, links_, std::move(pictures));
  }

  // The blocks of a body, kept alive for the contexts that point into them.
  const std::vector<const WordXmlElement*>& Body(const std::string& blocks) {
    body_ = Load("<w:body " + kNs + ">" + blocks + "</w:body>");
    elements_.clear();
    for (const WordXmlElement& e : body_.Root()->Elements()) elements_.push_back(&e);
    return elements_;
  }

  // The first block of the body, rendered alone.
  std::string Html(const std::string& block, const DocxListLabel* label = nullptr, DocxBlockContext context = {}) {
    return renderer_->Render(*Body(block)[0], label, std::nullopt, std::move(context));
  }
  std::string Note(const std::string& inner) {
    note_ = Load("<w:footnote " + kNs + " w:id=\"1\">" + inner + "</w:footnote>");
    return renderer_->RenderNote(*note_.Root(), false, "4");
  }
  DocxBlockHtmlRenderer& Get() { return *renderer_; }

 private:
  WordXmlDocument settings_;
  DocxCompatibilitySettings compatibility_;
  DocxStyleCascade cascade_;
  DocxBlockHtmlRenderer::TargetMap links_;
  std::unique_ptr<DocxBlockHtmlRenderer> renderer_;
  WordXmlDocument body_, note_;
  std::vector<const WordXmlElement*> elements_;
};

inline std::string P(const std::string& inner, const std::string& pPr = "") {
  return "<w:p>" + (pPr.empty() ? "" : "<w:pPr>" + pPr + "</w:pPr>") + inner + "</w:p>";
}
inline std::string R(const std::string& text, const std::string& rPr = "") {
  return "<w:r>" + (rPr.empty() ? "" : "<w:rPr>" + rPr + "</w:rPr>") + "<w:t xml:space=\"preserve\">" + text +
         "</w:t></w:r>";
}
const std::string kLink =
    "<a class=\"link\" href=\"https://example.org/page\" rel=\"noopener noreferrer\" target=\"_blank\">";
const std::string kDeletedMark = "<w:rPr><w:del w:id=\"1\" w:author=\"a\"/></w:rPr>";
inline std::string Compat(int mode) {
  return "<w:compat><w:compatSetting w:name=\"compatibilityMode\" w:uri=\"http://schemas.microsoft.com/office/word\" "
         "w:val=\"" + std::to_string(mode) + "\"/></w:compat>";
}
inline std::string Cell(const std::string& blocks) {
  return "<w:tbl><w:tr><w:tc><w:tcPr/>" + blocks + "</w:tc></w:tr></w:tbl>";
}
// The HTML of Cell around the cell's content.
inline std::string CellHtml(const std::string& content) {
  return "<table dir=\"ltr\" style=\"margin-inline-end:auto;\"><tr><td>" + content + "</td></tr></table>";
}

// The first element of `xml`, kept alive with its document.
struct Element {
  explicit Element(const std::string& xml) : doc(Load("<w:root " + kNs + ">" + xml + "</w:root>")) {}
  const WordXmlElement* get() const { return doc.Root()->FirstElement(); }
  WordXmlDocument doc;
};

}  // namespace
}  // namespace orv::viewer
