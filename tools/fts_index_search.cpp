// fts-index search: runs one full-text query against an index folder and prints its plan, the stages as they are
// reached and the hits in library order with their snippet windows.
//
//   fts-index search --index <folder> [--db <library>] [--limit N] [--placement] "<query>"
//
// Without --db the library is the one the service would use. The hit texts come from the library; the index alone
// only knows positions and terms.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/utf.h"
#include "core/fulltext/seforim_db_fts_corpus.h"
#include "core/library/seforim_db_path_resolver.h"
#include "search/fts5_index.h"
#include "search/fts5_search_engine.h"
#include "search/pair_phrase_candidates.h"

namespace {

namespace fs = std::filesystem;
using orv::search::Fts5SearchEngine;
using Clock = std::chrono::steady_clock;

// Parses the command line, checks the index folder and the library file, then builds one engine
// and uses it twice: Plan for the printed groups, Search for the hits. Hits are pulled one by one
// into a single result object, and Snippet turns each into bracketed text. Bad arguments return 2,
// a missing index or library or an exception returns 1, and a finished search returns 0.
// Diagnostics go to stderr, so stdout holds only the report.
int SearchUsage() {
  std::fprintf(stderr,
               "usage: fts-index search --index <folder> [--db <library>] [--limit N] [--placement] \"<query>\"\n");
  return 2;
}

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The window of the hit's HTML with the query's occurrences in brackets.
std::string Snippet(const orv::search::SearchResult& hit) {
  const auto window = Fts5SearchEngine::LocateSnippetWindow(&hit, true, 6);
  // The window's offsets count UTF-16 units, so the HTML is converted before it is cut and
  // converted back at the end.
  const std::u16string html = orv::base::Utf8ToUtf16(hit.Content);
  // An empty window gives the start of the content instead, without brackets or ellipses.
  if (window.End <= window.Start) return hit.Content.substr(0, 200);
  std::u16string out;
  if (window.ClippedStart) out += u"…";
  // Everything before this position is already in the output or lies outside the window.
  int32_t at = window.Start;
  // Marks come in threes: start, length and a value not used here. The bound stops at an
  // incomplete triple: with 7 entries only those at 0 and 3 are read.
  for (size_t i = 0; i + 2 < window.Marks.size(); i += 3) {
    const int32_t start = window.Marks[i], length = window.Marks[i + 1];
    // A mark that starts inside text already copied is dropped, which also keeps the length below
    // from going negative. After a mark at 12 of length 4, at is 16, so a mark at 14 is skipped.
    if (start < at) continue;
    out += html.substr(static_cast<size_t>(at), static_cast<size_t>(start - at));
    out += u"[" + html.substr(static_cast<size_t>(start), static_cast<size_t>(length)) + u"]";
    at = start + length;
  }
  if (at < window.End) out += html.substr(static_cast<size_t>(at), static_cast<size_t>(window.End - at));
  if (window.ClippedEnd) out += u"…";
  return orv::base::Utf16ToUtf8(out);
}

}  // namespace

// Called by fts_index_main.cpp for "fts-index search ...".
int RunFtsIndexSearch(int argc, char** argv);

