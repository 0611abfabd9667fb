/*
 * Merges the build's batches into one map file and later reads that file in place through a memory
 * mapping. Write loads each batch's offset directory, then takes the pair codes in ranges, joins
 * each code's lists in batch order and puts the offset table after them. Open and Matches map the
 * file and let Layout check it and fill the fields, which has to succeed before Positions is
 * called. Positions hands out a Cursor that points into the mapping, so it must not outlive the
 * PairMap.
 */
#include "search/pair_map.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>

#include "base/atomic_file_writer.h"
#include "search/data_errors.h"
#include "search/fts_log.h"
#include "search/var_int.h"

namespace orv::search {

namespace {

constexpr const char* kComponent = "PairMap";
constexpr size_t kHeaderBytes = 32;
// The most list bytes the writer holds at once, over all batches.
constexpr size_t kChunkBytes = size_t{8} << 20;
static_assert(std::endian::native == std::endian::little, "the map is read in place");

uint64_t ReadU64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

uint32_t ReadU32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

uint64_t AlignedTo8(uint64_t n) { return (n + 7) / 8 * 8; }

[[noreturn]] void Damaged(const std::string& what) { throw InvalidDataError(std::string(kComponent) + ": " + what); }

}  // namespace

void PairMap::Write(const std::filesystem::path& file, uint64_t stamp, const WordPairs& words, int64_t count,
                    const std::vector<Batch>& batches) {
  const size_t codes = words.CodeCount();
  // Each batch's directory: where each code's list begins among its list bytes.
  std::vector<std::vector<uint32_t>> directories;
  for (const Batch& batch : batches) {
    // One more entry than there are codes, the last being the end of the final list: 4 codes give
    // 5 offsets, so the batch's lists begin at byte 20.
    std::vector<uint32_t> directory(codes + 1);
    batch.Read(0, std::span<char>(reinterpret_cast<char*>(directory.data()), directory.size() * 4));
    // Later sizes are unsigned differences of these offsets; a falling pair would wrap to a huge
    // length.
    for (size_t c = 0; c < codes; ++c)
      if (directory[c] > directory[c + 1]) Damaged("a batch's offsets do not ascend");
    directories.push_back(std::move(directory));
  }
  const uint64_t lists_in_batch = (codes + 1) * 4;

  base::AtomicFileWriter out(file, kComponent);
  const std::string text = words.Text();
  out.Write(kMark, sizeof kMark);
  out.WriteI64(static_cast<int64_t>(stamp));
  out.WriteI64(count);
  out.WriteU32(static_cast<uint32_t>(words.Size()));
  out.WriteU32(static_cast<uint32_t>(text.size()));
  out.Write(text.data(), text.size());
  out.WriteZeros(AlignedTo8(kHeaderBytes + text.size()) - kHeaderBytes - text.size());

  std::vector<uint64_t> offsets(codes + 1, 0);
  uint64_t written = 0;
  std::vector<std::string> pieces(batches.size());
  std::string encoded;
  uint8_t bytes[VarInt::kMaxBytes];
  for (size_t first = 0; first < codes;) {
    // A range of codes whose lists, over all batches, fit the chunk (one code at least).
    auto span_of = [&](size_t from, size_t to) {
      uint64_t total = 0;
      for (const auto& d : directories) total += d[to] - d[from];
      return total;
    };
    // Taking the first code unconditionally keeps the loop moving when its lists alone exceed
    // kChunkBytes.
    size_t last = first + 1;
    while (last < codes && span_of(first, last + 1) <= kChunkBytes) ++last;
    for (size_t b = 0; b < batches.size(); ++b) {
      pieces[b].resize(directories[b][last] - directories[b][first]);
      if (!pieces[b].empty()) batches[b].Read(lists_in_batch + directories[b][first], pieces[b]);
    }
    encoded.clear();
    for (size_t code = first; code < last; ++code) {
      // Taken before the code's bytes are appended; a code without positions gets the same offset
      // as the next one.
      offsets[code] = written + encoded.size();
      int64_t previous = 0;  // across the batches of this code
      for (size_t b = 0; b < batches.size(); ++b) {
        const auto* at = reinterpret_cast<const uint8_t*>(pieces[b].data()) + (directories[b][code] - directories[b][first]);
        const auto* end = at + (directories[b][code + 1] - directories[b][code]);
        // Gaps are rebased from the batch to the whole map: batches holding 3, 7 and 12, 15 store
        // 3, 4 and 12, 3, and the output is 3, 4, 5, 3.
        int64_t value = 0;  // within the batch, its list starts from 0
        while (at < end) {
          uint32_t gap = 0;
          if (!VarInt::Decode(at, end, gap) || gap == 0) Damaged("a batch's list is damaged");
          value += gap;
          // Also catches batches passed out of order. As previous is never below the batch's prior
          // value, the difference written next is at most gap and fits 32 bits.
          if (value <= previous || value > count) Damaged("the batches' positions do not ascend within the lines");
          encoded.append(reinterpret_cast<const char*>(bytes),
                         VarInt::Encode(static_cast<uint32_t>(value - previous), bytes));
          previous = value;
        }
      }
    }
    out.Write(encoded.data(), encoded.size());
    written += encoded.size();
    first = last;
  }
  offsets[codes] = written;
  out.WriteZeros(AlignedTo8(written) - written);
  out.Write(offsets.data(), offsets.size() * 8);
  out.Commit();
}

namespace {

// A read-only mapping of a whole file, or nothing.
std::pair<const unsigned char*, size_t> MapFile(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {nullptr, 0};
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const auto size = regular ? static_cast<size_t>(st.st_size) : 0;
  // mmap refuses a zero length, so an empty file counts as unmappable. The mapping stays valid
  // after the descriptor is closed.
  void* view = size > 0 ? ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
  ::close(fd);
  if (view == MAP_FAILED) return {nullptr, size};
  return {static_cast<const unsigned char*>(view), size};
}

}  // namespace

std::unique_ptr<PairMap> PairMap::Open(const std::filesystem::path& file, uint64_t stamp, int64_t count) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return nullptr;
  auto reject = [&](std::string_view why) -> std::unique_ptr<PairMap> {
    FtsLog::Write(kComponent, "not using " + file.filename().string() + ": " + std::string(why));
    return nullptr;
  };
  const auto [base, size] = MapFile(file);
  if (base == nullptr) return reject("not a mappable file");
  // The map owns the mapping from here, so each rejection below unmaps it through the destructor.
  std::unique_ptr<PairMap> map(new PairMap(base, size));
  if (const std::string_view why = map->Layout(); !why.empty()) return reject(why);
  if (map->stamp_ != stamp) return reject("it belongs to another build of the line index");
  if (map->count_ != count) return reject("it does not cover the line index's positions");
  return map;
}

