/*
 * Finds lines that literally hold a typed string and counts its occurrences, overlaps included.
 * Query and text are folded by the same rules, so both meet in one form. Search asks the index for
 * candidate lines when it can; otherwise ScanRanges groups the ranges by book, cuts them into
 * pieces with PlanBook and has several threads read them. Both ways end in ScanPiece, which hands
 * each line to CountIn. A Matcher carries its progress along, so threads must not share one.
 */
#include "core/library/line_substring_search.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <map>
#include <optional>
#include <thread>

#include "base/cancel.h"
#include "base/elastic_pool.h"
#include "base/utf_append.h"

namespace orv::library {
namespace {

using schema::FtsLineRange;
using LineHit = SeforimDbLineTextScan::LineHit;
using RangeHit = SeforimDbLineTextScan::RangeHit;
using Piece = SeforimDbLineTextScan::Piece;

// Maqaf (U+05BE) lies inside the range but must survive, because FoldChar turns it into a space;
// dropping it would join two words.
bool IsPointOrCantillation(char16_t c) { return c >= 0x0591 && c <= 0x05C7 && c != 0x05BE; }

char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// Lowers only the entity, so the name passed in must already be in lower case.
bool EntityIs(std::u16string_view entity, std::u16string_view name) {
  if (entity.size() != name.size()) return false;
  for (std::size_t i = 0; i < entity.size(); ++i) {
    if (AsciiLower(entity[i]) != name[i]) return false;
  }
  return true;
}

// Never more UTF-16 units than UTF-8 bytes, so the buffer is sized once and written by index.
void DecodeUtf8(std::string_view utf8, std::u16string& out) {
  out.resize(utf8.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const std::int32_t n = static_cast<std::int32_t>(utf8.size());
  std::int32_t i = 0;
  std::size_t k = 0;
  while (i < n) {
    UChar32 cp;
    U8_NEXT(s, i, n, cp);
    // U8_NEXT gives a negative value for ill-formed bytes; U+FFFD keeps the text around them from
    // joining.
    if (cp < 0) cp = 0xFFFD;
    if (cp <= 0xFFFF) {
      out[k++] = static_cast<char16_t>(cp);
    } else {
      out[k++] = static_cast<char16_t>(U16_LEAD(cp));
      out[k++] = static_cast<char16_t>(U16_TRAIL(cp));
    }
  }
  out.resize(k);
}

// The usual line in one pass, 16 bytes at a time: ASCII other than markup, entity and quote bytes, and
// Hebrew letters (U+05C8..U+05F2, D7 88..B2) whose two bytes stand together. True only where the full
// check below would say true too.
bool IsPlainAsciiAndHebrew(const unsigned char* p, std::size_t n) {
  if (n == 0) return true;
  auto lead = [](unsigned char c) { return c == 0xD7; };
  // The subtraction wraps in eight bits, so one comparison tests both ends: 0xB2 gives 42 and
  // passes, 0x87 gives 255 and fails.
  auto trail = [](unsigned char c) { return static_cast<unsigned char>(c - 0x88) <= 0xB2 - 0x88; };
  auto ascii = [](unsigned char c) { return c < 0x80 && c != '<' && c != '>' && c != '&' && c != '`'; };
  // The loops below pair each byte with the one before it, so a partnerless trail at the start or
  // lead at the end is caught here.
  if (trail(p[0]) || lead(p[n - 1])) return false;
  if (!ascii(p[0]) && !lead(p[0])) return false;
  // Blocks start at byte 1 and are read beside the block one byte earlier, so that a letter's two bytes
  // are paired across the blocks' edges too.
  using Block = unsigned char __attribute__((vector_size(16)));
  Block bad = {};
  std::size_t i = 1;
  for (; i + 16 <= n; i += 16) {
    Block c, before;
    std::memcpy(&c, p + i, 16);
    std::memcpy(&before, p + i - 1, 16);
    const Block is_lead = reinterpret_cast<Block>(c == 0xD7);
    const Block is_trail = reinterpret_cast<Block>(static_cast<Block>(c - 0x88) <= 0xB2 - 0x88);
    const Block is_ascii = reinterpret_cast<Block>(c < 0x80) & reinterpret_cast<Block>(c != '<') &
                           reinterpret_cast<Block>(c != '>') & reinterpret_cast<Block>(c != '&') &
                           reinterpret_cast<Block>(c != '`');
    const Block after_lead = reinterpret_cast<Block>(before == 0xD7);
    // A byte is bad if it fits no class, or if a lead before it and its being a trail do not go
    // together. In D7 41 the 41 is good ASCII, yet the lead before it sets the xor.
    bad |= ~(is_ascii | is_lead | is_trail) | (after_lead ^ is_trail);
  }
  std::uint64_t halves[2];
  std::memcpy(halves, &bad, sizeof halves);
  if ((halves[0] | halves[1]) != 0) return false;
  for (; i < n; ++i) {
    if (!(ascii(p[i]) || lead(p[i]) || trail(p[i])) || lead(p[i - 1]) != trail(p[i])) return false;
  }
  return true;
}

// A well-formed line holding no markup, entity, point, cantillation mark, maqaf or character that
// folds into a quote: the matcher would see exactly its characters, so its bytes can be searched.
bool IsPlainForMatching(std::string_view text) {
  // False is the cautious answer: it only sends the line on to be decoded, whereas a wrong true
  // would make the byte search miscount.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  if (IsPlainAsciiAndHebrew(p, n)) return true;
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      if (c == '<' || c == '>' || c == '&' || c == '`') return false;
      ++i;
      continue;
    }
    // Hebrew letters and the signs after them (U+05C8..U+05F2): the usual case, decided by two bytes.
    if (c == 0xD7 && i + 1 < n && p[i + 1] >= 0x88 && p[i + 1] <= 0xB2) {
      i += 2;
      continue;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF decode to U+FFFD, so their raw bytes
    // must not be searched. E0 80 80 gives 0, below 0x800, and is refused.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    // The first range includes maqaf. The last includes U+201B, which FoldChar leaves alone;
    // refusing it costs only the decoding.
    if ((cp >= 0x0591 && cp <= 0x05C7) || cp == 0x05F3 || cp == 0x05F4 || (cp >= 0x2018 && cp <= 0x201E)) return false;
    i += len;
  }
  return true;
}

bool HoldsBytes(std::string_view text, const std::string& needle) {
  return memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr;
}

}  // namespace

// Prepares two searches from one pattern: the UTF-8 form and shifts serve CountBytes, the prefix
// table serves Feed. Nothing is folded here, so the pattern should come from NormalizeQuery.
SeforimDbLineTextScan::Matcher::Matcher(std::u16string pattern) : pattern_(std::move(pattern)) {
  for (std::size_t i = 0; i < pattern_.size();) {
    char32_t cp = pattern_[i];
    std::size_t units = 1;
    if (U16_IS_LEAD(cp) && i + 1 < pattern_.size() && U16_IS_TRAIL(pattern_[i + 1])) {
      cp = U16_GET_SUPPLEMENTARY(cp, pattern_[i + 1]);
      units = 2;
    }
    std::string encoded;
    base::AppendCodePoint(encoded, cp);
    utf8_ += encoded;
    // Quotes and spaces also come from entities and folded characters, and U+FFFD from broken bytes:
    // only the other characters must stand in the line as they are.
    const bool required = units == 1 && cp != u'"' && cp != u'\'' && cp != u' ' && cp != 0xFFFD &&
                          !U16_IS_SURROGATE(cp);
    // Four different characters at most, to bound the searches per line. Leaving some out loses no
    // match, since the list only rules lines out.
    if (required && required_.size() < 4 &&
        std::find(required_.begin(), required_.end(), encoded) == required_.end()) {
      required_.push_back(std::move(encoded));
    }
    i += units;
  }
  const std::size_t n = utf8_.size();
  const std::uint8_t longest = static_cast<std::uint8_t>(std::min<std::size_t>(n, 255));
  shift_.fill(longest);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    // A later occurrence overwrites an earlier one, leaving the smallest distance to the end. For
    // abab, a gets 3 and then 1, b gets 2, other bytes keep 4. The last byte is left out, as its
    // distance of 0 would stall the search.
    shift_[static_cast<unsigned char>(utf8_[i])] = static_cast<std::uint8_t>(std::min<std::size_t>(n - 1 - i, 255));
  }
  // Each entry is the length of the longest proper prefix of the pattern that also ends at that
  // unit: abab gives 0, 0, 1, 2.
  prefix_.assign(pattern_.size(), 0);
  std::size_t k = 0;
  for (std::size_t i = 1; i < pattern_.size(); ++i) {
    while (k > 0 && pattern_[i] != pattern_[k]) k = static_cast<std::size_t>(prefix_[k - 1]);
    if (pattern_[i] == pattern_[k]) ++k;
    prefix_[i] = static_cast<std::int32_t>(k);
  }
}

