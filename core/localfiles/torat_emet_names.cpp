/*
 * Turns the folder and file names of an installed Torat Emet copy into Hebrew titles, display
 * paths and search terms. The constructor fills two maps from tab-separated rows, one keyed by
 * folder token and one by a book's path below Books; keys are upper-cased there and again at
 * lookup, so case does not matter. Title and display queries for a path first cut it down with
 * SegmentsUnderInstallBooks, then ask TitleOfToken or BookOf. BuiltIn and ForProcess each build
 * their table once and share it as a pointer to const.
 */
#include "core/localfiles/torat_emet_names.h"

#include <fstream>
#include <iterator>
#include <span>

#include "base/env.h"
#include "core/localfiles/local_file_path_text.h"

namespace orv::localfiles {

// The rows of torat_emet_names.txt, compiled in by the build.
extern const unsigned char kToratEmetNamesData[];
// BuiltIn passes this length along with the data, so the array needs no closing zero.
extern const std::size_t kToratEmetNamesSize;

namespace {

constexpr std::string_view kInstallLabel = "תורת אמת";

// Keeps empty parts, so an empty text gives one empty part. The views point into text and must not
// outlive it. The separator must not be empty, or start would never advance and the loop would not
// end.
std::vector<std::string_view> Split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + separator.size();
  }
}

// Empty parts are dropped, so a leading or doubled slash leaves no trace; DisplayFolder has to
// restore the leading one itself.
std::vector<std::string> PathSegments(std::string_view path) {
  std::vector<std::string> segments;
  for (std::string_view part : Split(path, "/")) {
    if (!part.empty()) segments.emplace_back(part);
  }
  return segments;
}

bool IsBlank(std::string_view s) {
  for (const char c : s) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\v' && c != '\f') return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.substr(0, 1))) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.substr(s.size() - 1))) s.remove_suffix(1);
  return s;
}

// Builds the form in which the table spells a book's path, with backslashes between the parts.
std::string JoinBackslash(const std::vector<std::string>& segments) {
  std::string joined;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) joined.push_back('\\');
    joined += segments[i];
  }
  return joined;
}

}  // namespace

ToratEmetNames::ToratEmetNames(std::string_view resource) {
  for (std::string_view row : Split(resource, "\r\n")) {
    // Also skips the empty piece that Split yields after the final line end.
    if (row.size() <= 3) continue;
    const std::vector<std::string_view> columns = Split(row, "\t");
    if (columns.size() < 3) continue;
    if (columns[0] == "F") {
      // The columns are views into resource, so the maps store copies. If a key occurs twice, the
      // later row replaces the earlier one.
      folders_[UpperInvariant(columns[1])] = std::string(columns[2]);
    } else if (columns[0] == "B") {
      books_[UpperInvariant(columns[1])] =
          Book{std::string(columns[2]), columns.size() > 3 ? std::string(columns[3]) : std::string()};
    }
  }
}

std::shared_ptr<const ToratEmetNames> ToratEmetNames::BuiltIn() {
  static const auto names = std::make_shared<const ToratEmetNames>(
      std::string_view(reinterpret_cast<const char*>(kToratEmetNamesData), kToratEmetNamesSize));
  return names;
}

// The variable is read on the first call; changing it later has no effect in the same process. A
// file that cannot be opened reads as empty text and gives a table without titles.
std::shared_ptr<const ToratEmetNames> ToratEmetNames::ForProcess() {
  static const std::shared_ptr<const ToratEmetNames> names = []() -> std::shared_ptr<const ToratEmetNames> {
    const auto file = base::GetEnv("ORV_TEST_TORAT_EMET_NAMES");
    if (!file || file->empty()) return BuiltIn();
    std::ifstream in(*file, std::ios::binary);
    return std::make_shared<const ToratEmetNames>(std::string((std::istreambuf_iterator<char>(in)), {}));
  }();
  return names;
}

std::optional<std::string> ToratEmetNames::FolderNameTitle(std::string_view folder_name) const {
  const std::string* title = TitleOfToken(folder_name);
  return title ? std::optional<std::string>(*title) : std::nullopt;
}

bool ToratEmetNames::IsToratEmetPath(std::string_view path) { return ContainsIgnoreCase(path, "ToratEmet"); }

// Finds the first segment that names Torat Emet but not UserData, then the first Books after it.
// "/home/me/ToratEmetInstall/Books/001_tora/x.txt" gives "001_tora" and "x.txt". The Books folder
// itself gives an empty list, which differs from no value.
std::optional<std::vector<std::string>> ToratEmetNames::SegmentsUnderInstallBooks(std::string_view path) {
  if (!IsToratEmetPath(path)) return std::nullopt;
  const std::vector<std::string> segments = PathSegments(path);
  std::size_t install = 0;
  while (install < segments.size() &&
         !(ContainsIgnoreCase(segments[install], "ToratEmet") && !ContainsIgnoreCase(segments[install], "UserData")))
    ++install;
  // Covers both a search that ran off the end and a match in the last segment, after which no
  // Books can follow.
  if (install + 1 >= segments.size()) return std::nullopt;
  std::size_t books = install + 1;
  while (books < segments.size() && !EqualsIgnoreCase(segments[books], "Books")) ++books;
  if (books >= segments.size()) return std::nullopt;
  return std::vector<std::string>(segments.begin() + static_cast<std::ptrdiff_t>(books) + 1, segments.end());
}

