#pragma once
// A forward byte filter between styles.xml and its XML reader: cuts every list-style element (found by the
// document's own text prefix, learnt from the root start tag) out of the bytes, parses it at byte level and hands
// it to a sink, and passes every other byte unchanged, so that files with thousands of list styles stay cheap to
// open. Without a root start tag in the first 1 MiB, or without declared text and style prefixes, everything
// passes unchanged; so does the rest of the file after an element of more than 64 MiB. Errors of the inner stream
// pass through.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/odt/odt_list_style.h"

namespace orv::viewer {

class OdtStylesListStyleFilterStream final : public ISeekableReadStream {
 public:
  using Sink = std::function<void(const std::string& name, OdtListStyle style)>;
  static constexpr std::size_t kReadSize = 65536;
  static constexpr std::size_t kHeadLimit = 1 << 20;
  static constexpr std::size_t kCutLimit = std::size_t{64} << 20;

  OdtStylesListStyleFilterStream(std::unique_ptr<ISeekableReadStream> inner, Sink sink);

  std::size_t Read(std::span<std::uint8_t> buffer) override;
  // The filtered bytes given so far.
  std::int64_t Position() const override { return given_; }
  // Not supported: the filter reads forward only.
  void SetPosition(std::int64_t position) override;
  std::int64_t Length() const override;

 private:
  void Fill();
  void ReadHead(std::span<const std::uint8_t> chunk);
  void Filter(std::span<const std::uint8_t> chunk);
  // Consumes cut bytes from data[pos..]; returns the position after what it consumed.
  std::size_t CutElement(const std::vector<std::uint8_t>& data, std::size_t pos);
  std::int64_t ElementEnd();
  void LearnPrefixes(std::string_view head);
  void Emit(std::span<const std::uint8_t> bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }

  std::unique_ptr<ISeekableReadStream> inner_;
  Sink sink_;
  std::vector<std::uint8_t> read_buffer_;
  std::vector<std::uint8_t> out_;
  std::size_t out_pos_ = 0;
  std::vector<std::uint8_t> head_;
  bool head_done_ = false;
  bool filtering_ = false;
  std::string text_prefix_, style_prefix_, fo_prefix_ = "fo";
  std::string open_pattern_, close_pattern_;
  std::vector<std::uint8_t> carry_;
  std::vector<std::uint8_t> join_;
  bool cutting_ = false;
  std::vector<std::uint8_t> cut_;
  bool start_tag_open_ = true;
  std::size_t tag_scan_ = 1;
  std::uint8_t quote_ = 0;
  std::size_t scan_offset_ = 0;
  OdtListStyle::ParsedLevels levels_;
  bool end_ = false;
  std::int64_t given_ = 0;
};

// The index after the root element's start tag (comments, declarations and processing instructions before it
// skipped), or -1 when the bytes hold no complete one.
std::int64_t OdtRootStartTagEnd(std::string_view head);

}  // namespace orv::viewer
