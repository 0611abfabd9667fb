/*
 * Writes ZIP archives to a file or to memory, including ones with false sizes, damaged signatures
 * or forced Zip64 records, and offers raw deflate and CRC helpers. An entry goes through Begin,
 * one or more calls of Write, and End, with its running state in Pending; Finish then writes the
 * central directory from entries_ and options_. Output passes through Append at position size_,
 * while Patch goes back to fill in header fields known only at the end. AddRepeatedEntry builds
 * huge entries cheaply from precompressed blocks.
 */
#include "testing/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace orv::testing {
namespace {

// In a 32-bit ZIP field this value says that the real one is in a Zip64 record. It cannot stand
// for itself, which is why the tests below use >= and not >.
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;

// Little-endian, as ZIP wants; bits above the low 16 are dropped. Put32 and Put64 build on it, so
// 0x04034B50 comes out as 50 4B 03 04.
void Put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
void Put64(std::vector<std::uint8_t>& b, std::uint64_t v) {
  Put32(b, static_cast<std::uint32_t>(v));
  Put32(b, static_cast<std::uint32_t>(v >> 32));
}

int ZlibStrategy(DeflateStrategy s) {
  switch (s) {
    case DeflateStrategy::Filtered: return Z_FILTERED;
    case DeflateStrategy::HuffmanOnly: return Z_HUFFMAN_ONLY;
    case DeflateStrategy::Rle: return Z_RLE;
    case DeflateStrategy::Fixed: return Z_FIXED;
    default: return Z_DEFAULT_STRATEGY;
  }
}

int ZlibFlush(DeflateFlush f) {
  switch (f) {
    case DeflateFlush::Sync: return Z_SYNC_FLUSH;
    case DeflateFlush::Full: return Z_FULL_FLUSH;
    case DeflateFlush::Block: return Z_BLOCK;
    default: return Z_NO_FLUSH;
  }
}

// A raw deflater fed in pieces; flushes every `FlushEvery` input bytes as the options say.
class Deflater {
 public:
  explicit Deflater(const DeflateOptions& o) : options_(o) {
    // Negative window bits ask zlib for raw deflate data with a 32 KiB window and no zlib header
    // or checksum, which is what a ZIP entry holds.
    if (deflateInit2(&z_, o.Level, Z_DEFLATED, -15, o.MemLevel, ZlibStrategy(o.Strategy)) != Z_OK) {
      throw std::runtime_error("ZipWriter: deflateInit2 failed");
    }
  }
  ~Deflater() { deflateEnd(&z_); }
  // A copy would share zlib's internal state, and both destructors would free it.
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  void Feed(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) {
    while (!data.empty()) {
      std::size_t n = data.size();
      const bool flushing = options_.FlushEvery > 0 && options_.Flush != DeflateFlush::None;
      // Cuts the input at the next flush point. With FlushEvery 10, feeding 25 bytes gives 10,
      // flush, 10, flush, 5; the next Feed takes 5 before it flushes. As since_flush_ outlives the
      // call, flush points do not depend on how the caller splits the data.
      if (flushing) n = std::min(n, options_.FlushEvery - since_flush_);
      // zlib counts input in a 32-bit uInt, so larger spans go in steps of 1 GiB.
      n = std::min<std::size_t>(n, 1u << 30);
      Run(data.first(n), Z_NO_FLUSH, out);
      data = data.subspan(n);
      since_flush_ += n;
      if (flushing && since_flush_ == options_.FlushEvery) {
        Run({}, ZlibFlush(options_.Flush), out);
        since_flush_ = 0;
      }
    }
  }
  // Must come once, after the last Feed: it writes the final block, without which a reader finds
  // no end of the data.
  void Finish(std::vector<std::uint8_t>& out) { Run({}, Z_FINISH, out); }

