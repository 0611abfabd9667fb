/*
 * Runs one piece of Word work at a time on a named thread and makes the caller wait for its text
 * result. RunOnStaAsync takes the gate or answers busy, then starts the thread. The thread and the
 * caller's cancellation share a Completion, and the first to fill it decides the answer. The gate
 * is given back by the thread, or by the caller if the thread could not start.
 */
#include "word/aot_word_paste.h"

#include <condition_variable>

#include "base/cancel.h"
#include "word/aot_word_converter.h"

namespace orv::word {

namespace {

// The result of one operation, completed once by whichever comes first: its thread or its cancellation.
struct Completion {
  std::mutex mu;  // guards result
  std::condition_variable_any cv;
  // The outer optional is empty while the operation is pending; an inner empty one means success.
  std::optional<std::optional<std::string>> result;
  void Complete(std::optional<std::string> r) {
    {
      std::lock_guard lock(mu);
      if (result) return;
      result = std::move(r);
    }
    cv.notify_all();
  }
};

}  // namespace

std::optional<std::string> AotWordPaste::PasteAsync(std::stop_token token) {
  return RunOnStaAsync("orv-word-paste", [this](std::stop_token t) { converter_.PasteAtCursor(t); }, token,
                       kPasteBusy);
}

std::optional<std::string> AotWordPaste::ExportAsync(const std::string& html, const std::string& title,
                                                     std::stop_token token) {
  return RunOnStaAsync("orv-word-export", [this, html, title](std::stop_token t) { converter_.ExportHtml(html, title, t); },
                       token, kExportBusy);
}

void AotWordPaste::ReleaseGate() {
  std::lock_guard lock(mu_);
  taken_ = false;
}

std::optional<std::string> AotWordPaste::RunOnStaAsync(const std::string& thread_name, Work work,
                                                       std::stop_token token, const std::string& busy_message) {
  {
    std::lock_guard lock(mu_);
    if (taken_) return busy_message;
    taken_ = true;
  }
  auto done = std::make_shared<Completion>();
  try {
    threads_.Start(thread_name, [this, work = std::move(work), done, token](std::stop_token own) {
      // The work stops with the request or with the service.
      std::stop_source linked;
      std::stop_callback by_request(token, [&linked] { linked.request_stop(); });
      std::stop_callback by_service(own, [&linked] { linked.request_stop(); });
      std::optional<std::string> result;
      try {
        work(linked.get_token());
      } catch (const base::OperationCancelled&) {
        result = "cancelled";
      } catch (const std::exception& e) {
        result = e.what();
      } catch (...) {
        result = "Word: unknown failure";
      }
      // Released before the answer is given, so a caller who has it can start the next operation
      // without being told busy.
      ReleaseGate();
      done->Complete(std::move(result));
    });
  } catch (const std::exception& e) {
    ReleaseGate();
    return e.what();
  }
  // Has to come before the lock: for a token already cancelled the callback runs right here and
  // takes done->mu itself. The shared Completion outlives this call if the thread finishes later.
  std::stop_callback on_cancel(token, [done] { done->Complete("cancelled"); });
  std::unique_lock lock(done->mu);
  done->cv.wait(lock, [&] { return done->result.has_value(); });
  return *done->result;
}

}  // namespace orv::word
