#include "core/library/line_substring_search.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <optional>
#include <thread>

#include "core/library/sqlite_connection_factory.h"
#include "core/library/sqlite_statement.h"

namespace orv::library {
namespace {

using schema::FtsLineRange;
using LineHit = SeforimDbLineTextScan::LineHit;
using RangeHit = SeforimDbLineTextScan::RangeHit;
using Piece = SeforimDbLineTextScan::Piece;

bool IsPointOrCantillation(char16_t c) { return c >= 0x0591 && c <= 0x05C7 && c != 0x05BE; }

char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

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

// The lowest and highest line index of the book, or nothing when it has no lines.
std::optional<std::pair<std::int64_t, std::int64_t>> BookLineBounds(const std::string& db_path,
                                                                    std::int32_t book_id) {
  auto conn = SqliteConnectionFactory::OpenCorpusRead(db_path);
  SqliteStatement st(conn.Get(), "SELECT MIN(lineIndex), MAX(lineIndex) FROM line WHERE bookId = @bookId");
  st.Bind("@bookId", book_id);
  if (!st.Step() || st.IsNull(0) || st.IsNull(1)) return std::nullopt;
  return std::make_pair(st.Int64(0), st.Int64(1));
}


}  // namespace

SeforimDbLineTextScan::Matcher::Matcher(std::u16string pattern) : pattern_(std::move(pattern)) {
  prefix_.assign(pattern_.size(), 0);
  std::size_t k = 0;
  for (std::size_t i = 1; i < pattern_.size(); ++i) {
    while (k > 0 && pattern_[i] != pattern_[k]) k = static_cast<std::size_t>(prefix_[k - 1]);
    if (pattern_[i] == pattern_[k]) ++k;
    prefix_[i] = static_cast<std::int32_t>(k);
  }
}

void SeforimDbLineTextScan::Matcher::Feed(char16_t c) {
  if (pattern_.empty()) return;
  while (state_ > 0 && pattern_[state_] != c) state_ = static_cast<std::size_t>(prefix_[state_ - 1]);
  if (pattern_[state_] == c) ++state_;
  if (state_ == pattern_.size()) {
    ++count_;
    state_ = static_cast<std::size_t>(prefix_.back());
  }
}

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

std::int32_t SeforimDbLineTextScan::CountIn(std::u16string_view text, Matcher& m) {
  m.Reset();
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const char16_t c = text[i];
    if (c == u'&') {
      std::size_t semi = 0;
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
        m.Break();
      }
      i = semi + 1;
    } else if (c == u'<') {
      const std::size_t close = text.find(u'>', i + 1);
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

std::int32_t SeforimDbLineTextScan::CountIn(std::string_view utf8_text, Matcher& matcher) {
  thread_local std::u16string buffer;
  DecodeUtf8(utf8_text, buffer);
  return CountIn(std::u16string_view(buffer), matcher);
}

std::vector<LineHit> SeforimDbLineTextScan::Scan(SeforimDbQueries& queries, std::int32_t book_id,
                                                 std::int32_t first, std::int32_t last, std::int32_t version_id,
                                                 const std::string& query) {
  Matcher m(NormalizeQuery(query));
  std::vector<LineHit> hits;
  if (m.Empty() || last < first) return hits;
  queries.ForEachLineInIndexRange(book_id, first, last, version_id,
                                  [&](std::int32_t line_id, std::int32_t line_index, const std::string& text) {
                                    const std::int32_t count = CountIn(std::string_view(text), m);
                                    if (count >= 1) hits.push_back({line_index, line_id, count});
                                  });
  return hits;
}

std::vector<LineHit> SeforimDbLineTextScan::ScanIndexes(SeforimDbQueries& queries, std::int32_t book_id,
                                                        const std::vector<std::int32_t>& line_indexes,
                                                        std::int32_t version_id, const std::string& query) {
  Matcher m(NormalizeQuery(query));
  std::vector<LineHit> hits;
  if (m.Empty() || line_indexes.empty()) return hits;
  queries.ForEachLineByIndexes(book_id, line_indexes, version_id,
                               [&](std::int32_t line_id, std::int32_t line_index, const std::string& text) {
                                 const std::int32_t count = CountIn(std::string_view(text), m);
                                 if (count >= 1) hits.push_back({line_index, line_id, count});
                               });
  return hits;
}

std::vector<SeforimDbLineTextScan::Piece> SeforimDbLineTextScan::PlanBook(
    std::int32_t book_id, const std::vector<FtsLineRange>& sorted_ranges) {
  std::vector<Piece> pieces;
  if (sorted_ranges.empty()) return pieces;
  // 64-bit sums: a client's ranges may add up past 32 bits before they are clamped.
  const std::int64_t lo = sorted_ranges.front().FirstLineIndex;
  std::int64_t hi = lo, covered = 0;
  for (const auto& r : sorted_ranges) {
    hi = std::max<std::int64_t>(hi, r.LastLineIndex);
    covered += static_cast<std::int64_t>(r.LastLineIndex) - r.FirstLineIndex + 1;
  }
  const std::int64_t span = hi - lo + 1;
  if (covered * 4 >= span) {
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

std::vector<RangeHit> SeforimDbLineTextScan::ScanRanges(SeforimDbQueries& queries,
                                                        const std::vector<FtsLineRange>& ranges,
                                                        std::int32_t version_id, const std::string& query) {
  if (NormalizeQuery(query).empty() || !queries.Path()) return {};

  // Books in order of first appearance; reversed ranges dropped.
  std::vector<std::int32_t> book_order;
  std::map<std::int32_t, std::vector<FtsLineRange>> by_book;
  for (const auto& r : ranges) {
    if (r.LastLineIndex < r.FirstLineIndex) continue;
    auto [it, inserted] = by_book.try_emplace(r.BookId);
    if (inserted) book_order.push_back(r.BookId);
    it->second.push_back(r);
  }

  std::vector<Piece> pieces;
  std::vector<const std::vector<FtsLineRange>*> piece_ranges;  // the book's sorted ranges, per piece
  for (const std::int32_t book : book_order) {
    auto& book_ranges = by_book[book];
    // Clamp to the book's own lines: the covered sum and the windows then stay bounded by its size.
    const auto bounds = BookLineBounds(*queries.Path(), book);
    if (!bounds) {
      book_ranges.clear();
      continue;
    }
    std::vector<FtsLineRange> clamped;
    for (const auto& r : book_ranges) {
      const std::int64_t first = std::max<std::int64_t>(r.FirstLineIndex, bounds->first);
      const std::int64_t last = std::min<std::int64_t>(r.LastLineIndex, bounds->second);
      if (last < first) continue;
      clamped.push_back({book, static_cast<std::int32_t>(first), static_cast<std::int32_t>(last)});
    }
    book_ranges = std::move(clamped);
    if (book_ranges.empty()) continue;
    std::stable_sort(book_ranges.begin(), book_ranges.end(),
                     [](const FtsLineRange& a, const FtsLineRange& b) { return a.FirstLineIndex < b.FirstLineIndex; });
    for (auto& p : PlanBook(book, book_ranges)) {
      pieces.push_back(std::move(p));
      piece_ranges.push_back(&book_ranges);
    }
  }

  // At most two pieces at a time; each writes only its own slot.
  std::vector<std::vector<LineHit>> results(pieces.size());
  std::vector<std::exception_ptr> errors(pieces.size());
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i = next++; i < pieces.size(); i = next++) {
      try {
        const Piece& p = pieces[i];
        results[i] = p.Dense ? Scan(queries, p.BookId, p.First, p.Last, version_id, query)
                             : ScanIndexes(queries, p.BookId, p.Indexes, version_id, query);
      } catch (...) {
        errors[i] = std::current_exception();
      }
    }
  };
  {
    std::vector<std::jthread> threads;
    const std::size_t n = std::min<std::size_t>(kParallelism, pieces.size());
    for (std::size_t t = 1; t < n; ++t) threads.emplace_back(worker);
    if (n > 0) worker();
  }
  for (const auto& e : errors) {
    if (e) std::rethrow_exception(e);
  }

  // Only lines inside a requested range count (a dense window also reads the gaps between ranges).
  std::vector<RangeHit> out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const auto& sorted = *piece_ranges[i];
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

std::vector<RangeHit> SeforimDbLineSubstringSearch::Search(FtsLinesSearchSource* coordinator,
                                                           SeforimDbQueries& queries, const std::string& query,
                                                           const std::vector<FtsLineRange>& ranges,
                                                           std::int32_t version_id) {
  const std::vector<FtsLineRange> copy = ranges;
  const std::u16string normalized = SeforimDbLineTextScan::NormalizeQuery(query);
  if (normalized.empty() || copy.empty()) return {};
  if (coordinator && version_id == 0 && normalized.size() > 1) {
    const schema::FtsLinesSearchResult candidates = coordinator->LinesSearch(query, copy);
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
      for (const std::int32_t book : book_order) {
        auto& indexes = by_book[book];
        std::sort(indexes.begin(), indexes.end());
        indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
        for (const auto& hit : SeforimDbLineTextScan::ScanIndexes(queries, book, indexes, 0, query)) {
          out.push_back({book, hit.LineIndex, hit.LineId, hit.Count});
        }
      }
      return out;
    }
  }
  return SeforimDbLineTextScan::ScanRanges(queries, copy, version_id, query);
}

}  // namespace orv::library
