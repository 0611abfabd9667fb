#pragma once
// The one object through which the service reaches the document viewer: it owns the open-document set (index
// folder "RoveDizIzurIndexCache" under the data root), runs each request as one locked use of one document,
// turns the core's records into the viewer records of the wire, limits what a front end may ask for, cancels
// opens by the id the front end chose (also when the cancel arrives first), gives failures the texts front ends
// recognise (rove_diz_izur_exceptions.h) and logs each block shown as a placeholder. No answer carries more than
// WordDocumentLimits::kMaxAnswerBytes of records: a window ends before the block that would pass it, and the lists
// (weights, headings, sections, note blocks) answer from a first entry as many as fit.
//
// Every operation on a document id that is not open, was closed meanwhile or whose file changed throws
// RoveDizIzurSourceChangedException; other failures pass.
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "core/viewer/word_windowed_document_set.h"
#include "schema/viewer_records.h"
#include "viewer/core/word_document_block_render_guard.h"
#include "viewer/core/word_document_formats.h"

namespace orv::viewer {

class RoveDizIzurOpenDocuments {
 public:
  static constexpr std::int32_t kMaxWindow = 100;
  static constexpr std::int32_t kMaxScanBlocks = 100'000;
  static constexpr std::chrono::milliseconds kScanBudget{20};
  static constexpr std::int32_t kScanStep = 64;
  static constexpr std::int32_t kMaxSearchBlocks = 2'000;
  static constexpr std::chrono::seconds kEarlyCancelLifetime{30};
  static constexpr std::size_t kMaxEarlyCancels = 64;

  // The data root's "RoveDizIzurIndexCache".
  static std::string DefaultIndexFolder();

  // The log callback receives each placeholder block at Error (failures of the callback are dropped) and each
  // document whose index ends at the block limit at Warning. The clock is the system's when empty; the policy is
  // the set's default when null (tests lower its block limit).
  RoveDizIzurOpenDocuments(WordDocumentFormats formats, std::string indexFolder, base::LogCallback log = {},
                           std::shared_ptr<base::Clock> clock = nullptr, const WordIndexPolicy* policy = nullptr);
  // Stops logging, stops the idle sweep and closes every document.
  ~RoveDizIzurOpenDocuments();
  RoveDizIzurOpenDocuments(const RoveDizIzurOpenDocuments&) = delete;
  RoveDizIzurOpenDocuments& operator=(const RoveDizIzurOpenDocuments&) = delete;

  // Opens the document and answers its summary. A failure the open-failure codes know becomes
  // RoveDizIzurOpenFailedException; a cancellation (through the token or CancelOpen(openId)) throws
  // base::OperationCancelled and leaves nothing open.
  schema::RoveDizIzurSummary Open(const std::string& path, const std::string& openId, std::stop_token cancel);
  // An id that is not open is ignored.
  void Close(const std::string& documentId);
  // At most 100 blocks from max(first, 0), fewer when the next would pass the answer's bytes (one at least); a
  // count below 1 gives none.
  std::vector<schema::RoveDizIzurBlock> Blocks(const std::string& documentId, std::int32_t first, std::int32_t count);
  // Notes by their place among the note references, clamped as Blocks.
  std::vector<schema::RoveDizIzurNote> Notes(const std::string& documentId, std::int32_t first, std::int32_t count);
  // The lists from their entry max(first, 0) on, as many entries as fit one answer; *more (when given) tells
  // whether known entries follow the answer's last, so a front end asks again from there.
  // The block of each note reference, 4 bytes little-endian each, in reference order.
  schema::Bytes NoteBlocks(const std::string& documentId, std::int32_t first = 0, bool* more = nullptr);
  std::vector<schema::RoveDizIzurHeading> Headings(const std::string& documentId, std::int32_t first = 0,
                                                   bool* more = nullptr);
  std::vector<schema::RoveDizIzurSection> Sections(const std::string& documentId, std::int32_t first = 0,
                                                   bool* more = nullptr);
  // Each known block's text-length estimate, 4 bytes little-endian each, in block order.
  schema::Bytes Weights(const std::string& documentId, std::int32_t first = 0, bool* more = nullptr);
  // Scans towards 1 to 100,000 more blocks for at most about 20 ms.
  schema::RoveDizIzurScanResult Scan(const std::string& documentId, std::int32_t blocks);
  // One batch of 1 to 2,000 blocks from max(fromBlock, 0), notes included.
  schema::RoveDizIzurSearchResult Search(const std::string& documentId, const std::string& query, bool matchCase,
                                         std::int32_t fromBlock, std::int32_t maxBlocks);
  // An empty name answers no block without looking at the document.
  schema::RoveDizIzurBookmarkResult Bookmark(const std::string& documentId, const std::string& name);
  // nullopt when the open document has no such picture, or when its bytes pass maxBytes (logged at Warning).
  std::optional<schema::RoveDizIzurPicture> Picture(const std::string& documentId, const std::string& pictureId,
                                                    std::size_t maxBytes = SIZE_MAX);
  // Cancels the open running under openId and answers true; otherwise remembers the cancel for 30 seconds (at
  // most 64 of them, the oldest dropped first), so an open that arrives later with that id is cancelled at once.
  bool CancelOpen(const std::string& openId);

  // The set, for the host's own closing and for tests (CloseIdle on an injected clock).
  WordWindowedDocumentSet& Documents() { return set_; }

 private:
  template <class Operation>
  auto Use(const std::string& documentId, Operation&& operation);
  void RememberEarlyCancel(const std::string& openId);
  bool WasCancelledEarly(const std::string& openId);
  // Cancels the open pending under openId; false when there is none.
  bool CancelPending(const std::string& openId);
  schema::RoveDizIzurSummary Summary(const std::string& documentId);
  // The index holds as many blocks as the policy lets one document have.
  bool ReachedBlockLimit(IWordWindowedDocument& d) const;
  void LogBlockLimit(const std::string& what) const;

  const std::shared_ptr<base::Clock> clock_;
  const base::LogCallback log_;
  const std::shared_ptr<const WordWindowedDocumentOpener> opener_;
  WordWindowedDocumentSet set_;
  std::mutex pending_mu_;  // guards pending_; never held while the set's locks are taken
  std::map<std::string, std::stop_source, std::less<>> pending_;
  std::mutex early_mu_;  // guards early_cancels_; never held while the set's locks are taken
  std::map<std::string, std::chrono::system_clock::time_point, std::less<>> early_cancels_;
  WordDocumentBlockRenderGuard::Subscription subscription_;
};

}  // namespace orv::viewer
