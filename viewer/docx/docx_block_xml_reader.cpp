/*
 * Turns block numbers into bytes or parsed XML by asking a block table for offsets and reading
 * those ranges through one view of the main part. The factories pair the view with its table: a
 * compact table over a finished index, or the builder while the index is still growing, which
 * CompleteWith later swaps out without touching the view. ReadBlocks takes the raw slices of
 * ReadBlockBytes, lets WholeElement add the tags that a cut paragraph or table lacks, and parses
 * each slice by itself. All reads move the position of the same view, so calls must not overlap.
 */
#include "viewer/docx/docx_block_xml_reader.h"

#include <algorithm>

#include "base/errors.h"
#include "base/request_cancellation.h"
#include "viewer/core/block_window.h"
#include "viewer/core/byte_read_stream.h"
#include "viewer/core/word_document_block_render_guard.h"
#include "viewer/core/word_xml_bytes.h"
#include "viewer/docx/docx_entry_inflation.h"
#include "viewer/docx_html/docx_namespaces.h"
#include "viewer/docx_html/docx_xml_fragment.h"

namespace orv::viewer {
namespace {

// The index's own checkpoint list, which outlives every view over it.
std::shared_ptr<const std::vector<DeflateCheckpoint>> CheckpointsOf(const DocxRandomAccessIndex& index) {
  // An aliasing pointer with an empty owner: it points at the index's list but frees nothing and
  // keeps nothing alive.
  return std::shared_ptr<const std::vector<DeflateCheckpoint>>(std::shared_ptr<void>(), &index.Checkpoints);
}

// The lambda holds the parts by reference and makes a labeller when it is called, so the parts
// must still exist then.
DocxCompactBlockTable::LabellerFactory LabellersOf(DocxDocumentParts& parts) {
  return [&parts] { return parts.CreateListLabeller(); };
}

}  // namespace

// Leaves table_ null; each factory sets it before handing the reader out, as the reading methods
// use it unchecked.
DocxBlockXmlReader::DocxBlockXmlReader(std::unique_ptr<ISeekableReadStream> view, const DocxRandomAccessIndex* index,
                                       DocxIncrementalIndexBuilder* builder)
    : view_(std::move(view)), index_(index), builder_(builder) {}

std::unique_ptr<DocxBlockXmlReader> DocxBlockXmlReader::OverPackage(ISeekableReadStream& package,
                                                                    const DocxRandomAccessIndex& index,
                                                                    DocxDocumentParts& parts) {
  std::unique_ptr<DocxBlockXmlReader> reader(new DocxBlockXmlReader(
      DocxEntryInflation::OpenView(package, index.DocumentEntry, CheckpointsOf(index)), &index, nullptr));
  reader->CompleteWith(index, parts);
  return reader;
}

// The offsets in the index are applied directly to these bytes, so the body must be the same
// inflated part that the index was built from.
std::unique_ptr<DocxBlockXmlReader> DocxBlockXmlReader::OverBody(std::vector<std::uint8_t> body,
                                                                 const DocxRandomAccessIndex& index,
                                                                 DocxDocumentParts& parts) {
  std::unique_ptr<DocxBlockXmlReader> reader(
      new DocxBlockXmlReader(std::make_unique<ByteReadStream>(std::move(body)), &index, nullptr));
  reader->CompleteWith(index, parts);
  return reader;
}

// The builder serves as both block table and source of the root tag here, and compact_ stays null
// until CompleteWith.
std::unique_ptr<DocxBlockXmlReader> DocxBlockXmlReader::OverIncrementalBuild(ISeekableReadStream& package,
                                                                             DocxIncrementalIndexBuilder& builder) {
  std::unique_ptr<DocxBlockXmlReader> reader(new DocxBlockXmlReader(
      DocxEntryInflation::OpenView(package, builder.DocumentEntry(), builder.Checkpoints()), nullptr, &builder));
  reader->table_ = &builder;
  return reader;
}

// Setting builder_ to null is what switches KnownBlockCount and the root tag lookup over to the
// index.
void DocxBlockXmlReader::CompleteWith(const DocxRandomAccessIndex& index, DocxDocumentParts& parts) {
  compact_ = std::make_unique<DocxCompactBlockTable>(index, *view_, LabellersOf(parts));
  table_ = compact_.get();
  index_ = &index;
  builder_ = nullptr;
}

std::int32_t DocxBlockXmlReader::KnownBlockCount() const {
  return builder_ != nullptr ? builder_->KnownBlockCount() : index_->BlockCount;
}

// With 10 known blocks, start 8 and count 5 give min(13, 10) - 1 = 9, so the range is {8, 9}.
// Start 10 gives a last block of 9, which lies before the start, so there is no range.
std::optional<std::pair<std::int32_t, std::int32_t>> DocxBlockXmlReader::RangeOf(std::int32_t start,
                                                                                std::int32_t count) const {
  if (start < 0) return std::nullopt;
  const std::int32_t last = std::min(CappedBlockSum(start, count), KnownBlockCount()) - 1;
  if (last < start) return std::nullopt;
  return std::pair{start, last};
}

// Slices are placed relative to the joined bytes, not to the part, because gaps between runs are
// left out. The result is empty when RangeOf finds no blocks.
DocxBlockXmlReader::BlockBytes DocxBlockXmlReader::ReadBlockBytes(std::int32_t start, std::int32_t count) {
  BlockBytes out;
  const auto range = RangeOf(start, count);
  if (!range) return out;
  const auto [first, last] = *range;
  // One read for each run of blocks that follow each other without a gap: the white space after a block that
  // has a tail is never read.
  for (std::int32_t run = first; run <= last;) {
    // A block with a tail may end a run but not stand inside one, since the bytes after its
    // element would otherwise be read too.
    std::int32_t run_last = run;
    while (run_last < last && !table_->TailEndOf(run_last)) ++run_last;
    const std::vector<std::uint8_t> bytes = table_->ReadBlockBytes(*view_, run, run_last);
    // Table offsets count from the start of the part. For a run starting at 1000 with 300 bytes
    // already gathered, a block at 1200 to 1500 becomes the slice at 300 + 200 = 500 with length
    // 300.
    const std::int64_t base = table_->BlockStartOffset(run);
    const auto at = static_cast<std::int64_t>(out.Bytes.size());
    out.Bytes.insert(out.Bytes.end(), bytes.begin(), bytes.end());
    for (std::int32_t i = run; i <= run_last; ++i) {
      const std::int64_t from = table_->BlockStartOffset(i) - base;
      const std::int64_t to = table_->BlockEndOffset(i) - base;
      // Callers cut subspans from these slices without a check of their own, so offsets that do
      // not fit the bytes read must stop here.
      if (from < 0 || to < from || to > static_cast<std::int64_t>(bytes.size())) {
        throw base::InvalidDataError("Word index: block range out of bounds.");
      }
      out.Blocks.push_back({i, at + from, to - from});
    }
    run = run_last + 1;
  }
  return out;
}

std::size_t DocxBlockXmlReader::ReadBlockPart(std::int32_t block, std::int64_t offset, std::span<std::uint8_t> into) {
  const std::int64_t start = table_->BlockStartOffset(block);
  const std::int64_t length = table_->BlockEndOffset(block) - start;
  if (offset < 0 || length < 0 || offset >= length || into.empty()) return 0;
  view_->SetPosition(start + offset);
  const auto wanted =
      static_cast<std::size_t>(std::min<std::int64_t>(length - offset, static_cast<std::int64_t>(into.size())));
  std::size_t filled = 0;
  // One Read may deliver less than asked for, so it is repeated; zero bytes before the block's end
  // means that the part is shorter than the table says.
  while (filled < wanted) {
    const std::size_t read = view_->Read(into.subspan(filled, wanted - filled));
    if (read == 0) throw base::EndOfDataError("Part ended inside an element.");
    filled += read;
  }
  return filled;
}

std::vector<DocxBlockXmlReader::Block> DocxBlockXmlReader::ReadBlocks(
    std::int32_t start, std::int32_t count, std::map<std::int32_t, std::exception_ptr>* unreadable) {
  std::vector<Block> blocks;
  if (!RangeOf(start, count)) return blocks;
  // The root tag and its name are worked out on the first read that has blocks, then reused for
  // each later parse.
  if (!root_open_tag_) {
    root_open_tag_ = DocxNamespaces::BlockRootTag(builder_ != nullptr ? builder_->RootOpenTag() : index_->RootOpenTag);
    root_name_ = DocxXmlFragment::RootElementName(*root_open_tag_);
  }
  const BlockBytes read = ReadBlockBytes(start, count);
  blocks.reserve(read.Blocks.size());
  // One buffer serves all slices, so the span that WholeElement returns holds good only until the
  // next slice is built.
  std::vector<std::uint8_t> whole;
  for (const BlockBytes::Slice& slice : read.Blocks) {
    base::RequestCancellation::ThrowIfCancelled();  // a hang-up or a close ends a window between its blocks
    const auto bytes = std::span<const std::uint8_t>(read.Bytes).subspan(static_cast<std::size_t>(slice.Offset),
                                                                        static_cast<std::size_t>(slice.Length));
    try {
      blocks.push_back({DocxXmlFragment::Parse(*root_open_tag_, root_name_, WholeElement(slice.Block, bytes, whole),
                                               "Body block " + std::to_string(slice.Block)),
                        slice.Block});
    } catch (const std::exception& e) {
      // Without a map, or for an error that is not about the block's content, the whole read
      // fails. Otherwise the block is missing from the result, and callers must match by Index
      // rather than by position.
      if (unreadable == nullptr || !WordDocumentBlockRenderGuard::IsContentError(e)) throw;
      (*unreadable)[slice.Block] = std::current_exception();
    }
  }
  return blocks;
}

// Whether a block was cut shows in two places: its own head says that it continues an element, and
// a head on the next block says that this one was left open at its end.
std::span<const std::uint8_t> DocxBlockXmlReader::WholeElement(std::int32_t block, std::span<const std::uint8_t> bytes,
                                                               std::vector<std::uint8_t>& buffer) {
  const std::optional<WordBlockHead> head = table_->HeadOf(block);
  const std::optional<WordBlockHead> next = table_->HeadOf(block + 1);
  if (!head && !next) return bytes;
  std::vector<std::uint8_t> head_bytes =
      head ? DocxXmlFragment::ReadRange(*view_, head->Start, head->End) : std::vector<std::uint8_t>{};
  if (head && head->HasInner()) {
    // Inside a run's text: the run's start tag, properties and text start tag follow the paragraph's head.
    const std::vector<std::uint8_t> inner = DocxXmlFragment::ReadRange(*view_, head->InnerStart, head->InnerEnd);
    head_bytes.insert(head_bytes.end(), inner.begin(), inner.end());
  }
  WordXmlBytes::WholeElement(head_bytes, bytes, false, buffer);
  // With no next part the element already has its own end tag. Bytes that do not begin with a tag
  // offer no name to close, so they are returned as they are.
  if (!next || buffer.empty() || buffer[0] != '<') return buffer;
  if (next->HasInner()) {
    // The next block goes on inside this block's last text: its text element and run end here.
    const std::vector<std::uint8_t> inner = DocxXmlFragment::ReadRange(*view_, next->InnerStart, next->InnerEnd);
    // For the inner range "<w:r><w:rPr/><w:t>" the last "<" opens w:t and the first opens w:r,
    // which gives "</w:t></w:r>". The text must close before its run, and both before the end tag
    // added below.
    const std::string_view tags = WordXmlBytes::AsText(inner);
    const std::size_t text_tag = tags.rfind('<');
    const std::string closers = "</" + std::string(WordXmlBytes::RootElementName(tags.substr(text_tag))) + "></" +
                                std::string(WordXmlBytes::RootElementName(tags)) + ">";
    buffer.insert(buffer.end(), closers.begin(), closers.end());
  }
  // The buffer begins with the element's own start tag, from this block or from its head, so its
  // first name is the one to close, such as w:p or w:tbl.
  const std::string end_tag = "</" + std::string(WordXmlBytes::RootElementName(WordXmlBytes::AsText(buffer))) + ">";
  buffer.insert(buffer.end(), end_tag.begin(), end_tag.end());
  return buffer;
}

}  // namespace orv::viewer
