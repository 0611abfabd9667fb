// Search of a .docx document in batches of blocks: each block's text, with the text of its charts and diagrams and,
// when asked, of its notes, is fed to the matcher on its own, so that hits count for the block that shows them and
// no match joins two blocks but the parts of a paragraph cut into blocks, which read as one.
#include <algorithm>
#include <limits>

#include "base/request_cancellation.h"
#include "viewer/core/word_document_block_render_guard.h"
#include "viewer/core/word_document_limits.h"
#include "viewer/core/word_search_piece.h"
#include "viewer/docx/docx_search_text_walk.h"
#include "viewer/docx/docx_windowed_document.h"
#include "viewer/docx_html/docx_namespaces.h"
#include "viewer/docx_html/docx_xml_fragment.h"

namespace orv::viewer {

struct DocxWindowedDocument::SearchRun {
  WordDocumentSearchMatcher& Matcher;
  const WordDocumentSearchOptions& Options;
  std::vector<std::int32_t> HitBlocks;
  std::vector<std::int32_t> HitCounts;
  // On the fast path: where the scanner saw each hit block of the piece start, and the piece's offset in the part.
  std::vector<std::int64_t> HitPositions;
  std::int64_t PieceBase = -1;
  // The last block ended was a drop cap whose text the next block shows: the matcher's state and hits go on.
  bool Carry = false;
  // The last block ended was a drop cap that a drop cap before it went on into.
  bool Refused = false;
  // The partial match at the end of the main text of block CarriedAfter (-1: none known, as after a piece).
  std::int32_t Carried = 0;
  std::int32_t CarriedAfter = -1;
  std::int32_t CarriedInto(std::int32_t block, bool continues) const {
    return continues && CarriedAfter == block - 1 ? Carried : 0;
  }
  // The last byte of block CarriedAfter as the part holds it.
  std::uint8_t LastByte = 0;
};

WordDocumentSearchBatch DocxWindowedDocument::Search(std::string_view query, const WordDocumentSearchOptions& options,
                                                     std::int32_t startBlock, std::int32_t blockBudget) {
  WordDocumentSearchMatcher matcher(query, options);
  if (matcher.NeedleLength() == 0) return WordDocumentSearchBatch::Empty();
  const std::lock_guard lock(Mutex());
  const WordDocumentFileStream::ReleaseScope release(*file_);
  // The search buffers give back what a large piece took, whichever way the search ends.
  struct ShrinkAtEnd {
    DocxWindowedDocument& d;
    ~ShrinkAtEnd() {
      if (DocxCompactBlockTable* table = d.block_reader_->CompactTable()) table->ShrinkSearchBuffer();
      WordSearchPiece::Shrink(d.note_buffer_, 0);
    }
  } shrink{*this};
  if (uses_index_file_) ThrowIfSourceChanged();
  const std::int32_t start = std::max(startBlock, 0);
  // In 64 bits: a start near the top of int32 with a large budget must not wrap.
  std::int32_t end = static_cast<std::int32_t>(std::min<std::int64_t>(
      std::int64_t{start} + std::max<std::int64_t>(blockBudget, 1), std::numeric_limits<std::int32_t>::max()));
  CatchUp(end);
  const std::int32_t known = KnownBlockCountLocked();
  end = std::min(end, known);
  SearchRun run{matcher, options, {}, {}, {}, -1};
  // A batch that starts in the middle of a cut paragraph reads the part before it too, whose own hits belong to
  // the batch before.
  const std::int32_t from = start > 0 && start < end && ContinuesParagraph(start) ? start - 1 : start;
  if (from < end) {
    if (search_text_ == nullptr) {
      const std::string root = builder_ != nullptr ? builder_->RootOpenTag() : index_->RootOpenTag;
      search_text_ = std::make_unique<docx::WordXmlSearchText>(DocxNamespaces::BlockRootTag(root));
      search_scanner_ = std::make_unique<DocxSearchTextScanner>(root);
      search_fields_ = std::make_unique<DocxSearchFields>(renderer_->FieldContext(), true);
      search_scanner_->Fields = search_fields_.get();
      // Read once: a document whose styles hide nothing is searched as if it had none.
      search_hidden_styles_ = DocxSearchHiddenStyles::Of(parts_->StyleCascade());
      search_scanner_->HiddenStyles = search_hidden_styles_ ? &*search_hidden_styles_ : nullptr;
    }
    if (block_reader_->CompactTable() != nullptr) {
      SearchPieces(run, from, end);
    } else {
      SearchBlockByBlock(run, from, end);
    }
    if (!run.HitBlocks.empty() && run.HitBlocks.front() < start) {
      run.HitBlocks.erase(run.HitBlocks.begin());
      run.HitCounts.erase(run.HitCounts.begin());
    }
    // A batch never ends between a drop cap and the paragraph it opens; it ends before a drop cap that turns out
    // to open the paragraph after it in turn, where the next batch starts.
    while (run.Carry && end < KnownBlockCountLocked()) {
      SearchBlockByBlock(run, end, end + 1);
      if (run.Carry && run.Refused) {
        run.Carry = false;
        break;
      }
      ++end;
    }
  }
  return WordDocumentSearchBatch::Finish(std::move(run.HitBlocks), std::move(run.HitCounts), std::max(end, start),
                                         index_ != nullptr, known);
}

std::size_t DocxWindowedDocument::SearchBufferBytes() {
  const std::lock_guard lock(Mutex());
  const DocxCompactBlockTable* table = block_reader_->CompactTable();
  return (table != nullptr ? table->SearchBufferBytes() : 0) + note_buffer_.size();
}

bool DocxWindowedDocument::ContinuesParagraph(std::int32_t block) {
  IDocxBlockTable& table = block_reader_->Table();
  return block > 0 && table.HeadOf(block).has_value() && table.BlockKindOf(block) == WordDocumentBlockKind::Paragraph;
}

void DocxWindowedDocument::SearchPieces(SearchRun& run, std::int32_t from, std::int32_t end) {
  DocxCompactBlockTable& table = *block_reader_->CompactTable();
  WordDocumentSearchMatcher& m = run.Matcher;
  WordFieldContext* context = renderer_->FieldContext().get();
  const DocxSearchTextScanner::BlockEnded ended = [&](std::int32_t block) {
    SearchBlockEnded(run, block, search_scanner_->LastBlockJoinsNext, search_scanner_->LastBlockRefusedHits);
  };
  std::int32_t cursor = from;
  while (cursor < end) {
    base::RequestCancellation::ThrowIfCancelled();
    const auto last = static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{cursor} + kSearchPieceBlocks, end));
    // A piece this large (a table of hundreds of megabytes) is read a block at a time instead.
    const DocxCompactBlockTable::SearchRange range = table.SearchRangeOf(cursor, last);
    // The byte scanner counts the elements of the body: a piece with an element cut into blocks goes block by block,
    // and so does one that the next part of a cut paragraph follows, so that a match runs on into it.
    if (range.End - range.Start > kSearchPieceBytes || index_->HasContinuationIn(cursor, last) ||
        (last < end && ContinuesParagraph(last))) {
      SearchBlockByBlock(run, cursor, last);
      cursor = last;
      continue;
    }
    const std::size_t first_hit = run.HitBlocks.size();
    run.HitPositions.clear();
    run.CarriedAfter = -1;
    const DocxCompactBlockTable::SearchBytes piece = table.ReadSearchBytes(cursor, last);
    run.PieceBase = piece.Start;
    const bool carried_in = run.Carry;
    const std::int32_t carried_state = carried_in ? m.State : 0, carried_hits = carried_in ? m.HitCount : 0;
    m.State = carried_state;
    m.HitCount = carried_hits;
    search_scanner_->DrawingRelationshipIds.clear();
    search_fields_->Restore(table.OpenFieldsAt(cursor));
    if (context != nullptr) context->CurrentBlock = cursor;
    std::int64_t position = 0;
    search_scanner_->AfterDropCap = carried_in;
    const int status = search_scanner_->Scan(piece.Bytes, m, cursor, last, &ended, position);
    const std::int64_t base = run.PieceBase;
    run.PieceBase = -1;
    const std::int32_t verdict =
        WordSearchPiece::Judge(status, piece.ExactEnd, position, static_cast<std::int32_t>(piece.Bytes.size()));
    if (verdict == 0) {
      if (status == DocxSearchTextScanner::kReachedEnd) {
        table.NextSearchStartBlock = last;
        table.NextSearchStartOffset = base + position;
      }
      cursor = last;
      continue;
    }
    std::int32_t again = cursor;
    if (verdict == 1) {
      again = WordSearchPiece::FallBackBlock(
          cursor, static_cast<std::int32_t>(position), base + search_scanner_->BlockStart(), run.HitBlocks,
          run.HitPositions, static_cast<std::int32_t>(first_hit),
          [&table](std::int32_t block) { return table.BlockStartOffset(block); });
    }
    // The blocks from `again` are read anew, each from a fresh state (a drop cap just before it goes without); one
    // before the piece that goes on into it is decided again with the piece's first block.
    run.Carry = again == cursor && carried_in;
    std::size_t keep = first_hit;
    while (!run.Carry && keep < run.HitBlocks.size() && run.HitBlocks[keep] < again) ++keep;
    run.HitBlocks.resize(keep);
    run.HitCounts.resize(keep);
    if (run.Carry) {
      m.State = carried_state;
      m.HitCount = carried_hits;
    }
    SearchBlockByBlock(run, again, last);
    cursor = last;
  }
}

