/*
 * Maintains a tiered set of term dictionaries in one folder, with no state held in memory between
 * calls: the manifest on disk links one batch to the next. AddBatch drives the flow: it reads the
 * manifest, writes the batch as a level 0 dictionary, saves the manifest, merges trailing groups
 * of four and finally deletes unlisted files. Dictionary files are written before a manifest names
 * them, and merged inputs are deleted only after a manifest without them is saved. An exception
 * between these steps therefore leaves surplus files, which a later batch removes.
 */
#include "search/fts5_term_dictionaries.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "search/atomic_file_writer.h"
#include "search/data_errors.h"
#include "search/fm_index.h"
#include "search/fts_log.h"
#include "search/sqlite_connection.h"
#include "search/utf16_ordinal.h"

namespace orv::search {
namespace fs = std::filesystem;
namespace {

constexpr const char* kComponent = "Fts5TermDictionaries";
constexpr const char* kPrefix = "dict_";

// With journal and sync off the load is fast but cannot roll back; a partial file is tolerable
// because no manifest names it yet. Write fills just term and count, so the other columns keep
// their default 0.
constexpr const char* kCreateSql =
    "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;CREATE TABLE term_index(term TEXT NOT NULL, skip_offset INTEGER "
    "NOT NULL DEFAULT 0, skip_count INTEGER NOT NULL DEFAULT 0, offset INTEGER NOT NULL DEFAULT 0, length INTEGER "
    "NOT NULL DEFAULT 0, count INTEGER NOT NULL)";

// The result is a view into the caller's text, which must outlive it.
std::string_view Trim(std::string_view s) {
  const char* kSpace = " \t\r\n\v\f";
  const size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// Succeeds only when the whole trimmed text is one number that fits T. On trailing text value may
// already be changed, so use it only after true.
template <class T>
bool ParseInteger(std::string_view text, T& value) {
  text = Trim(text);
  // from_chars does not accept a leading plus sign, so one is dropped first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// Names come from a file in the index folder and become file names: only "dict_" and digits.
bool IsDictionaryName(std::string_view name) {
  if (name.size() <= 5 || name.substr(0, 5) != kPrefix) return false;
  return std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Errors that may pass with time: Save retries on them, and DeleteUnlisted leaves the file for
// later.
bool IsBusyError(int error) { return error == EIO || error == EACCES || error == EPERM || error == EBUSY; }

[[noreturn]] void FormatError(const std::string& what) {
  throw InvalidDataError(std::string(kComponent) + ": malformed manifest (" + what + ")");
}

}  // namespace

// The three files of a dictionary differ only in extension; DeleteUnlisted relies on this when it
// compares file stems with listed names.
fs::path Fts5TermDictionaries::Db(const fs::path& folder, const std::string& name) { return folder / (name + ".db"); }
fs::path Fts5TermDictionaries::Dat(const fs::path& folder, const std::string& name) { return folder / (name + ".dat"); }
fs::path Fts5TermDictionaries::Fmi(const fs::path& folder, const std::string& name) { return folder / (name + ".fmi"); }

Fts5TermDictionaries::Manifest Fts5TermDictionaries::Read(const fs::path& folder) {
  Manifest manifest;
  std::ifstream in(folder / kManifestName, std::ios::binary);
  if (!in) return manifest;  // missing, or gone since: nothing listed
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A UTF-8 byte order mark would otherwise make the covered position unparsable.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);

  // The parts are views into text. Empty lines are dropped here, so the covered position is the
  // first non-empty line; a CR before the LF stays and is trimmed later.
  std::vector<std::string_view> parts;
  std::string_view rest(text);
  while (!rest.empty()) {
    const size_t lf = rest.find('\n');
    const std::string_view part = rest.substr(0, lf);
    if (!part.empty()) parts.push_back(part);
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  if (parts.empty()) return manifest;
  if (!ParseInteger(parts[0], manifest.Covered)) FormatError("covered position");
  for (size_t i = 1; i < parts.size(); ++i) {
    const std::string_view line = Trim(parts[i]);
    const size_t space = line.find(' ');
    // A line without exactly one inner space is skipped, not refused, so "dict_000002 0 extra"
    // counts as unlisted.
    if (space == std::string_view::npos || line.find(' ', space + 1) != std::string_view::npos) continue;
    ManifestEntry entry;
    entry.Name = std::string(line.substr(0, space));
    if (!IsDictionaryName(entry.Name)) FormatError("dictionary name");
    if (!ParseInteger(line.substr(space + 1), entry.Level)) FormatError("level");
    manifest.Dictionaries.push_back(std::move(entry));
  }
  return manifest;
}

void Fts5TermDictionaries::Save(const fs::path& folder, const Manifest& manifest) {
  std::string text = std::to_string(manifest.Covered) + "\r\n";
  for (const auto& entry : manifest.Dictionaries) text += entry.Name + " " + std::to_string(entry.Level) + "\r\n";
  AtomicFileWriter out(folder / kManifestName, kComponent);
  out.Write(text.data(), text.size());
  // rename() replaces an open or mapped file; the retries only cover a transient failure.
  for (int attempt = 0;; ++attempt) {
    try {
      out.Commit();
      return;
    } catch (const std::system_error& e) {
      // Attempts 0 to 39 each sleep 50 ms after a busy error, about two seconds in all; the next
      // failure is thrown. Other errors are thrown at once.
      if (attempt >= 40 || !IsBusyError(e.code().value())) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

// Takes one more than the largest listed number, not the number of entries: after 1 to 4 merge
// into 5, the next is 6. Write deletes files that bear the name it is given, so the name must not
// belong to a listed dictionary.
std::string Fts5TermDictionaries::NextName(const Manifest& manifest) {
  int64_t next = 1;
  for (const auto& entry : manifest.Dictionaries) {
    int32_t number = 0;
    // A name can pass the digit check in Read and still fail here when its number exceeds int32_t.
    if (entry.Name.size() <= 5 || !ParseInteger(std::string_view(entry.Name).substr(5), number))
      FormatError("dictionary name");
    next = std::max<int64_t>(next, int64_t{number} + 1);
  }
  if (next > INT32_MAX) FormatError("dictionary number");
  char name[24];
  // Six digits is a minimum width, so 999999 is followed by dict_1000000.
  std::snprintf(name, sizeof name, "dict_%06lld", static_cast<long long>(next));
  return name;
}

void Fts5TermDictionaries::Write(const fs::path& folder, const std::string& name, const TermList& terms) {
  // An earlier failed write may have left files under this name, and CREATE TABLE would fail on an
  // old database. Removing a file that does not exist sets no error.
  for (const fs::path& path : {Db(folder, name), Dat(folder, name), Fmi(folder, name)}) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) throw std::runtime_error(std::string(kComponent) + ": cannot delete " + path.string() + ": " + ec.message());
  }
  {
    SqliteConnection db(Db(folder, name), SqliteConnection::Mode::ReadWriteCreate, kComponent);
    db.Exec(kCreateSql);
    db.Exec("BEGIN");
    {
      SqliteStatement insert(db, "INSERT INTO term_index(term, count) VALUES ($t, $c)");
      // Inserting in list order into a new table gives rowids 1, 2, 3 and so on, which the
      // FM-index ids below must match.
      for (const auto& entry : terms) {
        insert.BindText(1, entry.Term);
        insert.BindInt64(2, entry.Count);
        insert.Step();
        insert.Reset();
      }
    }
    db.Exec("COMMIT");
    // Building the index after the load avoids updating it for each row; it also fails if a term
    // occurs twice.
    db.Exec("CREATE UNIQUE INDEX idx_term ON term_index(term)");
  }
  {
    std::ofstream dat(Dat(folder, name), std::ios::binary | std::ios::trunc);
    if (!dat) throw std::runtime_error(std::string(kComponent) + ": cannot create " + Dat(folder, name).string());
  }
  // An empty list produces the .db and .dat files but no .fmi.
  if (!terms.empty()) {
    std::vector<std::string> texts;
    std::vector<int32_t> ids;
    texts.reserve(terms.size());
    ids.reserve(terms.size());
    for (size_t i = 0; i < terms.size(); ++i) {
      texts.push_back(terms[i].Term);
      // Ids start at 1 like the rowids: terms[2] gets id 3.
      ids.push_back(static_cast<int32_t>(i + 1));
    }
    FmIndex::Build(Fmi(folder, name), texts, ids);
  }
}

// Rowid order is the order Write received, so the list comes back sorted for MergeSorted. ORDER BY
// term would compare UTF-8 bytes, which differs from UTF-16 order for characters above U+FFFF.
Fts5TermDictionaries::TermList Fts5TermDictionaries::ReadTerms(const fs::path& folder, const std::string& name) {
  SqliteConnection db(Db(folder, name), SqliteConnection::Mode::ReadOnly, kComponent);
  SqliteStatement select(db, "SELECT term, count FROM term_index ORDER BY rowid");
  TermList terms;
  while (select.Step()) terms.push_back({select.ColumnText(0), select.ColumnInt64(1)});
  return terms;
}

// Walks both lists once, taking the smaller head each time. Both must already be sorted by
// CompareUtf16Ordinal, or equal terms could miss each other and appear twice.
Fts5TermDictionaries::TermList Fts5TermDictionaries::MergeSorted(const TermList& a, const TermList& b) {
  TermList result;
  result.reserve(a.size() + b.size());
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() || j < b.size()) {
    if (i == a.size()) {
      result.push_back(b[j++]);
    } else if (j == b.size()) {
      result.push_back(a[i++]);
    } else {
      const int order = CompareUtf16Ordinal(a[i].Term, b[j].Term);
      if (order < 0) {
        result.push_back(a[i++]);
      } else if (order > 0) {
        result.push_back(b[j++]);
      } else {
        // Both sides advance, so a shared term is emitted once: counts 2 and 10 give 12.
        result.push_back({a[i].Term, a[i].Count + b[j].Count});
        ++i;
        ++j;
      }
    }
  }
  return result;
}

void Fts5TermDictionaries::AddBatch(const fs::path& folder, const std::unordered_map<std::string, int32_t>& counts,
                                    int64_t covered) {
  const auto started = std::chrono::steady_clock::now();
  int merges = 0;
  Manifest manifest = Read(folder);
  if (!counts.empty()) {
    TermList terms;
    terms.reserve(counts.size());
    for (const auto& [term, count] : counts) terms.push_back({term, count});
    // The map has no useful order; its keys are unique, so no two terms compare equal.
    std::sort(terms.begin(), terms.end(),
              [](const TermCount& x, const TermCount& y) { return CompareUtf16Ordinal(x.Term, y.Term) < 0; });
    const std::string name = NextName(manifest);
    Write(folder, name, terms);
    manifest.Dictionaries.push_back({name, 0});
  }
  manifest.Covered = covered;
  // The new dictionary and covered position are recorded together, and before merging, so a merge
  // that throws does not lose the batch.
  Save(folder, manifest);

  auto& list = manifest.Dictionaries;
  // One merge can complete a group on the next level: levels 1,1,1,0,0,0,0 become 1,1,1,1 and then
  // 2.
  while (list.size() >= 4) {
    const int32_t level = list.back().Level;
    const size_t first = list.size() - 4;
    if (!std::all_of(list.begin() + first, list.end(), [&](const ManifestEntry& e) { return e.Level == level; }))
      break;
    TermList merged = ReadTerms(folder, list[first].Name);
    for (size_t k = first + 1; k < list.size(); ++k) merged = MergeSorted(merged, ReadTerms(folder, list[k].Name));
    // The inputs are still listed here, so the new name lies above all of theirs.
    const std::string name = NextName(manifest);
    Write(folder, name, merged);
    // Appending the merged entry where its inputs stood keeps the list in age order, which the
    // check of the last four needs.
    list.erase(list.begin() + first, list.end());
    list.push_back({name, level + 1});
    Save(folder, manifest);
    ++merges;
  }
  DeleteUnlisted(folder, manifest);

  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  FtsLog::Write(kComponent, BatchLogText(counts.size(), merges, list.size(), elapsed));
}

std::string Fts5TermDictionaries::BatchLogText(size_t terms, int merges, size_t live, int64_t milliseconds) {
  std::string digits = std::to_string(terms);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever a multiple of three digits remains: 1234567 gets one with 6 left
    // and one with 3 left, giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return "batch " + grouped + " terms, " + std::to_string(merges) + " merges, " + std::to_string(live) + " live, " +
         std::to_string(milliseconds) + " ms";
}

void Fts5TermDictionaries::DeleteUnlisted(const fs::path& folder, const Manifest& manifest) {
  std::set<std::string> kept;
  for (const auto& entry : manifest.Dictionaries) kept.insert(entry.Name);
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return;
    throw std::runtime_error(std::string(kComponent) + ": cannot list " + folder.string() + ": " + ec.message());
  }
  // Paths are collected first because deleting during iteration leaves it unspecified what the
  // iterator still sees.
  std::vector<fs::path> doomed;
  for (const auto& item : it) {
    const std::string file = item.path().filename().string();
    if (file.rfind(kPrefix, 0) != 0) continue;
    std::error_code type_ec;
    if (item.is_directory(type_ec)) continue;
    // stem() drops only the last extension, so dict_000001.db matches its listed name, while
    // dict_000001.fmi.a1b2c3.tmp does not and is removed.
    if (kept.count(item.path().stem().string()) == 0) doomed.push_back(item.path());
  }
  for (const fs::path& path : doomed) {
    std::error_code remove_ec;
    fs::remove(path, remove_ec);
    // A file that cannot go now is left for the next batch or Clear.
    if (remove_ec && remove_ec != std::errc::no_such_file_or_directory && !IsBusyError(remove_ec.value()))
      throw std::runtime_error(std::string(kComponent) + ": cannot delete " + path.string() + ": " +
                               remove_ec.message());
  }
}

void Fts5TermDictionaries::Clear(const fs::path& folder) {
  std::error_code ec;
  // The manifest goes first, so an interrupted Clear does not leave it naming deleted files.
  fs::remove(folder / kManifestName, ec);
  // Each round deletes what it can and lists the folder again, stopping once no dict_ entry is
  // left. After 30 rounds it returns without an error even if some remain.
  for (int round = 0; round < 30; ++round) {
    DeleteUnlisted(folder, Manifest{});
    bool left = false;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (const auto& item : it)
      if (item.path().filename().string().rfind(kPrefix, 0) == 0) left = true;
    if (!left) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace orv::search
