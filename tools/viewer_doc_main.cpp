// viewer-doc: opens a document through the viewer's opener with the product's format table and prints what the
// viewer would show of it: the index decision, the block counts and direction, a window of blocks, the headings
// and the hits of a search; for a Torat Emet book its title, for a web archive the located HTML part and the
// page's scoped style sheet; the notes, sections and bookmarks, and the pictures of the window.
//   viewer-doc [--cache DIR] [--in-memory] [--from N] [--count N] [--scan] [--search TEXT] [--html OUT] FILE
// The index cache is DIR (default: the user's viewer cache); documents too large for memory are indexed on
// demand as in the service, --in-memory reads every document in one pass, --scan runs the index to its end first.
// --html writes the window as a page (the document's stylesheet, the blocks, their notes, pictures inlined) to
// look at in a browser.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "service/data_host.h"
#include "viewer/core/word_document_file_stream.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/core/word_windowed_document_opener.h"
#include "viewer/doc/doc_binary_windowed_document.h"
#include "viewer/rtf/rtf_windowed_document.h"
#include "viewer/text/markup_windowed_document.h"
#include "viewer/text/web_archive_container.h"
#include "tools/tool_usage.h"

namespace {

constexpr const char* kUsage =
    "usage: viewer-doc [--cache DIR] [--in-memory] [--from N] [--count N] [--scan] [--search TEXT] [--html OUT] FILE\n";

int Usage() { return orv::tools::UsageError(kUsage); }

const char* Kind(orv::viewer::WordDocumentBlockKind kind) {
  using orv::viewer::WordDocumentBlockKind;
  switch (kind) {
    case WordDocumentBlockKind::Paragraph: return "paragraph";
    case WordDocumentBlockKind::Table: return "table";
    case WordDocumentBlockKind::ContentControl: return "content control";
    case WordDocumentBlockKind::Other: return "other";
    case WordDocumentBlockKind::TableRow: return "table row";
  }
  // Reached only by a value outside the cases above. The switch has no default label, so a
  // compiler that warns about unhandled enumerators can point at a kind added later.
  return "?";
}

// Packs three bytes at a time into a 24-bit number and cuts it into four 6-bit digits. The single
// byte 0x4D becomes 0x4D0000, whose first two digits are 19 and 16, so the result is "TQ==". Empty
// input gives an empty string.
std::string Base64(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Bytes past the end count as zero, so the last digit before the padding has zeros in its
    // unused bits.
    const std::uint32_t n = static_cast<std::uint32_t>(bytes[i]) << 16 |
                            (i + 1 < bytes.size() ? static_cast<std::uint32_t>(bytes[i + 1]) << 8 : 0) |
                            (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    // The third digit needs a second byte and the fourth needs a third; each one that has no byte
    // behind it becomes "=", which keeps the output a multiple of four characters long.
    out += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

// The window as a page: pictures get their bytes inline, as the host would fetch them.
void WritePage(orv::viewer::IWordWindowedDocument& document, const std::vector<orv::viewer::WordDocumentBlockHtml>& window,
               const std::string& out) {
  // The opening quote is part of the pattern, so the id starts right after the match and runs to
  // the next quote.
  constexpr std::string_view kPicture = "data-word-picture=\"";
  std::string body;
  std::string notes;
  for (const auto& b : window) {
    std::string html = b.Html;
    // The search goes on from one character past the current attribute, so an element whose
    // picture cannot be read is passed over and keeps no inlined source.
    for (std::size_t at = html.find(kPicture); at != std::string::npos; at = html.find(kPicture, at + 1)) {
      const std::size_t from = at + kPicture.size();
      const std::string id = html.substr(from, html.find('"', from) - from);
      if (const auto picture = document.ReadPicture(id)) {
        const std::string src = " src=\"data:" + picture->ContentType + ";base64," + Base64(picture->Bytes) + "\"";
        html.insert(at, src);
        // The insertion pushed the attribute to the right by the length of src. Without this step
        // the search from at + 1 would find the same attribute again and insert the picture
        // without end.
        at += src.size();
      }
    }
    body += html + "\n";
    // Notes are gathered apart from the body in block order, so that the page can show them
    // together below the rule.
    for (const auto& n : b.Notes) notes += "<div class=\"note\"><b>" + n.Label + "</b> " + n.Html + "</div>\n";
  }
  std::ofstream(out, std::ios::binary) << "<!doctype html><html><head><meta charset=\"utf-8\"><style>"
                                       << document.Stylesheet() << "</style></head><body><div class=\"word-document\" dir=\""
                                       << (document.IsRightToLeft() ? "rtl" : "ltr") << "\">\n"
                                       << body << "<hr>\n" << notes << "</div></body></html>\n";
}

}  // namespace

// Two stages: the arguments are read completely first, and a mistake there ends in the usage and
// status 2. Then the document is opened and its parts are printed one after another, so when a
// later part throws, what was printed before it stays on standard output and the status is 1.
int main(int argc, char** argv) {
  using namespace orv::viewer;
  if (orv::tools::HelpAsked(argc, argv)) return orv::tools::Help(kUsage);
  WordIndexPolicy policy;
  // These are the defaults; --cache replaces the folder and --in-memory sets a forced mode,
  // whatever order the options come in.
  policy.IndexFolder = WordDocumentIndexCacheLocation::DefaultFolder();
  policy.IndexOnDemand = true;
  int from = 0, count = 10;
  bool scan = false;
  std::string search, path, html_out;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      // Takes the argument after the option and moves the loop's own index onto it, so the value
      // is not read again as an option or as the file name, and may itself begin with "-". A
      // missing value throws, which the catch below turns into the usage.
      const auto value = [&]() -> std::string {
        if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
        return argv[++i];
      };
      if (arg == "--cache") {
        policy.IndexFolder = value();
      } else if (arg == "--in-memory") {
        policy.ForcedMode = WordIndexMode::InMemory;
      } else if (arg == "--from") {
        // std::stoi throws on text that does not start with a number and on one too large for an
        // int; both end in the usage as well.
        from = std::stoi(value());
      } else if (arg == "--count") {
        count = std::stoi(value());
      } else if (arg == "--scan") {
        scan = true;
      } else if (arg == "--search") {
        search = value();
      } else if (arg == "--html") {
        html_out = value();
      } else if (!arg.empty() && arg[0] != '-' && path.empty()) {
        path = arg;
      } else {
        // Taken for an unknown option, an empty argument and a second file name.
        return Usage();
      }
    }
  } catch (const std::exception&) {
    return Usage();
  }
  if (path.empty()) return Usage();

