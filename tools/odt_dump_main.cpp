// odt-dump: what the viewer reads of an OpenDocument text before its body, and its index.
//   odt-dump [--index] FILE
//   odt-dump --window FIRST COUNT [--index-folder DIR] FILE
//   odt-dump --all [--index-folder DIR] FILE
// Prints the detection verdicts, the manifest verdict, the content entry (method and sizes), the page setup per
// master page, the generator with its producer code and the gradient-angle rule of each ODF version, and for a
// package the list styles of styles.xml with sample labels and its named styles with their parent chains. With
// --index, a full pass builds the random-access index: its counts, the size of each stored section and the first
// blocks' offsets and labels. --window opens the file as the viewer does (a cached index in DIR is used, a full
// pass is saved there) and prints the HTML of the blocks [FIRST, FIRST + COUNT); --all prints the text length of
// every block's HTML and the totals.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include <vector>

#include "viewer/core/binary_writer.h"
#include "viewer/core/word_document_file_stream.h"
#include "viewer/core/word_xml_element.h"
#include "viewer/docx/docx_entry_inflation.h"
#include "viewer/odt/odt_body_block_scanner.h"
#include "viewer/odt/odt_namespaces.h"
#include "viewer/odt/odt_random_access_index.h"
#include "viewer/odt/odt_style_cascade.h"
#include "viewer/odt/odt_generator_version.h"
#include "viewer/odt/odt_package.h"
#include "viewer/odt/odt_windowed_document.h"
#include "tools/tool_usage.h"