// A match never starts on a UTF-8 continuation byte, so stepping one byte past each match counts what
// the code-unit matcher counts, overlaps included.
std::int32_t SeforimDbLineTextScan::Matcher::CountBytes(std::string_view text) const {
  const std::size_t n = utf8_.size();
  if (n == 0 || text.size() < n) return 0;
  const char* p = utf8_.data();
  const char last = p[n - 1];
  std::int32_t count = 0;
  // For abab in abababab: a match at 0 steps to 1, where the window ends in a and shifts by 1;
  // matches follow at 2 and 4, and at 5 the window no longer fits, so the count is 3.
  for (std::size_t at = 0; at + n <= text.size();) {
    const char c = text[at + n - 1];
    if (c == last && std::memcmp(text.data() + at, p, n - 1) == 0) {
      ++count;
      ++at;
    } else {
      at += shift_[static_cast<unsigned char>(c)];
    }
  }
  return count;
}

// Between calls state_ is the number of pattern units matched so far, below the pattern's length,
// which keeps pattern_[state_] in range.
void SeforimDbLineTextScan::Matcher::Feed(char16_t c) {
  if (pattern_.empty()) return;
  while (state_ > 0 && pattern_[state_] != c) state_ = static_cast<std::size_t>(prefix_[state_ - 1]);
  if (pattern_[state_] == c) ++state_;
  if (state_ == pattern_.size()) {
    ++count_;
    // Falling back to the prefix length instead of 0 keeps overlaps: for אא in אאא the state
    // returns to 1, and the third letter completes a second match.
    state_ = static_cast<std::size_t>(prefix_.back());
  }
}