  try {
    orv::service::InstallViewerDrawingServices();  // as the product does: fontwork and WordArt need it
    const WordWindowedDocumentOpener opener(orv::service::ProductViewerFormats());
    const std::string full = std::filesystem::absolute(path).string();
    const auto document = opener.Open(full, &policy, nullptr, {});
    std::printf("file: %s\n", full.c_str());
    // The index decision is read from the concrete document types, so each cast tests for one of
    // them and a null result skips its part. A document that is neither of the two prints no index
    // line.
    if (auto* markup = dynamic_cast<MarkupWindowedDocument*>(document.get())) {
      const WordIndexDecision& d = markup->Decision();
      std::printf("text: code page %d (%s)\n", markup->CodePage(), markup->EncodingDescription().c_str());
      std::printf("index: %s, %s\n", d.Mode == WordIndexMode::InMemory ? "in memory" : "index file", d.Reason.c_str());
      const auto index = markup->CurrentIndex();
      if (index->IsWebArchive) {
        // The web archive's file is opened a second time here, only to locate the HTML part again
        // and show where its body starts and how it is encoded.
        WordDocumentFileStream stream(full);
        const WebArchiveHtmlPart part = WebArchiveContainer::LocateHtmlPart(stream);
        std::printf("part: body start %lld, %s, charset %s, boundary %s\n", static_cast<long long>(part.BodyStart),
                    std::string(MimeTransferEncodingName(part.TransferEncoding)).c_str(),
                    part.Charset ? part.Charset->c_str() : "(none)", part.Boundary ? part.Boundary->c_str() : "(none)");
        std::printf("page style sheet:\n%s", index->Stylesheet.c_str());
      }
    }
    if (auto* doc = dynamic_cast<DocBinaryWindowedDocument*>(document.get())) {
      const WordIndexDecision& d = doc->Decision();
      std::printf("index: %s%s, %s\n", d.Mode == WordIndexMode::InMemory ? "in memory" : "index file",
                  doc->IndexWasLoaded() ? " (loaded)" : "", d.Reason.c_str());
    }
    // Comes before the counts are printed and the blocks rendered, so with --scan all that follows
    // describes the finished index. Without it the known count may still be below the block count.
    if (scan) {
      while (!document->IsIndexComplete()) document->ScanAhead(100000);
    }
    std::printf("blocks: %d (known %d), index complete: %s\n", document->BlockCount(), document->KnownBlockCount(),
                document->IsIndexComplete() ? "yes" : "no");
    std::printf("right to left: %s\n", document->IsRightToLeft() ? "yes" : "no");
    if (const auto title = opener.Formats().DocumentTitle(*document)) std::printf("title: %s\n", title->c_str());
    // Filled while the blocks are printed and read out afterwards, so the picture lines follow the
    // blocks in order; an id used twice is listed twice.
    std::vector<std::string> pictures;
    // Rendered once and shared, so the page written by --html and the printed blocks show the same
    // window.
    const std::vector<WordDocumentBlockHtml> window = document->RenderBlocks(from, count);
    if (!html_out.empty()) WritePage(*document, window, html_out);
    for (const WordDocumentBlockHtml& b : window) {
      std::printf("[%d] %s: %s\n", b.BlockIndex, Kind(b.Kind), b.Html.c_str());
      for (const WordDocumentNoteHtml& n : b.Notes)
        std::printf("  note %s %d (%s): %s\n", ToString(n.Kind).c_str(), n.Number, n.Label.c_str(), n.Html.c_str());
      constexpr std::string_view kPicture = "data-word-picture=\"";
      // The same scan as in WritePage, but the HTML is only read here, so the position needs no
      // correction.
      for (std::size_t at = b.Html.find(kPicture); at != std::string::npos; at = b.Html.find(kPicture, at + 1)) {
        const std::size_t from_id = at + kPicture.size();
        pictures.push_back(b.Html.substr(from_id, b.Html.find('"', from_id) - from_id));
      }
    }
    for (const std::string& id : pictures) {
      const auto picture = document->ReadPicture(id);
      // The temporary string behind c_str() lives until the whole printf call has ended, so the
      // pointer stays valid while it is printed.
      std::printf("picture %s: %s\n", id.c_str(),
                  picture ? (picture->ContentType + ", " + std::to_string(picture->Bytes.size()) + " bytes").c_str()
                          : "none");
    }
    const auto [footnotes, endnotes] = document->NoteCounts();
    std::printf("notes: %d footnotes, %d endnotes\n", footnotes, endnotes);
    // Asked of the whole document, so references outside the rendered window can appear here too.
    for (const WordDocumentNoteReference& r : document->NoteReferences())
      std::printf("  %s %d in block %d\n", ToString(r.Kind).c_str(), r.Number, r.BlockIndex);
    const auto sections = document->Sections();
    std::printf("sections: %zu\n", sections.size());
    for (const WordDocumentSection& s : sections)
      std::printf("  from block %d: text width %d twips, column left %d\n", s.FirstBlockIndex, s.TextWidthTwips,
                  s.ColumnLeftTwips);
    if (auto* rtf = dynamic_cast<RtfWindowedDocument*>(document.get())) {
      const auto index = rtf->Index();
      // Names and blocks are parallel lists: entry i of one belongs to entry i of the other.
      const auto& names = index->Bookmarks().Names();
      std::printf("bookmarks: %zu\n", names.size());
      for (std::size_t i = 0; i < names.size(); ++i)
        std::printf("  %s: block %d\n", names[i].c_str(), index->Bookmarks().Blocks()[i]);
    }
    const auto headings = document->Headings();
    std::printf("headings: %zu\n", headings.size());
    for (const WordDocumentHeading& h : headings) std::printf("  h%d block %d: %s\n", h.Level, h.BlockIndex, h.Text.c_str());
    if (!search.empty()) {
      WordDocumentSearchOptions options;
      options.MatchCase = false;
      // Each batch resumes at the block where the one before it stopped. The loop ends when a
      // batch reports the end, gives a negative next block, or stands at the edge of an index that
      // grows no further.
      std::int32_t next = 0;
      std::printf("search \"%s\":", search.c_str());
      while (next >= 0) {
        // Hits are printed as the block with its hit count in brackets, so " 12 (3)" means three
        // hits in block 12.
        const WordDocumentSearchBatch batch = document->Search(search, options, next, 2000);
        for (std::size_t i = 0; i < batch.HitBlocks.size(); ++i) {
          std::printf(" %d (%d)", batch.HitBlocks[i], batch.HitCounts[i]);
        }
        // Tested before the index is asked to grow, so a finished search causes no further
        // scanning. Suppose 500 blocks are known and the batch stops at 500: if ScanAhead returns
        // 2500, the search goes on from 500; if it returns 500, nothing was gained, and without
        // the break the same batch would be asked for again and again.
        if (batch.ReachedEnd) break;
        // Past the known blocks: let the index grow before the next batch.
        if (batch.NextBlock >= document->KnownBlockCount() && document->ScanAhead(2000) <= batch.NextBlock) break;
        next = batch.NextBlock;
      }
      std::printf("\n");
    }
  } catch (const std::exception& e) {
    // Names the file as it was typed, not by its absolute path, so the message matches the command
    // line.
    std::fprintf(stderr, "viewer-doc: %s: %s\n", path.c_str(), e.what());
    return 1;
  }
  return 0;
}
