#pragma once
// The uncompressed bytes of one zip entry of a package, read forward: a window over the archive for a stored
// entry, our inflater over that window for a deflated one. Never gives more than the entry's declared
// uncompressed size: further data is the InvalidDataError "Zip: entry larger than declared.", so an entry cannot
// make its reader hold more than its directory promised. The archive stream is not owned and is positioned
// before every read, so other readers may share it.
#include <cstdint>
#include <memory>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/deflate/zip_entry_locator.h"

namespace orv::viewer {

class DeflateCheckpointInflater;
class ZipStoredEntryStream;

class OdtEntryStream final : public ISeekableReadStream {
 public:
  // Method 8 is inflated; any other method is read as stored (callers check the method first).
  OdtEntryStream(ISeekableReadStream& archive, const ZipEntryLocation& entry);
  ~OdtEntryStream() override;

  std::size_t Read(std::span<std::uint8_t> buffer) override;
  std::int64_t Position() const override { return position_; }
  // Forward only: any other position is a NotSupportedError.
  void SetPosition(std::int64_t position) override;
  // The declared uncompressed size.
  std::int64_t Length() const override { return declared_; }

 private:
  std::size_t ReadSource(std::span<std::uint8_t> buffer);

  std::unique_ptr<ZipStoredEntryStream> window_;
  std::unique_ptr<DeflateCheckpointInflater> inflater_;
  std::int64_t declared_;
  std::int64_t position_ = 0;
};

}  // namespace orv::viewer