// A glyph added to a group here must also be refused by IsPlainForMatching, or the byte search
// would compare it unfolded.
char16_t SeforimDbLineTextScan::FoldChar(char16_t c) {
  switch (c) {
    case u'"':
    case 0x05F4:
    case 0x201C:
    case 0x201D:
    case 0x201E:
      return u'"';
    case u'\'':
    case u'`':
    case 0x05F3:
    case 0x2018:
    case 0x2019:
    case 0x201A:
      return u'\'';
    case 0x05BE:
      return u' ';
    default:
      return c;
  }
}

// Trims before dropping and folding, so a maqaf at either end is not trimmed and becomes a space
// in the pattern. A lone point between spaces comes out empty, which callers answer with no hits.
std::u16string SeforimDbLineTextScan::NormalizeQuery(std::string_view text) {
  std::u16string units;
  DecodeUtf8(text, units);
  auto is_space = [&](std::size_t i) {
    UChar32 cp = units[i];
    return u_isUWhiteSpace(cp) != 0;
  };
  std::size_t begin = 0, end = units.size();
  while (begin < end && is_space(begin)) ++begin;
  while (end > begin && is_space(end - 1)) --end;
  std::u16string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    if (IsPointOrCantillation(units[i])) continue;
    out.push_back(FoldChar(units[i]));
  }
  return out;
}