void DocxWindowedDocument::SearchBlockByBlock(SearchRun& run, std::int32_t from, std::int32_t end) {
  IDocxBlockTable& table = block_reader_->Table();
  WordFieldContext* context = renderer_->FieldContext().get();
  std::int32_t at = from;
  while (at < end) {
    base::RequestCancellation::ThrowIfCancelled();
    // One read of up to a piece's blocks, fewer when they would pass a piece's bytes.
    std::int32_t n = std::min(kSearchPieceBlocks, end - at);
    while (n > 1 && table.BlockEndOffset(at + n - 1) - table.BlockStartOffset(at) > kSearchPieceBytes) n /= 2;
    if (n == 1 && table.BlockEndOffset(at) - table.BlockStartOffset(at) > DocxXmlFragment::kMaxRangeBytes) {
      SearchHugeBlock(run, at);
      ++at;
      continue;
    }
    const DocxBlockXmlReader::BlockBytes read = block_reader_->ReadBlockBytes(at, n);
    if (read.Blocks.empty()) break;
    std::vector<std::uint8_t> whole;
    for (const DocxBlockXmlReader::BlockBytes::Slice& slice : read.Blocks) {
      WordDocumentSearchMatcher& m = run.Matcher;
      const std::optional<std::string> open_fields = table.OpenFieldsAt(slice.Block);
      // A drop cap's paragraph goes on with its match and hits; a part of a cut paragraph with the match its part
      // before left open at its (synthetic) end.
      const std::int32_t carried_state =
          run.Carry ? m.State : run.CarriedInto(slice.Block, ContinuesParagraph(slice.Block));
      const std::int32_t carried_hits = run.Carry ? m.HitCount : 0;
      // A cut inside the text of a run falls at white space that the text keeps there, although each part's text
      // element, read alone, loses the white space at its ends: the match goes on over one space.
      const std::span<const std::uint8_t> raw =
          std::span<const std::uint8_t>(read.Bytes)
              .subspan(static_cast<std::size_t>(slice.Offset), static_cast<std::size_t>(slice.Length));
      const std::optional<WordBlockHead> head = table.HeadOf(slice.Block);
      const bool space_at_cut = head && head->HasInner() && run.CarriedAfter == slice.Block - 1 &&
                                (DocxBlockHtmlRenderer::IsXmlSpace(static_cast<char>(run.LastByte)) ||
                                 (!raw.empty() && DocxBlockHtmlRenderer::IsXmlSpace(static_cast<char>(raw.front()))));
      const auto start_block = [&] {
        m.State = carried_state;
        m.HitCount = carried_hits;
        if (space_at_cut) m.FeedSpace();
        search_scanner_->DrawingRelationshipIds.clear();
        search_fields_->Restore(open_fields);
        if (context != nullptr) context->CurrentBlock = slice.Block;
      };
      start_block();
      const auto bytes = block_reader_->WholeElement(
          slice.Block,
          std::span<const std::uint8_t>(read.Bytes).subspan(static_cast<std::size_t>(slice.Offset),
                                                            static_cast<std::size_t>(slice.Length)),
          whole);
      std::int64_t position = 0;
      bool joins_next = false;
      std::optional<std::int32_t> refused;
      search_scanner_->AfterDropCap = run.Carry;
      if (search_scanner_->Scan(bytes, m, slice.Block, slice.Block + 1, nullptr, position) ==
          DocxSearchTextScanner::kConsumed) {
        joins_next = search_scanner_->LastBlockJoinsNext;
        refused = search_scanner_->LastBlockRefusedHits;
      } else {
        // The scanner could not follow the block: its tree has the last word.
        start_block();
        try {
          joins_next =
              search_text_->FeedOoxml(bytes, 0, bytes.size(), m, &search_scanner_->DrawingRelationshipIds,
                                      search_fields_.get(), search_scanner_->HiddenStyles, run.Carry, &refused);
        } catch (const std::exception& e) {
          // A block the renderer shows as faulty has nothing to find; the rest of the document is still searched.
          if (!WordDocumentBlockRenderGuard::IsContentError(e)) throw;
          m.HitCount = carried_hits;
        }
      }
      run.Carried = m.DroppedState;
      run.CarriedAfter = slice.Block;
      run.LastByte = raw.empty() ? 0 : raw.back();
      SearchBlockEnded(run, slice.Block, joins_next, refused);
    }
    at = read.Blocks.back().Block + 1;
  }
}

