/*
 * Turns a line's stored content, either plain text or a zstd frame built with a dictionary from
 * zstd_dict, into UTF-8, and supplies the SQL pieces that select that content from either schema
 * shape. Create fetches the digested dictionaries, from a cache keyed by file version where it
 * can, and gives the codec a decompression context from a small pool. Decode then branches on the
 * SQLite value type, and compressed content ends in DecodeFrameInto, which picks the dictionary by
 * the id in the frame header. The cache and the pool are process-wide, each under its own mutex.
 */
#include "core/library/seforim_db_line_content_codec.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_decompressBound
#include <sys/stat.h>
#include <zstd.h>

#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/utf.h"
#include "core/library/sqlite_statement.h"

namespace orv::library {

// Owns the digested dictionaries. The cache and the codecs share a set through shared_ptr, so the
// raw pointers in a codec's by_id_ stay valid for as long as it holds the set, even after the
// cache drops it.
struct SeforimDbDictionarySet {
  // In row order; a later row with the same id replaces the earlier one when the codec is built.
  std::vector<std::pair<std::uint32_t, ZSTD_DDict*>> dictionaries;
  ~SeforimDbDictionarySet() {
    for (auto& [id, d] : dictionaries) ZSTD_freeDDict(d);
  }
};

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kDictMagic = 0xEC30A437u;
// As stored, this magic is the bytes 28 B5 2F FD, lowest byte first.
constexpr std::uint32_t kFrameMagic = 0xFD2FB528u;

[[noreturn]] void Fail(const std::string& message) { throw SeforimDbContentCodecException(message); }

// Assembles the value byte by byte, so neither alignment nor the host's byte order matters. The
// caller must have checked that four bytes are there.
std::uint32_t ReadLe32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// The dictionary blobs of one database file version, digested, by database key. mu guards the map.
std::mutex cache_mu;
// The map is allocated once and not destroyed at exit, so code running during shutdown cannot meet
// a dead map. Callers hold cache_mu.
std::unordered_map<std::string, std::shared_ptr<const SeforimDbDictionarySet>>& Cache() {
  static auto* cache = new std::unordered_map<std::string, std::shared_ptr<const SeforimDbDictionarySet>>();
  return *cache;
}

// Decompression contexts of codecs that were disposed, for the next codecs: a context is a few hundred KiB that
// every read would otherwise allocate and free again. contexts_mu guards the list.
constexpr std::size_t kKeptContexts = 16;
std::mutex contexts_mu;
// Kept alive through exit like the cache, because a codec destroyed late still gives its context
// back. Callers hold contexts_mu.
std::vector<ZSTD_DCtx*>& KeptContexts() {
  static auto* kept = new std::vector<ZSTD_DCtx*>();
  return *kept;
}

// Reuses the context returned last, or creates one outside the lock. The result may be null when
// memory runs out; the codec's constructor checks for that.
ZSTD_DCtx* TakeContext() {
  {
    std::lock_guard lock(contexts_mu);
    if (!KeptContexts().empty()) {
      ZSTD_DCtx* d = KeptContexts().back();
      KeptContexts().pop_back();
      return d;
    }
  }
  return ZSTD_createDCtx();
}

void GiveBackContext(ZSTD_DCtx* d) {
  if (!d) return;
  // A context left mid-frame by a failed decode starts clean for its next user.
  ZSTD_DCtx_reset(d, ZSTD_reset_session_and_parameters);
  {
    std::lock_guard lock(contexts_mu);
    // At most 16 idle contexts are kept; one returned beyond that is freed below, after the lock
    // is released.
    if (KeptContexts().size() < kKeptContexts) {
      KeptContexts().push_back(d);
      return;
    }
  }
  ZSTD_freeDCtx(d);
}

// "<full path>|<last write in 100 ns ticks>|<length>", or nothing for in-memory or unreadable files.
std::optional<std::pair<std::string, std::string>> DatabaseKey(sqlite3* connection) {
  // SQLite gives an empty name for in-memory and temporary databases. These get no key, so their
  // dictionaries are read afresh for each codec.
  const char* file = sqlite3_db_filename(connection, "main");
  if (!file || !*file) return std::nullopt;
  const std::string path = file;
  bool blank = true;
  for (unsigned char c : path) blank = blank && std::isspace(c);
  if (blank) return std::nullopt;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  // For example, 2 s and 500 ns make 20000005 ticks, so /lib/a.db with 4096 bytes gets the key
  // /lib/a.db|20000005|4096. A rewrite that changes the time or the length makes a new key.
  const long long ticks = static_cast<long long>(st.st_mtim.tv_sec) * 10'000'000LL + st.st_mtim.tv_nsec / 100;
  return std::make_pair(path, path + "|" + std::to_string(ticks) + "|" + std::to_string(st.st_size));
}

// An absent table is normal and returns an empty list, meaning uncompressed content. A table with
// no usable row is an error, because it announces compression without the means to undo it.
std::vector<Bytes> ReadDictionaries(sqlite3* connection) {
  std::vector<Bytes> blobs;
  if (!SeforimDbSchema::TableExists(connection, "zstd_dict")) return blobs;
  SqliteStatement st(connection, "SELECT dict FROM zstd_dict");
  while (st.Step()) {
    // NULL rows are skipped, so a table holding nothing else also ends in the failure below.
    if (st.IsNull(0)) continue;
    if (st.Type(0) != SQLITE_BLOB) throw std::runtime_error("SQLite: zstd_dict.dict holds a value that is not a BLOB");
    auto b = st.Blob(0);
    blobs.emplace_back(b.begin(), b.end());
  }
  if (blobs.empty()) {
    Fail("The database has a zstd_dict table but no dictionaries in it, so its compressed line content cannot be "
         "decoded.");
  }
  return blobs;
}

// Four bytes of magic are followed by four bytes of id, hence the minimum of 8.
std::uint32_t ReadDictionaryId(const Bytes& blob) {
  if (blob.size() < 8) Fail("A row in zstd_dict is too short to be a zstd dictionary.");
  if (ReadLe32(blob.data()) != kDictMagic) Fail("A row in zstd_dict does not start with the zstd dictionary magic.");
  return ReadLe32(blob.data() + 4);
}

std::shared_ptr<const SeforimDbDictionarySet> Digest(const std::vector<Bytes>& blobs) {
  auto set = std::make_shared<SeforimDbDictionarySet>();
  for (const auto& blob : blobs) {
    const std::uint32_t id = ReadDictionaryId(blob);
    // zstd copies the blob into its own object, so the blobs may be freed after this function
    // returns. If a later row fails, the set's destructor frees the dictionaries already added.
    ZSTD_DDict* d = ZSTD_createDDict(blob.data(), blob.size());
    if (!d) Fail("A row in zstd_dict could not be loaded as a zstd dictionary.");
    set->dictionaries.emplace_back(id, d);
  }
  return set;
}

// Dictionaries of the connection's database, from the cache when this file version was read before.
std::shared_ptr<const SeforimDbDictionarySet> DictionariesFor(sqlite3* connection) {
  // The lock is released while the dictionaries are read and digested. Two threads may therefore
  // do the same work at once; the later store wins, and both results stay usable.
  const auto key = DatabaseKey(connection);
  if (key) {
    std::lock_guard lock(cache_mu);
    auto it = Cache().find(key->second);
    if (it != Cache().end()) return it->second;
  }
  const auto blobs = ReadDictionaries(connection);
  // A null set is cached too, so a database without a dictionary table is not queried again until
  // its file changes.
  std::shared_ptr<const SeforimDbDictionarySet> set = blobs.empty() ? nullptr : Digest(blobs);
  if (key) {
    std::lock_guard lock(cache_mu);
    // The trailing "|" ends the path, so an entry for /lib/a.db2 is not taken for an older version
    // of /lib/a.db.
    const std::string prefix = key->first + "|";
    for (auto it = Cache().begin(); it != Cache().end();) {
      // Drops entries for earlier versions of this file, which would otherwise pile up with each
      // update. Codecs still using such a set keep it alive.
      if (it->first != key->second && it->first.compare(0, prefix.size(), prefix) == 0) {
        it = Cache().erase(it);
      } else {
        ++it;
      }
    }
    Cache()[key->second] = set;
  }
  return set;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64 (with '=' padding) into out; false when the text is not valid base64.
bool DecodeBase64(std::string_view text, Bytes& out) {
  // Each group of four characters gives 24 bits, less one byte for each '='. "QQ==" has the values
  // 16, 16, 0, 0, so n is 0x410000, and with two pads only the byte 0x41 is written.
  out.clear();
  if (text.size() % 4 != 0) return false;
  out.reserve(text.size() / 4 * 3 + 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=') {
        // Padding may stand only in the last two places of the last group: a single character
        // carries 6 bits, too few for a byte.
        if (i + 4 != text.size() || k < 2) return false;
        v[k] = 0;
        ++pad;
      } else {
        // Once a '=' was seen, nothing but '=' may follow, so "QQ=A" is refused.
        if (pad) return false;
        v[k] = Base64Value(c);
        if (v[k] < 0) return false;
      }
    }
    const std::uint32_t n = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) | (std::uint32_t(v[2]) << 6) |
                            std::uint32_t(v[3]);
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
  }
  return true;
}

