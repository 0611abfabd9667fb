/*
 * Finds the Books and MyBooks folders of a Torat Emet copy on disk and names them. Locate takes
 * install roots and a Documents folder from a Probe, builds candidate paths and hands them to one
 * Gathering, which normalizes them, drops repeats and keeps existing directories. The default
 * roots come from a Wine prefix: ReadRegisteredInstallRoots loads the hives, two helpers collect
 * Windows paths from them, and MapWindowsPath turns these into local ones. RootTitle runs the same
 * search and looks for its folder in the result. Nothing is cached, so a call sees the registry
 * and disk as they are at that moment.
 */
#include "core/localfiles/torat_emet_folders.h"

#include <sys/stat.h>

#include <climits>
#include <deque>
#include <set>
#include <system_error>

#include "base/cancel.h"
#include "base/env.h"
#include "core/library/user_profile.h"
#include "core/localfiles/local_file_path_text.h"
#include "core/localfiles/wine_registry_file.h"
#include "platform/known_folders.h"

namespace orv::localfiles {
namespace {

namespace fs = std::filesystem;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool IsBlank(std::string_view text) { return Trim(text).empty(); }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The size test has to come first: for a shorter text the unsigned subtraction would wrap and
// substr would throw std::out_of_range.
bool EndsWithIgnoreCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && EqualsIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
}

// The path made absolute with its trailing "/" removed ("/" itself stays); nothing for an unusable path.
std::optional<std::string> Normalize(std::string_view path) {
  // A NUL would end the path early in a system call, so the folder tested would differ from the
  // one the string names.
  if (IsBlank(path) || path.find('\0') != std::string_view::npos) return std::nullopt;
  std::error_code ec;
  // On POSIX this prepends the current directory to a relative path but resolves neither links nor
  // "..", so one folder reached by two such spellings counts as two.
  std::string full = fs::absolute(fs::path(std::string(path)), ec).string();
  if (ec || full.empty()) return std::nullopt;
  while (full.size() > 1 && full.back() == '/') full.pop_back();
  return full;
}

std::string Join(std::string_view folder, std::string_view name) {
  std::string joined(folder);
  // A folder that already ends in "/" gets no second one: "/a/" and "Books" give "/a/Books". An
  // empty folder gives "/Books".
  if (joined.empty() || joined.back() != '/') joined.push_back('/');
  joined.append(name);
  return joined;
}

bool IsDirectory(const std::string& path) {
  // With an error_code the test does not throw for an unreadable path; it simply answers false.
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The Locate pass: the folders considered so far and those kept.
class Gathering {
 public:
  explicit Gathering(std::stop_token token) : token_(std::move(token)) {}

  // Considers one candidate; personal marks a MyBooks folder, which must also hold a .txt file.
  // The set is consulted before the disk, so a repeated path costs no second look, even if the
  // first one found no directory there.
  void Add(const std::string& path, bool personal) {
    const auto full = Normalize(path);
    if (!full || !seen_.insert(*full).second) return;
    if (!IsDirectory(*full)) return;
    if (personal && !ToratEmetFolders::ContainsTxtFile(*full, token_)) {
      // A folder turned down for want of a .txt file is forgotten, so the same path may be
      // considered again later in the pass.
      seen_.erase(*full);
      return;
    }
    result_.push_back(*full);
  }
  // Moves the list out, so call it last: seen_ keeps its paths, and adding one of them again would
  // have no effect.
  std::vector<std::string> Take() { return std::move(result_); }

 private:
  std::stop_token token_;
  std::set<std::string> seen_;
  std::vector<std::string> result_;
};

// The value appended as the registry's readers do: blanks skipped, trimmed, surrounding quotes removed.
void AddCandidate(std::optional<std::string> value, std::vector<std::string>& list) {
  if (!value || IsBlank(*value)) return;
  std::string_view text = Trim(*value);
  if (text.starts_with('"') || text.ends_with('"')) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  }
  // A value made of nothing but quotes has shrunk to an empty text by now and is skipped.
  if (!text.empty()) list.emplace_back(text);
}

// An absent value and one that is not text look the same to the caller. An empty name asks for the
// key's default value, as ReadAppPaths does.
std::optional<std::string> TextValue(const WineRegistryFile& hive, const std::string& key, std::string_view name) {
  const WineRegistryFile::Value* value = hive.Find(key, name);
  if (value == nullptr || !value->IsText) return std::nullopt;
  return value->Text;
}

// An icon index: optional sign and digits with white space around, within 32 bits.
bool IsIconIndex(std::string_view text) {
  text = Trim(text);
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  // Ten digits are enough for 2147483648 and cannot overflow the long long below; a longer number
  // is refused even if zeros pad it.
  if (text.empty() || text.size() > 10) return false;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  // The bound is 2147483648, the magnitude of the smallest 32-bit integer; the sign has been
  // removed by now, so one bound serves both signs.
  return value <= static_cast<long long>(INT_MAX) + 1;
}

}  // namespace

