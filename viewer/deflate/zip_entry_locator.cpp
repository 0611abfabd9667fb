/*
 * Finds the central directory by scanning the file's tail backwards for the end record, then walks
 * the directory one entry per Next call. Each step reads a fixed-size header first, then the
 * variable part whose lengths that header gives, and by default the entry's local header for the
 * data offset. Reads go through ReadExactly, which sets the position first, so callers may move
 * the stream between Next calls. Locate is the same walk, stopped at the first matching name.
 */
#include "viewer/deflate/zip_entry_locator.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "base/errors.h"
#include "base/utf.h"

namespace orv::viewer {
namespace {

constexpr std::uint32_t kEndRecordSignature = 0x06054B50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr std::uint32_t kZip64EndRecordSignature = 0x06064B50;
constexpr std::uint32_t kCentralEntrySignature = 0x02014B50;
constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr std::int64_t kEndRecordSize = 22;
// The archive comment's length is a 16-bit field, so the end record starts at most 65535 + 22 =
// 65,557 bytes before the end.
constexpr std::int64_t kMaxTail = 65535 + kEndRecordSize;
constexpr std::int64_t kZip64EndRecordSize = 56;
constexpr std::int64_t kCentralEntrySize = 46;
constexpr std::int64_t kLocalHeaderSize = 30;
constexpr std::uint64_t kMaxInt64 = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// The high half is widened before the shift: a uint16_t would promote to int, and 0x8000 << 16
// does not fit there.
std::uint32_t Le32(const std::uint8_t* p) { return static_cast<std::uint32_t>(Le16(p)) | (std::uint32_t{Le16(p + 2)} << 16); }
std::uint64_t Le64(const std::uint8_t* p) { return static_cast<std::uint64_t>(Le32(p)) | (std::uint64_t{Le32(p + 4)} << 32); }

[[noreturn]] void BadEntry() { throw base::InvalidDataError("Zip: bad central directory entry."); }

// Reads until the buffer is full; a read of nothing is the end of the data.
void ReadExactly(ISeekableReadStream& stream, std::int64_t position, std::span<std::uint8_t> buffer) {
  stream.SetPosition(position);
  std::size_t at = 0;
  while (at < buffer.size()) {
    const std::size_t n = stream.Read(buffer.subspan(at));
    if (n == 0) throw base::EndOfDataError("Zip: the file ends inside its directory.");
    at += n;
  }
}

// The Zip64 locator is the 20 bytes directly before the end record, and its bytes 8 to 15 give the
// position of the Zip64 end record. A nullopt sends the caller back to the 16- and 32-bit values.
std::optional<ZipEntryLocator::CentralDirectory> ReadZip64EndRecord(ISeekableReadStream& stream,
                                                                    std::int64_t end_record_position) {
  const std::int64_t locator = end_record_position - 20;
  if (locator < 0) return std::nullopt;
  std::uint8_t b[kZip64EndRecordSize];
  ReadExactly(stream, locator, std::span(b, 20));
  if (Le32(b) != kZip64LocatorSignature) return std::nullopt;
  const std::uint64_t record = Le64(b + 8);
  // The first test keeps the addition in the second from overflowing, so the order matters.
  if (record > kMaxInt64 - kZip64EndRecordSize ||
      static_cast<std::int64_t>(record) + kZip64EndRecordSize > stream.Length()) {
    return std::nullopt;
  }
  ReadExactly(stream, static_cast<std::int64_t>(record), std::span(b, kZip64EndRecordSize));
  if (Le32(b) != kZip64EndRecordSignature) return std::nullopt;
  const std::uint64_t offset = Le64(b + 48);
  // An offset past the int64 range lies past the end of any file: reading there ends the data.
  return ZipEntryLocator::CentralDirectory{static_cast<std::int64_t>(std::min(offset, kMaxInt64)), Le64(b + 32)};
}

// Reads the 64-bit forms of the fields whose 32-bit value is 0xFFFFFFFF from the Zip64 extra block (id 1).
void ReadZip64Extra(std::span<const std::uint8_t> extra, std::uint64_t& uncompressed, std::uint64_t& compressed,
                    std::uint64_t& local_header) {
  std::size_t at = 0;
  while (at + 4 <= extra.size()) {
    const std::uint16_t id = Le16(extra.data() + at);
    // A block that claims more than is there is cut to what is left: 9 bytes of extra data with a
    // claimed size of 10 give 5. The step to the next block thus ends at extra.size() at the
    // latest.
    const std::size_t size = std::min<std::size_t>(Le16(extra.data() + at + 2), extra.size() - at - 4);
    if (id == 1) {
      const std::uint8_t* p = extra.data() + at + 4;
      std::size_t left = size;
      // Only fields at 0xFFFFFFFF have a value in the block, in this order. If just the local
      // header offset is saturated, its value is the first 8 bytes. A field with fewer than 8
      // bytes left keeps its 32-bit value.
      for (std::uint64_t* field : {&uncompressed, &compressed, &local_header}) {
        if (*field == 0xFFFFFFFFu && left >= 8) {
          *field = Le64(p);
          p += 8;
          left -= 8;
        }
      }
      return;
    }
    at += 4 + size;
  }
}

std::int64_t DataOffsetFromLocalHeader(ISeekableReadStream& stream, std::int64_t local_header) {
  std::uint8_t b[kLocalHeaderSize];
  ReadExactly(stream, local_header, b);
  if (Le32(b) != kLocalHeaderSignature) throw base::InvalidDataError("Zip: bad local file header.");
  // The local header has its own name and extra lengths, which may differ from the central
  // entry's, so the data offset cannot be worked out without reading it. A header at 100 with a
  // 5-byte name and no extra gives 135.
  return local_header + kLocalHeaderSize + Le16(b + 26) + Le16(b + 28);
}

// Moves i past the decoded character, which the loop in NamesEqualIgnoringCase relies on.
// Malformed input folds to U+FFFD, so it equals a real U+FFFD in the other name.
std::int32_t FoldedCodePoint(std::string_view s, std::size_t& i) {
  const std::int32_t c = base::DecodeUtf8(s, i);
  return c < 0 ? 0xFFFD : static_cast<std::int32_t>(u_toupper(c));
}

}  // namespace

std::string ZipEntryLocation::ToString() const {
  return "ZipEntryLocation { Name = " + Name + ", DataOffset = " + std::to_string(DataOffset) +
         ", CompressedSize = " + std::to_string(CompressedSize) + ", UncompressedSize = " +
         std::to_string(UncompressedSize) + ", CompressionMethod = " + std::to_string(CompressionMethod) +
         ", Crc32 = " + std::to_string(Crc32) + ", IsStored = " + (IsStored() ? "True" : "False") +
         ", IsDeflate = " + (IsDeflate() ? "True" : "False") + " }";
}

ZipEntryLocator::CentralDirectory ZipEntryLocator::FindCentralDirectory(ISeekableReadStream& stream) {
  const std::int64_t length = stream.Length();
  const std::int64_t tail_length = std::min(length, kMaxTail);
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(std::max<std::int64_t>(tail_length, 0)));
  if (tail_length >= kEndRecordSize) {
    ReadExactly(stream, length - tail_length, tail);
    // Starts at the last place where 22 bytes still fit, so the field reads below stay inside the
    // tail, and the match nearest the end wins.
    for (std::int64_t i = tail_length - kEndRecordSize; i >= 0; --i) {
      const std::uint8_t* p = tail.data() + i;
      if (Le32(p) != kEndRecordSignature) continue;
      const std::uint16_t count = Le16(p + 10);
      const std::uint32_t offset = Le32(p + 16);
      // A saturated count or offset may point to Zip64 records. Without them the values are taken
      // literally, so 65,535 entries in a plain zip still work.
      if (count != 0xFFFF && offset != 0xFFFFFFFFu) return CentralDirectory{offset, count};
      if (auto zip64 = ReadZip64EndRecord(stream, length - tail_length + i)) return *zip64;
      return CentralDirectory{offset, count};
    }
  }
  throw base::InvalidDataError("Zip: end of central directory not found.");
}

