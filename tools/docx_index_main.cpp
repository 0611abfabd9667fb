// docx-index: builds (or, with --cache, loads from the viewer's index cache) the random-access index of a .docx
// and prints its counts, the size of each stored section and where the time went.
//   docx-index [--cache DIR] FILE
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "viewer/core/binary_writer.h"
#include "viewer/core/file_stamp.h"
#include "viewer/core/word_document_file_stream.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/deflate/deflate_checkpoint_table.h"
#include "viewer/docx/docx_random_access_index_builder.h"
#include "tools/tool_usage.h"

namespace {

using namespace orv::viewer;
using Clock = std::chrono::steady_clock;

// Converts to fractional seconds, so parts of a second survive for the %.3f prints.
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Gets an index either from the cache or by a timed build, then prints the same report for both.
// The timings and the cache save belong to the build path, so a loaded index shows neither.
int Run(const std::string& path, const std::string& cache) {
  WordDocumentFileStream stream(path);
  const auto stamp = ReadFileStamp(path);
  // Length and time come from the file stamp. Without a stamp the length falls back to the open
  // stream's and the time to 0; both values are handed to the build.
  const std::int64_t length = stamp ? stamp->Length : stream.Length();
  const std::int64_t ticks = stamp ? stamp->LastWriteUtcTicks : 0;
  // An empty path stands for "no cache" and switches off both the load just below and the save
  // after a build.
  const std::string index_path = cache.empty() ? std::string() : WordDocumentIndexCacheLocation::IndexPathFor(path, cache);
  std::unique_ptr<DocxRandomAccessIndex> index;
  // A null result is not an error: it leads to a fresh build, which is then saved to the same
  // path.
  if (!index_path.empty()) index = DocxRandomAccessIndex::TryLoad(index_path, path);
  if (index) {
    std::printf("index: loaded from %s\n", index_path.c_str());
  } else {
    DocxDocumentParts parts(stream);
    const ZipEntryLocation entry = DocxRandomAccessIndexBuilder::LocateDocumentEntry(stream, parts.PartNames());
    // Inflation alone, then the whole build; the scan is the difference.
    const auto inflate_start = Clock::now();
    {
      // Uses the same checkpoint spacing as the build below, so that both passes do the same
      // inflation work and the subtraction means something: 0.4 s to inflate and 1.0 s to build
      // leave 0.6 s for the scan.
      DocxEntryInflationCursor cursor(stream, entry, DocxEntryInflationCursor::kCheckpointSpacing);
      // The body is empty because the pass exists for its timing; the inflated data is not used.
      while (cursor.ReadNextChunk() > 0) {
      }
    }
    const auto inflate = Clock::now() - inflate_start;
    const auto build_start = Clock::now();
    index = DocxRandomAccessIndexBuilder::Scan(stream, parts, length, ticks, nullptr,
                                               DocxEntryInflationCursor::kCheckpointSpacing, nullptr, {});
    const auto build = Clock::now() - build_start;
    std::printf("main part: %s, %lld bytes (%lld compressed)\n", entry.Name.c_str(),
                static_cast<long long>(entry.UncompressedSize), static_cast<long long>(entry.CompressedSize));
    std::printf("time: inflate %.3f s, scan %.3f s, build %.3f s\n", Seconds(inflate), Seconds(build - inflate),
                Seconds(build));
    // Compresses the checkpoint windows at two qualities to compare time and size. The output goes
    // to a scratch writer that is dropped after each round and does not affect the saved index.
    for (const int quality : {9, 11}) {
      BinaryWriter scratch;
      const auto brotli_start = Clock::now();
      DeflateCheckpointTable::Write(scratch, index->Checkpoints, DocxRandomAccessIndex::kCheckpointGroup, quality);
      std::printf("time: Brotli of %zu windows at quality %d %.3f s (%lld bytes)\n", index->Checkpoints.size(),
                  quality, Seconds(Clock::now() - brotli_start), static_cast<long long>(scratch.Position()));
    }
    if (!index_path.empty()) {
      // Save's result chooses the wording. A failed save is reported here but leaves the exit
      // status at 0, since the index itself was built.
      std::printf("index: %s %s\n", index->Save(index_path, path) ? "saved to" : "could not be saved to",
                  index_path.c_str());
    }
  }
  // From here on a loaded and a built index are treated alike. A missing footnotes or endnotes
  // part counts as 0 notes.
  std::printf("blocks: %d, body end %lld\nanchors: %zu\ncheckpoints: %zu\nheadings: %zu\nnote references: %zu\n"
              "footnotes: %zu\nendnotes: %zu\nbookmarks: %zu\nsections: %zu\nopen-field blocks: %zu (%zu states)\n"
              "index entries: %zu\n",
              index->BlockCount, static_cast<long long>(index->BodyEnd), index->Anchors.size(),
              index->Checkpoints.size(), index->Headings.size(), index->NoteReferences.size(),
              index->FootnotesPart ? index->FootnotesPart->NoteIds.size() : 0,
              index->EndnotesPart ? index->EndnotesPart->NoteIds.size() : 0, index->BookmarkNames.size(),
              index->SectionEnds.size(), index->OpenFieldBlocks.size(), index->OpenFieldStrings.size(),
              index->IndexEntries.size());
  BinaryWriter writer;
  std::vector<std::int64_t> ends;
  // Writes the index once more, into memory, to measure it. This works without a cache folder, and
  // ends receives the position at which each section stops.
  index->WriteSections(writer, &ends, 9);
  // Names are matched to sections by position alone, so this list must keep the order in which
  // WriteSections writes them.
  static const char* const kSections[] = {"header", "checkpoints and windows", "anchors", "text-length groups",
                                          "headings", "note references", "notes parts", "open fields", "sections",
                                          "bookmarks", "index entries", "continuations"};
  std::printf("index file: %lld bytes\n", static_cast<long long>(writer.Position()));
  std::int64_t previous = 0;
  // The ends are running positions, so a section's size is its end minus the one before: ends of
  // 100 and 350 print 100 and 250. The loop stops at the shorter of the two lists, so a section
  // without a name here gets no line.
  for (std::size_t i = 0; i < ends.size() && i < std::size(kSections); ++i) {
    std::printf("  %-24s %lld bytes\n", kSections[i], static_cast<long long>(ends[i] - previous));
    previous = ends[i];
  }
  return 0;
}

}  // namespace

constexpr const char* kUsage = "usage: docx-index [--cache DIR] FILE\n";

int main(int argc, char** argv) {
  if (orv::tools::HelpAsked(argc, argv)) return orv::tools::Help(kUsage);
  if (const auto unknown = orv::tools::UnknownOption(argc, argv, {}, {"--cache"})) {
    return orv::tools::UsageError(kUsage, "docx-index: unknown option " + *unknown);
  }
  std::string cache;
  int at = 1;
  // The option is recognised in first place with exactly four arguments, and at then points to
  // FILE. "docx-index FILE --cache DIR" also has four, but at stays 1 and the count test below
  // refuses it.
  if (argc == 4 && std::strcmp(argv[1], "--cache") == 0) {
    cache = argv[2];
    at = 3;
  }
  if (argc != at + 1) return orv::tools::UsageError(kUsage);
  try {
    return Run(argv[at], cache);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "docx-index: %s: %s\n", argv[at], e.what());
    return 1;
  }
}
