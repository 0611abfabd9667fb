// Arbitrary bytes as a piece of body blocks for the search-text scanner (blocks counted and not) and as one note
// for the note scanner, with a fixed query: no crash, no read outside the input, results in their bounds; and when
// the scanner walks the bytes as one block to the end, its hits are those of the tree walk over the same bytes
// wherever the XML parser reads them as the scanner does (valid UTF-8 without control characters).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "base/utf.h"
#include "viewer/docx/docx_search_fields.h"
#include "viewer/docx/docx_search_text_scanner.h"
#include "viewer/docx/word_xml_search_text.h"

namespace {

using orv::viewer::DocxNoteSearchTextScanner;
using orv::viewer::DocxSearchFields;
using orv::viewer::DocxSearchTextScanner;
using orv::viewer::WordDocumentSearchMatcher;

const std::string kRoot =
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
    "xmlns:v=\"urn:schemas-microsoft-com:vml\">";
constexpr const char* kQuery = "ab c";

// What both readers take alike: valid UTF-8, and no character the XML parser drops or refuses.
bool Comparable(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!orv::base::IsValidUtf8(text)) return false;
  for (const std::uint8_t b : bytes) {
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') return false;
  }
  // "&#1;" and the like: a reference to a character XML forbids is taken by one reader and not the other.
  return text.find("&#") == std::string_view::npos && text.find("\xEF\xBF\xBE") == std::string_view::npos &&
         text.find("\xEF\xBF\xBF") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  static DocxSearchTextScanner scanner(kRoot);
  static DocxNoteSearchTextScanner notes(kRoot);
  static const orv::viewer::docx::WordXmlSearchText tree(kRoot);

  // One block, fields tracked.
  DocxSearchFields fields(nullptr, true);
  scanner.Fields = &fields;
  WordDocumentSearchMatcher matcher(kQuery);
  std::int64_t position = -1;
  const int status = scanner.Scan(bytes, matcher, 0, 1, nullptr, position);
  if (status != DocxSearchTextScanner::kConsumed && status != DocxSearchTextScanner::kFailed) std::abort();
  if (status == DocxSearchTextScanner::kConsumed && position != static_cast<std::int64_t>(size)) std::abort();
  if (matcher.HitCount < 0) std::abort();
  if (status == DocxSearchTextScanner::kConsumed && Comparable(bytes)) {
    DocxSearchFields tree_fields(nullptr, true);
    WordDocumentSearchMatcher tree_matcher(kQuery);
    bool parsed = true;
    try {
      tree.FeedOoxml(bytes, 0, size, tree_matcher, nullptr, &tree_fields);
    } catch (const std::exception&) {
      parsed = false;
    }
    if (parsed && tree_matcher.HitCount != matcher.HitCount) std::abort();
  }

  // The same bytes read in steps, as a block too large to be read whole: the same answer.
  {
    DocxSearchFields streamed_fields(nullptr, true);
    scanner.Fields = &streamed_fields;
    WordDocumentSearchMatcher streamed(kQuery);
    std::size_t at = 0;
    const DocxSearchTextScanner::Reader read = [&](std::span<std::uint8_t> into) {
      const std::size_t n = std::min(into.size(), size - at);
      std::copy_n(data + at, n, into.data());
      at += n;
      return n;
    };
    const std::size_t step = 1 + (size > 0 ? data[0] % 16 : 0);
    const int streamed_status = scanner.ScanStream(read, streamed, 0, step);
    if (streamed_status != status) std::abort();
    if (status == DocxSearchTextScanner::kConsumed && streamed.HitCount != matcher.HitCount) std::abort();
  }

  // Blocks counted: every block end reported once, in order, inside the bytes.
  for (const std::int32_t end : {1, 3, std::numeric_limits<std::int32_t>::max()}) {
    DocxSearchFields counted(nullptr, true);
    scanner.Fields = &counted;
    WordDocumentSearchMatcher m(kQuery);
    std::int32_t expected = 7;
    const DocxSearchTextScanner::BlockEnded ended = [&](std::int32_t block) {
      if (block != expected || scanner.BlockStart() < 0 || scanner.BlockStart() >= static_cast<std::int64_t>(size)) {
        std::abort();
      }
      ++expected;
      m.HitCount = 0;
      m.State = 0;
    };
    const int s = scanner.Scan(bytes, m, 7, end == std::numeric_limits<std::int32_t>::max() ? end : 7 + end, &ended,
                               position);
    if (s == DocxSearchTextScanner::kReachedEnd && (position < 0 || position >= static_cast<std::int64_t>(size))) {
      std::abort();
    }
    if (s == DocxSearchTextScanner::kConsumed && position != static_cast<std::int64_t>(size)) std::abort();
    if (s == DocxSearchTextScanner::kFailed && (position < 7 || position > expected)) std::abort();
    if (s < 0 || s > 2) std::abort();
  }
  scanner.Fields = nullptr;
  WordDocumentSearchMatcher plain(kQuery);
  scanner.Scan(bytes, plain, 0, 1, nullptr, position);
  scanner.DrawingRelationshipIds.clear();

  // The note scanner.
  WordDocumentSearchMatcher note(kQuery);
  notes.TryFeed(bytes, note);
  if (note.HitCount < 0) std::abort();
  return 0;
}
