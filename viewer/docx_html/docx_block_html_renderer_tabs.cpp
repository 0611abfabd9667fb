// Word layouts HTML has no rule for: the end-aligned last tab drawn as a leader, justified lines that end in a
// manual break, and which texts stand at a paragraph's end.
#include "base/utf.h"
#include "viewer/docx_html/docx_block_html_renderer.h"
#include "viewer/docx_html/docx_block_html_steps.h"
#include "viewer/fields/word_field_text.h"
#include "viewer/html/word_html_text.h"

namespace orv::viewer {

using namespace docx_render;

namespace {

// Stands in for a leader tab or justified break once written: still set (the closing tags follow) but equal to
// no element of any document.
const WordXmlElement* ConsumedMarker() {
  static const WordXmlElement marker;
  return &marker;
}

// A tab or break of the paragraph itself: in a run whose nearest paragraph, deletion, move or ruby above is the
// paragraph (not deleted content, ruby, or a text box's paragraph).
bool BelongsDirectly(const WordXmlElement& e, const WordXmlElement& paragraph) {
  const WordXmlElement* run = e.Parent();
  if (!IsW(run, "r")) return false;
  for (const WordXmlElement* a = run->Parent(); a != nullptr; a = a->Parent()) {
    if (IsW(a, "p") || IsW(a, "del") || IsW(a, "moveFrom") || IsW(a, "ruby")) return a == &paragraph;
  }
  return false;
}

bool IsBlank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::int32_t cp = base::DecodeUtf8(text, i);
    if (cp < 0 || !field_text::IsWhiteSpace(static_cast<char32_t>(cp))) return false;
  }
  return true;
}

bool EndsTrailingWalk(std::string_view local) {
  static constexpr std::string_view kVisible[] = {"br",      "cr",     "sym",    "tab",
                                                  "pict",    "ptab",   "object", "drawing",
                                                  "noBreakHyphen", "endnoteReference", "footnoteReference"};
  for (const std::string_view v : kVisible) {
    if (local == v) return true;
  }
  return false;
}

}  // namespace

DocxBlockHtmlRenderer::LeaderTab DocxBlockHtmlRenderer::FindEndAlignedLastTab(const WordXmlElement& paragraph,
                                                                              const std::vector<WordTabStop>& stops,
                                                                              std::int32_t start_indent_twips) {
  const WordXmlElement* candidate = nullptr;
  for (const WordXmlElement& e : paragraph.Descendants()) {
    if ((e.Is(kW, "tab") || e.Is(kW, "ptab")) && BelongsDirectly(e, paragraph)) candidate = &e;
  }
  if (candidate == nullptr) return {};
  if (candidate->Is(kW, "ptab")) {
    if (candidate->AttributeValue(kW, "alignment") != "right") return {};
    return {candidate, WordTabLayout::EndAligned(candidate->AttributeValue(kW, "leader").value_or("none"))};
  }
  WordTabLayout layout = WordTabLayout::ForStops(stops, start_indent_twips);
  if (!layout.IsLaidOut()) return {};
  return {candidate, std::move(layout)};
}

const WordXmlElement* DocxBlockHtmlRenderer::LastManualBreak(const WordXmlElement& paragraph) {
  const WordXmlElement* last = nullptr;
  for (const WordXmlElement& e : paragraph.Descendants()) {
    bool manual = e.Is(kW, "cr");
    if (e.Is(kW, "br")) {
      const std::optional<std::string_view> type = e.AttributeValue(kW, "type");
      manual = !type || *type == "textWrapping";
    }
    if (manual && BelongsDirectly(e, paragraph)) last = &e;
  }
  return last;
}

void DocxBlockHtmlRenderer::CloseWrappers() {
  for (auto it = open_wrappers_.rbegin(); it != open_wrappers_.rend(); ++it) *out_ += it->Close;
}

void DocxBlockHtmlRenderer::ReopenWrappers() {
  for (const Wrapper& w : open_wrappers_) *out_ += w.Open;
}

void DocxBlockHtmlRenderer::AppendLeaderTab() {
  CloseWrappers();
  tab_layout_.AppendTab(*out_);
  ReopenWrappers();
  end_aligned_tab_ = ConsumedMarker();
  decimal_pending_ = tab_layout_.LayoutKind() == WordTabLayout::Kind::Decimal;
}

void DocxBlockHtmlRenderer::AppendJustifiedBreak() {
  CloseWrappers();
  *out_ += "</span><span class=\"after-justified-lines\" style=\"display:block;text-indent:0\">";
  ReopenWrappers();
  justified_break_ = ConsumedMarker();
}

bool DocxBlockHtmlRenderer::IsInParagraphEnd(const WordXmlElement& text) {
  const WordXmlElement* paragraph = text.Parent();
  while (paragraph != nullptr && !paragraph->Is(kW, "p")) paragraph = paragraph->Parent();
  if (paragraph == nullptr) return false;
  if (paragraph != paragraph_end_cache_) {
    paragraph_end_cache_ = paragraph;
    trailing_texts_.clear();
    // Backwards, depth first: the last child first.
    std::vector<const WordXmlElement*> stack;
    for (const WordXmlElement& child : paragraph->Elements()) stack.push_back(&child);
    while (!stack.empty()) {
      const WordXmlElement* e = stack.back();
      stack.pop_back();
      const std::string_view local = e->LocalName();
      if (e->NamespaceUri() == kW && (local == "del" || local == "moveFrom" || local == "rPr" || local == "pPr" ||
                                      local == "instrText")) {
        continue;
      }
      if (local == "t") {
        trailing_texts_.insert(e);
        if (!IsBlank(e->Value())) break;
        continue;
      }
      if (EndsTrailingWalk(local)) break;
      for (const WordXmlElement& child : e->Elements()) stack.push_back(&child);
    }
  }
  return trailing_texts_.contains(&text);
}

}  // namespace orv::viewer
