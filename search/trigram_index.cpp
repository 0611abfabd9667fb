/*
 * Builds a file that maps trigrams to row ids and looks trigrams up in it. Build gathers the ids
 * per trigram, packs each list as varint deltas and places it in a hash table by linear probing;
 * Reader checks the header once, then walks the same probe path, reading slot by slot from disk.
 * Both sides must agree on Hash, Finger and the byte layout, so changing one of them makes
 * existing files unusable. Slots hold a finger instead of the trigram, so a lookup can bring extra
 * ids, which must be confirmed against the terms.
 */
#include "search/trigram_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include "base/utf.h"
#include "search/atomic_file_writer.h"
#include "search/data_errors.h"
#include "search/sqlite_connection.h"
#include "search/var_int.h"

namespace orv::search {
namespace {

// Assembles the value lowest byte first, so the result depends on neither the host's byte order
// nor alignment.
uint32_t LoadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

[[noreturn]] void Damaged(const std::string& what) { throw InvalidDataError("TrigramIndex: damaged file (" + what + ")"); }

}  // namespace

uint32_t TrigramIndex::Hash(std::u16string_view trigram) {
  uint32_t h = 0x811C9DC5u;
  for (char16_t c : trigram) h = (h ^ static_cast<uint32_t>(c)) * 0x01000193u;
  return h;
}

// Seed and mixing differ from Hash, so that trigrams meeting on one probe path can be told apart.
uint32_t TrigramIndex::Finger(std::u16string_view trigram) {
  uint32_t f = 0x1F2BE47Cu;
  for (char16_t c : trigram) f = (f ^ (3u * static_cast<uint32_t>(c) + 7u)) * 0x85EBCA77u;
  return f;
}

uint32_t TrigramIndex::ComputeBinding(int64_t row_count, int64_t max_row_id) {
  const auto count = static_cast<uint32_t>(row_count);
  const auto max_id = static_cast<uint32_t>(max_row_id);
  return (count * 0x9E3779B1u) ^ (max_id * 0xC2B2AE3Du) ^ 0x27D4EB2Fu;
}

int32_t TrigramIndex::TableSize(int32_t trigram_count) {
  // Widened first, as the product can exceed 32 bits. The division rounds down: 5 trigrams need 8
  // and get 8 slots, 6 need 10 and get 16. The size stays above the count, and the free slot this
  // leaves ends the probe loops.
  const int64_t needed = static_cast<int64_t>(trigram_count) * 10 / 6;
  int64_t size = 8;
  while (size < needed) size <<= 1;
  if (size > (int64_t{1} << 30)) throw NotSupportedError("TrigramIndex: too many trigrams");
  return static_cast<int32_t>(size);
}

void TrigramIndex::AddTrigrams(std::u16string_view term, std::vector<std::u16string>& list,
                               std::unordered_set<std::u16string>& seen) {
  // Adding to i avoids subtracting 3 from an unsigned size, which would wrap for a shorter term.
  for (size_t i = 0; i + 3 <= term.size(); ++i) {
    std::u16string trigram(term.substr(i, 3));
    if (seen.insert(trigram).second) list.push_back(std::move(trigram));
  }
}

void TrigramIndex::BuildFromDb(const std::filesystem::path& db_path, const std::filesystem::path& sidecar_path) {
  SqliteConnection db(db_path, SqliteConnection::Mode::ReadOnly, "TrigramIndex");
  std::vector<std::string> terms;
  std::vector<uint32_t> ids;
  int64_t max_row_id = 0;
  {
    // The block ends the statement before Close, as SQLite does not fully close a connection that
    // has live statements.
    SqliteStatement select(db, "SELECT rowid, term FROM term_index ORDER BY rowid");
    while (select.Step()) {
      const int64_t rowid = select.ColumnInt64(0);
      ids.push_back(static_cast<uint32_t>(rowid));
      terms.push_back(select.ColumnText(1));
      max_row_id = std::max(max_row_id, rowid);
    }
  }
  db.Close();
  // With no rows given, Build would number the terms itself; an empty table has nothing to number.
  Build(sidecar_path, terms, ids, ComputeBinding(static_cast<int64_t>(terms.size()), max_row_id));
}

void TrigramIndex::Build(const std::filesystem::path& sidecar_path, const std::vector<std::string>& terms,
                         const std::vector<uint32_t>& row_ids, uint32_t binding) {
  if (!row_ids.empty() && row_ids.size() != terms.size())
    throw std::invalid_argument("TrigramIndex: row ids and terms differ in number");

  // Trigrams in order of first occurrence, each with the ids of its terms.
  std::unordered_map<std::u16string, uint32_t> index_of;
  index_of.reserve(std::min<size_t>(65536, terms.size() * 8 + 16));
  std::vector<std::u16string> trigrams;
  std::vector<std::vector<uint32_t>> lists;
  std::vector<std::u16string> term_trigrams;
  std::unordered_set<std::u16string> seen;
  for (size_t i = 0; i < terms.size(); ++i) {
    const std::u16string term = base::Utf8ToUtf16(terms[i]);
    // A skipped term still uses up its number when row_ids is empty, so ids remain positions in
    // terms.
    if (term.size() < 3) continue;
    const uint32_t id = row_ids.empty() ? static_cast<uint32_t>(i) : row_ids[i];
    term_trigrams.clear();
    // Cleared for each term: left filled, it would hide trigrams that an earlier term had, and
    // this term's id would be missing from their lists.
    seen.clear();
    AddTrigrams(term, term_trigrams, seen);
    for (auto& trigram : term_trigrams) {
      auto [it, inserted] = index_of.try_emplace(trigram, static_cast<uint32_t>(trigrams.size()));
      if (inserted) {
        trigrams.push_back(trigram);
        lists.emplace_back();
      }
      lists[it->second].push_back(id);
    }
  }
  if (trigrams.size() > static_cast<size_t>(INT32_MAX)) throw NotSupportedError("TrigramIndex: too many trigrams");

  const auto trigram_count = static_cast<int32_t>(trigrams.size());
  const int32_t slots = TableSize(trigram_count);
  const uint32_t mask = static_cast<uint32_t>(slots) - 1;
  // A count of 0 marks a free slot. The finger cannot, since it may itself be 0, while a stored
  // trigram has at least one id.
  std::vector<uint32_t> finger(slots), offset(slots), count(slots), length(slots);
  std::vector<uint8_t> postings;
  uint8_t buffer[VarInt::kMaxBytes];
  for (size_t t = 0; t < trigrams.size(); ++t) {
    auto& ids = lists[t];
    // The deltas are unsigned, so the ids must ascend, and the caller's row ids may come in any
    // order.
    std::sort(ids.begin(), ids.end());
    // Equal ids (the caller gave one id twice) would only repeat a row; keep each once.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (postings.size() > UINT32_MAX) throw NotSupportedError("TrigramIndex: posting area too large");
    const auto start = static_cast<uint32_t>(postings.size());
    uint32_t previous = 0;
    for (uint32_t id : ids) {
      // The first delta is the id itself: 5, 6, 300 are stored as 5, 1, 294.
      const size_t n = VarInt::Encode(id - previous, buffer);
      postings.insert(postings.end(), buffer, buffer + n);
      previous = id;
    }
    uint32_t slot = Hash(trigrams[t]) & mask;
    while (count[slot] != 0) slot = (slot + 1) & mask;
    finger[slot] = Finger(trigrams[t]);
    offset[slot] = start;
    count[slot] = static_cast<uint32_t>(ids.size());
    length[slot] = static_cast<uint32_t>(postings.size() - start);
  }

  AtomicFileWriter out(sidecar_path, "TrigramIndex");
  out.WriteU32(kMagic);
  out.WriteI32(slots);
  out.WriteI32(trigram_count);
  out.WriteU32(binding);
  for (int32_t s = 0; s < slots; ++s) {
    // Lookup reads these fields at offsets 0, 4, 8 and 12 of the slot.
    out.WriteU32(finger[s]);
    out.WriteU32(offset[s]);
    out.WriteU32(count[s]);
    out.WriteU32(length[s]);
  }
  out.Write(postings.data(), postings.size());
  out.Commit();
}

TrigramIndex::Reader::Reader(const std::filesystem::path& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("TrigramIndex: cannot open " + path.string() + ": " + std::strerror(errno));
  // The destructor does not run when the constructor throws, so the handler has to close fd_.
  try {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw std::runtime_error("TrigramIndex: cannot read " + path.string());
    if (!S_ISREG(st.st_mode)) Damaged("not a regular file");
    file_size_ = static_cast<uint64_t>(st.st_size);
    if (file_size_ < 4) Damaged("shorter than its header");
    uint8_t header[kHeaderSize] = {};
    // The magic is checked alone first, so a short file of another kind is reported as bad magic,
    // not as damage.
    ReadExact(header, 4, 0);
    if (LoadU32(header) != kMagic) throw InvalidDataError("TrigramIndex: bad magic");
    if (file_size_ < kHeaderSize) Damaged("shorter than its header");
    ReadExact(header, kHeaderSize, 0);
    const auto slots = static_cast<int32_t>(LoadU32(header + 4));
    const auto trigrams = static_cast<int32_t>(LoadU32(header + 8));
    // Values from 2^31 up turn negative in the cast and fail the first test. mask_ works only with
    // a power of two: 12 & 11 leaves 8, so 12 is refused.
    if (slots < 8 || slots > (1 << 30) || (slots & (slots - 1)) != 0) Damaged("bad table size");
    if (trigrams < 0 || trigrams > slots) Damaged("bad trigram count");
    slots_ = static_cast<uint32_t>(slots);
    mask_ = slots_ - 1;
    binding_ = LoadU32(header + 12);
    // Needs 64 bits: 2^30 slots of 16 bytes take 2^34.
    posting_start_ = kHeaderSize + uint64_t{kSlotSize} * slots_;
    if (posting_start_ > file_size_) Damaged("slot table past the end");
  } catch (...) {
    Dispose();
    throw;
  }
}

TrigramIndex::Reader::~Reader() { Dispose(); }

void TrigramIndex::Reader::Dispose() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second call, such as the destructor's after an explicit Dispose, do nothing.
  fd_ = -1;
}

