#pragma once
// The two ways the large text parts of a package (a .docx's main document and notes, an .odt's content) are read:
// forward in 256 KiB chunks while an index is built, recording deflate checkpoints about every `spacing` bytes;
// and at any offset through a view that resumes at the nearest checkpoint. Both stop at the entry's declared
// uncompressed size. The package stream is not owned and never closed; every reader positions it before reading.
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/deflate/deflate_checkpoint.h"
#include "viewer/deflate/deflate_checkpoint_selector.h"
#include "viewer/deflate/zip_entry_locator.h"
#include "viewer/docx/docx_entry_stream.h"

namespace orv::viewer {

class DocxEntryInflationCursor {
 public:
  static constexpr std::size_t kBufferSize = 262144;
  // The spacing of the DOCX and ODT readers, and the one that records no checkpoints.
  static constexpr std::int64_t kCheckpointSpacing = 2097152;
  static constexpr std::int64_t kNoCheckpoints = std::numeric_limits<std::int64_t>::max();

  // A method other than 0 or 8 is the InvalidDataError "Unsupported zip compression method <m> for <name>.".
  DocxEntryInflationCursor(ISeekableReadStream& package, const ZipEntryLocation& entry,
                           std::int64_t checkpoint_spacing);
  DocxEntryInflationCursor(const DocxEntryInflationCursor&) = delete;
  DocxEntryInflationCursor& operator=(const DocxEntryInflationCursor&) = delete;

  // The next chunk into Buffer from index 0; 0 at the end, and on every call after it. Data past the declared
  // size is "Zip: entry larger than declared.", data that ends before it "Part ended inside <name>.";
  // deflate faults are the inflater's. base::OperationCancelled, before anything is read, once the calling
  // thread's request is cancelled (base::RequestCancellation).
  std::size_t ReadNextChunk();

  // Ends the read before the entry's end (its reader needs no more): the checkpoints chosen so far stay.
  void Stop();

  std::span<const std::uint8_t> Buffer() const { return buffer_; }
  // The chosen checkpoints: the selector's list, which grows at its end while the entry is read (under the
  // document's lock); empty for stored entries and without recording.
  const std::shared_ptr<std::vector<DeflateCheckpoint>>& Checkpoints() const { return checkpoints_; }
  std::int64_t TotalRead() const { return total_read_; }
  bool Finished() const { return finished_; }

 private:
  std::vector<std::uint8_t> buffer_;
  DocxEntryStream stream_;
  std::unique_ptr<DeflateCheckpointSelector> selector_;
  std::shared_ptr<std::vector<DeflateCheckpoint>> checkpoints_;
  std::int64_t total_read_ = 0;
  bool finished_ = false;
};

struct DocxEntryInflation {
  // The entry's uncompressed bytes at any offset, up to its declared size: a DeflateRandomAccessStream over the
  // checkpoints (which may still be growing) for a deflated entry, a window for a stored one (of no more bytes
  // than either size says). Other methods fail as the cursor does.
  static std::unique_ptr<ISeekableReadStream> OpenView(
      ISeekableReadStream& package, const ZipEntryLocation& entry,
      std::shared_ptr<const std::vector<DeflateCheckpoint>> checkpoints);
};

}  // namespace orv::viewer
