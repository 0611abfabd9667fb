/*
 * Builds and queries a compressed full-text index of distinct terms, using a Burrows-Wheeler
 * transform stored in a Huffman-shaped wavelet tree. Build joins the terms into one symbol text,
 * sorts its suffixes, splits the transform into one bit vector per tree node and writes these with
 * row ids and symbol counts. Reader maps the file and runs Validate before any query, since the
 * queries rely on the relations it checks. Searches work from the end of a pattern to its start,
 * narrowing a range of sorted suffixes through Occ and Rank1; FindFuzzy walks the same ranges with
 * an edit-distance row per depth.
 */
#include "search/fm_index.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>
#include <numeric>
#include <queue>
#include <stdexcept>
#include <tuple>

#include "base/utf.h"
#include "search/atomic_file_writer.h"
#include "search/data_errors.h"

namespace orv::search {
namespace {

// A valid tree over at most 2^31 symbols is far shallower (Fibonacci bound); deeper means damage.
constexpr int kMaxTreeDepth = 64;

// Assembling bytes one at a time reads little-endian values at any address, which matters because
// row ids are loaded from arbitrary byte offsets.
uint32_t LoadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint64_t LoadU64(const uint8_t* p) { return static_cast<uint64_t>(LoadU32(p)) | static_cast<uint64_t>(LoadU32(p + 4)) << 32; }
int32_t LoadI32(const uint8_t* p) { return static_cast<int32_t>(LoadU32(p)); }
int64_t LoadI64(const uint8_t* p) { return static_cast<int64_t>(LoadU64(p)); }

[[noreturn]] void Damaged(const std::string& what) { throw InvalidDataError("FmIndex: damaged file (" + what + ")"); }

// The number of bits needed to hold v: 5 gives 3, and 0 gives 0.
int BitWidth(uint32_t v) { return v == 0 ? 0 : 32 - std::countl_zero(v); }

// Popcount of the first `count` bits of a block payload (count < 480).
int64_t PayloadOnes(const uint8_t* payload, int64_t count) {
  // Whole 64-bit words are counted first, then the remaining low bits. A full payload of 480 bits
  // is seven words plus 32 bits from the last four bytes.
  int64_t ones = 0;
  int64_t word = 0;
  for (; (word + 1) * 64 <= count; ++word) ones += std::popcount(LoadU64(payload + word * 8));
  const int64_t rest = count - word * 64;
  if (rest > 0) {
    // The eighth word of a payload has only four bytes.
    const uint64_t bits = word < 7 ? LoadU64(payload + word * 8) : LoadU32(payload + word * 8);
    // rest is between 1 and 63 here, so the shift is defined.
    ones += std::popcount(bits & ((uint64_t{1} << rest) - 1));
  }
  return ones;
}

}  // namespace

// ---- building blocks ----

int FmIndex::SortKeyBits(int32_t sigma) {
  // Finds the smallest width, at least 1, with 2^b >= sigma; five symbols (0 to 4) need 3 bits.
  // The 64-bit shift keeps the comparison clear of int32 overflow.
  int b = 1;
  while ((int64_t{1} << b) < sigma) ++b;
  return b;
}

// New words must be zero because the append methods only OR bits in. Doubling also needs a
// non-empty vector to start from.
void FmIndex::BitWriter::Grow() { words_.resize(words_.size() * 2, 0); }

void FmIndex::BitWriter::Append(bool bit) {
  if (static_cast<size_t>(size_ / 64) >= words_.size()) Grow();
  if (bit) words_[size_ / 64] |= uint64_t{1} << (size_ % 64);
  ++size_;
}

// Appends the low width bits, lowest first. With size_ at 60 and width 10, four bits go to the top
// of word 0 and the other six to the bottom of word 1.
void FmIndex::BitWriter::AppendValue(uint64_t value, int width) {
  if (width <= 0) return;
  if (width < 64) value &= (uint64_t{1} << width) - 1;
  while (static_cast<size_t>((size_ + width + 63) / 64) >= words_.size()) Grow();
  const int64_t word = size_ / 64;
  const int shift = static_cast<int>(size_ % 64);
  words_[word] |= value << shift;
  // At shift 0 the value fits its word, and the test also avoids a shift by 64, which is
  // undefined.
  if (shift != 0 && shift + width > 64) words_[word + 1] |= value >> (64 - shift);
  size_ += width;
}

uint64_t FmIndex::BitWriter::GetBits(int64_t position, int length) const {
  // WriteRankBlocks asks for zero bits at positions past the end, where indexing words_ could be
  // out of range, so this return must come first.
  if (length <= 0) return 0;
  const auto word = static_cast<size_t>(position / 64);
  const int shift = static_cast<int>(position % 64);
  uint64_t v = words_[word] >> shift;
  if (shift != 0 && shift + length > 64 && word + 1 < words_.size()) v |= words_[word + 1] << (64 - shift);
  return length < 64 ? v & ((uint64_t{1} << length) - 1) : v;
}

std::vector<uint8_t> FmIndex::BitWriter::ToBytes() const {
  std::vector<uint8_t> bytes(static_cast<size_t>((size_ + 7) / 8));
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(words_[i / 8] >> ((i % 8) * 8));
  return bytes;
}

// Each block is a 32-bit count of the ones before it followed by 60 payload bytes. Rank1 can then
// answer from one block, without scanning the vector from its start.
void FmIndex::WriteRankBlocks(AtomicFileWriter& writer, const BitWriter& bits) {
  const int64_t b = bits.Size();
  // The extra block lets Rank1 be asked for the position just past the last bit, even when the
  // length is an exact multiple of the block size.
  const int64_t blocks = b / kBlockBits + 1;
  uint32_t ones = 0;
  for (int64_t j = 0; j < blocks; ++j) {
    writer.WriteU32(ones);
    uint8_t payload[60] = {};
    for (int chunk = 0; chunk < 8; ++chunk) {
      const int64_t pos = j * kBlockBits + chunk * 64;
      const int chunk_bits = chunk < 7 ? 64 : 32;
      const int len = pos >= b ? 0 : static_cast<int>(std::min<int64_t>(chunk_bits, b - pos));
      const uint64_t v = bits.GetBits(pos, len);
      ones += static_cast<uint32_t>(std::popcount(v));
      for (int k = 0; k < chunk_bits / 8; ++k) payload[chunk * 8 + k] = static_cast<uint8_t>(v >> (k * 8));
    }
    writer.Write(payload, sizeof payload);
  }
}

// References of zero or more name internal nodes and negative ones name leaves as ~symbol. Counts
// {1, 3, 2} first join symbols 0 and 2 into node 0 (Left -1, Right -3), then symbol 1 and node 0
// into node 1, the root. Ties go to the lower sequence number, so equal counts give the same tree.
FmIndex::HuffmanTree FmIndex::HuffmanTree::Build(const std::vector<int64_t>& counts) {
  using Entry = std::tuple<int64_t, int64_t, int32_t>;  // weight, sequence, reference
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
  const auto sigma = static_cast<int32_t>(counts.size());
  for (int32_t s = 0; s < sigma; ++s) queue.emplace(std::max<int64_t>(counts[s], 1), s, ~s);
  HuffmanTree tree;
  int64_t sequence = sigma;
  while (queue.size() > 1) {
    const Entry a = queue.top();
    queue.pop();
    const Entry b = queue.top();
    queue.pop();
    tree.Left.push_back(std::get<2>(a));
    tree.Right.push_back(std::get<2>(b));
    queue.emplace(std::get<0>(a) + std::get<0>(b), sequence++, static_cast<int32_t>(tree.Left.size()) - 1);
  }
  // The last node made is the root; the reader relies on this, as the file stores no root number.
  tree.Root = static_cast<int32_t>(tree.Left.size()) - 1;
  return tree;
}

// Records for each symbol the nodes from the root to its leaf and the side taken at each, 0 for
// left and 1 for right. Build uses this to distribute bits and Occ to follow them. The reader
// calls it on file data too, hence the checks.
void FmIndex::HuffmanTree::ComputePaths(int32_t sigma) {
  Paths.assign(sigma, {});
  Bits.assign(sigma, {});
  const auto nodes = static_cast<int32_t>(Left.size());
  if (Root < 0 || Root >= nodes) Damaged("bad tree root");
  std::vector<bool> node_seen(nodes, false);
  std::vector<bool> leaf_seen(sigma, false);
  std::vector<int32_t> path;
  std::vector<uint8_t> bits;
  // Depth-first, left before right; damage (a cycle, a shared node, a missing or repeated leaf) is refused.
  auto walk = [&](auto&& self, int32_t node) -> void {
    if (node >= nodes) Damaged("child reference out of range");
    if (node_seen[node]) Damaged("tree node referenced twice");
    // Bounds the recursion as well, so a long chain of nodes in a file cannot use up the stack.
    if (static_cast<int>(path.size()) >= kMaxTreeDepth) Damaged("tree too deep");
    node_seen[node] = true;
    path.push_back(node);
    for (int side = 0; side < 2; ++side) {
      const int32_t child = side == 0 ? Left[node] : Right[node];
      bits.push_back(static_cast<uint8_t>(side));
      if (child < 0) {
        const int32_t symbol = ~child;
        if (symbol >= sigma) Damaged("leaf symbol out of range");
        if (leaf_seen[symbol]) Damaged("leaf symbol repeated");
        leaf_seen[symbol] = true;
        // The current node is already on the path and this side's bit already pushed, so both
        // lists have the same length.
        Paths[symbol] = path;
        Bits[symbol] = bits;
      } else {
        self(self, child);
      }
      bits.pop_back();
    }
    path.pop_back();
  };
  walk(walk, Root);
  if (std::find(node_seen.begin(), node_seen.end(), false) != node_seen.end()) Damaged("unreachable tree node");
  if (std::find(leaf_seen.begin(), leaf_seen.end(), false) != leaf_seen.end()) Damaged("symbol without a leaf");
}

// Sorts text positions by their symbols up to and including the next symbol below 2, and by
// position where those are equal. The position rule keeps the separator rows in text order, which
// backward search from a separator depends on.
std::vector<int32_t> FmIndex::BuildSuffixArray(const std::vector<uint32_t>& text, int bits) {
  const auto n = static_cast<int64_t>(text.size());
  if (bits < 1 || bits > 64) throw std::invalid_argument("FmIndex: bad sort key width");
  // Every run must end inside the text, and every symbol must fit its key slot.
  if (n == 0 || text.back() >= 2) throw std::invalid_argument("FmIndex: the text must end with a terminator");
  // The check is skipped from 32 bits on, where any symbol fits and shifting a 32-bit value that
  // far would be undefined.
  if (bits < 32 && std::any_of(text.begin(), text.end(), [&](uint32_t s) { return s >> bits != 0; }))
    throw std::invalid_argument("FmIndex: a symbol does not fit the sort key width");
  const int k = 64 / bits;
  std::vector<int32_t> run(n);
  // run[i] counts the symbols from i through the next separator or terminator. The check on
  // text.back() keeps run[i + 1] inside the vector.
  for (int64_t i = n - 1; i >= 0; --i) run[i] = text[i] < 2 ? 1 : run[i + 1] + 1;

  struct Item {
    uint64_t key;
    int32_t pos;
  };
  std::vector<Item> items(n);
  for (int64_t i = 0; i < n; ++i) {
    uint64_t key = 0;
    const int take = std::min(run[i], k);
    // The first symbol takes the highest slot, so comparing keys as integers compares symbols in
    // order. With 3 bits a key holds 21 symbols; shorter runs leave zeros below.
    for (int j = 0; j < take; ++j) key |= static_cast<uint64_t>(text[i + j]) << ((k - 1 - j) * bits);
    items[i] = {key, static_cast<int32_t>(i)};
  }
  std::sort(items.begin(), items.end(),
            [](const Item& a, const Item& b) { return a.key != b.key ? a.key < b.key : a.pos < b.pos; });
  // Equal keys of runs longer than k need the symbols beyond the key.
  auto longer = [&](const Item& a, const Item& b) {
    for (int64_t j = k;; ++j) {
      const uint32_t x = text[a.pos + j];
      const uint32_t y = text[b.pos + j];
      if (x != y) return x < y;
      if (x < 2) return a.pos < b.pos;
    }
  };
  for (int64_t i = 0; i < n;) {
    int64_t e = i + 1;
    while (e < n && items[e].key == items[i].key) ++e;
    // One item answers for the whole group: equal keys without a symbol below 2 mean that each run
    // goes on past the key. Shorter equal runs are already in position order.
    if (e - i > 1 && run[items[i].pos] > k) std::sort(items.begin() + i, items.begin() + e, longer);
    i = e;
  }
  std::vector<int32_t> sa(n);
  for (int64_t i = 0; i < n; ++i) sa[i] = items[i].pos;
  return sa;
}

// ---- build ----

void FmIndex::Build(const std::filesystem::path& path, const std::vector<std::string>& utf8_terms,
                    const std::vector<int32_t>& row_ids) {
  // The index works on UTF-16 code units, so pattern lengths and edit counts are in units, not
  // bytes or code points.
  std::vector<std::u16string> terms;
  terms.reserve(utf8_terms.size());
  for (const auto& t : utf8_terms) terms.push_back(base::Utf8ToUtf16(t));
  Build(path, terms, row_ids);
}

// Lays the terms out as one text: a separator 1 before each term, then a closing 1 and the
// terminator 0. Terms "ab" and "b" with row ids 1 and 2 give 1 2 3 1 3 1 0, where a is 2 and b is
// 3, and row_at 0 1 1 0 2 0 0.
void FmIndex::Build(const std::filesystem::path& path, const std::vector<std::u16string>& terms,
                    const std::vector<int32_t>& row_ids) {
  if (row_ids.size() != terms.size()) throw std::invalid_argument("FmIndex: row ids and terms differ in number");
  std::vector<uint8_t> used(65536, 0);
  for (const auto& term : terms) {
    if (term.empty()) throw InvalidDataError("FmIndex: empty term");
    for (char16_t c : term) used[c] = 1;
  }
  // Slots 0 and 1 stand for the terminator and the separator, so code units start at symbol 2, in
  // ascending order; even a U+0000 or U+0001 in a term gets its own symbol.
  std::vector<uint16_t> unit_of = {0, 0};
  for (uint32_t u = 0; u < 65536; ++u)
    if (used[u]) unit_of.push_back(static_cast<uint16_t>(u));
  const auto sigma = static_cast<int32_t>(unit_of.size());
  auto symbol_of = [&](char16_t c) {
    return static_cast<uint32_t>(std::lower_bound(unit_of.begin() + 2, unit_of.end(), c) - unit_of.begin());
  };

  int64_t length = 2;
  for (const auto& term : terms) length += static_cast<int64_t>(term.size()) + 1;
  if (length > INT32_MAX) throw NotSupportedError("FmIndex prototype: text too long");
  int32_t max_row_id = 0;
  for (int32_t id : row_ids) {
    // Row id 0 is reserved for separator and terminator positions, which FindRowIds skips.
    if (id < 1) throw NotSupportedError("FmIndex prototype: rowid must be positive");
    max_row_id = std::max(max_row_id, id);
  }
  const auto n = static_cast<int32_t>(length);

  std::vector<uint32_t> text;
  std::vector<int32_t> row_at;
  text.reserve(n);
  row_at.reserve(n);
  for (size_t t = 0; t < terms.size(); ++t) {
    text.push_back(1);
    row_at.push_back(0);
    for (char16_t c : terms[t]) {
      text.push_back(symbol_of(c));
      row_at.push_back(row_ids[t]);
    }
  }
  text.push_back(1);
  row_at.push_back(0);
  text.push_back(0);
  row_at.push_back(0);

  const std::vector<int32_t> sa = BuildSuffixArray(text, SortKeyBits(sigma));
  std::vector<uint32_t> bwt(n);
  std::vector<int64_t> counts(sigma, 0);
  for (int32_t r = 0; r < n; ++r) {
    // The transform holds the symbol before each sorted suffix; the suffix at position 0 wraps
    // round to the terminator. For "ab" and "b" it is 1 0 3 3 1 2 1.
    bwt[r] = sa[r] == 0 ? text[n - 1] : text[sa[r] - 1];
    ++counts[text[r]];
  }
  std::vector<int64_t> c(sigma + 1, 0);
  // c[s] is the first row whose suffix starts with s, and c[sigma] equals n. The example's counts
  // 1, 3, 1, 2 give 0, 1, 4, 5, 7.
  for (int32_t s = 0; s < sigma; ++s) c[s + 1] = c[s] + counts[s];

  std::vector<int32_t> order(terms.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return terms[a] < terms[b]; });
  // When the sorted terms carry row ids 1, 2, 3 and so on, the rank table is left out and
  // RowIdOfRank returns rank + 1. Sorting also puts duplicates side by side for the check.
  bool identity = true;
  for (size_t k = 0; k < order.size(); ++k) {
    if (k > 0 && terms[order[k]] == terms[order[k - 1]]) throw InvalidDataError("FmIndex: duplicate term");
    if (row_ids[order[k]] != static_cast<int32_t>(k) + 1) identity = false;
  }

