#pragma once
// The full-text corpus of the seforim database: lines in id order or in result order (books in library tree order,
// then line index, then id), fetches by id with or without placement, book position ranges, positions of lines and
// snippet texts with context. One caller at a time; sequences must be finished or dropped before the corpus.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/fulltext/fts_snippet_text.h"
#include "core/library/seforim_db_schema.h"
#include "core/library/sqlite_connection_factory.h"
#include "search/fts_corpus.h"

namespace orv::library {
class SeforimDbLineContentCodec;
class SqliteStatement;
}  // namespace orv::library

namespace orv::fulltext {

class SeforimDbFtsCorpus final : public search::IFtsPlacedCorpus, public search::IFtsOrderedCorpus {
 public:
  static constexpr int kMaxIdsPerStatement = 999;
  static constexpr int kMaxSnippetIdsPerStatement = 998;
  static constexpr int kSnippetRadius = 2;
  // The settings of its library connection, made once per pooled connection (a search opens a corpus each time).
  static constexpr const char* kConnectionPragmas = "PRAGMA cache_size=-65536;PRAGMA temp_store=MEMORY;";

  struct PositionRange {
    int64_t FirstPosition = 0;
    int64_t Count = 0;
    bool operator==(const PositionRange&) const = default;
  };
  using PositionRanges = std::unordered_map<int32_t, PositionRange>;

  // Opens a read-only corpus connection; fails on an absent path or an unreadable database.
  explicit SeforimDbFtsCorpus(const std::string& db_path);
  ~SeforimDbFtsCorpus() override;
  SeforimDbFtsCorpus(const SeforimDbFtsCorpus&) = delete;
  SeforimDbFtsCorpus& operator=(const SeforimDbFtsCorpus&) = delete;

  int64_t CountDocuments() override;
  std::unique_ptr<search::FtsSequence<search::FtsDocument>> ReadDocuments(int32_t limit,
                                                                          std::stop_token token) override;
  std::unique_ptr<search::FtsSequence<search::FtsDocument>> ReadDocumentsAfter(int32_t after_id, int32_t limit,
                                                                               std::stop_token token) override;
  std::unique_ptr<search::FtsSequence<search::FtsFetchedDocument>> FetchDocuments(std::vector<int32_t> ids) override;
  std::unique_ptr<search::FtsSequence<search::FtsPlacedDocument>> FetchPlacedDocuments(
      std::vector<int32_t> ids) override;
  std::unique_ptr<search::FtsSequence<search::FtsDocument>> ReadDocumentsInResultOrder(int64_t skip,
                                                                                       std::stop_token token) override;

  // Book id -> (first position, line count), for every book that has lines.
  PositionRanges BookPositionRanges();
  // Line id -> (book id, line index) of the given lines that exist; NULL columns read as 0.
  std::unordered_map<int32_t, search::FtsDocumentPlacement> FetchPlacements(const std::vector<int32_t>& ids);
  // The line's position, or nothing when the line or its book is unknown.
  std::optional<int64_t> PositionOfLine(int32_t line_id, const PositionRanges& ranges);
  // Each line's own text; short lines also get the non-empty texts of up to two lines either side.
  std::vector<FtsSnippetText> FetchSnippetTexts(const std::vector<int32_t>& line_ids,
                                                const std::vector<int32_t>& short_line_ids);

  // Book ids in result order and each one's line count.
  std::pair<std::vector<int32_t>, std::unordered_map<int32_t, int64_t>> BooksInResultOrder();

  // The text of a content column: NULL is the empty text, anything else is decoded.
  std::string TextOf(const library::SqliteStatement& row, int column);

  // Releases the codec and the connection; a second call does nothing.
  void Dispose();

 private:
  library::SqliteConnection connection_;
  library::SeforimDbSchema schema_;
  std::shared_ptr<library::SeforimDbLineContentCodec> codec_;
};

}  // namespace orv::fulltext