void DocxWindowedDocument::SearchHugeBlock(SearchRun& run, std::int32_t block) {
  WordDocumentSearchMatcher& m = run.Matcher;
  // The text and hits of a drop cap before it go on.
  if (!run.Carry) {
    m.State = run.CarriedInto(block, ContinuesParagraph(block));
    m.HitCount = 0;
  }
  search_scanner_->DrawingRelationshipIds.clear();
  search_fields_->Restore(block_reader_->Table().OpenFieldsAt(block));
  if (WordFieldContext* context = renderer_->FieldContext().get()) context->CurrentBlock = block;
  std::int64_t offset = 0;
  const DocxSearchTextScanner::Reader read = [&](std::span<std::uint8_t> into) {
    const std::size_t got = block_reader_->ReadBlockPart(block, offset, into);
    offset += static_cast<std::int64_t>(got);
    return got;
  };
  // Too large for a tree: what the scanner cannot follow has no hits.
  if (search_scanner_->ScanStream(read, m, block) != DocxSearchTextScanner::kConsumed) m.HitCount = 0;
  run.Carried = m.DroppedState;
  run.CarriedAfter = block;
  run.LastByte = 0;
  SearchBlockEnded(run, block, false, std::nullopt);
}

void DocxWindowedDocument::SearchBlockEnded(SearchRun& run, std::int32_t block, bool joins_next,
                                            std::optional<std::int32_t> refused) {
  WordDocumentSearchMatcher& m = run.Matcher;
  IDocxBlockTable& table = block_reader_->Table();
  run.Refused = run.Carry && refused.has_value();
  if (run.Refused && *refused > 0) {
    // The drop cap before this one is shown on its own, and so are its hits.
    run.HitBlocks.push_back(block - 1);
    run.HitCounts.push_back(*refused);
    if (run.PieceBase >= 0) run.HitPositions.push_back(table.BlockStartOffset(block - 1));
  }
  // Charts and diagrams count for the block that shows them.
  for (const std::string& id : search_scanner_->DrawingRelationshipIds) FeedDrawing(std::nullopt, id, m);
  search_scanner_->DrawingRelationshipIds.clear();
  if (run.Options.IncludeNotes) FeedNotes(run, block);
  if (WordFieldContext* context = renderer_->FieldContext().get()) context->CurrentBlock = block + 1;
  // As the window joins them: within the bound of the XML a block shows before its own.
  run.Carry = joins_next && block + 1 < KnownBlockCountLocked() &&
              table.BlockKindOf(block + 1) == WordDocumentBlockKind::Paragraph && !table.HeadOf(block + 1) &&
              table.BlockEndOffset(block) - table.BlockStartOffset(block) <= WordDocumentLimits::kBlockCutXmlBytes;
  if (run.Carry) return;
  if (m.HitCount > 0) {
    run.HitBlocks.push_back(block);
    run.HitCounts.push_back(m.HitCount);
    if (run.PieceBase >= 0) run.HitPositions.push_back(run.PieceBase + search_scanner_->BlockStart());
  }
  m.State = 0;
  m.HitCount = 0;
}

