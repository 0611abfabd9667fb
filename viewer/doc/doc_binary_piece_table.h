#pragma once
// Maps character positions (CPs) of a .doc to the bytes that hold them in the "WordDocument" stream: parses the
// Clx (property-modifier groups and piece descriptors), finds a misplaced piece-descriptor table, and reads text
// by CP range, whole or in chunks. Immutable after construction; reads move the stream's position, so callers hold
// the document's lock.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/doc/doc_binary_file_information_block.h"

namespace orv::viewer {

class DocBinaryPieceTable {
 public:
  struct Piece {
    std::int32_t CpStart = 0;
    std::int32_t CpEnd = 0;
    std::uint32_t FileOffset = 0;
    bool IsCompressed = false;
    std::optional<std::vector<std::uint8_t>> PrmGrpprl;

    std::int64_t Length() const { return static_cast<std::int64_t>(CpEnd) - CpStart; }
    int BytesPerCharacter() const { return IsCompressed ? 1 : 2; }
    // In 64 bits, so that a piece near 4 GiB maps every CP to the same byte for every reader.
    std::int64_t FileOffsetOf(std::int64_t cp) const {
      return static_cast<std::int64_t>(FileOffset) + (cp - CpStart) * BytesPerCharacter();
    }
    bool operator==(const Piece&) const = default;
  };

  struct Segment {
    const Piece* piece = nullptr;
    std::int32_t Start = 0;
    std::int32_t End = 0;
  };

  // The pieces that overlap [cp_start, cp_end), each clipped to it; produced lazily, and enumerable again.
  class SegmentRange {
   public:
    class Iterator {
     public:
      Iterator(const SegmentRange* range, std::size_t index) : range_(range), index_(index) {}
      Segment operator*() const;
      Iterator& operator++() {
        ++index_;
        return *this;
      }
      bool operator==(const Iterator& o) const { return index_ == o.index_; }

     private:
      const SegmentRange* range_;
      std::size_t index_;
    };
    SegmentRange(const std::vector<Piece>& pieces, std::size_t first, std::int32_t start, std::int32_t end);
    Iterator begin() const { return {this, first_}; }
    Iterator end() const { return {this, last_}; }

   private:
    const std::vector<Piece>& pieces_;
    std::size_t first_;
    std::size_t last_;
    std::int32_t start_;
    std::int32_t end_;
  };

  // sink(characters, count, first CP)
  using CharacterSink = std::function<void(const char16_t*, std::size_t, std::int32_t)>;

  // InvalidDataError "Damaged Word document: …" when the Clx lies outside the table stream or lists no usable
  // piece. Neither stream is owned.
  DocBinaryPieceTable(ISeekableReadStream& word_document, ISeekableReadStream& table_stream,
                      const DocBinaryFileInformationBlock& fib);

  const std::vector<Piece>& Pieces() const { return pieces_; }
  const std::vector<std::vector<std::uint8_t>>& PrcGroups() const { return grpprls_; }
  // The last piece whose CpStart ≤ cp, or 0 when cp lies before every piece.
  std::size_t PieceIndexOf(std::int32_t cp) const;
  SegmentRange SegmentsOf(std::int32_t cp_start, std::int32_t cp_end) const;
  // The text of [cp_start, cp_end); what a truncated stream lacks is simply absent.
  std::u16string ReadText(std::int32_t cp_start, std::int32_t cp_end) const;
  // The same text in calls of at most chunk characters, through one buffer for the whole call.
  void ScanCharacters(std::int32_t cp_start, std::int32_t cp_end, const CharacterSink& sink,
                      std::size_t chunk = 65536) const;

  static std::optional<std::vector<std::uint8_t>> PrmGrpprlOf(std::uint16_t prm,
                                                              const std::vector<std::vector<std::uint8_t>>& prc);
  static Piece ContiguousPiece(const DocBinaryFileInformationBlock& fib);
  static bool IsPlausiblePcdt(const std::vector<std::uint8_t>& clx, std::int64_t offset);
  static std::int64_t ScanForPcdt(const std::vector<std::uint8_t>& clx);
  // The sprm opcode of a Prm0's 7-bit isprm, 0 when it names none.
  static std::uint16_t Prm0SprmOpcode(int isprm);

 private:
  ISeekableReadStream& word_document_;
  std::vector<Piece> pieces_;
  std::vector<std::vector<std::uint8_t>> grpprls_;
};

}  // namespace orv::viewer