 private:
  void Run(std::span<const std::uint8_t> data, int flush, std::vector<std::uint8_t>& out) {
    // zlib declares next_in without const unless built otherwise, but deflate only reads from it.
    z_.next_in = const_cast<Bytef*>(data.data());
    z_.avail_in = static_cast<uInt>(data.size());
    for (;;) {
      std::uint8_t chunk[64 * 1024];
      z_.next_out = chunk;
      z_.avail_out = sizeof chunk;
      const int r = deflate(&z_, flush);
      // Z_BUF_ERROR is let through on purpose: it only says that there was nothing left to do, as
      // on the extra turn after output that filled the chunk exactly.
      if (r == Z_STREAM_ERROR) throw std::runtime_error("ZipWriter: deflate failed");
      out.insert(out.end(), chunk, chunk + (sizeof chunk - z_.avail_out));
      // Finishing goes on until zlib reports the end of the stream. Otherwise the input must be
      // used up and the chunk must have room left, because a full chunk may mean that more output
      // is pending.
      if (flush == Z_FINISH ? r == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out != 0)) break;
    }
  }

  z_stream z_{};
  DeflateOptions options_;
  std::size_t since_flush_ = 0;
};

}  // namespace

std::vector<std::uint8_t> DeflateRaw(std::span<const std::uint8_t> data, const DeflateOptions& options) {
  Deflater d(options);
  std::vector<std::uint8_t> out;
  d.Feed(data, out);
  d.Finish(out);
  return out;
}

std::vector<std::uint8_t> DeflateRaw(std::string_view data, const DeflateOptions& options) {
  return DeflateRaw(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), options);
}

std::vector<std::uint8_t> InflateRaw(std::span<const std::uint8_t> compressed) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) throw std::runtime_error("InflateRaw: inflateInit2 failed");
  std::vector<std::uint8_t> out;
  z.next_in = const_cast<Bytef*>(compressed.data());
  z.avail_in = static_cast<uInt>(compressed.size());
  int r = Z_OK;
  do {
    std::uint8_t chunk[64 * 1024];
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    // Cut-off or empty input ends in Z_BUF_ERROR once no progress is possible, so it throws below
    // and does not loop. Bytes after the end of the stream are ignored.
    r = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
    if (r != Z_OK && r != Z_STREAM_END) {
      // The stream is a plain struct here, so its state must be freed by hand before the throw.
      inflateEnd(&z);
      throw std::runtime_error("InflateRaw: bad deflate data");
    }
  } while (r != Z_STREAM_END);
  inflateEnd(&z);
  return out;
}

std::uint32_t Crc32(std::span<const std::uint8_t> data) {
  // This call returns zlib's starting value, 0, which is also the answer for empty data.
  uLong crc = crc32(0, nullptr, 0);
  while (!data.empty()) {
    const std::size_t n = std::min<std::size_t>(data.size(), 1u << 30);
    crc = crc32(crc, data.data(), static_cast<uInt>(n));
    data = data.subspan(n);
  }
  return static_cast<std::uint32_t>(crc);
}

// Gives the checksum of A followed by B from their two checksums and B's length, without reading
// the bytes.
std::uint32_t Crc32Combine(std::uint32_t a, std::uint32_t b, std::uint64_t b_length) {
  return static_cast<std::uint32_t>(crc32_combine(a, b, static_cast<z_off_t>(b_length)));
}

// State of the entry between Begin and End; a non-null pending_ is what marks an entry as open.
// Out is a buffer kept between writes so that its memory is reused.
struct ZipWriter::Pending {
  ZipEntryOptions Options;
  std::unique_ptr<Deflater> Deflate;
  std::uint64_t LocalHeaderOffset = 0;
  std::uint64_t DataOffset = 0;
  std::uint64_t Compressed = 0;
  std::uint64_t Uncompressed = 0;
  uLong Crc = crc32(0, nullptr, 0);
  std::vector<std::uint8_t> Out;
};

ZipWriter::ZipWriter() = default;

ZipWriter::ZipWriter(const std::filesystem::path& path) {
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) throw std::runtime_error("ZipWriter: cannot create " + path.string());
}

// Only closes the file. Finish is not called from here, so an archive dropped before it has no
// central directory.
ZipWriter::~ZipWriter() {
  if (file_ != nullptr) std::fclose(file_);
}

