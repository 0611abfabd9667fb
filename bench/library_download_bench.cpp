// library_download_bench: the library download's stages against the standard tools on the same data in one run,
// over the tests' TLS server on loopback:
//   - a generated asset (1 GiB by default) through SeforimLibraryResumableFileDownload against `curl -o`;
//   - its second half resumed against `curl -C -`;
//   - SeforimLibraryFileChecksum::Sha256Async of it against `openssl dgst -sha256` (OpenSSL's own digest, the
//     fast one: coreutils' sha256sum takes several times longer);
//   - SeforimLibraryArchiveExtractor::ExtractAsync of a generated library's archive against `zstd -d`.
// Rates are bytes per second; each ratio is ours / the tool's (higher is better, the goal is at least 0.8).
// curl, zstd and openssl come from scripts/bench (scripts/bench-packages.txt).
//
// ORV_BENCH_MIB (default 1024): the asset's size; ORV_BENCH_BOOKS (default 300) books of ORV_BENCH_LINES
// (default 1000) lines in the library.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "core/downloads/seforim_library_archive_extractor.h"
#include "core/downloads/seforim_library_download_resume_record.h"
#include "core/downloads/seforim_library_file_checksum.h"
#include "core/downloads/seforim_library_resumable_file_download.h"
#include "testing/library_release_fixture.h"
#include "testing/seforim_db_builder.h"

// POSIX leaves this declaration to the program. Passing it to posix_spawnp gives each tool this
// process's environment.
extern char** environ;

using namespace orv;
namespace fs = std::filesystem;

namespace {

// Unset, non-numeric, zero and negative values all give the fallback, so callers can rely on a
// positive result.
int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

// Benchmark functions receive only their State, so main passes inputs through these globals and
// must fill them before the run starts.
testing::LibraryReleaseWorld* g_world = nullptr;
downloads::SeforimLibraryReleaseAsset g_asset;
std::int64_t g_size = 0;
// These files carry state between benchmarks: the completed g_part is later cut in half for the
// resume and then hashed, and curl's resume reuses g_curl_out.
fs::path g_part, g_record, g_curl_out, g_archive, g_extracted;
// Size of the compressed file, so both extraction rates count archive bytes read, not database
// bytes written.
std::int64_t g_archive_size = 0;
constexpr const char* kTag = "bench";
// The inner quotes belong to the value, since an HTTP entity tag is a quoted string. The server
// route and the resume record share this constant so that they agree.
constexpr const char* kETag = "\"bench\"";

// Runs a tool with an argument vector (no shell), its output discarded; aborts when it fails.
void RunTool(std::vector<std::string> args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output is redirected; the tool's error messages still reach the terminal.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which must stay unchanged until the spawn. The list
  // has to end with a null pointer.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp searches PATH and returns an error number directly, zero meaning success.
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s (scripts/bench installs it)\n", argv[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  // A tool killed by a signal has no exit code, so WIFEXITED is tested first and that case also
  // counts as failure.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0]);
    std::exit(1);
  }
}

// Puts the shared options first, then extra, then the URL. With -f an HTTP error becomes a failing
// exit code, so RunTool stops instead of timing an error page; --noproxy keeps the loopback
// request away from any configured proxy.
std::vector<std::string> Curl(std::vector<std::string> extra) {
  std::vector<std::string> args = {"curl", "-s", "-S", "-f", "--noproxy", "*", "--cacert", g_world->feed.CaFile().string()};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(g_asset.DownloadUrl);
  return args;
}

// The file must already exist, otherwise truncate fails and the run aborts.
void Truncate(const fs::path& p, std::int64_t length) {
  if (::truncate(p.c_str(), length) != 0) std::abort();
}

// Built on the first call and then reused, so g_world has to be set before any benchmark calls it.
const downloads::SeforimLibraryResumableFileDownload& Downloader() {
  static const downloads::SeforimLibraryResumableFileDownload d(g_world->http);
  return d;
}

void BM_OursDownload(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(g_part);
    // The record goes together with the partial file, so every iteration fetches the asset from
    // its first byte.
    fs::remove(g_record);
    state.ResumeTiming();
    Downloader().DownloadAsync(kTag, g_asset, g_part, g_record, nullptr, {});
  }
  // Items are bytes here, which makes the reported items per second a byte rate.
  state.SetItemsProcessed(state.iterations() * g_size);
}

void BM_CurlDownload(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(g_curl_out);
    state.ResumeTiming();
    RunTool(Curl({"-o", g_curl_out.string()}));
  }
  state.SetItemsProcessed(state.iterations() * g_size);
}

void BM_OursResumeSecondHalf(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // Relies on the full file left by the download benchmark or by the previous iteration.
    Truncate(g_part, g_size / 2);
    // Written anew for each iteration with the tag, name, size and entity tag of the asset being
    // served, so that it describes the truncated file.
    downloads::SeforimLibraryDownloadResumeRecord{kTag, g_asset.Name, g_size, std::nullopt, kETag}.Save(g_record);
    state.ResumeTiming();
    Downloader().DownloadAsync(kTag, g_asset, g_part, g_record, nullptr, {});
  }
  // Counts just the bytes past the cut: 512 MiB per iteration for a 1 GiB asset.
  state.SetItemsProcessed(state.iterations() * (g_size - g_size / 2));
}

