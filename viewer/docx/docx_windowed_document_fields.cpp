// The field context of a .docx windowed document: its document properties read lazily from the package, and the
// lookups fields make of the document (bookmarks, note marks, styled paragraphs, list labels, headings, index
// entries), answered from the blocks known so far.
#include <algorithm>
#include <mutex>

#include "viewer/core/word_document_block_render_guard.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/docx/docx_field_properties.h"
#include "viewer/docx/docx_windowed_document.h"
#include "viewer/docx/docx_zip_reader.h"

namespace orv::viewer {

// Gathers the document's lookups into callbacks and hands them to a field context. Each callback
// captures this as a bare pointer and takes the mutex itself when called, so the context must not
// be used once the document is gone. A lookup answers for the moment it is called, not for the
// moment the context was built.
std::shared_ptr<WordFieldContext> DocxWindowedDocument::BuildFieldContext() {
  FieldLookups lookups;
  lookups.BookmarkBlock = [this](const std::string& name) { return KnownBookmark(name); };
  lookups.IsBookmarkListComplete = [this] { return IsIndexComplete(); };
  lookups.ListLabelOfBlock = [this](std::int32_t block) -> std::optional<std::string> {
    const std::lock_guard lock(Mutex());
    // A block past the known count has no table entry yet, so it answers nothing; the same call
    // may give a label after more of the document is scanned. The count and the table are read
    // under one lock, so they agree.
    if (block < 0 || block >= KnownBlockCountLocked()) return std::nullopt;
    const std::optional<DocxListLabel> label = block_reader_->Table().ListLabelOf(block);
    return label ? std::optional<std::string>(label->Text) : std::nullopt;
  };
  lookups.ListContextOfBlock = [this](std::int32_t block) -> std::optional<std::string> {
    const std::lock_guard lock(Mutex());
    if (block < 0 || block >= KnownBlockCountLocked()) return std::nullopt;
    const std::optional<DocxListLabel> label = block_reader_->Table().ListLabelOf(block);
    return label ? std::optional<std::string>(label->Context) : std::nullopt;
  };
  lookups.NoteMarkOfBookmark = [this](const std::string& name) { return NoteMarkOfBookmark(name); };
  lookups.StyledParagraph = [this](const std::string& style, std::int32_t block, bool forward) {
    return StyledParagraph(style, block, forward);
  };
  lookups.Headings = [this] { return Headings(); };
  lookups.IndexEntries = [this] { return IndexEntries(); };
  // Copied into the factory below by value, so creating the properties later does not depend on
  // this local.
  const std::optional<std::string> settings = parts_->PartNames().Settings;
  std::shared_ptr<WordFieldContext> context = DocxFieldProperties::Context(
      [this, settings] {
        return std::make_unique<DocxFieldProperties>(
            [this](std::string_view part) { return ReadPropertiesPart(part); }, settings);
      },
      path_, [this](const std::string& name) { return BookmarkText(name); }, std::move(lookups));
  context->IsRightToLeft = right_to_left_;
  return context;
}

// Reads one properties part, or gives nothing when the file changed, the part is absent or too
// large, or its content cannot be read. Errors other than content errors go on to the caller.
std::optional<WordXmlDocument> DocxWindowedDocument::ReadPropertiesPart(std::string_view part_name) {
  const std::lock_guard lock(Mutex());
  // A document held in memory goes on from memory: a file changed since is not read for its properties.
  if (file_->HasSourceChanged()) return std::nullopt;
  const WordDocumentFileStream::ReleaseScope release(*file_);
  try {
    const DocxZipReader reader(*file_);
    const std::optional<ZipEntryLocation> entry = reader.Find(part_name);
    if (!entry) return std::nullopt;
    // The size comes from the entry, so a part over the limit is refused before LoadPart is called
    // for it.
    if (entry->UncompressedSize > DocxZipReader::kSmallPartLimit) {
      WordDocumentIndexCache::LogLine(base::LogLevel::Warning,
                                      "Word document: " + std::string(part_name) + " of " + path_ +
                                          " is larger than 64 MiB and is not read for its properties.");
      return std::nullopt;
    }
    return reader.LoadPart(std::string(part_name));
  } catch (const std::exception& e) {
    if (!WordDocumentBlockRenderGuard::IsContentError(e)) throw;
    return std::nullopt;
  }
}

// While a builder exists the index is still growing and the builder holds the bookmarks found so
// far; afterwards the finished index answers. With a builder present, an empty answer means "not
// found yet", which is why IsBookmarkListComplete is offered beside it.
std::optional<std::int32_t> DocxWindowedDocument::KnownBookmark(const std::string& name) {
  const std::lock_guard lock(Mutex());
  if (builder_ != nullptr) return builder_->FindKnownBookmark(name);
  return index_->BlockOfBookmark(name);
}

// Goes from the bookmark to its block, from there to the first note reference in that block, and
// then to that note's label. The reference need not lie between the bookmark's ends. The mutex has
// to be recursive, because KnownBookmark locks it again while it is held here.
std::optional<std::string> DocxWindowedDocument::NoteMarkOfBookmark(const std::string& name) {
  const std::lock_guard lock(Mutex());
  const std::optional<std::int32_t> block = KnownBookmark(name);
  if (!block) return std::nullopt;
  std::optional<DocxNoteReference> first;
  // The builder gives a vector and the index a span, so the first reference is copied out; it then
  // outlives both.
  if (builder_ != nullptr) {
    const std::vector<DocxNoteReference> references = builder_->NoteReferencesInBlocks(*block, *block);
    if (!references.empty()) first = references.front();
  } else {
    const std::span<const DocxNoteReference> references = index_->NoteReferencesInBlocks(*block, *block);
    if (!references.empty()) first = references.front();
  }
  if (!first) return std::nullopt;
  const auto label = ResolveNoteLabel(first->Kind, first->NoteId);
  return label ? std::optional<std::string>(label->first) : std::nullopt;
}

std::vector<WordFieldIndexEntry> DocxWindowedDocument::IndexEntries() {
  const std::lock_guard lock(Mutex());
  // The list belongs to the builder or the index, so the lock stays held until every entry is
  // converted.
  const std::vector<std::string>& stored = builder_ != nullptr ? builder_->Scanner().IndexEntries() : index_->IndexEntries;
  std::vector<WordFieldIndexEntry> entries;
  entries.reserve(stored.size());
  for (const std::string& entry : stored) entries.push_back(FieldLookups::SplitLeadingNumber(entry));
  return entries;
}

// Collects the bookmark's text from the one block where it starts. No value means that the
// bookmark is unknown or its block cannot be read; an empty string means that the block was read
// but yielded no text for it. When the end mark is not in this block, the text runs to the end of
// the block.
std::optional<std::string> DocxWindowedDocument::BookmarkText(const std::string& name) {
  const std::lock_guard lock(Mutex());
  const std::optional<std::int32_t> block = KnownBookmark(name);
  if (!block) return std::nullopt;
  std::vector<DocxBlockXmlReader::Block> blocks;
  try {
    blocks = block_reader_->ReadBlocks(*block, 1);
  } catch (const std::exception& e) {
    // A block that does not read gives no text: the field says so, the block rendering it still shows.
    if (!WordDocumentBlockRenderGuard::IsContentError(e)) throw;
    return std::nullopt;
  }
  if (blocks.empty() || blocks.back().Xml.Root() == nullptr) return std::nullopt;
  const WordXmlElement& root = *blocks.back().Xml.Root();
  // Names are matched in the root element's own namespace, so nothing here is tied to one
  // namespace URI.
  const std::string_view ns = root.NamespaceUri();
  const WordXmlElement* start = nullptr;
  for (const WordXmlElement& e : root.Descendants()) {
    if (e.Is(ns, "bookmarkStart") && e.AttributeValue(ns, "name") == name) {
      start = &e;
      break;
    }
  }
  if (start == nullptr) return std::string();
  // The end mark carries only an id, not the name. Comparing ids lets the walk pass over the ends
  // of other bookmarks that overlap this one.
  const std::optional<std::string_view> id = start->AttributeValue(ns, "id");
  std::string text;
  for (const WordXmlElement* e = start->NextInDocument(&root); e != nullptr; e = e->NextInDocument(&root)) {
    if (e->Is(ns, "bookmarkEnd") && e->AttributeValue(ns, "id") == id) break;
    if (e->Is(ns, "tab")) {
      text += '\t';
    } else if (e->Is(ns, "t")) {
      // A deletion may wrap the text at any height, so all ancestors are checked until one is
      // found. Text stored as delText never gets here, since its element name is not "t".
      bool deleted = false;
      for (const WordXmlElement* up = e->Parent(); up != nullptr && !deleted; up = up->Parent()) {
        deleted = up->Is(ns, "del");
      }
      if (!deleted) text += DocxBlockHtmlRenderer::RunText(*e);
    }
  }
  return text;
}

// ---- Styled paragraphs ----

std::optional<WordStyledParagraph> DocxWindowedDocument::StyledParagraph(const std::string& style, std::int32_t block,
                                                                        bool forward) {
  const std::lock_guard lock(Mutex());
  // Fields give a style's name while blocks store its id; a name without a style ends the search
  // at once.
  const std::optional<std::string> id = parts_->StyleCascade().StyleIdByName(style);
  if (!id) return std::nullopt;
  const std::int32_t known = KnownBlockCountLocked();
  // Forward starts after the given block, backward at the block itself, or at the last known one
  // if that is lower. With 14 known blocks, forward from 13 starts at 14 and the loop does not
  // run. The 64-bit type keeps block + 1 from overflowing.
  std::int64_t from = forward ? static_cast<std::int64_t>(block) + 1 : std::min(block, known - 1);
  while (from >= 0 && from < known) {
    const std::optional<std::int32_t> found = NearestBlockOfStyle(*id, static_cast<std::int32_t>(from), forward);
    if (!found) return std::nullopt;
    std::vector<DocxBlockXmlReader::Block> read;
    try {
      read = block_reader_->ReadBlocks(*found, 1);
    } catch (const std::exception& e) {
      if (!WordDocumentBlockRenderGuard::IsContentError(e)) throw;
    }
    if (!read.empty() && read.front().Xml.Root() != nullptr) {
      return WordStyledParagraph{DocxBlockHtmlRenderer::PlainText(*read.front().Xml.Root()), *found};
    }
    // The block found could not be read, so the search goes on one past it. Each round moves
    // strictly in one direction, which ends the loop.
    from = forward ? static_cast<std::int64_t>(*found) + 1 : static_cast<std::int64_t>(*found) - 1;
  }
  return std::nullopt;
}

// Lists the blocks of one style within one group, scanning the table on first request only. An
// unset slot means not scanned; an empty list means scanned with none found. The caller holds the
// mutex, and NearestBlockOfStyle must have brought style_blocks_known_ up to date and sized
// InGroup first.
const std::vector<std::int32_t>& DocxWindowedDocument::StyleBlocksIn(StyleBlocks& blocks, const std::string& style_id,
                                                                    std::int32_t group) {
  std::optional<std::vector<std::int32_t>>& slot = blocks.InGroup[static_cast<std::size_t>(group)];
  if (!slot) {
    IDocxBlockTable& table = block_reader_->Table();
    const std::int32_t first = group * kStyleGroup;
    const std::int32_t end = std::min(first + kStyleGroup, style_blocks_known_);
    std::vector<std::int32_t> found;
    // Ascending order matters: the caller runs binary searches on the list and takes its front and
    // back as the nearest hits.
    for (std::int32_t b = first; b < end; ++b) {
      if (table.StyleIdOf(b) == style_id) found.push_back(b);
    }
    slot = std::move(found);
  }
  return *slot;
}

// Finds the nearest block of a style, the given block included, looking in its own group first and
// then group by group. What a walk over other groups learns is kept, "none" included, so a
// repeated question need not walk again. It takes no lock itself; the caller holds the mutex.
std::optional<std::int32_t> DocxWindowedDocument::NearestBlockOfStyle(const std::string& style_id, std::int32_t block,
                                                                     bool forward) {
  const std::int32_t known = KnownBlockCountLocked();
  if (known != style_blocks_known_) {
    // The index grew (or completed): what was not found may be there now.
    style_blocks_.clear();
    style_blocks_known_ = known;
  }
  if (block < 0 || block >= known) return std::nullopt;
  auto [it, added] = style_blocks_.try_emplace(style_id);
  StyleBlocks& blocks = it->second;
  // Rounds up so that a partly filled last group counts: if a group held 64 blocks, 100 blocks
  // would make 163 / 64 = 2 groups.
  const std::int32_t groups = (known + kStyleGroup - 1) / kStyleGroup;
  if (added) {
    blocks.InGroup.resize(static_cast<std::size_t>(groups));
    blocks.LastUpTo.resize(static_cast<std::size_t>(groups));
    blocks.FirstFrom.resize(static_cast<std::size_t>(groups));
  }
  const std::int32_t group = block / kStyleGroup;
  const std::vector<std::int32_t>& here = StyleBlocksIn(blocks, style_id, group);
  if (forward) {
    if (const auto at = std::lower_bound(here.begin(), here.end(), block); at != here.end()) return *at;
    // The first such block in the groups after this one: walk on to a group that knows, then fill the way back.
    std::int32_t g = group + 1;
    std::optional<std::int32_t> answer;
    while (g < groups) {
      // The outer optional says whether the answer from this group onward is known, the inner one
      // whether such a block exists. A remembered "none" therefore stops the walk too.
      if (const auto& memo = blocks.FirstFrom[static_cast<std::size_t>(g)]) {
        answer = *memo;
        break;
      }
      const std::vector<std::int32_t>& in = StyleBlocksIn(blocks, style_id, g);
      if (!in.empty()) {
        answer = in.front();
        break;
      }
      ++g;
    }
    // Every group walked gets the same answer. From group 2 with a hit in group 5, entries 3, 4
    // and 5 are set; with no hit g equals groups, and the cap keeps the index in range.
    for (std::int32_t k = group + 1; k <= std::min(g, groups - 1); ++k) blocks.FirstFrom[static_cast<std::size_t>(k)].emplace(answer);
    return answer;
  }
  // upper_bound points past the last entry not greater than block, so the step back gives block
  // itself or the closest one before it.
  if (auto at = std::upper_bound(here.begin(), here.end(), block); at != here.begin()) return *--at;
  std::int32_t g = group - 1;
  std::optional<std::int32_t> answer;
  while (g >= 0) {
    if (const auto& memo = blocks.LastUpTo[static_cast<std::size_t>(g)]) {
      answer = *memo;
      break;
    }
    const std::vector<std::int32_t>& in = StyleBlocksIn(blocks, style_id, g);
    if (!in.empty()) {
      answer = in.back();
      break;
    }
    --g;
  }
  // The mirror of the forward fill: LastUpTo of a group covers that group and all before it. With
  // no hit g is -1, and the lower bound of 0 keeps the index valid.
  for (std::int32_t k = group - 1; k >= std::max(g, 0); --k) blocks.LastUpTo[static_cast<std::size_t>(k)].emplace(answer);
  return answer;
}

}  // namespace orv::viewer