// Resets the matcher, so one can serve many lines. Skipped characters leave its state alone, so
// text joins across them: של<b>ום</b> holds שלום.
std::int32_t SeforimDbLineTextScan::CountIn(std::u16string_view text, Matcher& m) {
  m.Reset();
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const char16_t c = text[i];
    if (c == u'&') {
      std::size_t semi = 0;
      // The semicolon must come within 12 units of the ampersand. In "a & b" the space ends the
      // look at once, and & is fed as itself.
      for (std::size_t j = i + 1; j < n && j <= i + 12; ++j) {
        const char16_t d = text[j];
        if (d == u';') {
          semi = j;
          break;
        }
        if (d == u'\t' || d == u'\n' || d == u' ' || d == u'<') break;
      }
      if (semi == 0) {
        m.Feed(u'&');
        ++i;
        continue;
      }
      const std::u16string_view entity = text.substr(i, semi - i + 1);
      if (EntityIs(entity, u"&quot;") || EntityIs(entity, u"&#34;") || EntityIs(entity, u"&#x22;")) {
        m.Feed(u'"');
      } else if (EntityIs(entity, u"&apos;") || EntityIs(entity, u"&#39;") || EntityIs(entity, u"&#x27;")) {
        m.Feed(u'\'');
      } else {
        // Other entities, &amp; among them, act as one unmatchable character, so של&nbsp;ום does
        // not hold שלום.
        m.Break();
      }
      i = semi + 1;
    } else if (c == u'<') {
      const std::size_t close = text.find(u'>', i + 1);
      // An unclosed tag swallows the rest of the line; matches counted before it stay.
      if (close == std::u16string_view::npos) break;
      i = close + 1;
    } else if (c == u'>' || IsPointOrCantillation(c)) {
      ++i;
    } else {
      m.Feed(FoldChar(c));
      ++i;
    }
  }
  return m.Count();
}

int SeforimDbLineTextScan::Parallelism() {
  // hardware_concurrency may return 0 when the number is unknown; the clamp then gives 2.
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 16u));
}

// Tries the cheapest answer first. Each path must give the count the UTF-16 overload would,
// because the line's content decides which one runs.
std::int32_t SeforimDbLineTextScan::CountIn(std::string_view utf8_text, Matcher& matcher) {
  if (matcher.Empty()) return 0;
  if (IsPlainForMatching(utf8_text)) return matcher.CountBytes(utf8_text);
  // Decoding costs more than a look for each character the line must hold.
  for (const auto& c : matcher.Required()) {
    if (!HoldsBytes(utf8_text, c)) return 0;
  }
  thread_local std::u16string buffer;
  DecodeUtf8(utf8_text, buffer);
  return CountIn(std::u16string_view(buffer), matcher);
}

namespace {

using Reader = SeforimDbQueries::LineReader;

// Lines between two looks at the stop token.
constexpr std::int32_t kCancelStride = 256;

std::vector<LineHit> ScanPiece(Reader& reader, SeforimDbLineTextScan::Matcher& m, const Piece& p,
                               std::int32_t version_id, const std::stop_token& cancel) {
  std::vector<LineHit> hits;
  std::int32_t seen = 0;
  auto on_line = [&](std::int32_t line_id, std::int32_t line_index, const std::string& text) {
    if (++seen % kCancelStride == 0) base::ThrowIfCancelled(cancel);
    const std::int32_t count = SeforimDbLineTextScan::CountIn(std::string_view(text), m);
    if (count >= 1) hits.push_back({line_index, line_id, count});
  };
  if (p.Dense) {
    reader.ForEachInIndexRange(p.BookId, p.First, p.Last, version_id, on_line);
  } else {
    reader.ForEachByIndexes(p.BookId, p.Indexes, version_id, on_line);
  }
  return hits;
}

// The scan's own threads: they come and go with the scans, and end after a short idle time.
base::ElasticPool& ScanPool() {
  static base::ElasticPool pool("orv-line-scan", std::chrono::seconds(10));
  return pool;
}

}  // namespace

