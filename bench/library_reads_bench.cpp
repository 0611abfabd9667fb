// "getLinesPaged" lines per second through the real pipe server (request, query, decode, encode,
// response, client decode), against a bare sqlite3 loop that reads and decodes the same rows of the
// same generated library in the same run (a prepared statement and the same zstd dictionaries).
//
// The library is generated at start: ORV_BENCH_BOOKS books (default 1000) of ORV_BENCH_LINES lines
// (default 1500); pages of ORV_BENCH_PAGE lines (default 500).
#include <sqlite3.h>
#include <unistd.h>
#include <zstd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bench/bench_ratio.h"
#include "core/library/seforim_db_queries.h"
#include "core/library/sqlite_connection_factory.h"
#include "platform/local_socket.h"
#include "schema/library_records.h"
#include "service/dispatcher.h"
#include "service/library_ops.h"
#include "service/pipe_server.h"
#include "testing/rpc_client.h"
#include "testing/seforim_db_builder.h"
#include "testing/temp_dir.h"

using namespace orv;

namespace {

// Only a positive number replaces the fallback. Page depends on this, because it divides by the
// page size and the book count.
int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

// Set once by main before the benchmarks run; the code below only reads them.
std::string g_pipe, g_db;
int g_books = 0, g_lines = 0, g_page = 0;

// The page asked for by iteration i: books and offsets walk the whole library.
std::pair<int, int> Page(std::int64_t i) {
  // Whole pages only: 1500 lines in pages of 500 give 3, and 1600 lines also give 3, leaving the
  // last 100 unread. The minimum of 1 avoids a division by zero when a page is larger than a book.
  const int pages_per_book = std::max(1, g_lines / g_page);
  // Book ids start at 1. With 3 pages per book, i = 4 gives book 2 and offset 500; after the last
  // book the walk wraps to book 1.
  const int book = 1 + static_cast<int>((i / pages_per_book) % g_books);
  const int offset = static_cast<int>(i % pages_per_book) * g_page;
  return {book, offset};
}

void BM_GetLinesPagedThroughSocket(benchmark::State& state) {
  // Created outside the loop, so its construction is not timed.
  testing::RpcClient client(g_pipe);
  std::int64_t i = 0, lines = 0;
  for (auto _ : state) {
    const auto [book, offset] = Page(i++);
    const auto rows = testing::RpcClient::ResultOf<schema::LinesResult>(
                          client.Call("getLinesPaged", schema::LinesPagedArgs{book, g_page, offset, 0}))
                          .Rows;
    // Counts the rows actually returned, so a short page does not inflate the rate.
    lines += static_cast<std::int64_t>(rows.size());
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetItemsProcessed(lines);
}

// The same reads without the socket (the queries object in-process), to tell transport from query.
library::SeforimDbQueries* g_queries = nullptr;
// Uses the query object that also serves the socket requests, with the same page sequence and
// arguments, so the two results differ by the transport and encoding work.
void BM_GetLinesPagedInProcess(benchmark::State& state) {
  std::int64_t i = 0, lines = 0;
  for (auto _ : state) {
    const auto [book, offset] = Page(i++);
    const auto rows = g_queries->GetLinesPaged(book, g_page, offset, 0);
    lines += static_cast<std::int64_t>(rows.size());
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetItemsProcessed(lines);
}

// The least any reader of these rows must do: step a prepared statement and decode each content.
void BM_BareSqliteLoopReference(benchmark::State& state) {
  sqlite3* db = nullptr;
  // A separate read-only connection, independent of the service's own.
  sqlite3_open_v2(g_db.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  // Keyed by dictionary id, because a zstd frame names the dictionary it needs by that id.
  std::map<unsigned, ZSTD_DDict*> dicts;
  {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT dict FROM zstd_dict", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      const void* p = sqlite3_column_blob(st, 0);
      const int n = sqlite3_column_bytes(st, 0);
      // ZSTD_createDDict copies the bytes, which matters because the blob pointer is invalid after
      // the next step.
      ZSTD_DDict* d = ZSTD_createDDict(p, static_cast<std::size_t>(n));
      dicts[ZSTD_getDictID_fromDDict(d)] = d;
    }
    sqlite3_finalize(st);
  }
  // One context serves all frames, sparing an allocation per line.
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  sqlite3_stmt* st = nullptr;
  // The LEFT JOIN keeps lines that have no content row; their content reads as NULL and stays an
  // empty string.
  sqlite3_prepare_v2(db,
                     "SELECT l.id, l.lineIndex, c.content FROM line l LEFT JOIN line_content c ON c.id = l.id "
                     "WHERE l.bookId = ?1 ORDER BY l.lineIndex LIMIT ?2 OFFSET ?3",
                     -1, &st, nullptr);
  // Holds 1 MiB of decoded text per line. A larger frame makes zstd report an error instead of
  // writing past the end.
  std::vector<char> buffer(1 << 20);
  std::int64_t i = 0, lines = 0;
  for (auto _ : state) {
    const auto [book, offset] = Page(i++);
    sqlite3_bind_int(st, 1, book);
    sqlite3_bind_int(st, 2, g_page);
    sqlite3_bind_int(st, 3, offset);
    std::vector<schema::LineRow> rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
      schema::LineRow r;
      r.Id = sqlite3_column_int(st, 0);
      r.LineIndex = sqlite3_column_int(st, 1);
      // Content may be a compressed blob or plain text, so the stored type is checked before any
      // column call that could convert it.
      if (sqlite3_column_type(st, 2) == SQLITE_BLOB) {
        const void* p = sqlite3_column_blob(st, 2);
        const auto n = static_cast<std::size_t>(sqlite3_column_bytes(st, 2));
        // Yields 0 when the frame names no dictionary. Looking up an unknown id in dicts inserts a
        // null entry, which ZSTD_freeDDict accepts during cleanup.
        const unsigned id = ZSTD_getDictID_fromFrame(p, n);
        const std::size_t out = ZSTD_decompress_usingDDict(dctx, buffer.data(), buffer.size(), p, n, dicts[id]);
        // On a decoding error the row is still kept and counted, with empty content.
        if (!ZSTD_isError(out)) r.Content.assign(buffer.data(), out);
      } else if (const auto* t = sqlite3_column_text(st, 2)) {
        r.Content.assign(reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_column_bytes(st, 2)));
      }
      rows.push_back(std::move(r));
    }
    // The statement must be reset before the next iteration can bind new values.
    sqlite3_reset(st);
    lines += static_cast<std::int64_t>(rows.size());
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetItemsProcessed(lines);
  sqlite3_finalize(st);
  ZSTD_freeDCtx(dctx);
  for (auto& [id, d] : dicts) ZSTD_freeDDict(d);
  sqlite3_close(db);
}

// The library picks the iteration count to fill three seconds and may call the function several
// times while doing so; each call starts again at page 0.
BENCHMARK(BM_GetLinesPagedThroughSocket)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_GetLinesPagedInProcess)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_BareSqliteLoopReference)->MinTime(3.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  library::SqliteConnectionFactory::ConfigureProcess();  // as the service starts
  g_books = EnvInt("ORV_BENCH_BOOKS", 1000);
  g_lines = EnvInt("ORV_BENCH_LINES", 1500);
  g_page = EnvInt("ORV_BENCH_PAGE", 500);
  testing::TempDir dir;
  g_db = (dir / "seforim.db").string();
  {
    // Generation time is only printed; it does not enter the rates.
    const auto start = std::chrono::steady_clock::now();
    testing::SeforimDbBuilder::LargeLibraryOptions o;
    o.Books = g_books;
    o.LinesPerBook = g_lines;
    testing::SeforimDbBuilder::WriteLargeLibrary(g_db, o);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("library: %d books x %d lines generated in %.1f s; pages of %d lines\n", g_books, g_lines, s, g_page);
  }

  // The process id keeps simultaneous runs from sharing a socket name.
  g_pipe = "orv-bench-lib-" + std::to_string(getpid());
  // Set before the server is built, because the server gets no name as an argument while the
  // clients are given g_pipe. The final 1 replaces an inherited value.
  setenv("ORV_PIPE_NAME", g_pipe.c_str(), 1);
  service::ApplicationLifetime lifetime;
  auto ops = std::make_shared<service::OperationTable>();
  auto facade = std::make_shared<service::SeforimDbService>(std::make_unique<library::SeforimDbQueries>(g_db));
  // A plain pointer into the facade, valid because main holds the facade until after the run.
  g_queries = &facade->Queries();
  service::RegisterLibraryOps(*ops, facade);
  auto dispatcher = std::make_shared<const service::Dispatcher>(ops);
  service::PipeServer server(dispatcher, lifetime, std::make_shared<platform::PeerAccessPolicy>());
  // Declared after the server, so it is destroyed first: the jthread destructor joins the thread
  // before the server it uses goes away.
  std::jthread server_thread([&](std::stop_token stop) { server.Execute(stop); });
  // Without this wait the first benchmark call could arrive before the thread is listening.
  testing::RpcClient(g_pipe).WaitUntilListening();

  // Both pairs share one reference: the first ratio covers the full round trip, the second the
  // query alone, and the gap between them is the cost of transport.
  const int rc =
      bench::RunAndPrintRatios(argc, argv, {{"BM_GetLinesPagedThroughSocket", "BM_BareSqliteLoopReference"},
                                   {"BM_GetLinesPagedInProcess", "BM_BareSqliteLoopReference"}});
  // Asks Execute to end; the join follows when main's locals are destroyed.
  server_thread.request_stop();
  return rc;
}
