#pragma once
// The line index of one index folder and its build steps: "lines.fts5.db" holds every line once as a contentless
// FTS5 row (rowid = the line's position in result order, text = its distinct terms), the build state row and the
// position-to-line map; "terms.db" with its trigram and FM sidecars is the finished term dictionary. The build commits
// in batches, so it resumes after the last commit and a partial index is searchable meanwhile.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>

#include "search/fts_corpus.h"

namespace orv::search {

class Tokenizer;

class Fts5Index {
 public:
  static constexpr const char* kLinesFileName = "lines.fts5.db";
  static constexpr const char* kTermsFileName = "terms.db";
  static constexpr const char* kTermsBaseFileName = "terms.dat";
  static constexpr const char* kTrigramFileName = "terms.tgm";
  static constexpr const char* kFmFileName = "terms.fmi";
  static constexpr const char* kLineMapFileName = "lines.map";
  static constexpr const char* kPairMapFileName = "pairs.map";
  static constexpr const char* kBuildingFolderName = "building";
  static constexpr int64_t kSmallBatchLines = 20000;
  static constexpr int64_t kSmallBatchesUntil = 100000;
  static constexpr int64_t kLargeBatchLines = 500000;

  struct BuildState {
    bool Exists = false;
    int32_t LastLineId = 0;
    int64_t LinesDone = 0;
    int64_t TotalLines = 0;
    bool Complete = false;
    bool operator==(const BuildState&) const = default;
  };

  // The stored positions cannot be continued against the corpus; the caller starts over.
  class IndexNoLongerMatchesCorpusException : public std::runtime_error {
   public:
    explicit IndexNoLongerMatchesCorpusException(const std::string& message) : std::runtime_error(message) {}
  };

  // The number of lines inserted in this run, after each line.
  using ProgressCallback = std::function<void(int64_t lines_inserted)>;
  // The position committed, after each committed batch.
  using CommitCallback = std::function<void(int64_t position)>;

  enum class OpenMode { ReadWriteCreate, ReadWrite, ReadOnly };

  // The folder's state; absent when there is no line index or its state cannot be read.
  static BuildState ReadBuildState(const std::filesystem::path& folder);

  // Creates or resumes the line index. max_lines: 0 no limit, positive caps lines_done, negative inserts nothing.
  // total_lines is stored when positive. Returns at once on a complete index. Raises the cancellation after a commit
  // (or from the corpus while it reads) and IndexNoLongerMatchesCorpusException before inserting when the corpus no
  // longer has the stored last line at its position.
  static void BuildLines(const FtsCorpusFactory& open_corpus, const std::filesystem::path& folder, int32_t max_lines,
                         int64_t total_lines, const ProgressCallback& on_progress, const CommitCallback& on_commit,
                         std::stop_token token, bool background);

  // Merges the FTS5 index into one segment and shrinks the file.
  static void CompactLines(const std::filesystem::path& folder, std::stop_token token);
  // Writes "terms.db", "terms.dat" and both sidecars (terms.db arrives last) and removes the batch dictionaries.
  static void BuildDictionary(const std::filesystem::path& folder);
  // Writes "lines.map" (see LineMap) from the final line_position.
  static void WriteLineMap(const std::filesystem::path& folder);
  // Writes "pairs.map" (see PairMap) from the pair batches of the finished lines and drops the batches; keeps a map
  // written before them by this build, and leaves none when the build has no pair words.
  static void WritePairMap(const std::filesystem::path& folder);
  static void MarkComplete(const std::filesystem::path& folder);
  // Removes the line index, "lines.map" and "pairs.map", the dictionary, its sidecars, "building" and the batch
  // dictionaries; "write.lock" stays.
  static void DeleteIndexFiles(const std::filesystem::path& folder);

  // Supporting steps, public for tests and tools.
  static sqlite3* Open(const std::filesystem::path& path, OpenMode mode);
  static void Execute(sqlite3* db, const std::string& sql);
  static BuildState ReadState(sqlite3* db);
  static bool HasPositions(sqlite3* db);
  // Whether line_position has its word_hashes column (an index built before them has not).
  static bool HasWordHashes(sqlite3* db);
  static void CatchUpDictionaries(const FtsCorpusFactory& open_corpus, sqlite3* db, const std::filesystem::path& folder,
                                  int64_t position, Tokenizer& tokenizer, std::stop_token token);
  // The lines after position p in result order; the line at p itself must be last_line_id.
  static std::unique_ptr<FtsSequence<FtsDocument>> ResumeInResultOrder(IFtsOrderedCorpus& corpus, int64_t position,
                                                                       int32_t last_line_id, std::stop_token token);
  static void BuildFmSidecar(const std::filesystem::path& folder);
  static void MoveWithRetry(const std::filesystem::path& source, const std::filesystem::path& destination);

  // "1,234,567".
  static std::string WithThousands(int64_t value);
  // Lines per transaction once the position has reached `position`.
  static int64_t BatchThreshold(int64_t position) {
    return position < kSmallBatchesUntil ? kSmallBatchLines : kLargeBatchLines;
  }
};

}  // namespace orv::search