// The callbacks read the environment when they are called, not when the probe is built, so a
// change of variable between the two still counts.
ToratEmetFolders::Probe ToratEmetFolders::Probe::Default() {
  Probe probe;
  probe.Documents = []() -> std::optional<std::string> {
    const auto test = base::GetEnv("ORV_TEST_DOCUMENTS_DIR");
    if (test && !IsBlank(*test)) return *test;
    const std::string documents = library::UserProfile::Documents().string();
    if (documents.empty()) return std::nullopt;
    return documents;
  };
  probe.InstallRoots = []() -> std::vector<std::string> {
    const auto test = base::GetEnv("ORV_TEST_DOCUMENTS_DIR");
    // A test's Documents folder also switches the registry off, so copies installed on the machine
    // cannot slip into the result.
    if (test && !IsBlank(*test)) return {};
    return ReadRegisteredInstallRoots(WinePrefix());
  };
  return probe;
}

std::vector<std::string> ToratEmetFolders::Locate(const Probe* probe, std::stop_token token) {
  // fallback owns the default probe for as long as p refers to it. With a caller's probe it stays
  // empty and p refers to the caller's object directly.
  const Probe fallback = probe == nullptr ? Probe::Default() : Probe{};
  const Probe& p = probe == nullptr ? fallback : *probe;
  Gathering gathering(token);

  std::vector<std::string> roots;
  try {
    if (p.InstallRoots) {
      for (auto& root : p.InstallRoots()) {
        if (!IsBlank(root)) roots.push_back(std::move(root));
      }
    }
  } catch (const std::exception&) {
    // What was gathered before the failure stays.
  }
  for (const auto& root : roots) gathering.Add(Join(root, "Books"), false);
  // MyBooks lies beside the install root, not in it: "/c/TE/" is trimmed to "/c/TE", whose parent
  // "/c" gives "/c/ToratEmetUserData/MyBooks". A second loop keeps the Books folders ahead of
  // these in the result.
  for (const auto& root : roots) {
    std::string trimmed = root;
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
    const std::size_t slash = trimmed.rfind('/');
    // The root "/" is empty after trimming and a bare relative name has no slash; neither has a
    // parent to look in.
    if (slash == std::string::npos || trimmed.empty()) continue;
    const std::string parent = slash == 0 ? "/" : trimmed.substr(0, slash);
    gathering.Add(Join(Join(parent, "ToratEmetUserData"), "MyBooks"), true);
  }

  std::optional<std::string> documents;
  try {
    if (p.Documents) documents = p.Documents();
  } catch (const std::exception&) {
    documents.reset();
  }
  if (!documents || IsBlank(*documents)) return gathering.Take();
  gathering.Add(Join(Join(*documents, "ToratEmetInstall"), "Books"), false);
  gathering.Add(Join(Join(*documents, "ToratEmetUserData"), "MyBooks"), true);
  return gathering.Take();
}