namespace {

using namespace orv::viewer;

// Works in two ways. Dump detects whether the file is a package or flat, then passes one stream
// through the package readers part by part, with a full index pass at the end if asked. Windows
// opens the file as a windowed document and renders blocks from it. In both, the flat flag is
// settled first, since it selects how the file is read. An exception that reaches main is reported
// with the file name and returns 1.
void PrintPageSetup(const OdtPageSetup& setup) {
  std::printf("page setup: default text width %d twips, column left %d twips\n", setup.DefaultTextWidth,
              setup.DefaultColumnLeft);
  for (const auto& [name, width] : setup.TextWidthByMasterPage) {
    // The column left is optional, and a missing one prints as "unknown" so that it cannot be
    // taken for 0.
    const auto left = setup.ColumnLeftOfMasterPage(name);
    std::printf("  master page \"%s\": text width %d, column left %s\n", name.c_str(), width,
                left ? std::to_string(*left).c_str() : "unknown");
  }
}

// ReadStyles must fill the cascade first: the list styles, the sections and the parent chains
// below are all read from it.
void PrintStyles(ISeekableReadStream& stream) {
  OdtStyleCascade cascade;
  OdtPackage::ReadStyles(stream, cascade);
  for (const auto& [name, style] : cascade.ListStyles()) {
    std::printf("list style \"%s\":", name.c_str());
    // There is no real list here, so every level is marked as not counted and the labels are
    // samples. Levels run from 0 in the code and are printed from 1.
    const std::vector<std::int32_t> counters(OdtListStyle::kLevelCount, OdtListStyle::kNotCounted);
    for (int level = 0; level < OdtListStyle::kLevelCount; ++level)
      std::printf(" %d=\"%s\"", level + 1, style.FormatLabel(level, counters).c_str());
    std::printf("\n");
  }
  for (const auto& section : cascade.Sections()) {
    for (const WordXmlElement& element : section->Root()->Elements()) {
      // Only style:style elements directly under the section's root are listed.
      if (!element.Is(odt_ns::kStyle, "style")) continue;
      const auto family = element.AttributeValue(odt_ns::kStyle, "family").value_or("");
      // Left optional, so that Chain can tell a style without a name from one with an empty name.
      const auto name = element.AttributeValue(odt_ns::kStyle, "name");
      std::string chain;
      // Joins the names in the order Chain returns them. Links named A and B and one without a
      // name give "A > B > (default)".
      for (const WordXmlElement* link : cascade.Chain(family, name, true))
        chain += (chain.empty() ? "" : " > ") +
                 std::string(link->AttributeValue(odt_ns::kStyle, "name").value_or("(default)"));
      // These are views that need not end in a null character, so the length is passed with each.
      std::printf("style %.*s \"%.*s\": %s\n", static_cast<int>(family.size()), family.data(),
                  static_cast<int>(name.value_or("").size()), name.value_or("").data(), chain.c_str());
    }
  }
}

// Matched by position to the section ends that WriteSections reports. A section added, removed or
// moved there needs the same change here, or the sizes get the wrong names and the lookup can run
// past the table.
constexpr const char* kSectionNames[] = {
    "magic", "version", "source length", "source ticks", "flat", "has content entry", "content entry",
    "block count", "body end", "checkpoints", "root tag", "style sections", "page direction",
    "list style names", "list style records", "anchors", "text-length groups", "heading blocks",
    "heading levels", "heading texts", "note blocks", "note data length", "note data", "note labels",
    "section blocks", "section text widths", "section column lefts", "bookmark names", "bookmark blocks",
    "continuation blocks", "continuation heads", "background blocks", "background colours", "connected shapes"};

// The first blocks of the body from a scanner of its own, fed until they have closed.
void PrintFirstBlocks(ISeekableReadStream& body, int count) {
  OdtStyleCascade cascade;
  OdtBodyBlockScanner scanner(cascade);
  std::vector<std::uint8_t> buffer(262144);
  // Reads on until one block more than asked for is known, because the last known block may still
  // be open. For 10 blocks, the loop goes on until there are at least 11 or the body ends.
  while (scanner.BlockCount() <= count) {
    const std::size_t n = body.Read(buffer);
    if (n == 0) break;
    // Only the n bytes just read are fed; the rest of the buffer may hold bytes from an earlier
    // read.
    scanner.Feed(std::span<const std::uint8_t>(buffer).first(n));
  }
  // One read can bring in far more blocks than asked for, and a short body fewer, so the smaller
  // number counts.
  for (int b = 0; b < std::min(count, scanner.BlockCount()); ++b) {
    const auto i = static_cast<std::size_t>(b);
    // A negative index means that the block has no label, so it is tested before it is used to
    // look up the text.
    const auto label = scanner.BlockLabelIndexes[i];
    std::printf("  block %d: %lld-%lld %s, %d text bytes, list level %d%s%s\n", b,
                static_cast<long long>(scanner.BlockStarts[i]), static_cast<long long>(scanner.BlockEnds[i]),
                ToString(scanner.BlockKinds[i]).c_str(), scanner.BlockTextLengths[i], scanner.BlockListLevels[i],
                label < 0 ? "" : ", label ", label < 0 ? "" : std::string(scanner.ListLabels.Text(static_cast<std::size_t>(label))).c_str());
  }
}

void PrintIndex(ISeekableReadStream& stream, bool flat) {
  OdtStyleCascade cascade;
  std::unique_ptr<OdtRandomAccessIndex> index;
  // The cascade is filled differently in the two cases. A package keeps its styles in an entry of
  // their own, which must be read before the body is indexed; a flat file has styles and body in
  // one stream, so the builder gets the cascade empty.
  if (flat) {
    index = OdtRandomAccessIndexBuilder::BuildFromFlat(stream, cascade, stream.Length(), 0, nullptr, {});
  } else {
    OdtPackage::ReadStyles(stream, cascade);
    index = OdtRandomAccessIndexBuilder::BuildFromPackage(stream, cascade, stream.Length(), 0, nullptr,
                                                          DocxEntryInflationCursor::kCheckpointSpacing, nullptr, {});
  }
  std::printf("index: %d blocks, body end %lld, %zu anchors, %zu headings, %zu notes, %zu bookmarks, %zu sections, "
              "%zu checkpoints, %zu list styles, %zu blocks with identified drawings\n",
              index->BlockCount, static_cast<long long>(index->BodyEnd), index->Anchors.size(), index->Headings.size(),
              index->NoteReferences.size(), index->Bookmarks.Names().size(), index->SectionStartBlocks.size(),
              index->Checkpoints.size(), index->ListStyles.size(), index->DrawingBlocks.size());
  if (!index->ConnectedShapes) {
    std::printf("  (connected shapes not recorded here: sizes shown with an empty table)\n");
    // Set before WriteSections so that the connected shapes have a table to write. The size listed
    // for that section is then the size of an empty one.
    index->ConnectedShapes = OdtConnectedShapeTable::Empty();
  }
  // Used for measuring only: the positions are read from it, and the bytes are dropped when the
  // function returns.
  BinaryWriter writer;
  std::vector<std::int64_t> ends;
  index->WriteSections(writer, &ends);
  std::printf("index file: %lld bytes\n", static_cast<long long>(writer.Position()));
  std::int64_t previous = 0;
  for (std::size_t i = 0; i < ends.size(); ++i) {
    // The ends are running totals, so each size is the difference from the one before: ends of 8,
    // 12 and 20 give sizes of 8, 4 and 8.
    std::printf("  %2zu %-20s %lld bytes\n", i + 1, kSectionNames[i], static_cast<long long>(ends[i] - previous));
    previous = ends[i];
  }
  for (const auto& anchor : index->Anchors)
    std::printf("  anchor: block %d at %lld, %zu state bytes\n", anchor.FirstBlock,
                static_cast<long long>(anchor.Position), anchor.ListStateDelta.size());
  for (const auto& heading : index->Headings)
    std::printf("  heading: block %d level %d \"%s\"\n", heading.BlockIndex, heading.Level, heading.Text.c_str());
  for (const auto& note : index->NoteReferences) std::printf("  %s\n", note.ToString().c_str());
  std::printf("first blocks:\n");
  if (flat) {
    // The index pass has already read this stream, so it must go back to the start. A package
    // opens its content entry anew instead.
    stream.SetPosition(0);
    PrintFirstBlocks(stream, 10);
  } else {
    const auto body = OdtPackage::OpenEntry(stream, *index->ContentEntry);
    PrintFirstBlocks(*body, 10);
  }
}

int Dump(const std::string& path, bool with_index) {
  WordDocumentFileStream stream(path);
  const bool package = OdtPackage::IsOpenDocumentTextPackage(stream);
  // Tested only when the package check fails, so at most one of the two flags is true.
  const bool flat = !package && OdtPackage::IsFlatOpenDocumentText(stream);
  std::printf("file: %s\ndetection: %s\n", path.c_str(),
              package ? "OpenDocument text package" : flat ? "flat OpenDocument text" : "not an OpenDocument text");
  if (!package && !flat) {
    std::fprintf(stderr, "odt-dump: %s: not an OpenDocument text\n", path.c_str());
    return 1;
  }
  if (package) {
    const auto type = OdtPackage::ReadMimeType(stream);
    std::printf("media type: %s\n", type ? type->c_str() : "(none)");
    // Has its own try, so that a refused content entry is reported as a finding and the dump goes
    // on with the page setup.
    try {
      const ZipEntryLocation content = OdtPackage::LocateContentEntry(stream);
      // The words "not encrypted" rest on LocateContentEntry having returned instead of throwing.
      std::printf("manifest: content.xml not encrypted\ncontent entry: method %u, %lld bytes compressed, %lld bytes\n",
                  static_cast<unsigned>(content.CompressionMethod), static_cast<long long>(content.CompressedSize),
                  static_cast<long long>(content.UncompressedSize));
    } catch (const std::exception& e) {
      std::printf("content entry: refused: %s\n", e.what());
    }
  }
  PrintPageSetup(OdtPackage::ReadPageSetup(stream, flat));
  const auto generator = OdtPackage::ReadGenerator(stream, flat);
  // Takes the optional itself, so a file without a generator gets a producer code too.
  const std::uint16_t code = OdtGeneratorVersion::Of(generator);
  std::printf("generator: %s\nproducer code: %u\n", generator ? ("\"" + *generator + "\"").c_str() : "(none)",
              static_cast<unsigned>(code));
  // The rule depends on both the ODF version and the producer code, so one file can give different
  // answers across the three versions.
  for (const double version : {1.1, 1.2, 1.3})
    std::printf("  gradient angles without a unit in ODF %.1f: %s\n", version,
                OdtGeneratorVersion::GradientAngleIsTenths(version, code) ? "tenths of a degree" : "degrees");
  if (package) PrintStyles(stream);
  if (with_index) PrintIndex(stream, flat);
  return 0;
}

}  // namespace

