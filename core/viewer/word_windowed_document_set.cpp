/*
 * Keeps a table from random ids to shared entries, each owning one open document. Open fills an
 * entry before publishing it. Run looks the entry up, takes its lock and then the document's
 * mutex, and turns failures that mean the document is gone into WordDocumentClosedException.
 * Close, the idle sweep, CloseAll and a changed source all end in CloseEntry, which unpublishes
 * the entry, requests a stop and then waits for the entry's lock.
 */
#include "core/viewer/word_windowed_document_set.h"

#include <openssl/rand.h>

#include <filesystem>
#include <limits>
#include <stdexcept>

#include "base/cancel.h"
#include "base/errors.h"
#include "base/request_cancellation.h"
#include "viewer/core/word_document_exceptions.h"

namespace orv::viewer {
namespace {

// Writes 16 random bytes as 32 digits, high half first, so the byte 0x3f becomes "3f". A failing
// source throws rather than yielding a predictable id.
std::string NewDocumentId() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof(bytes)) != 1) throw std::runtime_error("RoveDizIzur: the random source failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(32);
  for (unsigned char b : bytes) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 15]);
  }
  return id;
}

// A given policy is copied whole, its IndexOnDemand included; on-demand indexing is switched on
// only when none is given. The folder of the set replaces the policy's own in both cases.
WordIndexPolicy SetPolicy(const std::string& indexFolder, const WordIndexPolicy* given) {
  WordIndexPolicy policy;
  if (given) {
    policy = *given;
  } else {
    policy.IndexOnDemand = true;
  }
  policy.IndexFolder = indexFolder;
  return policy;
}

}  // namespace

WordWindowedDocumentSet::WordWindowedDocumentSet(std::string indexFolder,
                                                 std::shared_ptr<const WordWindowedDocumentOpener> opener,
                                                 std::optional<std::chrono::nanoseconds> idleTimeout,
                                                 const WordIndexPolicy* policy, std::shared_ptr<base::Clock> clock)
    : opener_(std::move(opener)),
      clock_(clock ? std::move(clock) : std::make_shared<base::SystemClock>()),
      idle_timeout_(idleTimeout.value_or(kDefaultIdleTimeout)),
      policy_(SetPolicy(indexFolder, policy)),
      timer_([this] { Sweep(); }, "orv-viewer-idle") {
  std::error_code ignored;
  // The error_code overload reports a failure to create the folder through its argument instead of
  // throwing, so construction goes on.
  std::filesystem::create_directories(indexFolder, ignored);
  timer_.Arm(kSweepPeriod);
}

WordWindowedDocumentSet::~WordWindowedDocumentSet() {
  // A sweep already running may close documents beside CloseAll; both close each entry at most once.
  timer_.Cancel();
  CloseAll();
}

void WordWindowedDocumentSet::Sweep() {
  try {
    CloseIdle();
  } catch (...) {
    // A document whose disposal failed is gone from the table all the same; the next sweep runs.
  }
  // The timer fires once per Arm, so each sweep must arm the next. Arming after the work means two
  // sweeps of this timer do not overlap, and the catch above keeps a failure from skipping this
  // line.
  timer_.Arm(kSweepPeriod);
}

std::string WordWindowedDocumentSet::Open(const std::string& path, std::optional<WordIndexMode> forcedMode,
                                          WordDocumentIndexProgressReceiver progress, std::stop_token cancel) {
  // A copy, so a forced mode applies to this open alone and parallel opens do not see each other's
  // choice.
  WordIndexPolicy policy = policy_;
  if (forcedMode) policy.ForcedMode = forcedMode;
  std::unique_ptr<IWordWindowedDocument> document = opener_->Open(path, &policy, std::move(progress), cancel);
  if (cancel.stop_requested()) {
    document.reset();
    throw base::OperationCancelled();
  }
  auto entry = std::make_shared<Entry>();
  entry->Document = std::move(document);
  // Stamped before the entry is published; with the initial 0, a sweep could take the new document
  // for one long unused.
  entry->LastUsedTicks.store(NowTicks());
  std::string id = NewDocumentId();
  std::lock_guard lock(mu_);
  entries_[id] = std::move(entry);
  return id;
}

