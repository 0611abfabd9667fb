#include <unordered_set>

#include "base/utf.h"
#include "search/grammar_expander.h"
#include "search/segment_handle.h"
#include "search/sqlite_connection.h"

namespace orv::search {

namespace {

// Holds one read transaction over many lookups, so the file is locked and checked once rather than per statement.
class ReadTransaction {
 public:
  explicit ReadTransaction(SqliteConnection& connection) : connection_(connection) {
    open_ = sqlite3_exec(connection_.Handle(), "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~ReadTransaction() {
    if (open_) sqlite3_exec(connection_.Handle(), "COMMIT", nullptr, nullptr, nullptr);
  }
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

 private:
  SqliteConnection& connection_;
  bool open_ = false;
};

}  // namespace

std::vector<std::u16string> GrammarExpander::Verify(const std::vector<std::u16string>& candidates,
                                                    std::span<SegmentHandle* const> segments) {
  std::vector<std::u16string> found;
  std::unordered_set<std::u16string> seen;
  std::vector<std::string> texts;
  texts.reserve(candidates.size());
  for (const auto& candidate : candidates) texts.push_back(base::Utf16ToUtf8(candidate));
  for (SegmentHandle* segment : segments) {
    SqliteStatement& lookup = segment->LookupCommand();
    const ReadTransaction transaction(segment->Connection());
    for (size_t i = 0; i < candidates.size(); ++i) {
      lookup.Reset();
      lookup.BindText(1, texts[i]);
      const bool hit = lookup.Step();
      lookup.Reset();
      if (hit && seen.insert(candidates[i]).second) found.push_back(candidates[i]);
    }
  }
  return found;
}

}  // namespace orv::search
