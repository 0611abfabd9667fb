#pragma once
// Every document the viewer has open: opened through the opener, known by a random id, used one operation at a
// time, closed when it changed on disk, after a time without use, or when the service stops.
//
// Locks: the set lock guards the table only and is never held while an entry's lock is taken. An entry's lock
// (re-entrant) serialises the uses of one document and its disposal; the document's own Mutex() is taken inside
// it. Entries are shared, so a Use that waited for the lock of an entry closed meanwhile still finds the entry,
// sees its closed mark and never touches the disposed document. Closing an entry first cancels the operation
// running on it (through base::RequestCancellation, which the formats poll), so a close never waits for a scan.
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
#include <type_traits>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "core/library/one_shot_timer.h"
#include "viewer/core/word_document_index_policy.h"
#include "viewer/core/word_document_index_progress.h"
#include "viewer/core/word_windowed_document.h"
#include "viewer/core/word_windowed_document_opener.h"

namespace orv::viewer {

class WordWindowedDocumentSet {
 public:
  static constexpr std::chrono::minutes kDefaultIdleTimeout{10};
  static constexpr std::chrono::seconds kSweepPeriod{60};

  // Creates the index folder when it is missing (a folder that cannot be made leaves the formats without an index
  // cache, not the viewer without documents) and starts the idle sweep, first 60 s from now, then every 60 s.
  // Without a policy: 8 MiB threshold, on-demand indexing, no forced mode. The clock is the system's when empty.
  WordWindowedDocumentSet(std::string indexFolder, std::shared_ptr<const WordWindowedDocumentOpener> opener,
                          std::optional<std::chrono::nanoseconds> idleTimeout = std::nullopt,
                          const WordIndexPolicy* policy = nullptr, std::shared_ptr<base::Clock> clock = nullptr);
  // Stops the sweep, then closes every document.
  ~WordWindowedDocumentSet();
  WordWindowedDocumentSet(const WordWindowedDocumentSet&) = delete;
  WordWindowedDocumentSet& operator=(const WordWindowedDocumentSet&) = delete;

  // Opens the file without holding the set lock (so opens run in parallel) and returns its new id: 32 lower-case
  // hexadecimal digits. A cancellation seen after the format opened disposes the document and throws
  // base::OperationCancelled; failures of the opener pass and nothing is added.
  std::string Open(const std::string& path, std::optional<WordIndexMode> forcedMode,
                   WordDocumentIndexProgressReceiver progress, std::stop_token cancel);

  // Runs the operation on the document under its locks and marks it used; returns what the operation returns.
  // WordDocumentClosedException "the document is not open" for an id that is not open, "the file changed on
  // disk" (the document is closed first) when the operation met WordDocumentSourceChangedException, and "the
  // document was closed" when it was closed while this call waited or while it ran (the operation is cancelled).
  // Other failures pass; the document stays open.
  template <class Operation>
  auto Use(const std::string& id, Operation&& operation) {
    using Result = std::invoke_result_t<Operation&, IWordWindowedDocument&>;
    if constexpr (std::is_void_v<Result>) {
      Run(id, [&](IWordWindowedDocument& document) { operation(document); });
    } else {
      std::optional<Result> result;
      Run(id, [&](IWordWindowedDocument& document) { result.emplace(operation(document)); });
      return std::move(*result);
    }
  }

  // Closes one document, cancelling an operation running on it and waiting for it to give up; an id that is not
  // open is ignored.
  void Close(const std::string& id);
  // Closes the documents unused for longer than the idle time-out (the sweep's work).
  void CloseIdle();
  void CloseAll();

  const WordIndexPolicy& Policy() const { return policy_; }
  std::size_t OpenCount() const;

 private:
  struct Entry {
    std::recursive_mutex Lock;  // serialises the uses and the disposal of Document
    std::unique_ptr<IWordWindowedDocument> Document;  // null once closed
    std::atomic<std::int64_t> LastUsedTicks{0};       // Clock::Now() in ns at the last use
    std::stop_source Closing;                         // stopped before the disposal waits for Lock
  };

  void Run(const std::string& id, const std::function<void(IWordWindowedDocument&)>& operation);
  // Removes the entry from the table when it is still the one under the id, then disposes its document.
  void CloseEntry(const std::string& id, const std::shared_ptr<Entry>& entry);
  std::shared_ptr<Entry> Find(const std::string& id) const;
  std::int64_t NowTicks() const;
  void Sweep();

  const std::shared_ptr<const WordWindowedDocumentOpener> opener_;
  const std::shared_ptr<base::Clock> clock_;
  const std::chrono::nanoseconds idle_timeout_;
  WordIndexPolicy policy_;
  mutable std::mutex mu_;  // the set lock: guards entries_
  std::map<std::string, std::shared_ptr<Entry>, std::less<>> entries_;
  library::OneShotTimer timer_;  // last: destroyed (its thread joined) before the members Sweep reads
};

}  // namespace orv::viewer