std::string ToratEmetFolders::RootTitle(std::string_view folder, const Probe* probe, std::stop_token token) {
  const auto full = Normalize(folder);
  if (!full) return "";
  // The normalized path is absolute, so a slash is found. For "/" the name comes out empty and
  // matches neither folder name.
  const std::string_view name = std::string_view(*full).substr(full->rfind('/') + 1);
  const bool books = EqualsIgnoreCase(name, "Books");
  // Testing the name first spares other folders the registry and disk search that Locate performs.
  if (!books && !EqualsIgnoreCase(name, "MyBooks")) return "";
  for (const auto& found : Locate(probe, std::move(token))) {
    if (EqualsIgnoreCase(found, *full)) return books ? kInstallLabel : kPersonalLabel;
  }
  return "";
}

fs::path ToratEmetFolders::WinePrefix() {
  const auto prefix = base::GetEnv("WINEPREFIX");
  if (prefix && !IsBlank(*prefix)) return fs::path(*prefix);
  return platform::KnownFolders::Home() / ".wine";
}

std::vector<std::string> ToratEmetFolders::ReadRegisteredInstallRoots(const fs::path& prefix) {
  std::vector<std::string> windows_paths;
  for (const char* hive_file : {"user.reg", "system.reg"}) {
    const auto hive = WineRegistryFile::Load(prefix / hive_file);
    // A hive that does not load is passed over, so the other one still contributes its roots.
    if (!hive) continue;
    for (const char* root : {"Software", "Software\\Wow6432Node"}) {
      ReadUninstallEntries(*hive, root, windows_paths);
      ReadAppPaths(*hive, root, windows_paths);
    }
  }
  std::vector<std::string> roots;
  for (const auto& path : windows_paths) {
    // Paths that cannot be mapped, such as a network share, drop out here. Repeats stay in the
    // list, since two values may name one folder; Gathering removes them once Locate has
    // normalized the paths.
    if (auto local = MapWindowsPath(prefix, path)) roots.push_back(std::move(*local));
  }
  return roots;
}

void ToratEmetFolders::ReadUninstallEntries(const WineRegistryFile& hive, std::string_view root,
                                            std::vector<std::string>& list) {
  const std::string base = std::string(root) + "\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  if (!hive.HasKey(base)) return;
  for (const auto& name : hive.SubKeyNames(base)) {
    const std::string key = base + "\\" + name;
    const std::string display = TextValue(hive, key, "DisplayName").value_or("");
    // An entry counts if its key name or display name contains "ToratEmet" in any case, or its
    // display name contains the Hebrew label. The key name matters because an entry may have no
    // DisplayName, which reads as "" here.
    if (!ContainsIgnoreCase(name, "ToratEmet") && !ContainsIgnoreCase(display, "ToratEmet") &&
        display.find(kInstallLabel) == std::string::npos) {
      continue;
    }
    AddCandidate(TextValue(hive, key, "InstallLocation"), list);
    if (const auto icon = TextValue(hive, key, "DisplayIcon")) AddCandidate(FolderOfCommand(*icon), list);
    if (const auto uninstall = TextValue(hive, key, "UninstallString")) AddCandidate(FolderOfCommand(*uninstall), list);
  }
}

void ToratEmetFolders::ReadAppPaths(const WineRegistryFile& hive, std::string_view root,
                                    std::vector<std::string>& list) {
  for (const char* program : {"bh3.exe", "bh3_unicode.exe"}) {
    const std::string key = std::string(root) + "\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + program;
    // The empty name selects the key's default value, where Windows keeps the program's full path
    // under App Paths.
    if (const auto command = TextValue(hive, key, "")) AddCandidate(FolderOfCommand(*command), list);
  }
}

