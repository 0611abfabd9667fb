// The document renderer of "openLocalFile" with the office-suite converter against the same
// `soffice --headless --convert-to pdf` command run directly, on generated .docx, .doc and .odt sources of some
// 300 paragraphs. Each conversion of ours is a cache miss (the source's write time moves on before it), so it pays
// for the gate, the conversion thread, the part file and its rename, and the eviction; both sides start the suite
// with a fresh profile, and the two run alternately (the machine's load may change during a run). Prints the ratio
// of the rates: ours / soffice at 0.95 or more means an overhead under 5 %.
// "hit/<type>" is a cache hit of an unchanged source (goal: under 1 ms).
// soffice comes from scripts/bench (libreoffice-writer-nogui in scripts/bench-packages.txt).
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/utf.h"
#include "bench/bench_ratio.h"
#include "platform/child_process.h"
#include "testing/doc/doc_writer.h"
#include "testing/docx_package_builder.h"
#include "testing/odt_package_builder.h"
#include "testing/temp_dir.h"
#include "word/office_suite_converter.h"
#include "word/word_document_renderer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using orv::word::WordDocumentRenderer;

constexpr int kParagraphs = 300;
constexpr int kRounds = 4;  // conversions per side and type
const char* const kText = "\u05D1\u05E8\u05D0\u05E9\u05D9\u05EA \u05D1\u05E8\u05D0 \u05D0\u05DC\u05D4\u05D9\u05DD "
                          "\u05D0\u05EA \u05D4\u05E9\u05DE\u05D9\u05DD \u05D5\u05D0\u05EA \u05D4\u05D0\u05E8\u05E5 ";

struct Setup {
  orv::testing::TempDir dir;
  std::string soffice;
  std::unique_ptr<WordDocumentRenderer> renderer;
  long stamp = 0;  // seconds added to the sources' write time, one per conversion
};
Setup* g_setup = nullptr;

fs::path Source(const std::string& type) { return g_setup->dir / ("book." + type); }

void WriteSources() {
  orv::testing::DocxPackageBuilder docx;
  orv::testing::DocWriter doc;
  std::string odt_body;
  for (int i = 0; i < kParagraphs; ++i) {
    std::string text;
    for (int j = 0; j < 4; ++j) text += kText;
    text += std::to_string(i);
    if (i % 50 == 0) {
      docx.Heading("\u05E4\u05E8\u05E7 " + std::to_string(i / 50 + 1), 1);
    }
    docx.Paragraph(text);
    doc.AddParagraph(orv::base::Utf8ToUtf16(text));
    odt_body += "<text:p>" + text + "</text:p>";
  }
  docx.Table({{"a", "b", "c"}, {"1", "2", "3"}});
  docx.Styles(orv::testing::DocxPackageBuilder::DefaultStyles());
  // The suite recognises a package by its content types.
  docx.Part("[Content_Types].xml",
            orv::testing::DocxPackageBuilder::ContentTypes({"word/document.xml", "word/styles.xml"}));
  docx.WriteTo(Source("docx"));
  doc.WriteFile(Source("doc"));
  orv::testing::OdtPackageBuilder odt;
  odt.Body = odt_body;
  odt.Manifest = std::vector<orv::testing::OdtManifestEntry>{{"/", "application/vnd.oasis.opendocument.text"},
                                                            {"content.xml", "text/xml"},
                                                            {"styles.xml", "text/xml"},
                                                            {"meta.xml", "text/xml"}};
  odt.BuildTo(Source("odt"));
}

