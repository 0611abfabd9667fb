#include "viewer/docx_html/docx_note_number_formats.h"

#include "viewer/docx_html/docx_namespaces.h"

namespace orv::viewer {
namespace {

constexpr std::string_view kW = DocxNamespaces::kWordprocessingMl;

void ReadFormat(const WordXmlElement& root, std::string_view properties, std::string& format) {
  const WordXmlElement* pr = root.FirstElement(kW, properties);
  const WordXmlElement* num_fmt = pr != nullptr ? pr->FirstElement(kW, "numFmt") : nullptr;
  if (num_fmt == nullptr) return;
  if (const auto val = num_fmt->AttributeValue(kW, "val")) format = std::string(*val);
}

}  // namespace

DocxNoteNumberFormats::DocxNoteNumberFormats(const WordXmlElement* settings_root) {
  if (settings_root == nullptr) return;
  ReadFormat(*settings_root, "footnotePr", footnote_format_);
  ReadFormat(*settings_root, "endnotePr", endnote_format_);
}

}  // namespace orv::viewer