void TrigramIndex::Reader::ReadExact(void* buffer, size_t size, uint64_t offset) const {
  auto* p = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    // pread uses no shared file position, so lookups can run side by side. It may return less than
    // asked, hence the loop.
    const ssize_t n = ::pread(fd_, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(std::string("TrigramIndex: cannot read the sidecar: ") + std::strerror(errno));
    if (n == 0) Damaged("shorter than its header says");
    p += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
}

std::vector<uint32_t> TrigramIndex::Reader::Lookup(std::u16string_view trigram) const {
  std::vector<uint32_t> result;
  if (fd_ < 0) throw std::logic_error("TrigramIndex: the reader is closed");
  if (trigram.size() != 3) return result;
  const uint32_t finger = Finger(trigram);
  uint32_t slot = Hash(trigram) & mask_;
  int matches = 0;
  std::vector<uint8_t> list;
  // The bound on probe stops the walk when a damaged table has no free slot.
  for (uint32_t probe = 0; probe < slots_; ++probe, slot = (slot + 1) & mask_) {
    uint8_t entry[kSlotSize];
    ReadExact(entry, kSlotSize, kHeaderSize + uint64_t{kSlotSize} * slot);
    const uint32_t count = LoadU32(entry + 8);
    // Build takes the first free slot from the home slot on, so the trigram cannot lie beyond one.
    if (count == 0) break;
    if (LoadU32(entry) != finger) continue;
    const uint32_t offset = LoadU32(entry + 4);
    const uint32_t length = LoadU32(entry + 12);
    // posting_start_ makes this a 64-bit sum, so a huge offset or length cannot wrap around and
    // pass.
    if (posting_start_ + offset + length > file_size_) Damaged("posting list past the end");
    // Every id takes at least one byte, so a count above the length cannot be decoded.
    if (count > length) Damaged("posting count larger than its list");
    list.resize(length);
    ReadExact(list.data(), length, posting_start_ + offset);
    const size_t before = result.size();
    result.reserve(before + count);
    const uint8_t* pos = list.data();
    const uint8_t* end = pos + list.size();
    uint64_t id = 0;
    for (uint32_t k = 0; k < count; ++k) {
      uint32_t delta = 0;
      if (!VarInt::Decode(pos, end, delta)) Damaged("bad posting list");
      // Only the first delta may be 0, for row id 0.
      if (k > 0 && delta == 0) Damaged("posting list not ascending");
      id += delta;
      if (id > UINT32_MAX) Damaged("posting list out of range");
      result.push_back(static_cast<uint32_t>(id));
    }
    if (pos != end) Damaged("posting list longer than its count");
    // The walk goes on after a match, because the fingers of two trigrams can be equal and the
    // slot does not tell which one it holds.
    ++matches;
  }
  if (matches > 1) {
    // Lists of several matches are joined end to end; a single list is already ascending and
    // distinct.
    std::sort(result.begin(), result.end());
    result.erase(std::unique(result.begin(), result.end()), result.end());
  }
  return result;
}

}  // namespace orv::search