// Strips a number prefix: "01_bereshit" becomes "bereshit". Without both digits and an underscore
// after them the name is returned whole, as for "123" or "_x".
std::string ToratEmetNames::FolderToken(std::string_view name) {
  std::size_t digits = 0;
  while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
  if (digits > 0 && digits < name.size() && name[digits] == '_') return std::string(name.substr(digits + 1));
  return std::string(name);
}

// The pointer leads into folders_, so it is valid no longer than this object; nullptr means the
// token has no title.
const std::string* ToratEmetNames::TitleOfToken(std::string_view folder_name) const {
  const auto it = folders_.find(UpperInvariant(FolderToken(folder_name)));
  return it == folders_.end() ? nullptr : &it->second;
}

// Number prefixes stay in the key here, unlike in folder tokens, so the path has to match its row
// in full apart from case.
const ToratEmetNames::Book* ToratEmetNames::BookOf(const std::vector<std::string>& segments) const {
  const auto it = books_.find(UpperInvariant(JoinBackslash(segments)));
  return it == books_.end() ? nullptr : &it->second;
}

std::optional<std::string> ToratEmetNames::FolderTitle(std::string_view folder_path) const {
  const auto segments = SegmentsUnderInstallBooks(folder_path);
  if (!segments || segments->empty()) return std::nullopt;
  // The last segment alone decides, so a folder is titled even when its parents are unknown to the
  // table.
  const std::string* title = TitleOfToken(segments->back());
  return title ? std::optional<std::string>(*title) : std::nullopt;
}

std::optional<std::string> ToratEmetNames::FileTitle(std::string_view file_path) const {
  const auto segments = SegmentsUnderInstallBooks(file_path);
  if (!segments || segments->empty()) return std::nullopt;
  const Book* book = BookOf(*segments);
  return book ? std::optional<std::string>(book->Title) : std::nullopt;
}

// Returns the whole path with the known folder names below Books replaced by titles and the others
// kept. The result is empty if no segment has a title.
std::string ToratEmetNames::DisplayFolder(std::string_view folder_path) const {
  const auto below = SegmentsUnderInstallBooks(folder_path);
  if (!below || below->empty()) return {};
  std::vector<std::string> replaced = *below;
  bool any = false;
  for (auto& segment : replaced) {
    if (const std::string* title = TitleOfToken(segment)) {
      segment = *title;
      any = true;
    }
  }
  if (!any) return {};
  const std::vector<std::string> all = PathSegments(folder_path);
  // For "/home/me/ToratEmetInstall/Books/001_tora" there are five segments in all and one below
  // Books, so the first four are copied unchanged.
  const std::size_t head = all.size() - below->size();  // the segments up to and including Books
  std::string out = !folder_path.empty() && folder_path.front() == '/' ? "/" : "";
  for (std::size_t i = 0; i < head; ++i) out += all[i] + "/";
  for (std::size_t i = 0; i < replaced.size(); ++i) {
    if (i > 0) out.push_back('/');
    out += replaced[i];
  }
  return out;
}

std::vector<std::string> ToratEmetNames::SearchTerms(std::string_view file_path) const {
  std::vector<std::string> terms;
  if (!IsToratEmetPath(file_path)) return terms;
  // Adds a term trimmed and in lower case unless it is already listed, so terms keep the order in
  // which they were first added.
  auto add = [&terms](std::string_view term) {
    if (IsBlank(term)) return;
    const std::string lower = LowerInvariant(Trim(term));
    auto append = [&terms](const std::string& t) {
      for (const auto& existing : terms) {
        if (existing == t) return;
      }
      terms.push_back(t);
    };
    append(lower);
    // Abbreviations are written with two apostrophes in the table and with a double quote by many users.
    std::string quoted;
    // Two apostrophes in a row become one double quote: "ab''c" is listed as it is and also as
    // ab"c. A single apostrophe is copied.
    for (std::size_t i = 0; i < lower.size(); ++i) {
      if (lower[i] == '\'' && i + 1 < lower.size() && lower[i + 1] == '\'') {
        quoted.push_back('"');
        ++i;
      } else {
        quoted.push_back(lower[i]);
      }
    }
    if (quoted != lower) append(quoted);
  };
  add(kInstallLabel);
  const auto segments = SegmentsUnderInstallBooks(file_path);
  if (!segments || segments->empty()) return terms;
  // Stops before the last segment, which may be the file itself and is handled below.
  for (std::size_t i = 0; i + 1 < segments->size(); ++i) {
    if (const std::string* title = TitleOfToken((*segments)[i])) add(*title);
  }
  if (const Book* book = BookOf(*segments)) {
    add(book->Title);
    add(book->Alternative);
  } else if (const std::string* title = TitleOfToken(segments->back())) {
    // Reached if no book row has this path; the last segment may then still be a folder with a
    // title.
    add(*title);
  }
  return terms;
}

}  // namespace orv::localfiles
