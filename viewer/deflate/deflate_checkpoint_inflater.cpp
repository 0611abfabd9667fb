/*
 * Decodes deflate blocks into a sliding history buffer and delivers from it. Read is a small state
 * machine: it first hands out what lies between read_index_ and write_index_, and only when that
 * is empty reads a block header or lets ProduceStored or ProduceHuffman append more. Block
 * boundaries are therefore seen with all output delivered, which is what CaptureCheckpoint
 * requires. Captured checkpoints wait in tracked_ while matches mark the window bytes they use,
 * and are sealed at a boundary once no match can reach them. ResumeFrom reloads the history and
 * the bit position from a checkpoint and starts again at a boundary.
 */
#include "viewer/deflate/deflate_checkpoint_inflater.h"

#include <cstring>

#include "base/errors.h"

namespace orv::viewer {
namespace {

using Huffman = DeflateHuffmanDecoder;

// The fixed code's lengths by symbol range: 8 bits for 0 to 143, 9 to 255, 7 to 279 and 8 to 287.
// The table is built on first use and then shared by all inflaters.
const Huffman& FixedLiteralDecoder() {
  static const Huffman decoder = [] {
    std::uint8_t lengths[288];
    for (int i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    return Huffman(lengths, Huffman::kLiteralLengthKind);
  }();
  return decoder;
}

// Only 30 of the 32 five-bit codes get a symbol, so codes 30 and 31 do not decode.
const Huffman& FixedDistanceDecoder() {
  static const Huffman decoder = [] {
    std::uint8_t lengths[30];
    std::memset(lengths, 5, sizeof lengths);
    return Huffman(lengths, Huffman::kDistanceKind);
  }();
  return decoder;
}

// The order in which a dynamic header sends the code-length code's own lengths; the rarely used
// ones come last so that a header can leave them out.
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// memcpy makes the load legal at any alignment.
std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

void Store64(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, 8); }

[[noreturn]] void Invalid(const char* message) { throw base::InvalidDataError(message); }

}  // namespace

DeflateCheckpointInflater::DeflateCheckpointInflater(ISeekableReadStream& stream, std::int64_t start,
                                                     std::int64_t length)
    : reader_(stream, start, length), history_(kHistorySize, 0) {}

std::size_t DeflateCheckpointInflater::Read(std::span<std::uint8_t> buffer) {
  std::size_t delivered = 0;
  while (delivered < buffer.size()) {
    // Held output goes first. A match can produce more than was asked for, and the surplus waits
    // here for the next call.
    if (write_index_ > read_index_) {
      const std::size_t n =
          std::min(static_cast<std::size_t>(write_index_ - read_index_), buffer.size() - delivered);
      std::memcpy(buffer.data() + delivered, history_.data() + read_index_, n);
      read_index_ += static_cast<std::int32_t>(n);
      output_position_ += static_cast<std::int64_t>(n);
      delivered += n;
      continue;
    }
    switch (state_) {
      case kBoundary:
        // Sealing comes before the handler, so a checkpoint captured in the handler joins a list
        // already rid of finished ones.
        SealFinishedTracked();
        if (BlockBoundaryReached) BlockBoundaryReached(*this);
        ReadBlockHeader();
        break;
      case kStored:
        ProduceStored(buffer.size() - delivered);
        break;
      case kHuffman:
        ProduceHuffman(buffer.size() - delivered);
        break;
      default:
        return delivered;
    }
  }
  return delivered;
}

std::shared_ptr<DeflateCheckpoint> DeflateCheckpointInflater::CaptureCheckpoint() {
  if (state_ != kBoundary || write_index_ != read_index_) {
    throw base::InvalidOperationError("A checkpoint can only be captured at a block boundary.");
  }
  // At output position 40,000 the window is bytes 7,232 to 39,999; at position 100 it is just the
  // 100 bytes there are. write_index_ never falls below kWindowSize, so end - w stays inside the
  // history.
  const auto w = static_cast<std::int32_t>(std::min<std::int64_t>(output_position_, kWindowSize));
  const std::uint8_t* end = history_.data() + write_index_;
  // Whole unread bytes in the bit buffer are given back and only the odd bits are stored: with 61
  // bits held, the offset steps back 7 bytes and 5 bits stay pending.
  auto checkpoint = std::make_shared<DeflateCheckpoint>(
      reader_.CompressedBytePosition(), reader_.BitCount() % 8, static_cast<std::int32_t>(reader_.LeftoverBits()),
      output_position_, std::vector<std::uint8_t>(end - w, end));
  tracked_.push_back(Tracked{checkpoint, std::vector<std::uint8_t>(static_cast<std::size_t>(w), 0),
                             output_position_ - w, output_position_});
  // With no window there is nothing a match could mark, so waiting would gain nothing.
  if (w == 0) SealTracked(tracked_.size() - 1);
  return checkpoint;
}

void DeflateCheckpointInflater::ResumeFrom(const DeflateCheckpoint& checkpoint) {
  const std::int32_t w = checkpoint.WindowLength();
  if (!last_resumed_ || !last_resumed_->SharesWindowWith(checkpoint)) {
    // Cleared before the scratch is overwritten: if InflateWindowInto throws, the next resume must
    // not take a half-written scratch for a good window.
    last_resumed_.reset();
    window_scratch_.resize(kWindowSize);
    checkpoint.InflateWindowInto(window_scratch_);
    // The copy also keeps the window bytes alive, so a later pointer comparison cannot match a new
    // block at a reused address.
    last_resumed_ = checkpoint;
    ++window_inflations_;
  }
  reader_.SeekTo(checkpoint.CompressedOffset(), checkpoint.PendingBitCount(),
                 static_cast<std::uint32_t>(checkpoint.PendingBits()));
  // Checkpoints still tracked are let go without sealing and keep their raw windows; after a jump
  // the marks would no longer cover all the output that follows them.
  tracked_.clear();
  // The window is placed to end at kWindowSize, where the next output byte goes, so match
  // distances work as if decoding had never stopped.
  std::memset(history_.data(), 0, static_cast<std::size_t>(kWindowSize - w));
  std::memcpy(history_.data() + (kWindowSize - w), window_scratch_.data(), static_cast<std::size_t>(w));
  write_index_ = kWindowSize;
  read_index_ = kWindowSize;
  produced_offset_ = checkpoint.OutputOffset();
  output_position_ = checkpoint.OutputOffset();
  // Bytes before the checkpoint are kept out of CopyFromHistory, because a sealed window has zeros
  // where no match needed the original.
  history_floor_ = checkpoint.OutputOffset();
  state_ = kBoundary;
  stored_remaining_ = 0;
  final_seen_ = false;
  literals_ = nullptr;
  distances_ = nullptr;
}

std::size_t DeflateCheckpointInflater::CopyFromHistory(std::int64_t offset, std::span<std::uint8_t> buffer) const {
  if (offset < HistoryStart() || offset >= output_position_) {
    throw base::ArgumentOutOfRangeError("offset", "Deflate: the offset is not in the held history.");
  }
  // Counts back from the last delivered byte: after 10 delivered bytes, offset 3 gives back = 7
  // and the copy starts 7 below read_index_.
  const std::int64_t back = output_position_ - offset;
  const auto n = static_cast<std::size_t>(std::min<std::int64_t>(back, static_cast<std::int64_t>(buffer.size())));
  std::memcpy(buffer.data(), history_.data() + (read_index_ - back), n);
  return n;
}

void DeflateCheckpointInflater::SealFinishedTracked() {
  // A match reaches back at most 32,768 bytes, so once that much output follows a window's end,
  // none of its bytes can be copied again. Entries are in order of capture, so the loop can stop
  // at the first one still in reach.
  while (!tracked_.empty() && (output_position_ - tracked_.front().WindowEnd >= kWindowSize || state_ == kEnded)) {
    SealTracked(0);
  }
}

void DeflateCheckpointInflater::SealTracked(std::size_t index) {
  // The entry leaves the list before CheckpointSealed runs, so the handler finds tracked_ in a
  // settled state.
  Tracked entry = std::move(tracked_[index]);
  tracked_.erase(tracked_.begin() + static_cast<std::ptrdiff_t>(index));
  entry.Checkpoint->Seal(entry.Referenced);
  if (CheckpointSealed) CheckpointSealed(entry.Checkpoint);
}

void DeflateCheckpointInflater::ReadBlockHeader() {
  // The end is noticed only here, one boundary after the final block, which gives the handler its
  // last call with FinalSeen() true.
  if (final_seen_) {
    state_ = kEnded;
    SealFinishedTracked();
    return;
  }
  final_seen_ = reader_.ReadBits(1) != 0;
  switch (reader_.ReadBits(2)) {
    case 0: {
      // A stored block starts on a byte boundary. With 61 bits held after the header, 5 are
      // dropped and 7 whole bytes remain.
      reader_.DropBits(reader_.BitCount() % 8);
      const std::uint32_t length = reader_.ReadBits(16);
      const std::uint32_t complement = reader_.ReadBits(16);
      if ((length ^ 0xFFFFu) != complement) Invalid("Deflate: stored block length mismatch.");
      stored_remaining_ = static_cast<std::int32_t>(length);
      state_ = kStored;
      break;
    }
    case 1:
      literals_ = &FixedLiteralDecoder();
      distances_ = &FixedDistanceDecoder();
      state_ = kHuffman;
      break;
    case 2:
      ReadDynamicTables();
      state_ = kHuffman;
      break;
    default:
      Invalid("Deflate: reserved block type.");
  }
}

void DeflateCheckpointInflater::ReadDynamicTables() {
  const std::int32_t literal_count = static_cast<std::int32_t>(reader_.ReadBits(5)) + 257;
  const std::int32_t distance_count = static_cast<std::int32_t>(reader_.ReadBits(5)) + 1;
  const std::int32_t code_length_count = static_cast<std::int32_t>(reader_.ReadBits(4)) + 4;
  std::uint8_t code_length_lengths[19] = {};
  for (std::int32_t i = 0; i < code_length_count; ++i) {
    code_length_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(reader_.ReadBits(3));
  }
  const Huffman code_lengths(code_length_lengths, Huffman::kCodeLengthKind);

  // Both length lists arrive as one sequence, so a repeat may run from the literal lengths into
  // the distance lengths. The largest counts, 288 and 32, fill the array exactly.
  const std::int32_t total = literal_count + distance_count;
  std::uint8_t lengths[288 + 32] = {};
  std::int32_t i = 0;
  while (i < total) {
    const std::int32_t symbol = code_lengths.Decode(reader_);
    if (symbol < 16) {
      lengths[i++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    std::uint8_t value = 0;
    std::int32_t repeat = 0;
    if (symbol == 16) {
      if (i == 0) Invalid("Deflate: repeat with no previous length.");
      value = lengths[i - 1];
      repeat = 3 + static_cast<std::int32_t>(reader_.ReadBits(2));
    } else if (symbol == 17) {
      repeat = 3 + static_cast<std::int32_t>(reader_.ReadBits(3));
    } else {
      repeat = 11 + static_cast<std::int32_t>(reader_.ReadBits(7));
    }
    // Must precede the memset, which could otherwise write past the array: with 258 lengths, a run
    // of 138 at i = 138 would end at 276.
    if (i + repeat > total) Invalid("Deflate: code lengths overflow.");
    std::memset(lengths + i, value, static_cast<std::size_t>(repeat));
    i += repeat;
  }
  literal_decoder_ = Huffman(std::span(lengths, static_cast<std::size_t>(literal_count)), Huffman::kLiteralLengthKind);
  distance_decoder_ =
      Huffman(std::span(lengths + literal_count, static_cast<std::size_t>(distance_count)), Huffman::kDistanceKind);
  literals_ = &literal_decoder_;
  distances_ = &distance_decoder_;
}

// Slides the last 32 KiB to the front once the write index reaches the limit. At write index
// 98,310 the shift is 65,542 and both indexes land on 32,768, as the producers run only when all
// output is delivered.
void DeflateCheckpointInflater::MakeRoom() {
  if (write_index_ < kHistoryLimit) return;
  const std::int32_t shift = write_index_ - kWindowSize;
  std::memmove(history_.data(), history_.data() + shift, kWindowSize);
  read_index_ -= shift;
  write_index_ = kWindowSize;
}

void DeflateCheckpointInflater::ProduceStored(std::size_t wanted) {
  MakeRoom();
  std::int32_t n = static_cast<std::int32_t>(std::min<std::size_t>(
      {static_cast<std::size_t>(stored_remaining_), wanted, static_cast<std::size_t>(kHistoryLimit - write_index_)}));
  std::uint8_t* out = history_.data() + write_index_;
  const std::int32_t copied = n;
  DeflateBitReader& r = reader_;
  // The bits still held are whole bytes here (the header left the reader on a byte boundary).
  while (n > 0 && r.bit_count_ >= 8) {
    *out++ = static_cast<std::uint8_t>(r.bit_buffer_);
    r.bit_buffer_ >>= 8;
    r.bit_count_ -= 8;
    --n;
  }
  // The copy below steps past those bytes, and the next refill would OR other input over them if
  // they stayed.
  if (n > 0) r.bit_buffer_ = 0;  // whatever was preloaded above the count is the chunk's next bytes
  while (n > 0) {
    if (r.buffer_position_ == r.buffer_fill_ && !r.Fill()) DeflateBitReader::ThrowEnded();
    const std::int32_t k = std::min(n, r.buffer_fill_ - r.buffer_position_);
    std::memcpy(out, r.buffer_.data() + r.buffer_position_, static_cast<std::size_t>(k));
    r.buffer_position_ += k;
    out += k;
    n -= k;
  }
  write_index_ += copied;
  produced_offset_ += copied;
  stored_remaining_ -= copied;
  if (stored_remaining_ == 0) state_ = kBoundary;
}

void DeflateCheckpointInflater::ProduceHuffman(std::size_t wanted) {
  MakeRoom();
  std::uint8_t* const history = history_.data();
  std::int32_t wi = write_index_;
  // Added in 64 bits, so a request of 2 GiB or more does not overflow. The last match may pass the
  // limit by up to 257 bytes, which the history's slack takes up.
  const auto limit = static_cast<std::int32_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(wi) + static_cast<std::int64_t>(wanted), kHistoryLimit));
  const std::int64_t base = produced_offset_ - wi;  // produced offset = base + write index
  // Fixed for the whole call, since entries are added and removed only at boundaries.
  const bool track = !tracked_.empty();
  const Huffman& literals = *literals_;
  const Huffman& distances = *distances_;
  const std::uint32_t* const literal_table = literals.Table();
  const std::uint32_t* const distance_table = distances.Table();

  // The hot loop keeps the bit state in locals and hands it back at the end (or for a slow refill).
  DeflateBitReader& r = reader_;
  std::uint64_t bits = r.bit_buffer_;
  std::int32_t count = r.bit_count_;
  const std::uint8_t* chunk = r.buffer_.data();
  const std::uint8_t* in = chunk + r.buffer_position_;
  const std::uint8_t* in_end = chunk + r.buffer_fill_;
  const auto drop = [&](std::uint32_t n) {
    if (static_cast<std::int32_t>(n) > count) DeflateBitReader::ThrowEnded();
    bits >>= n;
    count -= static_cast<std::int32_t>(n);
  };

  while (wi < limit) {
    // One refill serves a whole round: it leaves at least 57 bits, and a length code, its extra
    // bits, a distance code and its extra bits need at most 15 + 5 + 15 + 13 = 48.
    if (count <= 56) {
      if (in_end - in >= 8) {
        // All 8 bytes are ORed in but only whole bytes that fit are counted. With 50 bits held one
        // byte counts, giving 58; the bits above are the start of the next byte and are ORed again
        // with the same values.
        bits |= Load64(in) << count;
        const std::int32_t bytes = (64 - count) >> 3;
        in += bytes;
        count += bytes * 8;
      } else {
        // An 8-byte load would pass the end of the chunk here, so the reader takes over; its
        // position and fill are then read again, as both may have changed.
        r.bit_buffer_ = bits;
        r.bit_count_ = count;
        r.buffer_position_ = static_cast<std::int32_t>(in - chunk);
        r.Refill();
        bits = r.bit_buffer_;
        count = r.bit_count_;
        in = chunk + r.buffer_position_;
        in_end = chunk + r.buffer_fill_;
      }
    }
    // The low ten bits index the table; an entry of length 0 does not settle the code and needs
    // the slow walk.
    std::uint32_t entry = literal_table[bits & 1023];
    if (Huffman::LengthOf(entry) == 0) entry = literals.WalkSlow(bits);
    drop(Huffman::LengthOf(entry));
    const std::uint32_t cls = Huffman::ClassOf(entry);
    if (cls == Huffman::kLiteral) {
      history[wi++] = static_cast<std::uint8_t>(Huffman::ValueOf(entry));
      continue;
    }
    if (cls == Huffman::kEndOfBlock) {
      state_ = kBoundary;
      break;
    }
    if (cls == Huffman::kInvalid) Invalid("Deflate: bad length symbol.");
    std::uint32_t extra = Huffman::ExtraBitsOf(entry);
    // The extra bits are added to the base: base 13 with one extra bit that is set gives a length
    // of 14.
    const auto length =
        static_cast<std::int32_t>(Huffman::ValueOf(entry) + (static_cast<std::uint32_t>(bits) & ((1u << extra) - 1)));
    drop(extra);

    std::uint32_t d = distance_table[bits & 1023];
    if (Huffman::LengthOf(d) == 0) d = distances.WalkSlow(bits);
    drop(Huffman::LengthOf(d));
    if (Huffman::ClassOf(d) != Huffman::kBase) Invalid("Deflate: bad distance symbol.");
    extra = Huffman::ExtraBitsOf(d);
    const auto distance =
        static_cast<std::int32_t>(Huffman::ValueOf(d) + (static_cast<std::uint32_t>(bits) & ((1u << extra) - 1)));
    drop(extra);
    // A distance equal to the produced offset is allowed and points at the very first byte of
    // output.
    if (distance > base + wi) Invalid("Deflate: distance before start of output.");
    if (track) MarkReferenced(base + wi - distance, length);

    // The copies below write 8 bytes at a time and may pass `end` by up to 7 bytes; later output
    // overwrites the excess.
    std::uint8_t* dst = history + wi;
    const std::uint8_t* src = dst - distance;
    std::uint8_t* const end = dst + length;
    if (distance >= 8) {
      do {
        Store64(dst, Load64(src));
        dst += 8;
        src += 8;
      } while (dst < end);
    } else if (distance == 1) {
      // The multiplication repeats the byte in all eight places: 0x61 becomes 0x6161616161616161.
      const std::uint64_t v = std::uint64_t{*src} * 0x0101010101010101ull;
      do {
        Store64(dst, v);
        dst += 8;
      } while (dst < end);
    } else {
      // The first `distance` bytes of each load are already final; step by the period.
      do {
        // With distance 3 after "abc", each store makes three more bytes right, and the next load
        // starts on exactly those.
        Store64(dst, Load64(src));
        dst += distance;
        src += distance;
      } while (dst < end);
    }
    wi += length;
  }

  r.bit_buffer_ = bits;
  r.bit_count_ = count;
  r.buffer_position_ = static_cast<std::int32_t>(in - chunk);
  produced_offset_ = base + wi;
  write_index_ = wi;
}

void DeflateCheckpointInflater::MarkReferenced(std::int64_t source_start, std::int64_t length) {
  for (Tracked& t : tracked_) {
    if (t.Referenced.empty()) continue;
    // Clips the match's source to the window. For a window over 7,232 to 40,000, a match from
    // 39,990 of length 20 marks only the last ten entries; the other ten bytes are output after
    // the checkpoint.
    const std::int64_t from = std::max<std::int64_t>(source_start - t.WindowStart, 0);
    const std::int64_t to = std::min(source_start + length, t.WindowEnd) - t.WindowStart;
    if (to > from) std::memset(t.Referenced.data() + from, 1, static_cast<std::size_t>(to - from));
  }
}

}  // namespace orv::viewer
