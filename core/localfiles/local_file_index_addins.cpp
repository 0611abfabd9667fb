// The add-in pages of the local files index: every folder below a "zodizar/plugins" folder that holds a
// "manifest.json" gets one document for its entry page, named after the add-in, so searches find add-ins by name.
#include <filesystem>
#include <fstream>
#include <set>

#include "base/ascii_text.h"
#include "core/library/text_encoding_detector.h"
#include "core/localfiles/local_file_index.h"
#include "core/localfiles/local_file_index_state.h"
#include "core/localfiles/local_file_path_text.h"

namespace orv::localfiles {
namespace {

namespace fs = std::filesystem;

// A manifest longer than 1 MiB is cut at this size rather than refused, so a field beyond it
// counts as absent.
constexpr std::size_t kMaxManifestBytes = 1 << 20;

// Position of `part` in `text`, ASCII letters compared without case.
std::size_t FindAsciiIgnoreCase(std::string_view text, std::string_view part) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  if (part.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < part.size() && lower(text[i + k]) == lower(part[k])) ++k;
    if (k == part.size()) return i;
  }
  return std::string_view::npos;
}

// A text without a slash gives an empty parent, and "/" is its own parent, so a loop climbing with
// this needs its own stopping length.
std::string ParentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::optional<std::string> ReadManifest(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(kMaxManifestBytes, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  // A manifest shorter than the buffer ends the read with eof and fail set, so only bad() tells a
  // real read error.
  if (in.bad()) return std::nullopt;
  return library::TextEncodingDetector::Decode(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The entry page inside the add-in's folder, or nothing when the manifest's entry leads out of it.
std::optional<std::string> EntryPage(const std::string& folder, const std::string& entry) {
  if (base::IsBlank(entry)) return folder + "/index.html";
  std::string_view relative = entry;
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  const std::string page = fs::path(folder + "/" + std::string(relative)).lexically_normal().string();
  // The closing slash keeps a sibling with the same beginning out: for folder "/p/calc", the entry
  // "../calc2/a.html" becomes "/p/calc2/a.html", which does not start with "/p/calc/". An entry of
  // "/" yields the folder itself and fails the size test.
  const std::string inside = fs::path(folder).lexically_normal().string() + "/";
  if (page.size() <= inside.size() || page.compare(0, inside.size(), inside) != 0) return std::nullopt;
  return page;
}

}  // namespace

// Candidates come from the index itself, so an add-in is found only once files below its folder
// are searchable; this has to run after the volumes' documents are in.
void LocalFileIndex::EnrichZodizarAddins(const StatusCallback& status) {
  LocalFileIndexState& s = *state_;
  std::int32_t total = 0;
  const std::vector<PathEntry> candidates = Search("zodizar/plugins", std::nullopt, nullptr, 0, total);
  if (candidates.empty()) return;
  std::set<std::string> folders;
  for (const auto& candidate : candidates) {
    try {
      const std::string& path = candidate.Path;
      const auto at = FindAsciiIgnoreCase(path, "/plugins/");
      if (at == std::string::npos) continue;
      const std::size_t root_length = at + std::string_view("/plugins").size();
      // Climbs from the file to the nearest folder with a manifest, stopping before the plugins
      // folder itself. For "/d/zodizar/plugins/calc/web/a.html" the match is at 10 and the limit
      // is 18, so ".../calc/web" and ".../calc" are tried. The set then reduces an add-in's many
      // files to one folder.
      for (std::string folder = ParentOf(path); folder.size() > root_length; folder = ParentOf(folder)) {
        std::error_code ec;
        if (fs::is_regular_file(folder + "/manifest.json", ec)) {
          folders.insert(folder);
          break;
        }
      }
    } catch (...) {
      // That candidate is skipped.
    }
  }
  std::vector<LocalFileVolume> volumes;
  {
    std::lock_guard lock(s.volumes_lock);
    // Copied so that the lock is not held while manifests are read and documents written.
    volumes = s.volumes;
  }
  const auto volume_of = [&volumes](const std::string& page) {
    const LocalFileVolume* best = nullptr;
    for (const auto& v : volumes) {
      // The slash after the root is required, so "/media/usb" does not claim "/media/usb2/x"; "/"
      // needs its own case because it already ends in one.
      const bool holds = v.Root == "/" || (page.size() > v.Root.size() && page.compare(0, v.Root.size(), v.Root) == 0 &&
                                           page[v.Root.size()] == '/');
      // With nested roots the longest one owns the page.
      if (holds && (!best || v.Root.size() > best->Root.size())) best = &v;
    }
    return best ? best->Key : std::string();
  };
  std::int32_t written = 0;
  for (const auto& folder : folders) {
    try {
      const auto manifest = ReadManifest(folder + "/manifest.json");
      if (!manifest) continue;
      const std::string name = ReadJsonStringField(*manifest, "name").value_or("");
      if (base::IsBlank(name)) continue;
      const auto entry_point = ReadJsonStringField(*manifest, "entrypoint");
      // "main" is read only when "entrypoint" is absent; one that is present but blank leads to
      // index.html.
      const std::string entry = entry_point ? *entry_point : ReadJsonStringField(*manifest, "main").value_or("");
      const auto page = EntryPage(folder, entry);
      std::error_code ec;
      if (!page || !IsIndexableText(*page) || !fs::exists(*page, ec)) continue;
      WriteDocument(s, MakeDocument(*page, volume_of(*page), "תוסף אוצריא: " + name), true);
      ++written;
    } catch (const std::ios_base::failure&) {
      // An unreadable manifest skips its folder.
    }
  }
  // Without a written page there is no commit, refresh or status line.
  if (written == 0) return;
  Commit(s);
  RefreshReader(s, true);
  if (status) status("Zodizar addins enriched: " + std::to_string(written));
}

}  // namespace orv::localfiles