std::vector<LineHit> SeforimDbLineTextScan::Scan(SeforimDbQueries& queries, std::int32_t book_id,
                                                 std::int32_t first, std::int32_t last, std::int32_t version_id,
                                                 const std::string& query) {
  Matcher m(NormalizeQuery(query));
  if (m.Empty() || last < first) return {};
  Reader reader(queries);
  Piece p;
  p.BookId = book_id;
  p.First = first;
  p.Last = last;
  return ScanPiece(reader, m, p, version_id, {});
}

// The list goes into the piece as given, so the caller must keep it ascending and without repeats.
std::vector<LineHit> SeforimDbLineTextScan::ScanIndexes(SeforimDbQueries& queries, std::int32_t book_id,
                                                        const std::vector<std::int32_t>& line_indexes,
                                                        std::int32_t version_id, const std::string& query) {
  Matcher m(NormalizeQuery(query));
  if (m.Empty() || line_indexes.empty()) return {};
  Reader reader(queries);
  Piece p;
  p.BookId = book_id;
  p.Dense = false;
  p.Indexes = line_indexes;
  return ScanPiece(reader, m, p, version_id, {});
}

std::vector<SeforimDbLineTextScan::Piece> SeforimDbLineTextScan::PlanBook(
    std::int32_t book_id, const std::vector<FtsLineRange>& sorted_ranges) {
  std::vector<Piece> pieces;
  if (sorted_ranges.empty()) return pieces;
  // 64-bit sums: a client's ranges may add up past 32 bits before they are clamped.
  const std::int64_t lo = sorted_ranges.front().FirstLineIndex;
  // Ranges sorted by first index need not end in order: 0–100 followed by 5–10 ends at 100.
  std::int64_t hi = lo, covered = 0;
  for (const auto& r : sorted_ranges) {
    hi = std::max<std::int64_t>(hi, r.LastLineIndex);
    covered += static_cast<std::int64_t>(r.LastLineIndex) - r.FirstLineIndex + 1;
  }
  const std::int64_t span = hi - lo + 1;
  if (covered * 4 >= span) {
    // Windows never overlap: 1–50000 becomes 1–20000, 20001–40000 and 40001–50000. The 64-bit
    // start can pass the largest 32-bit index without wrapping.
    for (std::int64_t start = lo; start <= hi; start += kWindow) {
      Piece p;
      p.BookId = book_id;
      p.First = static_cast<std::int32_t>(start);
      p.Last = static_cast<std::int32_t>(std::min<std::int64_t>(start + kWindow - 1, hi));
      pieces.push_back(std::move(p));
    }
    return pieces;
  }
  // Overlapping ranges name some lines twice; each line is read (and reported) once.
  std::vector<std::int32_t> indexes;
  indexes.reserve(static_cast<std::size_t>(covered));
  for (const auto& r : sorted_ranges) {
    for (std::int64_t i = r.FirstLineIndex; i <= r.LastLineIndex; ++i) indexes.push_back(static_cast<std::int32_t>(i));
  }
  std::sort(indexes.begin(), indexes.end());
  indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
  for (std::size_t start = 0; start < indexes.size(); start += kWindow) {
    Piece p;
    p.BookId = book_id;
    p.Dense = false;
    const std::size_t end = std::min(indexes.size(), start + static_cast<std::size_t>(kWindow));
    p.Indexes.assign(indexes.begin() + static_cast<std::ptrdiff_t>(start),
                     indexes.begin() + static_cast<std::ptrdiff_t>(end));
    pieces.push_back(std::move(p));
  }
  return pieces;
}