  HuffmanTree tree = HuffmanTree::Build(counts);
  tree.ComputePaths(sigma);
  const auto node_count = static_cast<int32_t>(tree.Left.size());
  std::vector<BitWriter> vectors(node_count);
  // Going through the rows in order keeps each node's bits in the relative order of its symbols,
  // which is what lets Occ turn a position in a parent into one in a child.
  for (int32_t r = 0; r < n; ++r) {
    const auto& nodes = tree.Paths[bwt[r]];
    const auto& bits = tree.Bits[bwt[r]];
    for (size_t j = 0; j < nodes.size(); ++j) vectors[nodes[j]].Append(bits[j] != 0);
  }
  std::vector<int64_t> block_offset(node_count);
  int64_t rank_area = 0;
  for (int32_t k = 0; k < node_count; ++k) {
    block_offset[k] = rank_area;
    // Must count blocks exactly as WriteRankBlocks does, because Validate requires the nodes'
    // areas to follow each other without gaps.
    rank_area += kBlockBytes * (vectors[k].Size() / kBlockBits + 1);
  }
  const int w = BitWidth(static_cast<uint32_t>(max_row_id));

  // Sizes and offsets are known by now, so the file is written front to back. The order of
  // sections and the width of each field must match what Validate reads.
  AtomicFileWriter out(path, "FmIndex");
  out.Write(kMagic, 4);
  out.WriteI32(n);
  out.WriteI32(sigma);
  out.WriteI32(static_cast<int32_t>(terms.size()));
  out.WriteI32(node_count);
  out.WriteI32(w);
  out.WriteI64(rank_area);
  out.WriteI32(identity ? kFlagIdentityRowIds : 0);
  out.WriteI32(0);
  for (uint16_t u : unit_of) out.WriteU16(u);
  for (int64_t v : c) out.WriteI32(static_cast<int32_t>(v));
  for (int32_t k = 0; k < node_count; ++k) {
    out.WriteI32(tree.Left[k]);
    out.WriteI32(tree.Right[k]);
    out.WriteU32(static_cast<uint32_t>(vectors[k].Size()));
    out.WriteU32(0);
    out.WriteI64(block_offset[k]);
  }
  for (int32_t k = 0; k < node_count; ++k) WriteRankBlocks(out, vectors[k]);
  vectors.clear();
  {
    BitWriter ids;
    // Row ids are stored in suffix order with a fixed width of w bits, so RowIdAt finds one by
    // multiplication.
    for (int32_t r = 0; r < n; ++r) ids.AppendValue(static_cast<uint32_t>(row_at[sa[r]]), w);
    const std::vector<uint8_t> bytes = ids.ToBytes();
    out.Write(bytes.data(), bytes.size());
  }
  // RowIdAt loads eight bytes at a time; this padding keeps the load for the last row inside the
  // file.
  out.WriteZeros(8);
  if (!identity)
    for (int32_t t : order) out.WriteI32(row_ids[t]);
  out.Commit();
}

