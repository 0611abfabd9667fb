// Over the generated image-heavy package (target docx_bench_data: 200 MB of stored picture parts, four anchored
// pictures to a paragraph): the render time of windows of 50 blocks over the whole document (five passes), then
// ReadPicture of every picture those windows name, against `unzip -p <file> <part>...` of the same parts in one run,
// printed as a ratio of rates (goal: at least unzip's rate), and against one `unzip -p <file> <part>` per part. The
// file is read once first so that every reader finds it in the page cache. unzip is a benchmark-only package
// (scripts/bench-packages.txt): without it the references are reported as skipped.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "testing/temp_dir.h"
#include "viewer/docx/docx_windowed_document.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Runs argv with its output to /dev/null and waits for it; false unless it exits with 0.
bool Run(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Mb(double bytes) { return bytes / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  using namespace orv::viewer;
  namespace fs = std::filesystem;
  const fs::path path = argc > 1 ? argv[1] : ORV_BENCH_DATA_DIR "/docx-pictures-200mb.docx";
  if (!fs::exists(path)) {
    std::printf("%s is missing: build the target docx_bench_data first (cmake --build --preset <preset> --target "
                "docx_bench_data)\n",
                path.c_str());
    return 1;
  }
  {
    std::ifstream warm(path, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    while (warm.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || warm.gcount() > 0) {
    }
  }

  orv::testing::TempDir cache;
  WordIndexPolicy policy;
  policy.IndexFolder = cache.path().string();
  auto start = Clock::now();
  auto document = DocxWindowedDocument::Open(path.string(), &policy, nullptr, {});
  const std::int32_t blocks = document->BlockCount();
  std::printf("%s: %.0f MB, %d blocks, opened in %.2f s\n", path.filename().c_str(), Mb(fs::file_size(path)), blocks,
              Seconds(start));

  // Windows full of anchored pictures, the whole document a few times over, and the ids they name in order of
  // first appearance.
  constexpr std::int32_t kWindow = 50;
  constexpr int kPasses = 5;
  std::vector<std::string> ids;
  std::set<std::string> seen;
  std::int64_t pictures = 0, html_bytes = 0;
  int windows = 0;
  double slowest = 0;
  start = Clock::now();
  for (int pass = 0; pass < kPasses; ++pass) {
    for (std::int32_t at = 0; at < blocks; at += kWindow) {
      const auto window_start = Clock::now();
      const auto rendered = document->RenderBlocks(at, kWindow);
      slowest = std::max(slowest, Seconds(window_start));
      ++windows;
      if (pass > 0) continue;
      for (const WordDocumentBlockHtml& block : rendered) {
        html_bytes += static_cast<std::int64_t>(block.Html.size());
        constexpr std::string_view kAttribute = "data-word-picture=\"";
        for (std::size_t p = block.Html.find(kAttribute); p != std::string::npos; p = block.Html.find(kAttribute, p)) {
          p += kAttribute.size();
          const std::string id = block.Html.substr(p, block.Html.find('"', p) - p);
          ++pictures;
          if (seen.insert(id).second) ids.push_back(id);
        }
      }
    }
  }
  const double render = Seconds(start);
  std::printf("render: %d passes of %d windows of %d blocks (%lld anchored pictures, %.1f MB of HTML a pass) in "
              "%.3f s: %.2f ms a window (slowest %.2f ms), %.0f pictures/s\n",
              kPasses, windows / kPasses, kWindow, static_cast<long long>(pictures),
              Mb(static_cast<double>(html_bytes)), render, 1000 * render / windows, 1000 * slowest,
              static_cast<double>(pictures) * kPasses / render);

  // The parts behind the ids, for unzip.
  const DocxDocumentParts::RelatedPartMap relationships = document->RelationshipsOf("word/document.xml");
  std::vector<std::string> parts;
  for (const std::string& id : ids) {
    const auto found = id.starts_with("m:") ? relationships.find(id.substr(2)) : relationships.end();
    if (found == relationships.end()) {
      std::printf("picture id %s names no relationship of the main document\n", id.c_str());
      return 1;
    }
    parts.push_back(found->second.second);
  }

  start = Clock::now();
  double bytes = 0;
  for (const std::string& id : ids) {
    const std::optional<WordDocumentPicture> picture = document->ReadPicture(id);
    if (!picture) {
      std::printf("ReadPicture(%s): none\n", id.c_str());
      return 1;
    }
    bytes += static_cast<double>(picture->Bytes.size());
  }
  const double ours = Seconds(start);
  std::printf("ReadPicture: %zu pictures, %.1f MB in %.3f s: %.0f MB/s\n", ids.size(), Mb(bytes), ours,
              Mb(bytes) / ours);

  if (!Run({"sh", "-c", "command -v unzip"})) {
    std::printf("unzip: skipped (not installed; scripts/bench installs it)\n");
    return 0;
  }
  std::vector<std::string> all = {"unzip", "-p", path.string()};
  all.insert(all.end(), parts.begin(), parts.end());
  start = Clock::now();
  if (!Run(all)) {
    std::printf("unzip -p of all parts: failed\n");
    return 1;
  }
  const double reference = Seconds(start);
  std::printf("unzip -p <file> <%zu parts>: %.3f s: %.0f MB/s\nratio ReadPicture / unzip rate = %.2f (goal: at "
              "least 1)\n",
              parts.size(), reference, Mb(bytes) / reference, reference / ours);

  start = Clock::now();
  for (const std::string& part : parts) {
    if (!Run({"unzip", "-p", path.string(), part})) {
      std::printf("unzip -p %s: failed\n", part.c_str());
      return 1;
    }
  }
  const double each = Seconds(start);
  std::printf("unzip -p <file> <part>, once per part: %.3f s: %.0f MB/s (ratio ReadPicture / this = %.2f)\n", each,
              Mb(bytes) / each, each / ours);
  return 0;
}
