#pragma once
// The gate of the interactive Word operations: export and paste run one at a time in the process, each on a
// thread of its own, and every outcome is one optional text (nothing = done, "cancelled", a busy message in
// Hebrew, or the failure's message). A cancellation answers "cancelled" at once; the gate stays taken until the
// operation's thread has ended, so a request meanwhile is busy.
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "word/worker_threads.h"

namespace orv::word {

class AotWordConverter;

class AotWordPaste {
 public:
  static constexpr const char* kPasteBusy = "פעולת הדבקה אחרת מתבצעת כעת.";
  static constexpr const char* kExportBusy = "פעולת ייצוא אחרת מתבצעת כעת.";

  using Work = std::function<void(std::stop_token)>;

  explicit AotWordPaste(AotWordConverter& converter) : converter_(converter) {}

  std::optional<std::string> PasteAsync(std::stop_token token);
  std::optional<std::string> ExportAsync(const std::string& html, const std::string& title, std::stop_token token);
  // Blocks the calling request until `work` ends on its own thread or `token` is cancelled.
  std::optional<std::string> RunOnStaAsync(const std::string& thread_name, Work work, std::stop_token token,
                                           const std::string& busy_message);

 private:
  void ReleaseGate();

  AotWordConverter& converter_;
  std::mutex mu_;  // guards taken_
  bool taken_ = false;
  WorkerThreads threads_;  // last: joined before the rest goes
};

}  // namespace orv::word
