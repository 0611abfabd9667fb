/*
 * Turns a range of block numbers into parsed XML. ReadBlocks has ReadBlockBytes fetch the bytes at
 * the offsets the table gives, has WholeElement complete a block that is one part of a longer
 * paragraph or table, and hands the result to OdtXmlFragment::Parse between a root start tag and
 * its end tag. The offsets in a Piece count from the start of the joined buffer, while those of
 * the table count from the start of the body. The root tag is cached and rebuilt when the table's
 * root text changes.
 */
#include "viewer/odt/odt_block_xml_reader.h"

#include <algorithm>

#include "base/errors.h"
#include "base/request_cancellation.h"
#include "viewer/core/block_window.h"
#include "viewer/core/word_document_xml.h"
#include "viewer/core/word_xml_bytes.h"
#include "viewer/odt/odt_namespaces.h"

namespace orv::viewer {

namespace {

// Whether the XML holds text outside its tags that is not white space.
bool HoldsText(std::span<const std::uint8_t> bytes) {
  // Returns at the first byte that counts as text; tags and white space alone, or no bytes, give
  // false.
  bool in_tag = false;
  for (const std::uint8_t c : bytes) {
    if (in_tag) {
      in_tag = c != '>';
    } else if (c == '<') {
      in_tag = true;
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      return true;
    }
  }
  return false;
}

bool HoldsText(const WordXmlElement& element) {
  const std::string text = element.Value();
  return text.find_first_not_of(" \t\n\r") != std::string::npos;
}

}  // namespace

WordXmlDocument OdtXmlFragment::Parse(std::string_view root_tag, std::string_view root_name,
                                      std::span<const std::uint8_t> bytes) {
  const std::string close = "</" + std::string(root_name) + ">";
  const std::vector<std::span<const std::uint8_t>> pieces = {WordXmlBytes::AsBytes(root_tag), bytes,
                                                             WordXmlBytes::AsBytes(close)};
  const WordXmlLoadOptions options{.preserveWhitespace = true};
  try {
    // The strict read comes first, its last argument being false; the tolerant one in the handler
    // serves the blocks that fail it.
    return WordDocumentXml::ReadFirstChildElement(pieces, options, true, "OpenDocument body", false);
  } catch (const WordXmlMalformedError& fault) {
    // What comes before the fault is kept; a block that keeps none of its text says it could not be read.
    WordXmlDocument kept = WordDocumentXml::ReadFirstChildElement(pieces, options, true, "OpenDocument body", true);
    // Both sides are tested, so a block that had no text to begin with is returned as recovered
    // instead of raising the error.
    if (!HoldsText(*kept.Root()) && HoldsText(bytes))
      throw base::InvalidDataError(std::string("OpenDocument: a block could not be read: ") + fault.what());
    return kept;
  }
}

OdtBlockXmlReader::Bytes OdtBlockXmlReader::ReadBlockBytes(std::int32_t start, std::int32_t count) {
  Bytes result;
  if (start < 0) return result;
  const std::int32_t end = std::min(CappedBlockSum(start, count), table_->KnownBlockCount());
  if (end <= start) return result;
  // Runs of blocks are read in one piece each; what lies between two blocks further apart than kMaxGapBytes
  // (white space, however long) is not read.
  for (std::int32_t run = start; run < end;) {
    std::int32_t run_end = run + 1;
    // The gap runs from the end of one block to the start of the next: after an end at 1000, a
    // block starting at 66536 joins the run and one at 66537 starts another.
    while (run_end < end &&
           table_->BlockStartOffset(run_end) - table_->BlockEndOffset(run_end - 1) <= kMaxGapBytes)
      ++run_end;
    const std::int64_t first = table_->BlockStartOffset(run);
    const std::vector<std::uint8_t> bytes = table_->ReadRange(*body_, first, table_->BlockEndOffset(run_end - 1));
    const std::size_t base = result.Data.size();
    result.Data.insert(result.Data.end(), bytes.begin(), bytes.end());
    for (std::int32_t b = run; b < run_end; ++b) {
      const std::int64_t from = table_->BlockStartOffset(b) - first;
      const std::int64_t to = table_->BlockEndOffset(b) - first;
      // A read shorter than the table promised is caught here, before an offset past the data can
      // reach subspan in ReadBlocks.
      if (from < 0 || to < from || to > static_cast<std::int64_t>(bytes.size()))
        throw base::InvalidDataError("OpenDocument index: block " + std::to_string(b) +
                                     " not found in its span (the document changed?).");
      // The place is moved from the body to the joined buffer: with first 5000, a block at 5200 to
      // 5300 and 800 bytes already held, the offset is 1000 and the length 100.
      result.Blocks.push_back({b, base + static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)});
    }
    run = run_end;
  }
  return result;
}

std::vector<OdtBlockXmlReader::Block> OdtBlockXmlReader::ReadBlocks(std::int32_t start, std::int32_t count) {
  Bytes bytes = ReadBlockBytes(start, count);
  std::vector<Block> blocks;
  if (bytes.Blocks.empty()) return blocks;
  WordXmlBlockRootTag& root = BlockRootTag();
  const std::string name(WordXmlBytes::RootElementName(root.Whole()));
  blocks.reserve(bytes.Blocks.size());
  // One buffer serves the whole loop, so the span WholeElement returns holds until the next turn
  // and is parsed before that.
  std::vector<std::uint8_t> whole;
  for (const Piece& piece : bytes.Blocks) {
    base::RequestCancellation::ThrowIfCancelled();  // a hang-up or a close ends a window between its blocks
    const auto part = std::span<const std::uint8_t>(bytes.Data).subspan(piece.Offset, piece.Length);
    const std::span<const std::uint8_t> element = WholeElement(piece.Index, part, whole);
    blocks.push_back({OdtXmlFragment::Parse(root.For(element), name, element), piece.Index});
  }
  return blocks;
}

WordXmlBlockRootTag& OdtBlockXmlReader::BlockRootTag() {
  const std::string& root = table_->RootOpenTag();
  if (root != root_tag_ || block_root_tag_.Whole().empty()) {
    root_tag_ = root;
    block_root_tag_ = WordXmlBlockRootTag(odt_ns::BlockRootTag(root));
  }
  return block_root_tag_;
}

std::span<const std::uint8_t> OdtBlockXmlReader::WholeElement(std::int32_t block, std::span<const std::uint8_t> bytes,
                                                              std::vector<std::uint8_t>& buffer) {
  const std::optional<WordBlockHead> head = table_->HeadOf(block);
  const bool goes_on = table_->HeadOf(block + 1).has_value();
  if (!head && !goes_on) return bytes;
  const std::vector<std::uint8_t> head_bytes =
      head ? table_->ReadRange(*body_, head->Start, head->End) : std::vector<std::uint8_t>{};
  WordXmlBytes::WholeElement(head_bytes, bytes, goes_on, buffer);
  return buffer;
}

}  // namespace orv::viewer
