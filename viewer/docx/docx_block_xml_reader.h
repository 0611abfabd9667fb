#pragma once
// Reads body blocks of a .docx by index: the bytes of a run of blocks in one range read of the main document part
// (through the part's deflate checkpoints, or from memory), each block then parsed on its own inside the part's
// root start tag. Over a complete index its block table is a compact block table; while an index is built on
// demand it is the builder. Used under the document's lock.
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/core/word_xml_element.h"
#include "viewer/docx/docx_block_table.h"
#include "viewer/docx/docx_compact_block_table.h"
#include "viewer/docx/docx_document_parts.h"
#include "viewer/docx/docx_random_access_index.h"
#include "viewer/docx/docx_random_access_index_builder.h"

namespace orv::viewer {

class DocxBlockXmlReader {
 public:
  struct Block {
    WordXmlDocument Xml;
    std::int32_t Index = 0;
  };
  struct BlockBytes {
    std::vector<std::uint8_t> Bytes;
    struct Slice {
      std::int32_t Block = 0;
      std::int64_t Offset = 0;  // in Bytes
      std::int64_t Length = 0;
    };
    std::vector<Slice> Blocks;
  };

  // The package stream, index, parts and builder outlive the reader.
  static std::unique_ptr<DocxBlockXmlReader> OverPackage(ISeekableReadStream& package,
                                                         const DocxRandomAccessIndex& index,
                                                         DocxDocumentParts& parts);
  static std::unique_ptr<DocxBlockXmlReader> OverBody(std::vector<std::uint8_t> body,
                                                      const DocxRandomAccessIndex& index, DocxDocumentParts& parts);
  static std::unique_ptr<DocxBlockXmlReader> OverIncrementalBuild(ISeekableReadStream& package,
                                                                  DocxIncrementalIndexBuilder& builder);
  // The build completed: the compact table over its index replaces the builder, over the same body view.
  void CompleteWith(const DocxRandomAccessIndex& index, DocxDocumentParts& parts);

  IDocxBlockTable& Table() { return *table_; }
  // Null while building on demand.
  DocxCompactBlockTable* CompactTable() { return compact_.get(); }
  // The blocks known: the index's, or the builder's so far.
  std::int32_t KnownBlockCount() const;

  // Blocks [start, min(start + count, known)), each parsed; empty for a negative start or an empty range. A block
  // that does not parse is the XML reader's error, or, with `unreadable`, left out and its error kept there; a part
  // that ends early "Part ended inside an element.".
  std::vector<Block> ReadBlocks(std::int32_t start, std::int32_t count,
                                std::map<std::int32_t, std::exception_ptr>* unreadable = nullptr);
  // The same range read, unparsed.
  BlockBytes ReadBlockBytes(std::int32_t start, std::int32_t count);
  // A block's bytes as one whole element: a continuation block after the head of the element it goes on with, and
  // a block that the next one goes on from with the element's end tag after it (built in `buffer`); any other
  // block's bytes as they are.
  std::span<const std::uint8_t> WholeElement(std::int32_t block, std::span<const std::uint8_t> bytes,
                                             std::vector<std::uint8_t>& buffer);
  // Up to into.size() bytes of a known block from offset bytes after its start, never past its end: the count
  // read, 0 at its end. For blocks too large to be read whole.
  std::size_t ReadBlockPart(std::int32_t block, std::int64_t offset, std::span<std::uint8_t> into);

 private:
  DocxBlockXmlReader(std::unique_ptr<ISeekableReadStream> view, const DocxRandomAccessIndex* index,
                     DocxIncrementalIndexBuilder* builder);
  // [start, last] of the known blocks, or none.
  std::optional<std::pair<std::int32_t, std::int32_t>> RangeOf(std::int32_t start, std::int32_t count) const;

  std::unique_ptr<ISeekableReadStream> view_;
  const DocxRandomAccessIndex* index_;
  DocxIncrementalIndexBuilder* builder_;
  std::unique_ptr<DocxCompactBlockTable> compact_;
  IDocxBlockTable* table_ = nullptr;
  std::optional<std::string> root_open_tag_;
  std::string root_name_;
};

}  // namespace orv::viewer