bool PairMap::Matches(const std::filesystem::path& file, uint64_t stamp, int64_t count) {
  const auto [base, size] = MapFile(file);
  if (base == nullptr) return false;
  PairMap map(base, size);
  return map.Layout().empty() && map.stamp_ == stamp && map.count_ == count;
}

PairMap::PairMap(const unsigned char* base, size_t size) : base_(base), size_(size) {}

PairMap::~PairMap() { ::munmap(const_cast<unsigned char*>(base_), size_); }

std::string_view PairMap::Layout() {
  if (size_ < kHeaderBytes || std::memcmp(base_, kMark, sizeof kMark) != 0) return "not a pair map";
  stamp_ = ReadU64(base_ + 8);
  const auto count = static_cast<int64_t>(ReadU64(base_ + 16));
  const uint32_t k = ReadU32(base_ + 24), text_bytes = ReadU32(base_ + 28);
  if (count < 0 || k == 0 || k > WordPairs::kMaxWords || text_bytes > size_ - kHeaderBytes) return "a bad header";
  try {
    words_ = WordPairs::FromText(
        std::string_view(reinterpret_cast<const char*>(base_) + kHeaderBytes, text_bytes));
  } catch (const std::invalid_argument&) {
    return "bad words";
  }
  if (words_.Size() != k) return "bad words";
  const uint64_t codes = words_.CodeCount();
  const uint64_t lists_at = AlignedTo8(kHeaderBytes + text_bytes);
  const uint64_t table_bytes = (codes + 1) * 8;
  if (size_ < lists_at + table_bytes) return "cut short";
  const uint64_t offsets_at = size_ - table_bytes;
  offsets_ = base_ + offsets_at;
  const uint64_t list_bytes = ReadU64(offsets_ + codes * 8);
  // The list length is bounded before it is added, so the sum can't wrap. With 2 words in 3 bytes
  // the lists start at 40 and the table takes 40 bytes; 10 list bytes end at 50, the table starts
  // at 56 and the file must be 96 bytes long.
  if (ReadU64(offsets_) != 0 || list_bytes > offsets_at - lists_at || AlignedTo8(lists_at + list_bytes) != offsets_at)
    return "bad offsets";
  // With ascending offsets and a bounded last one, every list lies inside the mapping, which is
  // why Positions checks only the code.
  for (uint64_t c = 0; c < codes; ++c)
    if (ReadU64(offsets_ + c * 8) > ReadU64(offsets_ + (c + 1) * 8)) return "bad offsets";
  lists_ = base_ + lists_at;
  count_ = count;
  return {};
}

PairMap::Cursor PairMap::Positions(uint16_t pair_code) const {
  // A code out of range gets an empty list, so Next returns false at once.
  if (pair_code >= words_.CodeCount()) return Cursor(lists_, lists_, count_);
  return Cursor(lists_ + ReadU64(offsets_ + pair_code * 8u), lists_ + ReadU64(offsets_ + (pair_code + 1u) * 8u),
                count_);
}

bool PairMap::Cursor::Next(int64_t& position) {
  if (at_ >= end_) return false;
  uint32_t gap = 0;
  // A zero gap would repeat a position, and a sum past count_ lies outside the positions covered;
  // on either, the caller's position keeps its old value.
  if (!VarInt::Decode(at_, end_, gap) || gap == 0 || last_ + gap > count_) Damaged("a damaged list");
  position = last_ += gap;
  return true;
}

bool PairMap::Cursor::SkipTo(int64_t target, int64_t& position) {
  // Each position is the sum of the gaps before it, so none can be skipped undecoded. The cursor
  // never goes back: a target already passed yields the next position, and on false, position may
  // hold the last one read.
  while (Next(position))
    if (position >= target) return true;
  return false;
}

}  // namespace orv::search