std::optional<std::string> ToratEmetFolders::FolderOfCommand(std::string_view command) {
  if (IsBlank(command) || command.find('\0') != std::string_view::npos) return std::nullopt;
  std::string_view text = Trim(command);
  std::string_view program;
  // front() is valid because blank commands were turned away above. Without a closing quote the
  // program runs to the end of the text.
  if (text.front() == '"') {
    const std::size_t close = text.find('"', 1);
    program = text.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
  } else {
    // The last comma splits off an icon index only if a number follows it. In "C:\a,b\bh3.exe" the
    // rest is "b\bh3.exe", so the comma belongs to the path and the whole text is kept.
    const std::size_t comma = text.rfind(',');
    program = comma != std::string_view::npos && comma > 0 && IsIconIndex(text.substr(comma + 1))
                  ? text.substr(0, comma)
                  : text;
  }
  const std::size_t separator = program.find_last_of("\\/");
  if (separator == std::string_view::npos) return std::nullopt;
  // "C:\TE\bh3.exe" is cut at its last separator to "C:\TE". "C:\bh3.exe" leaves "C:", which gets
  // its separator back below. "C:\" also becomes "C:\", as long as the program itself, and
  // therefore gives nothing.
  std::string folder(program.substr(0, separator));
  // A program at a drive's root lives in that root ("C:\"), one at the root of the current drive in "\".
  if (folder.empty() || (folder.size() == 2 && folder[1] == ':')) folder.push_back(program[separator]);
  if (program.size() == folder.size()) return std::nullopt;  // the path is a root itself
  return folder;
}

std::optional<std::string> ToratEmetFolders::MapWindowsPath(const fs::path& prefix, std::string_view windows_path) {
  const std::string_view text = Trim(windows_path);
  // Needs a drive letter, a colon and a separator, so a share such as "\\server\share" and a text
  // beginning with "%ProgramFiles%" are refused.
  if (text.size() < 3 || text[1] != ':' || (text[2] != '\\' && text[2] != '/')) return std::nullopt;
  const char drive = Lower(text[0]);
  if (drive < 'a' || drive > 'z' || text.find('\0') != std::string_view::npos) return std::nullopt;
  std::error_code ec;
  const fs::path link = prefix / "dosdevices" / (std::string(1, drive) + ":");
  // canonical follows the drive link and reports an error if its target does not exist, so an
  // unlinked drive gives nothing.
  const fs::path target = fs::canonical(link, ec);
  if (ec) return std::nullopt;
  std::string local = target.string();
  std::string_view rest = text.substr(3);
  while (!rest.empty()) {
    const std::size_t cut = rest.find_first_of("\\/");
    const std::string_view part = rest.substr(0, cut);
    // Empty parts come from doubled or trailing separators; "C:\TE\" therefore maps to the drive
    // folder plus "/TE". Parts are appended as spelled, without checking that they exist.
    if (!part.empty() && part != ".") {
      if (part == "..") return std::nullopt;  // a registry text never leads out of its drive
      local = Join(local, part);
    }
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return local;
}

bool ToratEmetFolders::ContainsTxtFile(const std::string& folder, std::stop_token token) {
  // Breadth-first walk: subfolders wait in the queue while the current folder is read, so a .txt
  // file near the top is found before deep branches are opened.
  std::deque<fs::path> queue{fs::path(folder)};
  while (!queue.empty()) {
    const fs::path current = std::move(queue.front());
    queue.pop_front();
    std::error_code ec;
    fs::directory_iterator it(current, ec), end;
    if (ec) continue;
    // If increment fails, ec ends the loop for this folder and the walk goes on with the next one
    // in the queue.
    for (; !ec && it != end; it.increment(ec)) {
      // Checked per entry, so a long scan stops soon after a request; a folder with no entries
      // does not reach this line.
      base::ThrowIfCancelled(token);
      std::error_code type_ec;
      // Links are not followed: a link to a parent folder would make the walk endless.
      if (it->symlink_status(type_ec).type() == fs::file_type::directory) {
        // A directory's own name is not tested, so a folder called "a.txt" is searched but does
        // not count as a text file.
        queue.push_back(it->path());
        continue;
      }
      const std::string name = it->path().filename().string();
      if (name.size() >= 4 && EndsWithIgnoreCase(name, ".txt")) return true;
    }
  }
  return false;
}

}  // namespace orv::localfiles
