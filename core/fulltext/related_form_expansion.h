#pragma once
// Related forms of query words: a word marked "+" (inflections) or "=" (synonyms and bridge words) is rewritten, before
// parsing, into an alternative group of the word and a few forms read from the installed expansion database, the
// word's other markers carried over to every form. Without the database queries are searched unexpanded.
// Safe for concurrent callers: every rewrite opens its own connection.
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::library {
class SqliteStatement;
}

namespace orv::fulltext {

class SeforimDbFtsRelatedFormExpander {
 public:
  static constexpr const char* kArtifactRelativePath = "SearchExpansion/expansion-routed.db";
  static constexpr int kDefaultCap = 5;

  struct Lemma {
    std::u16string Text;
    double Weight = 1.0;
    bool operator==(const Lemma&) const = default;
  };

  // Locates the installed database under the service's file roots.
  SeforimDbFtsRelatedFormExpander();
  // Uses the given database (none: not available).
  explicit SeforimDbFtsRelatedFormExpander(std::optional<std::filesystem::path> artifact_path);

  bool IsAvailable() const;
  const std::optional<std::filesystem::path>& ArtifactPath() const { return artifactPath_; }

  // Whether any white-space-separated piece carries the "+" or the "=" marker.
  static bool HasRelatedMarker(std::string_view query);

  // The rewritten query; the query unchanged on any failure.
  std::string RewriteQuery(const std::string& query, int cap = kDefaultCap);

  // Building blocks, public for tests.
  static std::u16string PeelMarkers(std::u16string core, std::u16string& prefix_marks, std::u16string& suffix_marks);
  static std::u16string BareHebrew(std::u16string_view text);
  static bool ChannelRequested(std::string_view channel, bool inflections, bool synonyms);
  static bool SynonymSourceTrusted(std::string_view source, bool affix_allowed);
  static std::vector<std::u16string> MergeByWeight(const std::vector<Lemma>& lemmas,
                                                   const std::vector<std::vector<std::u16string>>& forms_per_lemma,
                                                   int cap);

 private:
  std::string RewriteCore(const std::string& query, int cap);
  static bool FoldHasWeightColumn(library::SqliteStatement& probe);
  static std::vector<Lemma> ReadLemmas(library::SqliteStatement& fold, const std::u16string& surface);

  std::optional<std::filesystem::path> artifactPath_;
  std::atomic<int> foldHasWeight_{-1};  // -1 undecided, then 0 or 1 for the object's life
};

}  // namespace orv::fulltext
