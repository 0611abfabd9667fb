#pragma once
// One catalog index folder: building it from the library (documents of every book, table-of-contents
// entry, alternative entry and Bible verse), keeping the reader that searches use (the committed index,
// or the growing index of a running build), and the two searches: typed references over every entry
// and book titles. Thread safety: one build at a time on its own thread; searches on any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "base/errors.h"
#include "core/catalog/catalog_index_feed.h"
#include "core/catalog/catalog_toc_hit.h"

namespace orv::catalog {

struct CatalogIndexState;

// Another writer holds the folder's write lock (in this process or another one).
class CatalogIndexLockedException : public std::runtime_error {
 public:
  explicit CatalogIndexLockedException(const std::string& detail)
      : std::runtime_error("catalog: the index write lock is held by another writer: " + detail) {}
};

// The index's files do not hold what their format says (a damaged segment): it must be built again.
class CatalogIndexDamagedException : public base::InvalidDataError {
 public:
  explicit CatalogIndexDamagedException(const std::string& detail)
      : base::InvalidDataError("catalog: the index is damaged: " + detail), detail_(detail) {}
  // What the index library said.
  const std::string& Detail() const { return detail_; }

 private:
  std::string detail_;
};

// The reader of a search was closed or replaced while the search ran.
class CatalogIndexSupersededException : public std::runtime_error {
 public:
  CatalogIndexSupersededException() : std::runtime_error("catalog: the index was closed or replaced during the search") {}
};

class SeforimDbCatalogIndex {
 public:
  static constexpr const char* kStampFileName = "catalogtoc.ver";
  static constexpr const char* kFormatVersion = "v28";
  static constexpr int kProgressEveryBooks = 1000;
  static constexpr int kMaxEntriesPerPass = 1000;

  // (books done, books in total)
  using ProgressCallback = std::function<void(int, int)>;

  // Reads the seforim database at db_path. Nothing is opened until first needed.
  SeforimDbCatalogIndex(std::string index_folder, std::string db_path);
  // Reads what the factory's feeds give (tests, benchmarks).
  SeforimDbCatalogIndex(std::string index_folder, std::string db_path, CatalogIndexFeedFactory feed_factory);
  ~SeforimDbCatalogIndex();
  SeforimDbCatalogIndex(const SeforimDbCatalogIndex&) = delete;
  SeforimDbCatalogIndex& operator=(const SeforimDbCatalogIndex&) = delete;

  // Exercises the index library once on the calling thread; call before other threads use it.
  static void WarmUp();

  const std::string& IndexFolder() const;

  // The folder's stamp, or nothing when absent, blank or unreadable.
  std::optional<std::string> ReadVer() const;
  // Replaces the folder's index and writes the stamp last; returns the number of documents.
  int BuildAndSwitch(const std::string& expected_stamp, const ProgressCallback& progress,
                     const std::stop_token& cancel);
  // Writes the documents into the folder (no stamp); searches see them as they grow.
  int BuildInPlace(const ProgressCallback& progress, const std::stop_token& cancel);

  // True when a searcher is available (opening the committed index when needed).
  bool TryOpenActive();
  // "reader=open|closed writer=open|none"
  std::string DescribeResidentState();
  // Closes the reader when no build runs; true when one was closed.
  bool ReleaseIdleReader();
  void Dispose();

  // Entries answering a typed reference, best first; scope limits to books in or below the categories.
  std::vector<CatalogTocHit> Search(const std::string& query, const std::optional<std::vector<std::int32_t>>& scope,
                                    const std::stop_token& cancel);
  // Ids of the books whose titles answer the query, best first.
  std::vector<std::int32_t> SearchTitles(const std::string& query, const std::stop_token& cancel = {});

  // The baseline that benchmarks measure the TOC search against: one required term clause per catalog
  // token of the query on the path field, the top `load` documents (at least 1) loaded, their number in *loaded.
  // Returns the number of matches.
  int ReferenceBooleanSearch(const std::string& query, int load = 10, int* loaded = nullptr);

 private:
  std::unique_ptr<CatalogIndexState> state_;
};

}  // namespace orv::catalog