void ZipWriter::Append(std::span<const std::uint8_t> bytes) {
  if (file_ != nullptr) {
    // Seeks each time, because Patch leaves the file position inside an earlier header and Skip
    // moves size_ without writing.
    if (fseeko(file_, static_cast<off_t>(size_), SEEK_SET) != 0 ||
        std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
      throw std::runtime_error("ZipWriter: write failed");
    }
  } else {
    memory_.insert(memory_.end(), bytes.begin(), bytes.end());
  }
  size_ += bytes.size();
}

// Overwrites bytes already written and leaves size_ alone. The range must lie within the output,
// since the memory branch copies in place and does not grow the vector.
void ZipWriter::Patch(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (file_ != nullptr) {
    if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0 ||
        std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
      throw std::runtime_error("ZipWriter: write failed");
    }
  } else {
    std::copy(bytes.begin(), bytes.end(), memory_.begin() + static_cast<std::ptrdiff_t>(offset));
  }
}

// Leaves a gap of zero bytes between entries. In a file this costs no writing, so skipping 5 GiB
// cheaply puts the next header past the 32-bit limit, and Finish then gives that entry a Zip64
// offset. In memory the bytes are really allocated.
void ZipWriter::Skip(std::uint64_t count) {
  if (pending_) throw std::logic_error("ZipWriter: Skip inside an entry");
  if (file_ != nullptr) {
    size_ += count;  // the next write leaves a hole
  } else {
    memory_.resize(memory_.size() + count);
    size_ += count;
  }
}

void ZipWriter::Add(const ZipEntryOptions& options, std::span<const std::uint8_t> data) {
  Begin(options);
  Write(data);
  End();
}