// Returns 2 for bad arguments without printing anything, and main turns that into the usage text.
// It relies on main having checked that args[0] exists and is --window or --all.
int Windows(const std::vector<std::string>& args) {
  const bool all = args[0] == "--all";
  // The index of the first argument after the mode's own: 1 for --all, 3 for --window with its
  // FIRST and COUNT.
  std::size_t next = all ? 1 : 3;
  // Also makes args[next] valid below. "--window 0 5 FILE" has exactly the 4 arguments needed.
  if ((!all && args.size() < 4) || args.size() < next + 1) return 2;
  WordIndexPolicy policy;
  // Large files open at once and index on as they are read, as the viewer opens them.
  policy.IndexOnDemand = true;
  if (args[next] == "--index-folder") {
    // The option, its folder and FILE must all be there.
    if (args.size() < next + 3) return 2;
    policy.IndexFolder = args[next + 1];
    next += 2;
  }
  // Exactly one argument, FILE, may be left, so anything after it is refused.
  if (args.size() != next + 1) return 2;
  int first = 0, count = 0;
  if (!all) {
    // Accepts a number only when it fills the whole argument and is not negative: "12a" stops
    // before the a, and "-1" parses but is refused.
    const auto whole = [](const std::string& text, int& value) {
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      return ec == std::errc() && end == text.data() + text.size() && value >= 0;
    };
    if (!whole(args[1], first) || !whole(args[2], count)) return 2;
  }
  const std::string& path = args[next];
  bool flat = false;
  {
    // The block limits this stream to the detection; it is released before the document is opened
    // by path.
    auto stream = WordDocumentFileStream::OpenShared(path);
    flat = OdtPackage::IsFlatOpenDocumentText(*stream);
  }
  auto document = OdtWindowedDocument::Open(path, flat, &policy, nullptr, {});
  std::printf("mode %s, cached index %s, %d blocks\n",
              document->Decision().Mode == WordIndexMode::Sidecar ? "sidecar" : "in memory",
              document->Decision().HasCachedIndex ? "yes" : "no", document->BlockCount());
  if (!all) {
    for (const auto& block : document->RenderBlocks(first, count))
      std::printf("%d %s\n", block.BlockIndex, block.Html.c_str());
    return 0;
  }
  long long bytes = 0;
  // Goes on until a batch comes back empty and does not rely on BlockCount, since indexing on
  // demand may not have reached the end yet. With 2500 blocks the batches hold 1000, 1000 and 500,
  // and the fourth is empty.
  for (std::int32_t start = 0;; start += 1000) {
    const auto blocks = document->RenderBlocks(start, 1000);
    if (blocks.empty()) break;
    for (const auto& block : blocks) bytes += static_cast<long long>(block.Html.size());
  }
  // The count is asked for after the loop, when the whole document has been rendered.
  std::printf("%d blocks, %lld bytes of HTML\n", document->BlockCount(), bytes);
  return 0;
}

