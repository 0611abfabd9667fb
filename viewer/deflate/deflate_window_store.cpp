/*
 * Packs checkpoint windows into compressed groups and gives single windows back. Building and
 * reading both end with the same step, which derives each window's group and offset from the list
 * of lengths, so that index is never written and the two paths must agree on how windows fill
 * groups. Copying a window looks up its place, decompresses the whole group unless it is the
 * cached one, and copies the slice out. Copying changes the cache, so even lookups need exclusive
 * use of the store.
 */
#include "viewer/deflate/deflate_window_store.h"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "base/errors.h"
#include "viewer/core/raw_deflate.h"
#include "viewer/deflate/deflate_checkpoint.h"

namespace orv::viewer {
namespace {

// Output grows by at most this much per decoder call, so a blob that yields little does not cost a
// buffer of the full limit.
constexpr std::size_t kStep = 64 * 1024;

[[noreturn]] void Invalid(const char* message) { throw base::InvalidDataError(message); }
[[noreturn]] void Truncated() { throw base::EndOfDataError("Window store truncated."); }

void CheckGroupSize(std::int32_t group_size) {
  if (group_size < 1 || group_size > DeflateWindowStore::kMaxGroupSize) {
    throw base::ArgumentOutOfRangeError("groupSize", "Window store: the group size must be 1 to 64.");
  }
}

struct BrotliDecoder {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  ~BrotliDecoder() { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

bool DeflateWindowStore::IsAllZero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// A negative reference count means unknown, and only then do the window's bytes decide. Build
// passes an empty window for the cases the first line rejects, so that line has to come first.
bool DeflateWindowStore::IsStored(const DeflateCheckpoint& checkpoint, std::span<const std::uint8_t> window) {
  if (checkpoint.WindowLength() == 0 || checkpoint.ReferencedByteCount() == 0) return false;
  return checkpoint.ReferencedByteCount() > 0 || !IsAllZero(window);
}

std::shared_ptr<DeflateWindowStore> DeflateWindowStore::Build(std::span<const DeflateCheckpoint> checkpoints,
                                                              std::int32_t group_size, std::int32_t brotli_quality) {
  CheckGroupSize(group_size);
  std::shared_ptr<DeflateWindowStore> store(new DeflateWindowStore());
  store->codec_ = kCodecBrotli;
  store->group_size_ = group_size;
  store->window_lengths_.reserve(checkpoints.size());
  std::vector<std::uint8_t> group;
  std::int32_t in_group = 0;
  for (const DeflateCheckpoint& checkpoint : checkpoints) {
    std::vector<std::uint8_t> window;
    // The window is fetched only if it might be stored, which spares that work for windows nobody
    // references.
    if (checkpoint.WindowLength() > 0 && checkpoint.ReferencedByteCount() != 0) window = checkpoint.Window();
    if (!IsStored(checkpoint, window)) {
      // The 0 keeps the list parallel to the checkpoints: window i belongs to checkpoint i even
      // when nothing is stored for it.
      store->window_lengths_.push_back(0);
      continue;
    }
    store->window_lengths_.push_back(static_cast<std::int32_t>(window.size()));
    group.insert(group.end(), window.begin(), window.end());
    // Only stored windows count towards a group, as Locate assumes. With a group size of 8, 20
    // stored windows give groups of 8, 8 and 4, the last one compressed after the loop.
    if (++in_group == group_size) {
      store->groups_.push_back(Compress(group, brotli_quality));
      group.clear();
      in_group = 0;
    }
  }
  if (in_group > 0) store->groups_.push_back(Compress(group, brotli_quality));
  store->Locate();
  return store;
}

// With group size 2, lengths 100, 0, 50, 200 give groups 0, -1, 0, 1, offsets 0, 0, 100, 0 and
// group lengths 150 and 200.
void DeflateWindowStore::Locate() {
  window_group_.assign(window_lengths_.size(), -1);
  window_offset_.assign(window_lengths_.size(), 0);
  group_lengths_.clear();
  std::int64_t stored = 0;
  for (std::size_t i = 0; i < window_lengths_.size(); ++i) {
    if (window_lengths_[i] == 0) continue;
    const auto g = static_cast<std::int32_t>(stored / group_size_);
    // The stored count rises by one at a time, so the group number is at most one past the end and
    // a single push is enough.
    if (static_cast<std::size_t>(g) == group_lengths_.size()) group_lengths_.push_back(0);
    window_group_[i] = g;
    window_offset_[i] = static_cast<std::int32_t>(group_lengths_[static_cast<std::size_t>(g)]);
    group_lengths_[static_cast<std::size_t>(g)] += window_lengths_[i];
    ++stored;
  }
}

void DeflateWindowStore::Write(BinaryWriter& writer) const {
  writer.WriteByte(codec_);
  writer.WriteInt32(group_size_);
  writer.WriteInt32(static_cast<std::int32_t>(window_lengths_.size()));
  for (const std::int32_t length : window_lengths_) WriteVarint(writer, static_cast<std::uint64_t>(length));
  writer.WriteInt32(static_cast<std::int32_t>(groups_.size()));
  for (const auto& blob : groups_) {
    WriteVarint(writer, blob.size());
    writer.WriteBytes(blob);
  }
}

std::shared_ptr<DeflateWindowStore> DeflateWindowStore::Read(BinaryReader& reader) {
  std::shared_ptr<DeflateWindowStore> store(new DeflateWindowStore());
  store->codec_ = reader.ReadByte();
  if (store->codec_ != kCodecDeflate && store->codec_ != kCodecBrotli) Invalid("Window store: unknown codec.");
  store->group_size_ = reader.ReadInt32();
  const std::int32_t window_count = reader.ReadInt32();
  if (store->group_size_ < 1 || store->group_size_ > kMaxGroupSize || window_count < 0) {
    Invalid("Window store: bad header.");
  }
  // Every length takes at least one byte.
  if (window_count > reader.Remaining()) Truncated();
  store->window_lengths_.reserve(static_cast<std::size_t>(window_count));
  std::int64_t stored = 0;
  for (std::int32_t i = 0; i < window_count; ++i) {
    const std::uint64_t length = ReadVarint(reader);
    if (length > static_cast<std::uint64_t>(DeflateCheckpoint::kWindowSize)) Invalid("Window store: window too long.");
    store->window_lengths_.push_back(static_cast<std::int32_t>(length));
    // The number of stored windows fixes how many groups must follow.
    if (length != 0) ++stored;
  }
  // The expected count is rounded up: 17 stored windows in groups of 8 give (17 + 7) / 8 = 3. The
  // match also guarantees a blob for every group number Locate assigns, which CopyWindow relies on
  // when it indexes the groups unchecked. A negative count cannot match.
  const std::int32_t group_count = reader.ReadInt32();
  // Build writes exactly one group per group-size stored windows; any other count cannot be read back.
  if (group_count != (stored + store->group_size_ - 1) / store->group_size_) Invalid("Window store: bad header.");
  // Each group takes at least one byte for its blob length, so a larger count cannot fit in what
  // remains.
  if (group_count > reader.Remaining()) Truncated();
  store->groups_.reserve(static_cast<std::size_t>(group_count));
  for (std::int32_t g = 0; g < group_count; ++g) {
    const std::uint64_t length = ReadVarint(reader);
    if (length > static_cast<std::uint64_t>(reader.Remaining())) Truncated();
    const auto blob = reader.ReadSpan(static_cast<std::size_t>(length));
    store->groups_.emplace_back(blob.begin(), blob.end());
  }
  store->Locate();
  return store;
}

void DeflateWindowStore::CopyWindow(std::int32_t index, std::span<std::uint8_t> target, std::int32_t length) {
  if (index < 0 || static_cast<std::size_t>(index) >= window_lengths_.size()) {
    throw base::ArgumentOutOfRangeError("index", "Window store: no window with this index.");
  }
  if (length < 0 || static_cast<std::size_t>(length) > target.size()) {
    throw base::ArgumentOutOfRangeError("length", "Window store: the target is shorter than the window.");
  }
  const auto i = static_cast<std::size_t>(index);
  const std::int32_t stored = window_lengths_[i];
  // A window that is not stored accepts any length that fits the target, as its original length is
  // not known here; a stored one must be asked for at its exact length.
  if (stored == 0) {
    std::memset(target.data(), 0, static_cast<std::size_t>(length));
    return;
  }
  if (length != stored) Invalid("Window store: window length mismatch.");
  const std::int32_t g = window_group_[i];
  // The index is set only after decompression succeeds. If it throws, the index stays -1 and the
  // next call decompresses again instead of taking the group as cached.
  if (g != cached_group_index_) {
    cached_group_index_ = -1;
    cached_group_ = Decompress(groups_[static_cast<std::size_t>(g)],
                               static_cast<std::size_t>(group_lengths_[static_cast<std::size_t>(g)]));
    cached_group_index_ = g;
  }
  const auto offset = static_cast<std::size_t>(window_offset_[i]);
  // Decompress may return fewer bytes than the lengths promise. The check is made per window, so
  // windows that lie wholly before the cut can still be copied.
  if (cached_group_.size() < offset + static_cast<std::size_t>(length)) {
    Invalid("Window store: group shorter than its windows.");
  }
  std::memcpy(target.data(), cached_group_.data() + offset, static_cast<std::size_t>(length));
}

void DeflateWindowStore::WriteVarint(BinaryWriter& writer, std::uint64_t value) {
  while (value >= 0x80) {
    // The cast keeps the low 8 bits, with the top one set to say that more follows. 300 is written
    // as 0xAC 0x02: the low seven bits are 44, and 300 >> 7 is 2.
    writer.WriteByte(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  writer.WriteByte(static_cast<std::uint8_t>(value));
}

std::uint64_t DeflateWindowStore::ReadVarint(BinaryReader& reader) {
  std::uint64_t value = 0;
  for (int shift = 0;; shift += 7) {
    // Allows ten bytes, with shifts 0 to 63. The test comes before the shift because shifting a
    // 64-bit value by 64 or more is undefined. For 0xAC 0x02 the loop gives 44 + (2 << 7) = 300.
    if (shift > 63) Invalid("Varint too long.");
    const std::uint8_t b = reader.ReadByte();
    value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return value;
  }
}

std::vector<std::uint8_t> DeflateWindowStore::Compress(std::span<const std::uint8_t> bytes,
                                                       std::int32_t brotli_quality) {
  if (brotli_quality < BROTLI_MIN_QUALITY || brotli_quality > BROTLI_MAX_QUALITY) {
    throw base::ArgumentOutOfRangeError("brotliQuality", "Window store: the Brotli quality must be 0 to 11.");
  }
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()));
  // Holds the buffer's capacity going in and the compressed length coming out, to which the buffer
  // is then cut.
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(brotli_quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(), bytes.data(),
                             &size, out.data())) {
    throw base::InvalidOperationError("Window store: the compressor failed.");
  }
  out.resize(size);
  return out;
}

std::vector<std::uint8_t> DeflateWindowStore::Decompress(std::span<const std::uint8_t> blob, std::size_t limit) const {
  static constexpr char kDamaged[] = "Window store: damaged group.";
  if (codec_ == kCodecDeflate) return RawDeflate::Inflate(blob, limit, kDamaged).Bytes;
  std::vector<std::uint8_t> out;
  BrotliDecoder decoder;
  if (decoder.state == nullptr) throw std::bad_alloc();
  std::size_t available_in = blob.size();
  const std::uint8_t* next_in = blob.data();
  // Stops at the limit without asking for the end of the stream. For a limit of 150,000 the rooms
  // are 65,536, 65,536 and 18,928; a limit of 0 returns empty without decoding.
  while (out.size() < limit) {
    const std::size_t at = out.size();
    const std::size_t room = std::min(kStep, limit - at);
    out.resize(at + room);
    std::size_t available_out = room;
    std::uint8_t* next_out = out.data() + at;
    const std::size_t in_before = available_in;
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(decoder.state, &available_in, &next_in, &available_out, &next_out, nullptr);
    // Drops the part of the room the decoder left unused, so the size always equals the bytes
    // produced and the next pass appends right behind them.
    out.resize(at + (room - available_out));
    // A stream that ends early is no error here: the short result is returned and CopyWindow
    // checks whether the window is in it.
    if (r == BROTLI_DECODER_RESULT_SUCCESS) break;
    if (r == BROTLI_DECODER_RESULT_ERROR) Invalid(kDamaged);
    // Input used up: done unless output is still pending (the decoder can say so with output waiting).
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && !BrotliDecoderHasMoreOutput(decoder.state)) break;
    // A call that neither consumed input nor produced output, with none pending, would repeat
    // forever, so the loop ends with what it has.
    if (available_out == room && available_in == in_before && !BrotliDecoderHasMoreOutput(decoder.state)) break;
  }
  return out;
}

}  // namespace orv::viewer
