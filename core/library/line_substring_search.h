#pragma once
// The literal substring search over given line ranges: every line whose text holds the typed string,
// with its occurrence count. Vowel points and cantillation are ignored, the quote glyphs are one,
// maqaf is a space, and HTML markup is skipped. Candidates come from the full-text index where it
// answers; otherwise the ranges are scanned, two pieces at a time.
#include <array>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/library/seforim_db_queries.h"
#include "schema/search_records.h"

namespace orv::library {

// What the full-text index offers the substring search: the lines of the ranges that may hold the
// query, or Answered false when it cannot tell.
class FtsLinesSearchSource {
 public:
  virtual ~FtsLinesSearchSource() = default;
  virtual schema::FtsLinesSearchResult LinesSearch(const std::string& query,
                                                   const std::vector<schema::FtsLineRange>& ranges) = 0;
};

// The stand-in until a full-text index is wired in: never answers, so the ranges are scanned.
class UnansweredLinesSearch final : public FtsLinesSearchSource {
 public:
  schema::FtsLinesSearchResult LinesSearch(const std::string&, const std::vector<schema::FtsLineRange>&) override {
    return {};
  }
};

class SeforimDbLineTextScan {
 public:
  static constexpr std::int32_t kWindow = 20000;
  // Pieces scanned at once: one per core, at least two and at most sixteen (each holds a connection of its own).
  static int Parallelism();

  struct LineHit {
    std::int32_t LineIndex = 0;
    std::int32_t LineId = 0;
    std::int32_t Count = 0;
    bool operator==(const LineHit&) const = default;
  };
  struct RangeHit {
    std::int32_t BookId = 0;
    std::int32_t LineIndex = 0;
    std::int32_t LineId = 0;
    std::int32_t Count = 0;
    bool operator==(const RangeHit&) const = default;
  };

  // Knuth–Morris–Pratt over UTF-16 code units; overlapping occurrences all count.
  class Matcher {
   public:
    explicit Matcher(std::u16string pattern);
    void Reset() {
      state_ = 0;
      count_ = 0;
    }
    void Feed(char16_t c);
    // A character that matches nothing (an unknown entity): the match in progress is lost.
    void Break() { state_ = 0; }
    std::int32_t Count() const { return count_; }
    bool Empty() const { return pattern_.empty(); }
    // The pattern in UTF-8, and the UTF-8 of the characters every matching line holds literally.
    const std::string& Utf8() const { return utf8_; }
    const std::vector<std::string>& Required() const { return required_; }
    // Overlapping occurrences of the UTF-8 pattern in the bytes (Horspool's shifts).
    std::int32_t CountBytes(std::string_view text) const;

   private:
    std::u16string pattern_;
    std::string utf8_;
    std::vector<std::string> required_;
    std::array<std::uint8_t, 256> shift_{};  // capped at 255; longer patterns still shift correctly, just less
    std::vector<std::int32_t> prefix_;
    std::size_t state_ = 0;
    std::int32_t count_ = 0;
  };

  static char16_t FoldChar(char16_t c);
  // Trimmed, points and cantillation (U+0591..U+05C7 but maqaf) dropped, folded; UTF-16.
  static std::u16string NormalizeQuery(std::string_view text);
  static std::int32_t CountIn(std::u16string_view text, Matcher& matcher);
  // The same count for a UTF-8 line. A well-formed line with nothing to fold, skip or decode is
  // searched byte by byte; any other line is decoded into a buffer kept by the calling thread.
  static std::int32_t CountIn(std::string_view utf8_text, Matcher& matcher);

  static std::vector<LineHit> Scan(SeforimDbQueries& queries, std::int32_t book_id, std::int32_t first,
                                   std::int32_t last, std::int32_t version_id, const std::string& query);
  static std::vector<LineHit> ScanIndexes(SeforimDbQueries& queries, std::int32_t book_id,
                                          const std::vector<std::int32_t>& line_indexes, std::int32_t version_id,
                                          const std::string& query);
  // Ranges are clamped to the lines the book has (index 0 to its highest line index) before any
  // piece is planned, so a client's 0..2147483647 reads one book, not billions of indexes.
  // One piece of a book's scan: a window of line indexes (dense) or a list of them (sparse).
  struct Piece {
    std::int32_t BookId = 0;
    bool Dense = true;
    std::int32_t First = 0, Last = 0;   // dense
    std::vector<std::int32_t> Indexes;  // sparse: ascending, each once
    bool operator==(const Piece&) const = default;
  };
  // The pieces of one book's ranges, sorted by first index and already clamped to the book.
  static std::vector<Piece> PlanBook(std::int32_t book_id, const std::vector<schema::FtsLineRange>& sorted_ranges);

  // The hits in the order of the books' first ranges, each book's by line index. The pieces are read
  // on several threads, each with its own connection and zstd context; a stop request ends the scan
  // with base::OperationCancelled.
  static std::vector<RangeHit> ScanRanges(SeforimDbQueries& queries, const std::vector<schema::FtsLineRange>& ranges,
                                          std::int32_t version_id, const std::string& query,
                                          std::stop_token cancel = {});
};

struct SeforimDbLineSubstringSearch {
  // coordinator may be null (not answered). A version id of 0 searches the base text.
  static std::vector<SeforimDbLineTextScan::RangeHit> Search(FtsLinesSearchSource* coordinator,
                                                             SeforimDbQueries& queries, const std::string& query,
                                                             const std::vector<schema::FtsLineRange>& ranges,
                                                             std::int32_t version_id, std::stop_token cancel = {});
};

}  // namespace orv::library
