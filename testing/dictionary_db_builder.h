#pragma once
// Builds dictionary databases ("Dictionary.db") for tests: plain data in vectors, then Write. The
// standard fixture holds a headword with senses and its longer relatives, a variant spelling linked
// under "כתיב", synonyms, a headword without senses, glossary pointers and one word with 120 senses.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace orv::testing {

struct FixtureSense {
  std::int32_t WordId = 0;
  std::optional<std::string> Nikud;
  std::optional<std::string> Text;
  std::optional<std::int32_t> SourceId;
};

struct FixtureHeadwordPointer {
  std::string Source;
  std::int32_t BookId = 0;
  std::int32_t LineIndex = 0;
  std::string Word;
};

struct DictionaryDbBuilder {
  std::vector<std::pair<std::int32_t, std::optional<std::string>>> Words;  // (id, headword)
  std::vector<FixtureSense> Senses;
  std::vector<std::pair<std::int32_t, std::string>> SourceKinds;
  std::vector<std::pair<std::int32_t, std::string>> LinkKinds;
  std::vector<std::tuple<std::int32_t, std::int32_t, std::int32_t>> Links;  // (word, target, kind)
  std::vector<std::pair<std::int32_t, std::string>> HeadwordBooks;         // (id, title)
  std::vector<FixtureHeadwordPointer> HeadwordPointers;

  static DictionaryDbBuilder Standard();
  // Writes a new database file (an existing one is replaced), creating its folder.
  void Write(const std::filesystem::path& path) const;
};

namespace dictionary_fixture {
inline constexpr const char* kLight = "אור";          // two senses (sources 1 and 2)
inline constexpr const char* kLightLonger = "אורה";   // begins with kLight
inline constexpr const char* kLights = "אורות";       // begins with kLight; sense without a source
inline constexpr const char* kLuminary = "מאור";      // contains kLight
inline constexpr const char* kAir = "אויר";           // the base headword of kAirVariant
inline constexpr const char* kAirVariant = "אוויר";   // no senses; "כתיב" link to kAir
inline constexpr const char* kPeace = "שלום";         // a headword without senses
inline constexpr const char* kBrightness = "נהורא";   // synonym ("נרדף") of kLight
inline constexpr const char* kMany = "רב";            // 120 senses
inline constexpr const char* kGlossary = "ערוך";      // the glossary source of the pointers
inline constexpr int kSourceFirst = 1;
inline constexpr int kSourceSecond = 2;
}  // namespace dictionary_fixture

}  // namespace orv::testing
