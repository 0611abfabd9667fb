// Arbitrary bytes into the book-page reader: the labelled elements' texts, the tags and the rule that a page
// without any of the six texts is no book. No crash, no undefined behaviour; every text is trimmed and free of
// line feeds where the reader promises it. (A tag's own text may hold the ";" that joins tags, so the joined text
// is not checked for it.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/downloads/hebrewbooks/hebrew_books_page.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv::downloads;
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  const HebrewBookPageDocument page(html);
  const std::string title = page.ElementText("cpMstr_lblHebSefername");
  if (title.find('\n') != std::string::npos || title != TrimWhiteSpace(title)) std::abort();
  const std::string tags = page.TagText("cpMstr_pnltag");
  if (tags != TrimWhiteSpace(tags)) std::abort();
  const auto book = ReadHebrewBookPage(7, html);
  if (book && book->Id != 7) std::abort();
  if (!book && (!title.empty() || !tags.empty())) std::abort();
  return 0;
}
