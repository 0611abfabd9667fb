#pragma once
// Private to the local files index sources: the index object's state, the reader manager over the writer's
// near-real-time readers, and the per-segment term buffers that substring patterns scan. Lucene types appear
// only as forward declarations here; the library's headers are included by the .cpp files alone.
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"

#include "core/localfiles/local_file_document.h"
#include "core/localfiles/local_file_index.h"

namespace Lucene {
class Directory;
class IndexReader;
class IndexSearcher;
class IndexWriter;
class LuceneObject;
class Query;
}  // namespace Lucene

namespace orv::localfiles {

namespace local_file_fields {
inline constexpr const wchar_t* kPath = L"path";
inline constexpr const wchar_t* kPathLower = L"path_lower";
inline constexpr const wchar_t* kVolume = L"volume";
inline constexpr const wchar_t* kDate = L"date";
inline constexpr const wchar_t* kNameWords = L"name_words";
inline constexpr const wchar_t* kFolderWords = L"folder_words";
inline constexpr const wchar_t* kAliasTerms = L"alias_terms";
inline constexpr const wchar_t* kNameShape = L"name_shape_dv";
inline constexpr const wchar_t* kPathSort = L"path_sort_dv";
inline constexpr const wchar_t* kDateValue = L"date_dv";
inline constexpr const wchar_t* kAddinName = L"addin_name";
inline constexpr const wchar_t* kAddinNameDisplay = L"addin_name_display";
// name_shape_dv and date_dv hold one decimal term per document, read per segment through the field cache.
}  // namespace local_file_fields

// Every term of one field of one segment, in term order, with the documents that hold it. For the fields that
// substring patterns scan, the terms' text too (UTF-8, each followed by a NUL): a pattern is one scan of it. For a
// field whose ranges of terms are found by seeking the segment's dictionary ("path", by folder), the dictionary's
// ordinal of the field's first term instead: a range of ordinals is then a range of these terms.
struct SegmentTerms {
  std::string text;
  std::vector<std::uint32_t> starts;      // start of each term in `text`, plus the end (empty without text)
  std::vector<std::uint32_t> doc_starts;  // documents of term i: docs[doc_starts[i] .. doc_starts[i + 1])
  std::vector<std::int32_t> docs;
  std::int64_t first_ordinal = -1;  // without text: -1 when the dictionary gives no ordinals
  std::size_t Count() const { return doc_starts.empty() ? 0 : doc_starts.size() - 1; }
};

struct LocalFileIndexState {
  LocalFileIndexSetup setup;
  std::optional<std::string> recovery_reason;

  boost::shared_ptr<Lucene::Directory> directory;
  boost::shared_ptr<Lucene::IndexWriter> writer;
  // An exclusive flock on the store folder while the writer is open: the library's own lock does not keep out
  // a writer of another process.
  int guard_fd = -1;

  // The reader lock guards the current reader and searcher, the retired readers and the term buffers.
  std::mutex reader_lock;
  boost::shared_ptr<Lucene::IndexReader> reader;
  boost::shared_ptr<Lucene::IndexSearcher> searcher;
  // Readers swapped out while searches may still hold them; their caches go once the last search lets go.
  std::vector<boost::shared_ptr<Lucene::IndexReader>> retired;
  // Keyed by (segment's field-cache key, field); the key object is held so its address is not reused.
  std::map<std::pair<const Lucene::LuceneObject*, std::wstring>,
           std::pair<boost::shared_ptr<Lucene::LuceneObject>, std::shared_ptr<const SegmentTerms>>>
      term_buffers;
  // One refresh at a time; a refresh that must not wait only tries it.
  std::mutex refresh_lock;

  std::atomic<std::int32_t> busy{0};
  // catch_up_lock guards catching_up (the volumes being walked again by their live threads) and following (where
  // each live thread stands), both by key. Never held while the volume layer is asked.
  mutable std::mutex catch_up_lock;
  std::map<std::string, LocalFileIndex::CatchUp> catching_up;
  struct LiveFollow {
    LocalFileVolume volume;
    UsnCursor cursor;        // what searches see: every record before it is applied
    bool applying = false;   // a batch after the cursor is being applied
    std::int64_t taken = 0;  // records applied since the index was last as the journal is
  };
  std::map<std::string, LiveFollow> following;
  std::atomic<std::int64_t> left_out{0};  // paths of the running build that are not valid text
  std::atomic<bool> disposed{false};
  std::mutex volumes_lock;  // guards volumes
  std::vector<LocalFileVolume> volumes;  // of the last build: the add-in pages take their volume from them