constexpr const char* kUsage =
    "usage: odt-dump [--index] FILE\n"
    "       odt-dump --window FIRST COUNT [--index-folder DIR] FILE\n"
    "       odt-dump --all [--index-folder DIR] FILE\n";

int main(int argc, char** argv) {
  if (orv::tools::HelpAsked(argc, argv)) return orv::tools::Help(kUsage);
  // Runs before the arguments are taken by position, so that a mistyped option is named in the
  // message and not taken for a file.
  if (const auto unknown =
          orv::tools::UnknownOption(argc, argv, {"--index", "--window", "--all"}, {"--index-folder"})) {
    return orv::tools::UsageError(kUsage, "odt-dump: unknown option " + *unknown);
  }
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--window" || args[0] == "--all")) {
    try {
      const int rc = Windows(args);
      // Only a 2 is replaced by the usage error; a 0 passes through.
      return rc == 2 ? orv::tools::UsageError(kUsage) : rc;
    } catch (const std::exception& e) {
      // FILE is the last argument in each form that Windows accepts, so back() names it.
      std::fprintf(stderr, "odt-dump: %s: %s\n", args.back().c_str(), e.what());
      return 1;
    }
  }
  // --index counts only in front of the file: "FILE --index" has three arguments too, but falls
  // through to the usage error.
  const bool with_index = argc == 3 && std::strcmp(argv[1], "--index") == 0;
  if (argc != 2 && !with_index) return orv::tools::UsageError(kUsage);
  try {
    // The last argument is the file, with or without --index.
    return Dump(argv[argc - 1], with_index);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "odt-dump: %s: %s\n", argv[argc - 1], e.what());
    return 1;
  }
}