void DocxWindowedDocument::FeedNotes(SearchRun& run, std::int32_t block) {
  WordDocumentSearchMatcher& m = run.Matcher;
  for (const DocxNoteReference& reference : NoteReferencesOf(block)) {
    const std::int32_t before = m.HitCount;
    try {
      if (!note_reader_->ReadBytes(reference.Kind, reference.NoteId, note_buffer_)) continue;
      m.State = 0;
      std::unique_ptr<DocxNoteSearchTextScanner>& scanner =
          reference.Kind == WordDocumentNoteKind::Endnote ? endnote_search_ : footnote_search_;
      if (scanner == nullptr) {
        scanner = std::make_unique<DocxNoteSearchTextScanner>(note_reader_->RootOpenTag(reference.Kind).value_or(""));
      }
      if (!scanner->TryFeed(note_buffer_, m)) {
        // What the byte scan fed is not reliable: the note's tree is walked instead.
        m.State = 0;
        m.HitCount = before;
        const std::optional<WordXmlDocument> note = note_reader_->Read(reference.Kind, reference.NoteId);
        if (note && note->Root() != nullptr) {
          docx::WordXmlSearchText::FeedOoxml(*note->Root(), m, renderer_->FieldContext());
          FeedNoteDrawings(*note->Root(), reference.Kind, m);
        }
      }
    } catch (const std::exception& e) {
      // As its block's notes show it: a note that does not parse adds nothing.
      if (!WordDocumentBlockRenderGuard::IsContentError(e)) throw;
      m.HitCount = before;
    }
    m.State = 0;
  }
}

