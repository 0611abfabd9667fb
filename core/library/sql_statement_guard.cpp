/*
 * Judges a client's SQL by its words and, separately, renames its positional placeholders. Check
 * blanks literals and comments, trims the rest, splits it into lower-cased words and tests those
 * against fixed lists, throwing at the first rule broken. ToNamed makes its own pass over the
 * original text, because it must copy literals and comments through unchanged. The two scans share
 * only the quote helpers, and no state is kept between calls.
 */
#include "core/library/sql_statement_guard.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>

namespace orv::library {
namespace {

constexpr std::array<std::string_view, 2> kAnnotationTables = {"user_highlights", "user_notes"};
// The word right after one of these must be an annotation table. "update" is also a statement
// type, so UPDATE books is refused here, while DELETE is covered by its "from".
constexpr std::array<std::string_view, 4> kTableKeywords = {"from", "join", "into", "update"};
constexpr std::array<std::string_view, 16> kForbiddenWords = {
    "attach",  "detach",         "pragma",   "vacuum",    "alter",         "drop",
    "create",  "reindex",        "load_extension", "readfile", "writefile", "sqlite_master",
    "sqlite_schema", "sqlite_temp_master", "sqlite_dbpage", "sqlite_stat1"};

template <std::size_t N>
bool In(const std::array<std::string_view, N>& set, std::string_view word) {
  for (auto w : set) {
    if (w == word) return true;
  }
  return false;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

char CloserOf(char opener) { return opener == '[' ? ']' : opener; }
bool IsQuoteOpener(char c) { return c == '"' || c == '\'' || c == '`' || c == '['; }

// Returns a view into the caller's text, which must outlive the result.
std::string_view TrimIf(std::string_view s, bool (*drop)(char)) {
  while (!s.empty() && drop(s.front())) s.remove_prefix(1);
  while (!s.empty() && drop(s.back())) s.remove_suffix(1);
  return s;
}

[[noreturn]] void Refuse(std::string message) { throw UserAnnotationStatementRefused(message); }

}  // namespace

// Compares exactly, so the word must already be lower-cased, as Words leaves it.
bool UserAnnotationSqlGuard::IsAnnotationTable(std::string_view word) { return In(kAnnotationTables, word); }

std::string UserAnnotationSqlGuard::StripLiteralsAndComments(std::string_view sql) {
  std::string out;
  out.reserve(sql.size());
  std::size_t i = 0;
  const std::size_t n = sql.size();
  while (i < n) {
    const char c = sql[i];
    if (IsQuoteOpener(c)) {
      const char closer = CloserOf(c);
      const std::size_t end = sql.find(closer, i + 1);
      // An unclosed literal runs to the end of the text. A doubled quote needs no special case:
      // 'x''y' is read as two adjacent literals, and both are blanked.
      const std::size_t stop = end == std::string_view::npos ? n : end + 1;
      out.append(stop - i, ' ');
      i = stop;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      const std::size_t lf = sql.find('\n', i + 2);
      // Stands for the comment and its line end together, so the words on either side stay apart.
      out.push_back('\n');
      i = lf == std::string_view::npos ? n : lf + 1;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const std::size_t end = sql.find("*/", i + 2);
      out.push_back(' ');
      i = end == std::string_view::npos ? n : end + 2;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

std::vector<std::string> UserAnnotationSqlGuard::Words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::int32_t length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 cp;
    U8_NEXT(s, i, length, cp);
    // The underscore is tested by itself because its Unicode category is punctuation, not a letter
    // or digit.
    bool word_char = cp == '_';
    // U8_NEXT gives a negative value for ill-formed UTF-8; such bytes end the current word.
    if (cp >= 0 && !word_char) {
      const std::int8_t type = u_charType(cp);
      word_char = type == U_UPPERCASE_LETTER || type == U_LOWERCASE_LETTER || type == U_TITLECASE_LETTER ||
                  type == U_MODIFIER_LETTER || type == U_OTHER_LETTER || type == U_DECIMAL_DIGIT_NUMBER;
    }
    if (word_char) {
      const UChar32 lower = u_tolower(cp);
      char buf[4];
      std::int32_t k = 0;
      U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(buf), k, lower);
      current.append(buf, static_cast<std::size_t>(k));
    } else if (!current.empty()) {
      words.push_back(std::move(current));
      current.clear();
    }
  }
  // A word that reaches the end of the text has no separator after it to push it.
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

void UserAnnotationSqlGuard::Check(std::string_view sql, bool write) {
  if (TrimIf(sql, IsSpace).empty()) Refuse("empty statement");
  const std::string stripped = StripLiteralsAndComments(sql);
  // Spaces are trimmed first, then semicolons, once each. "x;;  " leaves "x", but "x;  ;;" leaves
  // "x;  ", whose inner semicolon is refused below. The view points into stripped, which must stay
  // alive.
  const std::string_view body = TrimIf(TrimIf(stripped, IsSpace), [](char c) { return c == ';'; });
  if (body.find(';') != std::string_view::npos) Refuse("only one statement is allowed");
  const std::vector<std::string> words = Words(body);
  if (words.empty()) Refuse("empty statement");
  const std::string& first = words.front();
  const bool allowed = write ? (first == "insert" || first == "update" || first == "delete") : first == "select";
  if (!allowed) Refuse("statement type '" + first + "' is not allowed here");
  // Runs before the table test, so FROM sqlite_master is reported as a forbidden word and not as a
  // wrong table.
  for (const auto& w : words) {
    if (In(kForbiddenWords, w)) Refuse("'" + w + "' is not allowed in an annotation statement");
  }
  // Only the next word counts: main.user_notes splits at the dot, so "main" is taken as the table
  // and refused.
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (In(kTableKeywords, words[i]) && !IsAnnotationTable(words[i + 1])) {
      Refuse("table '" + words[i + 1] + "' is not an annotation table");
    }
  }
}

std::string SqlPlaceholders::ToNamed(std::string_view sql) {
  if (sql.find('?') == std::string_view::npos) return std::string(sql);
  std::string out;
  out.reserve(sql.size() + 16);
  std::size_t k = 0;
  std::size_t i = 0;
  const std::size_t n = sql.size();
  while (i < n) {
    const char c = sql[i];
    if (IsQuoteOpener(c)) {
      const char closer = CloserOf(c);
      // If no closer is found, j reaches n and the rest is copied as it stands, with any "?" in it
      // left alone.
      std::size_t j = i + 1;
      while (j < n) {
        if (sql[j] == closer) {
          // A doubled quote inside a quoted literal is one escaped quote; brackets have no escape.
          if (c != '[' && j + 1 < n && sql[j + 1] == closer) {
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        ++j;
      }
      out.append(sql.substr(i, j - i));
      i = j;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      const std::size_t lf = sql.find('\n', i + 2);
      const std::size_t stop = lf == std::string_view::npos ? n : lf + 1;
      out.append(sql.substr(i, stop - i));
      i = stop;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const std::size_t end = sql.find("*/", i + 2);
      const std::size_t stop = end == std::string_view::npos ? n : end + 2;
      out.append(sql.substr(i, stop - i));
      i = stop;
    } else if (c == '?') {
      out += "@p" + std::to_string(k++);
      ++i;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

}  // namespace orv::library