// ---- reader ----

FmIndex::Reader::Reader(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("FmIndex: cannot open " + path.string() + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw InvalidDataError("FmIndex: damaged file (not a regular file)");
  }
  size_ = static_cast<size_t>(st.st_size);
  // mmap refuses a length of zero, so an empty file stays unmapped and Validate rejects it by its
  // size.
  if (size_ > 0) {
    // The mapping outlives the descriptor, and a replaced or deleted file stays readable through it.
    void* view = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, 0);
    // Saved before close, which may change errno.
    const int error = errno;
    ::close(fd);
    if (view == MAP_FAILED) throw std::runtime_error("FmIndex: cannot map " + path.string() + ": " + std::strerror(error));
    base_ = static_cast<const uint8_t*>(view);
  } else {
    ::close(fd);
  }
  try {
    Validate();
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the mapping is
    // released here.
    Dispose();
    throw;
  }
}

FmIndex::Reader::~Reader() { Dispose(); }

void FmIndex::Reader::Dispose() {
  if (base_) ::munmap(const_cast<uint8_t*>(base_), size_);
  // A null base_ marks the reader as closed, which FindRowRange and FindFuzzy test, and makes a
  // second call do nothing.
  base_ = nullptr;
  size_ = 0;
}

// Loads the tables and checks them against each other, throwing InvalidDataError on a mismatch.
// The queries index and load with few checks of their own, so a new field or section needs its
// check here.
void FmIndex::Reader::Validate() {
  if (size_ < 4) Damaged("shorter than its header");
  if (std::memcmp(base_, kMagic, 4) != 0) throw InvalidDataError("FmIndex: bad magic");
  if (size_ < kHeaderSize) Damaged("shorter than its header");
  n_ = LoadI32(base_ + 4);
  sigma_ = LoadI32(base_ + 8);
  terms_ = LoadI32(base_ + 12);
  const int32_t node_count = LoadI32(base_ + 16);
  w_ = LoadI32(base_ + 20);
  const int64_t rank_area = LoadI64(base_ + 24);
  flags_ = LoadI32(base_ + 32);
  // 65538 is the 65536 possible code units plus the terminator and the separator.
  if (sigma_ < 2 || sigma_ > 65538) Damaged("bad alphabet size");
  // A binary tree with sigma leaves has sigma - 1 internal nodes.
  if (node_count != sigma_ - 1) Damaged("bad node count");
  // Each term takes at least two symbols, its separator and one unit, so there are at most n / 2
  // terms.
  if (n_ < 2 || terms_ < 0 || terms_ > n_ / 2) Damaged("bad text length or term count");
  if (w_ < 0 || w_ > 31 || (w_ == 0) != (terms_ == 0)) Damaged("bad row id width");
  if ((flags_ & ~kFlagIdentityRowIds) != 0 || LoadI32(base_ + 36) != 0) Damaged("bad flags");
  if (rank_area < 0) Damaged("bad rank area size");

  // Sections in file order; each must fit before it is read.
  uint64_t offset = kHeaderSize;
  auto take = [&](uint64_t bytes, const char* what) {
    // Comparing with the space left avoids an overflow in offset + bytes; offset never passes
    // size_.
    if (bytes > size_ - offset) Damaged(std::string(what) + " past the end");
    const uint64_t start = offset;
    offset += bytes;
    return start;
  };

  const uint64_t symbols = take(2ull * sigma_, "symbol table");
  units_.resize(sigma_);
  for (int32_t s = 0; s < sigma_; ++s)
    units_[s] = static_cast<uint16_t>(base_[symbols + 2 * s] | base_[symbols + 2 * s + 1] << 8);
  if (units_[0] != 0 || units_[1] != 0) Damaged("bad symbol table");
  // Starts at 3 because symbol 2 is the first real code unit and has no predecessor to exceed.
  // SymbolOf needs the ascending order for its binary search.
  for (int32_t s = 3; s < sigma_; ++s)
    if (units_[s] <= units_[s - 1]) Damaged("symbol table not ascending");

  const uint64_t c_start = take(4ull * (sigma_ + 1), "symbol counts");
  c_.resize(sigma_ + 1);
  for (int32_t s = 0; s <= sigma_; ++s) c_[s] = LoadI32(base_ + c_start + 4ull * s);
  // There is one terminator, and one separator per term plus the closing one.
  if (c_[0] != 0 || c_[1] != 1 || c_[2] - c_[1] != int64_t{terms_} + 1 || c_[sigma_] != n_)
    Damaged("bad symbol counts");
  for (int32_t s = 2; s < sigma_; ++s)
    if (c_[s + 1] <= c_[s]) Damaged("bad symbol counts");

  const uint64_t records = take(24ull * node_count, "node records");
  const uint64_t rank_start = offset;
  nodes_.resize(node_count);
  HuffmanTree tree;
  int64_t expected_offset = 0;
  for (int32_t k = 0; k < node_count; ++k) {
    const uint8_t* rec = base_ + records + 24ull * k;
    Node& node = nodes_[k];
    node.Left = LoadI32(rec);
    node.Right = LoadI32(rec + 4);
    node.Bits = LoadU32(rec + 8);
    const int64_t block_offset = LoadI64(rec + 16);
    if (LoadU32(rec + 12) != 0 || node.Bits > n_ || block_offset != expected_offset) Damaged("bad node record");
    expected_offset += kBlockBytes * (node.Bits / kBlockBits + 1);
    node.BlockStart = rank_start + static_cast<uint64_t>(block_offset);
    tree.Left.push_back(node.Left);
    tree.Right.push_back(node.Right);
  }
  if (expected_offset != rank_area) Damaged("bad rank area size");
  take(static_cast<uint64_t>(rank_area), "rank area");
  root_ = node_count - 1;
  tree.Root = root_;
  tree.ComputePaths(sigma_);
  paths_ = std::move(tree.Paths);
  bits_ = std::move(tree.Bits);

  // Rank directories: every prefix count exact, no bits beyond the vector, and each child holding exactly the
  // bits its parent sends it. Then every rank query stays inside its node's blocks.
  if (nodes_[root_].Bits != n_) Damaged("bad root size");
  for (int32_t k = 0; k < node_count; ++k) {
    const Node& node = nodes_[k];
    const int64_t blocks = node.Bits / kBlockBits + 1;
    int64_t ones = 0;
    for (int64_t j = 0; j < blocks; ++j) {
      const uint8_t* block = base_ + node.BlockStart + j * kBlockBytes;
      if (LoadU32(block) != ones) Damaged("bad rank directory");
      const int64_t in_block = std::min<int64_t>(kBlockBits, node.Bits - j * kBlockBits);
      const int64_t block_ones = PayloadOnes(block + 4, in_block);
      // Counting the whole payload again must give the same number, so any bit set after the
      // vector's end shows up here.
      if (block_ones != PayloadOnes(block + 4, kBlockBits)) Damaged("bits beyond the vector");
      ones += block_ones;
    }
    const int64_t zeros = node.Bits - ones;
    for (int side = 0; side < 2; ++side) {
      const int32_t child = side == 0 ? node.Left : node.Right;
      const int64_t expected = side == 0 ? zeros : ones;
      // A leaf has no vector of its own; its size is the symbol's count, taken from neighbouring
      // entries of c_.
      const int64_t actual = child >= 0 ? nodes_[child].Bits : c_[~child + 1] - c_[~child];
      if (actual != expected) Damaged("tree sizes do not add up");
    }
  }

  row_id_start_ = take((static_cast<uint64_t>(n_) * static_cast<uint64_t>(w_) + 7) / 8, "row id table");
  take(8, "row id table");
  // An offset of 0 cannot be a real table, as the header lies there; RowIdOfRank reads it as
  // identity row ids.
  if ((flags_ & kFlagIdentityRowIds) == 0) rank_table_start_ = take(4ull * terms_, "rank table");
  if (offset != size_) Damaged("trailing bytes");
}