void BM_CurlResumeSecondHalf(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Truncate(g_curl_out, g_size / 2);
    state.ResumeTiming();
    // "-C -" makes curl take the resume offset from the current length of its output file.
    RunTool(Curl({"-C", "-", "-o", g_curl_out.string()}));
  }
  state.SetItemsProcessed(state.iterations() * (g_size - g_size / 2));
}

void BM_OursSha256(benchmark::State& state) {
  for (auto _ : state) {
    // DoNotOptimize keeps the otherwise unused result alive. The resume benchmark has made g_part
    // whole again by now.
    benchmark::DoNotOptimize(downloads::SeforimLibraryFileChecksum::Sha256Async(g_part, [](auto, auto) {}, {}));
  }
  state.SetItemsProcessed(state.iterations() * g_size);
}

void BM_OpensslSha256(benchmark::State& state) {
  for (auto _ : state) RunTool({"openssl", "dgst", "-sha256", g_part.string()});
  state.SetItemsProcessed(state.iterations() * g_size);
}

void BM_OursExtract(benchmark::State& state) {
  for (auto _ : state) downloads::SeforimLibraryArchiveExtractor::ExtractAsync(g_archive, g_extracted, nullptr, {});
  state.SetItemsProcessed(state.iterations() * g_archive_size);
}

void BM_ZstdDecompress(benchmark::State& state) {
  // -f lets zstd overwrite the output left by an earlier iteration or by the other extractor,
  // which writes to the same path.
  for (auto _ : state) RunTool({"zstd", "-d", "-q", "-f", g_archive.string(), "-o", g_extracted.string()});
  state.SetItemsProcessed(state.iterations() * g_archive_size);
}

// Registration order is run order, and the resume and hash benchmarks need the files of the
// downloads before them. Real time is used because the tools work in child processes, whose CPU
// time is not counted here.
BENCHMARK(BM_OursDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OursResumeSecondHalf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlResumeSecondHalf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OursSha256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OpensslSha256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OursExtract)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ZstdDecompress)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  // Lives until main returns, as the globals and the server route depend on it during the run.
  testing::LibraryReleaseWorld world;
  g_world = &world;
  // The cast comes before the shift because 2048 << 20 would already overflow a 32-bit int. The
  // default 1024 gives 1,073,741,824 bytes.
  g_size = static_cast<std::int64_t>(EnvInt("ORV_BENCH_MIB", 1024)) << 20;
  std::fprintf(stderr, "generating a %lld MiB asset...\n", static_cast<long long>(g_size >> 20));
  {
    std::string body(static_cast<std::size_t>(g_size), '\0');
    // A fixed seed produces the same asset on every run.
    std::mt19937_64 random(11);
    // Fills eight bytes per step; the size is a whole number of MiB, so no tail is left over.
    for (std::size_t i = 0; i + 8 <= body.size(); i += 8) {
      const std::uint64_t v = random();
      std::memcpy(body.data() + i, &v, 8);
    }
    testing::FeedResponse serving;
    // Moved, not copied, to avoid holding a second asset-sized buffer.
    serving.body = std::move(body);
    // Both resume benchmarks ask for the second half alone, which needs a server that answers byte
    // ranges.
    serving.ranges = true;
    serving.etag = kETag;
    world.feed.Route("/bench/asset.bin", std::move(serving));
  }
  g_asset = {"asset.bin", g_size, world.feed.BaseUrl() + "/bench/asset.bin", std::nullopt};
  g_part = world.dir / "asset.part";
  g_record = world.dir / "asset.part.json";
  g_curl_out = world.dir / "asset.curl";

  const int books = EnvInt("ORV_BENCH_BOOKS", 300), lines = EnvInt("ORV_BENCH_LINES", 1000);
  std::fprintf(stderr, "generating a library of %d books of %d lines...\n", books, lines);
  const fs::path db = world.dir / "library.db";
  testing::SeforimDbBuilder::WriteLargeLibrary(db, {books, lines, testing::SeforimDbVariant::Modern, 1});
  g_archive = world.dir / "library.db.zst";
  // The zstd tool makes the archive, and both extractors then read this one file.
  RunTool({"zstd", "-q", "-f", "-3", db.string(), "-o", g_archive.string()});
  // Valid only after RunTool has returned, since it waits for zstd to finish writing.
  g_archive_size = static_cast<std::int64_t>(fs::file_size(g_archive));
  g_extracted = world.dir / "library.extracted";

  // Each pair puts ours first and the tool second, and the strings must match the registered
  // function names.
  return bench::RunAndPrintRatios(argc, argv,
                                  {{"BM_OursDownload", "BM_CurlDownload"},
                                   {"BM_OursResumeSecondHalf", "BM_CurlResumeSecondHalf"},
                                   {"BM_OursSha256", "BM_OpensslSha256"},
                                   {"BM_OursExtract", "BM_ZstdDecompress"}});
}
