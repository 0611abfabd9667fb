// hebrewbooks_download_bench: a HebrewBooks scan fetched by HebrewBooksDownloader::AcquireAsync into the cache
// against `curl -o` of the same URL, in the same run, over the tests' TLS server on loopback. The body is a
// generated PDF (256 MiB by default). Rates are bytes per second; the ratio is ours / curl's (higher is better,
// the goal is at least 0.8). curl comes from scripts/bench (scripts/bench-packages.txt).
//
// ORV_BENCH_MIB (default 256): the PDF's size.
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
#include "core/downloads/hebrewbooks/hebrew_books_downloader.h"
#include "testing/temp_dir.h"
#include "testing/tls_feed_server.h"

extern char** environ;

using namespace orv;
namespace fs = std::filesystem;

namespace {

constexpr const char* kBook = "4242";

testing::TlsFeedServer* g_feed = nullptr;
downloads::HebrewBooksDownloader* g_downloader = nullptr;
std::int64_t g_size = 0;
fs::path g_cached, g_curl_out;

// curl with an argument vector (no shell), its output discarded; exits when it fails.
void Curl(const fs::path& out) {
  std::vector<std::string> args = {"curl", "-s", "-S", "-f", "--noproxy", "*", "--cacert", g_feed->CaFile().string(),
                                   "-o", out.string(), g_feed->BaseUrl() + "/downloadhandler.ashx?req=" + kBook};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start curl (scripts/bench installs it)\n");
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "curl failed\n");
    std::exit(1);
  }
}

void BM_OursAcquire(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(g_cached);
    state.ResumeTiming();
    const auto r = g_downloader->AcquireAsync(kBook, "", true, {});
    if (!r.Path) {
      std::fprintf(stderr, "download failed: %s\n", r.Detail.value_or("").c_str());
      std::exit(1);
    }
  }
  state.SetItemsProcessed(state.iterations() * g_size);
}

void BM_CurlDownload(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(g_curl_out);
    state.ResumeTiming();
    Curl(g_curl_out);
  }
  state.SetItemsProcessed(state.iterations() * g_size);
}

BENCHMARK(BM_OursAcquire)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  testing::TempDir dir;
  testing::TlsFeedServer feed(dir.path());
  g_feed = &feed;
  const char* mib = std::getenv("ORV_BENCH_MIB");
  g_size = static_cast<std::int64_t>(mib && std::atoi(mib) > 0 ? std::atoi(mib) : 256) << 20;
  std::fprintf(stderr, "generating a %lld MiB PDF...\n", static_cast<long long>(g_size >> 20));
  {
    std::string body(static_cast<std::size_t>(g_size), '\0');
    std::mt19937_64 random(7);
    for (std::size_t i = 0; i + 8 <= body.size(); i += 8) {
      const std::uint64_t v = random();
      std::memcpy(body.data() + i, &v, 8);
    }
    std::memcpy(body.data(), "%PDF-1.7\n", 9);
    testing::FeedResponse serving;
    serving.body = std::move(body);
    serving.content_type = "application/pdf";
    feed.Route(std::string("/downloadhandler.ashx?req=") + kBook, std::move(serving));
  }
  downloads::HebrewBooksDownloaderOptions options;
  options.cache_folder = dir / "hb-cache";
  options.sources = downloads::HebrewBooksDownloadSources({}, {feed.BaseUrl(), feed.CaFile(), nullptr});
  downloads::HebrewBooksDownloader downloader(std::make_shared<const platform::HttpClient>(), std::move(options));
  g_downloader = &downloader;
  g_cached = dir / "hb-cache" / (std::string(kBook) + ".pdf");
  g_curl_out = dir / "curl.pdf";
  return bench::RunAndPrintRatios(argc, argv, {{"BM_OursAcquire", "BM_CurlDownload"}});
}
