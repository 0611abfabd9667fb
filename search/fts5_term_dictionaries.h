#pragma once
// Batch term dictionaries of a running build: after each committed batch of lines its terms with line counts
// become a small sorted dictionary ("dict_NNNNNN".db/.dat/.fmi), listed in the manifest "dictionaries.txt" with
// the covered line position; whenever the four newest share a level they merge into one of the next level.
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace orv::search {

class Fts5TermDictionaries {
 public:
  static constexpr const char* kManifestName = "dictionaries.txt";

  struct ManifestEntry {
    std::string Name;
    int32_t Level = 0;
    bool operator==(const ManifestEntry&) const = default;
  };
  struct Manifest {
    int64_t Covered = 0;
    std::vector<ManifestEntry> Dictionaries;
    bool operator==(const Manifest&) const = default;
  };
  struct TermCount {
    std::string Term;
    int64_t Count = 0;
    bool operator==(const TermCount&) const = default;
  };
  // Sorted by the UTF-16 code units of the terms, no term twice.
  using TermList = std::vector<TermCount>;

  static std::filesystem::path Db(const std::filesystem::path& folder, const std::string& name);
  static std::filesystem::path Dat(const std::filesystem::path& folder, const std::string& name);
  static std::filesystem::path Fmi(const std::filesystem::path& folder, const std::string& name);

  // The manifest; a missing one is empty. A malformed covered position, level or name raises InvalidDataError.
  static Manifest Read(const std::filesystem::path& folder);

  // Adds a dictionary for the batch (when it has terms), records the covered position, merges by level and
  // removes files no longer listed. Runs on one thread at a time per folder (the build holds the write lock).
  static void AddBatch(const std::filesystem::path& folder, const std::unordered_map<std::string, int32_t>& counts,
                       int64_t covered);

  // Removes the manifest and every dictionary file, retrying for about three seconds.
  static void Clear(const std::filesystem::path& folder);

  static void Write(const std::filesystem::path& folder, const std::string& name, const TermList& terms);
  static TermList ReadTerms(const std::filesystem::path& folder, const std::string& name);
  static TermList MergeSorted(const TermList& a, const TermList& b);
  static std::string NextName(const Manifest& manifest);
  // Replaces the manifest by rename, so readers see the old or the new one.
  static void Save(const std::filesystem::path& folder, const Manifest& manifest);
  static void DeleteUnlisted(const std::filesystem::path& folder, const Manifest& manifest);

  // The text of the batch log line ("batch 1,234 terms, 1 merges, 3 live, 17 ms").
  static std::string BatchLogText(size_t terms, int merges, size_t live, int64_t milliseconds);
};

}  // namespace orv::search
