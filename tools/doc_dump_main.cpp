// doc-dump: prints the structures of a Word 97–2003 (.doc) file.
//   doc-dump structure FILE   the FIB summary, each story's text, bookmarks, note references and text-box ranges
//   doc-dump formatting FILE CP   the resolved paragraph and run records at CP and their CSS
//   doc-dump render FILE FROM TO   the HTML of the main-text paragraphs and table rows in [FROM, TO), one a line
//   doc-dump index FILE   the block index built at open: counts, anchors, headings, note and section blocks
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <exception>
#include <string>
#include <string_view>

#include "base/utf.h"
#include "viewer/core/word_document_file_stream.h"
#include "viewer/doc/doc_binary_bookmarks.h"
#include "viewer/doc/doc_binary_container.h"
#include "viewer/doc/doc_binary_formatting.h"
#include "viewer/doc/doc_binary_list_counter.h"
#include "viewer/doc/doc_binary_note_references.h"
#include "viewer/doc/doc_binary_piece_table.h"
#include "viewer/doc/doc_binary_text_box_stories.h"
#include "viewer/doc/doc_binary_windowed_document.h"
#include "tools/tool_usage.h"

namespace {

using namespace orv::viewer;

// Control characters are shown as \uXXXX so that every story prints on its own lines.
std::string Printable(const std::u16string& text) {
  std::u16string shown;
  for (char16_t c : text) {
    if (c == u'\r' || c == 0x0007 || c == 0x000B || c == 0x000C) {
      shown.push_back(u'\n');
    } else if (c < 0x20 && c != u'\t') {
      // Twelve bytes leave room to spare: the escape is a backslash, a "u" and four hex digits,
      // since c is below 0x20 here, plus the terminator, seven bytes in all.
      char buf[12];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      // The escape is plain ASCII, so widening it one char at a time gives valid UTF-16.
      for (const char* p = buf; *p; ++p) shown.push_back(static_cast<char16_t>(*p));
    } else {
      shown.push_back(c);
    }
  }
  return orv::base::Utf16ToUtf8(shown);
}

// Prints one story as a heading with its half-open range, then its text. An empty story prints
// nothing. Positions are 64-bit because the caller adds up several 32-bit lengths, and such a sum
// can pass INT32_MAX.
void PrintStory(const DocBinaryPieceTable& pieces, const char* name, std::int64_t start, std::int64_t length) {
  if (length <= 0) return;
  std::printf("== %s [%lld, %lld)\n", name, static_cast<long long>(start), static_cast<long long>(start + length));
  const std::int64_t end = start + length;
  // ReadText is given 32-bit positions, so the bounds are checked before they are narrowed. A
  // story that reaches past INT32_MAX shows its heading without text.
  if (start > INT32_MAX || end > INT32_MAX) return;
  std::printf("%s\n", Printable(pieces.ReadText(static_cast<std::int32_t>(start), static_cast<std::int32_t>(end))).c_str());
}

// Reads from the outside in: the file, the container on top of it, then the piece table built from
// the container's two streams and the FIB. The locals are declared in that order, so they are
// destroyed in reverse and what a later one was built from is still there when it goes.
int Structure(const std::string& path) {
  WordDocumentFileStream file(path);
  DocBinaryContainer container(file);
  const DocBinaryFileInformationBlock& fib = container.Fib();
  std::printf("FIB: wIdent 0x%04X, nFib %u, table %s, fExtChar %d, fcMin %u, fcMac %u, cbRgFcLcb %u\n",
              fib.WIdent(), fib.NFib(), fib.TableStreamName().c_str(), fib.FExtChar() ? 1 : 0, fib.FcMin(),
              fib.FcMac(), fib.CbRgFcLcb());
  std::printf("ccpText %d, ccpFtn %d, ccpHdd %d, ccpAtn %d, ccpEdn %d, ccpTxbx %d, ccpHdrTxbx %d\n", fib.CcpText(),
              fib.CcpFtn(), fib.CcpHdd(), fib.CcpAtn(), fib.CcpEdn(), fib.CcpTxbx(), fib.CcpHdrTxbx());
  DocBinaryPieceTable pieces(container.WordDocumentStream(), container.TableStream(), fib);
  std::printf("pieces: %zu\n", pieces.Pieces().size());
  // The piece table maps character positions to bytes in the WordDocument stream. A piece covers
  // [CpStart, CpEnd), and its width decides how many bytes that takes: ten characters fill 10
  // bytes in an 8-bit piece and 20 in a 16-bit one.
  for (const auto& p : pieces.Pieces()) {
    std::printf("  [%d, %d) fc %u %s%s\n", p.CpStart, p.CpEnd, p.FileOffset, p.IsCompressed ? "8-bit" : "16-bit",
                p.PrmGrpprl ? " with sprms" : "");
  }
  // The stories lie end to end in one run of character positions, so the start of a story is the
  // sum of the lengths before it. With ccpText 100 and ccpFtn 20, footnotes are [100, 120) and
  // headers start at 120. The order of the calls below is therefore part of the calculation, and
  // the sum moves on even when a story is empty and not printed.
  std::int64_t at = 0;
  PrintStory(pieces, "main text", at, fib.CcpText());
  at += fib.CcpText();
  PrintStory(pieces, "footnotes", at, fib.CcpFtn());
  at += fib.CcpFtn();
  PrintStory(pieces, "headers", at, fib.CcpHdd());
  at += fib.CcpHdd();
  PrintStory(pieces, "comments", at, fib.CcpAtn());
  at += fib.CcpAtn();
  PrintStory(pieces, "endnotes", at, fib.CcpEdn());
  at += fib.CcpEdn();
  PrintStory(pieces, "text boxes", at, fib.CcpTxbx());
  at += fib.CcpTxbx();
  PrintStory(pieces, "header text boxes", at, fib.CcpHdrTxbx());

  const auto bookmarks = DocBinaryBookmarks::Read(container.TableStream(), fib);
  std::printf("== bookmarks: %zu\n", bookmarks->Names().size());
  // Names, starts and ends are parallel lists: entry i of the three describes the same bookmark.
  for (std::size_t i = 0; i < bookmarks->Names().size(); ++i) {
    std::printf("  %s [%d, %d)\n", bookmarks->Names()[i].c_str(), bookmarks->Starts()[i], bookmarks->Ends()[i]);
  }
  DocBinaryNoteReferences notes(container.TableStream(), fib);
  std::printf("== note references: %d footnotes, %d endnotes\n", notes.FootnoteCount(), notes.EndnoteCount());
  for (const auto& n : notes.References()) {
    std::printf("  %s %d at %d, text [%lld, %lld)\n", n.Kind == WordDocumentNoteKind::Footnote ? "footnote" : "endnote",
                n.Number, n.ReferenceCp, static_cast<long long>(n.TextStartCp), static_cast<long long>(n.TextEndCp));
  }
  // The first pass reads the text boxes of the main document and the second those of the headers.
  // Story numbers start again at 1 in the second pass.
  for (bool header : {false, true}) {
    DocBinaryTextBoxStories boxes(container.TableStream(), fib, header);
    const auto [cps, reusable] = boxes.ReadStories();
    // The list holds boundaries, so n + 1 entries enclose n stories: four positions mean three
    // stories. Fewer than two enclose nothing, and leaving here also keeps size() - 1 below from
    // wrapping round on an empty list.
    if (cps.size() < 2) continue;
    std::printf("== %s: %zu stories\n", header ? "header text boxes" : "text boxes", cps.size() - 1);
    for (std::size_t story = 1; story < cps.size(); ++story) {
      // RangeOf takes the story number, counted from 1, in the upper 16 bits with the lower 16
      // left at zero: story 2 is asked for as 0x00020000.
      const auto range = boxes.RangeOf(static_cast<std::uint32_t>(story) << 16);
      if (range.Found) {
        std::printf("  story %zu [%lld, %lld)\n", story, static_cast<long long>(range.Start),
                    static_cast<long long>(range.End));
      } else {
        std::printf("  story %zu: none\n", story);
      }
    }
  }
  return 0;
}

// The Data stream when the file has one.
std::unique_ptr<ISeekableReadStream> DataStream(DocBinaryContainer& container) {
  // A std::exception thrown while opening the stream becomes a null pointer, whatever its cause,
  // so a failed open does not end the command here.
  try {
    return container.CompoundFile().OpenRootStream("Data");
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Resolves the paragraph at cp first, because RunAt takes that result as the base for the run. The
// list label is worked out last and separately, since it cannot be read from the paragraph's own
// records.
int Formatting(const std::string& path, std::int32_t cp) {
  WordDocumentFileStream file(path);
  DocBinaryContainer container(file);
  DocBinaryPieceTable pieces(container.WordDocumentStream(), container.TableStream(), container.Fib());
  // The stream is owned here and passed on as a raw pointer, so it must stay declared before the
  // formatting object that receives it.
  const auto data = DataStream(container);
  DocBinaryFormatting formatting(container, pieces, data.get());
  const WordParagraphFormatting paragraph = formatting.ParagraphAt(cp);
  const WordRunFormatting run = formatting.RunAt(cp, paragraph);
  // StyleId is text that holds a number, so atoi turns it into the index for the heading lookup. A
  // paragraph without a style prints a blank name, while its heading level is looked up for style
  // 0.
  std::printf("paragraph: style %s, heading level %d, list %d level %d, outline %d\n",
              paragraph.StyleId.value_or("").c_str(),
              formatting.StyleSheet().HeadingLevelOf(std::atoi(paragraph.StyleId.value_or("0").c_str())),
              paragraph.NumberingId, paragraph.NumberingLevel, paragraph.OutlineLevel);
  std::printf("  tab stops:");
  for (const WordTabStop& stop : *paragraph.TabStops) std::printf(" %s", stop.ToString().c_str());
  std::printf("\n  css: %s\n", paragraph.ToCss(std::nullopt).c_str());
  std::printf("run: font %s, size %d half-points\n  css: %s\n", run.FontName.value_or("").c_str(),
              run.EffectiveFontSizeHalfPoints(), run.ToCss(nullptr, 0).c_str());
  // A label depends on every numbered paragraph before it: count from the start of the main text.
  const auto lists =
      DocBinaryListDefinitions::Read(container.TableStream(), container.Fib().PlfLst(), container.Fib().PlfLfo(),
                                     formatting.FontTable().get());
  // A label is printed when the list tables hold a level for this paragraph and cp lies in the
  // main text. The second test matters because the count below starts at position 0 and reads
  // straight on to cp, which would run through other stories if cp lay beyond the main text.
  if (lists->LevelOfParagraph(paragraph.NumberingId, paragraph.NumberingLevel) != nullptr &&
      cp < container.Fib().CcpText()) {
    // The end is exclusive, so cp + 1 takes in the character at cp. The test above keeps cp below
    // CcpText, so the addition cannot overflow.
    const std::u16string text = pieces.ReadText(0, cp + 1);
    DocBinaryListCounter counter(lists);
    std::optional<std::string> label;
    // Moves from one paragraph start to the next and feeds the counter in document order; label
    // keeps the latest answer. For "A\rB\rC" and cp 3, start is 0, then 2, then 4, which ends the
    // loop with the label of B, whose mark is at 3.
    for (std::int32_t start = 0; start <= cp;) {
      const WordParagraphFormatting p = formatting.ParagraphAt(start);
      label = counter.Next(p.NumberingId, p.NumberingLevel);
      const std::size_t mark = text.find(u'\r', static_cast<std::size_t>(start));
      // No mark is left up to cp, so the paragraph just counted is the one that holds cp and its
      // label stands.
      if (mark == std::u16string::npos) break;
      start = static_cast<std::int32_t>(mark) + 1;
    }
    std::printf("list label: %s\n", label.value_or("(none)").c_str());
  }
  return 0;
}

// A block is printed when its range overlaps [from, to), and it is printed whole. With 10 and 20,
// block [0, 10) is skipped, [8, 12) and [19, 40) are printed, and [20, 30) ends the loop.
int Render(const std::string& path, std::int32_t from, std::int32_t to) {
  // The blocks (paragraphs and table rows) that overlap [from, to), as the viewer renders them; built in memory.
  WordIndexPolicy policy;
  policy.ForcedMode = WordIndexMode::InMemory;
  const auto document = DocBinaryWindowedDocument::Open(path, &policy, nullptr, {});
  for (std::int32_t block = 0; block < document->BlockCount(); ++block) {
    const auto [start, end] = document->BlockCpRange(block);
    // Ending the loop here relies on blocks being numbered by rising position: once one starts at
    // or after to, the later ones do too.
    if (start >= to) break;
    if (end <= from) continue;
    for (const WordDocumentBlockHtml& html : document->RenderBlocks(block, 1)) std::printf("%s\n", html.Html.c_str());
  }
  return 0;
}

// The switch has no default, so a compiler can warn when a new kind lacks a case. A value outside
// the listed ones falls through to "?". Other is shown as "none", which is what the anchor list
// prints for a previous block of that kind.
const char* KindName(WordDocumentBlockKind kind) {
  switch (kind) {
    case WordDocumentBlockKind::Paragraph: return "paragraph";
    case WordDocumentBlockKind::Table: return "table";
    case WordDocumentBlockKind::ContentControl: return "content control";
    case WordDocumentBlockKind::Other: return "none";
    case WordDocumentBlockKind::TableRow: return "table row";
  }
  return "?";
}

int Index(const std::string& path) {
  // Built in memory: the tool leaves the index cache alone.
  WordIndexPolicy policy;
  policy.ForcedMode = WordIndexMode::InMemory;
  const auto document = DocBinaryWindowedDocument::Open(path, &policy, nullptr, {});
  const DocBinaryBlockIndex& index = document->Index();
  const auto& m = index.Data();
  std::printf("source: %lld bytes, time %lld\n", static_cast<long long>(m.SourceLength),
              static_cast<long long>(m.SourceTime));
  std::printf("text length %d, blocks %d, anchors %zu, text-length groups %zu\n", m.TextLength, m.BlockCount,
              m.Anchors.size(), m.TextLengthGroups.size());
  std::printf("right to left: %s\n", document->IsRightToLeft() ? "yes" : "no");
  std::printf("== anchors\n");
  // The list state is shown by its size in bytes, as its contents are not readable text.
  for (const WordIndexSpanAnchor& a : m.Anchors) {
    std::printf("  block %d at %lld, previous block at %lld (%s), list state %zu bytes\n", a.FirstBlock,
                static_cast<long long>(a.Position), static_cast<long long>(a.PreviousBlockPosition),
                KindName(a.PreviousBlockKind), a.ListStateDelta.size());
  }
  std::printf("== headings: %zu\n", m.Headings.size());
  for (const WordDocumentHeading& h : m.Headings) std::printf("  block %d level %d: %s\n", h.BlockIndex, h.Level, h.Text.c_str());
  // The format ends in a newline and one space, and each number brings its own leading space, so
  // the numbers stand indented on a line of their own. An empty list leaves that line blank.
  std::printf("== note reference blocks: %zu\n ", m.NoteReferenceBlocks.size());
  for (const std::int32_t b : m.NoteReferenceBlocks) std::printf(" %d", b);
  std::printf("\n== section first blocks: %zu\n ", m.SectionFirstBlocks.size());
  for (const std::int32_t b : m.SectionFirstBlocks) std::printf(" %d", b);
  std::printf("\n");
  return 0;
}

constexpr const char* kUsage =
    "usage: doc-dump structure FILE\n"
    "       doc-dump formatting FILE CP\n"
    "       doc-dump render FILE FROM TO\n"
    "       doc-dump index FILE\n";

// A character position given on the command line: a whole number from 0 up.
std::optional<std::int32_t> Position(std::string_view text) {
  // from_chars takes no leading space or plus sign and reports overflow, so "+5" and "2147483648"
  // fail. The comparison with the end of the text rejects leftovers such as "12x", and the sign
  // test rejects "-5".
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// Gives the subcommands one way to fail: an exception becomes a message with the file's path on
// stderr and exit status 1. Bad arguments do not come through here; main answers them with the
// usage text.
int Run(const std::string& path, const auto& command) {
  try {
    return command();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "doc-dump: %s: %s\n", path.c_str(), e.what());
    return 1;
  }
}

}  // namespace

// Picks the subcommand by its name together with the exact argument count, so a known name with
// too few or too many arguments falls through to the usage error at the end.
int main(int argc, char** argv) {
  if (orv::tools::HelpAsked(argc, argv)) return orv::tools::Help(kUsage);
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (argc == 3 && command == "structure") return Run(argv[2], [&] { return Structure(argv[2]); });
  if (argc == 3 && command == "index") return Run(argv[2], [&] { return Index(argv[2]); });
  if (argc == 4 && command == "formatting") {
    const auto cp = Position(argv[3]);
    // The number is checked before the file is opened, so a mistyped CP gets the usage text even
    // when FILE does not exist.
    if (!cp) return orv::tools::UsageError(kUsage, "doc-dump: CP must be a whole number, not " + std::string(argv[3]));
    return Run(argv[2], [&] { return Formatting(argv[2], *cp); });
  }
  if (argc == 5 && command == "render") {
    const auto from = Position(argv[3]), to = Position(argv[4]);
    // Equal values are accepted; only a FROM above TO is refused.
    if (!from || !to || *from > *to) {
      return orv::tools::UsageError(kUsage, "doc-dump: FROM and TO must be whole numbers, FROM not above TO");
    }
    return Run(argv[2], [&] { return Render(argv[2], *from, *to); });
  }
  return orv::tools::UsageError(kUsage);
}
