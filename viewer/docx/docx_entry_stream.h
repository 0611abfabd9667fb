#pragma once
// One zip entry's uncompressed bytes, stored or deflated, read forward and never past the size the directory
// declares: more data is the InvalidDataError "Zip: entry larger than declared.", less the EndOfDataError
// "Part ended inside <name>.". A position behind the current one restarts from the entry's start, one ahead
// skips forward. The package stream is not owned and is positioned before every read.
#include <cstdint>
#include <memory>
#include <vector>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/deflate/deflate_checkpoint_inflater.h"
#include "viewer/deflate/zip_entry_locator.h"
#include "viewer/deflate/zip_stored_entry_stream.h"

namespace orv::viewer {

class DocxEntryStream final : public ISeekableReadStream {
 public:
  // A method other than 0 or 8 is the InvalidDataError "Unsupported zip compression method <m> for <name>.".
  DocxEntryStream(ISeekableReadStream& package, const ZipEntryLocation& entry);

  // Fills the buffer unless the declared size is reached (0 there).
  std::size_t Read(std::span<std::uint8_t> buffer) override;
  std::int64_t Position() const override { return position_; }
  // 0 .. Length(), else an ArgumentOutOfRangeError naming "value".
  void SetPosition(std::int64_t position) override;
  // The declared uncompressed size.
  std::int64_t Length() const override { return entry_.UncompressedSize; }

  const ZipEntryLocation& Entry() const { return entry_; }
  // The inflater of a deflated entry (to attach a checkpoint selector to before the first read), else null.
  DeflateCheckpointInflater* Inflater() { return inflater_.get(); }

  // WordDocumentEncryptedException for an entry encrypted with a zip password; "Unsupported zip compression
  // method <m> for <name>." (InvalidDataError) for a method other than stored or deflated.
  static void RequireSupportedMethod(const ZipEntryLocation& entry);

 private:
  void Restart();
  std::size_t ReadSource(std::span<std::uint8_t> buffer);

  ISeekableReadStream& package_;
  ZipEntryLocation entry_;
  std::unique_ptr<DeflateCheckpointInflater> inflater_;
  std::unique_ptr<ZipStoredEntryStream> stored_;
  std::int64_t position_ = 0;
  bool end_checked_ = false;
};

}  // namespace orv::viewer
