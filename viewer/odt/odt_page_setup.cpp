/*
 * Turns the page layouts and master pages of an OpenDocument stream into text widths, column
 * offsets and a default writing direction. Read passes elements to a Collector, which keeps
 * layouts by name and master pages as pairs of names. Finish joins the two after the walk, so a
 * master page may come before the layout it names. The lookups return nullopt for a name without
 * an entry, which leaves the choice of a default to the caller.
 */
#include "viewer/odt/odt_page_setup.h"

#include <algorithm>

#include "base/errors.h"
#include "viewer/core/word_document_page_setup.h"
#include "viewer/core/word_xml_reader.h"
#include "viewer/odt/odt_namespaces.h"

namespace orv::viewer {

const OdtPageSetup& OdtPageSetup::Default() {
  static const OdtPageSetup instance;
  return instance;
}

OdtPageSetup OdtPageSetup::Read(WordXmlReader& reader) {
  Collector collector;
  try {
    while (reader.Read()) {
      if (reader.NodeType() != WordXmlNodeType::Element) continue;
      if (reader.NamespaceUri() == odt_ns::kOffice && reader.LocalName() == "body") break;
      collector.Visit(reader);
    }
  } catch (const base::XmlError&) {
    // A damaged styles part keeps the layouts read before the fault.
  }
  return collector.Finish();
}

std::optional<std::int32_t> OdtPageSetup::TextWidthOfMasterPage(const std::string& name) const {
  const auto it = TextWidthByMasterPage.find(name);
  if (it == TextWidthByMasterPage.end()) return std::nullopt;
  return it->second;
}

std::optional<std::int32_t> OdtPageSetup::ColumnLeftOfMasterPage(const std::string& name) const {
  const auto it = ColumnLeftByMasterPage.find(name);
  if (it == ColumnLeftByMasterPage.end()) return std::nullopt;
  return it->second;
}

void OdtPageSetup::Collector::Visit(const WordXmlReader& reader) {
  if (reader.NamespaceUri() != odt_ns::kStyle) return;
  const int depth = reader.Depth();
  // No end tags are seen here, so depth tells when a layout has closed: with the layout at depth
  // 3, a style element at depth 3 or less lies outside it.
  if (layout_open_ && depth <= current_layout_depth_) {
    layout_open_ = false;
    current_layout_.reset();
  }
  const std::string_view name = reader.LocalName();
  if (name == "page-layout") {
    const auto layout = reader.Attribute(odt_ns::kStyle, "name");
    current_layout_ = layout ? std::optional<std::string>(*layout) : std::nullopt;
    layout_open_ = true;
    current_layout_depth_ = depth;
  } else if (name == "page-layout-properties") {
    // Accepts a direct child of the open layout and nothing deeper: for a layout at depth 3,
    // properties at depth 4 count and those at depth 5 do not.
    if (!layout_open_ || depth != current_layout_depth_ + 1) return;
    auto twips = [&](std::string_view ns, std::string_view local) {
      return WordDocumentPageSetup::ParseTwips(reader.Attribute(ns, local));
    };
    const auto page_width = twips(odt_ns::kFo, "page-width");
    const auto margin = twips(odt_ns::kFo, "margin");
    // A side's own margin wins over the shorthand, and the shorthand over 0.
    const std::int32_t left = twips(odt_ns::kFo, "margin-left").value_or(margin.value_or(0));
    const std::int32_t right = twips(odt_ns::kFo, "margin-right").value_or(margin.value_or(0));
    const std::int32_t gutter = twips(odt_ns::kLoext, "margin-gutter").value_or(0);
    // A layout without a name is kept under the empty name, where no master page finds it.
    const std::string key = current_layout_.value_or(std::string());
    page_layout_widths_[key] =
        page_width ? WordDocumentPageSetup::TextWidth(*page_width, left, right, gutter) : kDefaultTextWidth;
    const auto mode = reader.Attribute(odt_ns::kStyle, "writing-mode");
    // A missing attribute equals neither string, so such a layout counts as left to right.
    page_layout_right_to_left_[key] = mode == "rl-tb" || mode == "rl";
    if (page_width) {
      // Negative parts count as 0 and the sum is taken in 64 bits before the clamp: left 1134 and
      // gutter 200 give 1334, left -300 and gutter 200 give 200.
      const std::int64_t column = std::int64_t{std::max(left, 0)} + std::max(gutter, 0);
      page_layout_column_lefts_[key] = static_cast<std::int32_t>(std::min<std::int64_t>(column, INT32_MAX));
    }
  } else if (name == "master-page") {
    const auto master = reader.Attribute(odt_ns::kStyle, "name");
    const auto layout = reader.Attribute(odt_ns::kStyle, "page-layout-name");
    if (master && layout) master_pages_.emplace_back(std::string(*master), std::string(*layout));
  }
}

OdtPageSetup OdtPageSetup::Collector::Finish() const {
  OdtPageSetup setup;
  for (const auto& [master, layout] : master_pages_) {
    if (const auto it = page_layout_widths_.find(layout); it != page_layout_widths_.end())
      setup.TextWidthByMasterPage.emplace(master, it->second);  // emplace keeps the first of a name
    if (const auto it = page_layout_column_lefts_.find(layout); it != page_layout_column_lefts_.end())
      setup.ColumnLeftByMasterPage.emplace(master, it->second);
  }
  std::optional<std::string> chosen;
  // "Standard" qualifies when its layout gave a width. Otherwise the first master page is chosen
  // even if its own layout is unknown, and the defaults then stay in place.
  if (setup.TextWidthByMasterPage.contains("Standard")) {
    chosen = "Standard";
  } else if (!master_pages_.empty()) {
    chosen = master_pages_.front().first;
  }
  if (chosen) {
    if (const auto width = setup.TextWidthOfMasterPage(*chosen)) setup.DefaultTextWidth = *width;
    if (const auto column = setup.ColumnLeftOfMasterPage(*chosen)) setup.DefaultColumnLeft = *column;
    for (const auto& [master, layout] : master_pages_) {
      if (master != *chosen) continue;
      if (const auto it = page_layout_right_to_left_.find(layout); it != page_layout_right_to_left_.end())
        setup.DefaultRightToLeft = it->second;
      break;
    }
  }
  return setup;
}

}  // namespace orv::viewer
