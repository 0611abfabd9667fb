#pragma once
// Turns a line's stored content into its text: plain text, a Zstandard frame compressed with one of
// the database's own dictionaries (table zstd_dict), or the base64 text of such a frame. One codec per
// connection and query; the dictionaries of a database file are read once per file version, and a disposed
// codec's decompression context is kept (up to 16) for the next codec.
#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/library/seforim_db_schema.h"

typedef struct ZSTD_DCtx_s ZSTD_DCtx;
typedef struct ZSTD_DDict_s ZSTD_DDict;

namespace orv::library {

class SqliteStatement;

// Every decoding failure of this codec; the message is the whole text.
class SeforimDbContentCodecException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SeforimDbDictionarySet;  // the digested dictionaries of one database file version

class SeforimDbLineContentCodec {
 public:
  static constexpr std::size_t kMaxLineBytes = 16'777'216;

  // The codec for the connection's database: the shared codec without dictionaries when the database
  // has no zstd_dict table. Fails with the codec's messages for unusable dictionary rows.
  static std::shared_ptr<SeforimDbLineContentCodec> Create(sqlite3* connection);
  // Empties the process-wide dictionary cache and frees the decompression contexts kept for later codecs.
  static void ClearDictionaryCache();

  ~SeforimDbLineContentCodec();
  SeforimDbLineContentCodec(const SeforimDbLineContentCodec&) = delete;
  SeforimDbLineContentCodec& operator=(const SeforimDbLineContentCodec&) = delete;

  // The text of column col of the current row; nothing for SQL NULL.
  std::optional<std::string> DecodeColumn(const SqliteStatement& row, int col);
  // The same text into out ("" for SQL NULL), reusing its storage: for loops over many lines.
  void DecodeColumnInto(const SqliteStatement& row, int col, std::string& out);
  // The text of an SQLite value; nothing for SQL NULL.
  std::optional<std::string> Decode(sqlite3_value* value);
  std::string DecodeText(std::string_view text);
  std::string DecodeBlob(std::span<const std::uint8_t> blob);
  // Releases the decompression state; a second call does nothing.
  void Dispose();
  bool HasDictionaries() const { return dictionaries_ != nullptr; }

 private:
  explicit SeforimDbLineContentCodec(std::shared_ptr<const SeforimDbDictionarySet> dictionaries);
  std::string DecodeFrame(std::span<const std::uint8_t> frame);
  void DecodeFrameInto(std::span<const std::uint8_t> frame, std::string& out);
  std::optional<std::string> TryDecodeBase64Frame(std::string_view text);

  std::shared_ptr<const SeforimDbDictionarySet> dictionaries_;
  std::map<std::uint32_t, const ZSTD_DDict*> by_id_;
  ZSTD_DCtx* dctx_ = nullptr;
  bool disposed_ = false;
};

// SQL fragments that read line content from `line` or from the side table `line_content`.
struct SeforimDbLineContentSql {
  static std::string ContentColumn(const SeforimDbSchema& schema, const std::string& alias);
  static std::string RawContentExpression(const SeforimDbSchema& schema, const std::string& alias);
  static std::string ContentJoin(const SeforimDbSchema& schema, const std::string& alias);
};

}  // namespace orv::library
