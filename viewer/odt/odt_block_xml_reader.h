#pragma once
// Cuts the bytes of a run of top-level blocks out of an OpenDocument body stream, in one read per stretch of
// blocks that lie close together, where the block table has them, and parses each block on its own between the
// body's root start and end tags, tolerantly (a malformed block is read up to its first fault); the root start
// tag with the declarations the readers name only, made once per root. Used under the document's lock.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/core/word_xml_block_root_tag.h"
#include "viewer/core/word_xml_element.h"
#include "viewer/odt/odt_block_table.h"

namespace orv::viewer {

struct OdtXmlFragment {
  // The first child element of root_tag + bytes + "</root_name>", loaded tolerantly under the part name
  // "OpenDocument body", recovering what comes before a fault; a block that keeps none of its text that way is
  // the InvalidDataError "OpenDocument: a block could not be read: …", so that it shows as a placeholder.
  static WordXmlDocument Parse(std::string_view root_tag, std::string_view root_name,
                               std::span<const std::uint8_t> bytes);
};

class OdtBlockXmlReader {
 public:
  struct Block {
    WordXmlDocument Xml;
    std::int32_t Index = 0;
  };
  struct Piece {
    std::int32_t Index = 0;
    std::size_t Offset = 0;
    std::size_t Length = 0;
  };
  struct Bytes {
    std::vector<std::uint8_t> Data;
    std::vector<Piece> Blocks;
  };

  // Reads the body stream (owned) through the table (not owned; replaced once when an index completes).
  OdtBlockXmlReader(std::unique_ptr<ISeekableReadStream> body, IOdtBlockTable* table)
      : body_(std::move(body)), table_(table) {}

  void SetTable(IOdtBlockTable* table) { table_ = table; }
  ISeekableReadStream& Body() { return *body_; }

  // Blocks further apart than this are read apart.
  static constexpr std::int64_t kMaxGapBytes = 65536;

  // The known blocks of [start, start + count) in order; none for a negative start.
  std::vector<Block> ReadBlocks(std::int32_t start, std::int32_t count);
  // Their bytes one after the other, with each block's place among them (what lies between blocks far apart left
  // out).
  Bytes ReadBlockBytes(std::int32_t start, std::int32_t count);
  // A block's bytes as one whole element: a continuation block after the head of the paragraph or table it goes
  // on with, and one that the next goes on from with the element's end tag (built in `buffer`); others as they are.
  std::span<const std::uint8_t> WholeElement(std::int32_t block, std::span<const std::uint8_t> bytes,
                                             std::vector<std::uint8_t>& buffer);

 private:
  // The table's root start tag as blocks are read in it (it grows while an index is built).
  WordXmlBlockRootTag& BlockRootTag();

  std::unique_ptr<ISeekableReadStream> body_;
  IOdtBlockTable* table_;
  std::string root_tag_;
  WordXmlBlockRootTag block_root_tag_;
};

}  // namespace orv::viewer
