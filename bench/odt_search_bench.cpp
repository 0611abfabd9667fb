// The ODT document search (span mode over a complete index: inflate from the checkpoints, byte-level search text
// scanner, matcher) over the generated package of 100 MB of content.xml, for a rare and a frequent Hebrew word with
// MatchCase false, against the least a tree-based searcher does with the same bytes inflated by the same cursor: a
// libxml2 xmlTextReader loop that collects the text nodes, and ICU's usearch over them at primary strength. Rate in
// bytes of content.xml per second; goal: at least twice the reference's rate and 100 MB/s on two cores. The index is
// built once before the timed runs. The package is written by the odt_bench_data target (build/<preset>/bench/data/).
#include <libxml/xmlreader.h>
#include <unicode/coll.h>
#include <unicode/usearch.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>

#include "bench/bench_ratio.h"
#include "bench/odt_cursor_input.h"
#include "viewer/core/word_document_file_stream.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/docx/docx_entry_inflation.h"
#include "viewer/odt/odt_package.h"
#include "viewer/odt/odt_windowed_document.h"

#ifndef ORV_BENCH_DATA_DIR
#define ORV_BENCH_DATA_DIR "bench/data"
#endif

namespace {

using namespace orv::viewer;

const std::string kPath = std::string(ORV_BENCH_DATA_DIR) + "/odt-100mb.odt";
// The rare word sits in about one paragraph in 5,000; the frequent one in every Hebrew run of text.
const char* const kWords[] = {"\u05D0\u05D5\u05E6\u05E8", "\u05D0\u05DC\u05D4\u05D9\u05DD"};

bool Present(benchmark::State& state) {
  if (std::filesystem::exists(kPath)) return true;
  state.SkipWithError(("missing " + kPath + ": build the odt_bench_data target").c_str());
  return false;
}

std::int64_t ContentBytes() {
  WordDocumentFileStream stream(kPath);
  return OdtPackage::LocateContentEntry(stream).UncompressedSize;
}

// One open with a saved index, shared by the runs.
OdtWindowedDocument& Document() {
  static const std::filesystem::path folder = std::filesystem::temp_directory_path() / "orv-odt-search-bench";
  static WordIndexPolicy policy = [] {
    WordIndexPolicy p;
    p.ForcedMode = WordIndexMode::Sidecar;
    p.IndexFolder = folder.string();
    return p;
  }();
  static std::unique_ptr<OdtWindowedDocument> document = [] {
    WordDocumentIndexCache::SetDefaultLimits({.Enabled = false});
    return OdtWindowedDocument::Open(kPath, false, &policy, nullptr, {});
  }();
  return *document;
}

void BM_OdtSearch(benchmark::State& state) {
  if (!Present(state)) return;
  OdtWindowedDocument& document = Document();
  const WordDocumentSearchOptions options{.MatchCase = false, .IncludeNotes = true};
  std::int64_t hits = 0, hit_blocks = 0;
  for (auto _ : state) {
    hits = 0;
    hit_blocks = 0;
    std::int32_t next = 0;
    for (bool end = false; !end;) {
      const WordDocumentSearchBatch batch =
          document.Search(kWords[state.range(0)], options, next, std::numeric_limits<std::int32_t>::max());
      for (const std::int32_t count : batch.HitCounts) hits += count;
      hit_blocks += static_cast<std::int64_t>(batch.HitBlocks.size());
      end = batch.ReachedEnd;
      next = batch.NextBlock;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * ContentBytes());
  state.counters["hits"] = static_cast<double>(hits);
  state.counters["hit_blocks"] = static_cast<double>(hit_blocks);
}

// Counts the matches of the collected text, then empties it.
std::int64_t SearchCollected(UStringSearch* search, std::u16string& text) {
  if (text.empty()) return 0;
  UErrorCode status = U_ZERO_ERROR;
  usearch_setText(search, reinterpret_cast<const UChar*>(text.data()), static_cast<std::int32_t>(text.size()),
                  &status);
  std::int64_t hits = 0;
  for (std::int32_t at = usearch_first(search, &status); U_SUCCESS(status) && at != USEARCH_DONE;
       at = usearch_next(search, &status)) {
    ++hits;
  }
  text.clear();
  return hits;
}

void BM_LibxmlTextAndUsearch(benchmark::State& state) {
  if (!Present(state)) return;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale("he"), status));
  collator->setStrength(icu::Collator::PRIMARY);
  const std::u16string pattern = [&] {
    std::u16string out(64, u'\0');
    std::int32_t length = 0;
    UErrorCode s = U_ZERO_ERROR;
    u_strFromUTF8(reinterpret_cast<UChar*>(out.data()), 64, &length, kWords[state.range(0)], -1, &s);
    out.resize(static_cast<std::size_t>(length));
    return out;
  }();
  const std::u16string placeholder = u" ";
  UStringSearch* search = usearch_openFromCollator(
      reinterpret_cast<const UChar*>(pattern.data()), static_cast<std::int32_t>(pattern.size()),
      reinterpret_cast<const UChar*>(placeholder.data()), 1, collator->toUCollator(), nullptr, &status);
  if (U_FAILURE(status)) {
    state.SkipWithError("usearch_openFromCollator failed");
    return;
  }
  std::int64_t hits = 0, bytes = 0;
  std::u16string text, node;
  for (auto _ : state) {
    hits = 0;
    WordDocumentFileStream stream(kPath);
    const ZipEntryLocation entry = OdtPackage::LocateContentEntry(stream);
    DocxEntryInflationCursor cursor(stream, entry, DocxEntryInflationCursor::kNoCheckpoints);
    orv::bench::OdtCursorInput input{&cursor};
    xmlTextReaderPtr reader = xmlReaderForIO(orv::bench::OdtCursorInput::Read, nullptr, &input, nullptr, nullptr,
                                             XML_PARSE_NONET | XML_PARSE_HUGE);
    while (xmlTextReaderRead(reader) == 1) {
      const int type = xmlTextReaderNodeType(reader);
      if (type != XML_READER_TYPE_TEXT && type != XML_READER_TYPE_SIGNIFICANT_WHITESPACE) continue;
      const char* value = reinterpret_cast<const char*>(xmlTextReaderConstValue(reader));
      const auto length = static_cast<std::int32_t>(std::strlen(value));
      node.resize(static_cast<std::size_t>(length) + 1);
      std::int32_t units = 0;
      UErrorCode s = U_ZERO_ERROR;
      u_strFromUTF8(reinterpret_cast<UChar*>(node.data()), static_cast<std::int32_t>(node.size()), &units, value,
                    length, &s);
      text.append(node.data(), static_cast<std::size_t>(units));
      text.push_back(u' ');
      if (text.size() >= (1u << 20)) hits += SearchCollected(search, text);
    }
    hits += SearchCollected(search, text);
    xmlFreeTextReader(reader);
    bytes = entry.UncompressedSize;
  }
  usearch_close(search);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
  state.counters["hits"] = static_cast<double>(hits);
}

BENCHMARK(BM_OdtSearch)->DenseRange(0, 1)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibxmlTextAndUsearch)->DenseRange(0, 1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return orv::bench::RunAndPrintRatios(argc, argv,
                                       {{"BM_OdtSearch/0/", "BM_LibxmlTextAndUsearch/0/"},
                                        {"BM_OdtSearch/1/", "BM_LibxmlTextAndUsearch/1/"}});
}