void DocxWindowedDocument::FeedDrawing(std::optional<WordDocumentNoteKind> source, std::string_view id,
                                       WordDocumentSearchMatcher& m) {
  const DocxDrawingParts::RelatedPartReader reader = [this, source](std::string_view relationship_id) {
    return ReadRelatedPart(source, relationship_id);
  };
  const std::optional<std::string> text = DocxDrawingParts::SearchText(reader, id, &parts_->Theme());
  if (!text || text->empty()) return;
  // No match runs from one line of a chart's text into the next, or into the text around it.
  std::string_view rest = *text;
  while (true) {
    const std::size_t end = rest.find('\n');
    m.Break();
    m.Feed(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  m.Break();
}

void DocxWindowedDocument::FeedNoteDrawings(const WordXmlElement& note, WordDocumentNoteKind kind,
                                            WordDocumentSearchMatcher& m) {
  // Only the relationship ids: the note's tree walk has already fed its WordArt text.
  const auto prefixed = [](const WordXmlElement& e, std::string_view local) -> std::optional<std::string_view> {
    for (const WordXmlAttribute& a : e.Attributes()) {
      if (!a.prefix.empty() && a.localName == local) return a.value;
    }
    return std::nullopt;
  };
  const auto in_drawing_markup = [](const WordXmlElement& e) {
    const WordXmlElement* shapes = e.Parent();
    return shapes != nullptr && shapes->LocalName() == "shapes" && shapes->NamespaceUri().empty() &&
           shapes->Parent() != nullptr && shapes->Parent()->LocalName() == "roveDizIzurPicture";
  };
  std::vector<const WordXmlElement*> pending;
  for (const WordXmlElement& child : note.Elements()) pending.push_back(&child);
  std::reverse(pending.begin(), pending.end());
  while (!pending.empty()) {
    const WordXmlElement& e = *pending.back();
    pending.pop_back();
    const std::uint8_t kind_of_name = DocxSearchKind::Of(e.NamespaceUri());
    const std::string_view local = e.LocalName();
    // What a fallback holds is shown only where its choice is not, and is searched nowhere.
    if (kind_of_name == DocxSearchKind::kMarkupCompatibility && local == "Fallback") continue;
    std::optional<std::string_view> id;
    if (kind_of_name == DocxSearchKind::kDiagram && local == "relIds") {
      id = prefixed(e, "dm");
    } else if (kind_of_name == DocxSearchKind::kChart && local == "chart") {
      id = prefixed(e, "id");
    } else if (e.NamespaceUri().empty() && in_drawing_markup(e)) {
      if (local == "diagram") id = e.AttributeValue({}, "dm");
      if (local == "chart" || local == "chartex") id = e.AttributeValue({}, "id");
    }
    if (id) FeedDrawing(kind, *id, m);
    const std::size_t mark = pending.size();
    for (const WordXmlElement& child : e.Elements()) pending.push_back(&child);
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(mark), pending.end());
  }
}

}  // namespace orv::viewer
