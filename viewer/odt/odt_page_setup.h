#pragma once
// The text width and left column offset in twips of every master page of a document, from its page layouts; the
// defaults 9360 and -1 (unknown) stand where no master page applies; and whether the page of the default master
// page ("Standard", else the first) is written right to left, the direction that paragraphs and tables whose
// writing mode is "page" take. Built once per document, read-only after.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orv::viewer {

class WordXmlReader;

class OdtPageSetup {
 public:
  static constexpr std::int32_t kDefaultTextWidth = 9360;

  // Empty maps, 9360 and -1: a package without styles.xml.
  static const OdtPageSetup& Default();

  // Walks the elements of the reader's input up to the office body; an XML fault ends the walk, keeping what was
  // collected. Other errors pass through.
  static OdtPageSetup Read(WordXmlReader& reader);

  std::optional<std::int32_t> TextWidthOfMasterPage(const std::string& name) const;
  std::optional<std::int32_t> ColumnLeftOfMasterPage(const std::string& name) const;

  std::map<std::string, std::int32_t> TextWidthByMasterPage;
  std::map<std::string, std::int32_t> ColumnLeftByMasterPage;
  std::int32_t DefaultTextWidth = kDefaultTextWidth;
  std::int32_t DefaultColumnLeft = -1;
  bool DefaultRightToLeft = false;

  // The working state of one read: page layouts as they pass, master pages in document order.
  class Collector {
   public:
    // For each element node of the walk.
    void Visit(const WordXmlReader& reader);
    OdtPageSetup Finish() const;

   private:
    std::map<std::string, std::int32_t> page_layout_widths_;
    std::map<std::string, std::int32_t> page_layout_column_lefts_;
    std::map<std::string, bool> page_layout_right_to_left_;
    std::vector<std::pair<std::string, std::string>> master_pages_;
    std::optional<std::string> current_layout_;
    bool layout_open_ = false;
    int current_layout_depth_ = -1;
  };
};

}  // namespace orv::viewer