int RunFtsIndexSearch(int argc, char** argv) {
  fs::path index;
  std::string db;
  std::string query;
  // Kept apart from the query text, so that an empty query given as "" still counts as given.
  bool have_query = false;
  Fts5SearchEngine::SearchOptions options;
  // argv[1] is the subcommand, so the options start at 2.
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--placement") {
      options.WithPlacement = true;
    } else if (arg == "--index" || arg == "--db" || arg == "--limit") {
      if (i + 1 >= argc) return SearchUsage();
      const std::string_view value = argv[++i];
      if (arg == "--index") {
        index = value;
      } else if (arg == "--db") {
        db = value;
      } else {
        // The number must use up the whole argument: "10x" stops before the x and is refused,
        // while "0" parses but fails the lower bound.
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), options.Limit);
        if (ec != std::errc() || end != value.data() + value.size() || options.Limit < 1) {
          std::fprintf(stderr, "fts-index: --limit needs a whole number of at least 1\n");
          return 2;
        }
      }
    } else if (!have_query) {
      query = arg;
      have_query = true;
    } else {
      // A second free argument is refused, so a query of several words must be quoted.
      return SearchUsage();
    }
  }
  if (index.empty() || !have_query) return SearchUsage();
  if (!orv::base::IsValidUtf8(query)) {
    std::fprintf(stderr, "fts-index: the query is not valid UTF-8\n");
    return 2;
  }
  std::error_code ec;
  // The error_code form keeps a file system error from throwing outside the try block below; it
  // reads as a missing index.
  if (!fs::exists(index / orv::search::Fts5Index::kLinesFileName, ec)) {
    std::fprintf(stderr, "fts-index: no line index in %s\n", index.c_str());
    return 1;
  }
  if (db.empty()) {
    const auto location = orv::library::SeforimDbPathResolver::Resolve();
    if (!location.Path) {
      std::fprintf(stderr, "fts-index: no library found; name one with --db\n");
      return 1;
    }
    db = *location.Path;
  }
  // Checks a path from --db and a resolved one alike.
  if (!fs::is_regular_file(db, ec)) {
    std::fprintf(stderr, "fts-index: no library database at %s\n", db.c_str());
    return 1;
  }

  try {
    const auto start = Clock::now();
    // The engine takes a factory, and each call makes a new corpus. The path is captured by copy,
    // so the factory does not depend on the local variable.
    Fts5SearchEngine engine(index, [db] { return std::make_unique<orv::fulltext::SeforimDbFtsCorpus>(db); });
    std::printf("index: %zu term dictionaries; opened in %.1f ms\n", engine.DictionaryCount(),
                MillisecondsSince(start));

    // The plan on its own first, so its groups can be shown; the search below plans again.
    const auto plan = engine.Plan(query, std::nullopt, {}, {});
    // Having no plan does not end the run: the search below still goes ahead and prints its own
    // count.
    if (plan == nullptr) {
      std::printf("plan: none (the query can have no hit)\n");
    } else {
      std::printf("plan: %d groups, %zu searched\n", plan->GroupCount, plan->GroupTerms->size());
      for (size_t g = 0; g < plan->GroupTerms->size(); ++g) {
        const auto& terms = (*plan->GroupTerms)[g];
        std::string shown;
        // At most 12 terms are shown, but the count printed is the full one: 15 terms print as "15
        // terms:", twelve of them and an ellipsis.
        for (size_t t = 0; t < terms.size() && t < 12; ++t)
          shown += (t > 0 ? " " : "") + orv::base::Utf16ToUtf8(terms[t]);
        std::printf("  group %zu: %zu terms: %s%s\n", g + 1, terms.size(), shown.c_str(), terms.size() > 12 ? " …" : "");
      }
      if (!plan->PhraseGroups.empty()) {
        std::printf("  phrases checked on each line: %zu\n", plan->PhraseGroups.size());
        // Both tables may be absent, so they are tested before being dereferenced. The candidates
        // are made only to see whether that works and are then dropped.
        const bool from_pairs = engine.Pairs() != nullptr && engine.PositionMap() != nullptr &&
                                orv::search::PairPhraseCandidates::TryMake(*engine.Pairs(), *engine.PositionMap(),
                                                                           *plan, {}, 0) != nullptr;
        std::printf("  lines from: %s\n", from_pairs ? "word pairs" : "the words' lists");
      }
    }

    // The one zero point for the stage times, the first hit and the total.
    const auto search_start = Clock::now();
    options.OnStage = [&](std::string_view stage) {
      std::printf("stage: %.*s at %.1f ms\n", static_cast<int>(stage.size()), stage.data(),
                  MillisecondsSince(search_start));
      // Flushed so that a stage shows when it is reached, even when the output goes to a pipe.
      std::fflush(stdout);
    };
    auto hits = engine.Search(query, options);
    orv::search::SearchResult hit;
    int64_t count = 0;
    // Stays negative when nothing is found, and the closing line then leaves out the first-hit
    // time.
    double first_hit = -1;
    while (hits->Next(hit)) {
      if (count == 0) first_hit = MillisecondsSince(search_start);
      ++count;
      if (options.WithPlacement)
        std::printf("%lld. line %d (book %d, line %d): %s\n", static_cast<long long>(count), hit.LineId, hit.BookId,
                    hit.LineIndex, Snippet(hit).c_str());
      else
        std::printf("%lld. line %d: %s\n", static_cast<long long>(count), hit.LineId, Snippet(hit).c_str());
    }
    std::printf("%lld hits in %.1f ms", static_cast<long long>(count), MillisecondsSince(search_start));
    if (first_hit >= 0) std::printf(" (first after %.1f ms)", first_hit);
    std::printf("\n");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fts-index: %s\n", e.what());
    return 1;
  }
}
