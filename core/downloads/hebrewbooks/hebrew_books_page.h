#pragma once
// Reading a HebrewBooks book page: the texts of its labelled elements and its tags. Pages are parsed leniently
// (broken markup is recovered, nothing is fetched, nothing is printed).
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "schema/hebrew_books_records.h"

namespace orv::downloads {

class HebrewBookPageDocument {
 public:
  explicit HebrewBookPageDocument(std::string_view html);
  ~HebrewBookPageDocument();
  HebrewBookPageDocument(const HebrewBookPageDocument&) = delete;
  HebrewBookPageDocument& operator=(const HebrewBookPageDocument&) = delete;

  // The element's inner text, line feeds as spaces, trimmed; "" when there is no such element.
  std::string ElementText(const std::string& element_id) const;
  // The inner texts of the tags under the element (nodes of class "tag", or whose class contains "tag"), in
  // document order, each node once, trimmed, the non-empty ones joined by ";".
  std::string TagText(const std::string& element_id) const;

 private:
  struct Doc;
  std::unique_ptr<Doc> doc_;
};

// The book of a page, or none when its six elements are all empty. Pages is set only when its text is a
// 32-bit integer.
std::optional<schema::HebrewBook> ReadHebrewBookPage(std::int32_t id, std::string_view html);

// Trims Unicode white space at both ends.
std::string TrimWhiteSpace(std::string_view text);

}  // namespace orv::downloads
