#pragma once
// Reads the central directory of a zip file (with its Zip64 records and extra fields) and lists its entries with
// the absolute offset of each entry's data. Methods, encryption flags and versions are reported, not judged: the
// package readers decide what they accept. Structural faults are InvalidDataErrors whose messages begin "Zip: ";
// a file cut short fails with an EndOfDataError. The stream is not owned; its position moves.
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "viewer/core/seekable_read_stream.h"

namespace orv::viewer {

struct ZipEntryLocation {
  std::string Name;  // the stored name read as UTF-8 whatever the entry's flags say (invalid bytes: U+FFFD)
  std::int64_t DataOffset = 0;  // of the first byte of the entry's data, after its local header
  std::int64_t CompressedSize = 0;
  std::int64_t UncompressedSize = 0;
  std::uint16_t CompressionMethod = 0;  // as stored
  std::uint32_t Crc32 = 0;              // as stored, not verified here
  // Bit 0 of the general-purpose flags: the data is encrypted (no index is ever made of such an entry).
  bool Encrypted = false;

  bool IsStored() const { return CompressionMethod == 0; }
  bool IsDeflate() const { return CompressionMethod == 8; }
  bool operator==(const ZipEntryLocation&) const = default;
  std::string ToString() const;
};

// The entries of one zip file in central-directory order, read lazily: the end record is looked for at the first
// Next, and each entry is read when it is asked for. Reads until the directory's entry count is reached or the
// directory fails; never sizes anything by that count.
class ZipEntryEnumerator {
 public:
  // Without local headers, entries come with DataOffset -1 and LocalHeaderOffset tells where to look it up
  // (ZipEntryLocator::DataOffsetOf): a reader that wants one entry of many reads one local header, not all.
  explicit ZipEntryEnumerator(ISeekableReadStream& stream, bool read_local_headers = true)
      : stream_(&stream), read_local_headers_(read_local_headers) {}

  // The next entry, or nullopt after the last.
  std::optional<ZipEntryLocation> Next();
  // The local header offset of the entry Next returned last.
  std::int64_t LocalHeaderOffset() const { return local_header_; }

  // Range-for over the remaining entries (one pass).
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = ZipEntryLocation;
    using difference_type = std::ptrdiff_t;
    using pointer = const ZipEntryLocation*;
    using reference = const ZipEntryLocation&;
    iterator() = default;
    explicit iterator(ZipEntryEnumerator* owner) : owner_(owner) { ++*this; }
    reference operator*() const { return *current_; }
    pointer operator->() const { return &*current_; }
    iterator& operator++() {
      current_ = owner_->Next();
      if (!current_) owner_ = nullptr;
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(const iterator& other) const { return owner_ == other.owner_; }

   private:
    ZipEntryEnumerator* owner_ = nullptr;
    std::optional<ZipEntryLocation> current_;
  };
  iterator begin() { return iterator(this); }
  iterator end() { return iterator(); }

 private:
  ISeekableReadStream* stream_;
  bool read_local_headers_ = true;
  std::int64_t local_header_ = 0;
  bool started_ = false;
  std::uint64_t remaining_ = 0;
  std::int64_t next_entry_ = 0;
};

struct ZipEntryLocator {
  // The first entry in central-directory order whose name equals `name` ignoring case (ordinal, by simple
  // upper-case mapping of each code point), or nullopt.
  static std::optional<ZipEntryLocation> Locate(ISeekableReadStream& stream, std::string_view name);
  static ZipEntryEnumerator EnumerateEntries(ISeekableReadStream& stream) { return ZipEntryEnumerator(stream); }

  struct CentralDirectory {
    std::int64_t Offset = 0;
    std::uint64_t EntryCount = 0;
  };
  // The directory's offset and entry count from the end record (or its Zip64 form): "Zip: end of central
  // directory not found." when no end record is in the last 65,557 bytes.
  static CentralDirectory FindCentralDirectory(ISeekableReadStream& stream);
  // The offset of an entry's data from its local header ("Zip: bad local file header." when there is none).
  static std::int64_t DataOffsetOf(ISeekableReadStream& stream, std::int64_t local_header);
  // Ordinal case-insensitive equality of two UTF-8 names.
  static bool NamesEqualIgnoringCase(std::string_view a, std::string_view b);
};

}  // namespace orv::viewer
