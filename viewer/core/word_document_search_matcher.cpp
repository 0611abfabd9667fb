/*
 * Counts a query's hits in text that arrives in pieces and in several encodings. The constructor
 * folds the query into a needle and builds its failure table; each feed then turns its input into
 * folded units and steps the same automaton. A feed copies State and HitCount into a Run through
 * Begin and stores them back through End, which is how a partial match survives from one call to
 * the next. The fold tables are built on first use and shared by all matchers, which only read
 * them.
 */
#include "viewer/core/word_document_search_matcher.h"

#include <unicode/uchar.h>

#include <array>
#include <limits>
#include <memory>

#include "base/html_entities.h"
#include "base/utf.h"

namespace orv::viewer {
namespace {

// U+0007 (cell mark), LF, VT, FF and CR.
constexpr std::uint32_t kBreakMask = (1u << 0x07) | (1u << 0x0A) | (1u << 0x0B) | (1u << 0x0C) | (1u << 0x0D);

// The range test comes first because shifting a 32-bit value by 32 or more is undefined.
inline bool IsBreak(char16_t unit) { return unit <= 0x0D && ((kBreakMask >> unit) & 1u) != 0; }

// Fold of every unit, and Fold followed by the simple lower-case mapping; built once.
struct FoldTables {
  std::array<char16_t, 65536> exact;
  std::array<char16_t, 65536> lower;
};

const FoldTables& Tables() {
  // The two tables take 256 KB, so they live on the heap rather than the stack. Initialization of
  // a local static runs once even when threads race to it.
  static const std::unique_ptr<FoldTables> tables = [] {
    auto t = std::make_unique<FoldTables>();
    for (std::uint32_t u = 0; u < 65536; ++u) {
      const char16_t f = WordDocumentSearchMatcher::Fold(static_cast<char16_t>(u));
      t->exact[u] = f;
      if (f >= u'A' && f <= u'Z') {
        t->lower[u] = static_cast<char16_t>(f - u'A' + u'a');
      } else if (f > 0x7F) {
        // The lower-case mapping applies to the folded unit. A result that does not fit in 16 bits
        // could not be stored, so the unit then keeps its folded form.
        const UChar32 l = u_tolower(f);
        t->lower[u] = l <= 0xFFFF ? static_cast<char16_t>(l) : f;
      } else {
        t->lower[u] = f;
      }
    }
    return t;
  }();
  return *tables;
}

// Decodes one code point of raw UTF-8 at bytes[i] (i < size) and advances i; see FeedUtf8.
inline char32_t DecodeLenient(std::span<const std::uint8_t> bytes, std::size_t& i) {
  const std::uint8_t b = bytes[i];
  int extra;
  char32_t cp;
  if ((b & 0xE0) == 0xC0) {
    extra = 1;
    cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    extra = 2;
    cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    extra = 3;
    cp = b & 0x07;
  } else {
    ++i;
    return 0xFFFD;
  }
  // A sequence needs its lead and all its extra bytes. On a cut or broken one only the lead is
  // consumed, so the next byte is read on its own: E2 82 'x' gives U+FFFD, U+FFFD, 'x', and the
  // 'x' is not swallowed.
  if (bytes.size() - i <= static_cast<std::size_t>(extra)) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k <= extra; ++k) {
    const std::uint8_t c = bytes[i + static_cast<std::size_t>(k)];
    if ((c & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += static_cast<std::size_t>(extra) + 1;
  return cp;
}

}  // namespace

// The automaton's registers held in locals while a feed runs, written back at its end.
struct WordDocumentSearchMatcher::Run {
  const char16_t* needle;
  const std::int32_t* failure;
  std::uint32_t length;
  std::uint32_t state;
  std::int32_t hits;

  // Requires state < length on entry and keeps it so on exit. On a mismatch the failure table
  // shortens the partial match without rereading text.
  void Match(char16_t c) {
    std::uint32_t s = state;
    while (s > 0 && c != needle[s]) s = static_cast<std::uint32_t>(failure[s - 1]);
    if (c == needle[s]) ++s;
    if (s == length) {
      // The count stops at the maximum instead of overflowing, which would be undefined for a
      // signed integer.
      if (hits != std::numeric_limits<std::int32_t>::max()) ++hits;
      // Restarting at 0 rather than at the failure value keeps hits from overlapping: "aa" in
      // "aaaa" counts 2, not 3.
      s = 0;
    }
    state = s;
  }

  // A decoded non-ASCII code point: one unit (skipped when ignored), or two surrogates; past U+10FFFF U+FFFD.
  void MatchCodePoint(const char16_t* fold, char32_t cp) {
    if (cp < 0x10000) {
      if (!WordDocumentSearchMatcher::IsIgnored(static_cast<char16_t>(cp))) Match(fold[cp]);
    } else if (cp > 0x10FFFF) {
      Match(fold[0xFFFD]);
    } else {
      // U+1F600 gives v = 0xF600, hence the halves 0xD83D and 0xDE00. Surrogates lie outside the
      // ignored range, so no IsIgnored test is needed.
      const char32_t v = cp - 0x10000;
      Match(fold[0xD800 + (v >> 10)]);
      Match(fold[0xDC00 + (v & 0x3FF)]);
    }
  }
};

char16_t WordDocumentSearchMatcher::Fold(char16_t unit) {
  switch (unit) {
    case 0x0022: case 0x05F4: case 0x201C: case 0x201D: case 0x201E:
      return u'"';
    case 0x0027: case 0x0060: case 0x05F3: case 0x2018: case 0x2019: case 0x201A:
      return u'\'';
    case 0x05BE:
      return u' ';
    default:
      return unit;
  }
}

WordDocumentSearchMatcher::WordDocumentSearchMatcher(std::string_view query, const WordDocumentSearchOptions& options)
    : fold_case_(!options.MatchCase) {
  const FoldTables& tables = Tables();
  fold_ = fold_case_ ? tables.lower.data() : tables.exact.data();
  const std::u16string text = base::Utf8ToUtf16(query);
  // Trimming looks at the raw units, before folding. A leading maqaf is not white space, so it
  // survives and becomes a space in the needle.
  std::size_t begin = 0, end = text.size();
  while (begin < end && u_isUWhiteSpace(text[begin])) ++begin;
  while (end > begin && u_isUWhiteSpace(text[end - 1])) --end;
  for (std::size_t i = begin; i < end; ++i) {
    if (!IsIgnored(text[i])) needle_.push_back(fold_[text[i]]);
  }
  // failure_[i] is the length of the longest proper prefix of the needle that also ends at unit i.
  // For "abab" the table is 0, 0, 1, 2.
  failure_.assign(needle_.size(), 0);
  for (std::size_t i = 1; i < needle_.size(); ++i) {
    std::int32_t k = failure_[i - 1];
    while (k > 0 && needle_[i] != needle_[static_cast<std::size_t>(k)]) k = failure_[static_cast<std::size_t>(k) - 1];
    if (needle_[i] == needle_[static_cast<std::size_t>(k)]) ++k;
    failure_[i] = k;
  }
}

bool WordDocumentSearchMatcher::Begin(Run& run) const {
  // With length 0 the test s == length in Run::Match would hold at each mismatch and count false
  // hits. When this returns false, run is left unset and must not be used.
  if (needle_.empty()) return false;
  // The cast turns a negative State into a huge unsigned value, so the one comparison below
  // catches both ends of the range.
  run = Run{needle_.data(), failure_.data(), static_cast<std::uint32_t>(needle_.size()),
            static_cast<std::uint32_t>(State), HitCount};
  if (run.state >= run.length) run.state = 0;  // a state set out of range by a caller starts afresh
  return true;
}

// Must follow each Begin that returned true, or the progress of the feed is lost.
void WordDocumentSearchMatcher::End(const Run& run) {
  State = static_cast<std::int32_t>(run.state);
  HitCount = run.hits;
}

void WordDocumentSearchMatcher::Match(char16_t folded) {
  Run run;
  if (!Begin(run)) return;
  run.Match(folded);
  End(run);
}

void WordDocumentSearchMatcher::FeedUnit(char16_t unit) {
  if (!IsIgnored(unit)) Match(fold_[unit]);
}

void WordDocumentSearchMatcher::FeedBreakable(char16_t unit) {
  if (IsBreak(unit)) {
    // Resets State directly instead of calling Break, so DroppedState keeps what the latest Break
    // stored.
    State = 0;
  } else {
    FeedUnit(unit);
  }
}

void WordDocumentSearchMatcher::Feed(std::u16string_view text) {
  Run run;
  if (!Begin(run)) return;
  for (const char16_t unit : text) {
    if (IsBreak(unit)) {
      run.state = 0;
    } else if (!IsIgnored(unit)) {
      run.Match(fold_[unit]);
    }
  }
  End(run);
}

void WordDocumentSearchMatcher::FeedUtf8(std::span<const std::uint8_t> bytes) {
  Run run;
  if (!Begin(run)) return;
  const char16_t* fold = fold_;
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const std::uint8_t b = bytes[i];
    if (b < 0x80) {
      ++i;
      if (IsBreak(b)) {
        run.state = 0;
      } else {
        // Ignored units all lie above 0x7F, so ASCII needs no IsIgnored test.
        run.Match(fold[b]);
      }
      continue;
    }
    const char32_t cp = DecodeLenient(bytes, i);
    if (cp <= 0x0D && IsBreak(static_cast<char16_t>(cp))) {
      run.state = 0;  // an overlong form of a break character
    } else {
      run.MatchCodePoint(fold, cp);
    }
  }
  End(run);
}

void WordDocumentSearchMatcher::FeedCodePoint(char32_t code_point) {
  if (code_point < 0x10000) {
    FeedBreakable(static_cast<char16_t>(code_point));
  } else if (code_point > 0x10FFFF) {
    FeedUnit(0xFFFD);
  } else {
    const char32_t v = code_point - 0x10000;
    FeedUnit(static_cast<char16_t>(0xD800 + (v >> 10)));
    FeedUnit(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
  }
}

void WordDocumentSearchMatcher::FeedHtml(std::string_view html) {
  Run run;
  if (!Begin(run)) return;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(html.data()), html.size());
  const char16_t* fold = fold_;
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t b = bytes[i];
    if (b == '<') {
      const std::size_t close = html.find('>', i + 1);
      // Leaves the loop, not the function: End still has to store the hits counted before the
      // unclosed tag.
      if (close == std::string_view::npos) break;
      // A tag does not touch the state, which lets a word match across inline elements.
      i = close + 1;
      continue;
    }
    if (b == '>') {
      ++i;
      continue;
    }
    if (b == '&') {
      const base::HtmlEntities::Reference ref = base::HtmlEntities::Match(html, i, base::HtmlEntities::Context::Text);
      if (ref.Length == 0) {
        ++i;
        run.Match(fold[u'&']);
      } else {
        // One reference may stand for several code points. They go straight to the automaton, so a
        // decoded '<' is matched as text and does not open a tag.
        for (int k = 0; k < ref.Count; ++k) {
          const char32_t cp = ref.CodePoints[k];
          if (cp < 0x80) {
            run.Match(fold[cp]);
          } else {
            run.MatchCodePoint(fold, cp);
          }
        }
        i += ref.Length;
      }
      continue;
    }
    if (b < 0x80) {
      ++i;
      run.Match(fold[b]);
      continue;
    }
    run.MatchCodePoint(fold, DecodeLenient(bytes, i));
  }
  End(run);
}

}  // namespace orv::viewer
