/*
 * Reads one zip entry of a document package either forward, chunk by chunk, or at any offset. The
 * cursor pulls bytes through stream_ into buffer_, while the selector, if there is one, fills a
 * checkpoint list shared through Checkpoints(). OpenView takes such a list for a deflated entry.
 */
#include "viewer/docx/docx_entry_inflation.h"

#include <algorithm>

#include "base/request_cancellation.h"
#include "viewer/deflate/deflate_random_access_stream.h"
#include "viewer/deflate/zip_stored_entry_stream.h"

namespace orv::viewer {

DocxEntryInflationCursor::DocxEntryInflationCursor(ISeekableReadStream& package, const ZipEntryLocation& entry,
                                                   std::int64_t checkpoint_spacing)
    : buffer_(kBufferSize), stream_(package, entry) {
  if (stream_.Inflater() != nullptr && checkpoint_spacing != kNoCheckpoints) {
    selector_ = std::make_unique<DeflateCheckpointSelector>(*stream_.Inflater(), checkpoint_spacing);
    checkpoints_ = selector_->Chosen();
  } else {
    // An empty list rather than a null pointer, so callers may dereference Checkpoints() without
    // asking which case they have.
    checkpoints_ = std::make_shared<std::vector<DeflateCheckpoint>>();
  }
}

std::size_t DocxEntryInflationCursor::ReadNextChunk() {
  if (finished_) return 0;
  // Every scan of a part goes through here: a request given up stops it before the next chunk.
  base::RequestCancellation::ThrowIfCancelled();
  const std::size_t n = stream_.Read(buffer_);
  if (n == 0) {
    finished_ = true;
    // The finished_ test at the top of both this method and Stop() keeps Finish() from running
    // twice.
    if (selector_) selector_->Finish();
  }
  total_read_ += static_cast<std::int64_t>(n);
  return n;
}

void DocxEntryInflationCursor::Stop() {
  if (finished_) return;
  finished_ = true;
  if (selector_) selector_->Finish();
}

std::unique_ptr<ISeekableReadStream> DocxEntryInflation::OpenView(
    ISeekableReadStream& package, const ZipEntryLocation& entry,
    std::shared_ptr<const std::vector<DeflateCheckpoint>> checkpoints) {
  // Must come first: the stored branch below takes whatever is not deflate, so another method
  // would be served as raw bytes.
  DocxEntryStream::RequireSupportedMethod(entry);
  if (entry.IsDeflate()) {
    return std::make_unique<DeflateRandomAccessStream>(package, entry.DataOffset, entry.CompressedSize,
                                                       entry.UncompressedSize, std::move(checkpoints));
  }
  return std::make_unique<ZipStoredEntryStream>(package, entry.DataOffset,
                                                std::min(entry.CompressedSize, entry.UncompressedSize));
}

}  // namespace orv::viewer