void ToText(const char* data, std::size_t size, std::string& out) {
  std::string_view bytes(data, size);
  // Valid text is copied as it is; only damaged text pays for the round trip through UTF-16.
  if (base::IsValidUtf8(bytes)) {
    out.assign(bytes);
  } else {
    out = base::Utf16ToUtf8(base::Utf8ToUtf16(bytes));  // invalid sequences become U+FFFD
  }
}

}  // namespace

std::shared_ptr<SeforimDbLineContentCodec> SeforimDbLineContentCodec::Create(sqlite3* connection) {
  if (!connection) throw std::invalid_argument("connection");
  // Databases without dictionaries share this one codec. It holds no context, and Dispose does
  // nothing to it, so one user cannot disable it for the others.
  static const std::shared_ptr<SeforimDbLineContentCodec> shared(new SeforimDbLineContentCodec(nullptr));
  auto set = DictionariesFor(connection);
  if (!set) return shared;
  return std::shared_ptr<SeforimDbLineContentCodec>(new SeforimDbLineContentCodec(std::move(set)));
}

// Codecs in use are unaffected: they hold their own reference to the set, and their contexts are
// not in the list until they are given back.
void SeforimDbLineContentCodec::ClearDictionaryCache() {
  {
    std::lock_guard lock(cache_mu);
    Cache().clear();
  }
  std::vector<ZSTD_DCtx*> contexts;
  {
    std::lock_guard lock(contexts_mu);
    // Swapped out under the lock and freed after it, so other threads wait only for the swap.
    contexts.swap(KeptContexts());
  }
  for (ZSTD_DCtx* d : contexts) ZSTD_freeDCtx(d);
}