// Returns 0 for a unit that is not in the alphabet; no code unit has that number, since 0 is the
// terminator.
uint32_t FmIndex::Reader::SymbolOf(char16_t unit) const {
  const auto it = std::lower_bound(units_.begin() + 2, units_.end(), unit);
  return it != units_.end() && *it == unit ? static_cast<uint32_t>(it - units_.begin()) : 0;
}

int32_t FmIndex::Reader::ReadI32(uint64_t offset) const {
  if (offset > size_ || size_ - offset < 4) throw std::out_of_range("FmIndex: read outside the file");
  return LoadI32(base_ + offset);
}

// Counts the ones among the node's first i bits, where i may equal the node's size. With 480-bit
// blocks, i = 1000 takes the count stored in block 2 and adds the ones in its first 40 bits.
int64_t FmIndex::Reader::Rank1(int32_t node, int64_t i) const {
  const Node& nd = nodes_.at(node);
  if (i < 0 || i > nd.Bits) throw std::out_of_range("FmIndex: rank position outside the node");
  const uint8_t* block = base_ + nd.BlockStart + (i / kBlockBits) * kBlockBytes;
  return LoadU32(block) + PayloadOnes(block + 4, i % kBlockBits);
}

// Counts how often symbol occurs in the first i entries of the transform. At each node i becomes
// the number of earlier bits that went the same way, which is the position in the child.
int64_t FmIndex::Reader::Occ(int32_t symbol, int64_t i) const {
  const auto& path = paths_.at(symbol);
  const auto& bits = bits_[symbol];
  for (size_t j = 0; j < path.size(); ++j) {
    const int64_t r = Rank1(path[j], i);
    i = bits[j] ? r : i - r;
  }
  return i;
}

