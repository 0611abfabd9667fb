#pragma once
// The trigram sidecar of a term dictionary: every three-code-unit substring of the terms mapped to the ascending row
// ids of the terms holding it, as an open-addressed slot table ("TGM1") with delta-coded posting lists.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace orv::search {

class TrigramIndex {
 public:
  static constexpr uint32_t kMagic = 0x314D4754;  // "TGM1"
  static constexpr size_t kHeaderSize = 16;
  static constexpr size_t kSlotSize = 16;

  // Reads "SELECT rowid, term FROM term_index" of the dictionary and writes its sidecar.
  static void BuildFromDb(const std::filesystem::path& db_path, const std::filesystem::path& sidecar_path);

  // Writes the sidecar of the terms (UTF-8); the row ids go with the terms in order, or are 0, 1, 2 ... when empty.
  static void Build(const std::filesystem::path& sidecar_path, const std::vector<std::string>& terms,
                    const std::vector<uint32_t>& row_ids, uint32_t binding);

  // Appends the term's trigrams left to right, each only the first time `seen` meets it.
  static void AddTrigrams(std::u16string_view term, std::vector<std::u16string>& list,
                          std::unordered_set<std::u16string>& seen);

  static uint32_t Hash(std::u16string_view trigram);
  static uint32_t Finger(std::u16string_view trigram);
  // Ties a sidecar to the dictionary state it was built from (row count and largest row id).
  static uint32_t ComputeBinding(int64_t row_count, int64_t max_row_id);
  // Slots for n trigrams: a power of two, at least 8, at most 60 % full.
  static int32_t TableSize(int32_t trigram_count);

  // Reads a sidecar with positioned reads; lookups may run concurrently. Every slot and list is checked against
  // the file, and damage raises InvalidDataError ("TrigramIndex: ...") so the caller can fall back to LIKE.
  class Reader {
   public:
    explicit Reader(const std::filesystem::path& path);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Ascending distinct row ids of the terms holding the trigram; empty when it is absent.
    std::vector<uint32_t> Lookup(std::u16string_view trigram) const;
    uint32_t Binding() const { return binding_; }
    void Dispose();

   private:
    void ReadExact(void* buffer, size_t size, uint64_t offset) const;

    int fd_ = -1;
    uint64_t file_size_ = 0;
    uint32_t slots_ = 0;
    uint32_t mask_ = 0;
    uint32_t binding_ = 0;
    uint64_t posting_start_ = 0;
  };
};

}  // namespace orv::search