void ZipWriter::Add(const ZipEntryOptions& options, std::string_view data) {
  Add(options, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

void ZipWriter::Write(std::string_view data) {
  Write(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

void ZipWriter::Begin(const ZipEntryOptions& options) {
  if (pending_ || finished_) throw std::logic_error("ZipWriter: Begin out of order");
  pending_ = std::make_unique<Pending>();
  pending_->Options = options;
  // Raw data arrives already compressed, so Write can only count and checksum the compressed form.
  // The real size and CRC must come from the caller.
  if (options.Raw && !(options.DeclaredUncompressedSize && options.DeclaredCrc32))
    throw std::logic_error("ZipWriter: a raw entry needs its uncompressed size and CRC declared");
  // Without a Deflater, Write passes the bytes on unchanged. That covers raw entries and methods
  // other than 8, whatever method number the header states.
  if (options.Method == 8 && !options.Raw) pending_->Deflate = std::make_unique<Deflater>(options.Deflate);
  pending_->LocalHeaderOffset = size_;
  std::vector<std::uint8_t> h;
  Put32(h, options.DamageLocalSignature ? 0x04034B51 : 0x04034B50);
  Put16(h, options.Zip64 ? 45 : 20);
  // Bit 3 (value 8) tells the reader that the CRC and sizes follow the data in a descriptor.
  Put16(h, options.Flags | (options.DataDescriptor ? 8 : 0));
  Put16(h, options.Method);
  Put16(h, 0);     // time
  Put16(h, 0x21);  // 1980-01-01
  Put32(h, 0);     // CRC and sizes: patched in End, or zero with a data descriptor
  Put32(h, options.Zip64 ? kMax32 : 0);
  Put32(h, options.Zip64 ? kMax32 : 0);
  Put16(h, static_cast<std::uint32_t>(options.Name.size()));
  // The Zip64 field takes 20 bytes: 2 for the id, 2 for the length and two sizes of 8.
  Put16(h, static_cast<std::uint32_t>((options.Zip64 ? 20 : 0) + options.Extra.size()));
  h.insert(h.end(), options.Name.begin(), options.Name.end());
  // Placed before the caller's Extra, so that End can find the two sizes from the name length
  // alone. The zeros are filled in there, unless a data descriptor is used.
  if (options.Zip64) {
    Put16(h, 1);
    Put16(h, 16);
    Put64(h, 0);
    Put64(h, 0);
  }
  h.insert(h.end(), options.Extra.begin(), options.Extra.end());
  Append(h);
  pending_->DataOffset = size_;
}

void ZipWriter::EmitData(std::span<const std::uint8_t> bytes) {
  Append(bytes);
  pending_->Compressed += bytes.size();
}

void ZipWriter::Write(std::span<const std::uint8_t> data) {
  if (!pending_) throw std::logic_error("ZipWriter: Write outside an entry");
  Pending& p = *pending_;
  p.Uncompressed += data.size();
  for (std::span<const std::uint8_t> rest = data; !rest.empty();) {
    const std::size_t n = std::min<std::size_t>(rest.size(), 1u << 30);
    // Taken over the bytes as given, before compression, as ZIP defines it.
    p.Crc = crc32(p.Crc, rest.data(), static_cast<uInt>(n));
    rest = rest.subspan(n);
  }
  if (p.Deflate) {
    p.Out.clear();
    // May yield no bytes yet, as zlib holds input back; Compressed counts only what has really
    // been written.
    p.Deflate->Feed(data, p.Out);
    EmitData(p.Out);
  } else {
    EmitData(data);
  }
}

void ZipWriter::End() {
  if (!pending_) throw std::logic_error("ZipWriter: End outside an entry");
  Pending& p = *pending_;
  const ZipEntryOptions& o = p.Options;
  if (p.Deflate) {
    p.Out.clear();
    p.Deflate->Finish(p.Out);
    EmitData(p.Out);
  }
  Entry e;
  e.Name = o.Name;
  e.Method = o.Method;
  e.LocalHeaderOffset = p.LocalHeaderOffset;
  e.DataOffset = p.DataOffset;
  // Declared values replace the measured ones in the headers but not in the data, so an entry can
  // state a size or CRC that its contents do not have.
  e.CompressedSize = o.DeclaredCompressedSize.value_or(p.Compressed);
  e.UncompressedSize = o.DeclaredUncompressedSize.value_or(p.Uncompressed);
  e.Crc32 = o.DeclaredCrc32.value_or(static_cast<std::uint32_t>(p.Crc));
  const bool large = e.CompressedSize >= kMax32 || e.UncompressedSize >= kMax32;
  if (o.DataDescriptor) {
    std::vector<std::uint8_t> d;
    Put32(d, 0x08074B50);
    Put32(d, e.Crc32);
    // A descriptor has 8-byte sizes in the Zip64 case and 4-byte ones otherwise. It lists the
    // compressed size first, whereas the Zip64 extra field lists the uncompressed size first.
    if (o.Zip64 || large) {
      Put64(d, e.CompressedSize);
      Put64(d, e.UncompressedSize);
    } else {
      Put32(d, static_cast<std::uint32_t>(e.CompressedSize));
      Put32(d, static_cast<std::uint32_t>(e.UncompressedSize));
    }
    Append(d);
  } else {
    // The room for 8-byte sizes had to be reserved in Begin, so it is too late to switch to Zip64
    // here.
    if (large && !o.Zip64) throw std::logic_error("ZipWriter: an entry of 4 GiB or more needs Zip64 set");
    std::vector<std::uint8_t> h;
    Put32(h, e.Crc32);
    Put32(h, o.Zip64 ? kMax32 : static_cast<std::uint32_t>(e.CompressedSize));
    Put32(h, o.Zip64 ? kMax32 : static_cast<std::uint32_t>(e.UncompressedSize));
    // The CRC stands 14 bytes into the local header, after the signature (4) and five 2-byte
    // fields; the two sizes follow it directly.
    Patch(p.LocalHeaderOffset + 14, h);
    if (o.Zip64) {
      h.clear();
      Put64(h, e.UncompressedSize);
      Put64(h, e.CompressedSize);
      // Past the 30-byte fixed header, the name, and the field's id and length. For the name
      // "a.txt" that is 30 + 5 + 4 = 39 bytes from the header's start.
      Patch(p.LocalHeaderOffset + 30 + o.Name.size() + 4, h);
    }
  }
  entries_.push_back(e);
  // Kept in step with entries_, as Finish pairs the two by index. The reset comes last because p
  // and o refer into pending_.
  options_.push_back(o);
  pending_.reset();
}

void ZipWriter::Finish() {
  if (pending_ || finished_) throw std::logic_error("ZipWriter: Finish out of order");
  const std::uint64_t directory_offset = size_;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    const ZipEntryOptions& o = options_[i];
    // Each field is judged by itself, and only the ones that overflow go into the extra field, in
    // this fixed order. A small entry at offset 5 GiB gets just the 8-byte offset, so its extra
    // field is 4 + 8 = 12 bytes, while both sizes stay in their 32-bit places.
    const bool z_uncompressed = o.Zip64 || e.UncompressedSize >= kMax32;
    const bool z_compressed = o.Zip64 || e.CompressedSize >= kMax32;
    const bool z_offset = o.Zip64 || e.LocalHeaderOffset >= kMax32;
    std::vector<std::uint8_t> zip64;
    if (z_uncompressed) Put64(zip64, e.UncompressedSize);
    if (z_compressed) Put64(zip64, e.CompressedSize);
    if (z_offset) Put64(zip64, e.LocalHeaderOffset);
    std::vector<std::uint8_t> h;
    Put32(h, o.DamageCentralSignature ? 0x02014B51 : 0x02014B50);
    Put16(h, 0x031E);  // made by: version 3.0 on Unix
    Put16(h, zip64.empty() ? 20 : 45);
    Put16(h, o.Flags | (o.DataDescriptor ? 8 : 0));
    Put16(h, o.Method);
    Put16(h, 0);
    // The date 1980-01-01 again: month 1 shifted left by 5, plus day 1, is 0x21. A plain zero
    // would mean month 0 and day 0.
    Put16(h, 0x21);
    Put32(h, e.Crc32);
    Put32(h, z_compressed ? kMax32 : static_cast<std::uint32_t>(e.CompressedSize));
    Put32(h, z_uncompressed ? kMax32 : static_cast<std::uint32_t>(e.UncompressedSize));
    Put16(h, static_cast<std::uint32_t>(o.Name.size()));
    Put16(h, static_cast<std::uint32_t>((zip64.empty() ? 0 : 4 + zip64.size()) + o.Extra.size()));
    Put16(h, static_cast<std::uint32_t>(o.Comment.size()));
    Put16(h, 0);  // disk
    Put16(h, 0);  // internal attributes
    Put32(h, 0);  // external attributes
    Put32(h, z_offset ? kMax32 : static_cast<std::uint32_t>(e.LocalHeaderOffset));
    h.insert(h.end(), o.Name.begin(), o.Name.end());
    if (!zip64.empty()) {
      Put16(h, 1);
      Put16(h, static_cast<std::uint32_t>(zip64.size()));
      h.insert(h.end(), zip64.begin(), zip64.end());
    }
    h.insert(h.end(), o.Extra.begin(), o.Extra.end());
    h.insert(h.end(), o.Comment.begin(), o.Comment.end());
    Append(h);
  }
  const std::uint64_t directory_size = size_ - directory_offset;
  const std::uint64_t count = entries_.size();
  const bool zip64_end =
      force_zip64_end_ || count >= 0xFFFF || directory_offset >= kMax32 || directory_size >= kMax32;
  std::vector<std::uint8_t> t;
  if (zip64_end) {
    // The record is the first thing put into t, and t is appended in one piece, so the present
    // size_ is the record's offset. The locator below needs it.
    const std::uint64_t record = size_;
    Put32(t, 0x06064B50);
    // Length of the record after its signature and this field: 2 + 2 + 4 + 4 and four values of 8
    // make 44.
    Put64(t, 44);
    Put16(t, 0x031E);
    Put16(t, 45);
    Put32(t, 0);
    Put32(t, 0);
    Put64(t, count);
    Put64(t, count);
    Put64(t, directory_size);
    Put64(t, directory_offset);
    // The locator directly precedes the ordinary end record, where a reader looks for it. It holds
    // the disk number, the record's offset and the number of disks.
    Put32(t, 0x07064B50);
    Put32(t, 0);
    Put64(t, record);
    Put32(t, 1);
  }
  Put32(t, damage_end_ ? 0x06054B51 : 0x06054B50);
  Put16(t, 0);
  Put16(t, 0);
  // With a Zip64 record present, the counts and the offset hold markers that send the reader
  // there, even when they would fit. The directory size keeps its true value as long as it is
  // below the limit.
  const std::uint32_t count16 = zip64_end ? 0xFFFF : static_cast<std::uint32_t>(count);
  Put16(t, count16);
  Put16(t, count16);
  Put32(t, zip64_end && directory_size >= kMax32 ? kMax32 : static_cast<std::uint32_t>(directory_size));
  Put32(t, zip64_end ? kMax32 : static_cast<std::uint32_t>(directory_offset));
  Put16(t, static_cast<std::uint32_t>(comment_.size()));
  t.insert(t.end(), comment_.begin(), comment_.end());
  Append(t);
  // Flushing here makes a late write error, such as a full disk, throw; the destructor ignores the
  // result of fclose.
  if (file_ != nullptr && std::fflush(file_) != 0) throw std::runtime_error("ZipWriter: write failed");
  finished_ = true;
}

// Moves the archive out without a copy, so it can be taken only once. Call it after Finish, or the
// bytes lack the central directory.
std::vector<std::uint8_t> ZipWriter::TakeBytes() {
  if (file_ != nullptr) throw std::logic_error("ZipWriter: TakeBytes of a file");
  return std::move(memory_);
}

namespace {

// A full flush ends the output on a byte boundary and makes zlib forget earlier input. The result
// refers to nothing before it and has no final block, so copies of it can be joined in any number
// and order.
std::vector<std::uint8_t> FullFlushDeflated(const std::string& text) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  // Leaves 64 bytes beyond zlib's bound for the flush marker, since the single deflate call below
  // has to fit its whole output.
  std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(text.size())) + 64);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FULL_FLUSH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

void AddRepeatedEntry(ZipWriter& zip, const std::string& name, const std::vector<ZipRepeatedPiece>& pieces) {
  std::vector<std::pair<std::vector<std::uint8_t>, std::uint64_t>> blocks;  // (deflated block, times)
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  for (const ZipRepeatedPiece& piece : pieces) {
    // The number of units that fill about 1 MiB, at least one. A 100-byte unit gives 10485, so
    // 25000 repeats become two full blocks and one of 4030 units. The inner max keeps an empty
    // unit from dividing by zero.
    const std::uint64_t per_block = std::max<std::uint64_t>(1, (1u << 20) / std::max<std::size_t>(piece.Unit.size(), 1));
    const auto add = [&](std::uint64_t units, std::uint64_t times) {
      std::string text;
      for (std::uint64_t i = 0; i < units; ++i) text += piece.Unit;
      blocks.emplace_back(FullFlushDeflated(text), times);
      const auto one = static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(text.data()), text.size()));
      // Extends the entry's checksum by one copy of the block at a time, so the expanded text is
      // not read again for each repeat.
      for (std::uint64_t t = 0; t < times; ++t) crc = Crc32Combine(crc, one, text.size());
      size += text.size() * times;
    };
    // The whole blocks must be added before the remainder, and the pieces in their given order,
    // because the checksum is built in the order in which the blocks are written.
    if (piece.Repeat / per_block > 0) add(per_block, piece.Repeat / per_block);
    if (piece.Repeat % per_block > 0) add(piece.Repeat % per_block, 1);
  }
  // The repeated blocks are all non-final, so this one is needed to end the stream.
  const std::vector<std::uint8_t> final_block = {0x03, 0x00};  // an empty final block of fixed codes
  std::uint64_t compressed = final_block.size();
  for (const auto& [bytes, times] : blocks) compressed += bytes.size() * times;
  ZipEntryOptions options{.Name = name, .Method = 8};
  options.Raw = true;
  // Decided before Begin, as End refuses a large entry whose header was written without Zip64.
  options.Zip64 = size >= 0xFFFFFFFFu || compressed >= 0xFFFFFFFFu;
  options.DeclaredCompressedSize = compressed;
  options.DeclaredUncompressedSize = size;
  options.DeclaredCrc32 = crc;
  zip.Begin(options);
  for (const auto& [bytes, times] : blocks) {
    // Each block is compressed once and written as often as needed, so with a file the memory used
    // does not grow with the repeat count.
    for (std::uint64_t t = 0; t < times; ++t) zip.Write(std::span<const std::uint8_t>(bytes));
  }
  zip.Write(std::span<const std::uint8_t>(final_block));
  zip.End();
}

}  // namespace orv::testing