// A new write time, so that the next render is a cache miss.
void Bump(const fs::path& source) {
  const timespec t{static_cast<time_t>(1'700'000'000 + ++g_setup->stamp), 0};
  const timespec times[2] = {t, t};
  if (utimensat(AT_FDCWD, source.c_str(), times, 0) != 0) std::abort();
}

// The reference: soffice started directly (posix_spawnp, an argument vector) and waited for.
void RunSofficeDirectly(const fs::path& source, const fs::path& run) {
  fs::create_directories(run / "profile");
  fs::create_directories(run / "out");
  std::vector<std::string> args = {g_setup->soffice, "--headless", "--norestore", "--nologo", "--nolockcheck",
                                   "-env:UserInstallation=file://" + (run / "profile").string(), "--convert-to", "pdf",
                                   "--outdir", (run / "out").string(), source.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !fs::exists(run / "out" / (source.stem().string() + ".pdf"))) {
    std::fprintf(stderr, "word_render_bench: soffice failed on %s\n", source.c_str());
    std::abort();
  }
  fs::remove_all(run);
}

// One conversion of ours (a cache miss) and one direct run, alternately, so that a change in the machine's load
// falls on both sides alike; each side's benchmark then reports its own runs' times.
struct Rounds {
  std::vector<double> ours, direct;  // seconds
  bool failed = false;
};
std::map<std::string, Rounds> g_rounds;

const Rounds& MeasuredRounds(const std::string& type) {
  auto [it, fresh] = g_rounds.try_emplace(type);
  if (!fresh) return it->second;
  const fs::path source = Source(type);
  auto seconds = [](auto f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  for (int round = 0; round < kRounds; ++round) {
    auto ours = [&] {
      Bump(source);
      if (g_setup->renderer->RenderAsync(source.string(), std::stop_token()).is_html) it->second.failed = true;
    };
    auto direct = [&] { RunSofficeDirectly(source, g_setup->dir / "direct" / std::to_string(round)); };
    if (round % 2 == 0) {
      it->second.ours.push_back(seconds(ours));
      it->second.direct.push_back(seconds(direct));
    } else {
      it->second.direct.push_back(seconds(direct));
      it->second.ours.push_back(seconds(ours));
    }
  }
  return it->second;
}

void Report(benchmark::State& state, const std::string& type, bool ours) {
  const Rounds& rounds = MeasuredRounds(type);
  if (rounds.failed) {
    state.SkipWithError("the office suite did not convert the source");
    return;
  }
  std::size_t i = 0;
  for (auto _ : state) state.SetIterationTime((ours ? rounds.ours : rounds.direct).at(i++));
  state.SetItemsProcessed(state.iterations());
}

void Hit(benchmark::State& state, const std::string& type) {
  const std::string source = Source(type).string();
  g_setup->renderer->RenderAsync(source, std::stop_token());  // converted once, outside the timing
  for (auto _ : state) benchmark::DoNotOptimize(g_setup->renderer->RenderAsync(source, std::stop_token()));
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  const auto soffice = orv::platform::ChildProcess::FindOnPath("soffice");
  if (!soffice) {
    std::printf("word_render_bench: soffice is not installed (scripts/bench installs libreoffice-writer-nogui)\n");
    return 0;
  }
  Setup setup;
  g_setup = &setup;
  setup.soffice = *soffice;
  WriteSources();
  orv::word::WordDocumentRendererOptions options;
  const fs::path work = setup.dir / "office";
  options.converter = {"the office suite", [program = *soffice, work](const fs::path& source, const fs::path& part,
                                                                      std::stop_token stop) {
                         orv::word::OfficeSuiteConverter(program, work).Convert(source, part, stop);
                       }};
  setup.renderer = std::make_unique<WordDocumentRenderer>(
      setup.dir / "convert-cache", false,
      [](orv::word::WordDocumentRenderLogLevel level, const std::string& text, const std::exception* error) {
        if (level == orv::word::WordDocumentRenderLogLevel::Warning) {
          std::fprintf(stderr, "%s%s%s\n", text.c_str(), error ? ": " : "", error ? error->what() : "");
        }
      },
      std::move(options));
  // Loads the suite's files into the page cache before anything is timed.
  RunSofficeDirectly(Source("odt"), setup.dir / "warm-up");

  std::vector<std::pair<std::string, std::string>> pairs;
  for (const std::string type : {"docx", "doc", "odt"}) {
    for (const bool ours : {true, false}) {
      benchmark::RegisterBenchmark(((ours ? "ours/" : "soffice/") + type).c_str(), Report, type, ours)
          ->Iterations(kRounds)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark(("hit/" + type).c_str(), Hit, type)->UseRealTime()->Unit(benchmark::kMicrosecond);
    pairs.emplace_back("ours/" + type, "soffice/" + type);
  }
  const int rc = orv::bench::RunAndPrintRatios(argc, argv, pairs);
  setup.renderer.reset();
  g_setup = nullptr;
  return rc;
}
