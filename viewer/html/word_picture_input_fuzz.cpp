// Feeds arbitrary bytes to the readers of document-given picture data: the header sizes, the wrap polygon texts
// with their scaling and CSS, and the length texts of the page setup. None may crash or read outside its input,
// and the polygon CSS stays bounded (at most 2001 sampled lines) however many points come in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "viewer/core/word_document_page_setup.h"
#include "viewer/html/word_picture_contour.h"
#include "viewer/html/word_picture_size.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv::viewer;
  WordPictureSize::Read(std::span<const std::uint8_t>(data, size));

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto points = WordPictureContour::ParsePairs(text);
  // The first two numbers stand for a size, so that odd sizes (tiny, huge, negative) are reached too.
  const double width = points && points->size() > 3 ? (*points)[0].X : 100;
  const double height = points && points->size() > 3 ? (*points)[0].Y : 50;
  const auto polygons = WordPictureContour::FromWordUnits(points, width, height);
  for (const bool left : {true, false}) {
    const auto css = WordPictureContour::ShapeOutsideCss(polygons, width, height, left, 3);
    if (css && css->size() > 2003 * 700 + 256) std::abort();  // two numbers of at most 309 digits a point
  }

  WordDocumentPageSetup::ParseTwips(text);
  return 0;
}