std::optional<ZipEntryLocation> ZipEntryEnumerator::Next() {
  try {
    if (!started_) {
      // Set before the search, so a failed search is not repeated: the handler below leaves
      // remaining_ at 0 and later calls return nullopt.
      started_ = true;
      const auto directory = ZipEntryLocator::FindCentralDirectory(*stream_);
      remaining_ = directory.EntryCount;
      next_entry_ = directory.Offset;
    }
    if (remaining_ == 0) return std::nullopt;
    std::uint8_t b[kCentralEntrySize];
    ReadExactly(*stream_, next_entry_, b);
    if (Le32(b) != kCentralEntrySignature) BadEntry();
    ZipEntryLocation entry;
    entry.Encrypted = (Le16(b + 8) & 1) != 0;
    entry.CompressionMethod = Le16(b + 10);
    entry.Crc32 = Le32(b + 16);
    std::uint64_t compressed = Le32(b + 20);
    std::uint64_t uncompressed = Le32(b + 24);
    const std::uint16_t name_length = Le16(b + 28);
    const std::uint16_t extra_length = Le16(b + 30);
    const std::uint16_t comment_length = Le16(b + 32);
    std::uint64_t local_header = Le32(b + 42);
    // Two 16-bit lengths bound this buffer at 131,070 bytes.
    std::vector<std::uint8_t> name_and_extra(std::size_t{name_length} + extra_length);
    ReadExactly(*stream_, next_entry_ + kCentralEntrySize, name_and_extra);
    // Decoded as UTF-8 whatever the flags say; a byte sequence that is not UTF-8 becomes U+FFFD.
    entry.Name = base::RepairUtf8(
        std::string_view(reinterpret_cast<const char*>(name_and_extra.data()), name_length));
    ReadZip64Extra(std::span(name_and_extra).subspan(name_length), uncompressed, compressed, local_header);
    // Zip64 values are unsigned; ours are int64, and a value of 2^63 or more cannot be an offset or a size.
    if (compressed > kMaxInt64 || uncompressed > kMaxInt64 || local_header > kMaxInt64 - kLocalHeaderSize - 0x20000) {
      BadEntry();
    }
    entry.CompressedSize = static_cast<std::int64_t>(compressed);
    entry.UncompressedSize = static_cast<std::int64_t>(uncompressed);
    next_entry_ += kCentralEntrySize + name_length + extra_length + comment_length;
    local_header_ = static_cast<std::int64_t>(local_header);
    // The -1 also skips the end-of-data check below, which needs a real offset.
    entry.DataOffset = read_local_headers_ ? DataOffsetFromLocalHeader(*stream_, local_header_) : -1;
    // Data that would end past the int64 range lies past any file.
    if (entry.DataOffset >= 0 && entry.CompressedSize > std::numeric_limits<std::int64_t>::max() - entry.DataOffset) {
      BadEntry();
    }
    --remaining_;
    return entry;
  } catch (...) {
    remaining_ = 0;
    throw;
  }
}

