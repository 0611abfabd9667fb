#pragma once
// One block or note of a part, parsed on its own: its bytes, drawings stripped, wrapped in the part's root start
// tag so that every prefix declared there is in scope. Used by the DOCX block and note readers, the index
// builders and the ODT reader. Stateless.
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/core/word_xml_element.h"

namespace orv::viewer {

class DocxXmlFragment {
 public:
  // Ranges above this are refused whatever the index says.
  static constexpr std::int64_t kMaxRangeBytes = std::int64_t{512} * 1024 * 1024;

  // The first child element of root_open_tag + stripped bytes + "</" root_name ">", parsed tolerantly without
  // recovery: a malformed fragment is a WordXmlMalformedError naming `description` ("Body block 12", "Note 3").
  static WordXmlDocument Parse(std::string_view root_open_tag, std::string_view root_name,
                               std::span<const std::uint8_t> bytes, std::string_view description);
  // The qualified name of a root start tag (WordXmlBytes::RootElementName).
  static std::string RootElementName(std::string_view open_tag);
  // end - start bytes from start. "Word index: block range out of bounds." (InvalidDataError) for a range that is
  // negative, above 512 MiB or past part_length; "Part ended inside an element." (EndOfDataError) when the stream
  // ends first.
  static std::vector<std::uint8_t> ReadRange(ISeekableReadStream& stream, std::int64_t start, std::int64_t end,
                                             std::int64_t part_length = std::numeric_limits<std::int64_t>::max());
};

}  // namespace orv::viewer