void WordWindowedDocumentSet::Run(const std::string& id,
                                  const std::function<void(IWordWindowedDocument&)>& operation) {
  const std::shared_ptr<Entry> entry = Find(id);
  if (!entry) throw WordDocumentClosedException("the document is not open", nullptr);
  // Re-entrant because CloseEntry, called from the handler for a changed source below, locks it
  // again on this same thread.
  std::lock_guard entry_lock(entry->Lock);
  if (!entry->Document) throw WordDocumentClosedException("the document was closed", nullptr);
  entry->LastUsedTicks.store(NowTicks());
  try {
    // Inside the request's own cancellation: a close of this document stops the operation as well.
    const base::RequestCancellation::Scope closing(entry->Closing.get_token(), nullptr);
    std::lock_guard document_lock(entry->Document->Mutex());
    operation(*entry->Document);
  } catch (const base::OperationCancelled&) {
    // Both the caller's cancellation and a close arrive as OperationCancelled. Only a stop
    // requested on the entry means the document was closed; otherwise the cancellation passes
    // unchanged.
    if (!entry->Closing.stop_requested()) throw;
    throw WordDocumentClosedException("the document was closed", std::current_exception());
  } catch (const WordDocumentSourceChangedException&) {
    const std::exception_ptr inner = std::current_exception();
    // The document's own lock is released here, so disposing the document never destroys a held mutex.
    CloseEntry(id, entry);
    throw WordDocumentClosedException("the file changed on disk", inner);
  } catch (const base::ObjectDisposedError&) {
    // Only the exception is translated here; the entry stays in the table.
    throw WordDocumentClosedException("the document was closed", std::current_exception());
  }
}

std::shared_ptr<WordWindowedDocumentSet::Entry> WordWindowedDocumentSet::Find(const std::string& id) const {
  std::lock_guard lock(mu_);
  const auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : it->second;
}

void WordWindowedDocumentSet::Close(const std::string& id) {
  if (const std::shared_ptr<Entry> entry = Find(id)) CloseEntry(id, entry);
}

void WordWindowedDocumentSet::CloseEntry(const std::string& id, const std::shared_ptr<Entry>& entry) {
  {
    std::lock_guard lock(mu_);
    const auto it = entries_.find(id);
    // Two closers may hold the same entry. The second finds the id gone, goes on to the lock, and
    // its reset of an already empty pointer does nothing.
    if (it != entries_.end() && it->second == entry) entries_.erase(it);
  }
  // Cancels the operation running on the document and waits for it to end; the empty pointer is the closed mark a
  // waiting Use finds.
  entry->Closing.request_stop();
  std::lock_guard entry_lock(entry->Lock);
  entry->Document.reset();
}

void WordWindowedDocumentSet::CloseIdle() {
  const std::int64_t now = NowTicks();
  const std::int64_t timeout = idle_timeout_.count();
  std::vector<std::pair<std::string, std::shared_ptr<Entry>>> idle;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, entry] : entries_) {
      // Strictly greater: with the default time-out, a document unused for exactly 600 s stays and
      // one unused for 601 s goes.
      if (now - entry->LastUsedTicks.load() > timeout) idle.emplace_back(id, entry);
    }
  }
  // Closed after the set lock is released, because CloseEntry takes that non-recursive lock itself
  // and may wait for a running operation.
  for (const auto& [id, entry] : idle) CloseEntry(id, entry);
}

void WordWindowedDocumentSet::CloseAll() {
  std::vector<std::pair<std::string, std::shared_ptr<Entry>>> all;
  {
    std::lock_guard lock(mu_);
    all.assign(entries_.begin(), entries_.end());
  }
  for (const auto& [id, entry] : all) CloseEntry(id, entry);
}

std::size_t WordWindowedDocumentSet::OpenCount() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

// Nanoseconds, the unit of idle_timeout_.count(), so CloseIdle can compare the two numbers
// directly.
std::int64_t WordWindowedDocumentSet::NowTicks() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_->Now().time_since_epoch()).count();
}

}  // namespace orv::viewer
