#pragma once
// The CP ranges of the text-box stories of a .doc (PlcftxbxTxt with the break table PlcfTxbxBkd, or their header
// counterparts), by the text id (lTxid) an OfficeArt shape carries. The tables are read on first use; used under
// the document's lock.
#include <cstdint>
#include <optional>
#include <vector>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/doc/doc_binary_file_information_block.h"

namespace orv::viewer {

class DocBinaryTextBoxStories {
 public:
  struct Range {
    bool Found = false;
    std::int64_t Start = 0;
    std::int64_t End = 0;
    bool operator==(const Range&) const = default;
  };

  // header false: the main document's text boxes; true: the header text boxes. Reads nothing yet; the table stream
  // is not owned.
  DocBinaryTextBoxStories(ISeekableReadStream& table_stream, const DocBinaryFileInformationBlock& fib, bool header);

  // The text of the box: the high 16 bits of the id are the 1-based story number, the low 16 bits the box's place
  // in its chain of linked boxes. The story's final mark is not part of the range.
  Range RangeOf(std::uint32_t text_id) const;
  // The story CPs and, per story, whether its entry is reusable (free).
  std::pair<std::vector<std::int32_t>, std::vector<bool>> ReadStories() const;
  // The CPs of a PLC whose entries are data_size bytes, or none when it does not fit.
  std::vector<std::int32_t> ReadCps(DocBinarySpan span, int data_size) const;

  std::int64_t Base() const { return base_; }
  std::int64_t Total() const { return total_; }

 private:
  ISeekableReadStream& table_stream_;
  DocBinarySpan story_span_;
  DocBinarySpan break_span_;
  std::int64_t base_ = 0;
  std::int64_t total_ = 0;
  mutable bool stories_loaded_ = false;
  mutable std::vector<std::int32_t> story_cps_;
  mutable std::vector<bool> reusable_;
  mutable std::optional<std::vector<std::int32_t>> break_cps_;
};

}  // namespace orv::viewer
