#pragma once
// Writes zip files for tests and benchmarks of the package readers: local and central headers, stored and
// deflated entries (zlib with a chosen level, strategy and flush pattern, so that the block structure of the
// deflate stream can be chosen), data descriptors, Zip64 extra fields and end records, archive comments, sizes
// that lie, other method numbers and damaged signatures. In memory, or streamed to a file (for huge entries; holes
// before an entry make offsets beyond 4 GiB cheap in a sparse file).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv::testing {

enum class DeflateStrategy { Default, Filtered, HuffmanOnly, Rle, Fixed };
// How the deflate stream is cut at every FlushEvery input bytes: Full and Sync end the block with an empty stored
// block (Full also forgets the history), Block ends the block without aligning to a byte.
enum class DeflateFlush { None, Sync, Full, Block };

struct DeflateOptions {
  int Level = 6;  // 0..9
  DeflateStrategy Strategy = DeflateStrategy::Default;
  int MemLevel = 8;
  std::size_t FlushEvery = 0;  // input bytes between flushes; 0: none
  DeflateFlush Flush = DeflateFlush::None;
};

// Raw deflate (no zlib or gzip wrapper) of a whole buffer, as zlib makes it with these options.
std::vector<std::uint8_t> DeflateRaw(std::span<const std::uint8_t> data, const DeflateOptions& options = {});
std::vector<std::uint8_t> DeflateRaw(std::string_view data, const DeflateOptions& options = {});
// zlib's inflation of a raw deflate stream (the reference of the tests); throws std::runtime_error on bad data.
std::vector<std::uint8_t> InflateRaw(std::span<const std::uint8_t> compressed);
std::uint32_t Crc32(std::span<const std::uint8_t> data);
// The CRC of a followed by b, from the CRCs of both and the length of b.
std::uint32_t Crc32Combine(std::uint32_t a, std::uint32_t b, std::uint64_t b_length);

struct ZipEntryOptions {
  std::string Name{};
  // 8 deflates with `Deflate`, 0 stores; any other number stores the given bytes as they are under that number.
  std::uint16_t Method = 8;
  DeflateOptions Deflate{};
  std::uint16_t Flags = 0;      // general-purpose flags (bit 3 is added for a data descriptor)
  bool DataDescriptor = false;  // sizes and CRC after the data; zeros in the local header
  bool Zip64 = false;           // Zip64 extra fields (and 0xFFFFFFFF in the headers) even when the values fit
  std::optional<std::uint64_t> DeclaredCompressedSize{};  // written instead of the real values
  std::optional<std::uint64_t> DeclaredUncompressedSize{};
  std::optional<std::uint32_t> DeclaredCrc32{};
  std::vector<std::uint8_t> Extra{};  // more extra-field bytes, in both headers
  std::string Comment{};
  bool DamageLocalSignature = false;
  bool DamageCentralSignature = false;
  // The given bytes are written as they are even under Method 8: a deflate stream made beforehand, whose sizes and
  // CRC must then be declared.
  bool Raw = false;
};

class ZipWriter {
 public:
  struct Entry {
    std::string Name;
    std::uint16_t Method = 0;
    std::uint64_t LocalHeaderOffset = 0;
    std::uint64_t DataOffset = 0;
    std::uint64_t CompressedSize = 0;
    std::uint64_t UncompressedSize = 0;
    std::uint32_t Crc32 = 0;
  };

  // In memory: TakeBytes after Finish.
  ZipWriter();
  // Streamed to a new file at `path`.
  explicit ZipWriter(const std::filesystem::path& path);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  void Add(const ZipEntryOptions& options, std::span<const std::uint8_t> data);
  void Add(const ZipEntryOptions& options, std::string_view data);
  // The same in pieces, for entries too large to hold: Begin, any number of Write, End.
  void Begin(const ZipEntryOptions& options);
  void Write(std::span<const std::uint8_t> data);
  void Write(std::string_view data);
  void End();
  // `count` zero bytes (a hole in a file) before the next entry or the directory.
  void Skip(std::uint64_t count);

  void SetComment(std::string comment) { comment_ = std::move(comment); }
  // The Zip64 end record and locator even when no value needs them.
  void SetForceZip64EndRecord(bool on) { force_zip64_end_ = on; }
  // A wrong signature on the end record, so that no end of central directory is found.
  void SetDamageEndSignature(bool on) { damage_end_ = on; }
  // The central directory, the Zip64 end record and locator where needed, the end record and the comment.
  void Finish();

  std::vector<std::uint8_t> TakeBytes();
  const std::vector<Entry>& Entries() const { return entries_; }
  std::uint64_t Size() const { return size_; }

 private:
  struct Pending;
  void Append(std::span<const std::uint8_t> bytes);
  void Patch(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  void EmitData(std::span<const std::uint8_t> bytes);

  std::FILE* file_ = nullptr;
  std::vector<std::uint8_t> memory_;
  std::uint64_t size_ = 0;
  std::vector<Entry> entries_;
  std::vector<ZipEntryOptions> options_;
  std::unique_ptr<Pending> pending_;
  std::string comment_;
  bool force_zip64_end_ = false;
  bool damage_end_ = false;
  bool finished_ = false;
};

// One piece of a repeated entry: a unit of text written that many times.
struct ZipRepeatedPiece {
  std::string Unit;
  std::uint64_t Repeat = 1;
};

// A deflated entry of pieces, in raw deflate blocks each deflated once and written again as often as the piece
// needs (every block a megabyte of its piece, ended by a full flush, so it needs no history): gigabytes of
// repetitive content cost kilobytes and milliseconds. Zip64 when a size needs it.
void AddRepeatedEntry(ZipWriter& zip, const std::string& name, const std::vector<ZipRepeatedPiece>& pieces);

}  // namespace orv::testing
