/*
 * Finds, downloads and hands out installers newer than the installed version. A pass started by
 * FindOrDownloadNewerInstallerAsync waits its turn, clears out installed versions, asks the feed
 * for the latest release, picks the asset whose name fits the tag and streams it into a part file
 * while hashing it. Once size and digest match, the digest is recorded beside the target and then
 * the file is renamed into place. ReadyInstaller later rebuilds its answer from the folder alone,
 * so file names and digest files carry the state between runs. Progress lives in atomics and one
 * locked string, and subscribers are only signalled to take a new snapshot.
 */
#include "service/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/cancel.h"
#include "core/library/app_file_locator.h"
#include "core/library/app_settings_registry.h"
#include "core/library/user_profile.h"
#include "platform/sha256.h"
#include "service/frame_protocol.h"

namespace orv::service {
namespace fs = std::filesystem;
using base::LogLevel;

namespace {

// InstallerName builds file names from this prefix and suffix and InstallerVersion takes them
// apart again. If either changes, installers already in the updates folder are no longer
// recognised, so they are neither offered nor removed.
constexpr char kPrefix[] = "TamriskSetup-";
constexpr char kSuffix[] = ".run";
constexpr char kDigestSuffix[] = ".sha256";
constexpr char kReleasePath[] = "/repos/Tamrisk/TamriskProject/releases/latest";
constexpr char kDefaultFeed[] = "https://api.github.com";
constexpr std::size_t kBufferSize = 81920;
constexpr auto kNotifyInterval = std::chrono::milliseconds(250);
constexpr auto kDownloadLimit = std::chrono::hours(1);

// Works on ASCII letters only and ignores the locale, so comparing names, digests and versions
// gives the same result on every host.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool StartsWithIgnoreCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsIgnoreCase(s.substr(0, prefix.size()), prefix);
}
// The size check must come first: the subtraction is unsigned and would wrap for a text shorter
// than the suffix.
bool EndsWithIgnoreCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && EqualsIgnoreCase(s.substr(s.size() - suffix.size()), suffix);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// 2 to 4 dot-separated non-negative 32-bit numbers.
std::optional<std::vector<std::int64_t>> ParseVersion(std::string_view text) {
  std::vector<std::int64_t> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    // An empty part rejects "1..2", "1." and the empty text. At most 10 digits means a value of at
    // most 9999999999, which fits the 64-bit accumulator, so the sum below cannot overflow before
    // the 32-bit range check.
    if (part.empty() || part.size() > 10) return std::nullopt;
    std::int64_t value = 0;
    for (char c : part) {
      if (!IsDigit(c)) return std::nullopt;
      value = value * 10 + (c - '0');
    }
    // 2147483647 passes and 2147483648 is refused, although both have 10 digits.
    if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    parts.push_back(value);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() < 2 || parts.size() > 4) return std::nullopt;
  return parts;
}

// Drops all leading lower-case v's, so "v1.3.0" and "vv1.3.0" both become "1.3.0". A capital V
// stays and makes ParseVersion fail.
std::string_view StripV(std::string_view s) {
  while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  return s;
}

// "sha256:" and 64 hex digits, compared without regard to the digits' case.
bool IsSha256Digest(std::string_view digest) {
  // 7 is the length of "sha256:", so exactly 71 characters are accepted. A trailing line break
  // already makes the text invalid.
  if (digest.size() != 7 + 64 || !StartsWithIgnoreCase(digest, "sha256:")) return false;
  for (char c : digest.substr(7)) {
    if (!IsHex(c)) return false;
  }
  return true;
}

// Expects a text that passed IsSha256Digest, because substr(7) throws on anything shorter than the
// prefix. Prefix and digits come out in one spelling, which lets callers compare digests with
// plain ==.
std::string NormalDigest(std::string_view digest) {
  std::string out = "sha256:";
  for (char c : digest.substr(7)) out.push_back(Lower(c));
  return out;
}