std::optional<ZipEntryLocation> ZipEntryLocator::Locate(ISeekableReadStream& stream, std::string_view name) {
  ZipEntryEnumerator entries(stream);
  while (auto entry = entries.Next()) {
    if (NamesEqualIgnoringCase(entry->Name, name)) return entry;
  }
  return std::nullopt;
}

std::int64_t ZipEntryLocator::DataOffsetOf(ISeekableReadStream& stream, std::int64_t local_header) {
  return DataOffsetFromLocalHeader(stream, local_header);
}

bool ZipEntryLocator::NamesEqualIgnoringCase(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[j]);
    if (ca < 0x80 && cb < 0x80) {
      if (ca != cb && (ca | 0x20) != (cb | 0x20)) return false;
      // Setting bit 0x20 also merges pairs that are not letters, such as '@' (0x40) and '`'
      // (0x60); those must differ.
      if (ca != cb && ((ca | 0x20) < 'a' || (ca | 0x20) > 'z')) return false;
      ++i;
      ++j;
      continue;
    }
    // Reached when either side is not ASCII, so 's' can match U+017F, whose upper case is 'S'. The
    // two indexes may then advance by different byte counts, which is why both ends are checked
    // after the loop.
    if (FoldedCodePoint(a, i) != FoldedCodePoint(b, j)) return false;
  }
  return i == a.size() && j == b.size();
}

}  // namespace orv::viewer
