/*
 * Turns a relative name into a full path by trying a short, ordered list of root folders. The list
 * is rebuilt on each call and nothing is kept between calls. Reading walks four roots and takes
 * the first hit; writing considers only the data root and the family folder, and tests a folder by
 * really creating a file in it. Lookups create nothing, but the write test leaves behind the
 * folders it had to make.
 */
#include "core/library/app_file_locator.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <random>
#include <stdexcept>

#include "base/ascii_text.h"
#include "base/env.h"
#include "core/library/user_profile.h"

namespace orv::library {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> DataDirFromEnv() {
  auto v = base::GetEnv("ORV_DATA_DIR");
  if (!v || base::IsBlank(*v)) return std::nullopt;
  return v;
}

// Each digit takes the low four bits of one random value, so 32 digits carry 128 bits and probes
// running at the same time practically never share a name.
std::string ProbeName() {
  std::random_device rd;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = ".write-probe-";
  for (int i = 0; i < 32; ++i) name.push_back(kHex[rd() & 15]);
  return name;
}

}  // namespace

fs::path AppFileLocator::ProgramFolder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // If the link cannot be read, the working folder stands in; should that fail too, the path is
  // empty and Roots drops it as blank.
  if (ec || exe.empty()) return fs::current_path(ec);
  return exe.parent_path();
}

fs::path AppFileLocator::FamilyFolder() { return UserProfile::LocalAppData() / "Tamrisk"; }

fs::path AppFileLocator::DataRoot() {
  if (auto dir = DataDirFromEnv()) return *dir;  // used as given
  // Run as root from a system folder, a data root beside the executable would write into the system.
  return UserProfile::LocalAppData() / "orvanel";
}

namespace {

// Each computed root under a guard (a failure yields none), blank ones skipped, made absolute, each once.
template <class... Compute>
std::vector<fs::path> Roots(Compute... compute) {
  std::vector<fs::path> raw;
  // Each root gets its own try block, so one that throws is left out while the others still count.
  auto guard = [&raw](auto f) {
    try {
      fs::path p = f();
      if (!base::IsBlank(p.string())) raw.push_back(std::move(p));
    } catch (const std::exception&) {
    }
  };
  (guard(compute), ...);

  std::vector<fs::path> roots;
  for (const auto& p : raw) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) continue;
    abs = abs.lexically_normal();
    // A trailing slash leaves an empty last component: "/srv/data/" becomes "/srv/data" here, so
    // both spellings count as one root.
    if (!abs.empty() && abs.filename().empty()) abs = abs.parent_path();
    bool seen = false;
    // The first occurrence stays in place, because position decides which root wins a lookup.
    for (const auto& r : roots) seen = seen || r == abs;
    if (!seen) roots.push_back(std::move(abs));
  }
  return roots;
}

}  // namespace

std::string AppFileLocator::DescribeMissing(const std::string& relative_path) {
  std::string roots;
  for (const auto& root : CandidateRoots()) roots += (roots.empty() ? "" : ", ") + root.string();
  return "Looked for " + relative_path + " in " + roots + "; a copy at " + (DataRoot() / relative_path).string() +
         " is used from the next start";
}

std::vector<fs::path> AppFileLocator::CandidateRoots() {
  return Roots([] { return DataRoot(); }, [] { return ProgramFolder(); }, [] { return fs::current_path(); },
               [] { return FamilyFolder(); });
}

std::vector<fs::path> AppFileLocator::WritableRoots() {
  return Roots([] { return DataRoot(); }, [] { return FamilyFolder(); });
}

std::optional<fs::path> AppFileLocator::FindFile(const std::string& relative_path) {
  if (base::IsBlank(relative_path)) return std::nullopt;
  for (const auto& root : CandidateRoots()) {
    std::error_code ec;
    const fs::path p = root / relative_path;
    // The error_code overload turns an entry that cannot be examined into a miss, so the search
    // goes on to the next root.
    if (fs::is_regular_file(p, ec)) return p;
  }
  return std::nullopt;
}

std::optional<fs::path> AppFileLocator::FindDirectory(const std::string& relative_path) {
  if (base::IsBlank(relative_path)) return std::nullopt;
  for (const auto& root : CandidateRoots()) {
    std::error_code ec;
    const fs::path p = root / relative_path;
    if (fs::is_directory(p, ec)) return p;
  }
  return std::nullopt;
}

bool AppFileLocator::IsWritable(const fs::path& folder) {
  if (base::IsBlank(folder.string())) return false;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return false;
  const fs::path probe = folder / ProbeName();
  // O_EXCL makes the open fail rather than reuse an existing file. A real creation also catches
  // read-only mounts, which permission bits alone would not show.
  const int fd = open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  unlink(probe.c_str());
  return true;
}

fs::path AppFileLocator::ResolveWritablePath(const std::string& relative_path) {
  if (base::IsBlank(relative_path)) throw std::invalid_argument("relativePath is required");
  const auto roots = WritableRoots();
  // An existing file wins over root order: if only the family folder holds it, that path is
  // returned even when the data root is writable.
  for (const auto& root : roots) {
    std::error_code ec;
    if (fs::exists(root / relative_path, ec) && IsWritable((root / relative_path).parent_path())) {
      return root / relative_path;
    }
  }
  for (const auto& root : roots) {
    const fs::path p = root / relative_path;
    if (IsWritable(p.parent_path())) return p;
  }
  // Neither root passed the test. This create_directories overload throws when the folder cannot
  // be made, so that failure reaches the caller.
  const fs::path fallback = FamilyFolder() / relative_path;
  fs::create_directories(fallback.parent_path());
  return fallback;
}

}  // namespace orv::library
