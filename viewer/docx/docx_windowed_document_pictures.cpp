// Picture ids of a .docx and the bytes behind them, picture sizes, and the parsed parts that charts and diagrams
// name. The HTML names a picture by its relationship; the bytes are read from the package on every request, with
// only the relationship maps of other parts and a few parsed related parts kept.
#include <string>

#include "viewer/core/word_document_block_render_guard.h"
#include "viewer/core/word_document_exceptions.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/docx/docx_windowed_document.h"

namespace orv::viewer {

// Hands out picture ids for the HTML and turns them back into bytes. PictureId writes "m:", "f:"
// or "e:" plus a relationship id for the main document, footnotes or endnotes; PartPictureId
// writes "x:part#id" for a picture owned by a related part such as a chart. ReadPicture takes
// these forms apart, looks the id up in the same relationship maps and reads the part. Picture
// types, relationship maps and parsed parts sit in three caches guarded by Mutex(), and a full
// cache is emptied whole before the next entry goes in.
const DocxDocumentParts::TargetMap& DocxWindowedDocument::PicturePartsOf(
    std::optional<WordDocumentNoteKind> source) const {
  if (!source) return parts_->ImageParts();
  return *source == WordDocumentNoteKind::Footnote ? parts_->FootnoteImageParts() : parts_->EndnoteImageParts();
}

// Gives no id when the relationship is unknown or PictureTypeOf finds no type for its part, so the
// caller can tell a missing picture while it renders.
std::optional<std::string> DocxWindowedDocument::PictureId(std::optional<WordDocumentNoteKind> source,
                                                           std::string_view id) const {
  const DocxDocumentParts::TargetMap& images = PicturePartsOf(source);
  const auto found = images.find(std::string(id));
  if (found == images.end() || !PictureTypeOf(found->second)) return std::nullopt;
  // Relationship ids are unique only within one part: the main document and the footnotes can both
  // have an rId1, which become "m:rId1" and "f:rId1".
  const char prefix = !source ? 'm' : *source == WordDocumentNoteKind::Footnote ? 'f' : 'e';
  return std::string(1, prefix) + ":" + std::string(id);
}

// Remembers the answer per part, an empty one included, so a picture without a type is not
// examined again until the cache is emptied. It returns a copy because a later clear() would leave
// a reference dangling.
std::optional<std::string> DocxWindowedDocument::PictureTypeOf(const std::string& part) const {
  const std::lock_guard lock(Mutex());
  if (const auto found = picture_types_.find(part); found != picture_types_.end()) return found->second;
  if (picture_types_.size() >= kPictureTypeCacheEntries) picture_types_.clear();
  std::optional<std::string> type;
  try {
    type = parts_->PictureType(part);
  } catch (const std::exception& e) {
    // A picture whose first bytes cannot be read is missing; the block still renders.
    if (!WordDocumentBlockRenderGuard::IsContentError(e)) throw;
  }
  return picture_types_.emplace(part, std::move(type)).first->second;
}

// Returns a copy, which stays valid when a later call empties the cache. A part without
// relationships takes an entry too; if the read throws, nothing is added.
DocxDocumentParts::RelatedPartMap DocxWindowedDocument::RelationshipsOf(const std::string& part_name) {
  // ReadPicture calls this while it holds the same mutex, so Mutex() has to be one that a thread
  // can lock again.
  const std::lock_guard lock(Mutex());
  if (const auto found = relationships_.find(part_name); found != relationships_.end()) return found->second;
  if (relationships_.size() >= kRelationshipCacheEntries) relationships_.clear();
  return relationships_.emplace(part_name, parts_->ReadRelationshipsOf(part_name)).first->second;
}

std::size_t DocxWindowedDocument::CachedRelationshipMaps() {
  const std::lock_guard lock(Mutex());
  return relationships_.size();
}

std::optional<WordDocumentPicture> DocxWindowedDocument::ReadPicture(std::string_view pictureId) {
  // The shortest usable id has three characters: "m:" is too short, and "mm:rId1" has no colon in
  // second place.
  if (pictureId.size() <= 2 || pictureId[1] != ':') return std::nullopt;
  const std::lock_guard lock(Mutex());
  // Declared after the lock and so destroyed before it: whatever the scope does at its end still
  // happens under the mutex.
  const WordDocumentFileStream::ReleaseScope release(*file_);
  std::string part;
  const char kind = pictureId[0];
  if (kind == 'm' || kind == 'f' || kind == 'e') {
    const DocxDocumentParts::TargetMap& images = PicturePartsOf(
        kind == 'm' ? std::nullopt
                    : std::optional(kind == 'f' ? WordDocumentNoteKind::Footnote : WordDocumentNoteKind::Endnote));
    const auto found = images.find(std::string(pictureId.substr(2)));
    if (found == images.end()) return std::nullopt;
    part = found->second;
  } else if (kind == 'x') {
    // Only parts the main document relates to: an id can never reach into a part of its own choosing.
    const std::size_t hash = pictureId.rfind('#');
    // The split is at the last '#', so a part name may contain one. In
    // "x:word/charts/chart1.xml#rId1" it stands at 24, and the owner is the 22 characters from 2.
    // "x:#rId1" has it at 2, which means an empty owner.
    if (hash == std::string_view::npos || hash < 3) return std::nullopt;
    const std::string owner(pictureId.substr(2, hash - 2));
    bool related = false;
    // Names are compared as plain text, without resolving "..", and the kind of relation does not
    // matter: the footnotes part qualifies as well as a chart.
    for (const auto& [id, relation] : parts_->RelatedParts()) related = related || relation.second == owner;
    if (!related) return std::nullopt;
    // The part's relationships may be read from the file here.
    ThrowIfSourceChanged();
    const DocxDocumentParts::RelatedPartMap relationships = RelationshipsOf(owner);
    const auto found = relationships.find(std::string(pictureId.substr(hash + 1)));
    // A related part also has relationships that are not pictures, such as a chart's user shapes;
    // those are not served.
    if (found == relationships.end() || !DocxDocumentParts::IsImageType(found->second.first)) return std::nullopt;
    part = found->second.second;
  } else {
    return std::nullopt;
  }

  // Checked right before the bytes are read. Ids refused above return without this check, so they
  // give nullopt even when the file has changed.
  ThrowIfSourceChanged();
  bool too_large = false;
  std::optional<std::vector<std::uint8_t>> bytes = parts_->ReadPictureBytes(part, kMaxPictureBytes, too_large);
  if (too_large) LogRefusedPart(part, "picture", "256 MiB");
  if (!bytes || bytes->empty()) return std::nullopt;
  // The type is worked out again with the bytes at hand, and before they are moved into the
  // result.
  std::optional<std::string> type = parts_->PictureType(part, *bytes);
  if (!type) return std::nullopt;
  return WordDocumentPicture{std::move(*type), std::move(*bytes)};
}

void DocxWindowedDocument::LogRefusedPart(const std::string& part, std::string_view what, std::string_view limit) {
  // The set remembers parts by name alone, so a part is reported once per document however often
  // it is asked for. No lock is taken here; the callers in this file hold Mutex().
  if (!refused_parts_.insert(part).second) return;
  WordDocumentIndexCache::LogLine(base::LogLevel::Warning, "Word document: " + std::string(what) + " " + part +
                                                               " of " + path_ + " is larger than " +
                                                               std::string(limit) + " and is not shown.");
}

// ---- Related parts ----

const DocxDocumentParts::RelatedPartMap& DocxWindowedDocument::RelatedPartsOf(
    std::optional<WordDocumentNoteKind> source) const {
  if (!source) return parts_->RelatedParts();
  return *source == WordDocumentNoteKind::Footnote ? parts_->FootnoteRelatedParts() : parts_->EndnoteRelatedParts();
}

std::optional<std::string> DocxWindowedDocument::PartPictureId(std::string_view part_name, std::string_view id) {
  // ReadPicture serves parts related to the main document only: an id of any other part would show as a broken
  // picture.
  bool related = false;
  for (const auto& [rel, relation] : parts_->RelatedParts()) related = related || relation.second == part_name;
  if (!related) return std::nullopt;
  // The lookups here and in PictureTypeOf each take the lock for themselves; it is not held
  // between them, which the copied map allows.
  const DocxDocumentParts::RelatedPartMap relationships = RelationshipsOf(std::string(part_name));
  const auto found = relationships.find(std::string(id));
  if (found == relationships.end() || !DocxDocumentParts::IsImageType(found->second.first) ||
      !PictureTypeOf(found->second.second)) {
    return std::nullopt;
  }
  return "x:" + std::string(part_name) + "#" + std::string(id);
}

// Needs the picture's bytes to find its size and keeps neither afterwards, so each call reads the
// part again.
std::optional<WordPictureSize> DocxWindowedDocument::ReadPictureSize(std::optional<WordDocumentNoteKind> source,
                                                                     std::string_view id) {
  const DocxDocumentParts::TargetMap& images = PicturePartsOf(source);
  const auto found = images.find(std::string(id));
  if (found == images.end()) return std::nullopt;
  const std::lock_guard lock(Mutex());
  bool too_large = false;
  std::optional<std::vector<std::uint8_t>> bytes;
  try {
    bytes = parts_->ReadPictureBytes(found->second, kMaxPictureBytes, too_large);
  } catch (const std::exception& e) {
    // A damaged picture leaves its fill without a tile size; the block still renders.
    if (!WordDocumentBlockRenderGuard::IsContentError(e)) throw;
  }
  if (too_large) LogRefusedPart(found->second, "picture", "256 MiB");
  if (!bytes) return std::nullopt;
  return WordPictureSize::Read(*bytes);
}

std::optional<DocxRelatedPart> DocxWindowedDocument::ReadRelatedPart(std::optional<WordDocumentNoteKind> source,
                                                                     std::string_view id) {
  const DocxDocumentParts::RelatedPartMap& related = RelatedPartsOf(source);
  const auto found = related.find(std::string(id));
  if (found == related.end()) return std::nullopt;
  const auto& [type, part] = found->second;
  const std::lock_guard lock(Mutex());
  // The key is the part, not the relationship id, so two ids that name one part share one parsed
  // document.
  auto cached = related_parts_.find(part);
  if (cached == related_parts_.end()) {
    // Emptying drops only the cache's own share: a document already handed out in a
    // DocxRelatedPart lives on through its shared_ptr. The iterator is set anew after the insert.
    if (related_parts_.size() >= kRelatedPartCacheEntries) related_parts_.clear();
    std::shared_ptr<const WordXmlDocument> document;
    bool too_large = false;
    try {
      if (std::optional<WordXmlDocument> loaded = parts_->ReadPart(part, too_large)) {
        document = std::make_shared<const WordXmlDocument>(std::move(*loaded));
      }
    } catch (const std::exception& e) {
      // A damaged chart or diagram part draws and finds nothing, as a missing one does; the document goes on.
      if (!WordDocumentBlockRenderGuard::IsContentError(e)) throw;
    }
    if (too_large) LogRefusedPart(part, "related part", "64 MiB");
    // A null document is stored as well, so a missing, damaged or oversized part is not loaded
    // again on the next request.
    cached = related_parts_.emplace(part, std::move(document)).first;
  }
  if (cached->second == nullptr || cached->second->Root() == nullptr) return std::nullopt;
  return DocxRelatedPart{type, part, cached->second};
}

std::size_t DocxWindowedDocument::CachedRelatedParts() {
  const std::lock_guard lock(Mutex());
  return related_parts_.size();
}

}  // namespace orv::viewer
