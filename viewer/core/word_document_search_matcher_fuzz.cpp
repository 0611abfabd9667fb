// Feeds arbitrary bytes to the matcher as rendered HTML, raw UTF-8 and UTF-16 text, with a query taken from the
// input's head: no crash, no read outside the input, the state inside the needle, at most one hit per unit, and
// on well-formed UTF-8 the byte feed and the UTF-16 feed count alike.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "base/utf.h"
#include "viewer/core/word_document_search_matcher.h"

namespace {

void Check(const orv::viewer::WordDocumentSearchMatcher& m, std::size_t units) {
  if (m.NeedleLength() > 0 && (m.State < 0 || m.State >= m.NeedleLength())) std::abort();
  if (m.HitCount < 0 || static_cast<std::size_t>(m.HitCount) > units) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using orv::viewer::WordDocumentSearchMatcher;
  if (size == 0) return 0;
  const std::size_t query_length = std::min<std::size_t>(data[0] % 16, size - 1);
  const std::string_view query(reinterpret_cast<const char*>(data + 1), query_length);
  const std::string_view text(reinterpret_cast<const char*>(data + 1 + query_length), size - 1 - query_length);
  const orv::viewer::WordDocumentSearchOptions options{(data[0] & 0x80) != 0, true};

  WordDocumentSearchMatcher html(query, options);
  html.FeedHtml(text);
  Check(html, 2 * text.size());

  WordDocumentSearchMatcher bytes(query, options);
  bytes.FeedUtf8(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  Check(bytes, 2 * text.size());

  WordDocumentSearchMatcher units(query, options);
  const std::u16string utf16 = orv::base::Utf8ToUtf16(text);
  units.Feed(utf16);
  Check(units, utf16.size());
  if (orv::base::IsValidUtf8(text) && units.HitCount != bytes.HitCount) std::abort();
  return 0;
}