SeforimDbLineContentCodec::SeforimDbLineContentCodec(std::shared_ptr<const SeforimDbDictionarySet> dictionaries)
    : dictionaries_(std::move(dictionaries)) {
  if (!dictionaries_) return;
  // Assignment lets a later row with the same id win, while the set still owns and frees both.
  for (const auto& [id, d] : dictionaries_->dictionaries) by_id_[id] = d;
  // A codec has a single context, and zstd allows a context one decompression at a time, so a
  // codec with dictionaries must not decode on two threads at once.
  dctx_ = TakeContext();
  if (!dctx_) throw std::bad_alloc();
}

SeforimDbLineContentCodec::~SeforimDbLineContentCodec() { Dispose(); }

void SeforimDbLineContentCodec::Dispose() {
  // Makes a second call harmless, which matters because the destructor calls Dispose again.
  if (!dictionaries_ || disposed_) return;
  disposed_ = true;
  GiveBackContext(dctx_);
  dctx_ = nullptr;
  // With the map empty, a later decode of compressed content fails with a clear message before it
  // can reach the null context.
  by_id_.clear();
}

std::optional<std::string> SeforimDbLineContentCodec::DecodeColumn(const SqliteStatement& row, int col) {
  return Decode(sqlite3_column_value(row.Raw(), col));
}