// Hashes the file in blocks, so a large installer is not loaded whole. Nothing is returned when it
// cannot be opened or a read fails, and callers treat that as a mismatch.
std::optional<std::string> FileDigest(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  platform::Sha256 sha;
  std::vector<char> buf(kBufferSize);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last read is usually short and sets the end and fail flags, yet gcount still holds the
    // tail, which must be hashed. A file of 200000 bytes arrives as 81920, 81920 and 36160.
    if (in.gcount() > 0) sha.Update(buf.data(), static_cast<std::size_t>(in.gcount()));
  }
  // Reaching the end sets failbit, which is expected here. Only badbit means a real read error,
  // and then a digest of half a file must not be returned.
  if (in.bad()) return std::nullopt;
  return "sha256:" + sha.FinalHex();
}

// Appends to the full name instead of replacing the extension: "TamriskSetup-1.3.0.run" gets
// "TamriskSetup-1.3.0.run.sha256". That name does not end in ".run", so ListInstallers skips it.
fs::path DigestFileOf(const fs::path& installer) { return fs::path(installer.string() + kDigestSuffix); }

// The published digest recorded beside a downloaded installer, or nothing.
std::optional<std::string> RecordedDigest(const fs::path& installer) {
  std::ifstream in(DigestFileOf(installer), std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), {});
  if (!IsSha256Digest(text)) return std::nullopt;
  return NormalDigest(text);
}

// The error_code form does not throw for a missing or locked file, which matters because the
// PartFile destructor and several error paths call this.
void RemoveQuietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

void RemoveInstaller(const fs::path& installer) {
  // The installer goes first. If the work stops between the two steps, only a digest file is left,
  // and that alone never counts as a ready installer.
  RemoveQuietly(installer);
  RemoveQuietly(DigestFileOf(installer));
}

// Installers directly in the folder, with the version their names carry.
std::vector<std::pair<fs::path, std::string>> ListInstallers(const fs::path& folder) {
  // The paths are collected before they are returned, so callers can delete files while looping
  // over the result without disturbing the directory iteration.
  std::vector<std::pair<fs::path, std::string>> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  // A missing or unreadable folder gives an empty list, and an error midway ends the loop with the
  // entries found so far.
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    if (auto v = Updater::InstallerVersion(it->path().filename().string())) out.emplace_back(it->path(), *v);
  }
  return out;
}

std::string FeedSetting(const char* name, const char* fallback) {
  return library::AppSettingsRegistry::Get("Tamrisk", "UpdateChecker", name, fallback);
}

// Reads a member of the expected JSON type; a missing or null member keeps the default.
template <class T>
void ReadMember(const nlohmann::json& object, const char* name, T& out) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) throw std::runtime_error(std::string("Updater: the release member '") + name + "' is not text");
    out = it->get<std::string>();
  } else {
    // Only JSON integers pass; 12.0 or "12" is refused rather than converted.
    if (!it->is_number_integer()) {
      throw std::runtime_error(std::string("Updater: the release member '") + name + "' is not a whole number");
    }
    out = it->get<T>();
  }
}

// Removes a file on every way out unless kept.
class PartFile {
 public:
  // Only stores the path. The destructor removes whatever is there unless Keep was called, so an
  // object whose Open failed still clears the path.
  explicit PartFile(fs::path path) : path_(std::move(path)) {}
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) RemoveQuietly(path_);
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  void Open() {
    // O_TRUNC discards what an interrupted download left behind, and O_NOFOLLOW makes the open
    // fail if a symbolic link sits at this path. Mode 0600 keeps the unfinished file private and
    // not executable until Finish.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "Updater: cannot create " + path_.string());
  }
  void Write(const char* data, std::size_t n) {
    while (n > 0) {
      // write may take fewer bytes than asked, so the loop goes on with the rest. An interrupted
      // call (EINTR) wrote nothing and is simply repeated.
      const ssize_t w = ::write(fd_, data, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        throw std::system_error(errno, std::generic_category(), "Updater: cannot write " + path_.string());
      }
      data += w;
      n -= static_cast<std::size_t>(w);
    }
  }
  // Makes it executable, flushes and closes it.
  void Finish() {
    // Both calls need the open descriptor, so they come before close. The flush puts the content
    // on disk before the caller renames the file to its final name.
    if (::fchmod(fd_, 0755) != 0 || ::fsync(fd_) != 0) {
      throw std::system_error(errno, std::generic_category(), "Updater: cannot finish " + path_.string());
    }
    ::close(fd_);
    // Marks the descriptor as closed. Otherwise the destructor would close the same number again,
    // which another thread may have been given meanwhile.
    fd_ = -1;
  }
  void Keep() { kept_ = true; }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
  int fd_ = -1;
  bool kept_ = false;
};