// rank is the term's place in code unit order, starting at 0.
int32_t FmIndex::Reader::RowIdOfRank(int64_t rank) const {
  if (rank < 0 || rank >= terms_) Damaged("term rank out of range");
  if (rank_table_start_ == 0) return static_cast<int32_t>(rank + 1);
  return LoadI32(base_ + rank_table_start_ + 4 * static_cast<uint64_t>(rank));
}

uint64_t FmIndex::Reader::RowIdAt(int64_t row) const {
  const uint64_t bit = static_cast<uint64_t>(row) * static_cast<uint64_t>(w_);
  // w_ is at most 31 and the shift at most 7, so the value lies within the 64 bits loaded. Row 5
  // with 3-bit ids starts at bit 15: byte 1, shift 7.
  const uint64_t word = LoadU64(base_ + row_id_start_ + bit / 8);
  return (word >> (bit % 8)) & ((uint64_t{1} << w_) - 1);
}

// Finds the rows whose suffixes start with pattern, last unit first. For "ab" and "b", the pattern
// "b" narrows 0 to 7 down to 5 to 7, and "ab" then gives 4 to 5. The range is half-open, and low
// and high mean nothing when the result is false.
bool FmIndex::Reader::FindRowRange(std::u16string_view pattern, bool anchored_end, int64_t& low,
                                   int64_t& high) const {
  if (!base_) throw std::logic_error("FmIndex: the reader is closed");
  low = 0;
  high = n_;
  auto step = [&](uint32_t s) {
    low = c_[s] + Occ(static_cast<int32_t>(s), low);
    high = c_[s] + Occ(static_cast<int32_t>(s), high);
    return low < high;
  };
  // Starting with the separator keeps only matches that end where a term ends.
  if (anchored_end && !step(1)) return false;
  for (size_t k = pattern.size(); k-- > 0;) {
    const uint32_t s = SymbolOf(pattern[k]);
    if (s == 0 || !step(s)) return false;
  }
  return true;
}

