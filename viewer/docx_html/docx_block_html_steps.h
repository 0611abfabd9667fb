#pragma once
// Internal to the block renderer's sources: the step frame every producer derives from and the name helpers of
// the WordprocessingML main namespace.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "viewer/core/word_xml_element.h"
#include "viewer/docx_html/docx_block_html_renderer.h"
#include "viewer/docx_html/docx_namespaces.h"

namespace orv::viewer {

// A producer that resumes where it yielded: Resume writes up to its next child and returns that child's frame,
// or null once the producer is done (after writing its closing HTML).
class DocxBlockHtmlRenderer::Step {
 public:
  explicit Step(DocxBlockHtmlRenderer& renderer) : r_(renderer) {}
  virtual ~Step() = default;
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;

  virtual std::unique_ptr<Step> Resume() = 0;

 protected:
  std::string& Out() { return *r_.out_; }
  DocxBlockHtmlRenderer& r_;
};

namespace docx_render {

inline constexpr std::string_view kW = DocxNamespaces::kWordprocessingMl;
inline constexpr std::string_view kRelationships =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

inline bool IsW(const WordXmlElement* e, std::string_view local) { return e != nullptr && e->Is(kW, local); }
inline const WordXmlElement* ChildW(const WordXmlElement* e, std::string_view local) {
  return e != nullptr ? e->FirstElement(kW, local) : nullptr;
}
inline std::optional<std::string_view> AttrW(const WordXmlElement* e, std::string_view local) {
  return e != nullptr ? e->AttributeValue(kW, local) : std::nullopt;
}
// The children of `parent` of that local name in document order, those wrapped in content controls
// (w:sdt/w:sdtContent) or custom XML (w:customXml) taken in place of their wrappers, however deeply wrapped: the
// rows of a table and the cells of a row. Walks without recursion.
inline std::vector<const WordXmlElement*> UnwrappedChildrenW(const WordXmlElement& parent, std::string_view local) {
  using Range = WordXmlElement::ElementRange;
  std::vector<const WordXmlElement*> out;
  std::vector<std::pair<Range::iterator, Range::iterator>> open{{parent.Elements().begin(), parent.Elements().end()}};
  while (!open.empty()) {
    auto& [at, end] = open.back();
    if (at == end) {
      open.pop_back();
      continue;
    }
    const WordXmlElement& e = *at++;
    const WordXmlElement* content = e.Is(kW, "sdt") ? ChildW(&e, "sdtContent") : e.Is(kW, "customXml") ? &e : nullptr;
    if (e.Is(kW, local)) {
      out.push_back(&e);
    } else if (content != nullptr) {
      open.emplace_back(content->Elements().begin(), content->Elements().end());
    }
  }
  return out;
}
// The first child of that local name in any namespace.
inline const WordXmlElement* ChildNamed(const WordXmlElement& e, std::string_view local) {
  for (const WordXmlElement& child : e.Elements()) {
    if (child.LocalName() == local) return &child;
  }
  return nullptr;
}

}  // namespace docx_render
}  // namespace orv::viewer