// Writes to a ".tmp" file and renames it over the real one, so a reader sees either the old digest
// or the complete new one. Throws on failure, after removing the temporary file.
void WriteDigestFile(const fs::path& installer, const std::string& digest) {
  const fs::path file = DigestFileOf(installer);
  const fs::path tmp = file.string() + ".tmp";
  {
    // The inner block closes the stream before the rename below.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << digest;
    out.flush();
    if (!out) {
      RemoveQuietly(tmp);
      throw std::runtime_error("Updater: cannot write " + file.string());
    }
  }
  std::error_code ec;
  fs::rename(tmp, file, ec);
  if (ec) {
    RemoveQuietly(tmp);
    throw std::runtime_error("Updater: cannot write " + file.string() + ": " + ec.message());
  }
}

}  // namespace

// ---- check request ----

void CheckRequest::Set() {
  {
    std::lock_guard lock(mu_);
    set_ = true;
  }
  cv_.notify_all();
}

bool CheckRequest::TryTake() {
  std::lock_guard lock(mu_);
  // Reading and clearing under one lock lets a single caller take each request.
  const bool was = set_;
  set_ = false;
  return was;
}

bool CheckRequest::WaitFor(std::chrono::nanoseconds slice, std::stop_token stop) {
  std::unique_lock lock(mu_);
  // Returns on a request, at the end of the slice or on a stop. The flag is read again afterwards,
  // so a request that was set is taken whichever of these ended the wait.
  cv_.wait_for(lock, stop, slice, [this] { return set_; });
  const bool was = set_;
  set_ = false;
  return was;
}

// ---- static helpers ----