// Groups by book, plans the pieces, reads them in parallel, then filters and joins in plan order.
// A failed or cancelled piece makes it throw, not return a partial answer.
std::vector<RangeHit> SeforimDbLineTextScan::ScanRanges(SeforimDbQueries& queries,
                                                        const std::vector<FtsLineRange>& ranges,
                                                        std::int32_t version_id, const std::string& query,
                                                        std::stop_token cancel) {
  const std::u16string pattern = NormalizeQuery(query);
  if (pattern.empty() || !queries.Path()) return {};

  // Books in order of first appearance; reversed ranges dropped.
  std::vector<std::int32_t> book_order;
  std::map<std::int32_t, std::vector<FtsLineRange>> by_book;
  for (const auto& r : ranges) {
    if (r.LastLineIndex < r.FirstLineIndex) continue;
    auto [it, inserted] = by_book.try_emplace(r.BookId);
    if (inserted) book_order.push_back(r.BookId);
    it->second.push_back(r);
  }
  if (book_order.empty()) return {};

  // The planning thread's reader scans too, once the plan is made.
  auto own_reader = std::make_unique<Reader>(queries);
  std::vector<Piece> pieces;
  std::vector<const std::vector<FtsLineRange>*> piece_ranges;  // the book's sorted ranges, per piece
  for (const std::int32_t book : book_order) {
    base::ThrowIfCancelled(cancel);
    auto& book_ranges = by_book[book];
    // Clamp to the book's own lines: the covered sum and the windows then stay bounded by its size.
    const auto bounds = own_reader->LineIndexBounds(book);
    if (!bounds) {
      book_ranges.clear();
      continue;
    }
    std::vector<FtsLineRange> clamped;
    for (const auto& r : book_ranges) {
      // With book indexes 0 to 11, a range 0–2147483647 becomes 0–11, and one starting at 12 ends
      // up reversed and is dropped.
      const std::int64_t first = std::max<std::int64_t>(r.FirstLineIndex, bounds->first);
      const std::int64_t last = std::min<std::int64_t>(r.LastLineIndex, bounds->second);
      if (last < first) continue;
      clamped.push_back({book, static_cast<std::int32_t>(first), static_cast<std::int32_t>(last)});
    }
    book_ranges = std::move(clamped);
    if (book_ranges.empty()) continue;
    // PlanBook takes the front range as the lowest, and the cursor in the final filter moves
    // forward only.
    std::stable_sort(book_ranges.begin(), book_ranges.end(),
                     [](const FtsLineRange& a, const FtsLineRange& b) { return a.FirstLineIndex < b.FirstLineIndex; });
    for (auto& p : PlanBook(book, book_ranges)) {
      pieces.push_back(std::move(p));
      // Points into the map, whose vectors stay put. The final filter reads them, so book_ranges
      // must not change after this.
      piece_ranges.push_back(&book_ranges);
    }
  }

  // Each piece writes only its own slot, so the answer keeps the plan's order whichever thread read it.
  std::vector<std::vector<LineHit>> results(pieces.size());
  std::vector<std::exception_ptr> errors(pieces.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&](Reader* reader) {
    std::unique_ptr<Reader> opened;
    // Feeding changes the matcher, so each thread builds its own from the shared pattern.
    Matcher m(pattern);
    for (std::size_t i = next++; i < pieces.size(); i = next++) {
      try {
        // After a failure the remaining pieces are still drawn, but each is marked cancelled
        // instead of read. A piece already under way runs on, as ScanPiece watches only the stop
        // token.
        if (failed.load() || cancel.stop_requested()) throw base::OperationCancelled();
        if (!reader) {
          // Opened at the first piece drawn, so a helper that finds none left opens nothing;
          // inside the try, so a failed opening is recorded too.
          opened = std::make_unique<Reader>(queries);
          reader = opened.get();
        }
        results[i] = ScanPiece(*reader, m, pieces[i], version_id, cancel);
      } catch (...) {
        errors[i] = std::current_exception();
        failed.store(true);
      }
    }
  };

  const std::size_t helpers = std::min<std::size_t>(static_cast<std::size_t>(Parallelism()), pieces.size()) - 1;
  ScanPool().RunWithHelpers(helpers, [&](bool helper) { work(helper ? nullptr : own_reader.get()); });
  // A real failure wins over the cancellations it caused in the other pieces.
  std::exception_ptr first_cancel;
  // Errors are looked at in plan order, so of several real failures the one from the earliest
  // piece is thrown.
  for (const auto& e : errors) {
    if (!e) continue;
    try {
      std::rethrow_exception(e);
    } catch (const base::OperationCancelled&) {
      if (!first_cancel) first_cancel = e;
    } catch (...) {
      throw;
    }
  }
  if (first_cancel) std::rethrow_exception(first_cancel);

  // Only lines inside a requested range count (a dense window also reads the gaps between ranges).
  std::vector<RangeHit> out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const auto& sorted = *piece_ranges[i];
    // The cursor relies on hits rising by line index. With ranges 0–2 and 8–11 and hits at 2, 4
    // and 8: 2 is kept, 4 moves the cursor on and is dropped for lying before 8, and 8 is kept.
    std::size_t cursor = 0;
    for (const auto& hit : results[i]) {
      while (cursor < sorted.size() && sorted[cursor].LastLineIndex < hit.LineIndex) ++cursor;
      if (cursor == sorted.size()) break;
      if (hit.LineIndex < sorted[cursor].FirstLineIndex) continue;
      out.push_back({pieces[i].BookId, hit.LineIndex, hit.LineId, hit.Count});
    }
  }
  return out;
}

