/*
 * Wraps the rendering of a window so that content errors become placeholder records while other
 * errors reach the caller. Render tries the whole window first and falls back to single blocks,
 * IsContentError decides which failures may be replaced, and Placeholder reports a block and
 * builds its record. The guard's own state is the path and the set of blocks already reported; the
 * subscribers are shared by all guards in the process and have their own lock.
 */
#include "viewer/core/word_document_block_render_guard.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>

#include "base/cancel.h"
#include "base/errors.h"
#include "viewer/core/block_window.h"

namespace orv::viewer {
namespace {

// The subscribers of BlockRenderFailed: an immutable list replaced whole under the mutex, so raising the event
// reads one snapshot without holding the lock while handlers run. Never destroyed, so subscriptions that end
// during static destruction still find it.
struct Subscribers {
  using List = std::vector<std::pair<std::uint64_t, WordDocumentBlockRenderGuard::FailureHandler>>;
  // Guards both the list pointer and next_id.
  std::mutex mu;
  std::shared_ptr<const List> list = std::make_shared<const List>();
  // Starts at 1 because 0 marks a Subscription that holds nothing.
  std::uint64_t next_id = 1;
};

Subscribers& TheSubscribers() {
  static Subscribers* subscribers = new Subscribers();
  return *subscribers;
}

}  // namespace

WordDocumentBlockRenderGuard::WordDocumentBlockRenderGuard(std::string documentPath)
    : document_path_(std::move(documentPath)) {}

bool WordDocumentBlockRenderGuard::IsContentError(const std::exception& error) {
  // Tested before the I/O errors, so that running out of data counts as a content error even if
  // its type also derives from one of those below.
  if (dynamic_cast<const base::EndOfDataError*>(&error)) return true;
  if (dynamic_cast<const base::IoError*>(&error) || dynamic_cast<const std::system_error*>(&error) ||
      dynamic_cast<const base::AccessDeniedError*>(&error) || dynamic_cast<const base::OperationCancelled*>(&error) ||
      dynamic_cast<const base::ObjectDisposedError*>(&error) || dynamic_cast<const std::bad_alloc*>(&error)) {
    return false;
  }
  return true;
}

bool WordDocumentBlockRenderGuard::IsContentError(const std::exception_ptr& error) {
  // No error is no content error, whereas a thrown object that is not a std::exception counts as
  // one.
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return IsContentError(e);
  } catch (...) {
    return true;
  }
}

std::vector<WordDocumentBlockHtml> WordDocumentBlockRenderGuard::Render(std::int32_t start, std::int32_t count,
                                                                        std::int32_t knownBlockCount,
                                                                        const RenderFunction& render,
                                                                        const KindFunction& kindOf) {
  std::exception_ptr failure;
  try {
    return render(start, count);
  } catch (...) {
    failure = std::current_exception();
    // A bare throw passes the original exception on with its type intact.
    if (!IsContentError(failure)) throw;
  }
  std::vector<WordDocumentBlockHtml> out;
  // The one block has just failed, so it is not rendered again. The start is used as given here,
  // without the clamping below.
  if (count <= 1) {
    out.push_back(Placeholder(start, failure, kindOf));
    return out;
  }
  // Keeps to blocks that exist: start -2 and count 5 with 10 known blocks retries 0, 1 and 2. If
  // nothing is left of the range, the result is empty.
  const std::int32_t first = std::max(start, 0);
  const std::int32_t end = std::min(knownBlockCount, CappedBlockSum(start, count));
  for (std::int32_t block = first; block < end; ++block) {
    std::vector<WordDocumentBlockHtml> one;
    try {
      one = render(block, 1);
    } catch (...) {
      std::exception_ptr error = std::current_exception();
      // The retry can meet another kind of error than the first attempt did; a cancellation here
      // ends the whole window and drops the records gathered so far.
      if (!IsContentError(error)) throw;
      out.push_back(Placeholder(block, error, kindOf));
      continue;
    }
    for (WordDocumentBlockHtml& record : one) out.push_back(std::move(record));
  }
  return out;
}

WordDocumentBlockHtml WordDocumentBlockRenderGuard::Placeholder(std::int32_t block, const std::exception_ptr& error,
                                                                const KindFunction& kindOf) {
  // insert reports true only for a block not yet in the set, so later renderings give the
  // placeholder without raising the event again.
  if (reported_.insert(block).second) {
    std::shared_ptr<const Subscribers::List> list;
    {
      Subscribers& subscribers = TheSubscribers();
      std::lock_guard lock(subscribers.mu);
      // Copying the pointer keeps this list alive after the lock is released, so a handler may
      // subscribe or unsubscribe without a deadlock. A handler removed after this point can still
      // be called once more.
      list = subscribers.list;
    }
    for (const auto& [id, handler] : *list) {
      try {
        handler(document_path_, block, error);
      } catch (...) {
        // A failing subscriber (a log) must not fail the rendering it reports on.
      }
    }
  }
  // Stays Paragraph when kindOf fails on the same damaged content.
  WordDocumentBlockKind kind = WordDocumentBlockKind::Paragraph;
  try {
    kind = kindOf(block);
  } catch (...) {
    if (!IsContentError(std::current_exception())) throw;
  }
  // The placeholder HTML is a plain paragraph with no table markup, so the record's kind has to
  // match it.
  if (kind == WordDocumentBlockKind::Table || kind == WordDocumentBlockKind::TableRow) {
    kind = WordDocumentBlockKind::Paragraph;
  }
  return WordDocumentBlockHtml{block, kind, std::string(kPlaceholderHtml), {}, false};
}

WordDocumentBlockRenderGuard::Subscription WordDocumentBlockRenderGuard::SubscribeBlockRenderFailed(
    FailureHandler handler) {
  Subscribers& subscribers = TheSubscribers();
  std::lock_guard lock(subscribers.mu);
  // Changes a copy and then swaps it in, because a thread raising the event may be walking the
  // current list.
  auto list = std::make_shared<Subscribers::List>(*subscribers.list);
  const std::uint64_t id = subscribers.next_id++;
  list->emplace_back(id, std::move(handler));
  subscribers.list = std::move(list);
  return Subscription(id);
}

void WordDocumentBlockRenderGuard::Subscription::Reset() {
  // Makes a second Reset, or the destructor of a moved-from object, do nothing.
  if (id_ == 0) return;
  Subscribers& subscribers = TheSubscribers();
  std::lock_guard lock(subscribers.mu);
  auto list = std::make_shared<Subscribers::List>();
  for (const auto& entry : *subscribers.list) {
    if (entry.first != id_) list->push_back(entry);
  }
  subscribers.list = std::move(list);
  id_ = 0;
}

WordDocumentBlockRenderGuard::Subscription& WordDocumentBlockRenderGuard::Subscription::operator=(
    Subscription&& other) noexcept {
  // Without this test, assigning a subscription to itself would end it. Otherwise the one held so
  // far ends before the other's id is taken over, and zeroing that id leaves a single owner.
  if (this != &other) {
    Reset();
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

}  // namespace orv::viewer