  std::shared_ptr<base::Clock> clock;
  // Stopped by Dispose; every live-update, watcher and rescan token is linked to it.
  std::stop_source cancel;
  // A token that stops when the cancellation source or the caller's token does.
  struct LinkedStop {
    struct Stopper {
      std::stop_source* source;
      void operator()() const { source->request_stop(); }
    };
    std::stop_source source;
    std::optional<std::stop_callback<Stopper>> from_index;
    std::optional<std::stop_callback<Stopper>> from_caller;
  };
  std::vector<std::unique_ptr<LinkedStop>> links;  // guarded by threads_lock
  // threads_lock guards live_threads, live_started, unwatched, watchers and links.
  mutable std::mutex threads_lock;
  std::vector<std::thread> live_threads;
  bool live_started = false;
  std::vector<LocalFileVolume> unwatched;
  std::vector<std::unique_ptr<LocalFileIndexFolderWatcher>> watchers;
  // Serialises whole-volume rescans and periodic rebuilds.
  std::mutex rescan_lock;
  // rescan_state_lock guards rescan_thread and last_rescan.
  std::mutex rescan_state_lock;
  std::thread rescan_thread;
  std::chrono::steady_clock::time_point last_rescan;
};

// A reference on one reader for one search; released (and caches of dropped segments purged) on destruction.
class ReaderLease {
 public:
  ReaderLease() = default;
  ReaderLease(LocalFileIndexState* state, boost::shared_ptr<Lucene::IndexReader> reader,
              boost::shared_ptr<Lucene::IndexSearcher> searcher);
  ~ReaderLease();
  ReaderLease(ReaderLease&& other) noexcept;
  ReaderLease& operator=(ReaderLease&&) = delete;

  explicit operator bool() const { return static_cast<bool>(reader_); }
  const boost::shared_ptr<Lucene::IndexReader>& Reader() const { return reader_; }
  const boost::shared_ptr<Lucene::IndexSearcher>& Searcher() const { return searcher_; }

 private:
  LocalFileIndexState* state_ = nullptr;
  boost::shared_ptr<Lucene::IndexReader> reader_;
  boost::shared_ptr<Lucene::IndexSearcher> searcher_;
};

// Swaps in the writer's current view when the reader is stale; waits for a running refresh only when asked.
void RefreshReader(LocalFileIndexState& state, bool wait);
// The current reader after a refresh attempt that does not wait; throws base::ObjectDisposedError once disposed.
ReaderLease AcquireReader(LocalFileIndexState& state);
// The term buffer of a field of a segment, built on first use; `with_text` false keeps the documents and the
// first term's ordinal only.
std::shared_ptr<const SegmentTerms> TermsOf(LocalFileIndexState& state,
                                            const boost::shared_ptr<Lucene::IndexReader>& segment,
                                            const wchar_t* field, bool with_text = true);
// Every term of the field that begins with the prefix, in term order; `take` says whether its documents go to `add`.
void WalkTermsFrom(const boost::shared_ptr<Lucene::IndexReader>& reader, const std::wstring& field,
                   const std::wstring& prefix, const std::function<bool(const std::wstring& text)>& take,
                   const std::function<void(std::int32_t doc)>& add);
// The UTF-8 form of a term (terms hold sanitised text).
std::string WideToUtf8(std::wstring_view text);
// A query for one term, and for the terms that begin with a text.
boost::shared_ptr<Lucene::Query> TermQueryOf(const wchar_t* field, const std::string& text);
boost::shared_ptr<Lucene::Query> PrefixQueryOf(const wchar_t* field, const std::string& text);
// The stored paths of the documents the query matches, in the reader of the lease.
std::vector<std::string> PathsMatching(const ReaderLease& lease, const boost::shared_ptr<Lucene::Query>& query);
// Stops the live-update, watcher and rescan threads and waits for each (a wait past 2 seconds is noted in the
// log), so that nothing uses the writer once it closes.
void StopLiveWork(LocalFileIndexState& state);
// The open writer; throws base::ObjectDisposedError once disposed.
boost::shared_ptr<Lucene::IndexWriter> WriterOf(LocalFileIndexState& state);
// Adds the document; with `replace`, in place of the document that has the same path. Does not commit.
void WriteDocument(LocalFileIndexState& state, const LocalFileDocument& document, bool replace);
// Every document of the paths goes, then the documents come: one call for the many changes of a batch, far cheaper
// than a replacement per document. Does not commit.
void ReplaceDocuments(LocalFileIndexState& state, const std::vector<std::string>& paths,
                      const std::vector<LocalFileDocument>& documents);
void DeleteAllDocuments(LocalFileIndexState& state);
void Commit(LocalFileIndexState& state);
// After a build: waits for the running merges, commits, refreshes, and makes the substring buffers of every
// segment, so that the index opens ready and the first search does not pay for them.
void FinishBuild(LocalFileIndexState& state);
// A constant-score query over the documents whose term of the field matches the wildcard pattern ("*" any text,
// "?" one character, "\" escapes the next): the library's own query knows no escape.
boost::shared_ptr<Lucene::Query> WildcardQueryOf(LocalFileIndexState& state, const wchar_t* field,
                                                 const std::string& pattern);

}  // namespace orv::localfiles
