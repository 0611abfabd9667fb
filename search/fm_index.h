#pragma once
// An FM-index ("FMI3") over the distinct terms of one term dictionary: the Burrows-Wheeler transform of the
// concatenated terms as a Huffman-shaped wavelet tree with rank directories, plus the term row id of every
// suffix-array row. It answers substring, suffix and edit-distance lookups with row ids of `term_index`.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orv::base {
class AtomicFileWriter;
}

namespace orv::search {

using AtomicFileWriter = base::AtomicFileWriter;

class FmIndex {
 public:
  static constexpr uint8_t kMagic[4] = {'F', 'M', 'I', '3'};
  static constexpr size_t kHeaderSize = 40;
  static constexpr int64_t kBlockBits = 480;
  static constexpr int64_t kBlockBytes = 64;
  static constexpr int32_t kFlagIdentityRowIds = 1;

  // Writes the index of the terms with their row ids (same order, each at least 1), replacing the file by rename.
  static void Build(const std::filesystem::path& path, const std::vector<std::u16string>& terms,
                    const std::vector<int32_t>& row_ids);
  static void Build(const std::filesystem::path& path, const std::vector<std::string>& utf8_terms,
                    const std::vector<int32_t>& row_ids);

  // The smallest b >= 1 with 2^b >= sigma.
  static int SortKeyBits(int32_t sigma);
  // Start positions of the suffixes of the symbol text, each compared up to its first symbol below 2, ties by
  // position.
  static std::vector<int32_t> BuildSuffixArray(const std::vector<uint32_t>& text, int bits);

  // A growable bit stream of 64-bit words; bit j lives in word j / 64 at bit j mod 64.
  class BitWriter {
   public:
    BitWriter() : words_(1024, 0) {}
    void Append(bool bit);
    void AppendValue(uint64_t value, int width);
    uint64_t GetBits(int64_t position, int length) const;
    std::vector<uint8_t> ToBytes() const;
    int64_t Size() const { return size_; }

   private:
    void Grow();
    std::vector<uint64_t> words_;
    int64_t size_ = 0;
  };

  // Writes a node's bit vector as blocks of a 32-bit prefix count of ones and 480 payload bits.
  static void WriteRankBlocks(AtomicFileWriter& writer, const BitWriter& bits);

  // Huffman tree over the symbols; a child reference is a node number, or ~symbol for a leaf.
  struct HuffmanTree {
    std::vector<int32_t> Left;
    std::vector<int32_t> Right;
    int32_t Root = -1;
    std::vector<std::vector<int32_t>> Paths;  // per symbol: the internal nodes from the root to its leaf
    std::vector<std::vector<uint8_t>> Bits;   // per symbol: the branch taken at each of those nodes

    static HuffmanTree Build(const std::vector<int64_t>& counts);
    void ComputePaths(int32_t sigma);
  };

  struct FuzzyHit {
    int32_t RowId;
    int32_t Distance;
    bool operator==(const FuzzyHit&) const = default;
  };

  // A read-only memory map of one index file. Every section is checked against the file length when it opens, and
  // a file that fails a check raises InvalidDataError ("FmIndex: ..."). Queries may run on several threads.
  class Reader {
   public:
    explicit Reader(const std::filesystem::path& path);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    void Dispose();

    int64_t Rank1(int32_t node, int64_t i) const;
    int64_t Occ(int32_t symbol, int64_t i) const;
    int32_t RowIdOfRank(int64_t rank) const;
    int32_t ReadI32(uint64_t offset) const;
    bool FindRowRange(std::u16string_view pattern, bool anchored_end, int64_t& low, int64_t& high) const;
    // Ascending distinct row ids of the terms holding the pattern (with anchored_end: ending with it).
    std::vector<int32_t> FindRowIds(std::u16string_view pattern, bool anchored_end) const;
    // Terms within max_edits optimal-string-alignment edits of the word, ascending by row id.
    std::vector<FuzzyHit> FindFuzzy(std::u16string_view word, int max_edits) const;

    int32_t TermCount() const { return terms_; }
    int32_t TextLength() const { return n_; }
    int32_t AlphabetSize() const { return sigma_; }
    int32_t NodeCount() const { return static_cast<int32_t>(nodes_.size()); }
    int32_t RowIdBits() const { return w_; }
    bool HasRankTable() const { return rank_table_start_ != 0; }

   private:
    class FuzzySearch;
    struct Node {
      int32_t Left;
      int32_t Right;
      int64_t Bits;
      uint64_t BlockStart;  // offset in the file
    };
    void Validate();
    // The symbol of a code unit, 0 when no term uses it.
    uint32_t SymbolOf(char16_t unit) const;
    uint64_t RowIdAt(int64_t row) const;

    const uint8_t* base_ = nullptr;
    size_t size_ = 0;
    int32_t n_ = 0;
    int32_t sigma_ = 0;
    int32_t terms_ = 0;
    int32_t w_ = 0;
    int32_t flags_ = 0;
    std::vector<uint16_t> units_;  // code unit of each symbol; ascending from symbol 2
    std::vector<int64_t> c_;
    std::vector<Node> nodes_;
    int32_t root_ = 0;
    std::vector<std::vector<int32_t>> paths_;
    std::vector<std::vector<uint8_t>> bits_;
    uint64_t row_id_start_ = 0;
    uint64_t rank_table_start_ = 0;
  };
};

}  // namespace orv::search
