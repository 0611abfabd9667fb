// Over the generated 200 MB text-heavy package (target docx_bench_data): the cursor's inflation of
// word/document.xml with 2 MiB checkpoints against `unzip -p <file> word/document.xml > /dev/null` on the same
// file, as MB/s and a ratio (goal: at least 0.7 of unzip's rate), and the time of part-name resolution with the
// theme and settings loaded. unzip is a benchmark-only package (scripts/bench-packages.txt): without it the
// reference is reported as skipped.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "viewer/core/word_document_file_stream.h"
#include "viewer/docx/docx_entry_inflation.h"
#include "viewer/docx/docx_package_part_names.h"
#include "viewer/docx/docx_zip_reader.h"
#include "viewer/docx_html/docx_compatibility_settings.h"
#include "viewer/docx_html/docx_theme.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orv::viewer;
  const std::filesystem::path path = argc > 1 ? argv[1] : ORV_BENCH_DATA_DIR "/docx-text-200mb.docx";
  if (!std::filesystem::exists(path)) {
    std::printf("%s is missing: build the target docx_bench_data first (cmake --build --preset <preset> --target "
                "docx_bench_data)\n",
                path.c_str());
    return 1;
  }
  WordDocumentFileStream stream(path.string());

  auto start = std::chrono::steady_clock::now();
  const DocxPackagePartNames names = DocxPackagePartNames::Resolve(stream);
  const DocxZipReader reader(stream);
  const auto settings = reader.LoadPart(names.Settings);
  const auto theme_part = reader.LoadPart(names.Theme);
  const DocxTheme theme(theme_part ? theme_part->Root() : nullptr, settings ? settings->Root() : nullptr);
  const DocxCompatibilitySettings compatibility(settings ? settings->Root() : nullptr);
  const double open_seconds = Seconds(start);
  std::printf("part names + theme + settings: %.2f ms (mode %d, minor font %s)\n", open_seconds * 1000,
              compatibility.CompatibilityMode(), theme.FontFor("minorHAnsi").value_or("-").c_str());

  const auto entry = reader.Find(names.Document);
  if (!entry) {
    std::printf("%s has no %s\n", path.c_str(), names.Document.c_str());
    return 1;
  }
  const double megabytes = entry->UncompressedSize / 1e6;
  start = std::chrono::steady_clock::now();
  DocxEntryInflationCursor cursor(stream, *entry, DocxEntryInflationCursor::kCheckpointSpacing);
  while (cursor.ReadNextChunk() != 0) {
  }
  const double ours = megabytes / Seconds(start);
  std::printf("cursor inflation: %.1f MB/s over %.0f MB, %zu checkpoints\n", ours, megabytes,
              cursor.Checkpoints()->size());

  if (std::system("command -v unzip >/dev/null 2>&1") != 0) {
    std::printf("unzip: skipped (not installed; scripts/bench installs it)\n");
    return 0;
  }
  const std::string command = "unzip -p '" + path.string() + "' " + names.Document + " > /dev/null";
  start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) {
    std::printf("unzip: failed\n");
    return 1;
  }
  const double reference = megabytes / Seconds(start);
  std::printf("unzip -p: %.1f MB/s\nratio cursor / unzip = %.3f (goal: at least 0.7)\n", reference, ours / reference);
  return 0;
}