std::vector<int32_t> FmIndex::Reader::FindRowIds(std::u16string_view pattern, bool anchored_end) const {
  std::vector<int32_t> ids;
  int64_t low = 0;
  int64_t high = 0;
  if (pattern.empty() || !FindRowRange(pattern, anchored_end, low, high)) return ids;
  ids.reserve(static_cast<size_t>(high - low));
  for (int64_t r = low; r < high; ++r) {
    const uint64_t id = RowIdAt(r);
    if (id != 0) ids.push_back(static_cast<int32_t>(id));
  }
  // A term that contains the pattern more than once yields its row id once per occurrence, so the
  // ids are sorted and made unique.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// Depth-first walk of the terms backwards (from their ends) with one optimal-string-alignment row per depth.
class FmIndex::Reader::FuzzySearch {
 public:
  FuzzySearch(const Reader& reader, std::u16string_view word, int max_edits)
      : r_(reader), m_(static_cast<int>(word.size())), e_(max_edits) {
    // The index extends matches to the left, so the word is stored reversed to line up with terms
    // read from their ends.
    for (size_t k = word.size(); k-- > 0;) {
      const uint32_t s = reader.SymbolOf(word[k]);
      pattern_.push_back(s == 0 ? UINT32_MAX : s);  // outside the alphabet: matches nothing
    }
    // Matching more than m_ + e_ units costs more than e_ edits, which bounds the depth. Sizing
    // the outer vectors once also keeps references to rows and lists valid during the recursion.
    rows_.resize(m_ + e_ + 3);
    lists_.resize(m_ + e_ + 2);
  }

  std::vector<FuzzyHit> Run() {
    auto& start = Row(0);
    // Turning an empty string into the first j units costs j edits.
    for (int j = 0; j <= m_; ++j) start[j] = j;
    // The separator rows are the places where terms end, so the walk begins at every term's end at
    // once.
    Visit(r_.c_[1], r_.c_[2], 0, UINT32_MAX);
    std::sort(hits_.begin(), hits_.end(), [](const FuzzyHit& a, const FuzzyHit& b) { return a.RowId < b.RowId; });
    return std::move(hits_);
  }

 private:
  struct Range {
    int64_t Low;
    int64_t High;
    uint32_t Symbol;
  };

  std::vector<int32_t>& Row(int depth) {
    auto& row = rows_[depth];
    if (row.empty()) row.resize(m_ + 1);
    return row;
  }

  // Lists each distinct symbol in the rows from low to high with its Occ values at both ends.
  // Empty halves are skipped, so only symbols that really occur cost time, not the whole alphabet.
  void EnumerateSymbols(int32_t node, int64_t low, int64_t high, std::vector<Range>& out) const {
    const int64_t ones_low = r_.Rank1(node, low);
    const int64_t ones_high = r_.Rank1(node, high);
    const int64_t part[2][2] = {{low - ones_low, high - ones_high}, {ones_low, ones_high}};
    for (int side = 0; side < 2; ++side) {
      if (part[side][0] >= part[side][1]) continue;
      const int32_t child = side == 0 ? r_.nodes_[node].Left : r_.nodes_[node].Right;
      if (child < 0)
        out.push_back({part[side][0], part[side][1], static_cast<uint32_t>(~child)});
      else
        EnumerateSymbols(child, part[side][0], part[side][1], out);
    }
  }

  void Visit(int64_t low, int64_t high, int depth, uint32_t previous_symbol) {
    auto& list = lists_[depth];
    if (list.capacity() == 0) list.reserve(64);
    list.clear();
    EnumerateSymbols(r_.root_, low, high, list);
    const std::vector<int32_t>& d = rows_[depth];
    const std::vector<int32_t>* previous = depth > 0 ? &rows_[depth - 1] : nullptr;
    for (size_t k = 0; k < list.size(); ++k) {
      const Range range = list[k];
      // The terminator precedes only the separator that opens the text, where there is no term
      // left to read.
      if (range.Symbol == 0) continue;
      if (range.Symbol == 1) {
        // A separator in front means the whole term has been read, and d[m_] is its distance from
        // the word. The first separator in the transform belongs to the terminator row, so one is
        // taken off to get the term's rank.
        if (depth > 0 && d[m_] <= e_) hits_.push_back({r_.RowIdOfRank(range.Low - 1), d[m_]});
        continue;
      }
      auto& next = Row(depth + 1);
      next[0] = d[0] + 1;
      int32_t best = next[0];
      for (int j = 1; j <= m_; ++j) {
        // The three choices are a match or substitution, an extra unit in the term, and a unit of
        // the word that the term lacks.
        int32_t v = std::min({d[j - 1] + (pattern_[j - 1] == range.Symbol ? 0 : 1), d[j] + 1, next[j - 1] + 1});
        // Swapped neighbours cost one edit, counted from two rows back. For the word "ab" and the
        // term "ba", the second step reaches j = 2 with (*previous)[0] + 1 = 1.
        if (previous && j > 1 && pattern_[j - 1] == previous_symbol && pattern_[j - 2] == range.Symbol)
          v = std::min(v, (*previous)[j - 2] + 1);
        next[j] = v;
        best = std::min(best, v);
      }
      // Once every cell exceeds e_, no longer term can come back under it, even through a swap, so
      // the branch ends. Adding c_ turns the Occ values into the next row range.
      if (best <= e_) Visit(r_.c_[range.Symbol] + range.Low, r_.c_[range.Symbol] + range.High, depth + 1, range.Symbol);
    }
  }

  const Reader& r_;
  const int m_;
  const int e_;
  std::vector<uint32_t> pattern_;
  std::vector<std::vector<int32_t>> rows_;
  std::vector<std::vector<Range>> lists_;
  std::vector<FuzzyHit> hits_;
};

std::vector<FmIndex::FuzzyHit> FmIndex::Reader::FindFuzzy(std::u16string_view word, int max_edits) const {
  if (!base_) throw std::logic_error("FmIndex: the reader is closed");
  // A limit of 0 is allowed and finds only exact matches.
  if (max_edits < 0 || terms_ == 0) return {};
  return FuzzySearch(*this, word, max_edits).Run();
}

}  // namespace orv::search