// Like DecodeColumn, but a compressed value is written straight into out, so a loop over many rows
// can reuse its storage. NULL becomes "" here and cannot be told from empty content.
void SeforimDbLineContentCodec::DecodeColumnInto(const SqliteStatement& row, int col, std::string& out) {
  sqlite3_value* value = sqlite3_column_value(row.Raw(), col);
  if (value && dictionaries_ && sqlite3_value_type(value) == SQLITE_BLOB) {
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_value_blob(value));
    // The length is read after the pointer, the order SQLite advises. An empty blob has a null
    // pointer and becomes an empty span, which is then refused as too short for a frame.
    const int n = sqlite3_value_bytes(value);
    DecodeFrameInto(p && n > 0 ? std::span<const std::uint8_t>(p, static_cast<std::size_t>(n))
                               : std::span<const std::uint8_t>(),
                    out);
    return;
  }
  out = Decode(value).value_or("");
}

std::optional<std::string> SeforimDbLineContentCodec::Decode(sqlite3_value* value) {
  if (!value) return std::nullopt;
  switch (sqlite3_value_type(value)) {
    case SQLITE_NULL:
      return std::nullopt;
    case SQLITE_TEXT: {
      // Fetching the text first makes the byte count below refer to its UTF-8 form.
      const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(value));
      return DecodeText(std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(value))));
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const std::uint8_t*>(sqlite3_value_blob(value));
      const int n = sqlite3_value_bytes(value);
      return DecodeBlob(p && n > 0 ? std::span<const std::uint8_t>(p, static_cast<std::size_t>(n))
                                   : std::span<const std::uint8_t>());
    }
    case SQLITE_INTEGER:
      Fail("A line's content column holds Int64, which is neither text nor a compressed frame.");
    default:
      Fail("A line's content column holds Double, which is neither text nor a compressed frame.");
  }
}

std::string SeforimDbLineContentCodec::DecodeText(std::string_view text) {
  if (dictionaries_) {
    // When dictionaries exist, a text value may be a frame written as base64. If it does not
    // decode as one, it is returned unchanged as ordinary text.
    if (auto decoded = TryDecodeBase64Frame(text)) return std::move(*decoded);
  }
  return std::string(text);
}

std::string SeforimDbLineContentCodec::DecodeBlob(std::span<const std::uint8_t> blob) {
  if (!dictionaries_) {
    Fail("A line holds compressed content but the database has no zstd_dict table, so no dictionary is available "
         "to decode it.");
  }
  return DecodeFrame(blob);
}

// The frame magic's first three bytes, 28 B5 2F, are "KLUv" in base64, so this prefix rules out
// ordinary lines before any decoding.
std::optional<std::string> SeforimDbLineContentCodec::TryDecodeBase64Frame(std::string_view text) {
  // Counted in characters; every character of a qualifying text is ASCII, so bytes count the same.
  if (text.size() <= 7 || text.substr(0, 4) != "KLUv") return std::nullopt;
  // One buffer per thread avoids an allocation for each line; DecodeFrame returns its own string,
  // so nothing refers to the buffer afterwards.
  thread_local Bytes buffer;
  if (!DecodeBase64(text, buffer)) return std::nullopt;
  // A real line may happen to look like base64, so a codec failure here means "not a frame" and is
  // not passed on.
  try {
    return DecodeFrame(buffer);
  } catch (const SeforimDbContentCodecException&) {
    return std::nullopt;
  }
}

std::string SeforimDbLineContentCodec::DecodeFrame(std::span<const std::uint8_t> frame) {
  std::string out;
  DecodeFrameInto(frame, out);
  return out;
}

