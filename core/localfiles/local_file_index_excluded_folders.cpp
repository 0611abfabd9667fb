/*
 * Keeps a list of folders in a small JSON file and removes search hits that lie in them. Load and
 * Save agree on the place through FilePath, and the reader undoes exactly the two escapes the
 * writer makes. A file that cannot be read gives an empty list, while a failed Save throws.
 * Nothing is cached between calls: Filter works on whatever list its caller passes in.
 */
#include "core/localfiles/local_file_index_excluded_folders.h"

#include <fstream>
#include <random>
#include <sstream>

#include "base/errors.h"
#include "core/localfiles/local_file_path_entry.h"

namespace orv::localfiles {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The result is a view into the argument and lives no longer than it; a text of slashes alone
// becomes empty.
std::string_view TrimTrailingSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

std::string RandomHex32() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 32; ++i) out.push_back(kHex[random() & 15]);
  return out;
}

}  // namespace

// Works on the text alone, without touching the disk: "/data/idx//" gives "/data", "/x" gives "/",
// and "/" or a bare name gives nothing.
std::optional<std::string> LocalFileIndexExcludedFolders::ParentOf(std::string_view path) {
  if (path.empty()) return std::nullopt;
  const std::string_view trimmed = TrimTrailingSlashes(path);
  if (trimmed.empty()) return std::nullopt;
  const auto slash = trimmed.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  if (slash == 0) return std::string("/");
  return std::string(trimmed.substr(0, slash));
}

fs::path LocalFileIndexExcludedFolders::FilePath(const fs::path& index_folder) {
  const auto parent = ParentOf(index_folder.string());
  return (parent ? fs::path(*parent) : index_folder) / kFileName;
}

std::vector<std::string> LocalFileIndexExcludedFolders::Load(const fs::path& index_folder) {
  const fs::path file = FilePath(index_folder);
  std::error_code ec;
  // A file here settles it even when damaged or holding an empty list; the older place is not
  // consulted, so a cleared list does not come back.
  if (fs::exists(file, ec)) return ReadOrEmpty(file);
  const fs::path older = index_folder / kFileName;
  if (older != file && fs::exists(older, ec)) {
    std::vector<std::string> entries = ReadOrEmpty(older);
    // An empty result may also mean the read failed; saving it would create a file that hides the
    // older one from then on.
    if (!entries.empty()) {
      try {
        Save(index_folder, entries);
      } catch (...) {
        // The old file stays; the next read tries again.
      }
    }
    return entries;
  }
  return {};
}

void LocalFileIndexExcludedFolders::Save(const fs::path& index_folder, const std::vector<std::string>& folders) {
  const fs::path target = FilePath(index_folder);
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) throw base::IoError("Excluded folders: cannot create " + target.parent_path().string() + ": " + ec.message());
  // In the target's own folder, so the rename stays within one file system; the random part keeps
  // concurrent saves apart.
  const fs::path temporary = target.string() + "." + RandomHex32() + ".tmp";
  try {
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out << kBom << BuildJsonStringArray(folders);
      // Closing flushes the buffer, so a write error such as a full disk shows in the check below.
      out.close();
      if (!out) throw base::IoError("Excluded folders: cannot write " + temporary.string());
    }
    fs::rename(temporary, target, ec);  // replaces the target in one step
    if (ec) throw base::IoError("Excluded folders: cannot replace " + target.string() + ": " + ec.message());
  } catch (...) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw;
  }
}

std::vector<std::string> LocalFileIndexExcludedFolders::ReadOrEmpty(const fs::path& file) {
  try {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    if (text.compare(0, kBom.size(), kBom) == 0) text.erase(0, kBom.size());
    return ParseJsonStringArray(text);
  } catch (...) {
    return {};
  }
}

std::vector<std::string> LocalFileIndexExcludedFolders::ParseJsonStringArray(std::string_view text) {
  std::vector<std::string> items;
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  if (text.size() < 2 || text.front() != '[') return items;
  std::size_t i = 1;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ']') break;
    if (c != '"') {  // separators, and anything that is not a string, are passed over
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    bool closed = false;
    while (end < text.size()) {
      if (text[end] == '\\') {
        // Skips the escaped character, so the inner quote in "x\"y" does not end the string. A
        // backslash at the very end moves past the text, which leaves the string unclosed and
        // dropped.
        end += 2;
        continue;
      }
      if (text[end] == '"') {
        closed = true;
        break;
      }
      ++end;
    }
    if (!closed) break;
    items.push_back(UnescapeJsonString(text.substr(i + 1, end - i - 1)));
    i = end + 1;
  }
  return items;
}

std::string LocalFileIndexExcludedFolders::EscapeJsonString(std::string_view item) {
  std::string out;
  out.reserve(item.size());
  for (const char c : item) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string LocalFileIndexExcludedFolders::UnescapeJsonString(std::string_view item) {
  // Only the two escapes the writer makes; any other backslash stays with the character after it.
  std::string out;
  out.reserve(item.size());
  for (std::size_t i = 0; i < item.size(); ++i) {
    // Taking both characters at once keeps an escaped backslash from starting a second escape: two
    // backslashes and an n become one backslash and an n.
    if (item[i] == '\\' && i + 1 < item.size() && (item[i + 1] == '\\' || item[i + 1] == '"')) {
      out.push_back(item[++i]);
    } else {
      out.push_back(item[i]);
    }
  }
  return out;
}

std::string LocalFileIndexExcludedFolders::BuildJsonStringArray(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.push_back('"');
    out += EscapeJsonString(items[i]);
    out.push_back('"');
  }
  out.push_back(']');
  return out;
}

bool LocalFileIndexExcludedFolders::IsExcluded(std::string_view path, const std::vector<std::string>& excluded) {
  if (path.empty()) return false;
  for (const auto& raw : excluded) {
    const std::string_view entry = TrimTrailingSlashes(raw);
    // An entry such as "///" trims to nothing, and an empty prefix would exclude every absolute
    // path.
    if (entry.empty()) continue;
    if (path.size() < entry.size() || path.compare(0, entry.size(), entry) != 0) continue;
    // The match must end at a folder boundary: for the entry "/d/old", "/d/old/x.pdf" has a slash
    // at index 6, while "/d/older" has an e there.
    if (path.size() == entry.size() || path[entry.size()] == '/') return true;
  }
  return false;
}

std::vector<PathEntry> LocalFileIndexExcludedFolders::Filter(std::vector<PathEntry> hits,
                                                             const std::vector<std::string>& excluded,
                                                             std::int32_t& total) {
  if (hits.empty() || excluded.empty()) return hits;
  std::vector<PathEntry> kept;
  kept.reserve(hits.size());
  for (auto& hit : hits) {
    if (!IsExcluded(hit.Path, excluded)) kept.push_back(std::move(hit));
  }
  // Nothing was removed, so total stays as it came, even if it is below the number kept.
  if (kept.size() == hits.size()) return kept;
  const auto kept_count = static_cast<std::int32_t>(kept.size());
  // With 3 hits and 1 kept, a total of 10 becomes 10 + 1 - 3 = 8; a total of 0 would become -2 and
  // is raised to 1.
  total = std::max(total + kept_count - static_cast<std::int32_t>(hits.size()), kept_count);
  return kept;
}

}  // namespace orv::localfiles