// The index is asked only for the base text and for queries of two or more UTF-16 units after
// folding. Its candidates are read on the calling thread alone, books in the order the candidates
// first name them.
std::vector<RangeHit> SeforimDbLineSubstringSearch::Search(FtsLinesSearchSource* coordinator,
                                                           SeforimDbQueries& queries, const std::string& query,
                                                           const std::vector<FtsLineRange>& ranges,
                                                           std::int32_t version_id, std::stop_token cancel) {
  const std::vector<FtsLineRange> copy = ranges;
  const std::u16string normalized = SeforimDbLineTextScan::NormalizeQuery(query);
  if (normalized.empty() || copy.empty()) return {};
  if (coordinator && version_id == 0 && normalized.size() > 1) {
    const schema::FtsLinesSearchResult candidates = coordinator->LinesSearch(query, copy);
    // An answer without candidates is final; only Answered being false leads on to the scan.
    if (candidates.Answered) {
      std::vector<std::int32_t> book_order;
      std::map<std::int32_t, std::vector<std::int32_t>> by_book;
      const std::size_t n = std::min(candidates.BookIds.size(), candidates.LineIndexes.size());
      for (std::size_t i = 0; i < n; ++i) {
        auto [it, inserted] = by_book.try_emplace(candidates.BookIds[i]);
        if (inserted) book_order.push_back(candidates.BookIds[i]);
        it->second.push_back(candidates.LineIndexes[i]);
      }
      std::vector<RangeHit> out;
      if (book_order.empty()) return out;
      SeforimDbQueries::LineReader reader(queries);
      SeforimDbLineTextScan::Matcher m(normalized);
      for (const std::int32_t book : book_order) {
        Piece p;
        p.BookId = book;
        p.Dense = false;
        p.Indexes = std::move(by_book[book]);
        // A piece needs its indexes ascending and each once, and candidates may come in another
        // order.
        std::sort(p.Indexes.begin(), p.Indexes.end());
        p.Indexes.erase(std::unique(p.Indexes.begin(), p.Indexes.end()), p.Indexes.end());
        // Candidates only may hold the query, so each line's text is matched again. Keeping to the
        // ranges is left to the source.
        for (const auto& hit : ScanPiece(reader, m, p, 0, cancel)) {
          out.push_back({book, hit.LineIndex, hit.LineId, hit.Count});
        }
      }
      return out;
    }
  }
  return SeforimDbLineTextScan::ScanRanges(queries, copy, version_id, query, cancel);
}

}  // namespace orv::library