// Until the content is ready, out is left untouched, so a failed frame does not leave half a line
// in it.
void SeforimDbLineContentCodec::DecodeFrameInto(std::span<const std::uint8_t> frame, std::string& out) {
  if (by_id_.empty() || disposed_) Fail("A line holds compressed content but no dictionary is loaded.");
  if (frame.size() < 5) Fail("A line's compressed content is too short to be a zstd frame.");
  if (ReadLe32(frame.data()) != kFrameMagic) {
    Fail("A line's content is a blob but does not start with the zstd frame magic.");
  }
  // The low two bits select the size of the dictionary id, and bit 0x20 says that no window byte
  // precedes it. Descriptor 0x22 thus means a two-byte id at offset 5; the bytes 34 12 there give
  // 0x1234, or 4660. Without bit 0x20 the id starts at offset 6.
  const std::uint8_t descriptor = frame[4];
  static constexpr std::size_t kIdSizes[] = {0, 1, 2, 4};
  const std::size_t id_size = kIdSizes[descriptor & 3];
  if (id_size == 0) {
    Fail("A line's frame carries no dictionary id, so the dictionary that built it cannot be identified.");
  }
  const std::size_t id_offset = (descriptor & 0x20) ? 5 : 6;
  if (frame.size() < id_offset + id_size) Fail("A line's frame header is truncated before its dictionary id.");
  std::uint32_t id = 0;
  for (std::size_t i = 0; i < id_size; ++i) id |= std::uint32_t(frame[id_offset + i]) << (8 * i);

  auto it = by_id_.find(id);
  if (it == by_id_.end()) {
    Fail("A line was compressed with dictionary " + std::to_string(id) +
         ", which is not present in the database's zstd_dict table.");
  }
  // An upper limit, which zstd can give even for a frame that does not state its content size. It
  // may exceed the real length, so the text is cut to n below.
  const unsigned long long bound = ZSTD_decompressBound(frame.data(), frame.size());
  if (bound == ZSTD_CONTENTSIZE_ERROR) {
    Fail("A line's compressed content could not be read as a zstd frame: the frame is malformed or truncated");
  }
  if (bound == 0) {
    out.clear();
    return;
  }
  // Tested before the buffer is sized, so a damaged or absurd header cannot cause a huge
  // allocation.
  if (bound > kMaxLineBytes) {
    Fail("A line declares a decompressed size of " + std::to_string(bound) + " bytes, beyond the " +
         std::to_string(kMaxLineBytes) + "-byte limit for a single line.");
  }
  // Ordinary lines reuse one buffer per thread; a rare very long line gets its own, so that no
  // thread keeps megabytes after it.
  constexpr std::size_t kKeptBufferBytes = 1 << 20;
  thread_local std::vector<char> kept;
  std::vector<char> oversized;
  std::vector<char>& buffer = bound <= kKeptBufferBytes ? kept : oversized;
  // The kept buffer only grows, up to 1 MiB per thread, and may be larger than bound; the
  // decompressor is therefore told bound and not the buffer's size.
  if (buffer.size() < bound) buffer.resize(static_cast<std::size_t>(bound));
  const std::size_t n =
      ZSTD_decompress_usingDDict(dctx_, buffer.data(), static_cast<std::size_t>(bound), frame.data(), frame.size(),
                                 it->second);
  if (ZSTD_isError(n)) {
    Fail(std::string("A line's compressed content could not be decompressed: ") + ZSTD_getErrorName(n));
  }
  if (n > bound) {
    Fail("A line decompressed to " + std::to_string(n) + " bytes, which does not fit the " + std::to_string(bound) +
         " bytes its frame header allowed for.");
  }
  ToText(buffer.data(), n, out);
}

// For alias "l" this gives COALESCE(l_content.content, '') AS content, or l.content when the text
// is in the line table. The first form works only in a query that also has ContentJoin for the
// same alias.
std::string SeforimDbLineContentSql::ContentColumn(const SeforimDbSchema& schema, const std::string& alias) {
  if (schema.ContentInLineContentTable) return "COALESCE(" + alias + "_content.content, '') AS content";
  return alias + ".content";
}

// Has no COALESCE and no column name, so it fits inside larger expressions, and a line without a
// content row shows up as NULL.
std::string SeforimDbLineContentSql::RawContentExpression(const SeforimDbSchema& schema, const std::string& alias) {
  if (schema.ContentInLineContentTable) return alias + "_content.content";
  return alias + ".content";
}

// A LEFT JOIN keeps lines that have no content row; an inner join would drop them from the result.
// The leading space lets the text be appended straight after the table and alias.
std::string SeforimDbLineContentSql::ContentJoin(const SeforimDbSchema& schema, const std::string& alias) {
  if (schema.ContentInLineContentTable) {
    return " LEFT JOIN line_content " + alias + "_content ON " + alias + "_content.id = " + alias + ".id";
  }
  return "";
}

}  // namespace orv::library
