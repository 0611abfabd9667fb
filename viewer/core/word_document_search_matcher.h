#pragma once
// The streaming matcher of one search: a Knuth-Morris-Pratt automaton over folded UTF-16 units that finds Hebrew
// words whatever points and cantillation marks either side carries, treats the quotation-mark and geresh forms
// alike, and counts non-overlapping hits. Text arrives as UTF-8 or UTF-16 text, raw UTF-8 bytes, single units or
// rendered HTML; every feed folds the same way, so they count alike. Not shared between threads.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/core/word_document_search_options.h"

namespace orv::viewer {

class WordDocumentSearchMatcher {
 public:
  // The needle: the query trimmed of Unicode white space, ignored units dropped, the rest folded (and case
  // folded unless options.MatchCase). Callers check NeedleLength() first: an empty needle never matches.
  explicit WordDocumentSearchMatcher(std::string_view query, const WordDocumentSearchOptions& options = {});

  // Needle units matched so far (0 ... NeedleLength() - 1). Callers set it to 0 to forbid a match across a break.
  std::int32_t State = 0;
  // Hits since the caller last reset it.
  std::int32_t HitCount = 0;

  std::int32_t NeedleLength() const { return static_cast<std::int32_t>(needle_.size()); }
  const std::u16string& Needle() const { return needle_; }
  bool FoldsCase() const { return fold_case_; }

  // U+0591 to U+05C7 (cantillation marks and points) except U+05BE (maqaf), and the soft hyphen U+00AD (shown only
  // where a line breaks): skipped on both sides.
  static bool IsIgnored(char16_t unit) {
    return (unit >= 0x0591 && unit <= 0x05C7 && unit != 0x05BE) || unit == 0x00AD;
  }
  // Quotation marks and gershayim to '"', apostrophes and geresh to '\'', maqaf to a space.
  static char16_t Fold(char16_t unit);

  // One unit: skipped when ignored, else folded, case folded when asked, and matched. No break rule: formats
  // with breaks of their own call Break().
  void FeedUnit(char16_t unit);
  // One space, folded like any unit.
  void FeedSpace() { FeedUnit(u' '); }
  // Drops the partial match; counted hits stay.
  void Break() {
    DroppedState = State;
    State = 0;
  }
  // The partial match the latest Break() dropped: a format that reads the parts of a cut paragraph apart, each
  // closed by its element's end, carries it from one part into the next.
  std::int32_t DroppedState = 0;

  // Text: U+0007, U+000A, U+000B, U+000C and U+000D break the match; every other unit goes to FeedUnit, surrogate
  // halves one by one. The UTF-8 form is decoded as FeedUtf8 decodes.
  void Feed(std::u16string_view text);
  void Feed(std::string_view text) {
    FeedUtf8(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  // Raw UTF-8 bytes: ASCII as Feed; a lead byte with its continuation bytes as one code point (overlong forms
  // are not checked); any other byte above 0x7F is U+FFFD.
  void FeedUtf8(std::span<const std::uint8_t> bytes);
  // Below U+10000 one unit of Feed, above as its two surrogates; past U+10FFFF U+FFFD.
  void FeedCodePoint(char32_t code_point);
  // A rendered HTML fragment: tags are skipped (an unclosed one ends the fragment); character references are
  // decoded as a browser decodes them in text (base::HtmlEntities), so "&colon;" is ':' and "&quot;" '"'; an "&"
  // that starts no reference is itself. Line breaks are ordinary characters here.
  void FeedHtml(std::string_view html);

 private:
  struct Run;
  bool Begin(Run& run) const;
  void End(const Run& run);
  void Match(char16_t folded);
  void FeedBreakable(char16_t unit);

  const char16_t* fold_;  // Fold, then the case fold when asked: one lookup per unit
  bool fold_case_;
  std::u16string needle_;
  std::vector<std::int32_t> failure_;
};

}  // namespace orv::viewer
