#pragma once
// The content hash of library tables: per table, the SHA-256 of a canonical byte stream of its columns and rows
// (" table:" + name + " ", "cols:" + the column names sorted by UTF-16 code units, 0x00, then every row's values
// as tagged records), as the releases publish it in their patch manifests. Two implementations agree only when
// they write this stream byte for byte, number texts included. One streaming SELECT per table; nothing is held
// in memory beyond a 1 MiB buffer.
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::downloads {

class SeforimLibraryContentHasher {
 public:
  static constexpr std::size_t kBufferSize = 1 << 20;

  // The bytes of one table's stream on their way to its hash; buffering does not change what arrives.
  class HashSink {
   public:
    using Feed = std::function<void(const std::uint8_t* data, std::size_t n)>;
    explicit HashSink(Feed feed, std::size_t capacity = kBufferSize);
    void Add(std::uint8_t byte) {
      if (held_ == buffer_.size()) Drain();
      buffer_[held_++] = byte;
    }
    void Add(const void* data, std::size_t n) {
      if (n < buffer_.size()) {
        if (n > buffer_.size() - held_) Drain();
        if (n > 0) std::memcpy(buffer_.data() + held_, data, n);
        held_ += n;
      } else {
        Drain();
        feed_(static_cast<const std::uint8_t*>(data), n);
      }
    }
    void Add(std::string_view text) { Add(text.data(), text.size()); }
    void Flush() { Drain(); }

   private:
    void Drain() {
      if (held_ > 0) feed_(buffer_.data(), held_);
      held_ = 0;
    }
    Feed feed_;
    std::vector<std::uint8_t> buffer_;
    std::size_t held_ = 0;
  };

  // Table name → 64 lower-case hexadecimal digits, hashed one after another in list order on the connection's
  // "main" database (a name given twice keeps the later digest). A table that does not exist hashes its header
  // alone. SQLite errors pass on.
  static std::map<std::string, std::string> HashTables(sqlite3* db, const std::vector<std::string>& tables);
  // Appends the table's canonical stream to the sink.
  static void HashTable(sqlite3* db, const std::string& table, HashSink& sink);

  // The table's column names sorted by UTF-16 code units; nothing when it has none (it does not exist).
  static std::optional<std::vector<std::string>> SortedColumns(sqlite3* db, const std::string& table);
  // One SQL expression per group of 20 columns whose bit k is set when the group's k-th value is a BLOB.
  static std::vector<std::string> MaskExpressions(const std::vector<std::string>& sorted);
  // The column's value, text as its stored bytes.
  static std::string ValueExpression(const std::string& column);

  static std::string NumberText(std::int64_t value);
  static std::string NumberText(double value);
  // The number as the releases' hasher writes it: "1.0", "100.0", "1.0E7", "1.0E-4", "5.0E-324", "NaN", …
  static std::string JavaDoubleToString(double value);
  // "123.45" → ("12345", 2): the significant digits and the decimal exponent of the first one. Throws
  // base::FormatError for an exponent part that is not a 32-bit integer, base::OverflowError when the
  // exponent leaves the 32-bit range.
  static std::pair<std::string, std::int32_t> DigitsAndExponent(std::string_view text);
};

}  // namespace orv::downloads
