/*
 * Turns the Clx of a .doc into an ordered list of pieces and answers character-position queries
 * from it. The constructor walks the property groups and then the piece-descriptor table; when the
 * layout does not hold it scans for that table, and failing that treats the text as one contiguous
 * piece. It ends with at least one piece or throws, and the lookups rely on that. A query goes
 * through PieceIndexOf and SegmentsOf to clipped per-piece ranges, whose bytes ReadText and
 * ScanCharacters fetch from the WordDocument stream and hand to the text decoder.
 */
#include "viewer/doc/doc_binary_piece_table.h"

#include <algorithm>
#include <array>
#include <limits>

#include "base/errors.h"
#include "viewer/doc/doc_binary_bytes.h"
#include "viewer/doc/doc_binary_structure_reader.h"
#include "viewer/doc/doc_binary_text_decoder.h"

namespace orv::viewer {
namespace {

using doc_bytes::I32;
using doc_bytes::U16;
using doc_bytes::U32;

// The isprm → sprm table of Prm0: only sprms with a one-byte operand can be named this way.
constexpr std::array<std::uint16_t, 128> BuildPrm0SprmOpcodes() {
  // Zero-filled first, so an isprm without an assignment below keeps 0, which the lookups read as
  // "names no sprm".
  std::array<std::uint16_t, 128> t{};
  t[0x00] = 0x2879;  // sprmCLbcCRJ
  t[0x04] = 0x2602;  // sprmPIncLvl
  t[0x05] = 0x2461;  // sprmPJc
  t[0x07] = 0x2405;  // sprmPFKeep
  t[0x08] = 0x2406;  // sprmPFKeepFollow
  t[0x09] = 0x2407;  // sprmPFPageBreakBefore
  t[0x0C] = 0x260A;  // sprmPIlvl
  t[0x0D] = 0x2440;  // sprmPFMirrorIndents
  t[0x0E] = 0x240C;  // sprmPFNoLineNumb
  t[0x18] = 0x2416;  // sprmPFInTable
  t[0x19] = 0x2417;  // sprmPFTtp
  t[0x1D] = 0x261B;  // sprmPPc
  t[0x25] = 0x2423;  // sprmPWr
  t[0x2C] = 0x242A;  // sprmPFNoAutoHyph
  t[0x32] = 0x2430;  // sprmPFLocked
  t[0x33] = 0x2431;  // sprmPFWidowControl
  t[0x35] = 0x2433;  // sprmPFKinsoku
  t[0x36] = 0x2434;  // sprmPFWordWrap
  t[0x37] = 0x2435;  // sprmPFOverflowPunct
  t[0x38] = 0x2436;  // sprmPFTopLinePunct
  t[0x39] = 0x2437;  // sprmPFAutoSpaceDE
  t[0x3A] = 0x2438;  // sprmPFAutoSpaceDN
  t[0x41] = 0x0800;  // sprmCFRMarkDel
  t[0x42] = 0x0801;  // sprmCFRMarkIns
  t[0x43] = 0x0802;  // sprmCFFldVanish
  t[0x47] = 0x0806;  // sprmCFData
  t[0x4B] = 0x080A;  // sprmCFOle2
  t[0x4D] = 0x2A0C;  // sprmCHighlight
  t[0x4E] = 0x0858;  // sprmCFEmboss
  t[0x4F] = 0x2859;  // sprmCSfxText
  t[0x50] = 0x0811;  // sprmCFWebHidden
  t[0x51] = 0x0818;  // sprmCFSpecVanish
  t[0x53] = 0x2A33;  // sprmCPlain
  t[0x55] = 0x0835;  // sprmCFBold
  t[0x56] = 0x0836;  // sprmCFItalic
  t[0x57] = 0x0837;  // sprmCFStrike
  t[0x58] = 0x0838;  // sprmCFOutline
  t[0x59] = 0x0839;  // sprmCFShadow
  t[0x5A] = 0x083A;  // sprmCFSmallCaps
  t[0x5B] = 0x083B;  // sprmCFCaps
  t[0x5C] = 0x083C;  // sprmCFVanish
  t[0x5E] = 0x2A3E;  // sprmCKul
  t[0x62] = 0x2A42;  // sprmCIco
  t[0x68] = 0x2A48;  // sprmCIss
  t[0x73] = 0x2A53;  // sprmCFDStrike
  t[0x74] = 0x0854;  // sprmCFImprint
  t[0x75] = 0x0855;  // sprmCFSpec
  t[0x76] = 0x0856;  // sprmCFObj
  t[0x78] = 0x2640;  // sprmPOutLvl
  t[0x7B] = 0x2A90;  // sprmCFSdtVanish
  t[0x7C] = 0x2A60;  // sprmCNeedFontFixup
  t[0x7E] = 0x2443;  // sprmPFNumRMIns
  return t;
}

// 128 entries match the 7 bits of an isprm, so an index masked with 0x7F cannot leave the table.
constexpr std::array<std::uint16_t, 128> kPrm0SprmOpcodes = BuildPrm0SprmOpcodes();

std::int32_t ClampToInt32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// Reads up to count bytes at offset; the bytes that arrived.
std::size_t ReadBytesAt(ISeekableReadStream& stream, std::int64_t offset, std::uint8_t* buffer, std::size_t count) {
  if (offset < 0) return 0;
  return DocReadFully(stream, offset, buffer, count);
}

}  // namespace

std::uint16_t DocBinaryPieceTable::Prm0SprmOpcode(int isprm) {
  return isprm >= 0 && isprm < 128 ? kPrm0SprmOpcodes[static_cast<std::size_t>(isprm)] : 0;
}

// Fixes both ends of the walk up front: last_ stops at the first piece that starts at or after
// end. The range refers to the table's own vector, so the table must outlive it. An inverted or
// empty range keeps last_ equal to first_ and yields nothing.
DocBinaryPieceTable::SegmentRange::SegmentRange(const std::vector<Piece>& pieces, std::size_t first,
                                                std::int32_t start, std::int32_t end)
    : pieces_(pieces), first_(first), last_(first), start_(start), end_(end) {
  if (end <= start) return;
  while (last_ < pieces_.size() && pieces_[last_].CpStart < end_) ++last_;
}

// Clipping can give End < Start when the whole range lies past the last piece: a last piece [7,
// 10) asked for [500, 600) yields Start 500, End 10. Users of a segment must treat that as empty.
DocBinaryPieceTable::Segment DocBinaryPieceTable::SegmentRange::Iterator::operator*() const {
  const Piece& p = range_->pieces_[index_];
  return {&p, std::max(range_->start_, p.CpStart), std::min(range_->end_, p.CpEnd)};
}

DocBinaryPieceTable::DocBinaryPieceTable(ISeekableReadStream& word_document, ISeekableReadStream& table_stream,
                                         const DocBinaryFileInformationBlock& fib)
    : word_document_(word_document) {
  const DocBinarySpan span = fib.Clx();
  if (span.Lcb == 0) {
    pieces_.push_back(ContiguousPiece(fib));
    return;
  }
  std::optional<std::vector<std::uint8_t>> read = DocBinaryStructureReader::TryRead(table_stream, span);
  if (!read) {
    throw base::InvalidDataError("Damaged Word document: the piece table (Clx at " + std::to_string(span.Fc) + ", " +
                                 std::to_string(span.Lcb) + " bytes) lies outside the " + fib.TableStreamName() +
                                 " stream (" + std::to_string(table_stream.Length()) + " bytes).");
  }
  const std::vector<std::uint8_t>& clx = *read;
  const std::int64_t size = static_cast<std::int64_t>(clx.size());

  std::int64_t p = 0;
  // Each property group is a marker byte 1, a 16-bit length and that many bytes; p + 3 <= size
  // keeps the marker and length readable.
  while (p + 3 <= size && clx[static_cast<std::size_t>(p)] == 1) {
    const std::int64_t cb = U16(clx.data() + p + 1);
    // A group whose stated length runs past the Clx keeps just the bytes that are there.
    const std::int64_t kept = std::max<std::int64_t>(0, std::min(cb, size - p - 3));
    grpprls_.emplace_back(clx.begin() + p + 3, clx.begin() + p + 3 + kept);
    // Advances by the stated length, not the kept one, so an overlong group pushes p past the end
    // and the check below turns to the scan.
    p += 3 + cb;
  }
  // The groups must be followed directly by a marker 2 with a believable length. If not, the walk
  // went astray, so the groups it collected are dropped too, and a descriptor that refers to one
  // by index then gets no properties.
  if (!(p < size && clx[static_cast<std::size_t>(p)] == 2 && IsPlausiblePcdt(clx, p))) {
    p = ScanForPcdt(clx);
    grpprls_.clear();
  }
  if (p < 0) {
    pieces_.push_back(ContiguousPiece(fib));
    return;
  }
  const std::int64_t lcb = I32(clx.data() + p + 1);
  const std::uint8_t* cps = clx.data() + p + 5;
  // n pieces take n + 1 character positions of 4 bytes and n descriptors of 8, so lcb = 12n + 4:
  // an lcb of 40 means 3 pieces, with 16 bytes of positions before the descriptors.
  const int n = static_cast<int>((lcb - 4) / 12);
  const std::uint8_t* descriptors = cps + 4 * (static_cast<std::int64_t>(n) + 1);
  auto cp_at = [&](int i) { return I32(cps + 4 * i); };
  // Pieces after the first descending position are cut off, which keeps the list sorted for the
  // binary search in PieceIndexOf. Equal neighbours are allowed and make an empty piece.
  const int usable = DocBinaryStructureReader::SortedEntryCount(n, cp_at);
  if (usable == 0) {
    throw base::InvalidDataError(
        "Damaged Word document: the piece table has no usable piece (none listed, or its character positions are "
        "out of order from the first).");
  }
  pieces_.reserve(static_cast<std::size_t>(usable));
  for (int i = 0; i < usable; ++i) {
    const std::uint8_t* d = descriptors + 8 * i;
    // The descriptor holds fc at byte 2 and the prm at byte 6. Bit 30 of fc marks 8-bit text,
    // whose stored offset is doubled: 0x40000800 leaves 0x800 and gives file offset 0x400.
    const std::uint32_t fc = U32(d + 2);
    Piece piece;
    piece.CpStart = cp_at(i);
    piece.CpEnd = cp_at(i + 1);
    piece.IsCompressed = (fc & 0x40000000u) != 0;
    const std::uint32_t bare = fc & 0x3FFFFFFFu;
    piece.FileOffset = piece.IsCompressed ? bare / 2 : bare;
    piece.PrmGrpprl = PrmGrpprlOf(U16(d + 6), grpprls_);
    pieces_.push_back(std::move(piece));
  }
}

// Tests the length alone, not the marker, which callers check themselves. The smallest accepted
// lcb is 16, one piece, and with the 5 bytes of marker and length the table must end within the
// Clx.
bool DocBinaryPieceTable::IsPlausiblePcdt(const std::vector<std::uint8_t>& clx, std::int64_t p) {
  const std::int64_t size = static_cast<std::int64_t>(clx.size());
  if (p < 0 || p + 5 > size) return false;
  const std::int64_t lcb = I32(clx.data() + p + 1);
  return lcb >= 16 && p + 5 + lcb <= size && (lcb - 4) % 12 == 0;
}

// Tries each byte offset in turn, since junk may leave the table at any alignment; the first
// marker 2 with a plausible length wins, and -1 means there is none.
std::int64_t DocBinaryPieceTable::ScanForPcdt(const std::vector<std::uint8_t>& clx) {
  const std::int64_t size = static_cast<std::int64_t>(clx.size());
  for (std::int64_t p = 0; p + 5 <= size; ++p) {
    if (clx[static_cast<std::size_t>(p)] == 2 && IsPlausiblePcdt(clx, p)) return p;
  }
  return -1;
}

// Stands in for a missing piece table: CPs count from 0 at FcMin, and FExtChar picks one or two
// bytes per character. An FcMac below FcMin gives an empty piece instead of a negative length.
DocBinaryPieceTable::Piece DocBinaryPieceTable::ContiguousPiece(const DocBinaryFileInformationBlock& fib) {
  Piece piece;
  piece.IsCompressed = !fib.FExtChar();
  const std::int64_t bytes =
      fib.FcMac() < fib.FcMin() ? 0 : static_cast<std::int64_t>(fib.FcMac()) - fib.FcMin();
  // One-byte text over 2 GiB would overflow a signed CP, so the end is capped.
  piece.CpEnd = ClampToInt32(bytes / piece.BytesPerCharacter());
  piece.FileOffset = fib.FcMin();
  return piece;
}

// Resolves a descriptor's prm to a property group. With bit 0 set, the other 15 bits index prc,
// and an index past its end gives nothing. With bit 0 clear, the prm itself carries one sprm:
// 0x01AA has isprm 0x55 and value 1, opcode 0x0835, and becomes the bytes 35 08 01, the opcode low
// byte first as in a stored group.
std::optional<std::vector<std::uint8_t>> DocBinaryPieceTable::PrmGrpprlOf(
    std::uint16_t prm, const std::vector<std::vector<std::uint8_t>>& prc) {
  if (prm == 0) return std::nullopt;
  if ((prm & 1) != 0) {
    const std::size_t index = prm >> 1;
    if (index >= prc.size()) return std::nullopt;
    return prc[index];
  }
  const int isprm = (prm >> 1) & 0x7F;
  const std::uint8_t val = static_cast<std::uint8_t>(prm >> 8);
  const std::uint16_t opcode = kPrm0SprmOpcodes[static_cast<std::size_t>(isprm)];
  if (opcode == 0 || (isprm == 0 && val == 0)) return std::nullopt;
  return std::vector<std::uint8_t>{static_cast<std::uint8_t>(opcode & 0xFF), static_cast<std::uint8_t>(opcode >> 8),
                                   val};
}

// Needs a non-empty list, which the constructor ensures. Where empty pieces share a CpStart, the
// last of them is found.
std::size_t DocBinaryPieceTable::PieceIndexOf(std::int32_t cp) const {
  std::size_t lo = 0, hi = pieces_.size() - 1;
  while (lo < hi) {
    // Rounded up so that lo = mid makes progress when hi is lo + 1; rounding down would loop
    // forever.
    const std::size_t mid = (lo + hi + 1) / 2;
    if (pieces_[mid].CpStart > cp) hi = mid - 1;
    else lo = mid;
  }
  return lo;
}

DocBinaryPieceTable::SegmentRange DocBinaryPieceTable::SegmentsOf(std::int32_t cp_start, std::int32_t cp_end) const {
  return SegmentRange(pieces_, PieceIndexOf(cp_start), cp_start, cp_end);
}

std::u16string DocBinaryPieceTable::ReadText(std::int32_t cp_start, std::int32_t cp_end) const {
  std::u16string text;
  if (cp_end <= cp_start) return text;
  std::vector<std::uint8_t> bytes;
  const std::int64_t stream_length = word_document_.Length();
  for (const Segment s : SegmentsOf(cp_start, cp_end)) {
    const int bpc = s.piece->BytesPerCharacter();
    const std::int64_t offset = s.piece->FileOffsetOf(s.Start);
    const std::int64_t available = std::max<std::int64_t>(0, stream_length - offset);
    const std::int64_t wanted = (static_cast<std::int64_t>(s.End) - s.Start) * bpc;
    const std::int64_t n = std::min(available, wanted);
    // Skips segments past the stream's end as well as inverted ones, whose wanted size is
    // negative.
    if (n <= 0) continue;
    bytes.resize(static_cast<std::size_t>(n));
    const std::size_t got = ReadBytesAt(word_document_, offset, bytes.data(), bytes.size());
    DocBinaryTextDecoder::Append(text, bytes.data(), got, s.piece->IsCompressed);
  }
  return text;
}

void DocBinaryPieceTable::ScanCharacters(std::int32_t cp_start, std::int32_t cp_end, const CharacterSink& sink,
                                         std::size_t chunk) const {
  // A zero chunk would never advance the loop below.
  if (cp_end <= cp_start || chunk == 0) return;
  // Capped to the range's length, so a short range does not allocate a full default chunk.
  chunk = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(chunk),
                                                          static_cast<std::int64_t>(cp_end) - cp_start));
  // Made on the first piece with bytes in the stream: a range of pieces that lie past its end costs no buffer.
  std::vector<char16_t> chars;
  // One unit more than a chunk, to see whether a chunk's last unit is the first half of a surrogate pair.
  std::vector<std::uint8_t> bytes;
  const std::int64_t stream_length = word_document_.Length();
  for (const Segment s : SegmentsOf(cp_start, cp_end)) {
    const Piece& piece = *s.piece;
    const int bpc = piece.BytesPerCharacter();
    if (piece.FileOffsetOf(s.Start) >= stream_length) continue;
    if (chars.empty()) {
      chars.resize(chunk);
      bytes.resize(2 * chunk + 2);
    }
    // Starts at 0 for each piece, so a surrogate half at the end of one piece is not paired with
    // the next piece's first unit.
    char16_t before = 0;
    // The sink gets the same buffer on each call, so its pointer holds new text after the next
    // one.
    for (std::int64_t cp = s.Start; cp < s.End; cp += static_cast<std::int64_t>(chunk)) {
      const std::size_t count = static_cast<std::size_t>(std::min<std::int64_t>(s.End - cp, chunk));
      const bool more = cp + static_cast<std::int64_t>(count) < s.End;
      const std::size_t want = count * bpc + (more && bpc == 2 ? 2 : 0);
      std::size_t got = ReadBytesAt(word_document_, piece.FileOffsetOf(cp), bytes.data(), want);
      if (got == 0) break;
      char16_t after = 0;
      // The extra unit is lookahead and is cut from got; the next round reads it again as its
      // first character.
      if (got > count * bpc) {
        after = static_cast<char16_t>(bytes[count * 2] | (bytes[count * 2 + 1] << 8));
        got = count * bpc;
      }
      const std::size_t n = DocBinaryTextDecoder::Decode(bytes.data(), got, piece.IsCompressed, chars.data(),
                                                         before, after);
      // Also guards the index 2 * n - 2 below, which would fall outside the buffer for n = 0.
      if (n == 0) break;
      // Taken from the raw bytes rather than from chars, where the decoder may have replaced a
      // lone half.
      before = bpc == 2 ? static_cast<char16_t>(bytes[2 * n - 2] | (bytes[2 * n - 1] << 8)) : 0;
      sink(chars.data(), n, static_cast<std::int32_t>(cp));
    }
  }
}

}  // namespace orv::viewer