int Updater::CompareVersions(std::optional<std::string_view> a_in, std::optional<std::string_view> b_in) {
  // A missing version counts as empty text: two missing ones are equal, and a missing one is below
  // any text left after its v's are removed.
  const std::string_view a = StripV(a_in.value_or(""));
  const std::string_view b = StripV(b_in.value_or(""));
  // Numbers are needed because text order fails on longer parts: 1.10 is above 1.9 as 10 > 9,
  // while as text '1' sorts before '9'.
  const auto va = ParseVersion(a);
  const auto vb = ParseVersion(b);
  if (!va || !vb) {
    // If either side is not purely numeric, both are compared as upper-cased text. When the common
    // part is equal the shorter text is lower: "dev" against "DEV2" agrees on three characters and
    // gives -1.
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
      const char x = Upper(a[i]), y = Upper(b[i]);
      if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
  }
  // Missing components count as 0: 1.3 is 1.3.0, so 1.2.9 is older than it.
  for (std::size_t i = 0; i < 4; ++i) {
    const std::int64_t x = i < va->size() ? (*va)[i] : 0;
    const std::int64_t y = i < vb->size() ? (*vb)[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool Updater::IsVersionTag(std::string_view tag) {
  tag = StripV(tag);
  // Splits at the first dash: "v1.3.0-rc.1" becomes the numbers "1.3.0" and the suffix "rc.1".
  // Without a dash the whole tag must be numeric. A second dash lands in the suffix and is refused
  // there.
  const std::size_t dash = tag.find('-');
  const std::string_view numbers = tag.substr(0, dash);
  if (!ParseVersion(numbers)) return false;
  if (dash == std::string_view::npos) return true;
  const std::string_view suffix = tag.substr(dash + 1);
  if (suffix.empty() || suffix.size() > 32) return false;
  for (char c : suffix) {
    const bool ok = IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.';
    if (!ok) return false;
  }
  // A suffix of one dot or with two dots in a row is refused, so ".." cannot get into a file name
  // through the tag.
  return suffix != "." && suffix.find("..") == std::string_view::npos;
}

std::string Updater::InstallerName(std::string_view tag) { return kPrefix + std::string(tag) + kSuffix; }

std::optional<std::string> Updater::InstallerVersion(const std::string& file_name) {
  constexpr std::size_t np = sizeof(kPrefix) - 1, ns = sizeof(kSuffix) - 1;
  // The minimum length keeps prefix and suffix from sharing characters. A name made of just the
  // two is accepted and gives an empty version, which ReadyInstaller then rejects through
  // IsVersionTag.
  if (file_name.size() < np + ns || !StartsWithIgnoreCase(file_name, kPrefix) ||
      !EndsWithIgnoreCase(file_name, kSuffix)) {
    return std::nullopt;
  }
  // In "TamriskSetup-1.3.0-rc.1.run" the prefix takes 13 characters and the suffix 4, leaving the
  // 10 of "1.3.0-rc.1". The cut at the dash then returns "1.3.0", so the suffix plays no part when
  // files in the folder are compared.
  std::string version = file_name.substr(np, file_name.size() - np - ns);
  const std::size_t dash = version.find('-');
  if (dash != std::string::npos && dash > 0) version.resize(dash);
  return version;
}

fs::path Updater::UpdatesFolder() { return library::AppFileLocator::DataRoot() / "updates"; }

std::optional<std::string> Updater::InstalledVersion() {
  try {
    const auto value = library::UserProfile::CurrentUserKey().Read("SOFTWARE\\Tamrisk", "Version");
    if (!value) return std::nullopt;
    // Text is preferred, a number is written in decimal, and raw bytes are taken as characters one
    // by one. Any exception on the way ends as "nothing", which callers treat as no product
    // installed.
    if (auto text = value->Text()) return *text;
    if (const auto* n = std::get_if<std::uint64_t>(&value->Data)) return std::to_string(*n);
    if (const auto* b = std::get_if<std::vector<std::uint8_t>>(&value->Data)) return std::string(b->begin(), b->end());
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::optional<ReadyUpdate> Updater::ReadyInstaller() {
  if (library::AppSettingsRegistry::GetTurnOffUpdates()) return std::nullopt;
  const auto installed = InstalledVersion();
  if (!installed || installed->empty()) return std::nullopt;
  const fs::path folder = UpdatesFolder();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::nullopt;
  // Holds the best candidate so far. Strictly newer versions replace it, so among equal versions
  // the first one listed stays. The installer itself is not hashed here; VerifiedReadyInstaller
  // does that.
  std::optional<ReadyUpdate> kept;
  for (auto& [path, version] : ListInstallers(folder)) {
    // No recorded digest, no install.
    if (!IsVersionTag(version) || !RecordedDigest(path)) continue;
    if (CompareVersions(version, *installed) <= 0) continue;
    if (kept && CompareVersions(version, kept->Version) <= 0) continue;
    kept = ReadyUpdate{path, version};
  }
  return kept;
}

std::optional<ReadyUpdate> Updater::VerifiedReadyInstaller() {
  auto ready = ReadyInstaller();
  if (!ready) return std::nullopt;
  // Hashes the whole installer, so this costs far more than ReadyInstaller. Call it just before
  // the file is used. A digest that can no longer be read counts as a mismatch too.
  const auto recorded = RecordedDigest(ready->Installer);
  const auto actual = FileDigest(ready->Installer);
  if (!recorded || !actual || *recorded != *actual) {
    // It is no longer the file that was published: it must not stay "ready".
    RemoveInstaller(ready->Installer);
    throw std::runtime_error("Updater: the installer " + ready->Installer.filename().string() +
                             " no longer matches its published digest");
  }
  return ready;
}

std::optional<GithubRelease> Updater::ParseRelease(std::string_view json) {
  // With exceptions switched off, bad input comes back as a discarded value, which the next line
  // turns into the updater's own error.
  const nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded()) throw std::runtime_error("Updater: the release response is not JSON");
  if (doc.is_null()) return std::nullopt;
  if (!doc.is_object()) throw std::runtime_error("Updater: the release response is not an object");
  GithubRelease release;
  ReadMember(doc, "tag_name", release.TagName);
  auto assets = doc.find("assets");
  if (assets != doc.end()) {
    if (assets->is_null()) {
      // A missing "assets" keeps the default empty list, while null clears the optional. RunPass
      // finds no asset in either case. The push_back below relies on that default list being
      // present.
      release.Assets.reset();
    } else if (!assets->is_array()) {
      throw std::runtime_error("Updater: the release member 'assets' is not a list");
    } else {
      for (const auto& a : *assets) {
        if (!a.is_object()) throw std::runtime_error("Updater: a release asset is not an object");
        GithubReleaseAsset asset;
        ReadMember(a, "name", asset.Name);
        ReadMember(a, "size", asset.Size);
        ReadMember(a, "browser_download_url", asset.BrowserDownloadUrl);
        ReadMember(a, "digest", asset.Digest);
        release.Assets->push_back(std::move(asset));
      }
    }
  }
  return release;
}

// ---- the pass ----

Updater::Updater(UpdaterOptions options) : options_(std::move(options)) {
  if (!options_.http) options_.http = std::make_shared<const platform::HttpClient>();
}

void Updater::Log(LogLevel level, const std::string& text, const std::exception* error) const {
  if (options_.log) {
    options_.log(level, text, error);
  } else {
    log_.Write(level, text, error);
  }
}

void Updater::RequestCheck() { request_.Set(); }

std::optional<fs::path> Updater::FindOrDownloadNewerInstallerAsync(std::stop_token cancel) {
  {
    std::unique_lock lock(guard_mu_);
    // The wait returns false only if a stop was requested while another pass still runs. If the
    // guard is free, the pass starts even with a stopped token, and the token is handed on to the
    // HTTP calls.
    if (!guard_cv_.wait(lock, cancel, [this] { return !pass_running_.load(); })) throw base::OperationCancelled();
    pass_running_ = true;
  }
  // Ends the pass on return and on exception alike. The progress is reset before the guard opens,
  // because a waiting pass may start at once and set its own values. Subscribers are told last, so
  // their next snapshot shows the finished state.
  struct EndOfPass {
    Updater* self;
    ~EndOfPass() {
      {
        std::lock_guard lock(self->downloading_mu_);
        self->downloading_version_.clear();
      }
      self->received_ = 0;
      self->total_ = 0;
      {
        std::lock_guard lock(self->guard_mu_);
        self->pass_running_ = false;
      }
      self->guard_cv_.notify_all();
      self->NotifyProgress();
    }
  } end_of_pass{this};
  return RunPass(cancel);
}

GithubRelease Updater::LatestReleaseAsync(std::stop_token cancel) const {
  // The path appended later starts with a slash, so trailing slashes of a configured address are
  // dropped first.
  std::string base = FeedSetting("ReleaseFeedUrl", kDefaultFeed);
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (!platform::HttpClient::IsHttps(base)) {
    throw std::runtime_error("Updater: the release feed address is not https: " + base);
  }
  platform::HttpRequest request;
  request.url = base + kReleasePath;
  request.headers = {{"Accept", "application/vnd.github+json"}};
  request.ca_file = FeedSetting("TrustedCertificates", "");
  std::string body;
  try {
    body = options_.http->Get(request, cancel);
  } catch (const platform::HttpError& e) {
    // 404 is turned into a plain message of its own; other HTTP errors pass through unchanged.
    if (e.Status() == 404) throw std::runtime_error("no published release (404)");
    throw;
  }
  auto release = ParseRelease(body);
  if (!release) throw std::runtime_error("the release response was empty");
  return *release;
}

std::optional<fs::path> Updater::RunPass(std::stop_token cancel) {
  const auto installed = InstalledVersion();
  if (!installed || installed->empty()) return std::nullopt;

  const fs::path folder = UpdatesFolder();
  // Installers the installed product has caught up with (DeleteInstallersNotNewerThan).
  std::error_code ec;
  // Runs before the feed is asked, so installers that are already installed are cleaned up even
  // when the request fails.
  if (fs::is_directory(folder, ec)) {
    for (auto& [path, version] : ListInstallers(folder)) {
      if (CompareVersions(version, *installed) <= 0) RemoveInstaller(path);
    }
  }

  const GithubRelease release = LatestReleaseAsync(cancel);
  const std::string& tag = release.TagName;
  // The tag becomes part of a file name: only version-shaped tags are taken.
  if (!tag.empty() && !IsVersionTag(tag)) throw std::runtime_error("Updater: the release tag is not a version: " + tag);
  // A release without a tag takes this path too: it is logged and ends the pass without an error.
  if (tag.empty() || CompareVersions(tag, *installed) <= 0) {
    Log(LogLevel::Information, fmt::format("Update check: {Latest} is not newer than installed {Installed}",
                                           fmt::arg("Latest", tag), fmt::arg("Installed", *installed)));
    return std::nullopt;
  }

  // ResolveInstallerAsset / FindAsset.
  const GithubReleaseAsset* asset = nullptr;
  // The first asset with the expected name, a positive size and an address wins. The pointer leads
  // into release, which must therefore live until Download returns.
  if (release.Assets) {
    const std::string wanted = InstallerName(tag);
    for (const auto& a : *release.Assets) {
      if (EqualsIgnoreCase(a.Name, wanted) && a.Size > 0 && !a.BrowserDownloadUrl.empty()) {
        asset = &a;
        break;
      }
    }
  }
  if (!asset) {
    Log(LogLevel::Warning,
        fmt::format("Update {Version}: no installer asset for this variant", fmt::arg("Version", tag)));
    return std::nullopt;
  }
  // Downloaded code runs later: it must come over https and match the digest the release publishes.
  if (!IsSha256Digest(asset->Digest)) {
    throw std::runtime_error("Updater: the release publishes no SHA-256 digest for " + asset->Name);
  }
  if (!platform::HttpClient::IsHttps(asset->BrowserDownloadUrl)) {
    throw std::runtime_error("Updater: the installer's download address is not https: " + asset->BrowserDownloadUrl);
  }

  fs::create_directories(folder);
  // The path is normalised and must still lie directly in the updates folder under the unchanged
  // name. A name like "../x.run" would end up in the parent folder and be refused.
  const fs::path target = (folder / asset->Name).lexically_normal();
  if (target.parent_path() != folder.lexically_normal() || target.filename().string() != asset->Name) {
    throw std::runtime_error("Updater: the installer's file name leaves the updates folder: " + asset->Name);
  }
  // DeleteOtherInstallers.
  for (auto& [path, version] : ListInstallers(folder)) {
    // Older installers go before the download begins, so a failed download does not bring them
    // back. A file that has the target's name is kept for the check below.
    if (!EqualsIgnoreCase(path.filename().string(), asset->Name)) RemoveInstaller(path);
  }

  const std::string digest = NormalDigest(asset->Digest);
  // The checks run from cheap to costly: size, recorded digest, then a hash of the whole file. If
  // file_size fails, its result becomes -1 after the cast and cannot equal the asset's positive
  // size.
  if (fs::is_regular_file(target, ec) && static_cast<std::int64_t>(fs::file_size(target, ec)) == asset->Size &&
      RecordedDigest(target) == digest && FileDigest(target) == digest) {
    Log(LogLevel::Information, fmt::format("Update {Version}: installer already downloaded", fmt::arg("Version", tag)));
    return target;
  }
  return Download(*asset, tag, target, cancel);
}

std::optional<fs::path> Updater::Download(const GithubReleaseAsset& asset, const std::string& tag,
                                          const fs::path& target, std::stop_token cancel) {
  Log(LogLevel::Information,
      fmt::format("Update {Version}: downloading {Asset} ({Size} bytes)", fmt::arg("Version", tag),
                  fmt::arg("Asset", asset.Name), fmt::arg("Size", asset.Size)));
  // The ".part" ending keeps the unfinished file out of ListInstallers. Every exception below
  // leaves through this object, which deletes the file.
  PartFile part(target.string() + ".part");
  part.Open();

  // CopyWithProgressAsync.
  total_ = asset.Size;
  received_ = 0;
  {
    std::lock_guard lock(downloading_mu_);
    downloading_version_ = tag;
  }
  // Announces the version and total at once; later notices come from the data callback at most
  // every 250 ms.
  NotifyProgress();
  auto last_notify = std::chrono::steady_clock::now();
  platform::Sha256 sha;
  std::int64_t received = 0;
  bool oversized = false;
  platform::HttpRequest request;
  request.url = asset.BrowserDownloadUrl;
  request.ca_file = FeedSetting("TrustedCertificates", "");
  request.total_limit = std::chrono::duration_cast<std::chrono::seconds>(kDownloadLimit);
  try {
    options_.http->Send(
        request,
        [](const platform::HttpResponseHead& head) {
          // Only the body of a successful answer reaches the file.
          if (head.Status < 200 || head.Status > 299) throw platform::HttpError::ForStatus(head.Status);
        },
        [&](const char* data, std::size_t n) {
          // More than the release announced is not the published installer; stop filling the disk.
          if (received + static_cast<std::int64_t>(n) > asset.Size) {
            // With a size of 1000, 900 bytes received and a block of 200, the sum of 1100 is over
            // the limit. The block is not written, but it is counted, so the size check after the
            // transfer fails.
            oversized = true;
            received += static_cast<std::int64_t>(n);
            return false;
          }
          // The same bytes go to the file and the hash in the same order, so the digest is ready
          // at the end without reading the file again.
          part.Write(data, n);
          sha.Update(data, n);
          received += static_cast<std::int64_t>(n);
          received_ = received;
          const auto now = std::chrono::steady_clock::now();
          if (now - last_notify >= kNotifyInterval) {
            last_notify = now;
            NotifyProgress();
          }
          return true;
        },
        cancel);
  } catch (const platform::HttpError&) {
    // A stop caused by too much data is swallowed here and reported by the size check below, with
    // both numbers. Other HTTP errors go to the caller.
    if (!oversized) throw;
  }
  if (received != asset.Size) {
    throw std::runtime_error("download incomplete: " + std::to_string(received) + " of " + std::to_string(asset.Size) +
                             " bytes");
  }
  const std::string actual = "sha256:" + sha.FinalHex();
  if (actual != NormalDigest(asset.Digest)) {
    throw std::runtime_error("Updater: the downloaded installer does not match its published digest (" + actual +
                             " instead of " + NormalDigest(asset.Digest) + ")");
  }
  part.Finish();
  // The digest is recorded before the installer gets its final name, so a new installer does not
  // appear without one. If an older file of that name is still there when the work stops in
  // between, it no longer fits the digest and is not accepted.
  WriteDigestFile(target, actual);
  std::error_code ec;
  fs::rename(part.Path(), target, ec);
  if (ec) {
    RemoveQuietly(DigestFileOf(target));
    throw std::runtime_error("Updater: cannot move the installer into place: " + ec.message());
  }
  // From here on the file belongs to the updates folder, and the PartFile destructor must not
  // touch it.
  part.Keep();
  return target;
}

// ---- progress ----

schema::UpdateProgressFrame Updater::ProgressSnapshot() const {
  schema::UpdateProgressFrame frame;
  {
    // The lock covers only the string; the two counters are atomics and need none.
    std::lock_guard lock(downloading_mu_);
    frame.DownloadingVersion = downloading_version_;
  }
  frame.Received = received_.load();
  frame.Total = total_.load();
  // Scans the updates folder and reads digest files for each snapshot, so taking one means disk
  // work. It is done after the lock is released.
  if (auto ready = ReadyInstaller()) frame.ReadyVersion = ready->Version;
  return frame;
}

void Updater::NotifyProgress() {
  // Lock order is the list first, then the single subscriber. StreamProgressAsync holds neither
  // while it emits, so a slow client does not hold up a download.
  std::lock_guard lock(subscribers_mu_);
  for (const auto& s : subscribers_) {
    {
      std::lock_guard inner(s->mu);
      s->signalled = true;  // a full queue keeps its one signal: bursts collapse
    }
    s->cv.notify_all();
  }
}

void Updater::StreamProgressAsync(const std::function<void(const schema::UpdateProgressFrame&)>& emit,
                                  std::stop_token cancel) {
  auto self = std::make_shared<Subscriber>();
  std::list<std::shared_ptr<Subscriber>>::iterator entry;
  {
    std::lock_guard lock(subscribers_mu_);
    // Subscribes before the first snapshot, so a change in between leaves a signal and is not
    // lost. List iterators stay valid while others come and go, which lets Unsubscribe erase
    // exactly this entry.
    entry = subscribers_.insert(subscribers_.end(), self);
  }
  struct Unsubscribe {
    Updater* updater;
    std::list<std::shared_ptr<Subscriber>>::iterator entry;
    ~Unsubscribe() {
      std::lock_guard lock(updater->subscribers_mu_);
      updater->subscribers_.erase(entry);
    }
  } unsubscribe{this, entry};
  try {
    emit(ProgressSnapshot());
    while (true) {
      {
        std::unique_lock lock(self->mu);
        if (!self->cv.wait(lock, cancel, [&] { return self->signalled; })) return;
        // Cleared before the snapshot is taken: a change that arrives during the emit sets the
        // flag again and leads to another frame.
        self->signalled = false;
      }
      emit(ProgressSnapshot());
    }
  } catch (const FrameError&) {
    // The client went away.
  } catch (const std::system_error&) {
  }
}

}  // namespace orv::service
