// viewer_hostile_bench: small hostile documents against the real service over the pipe, as a front end sends them:
// deflate bombs of empty paragraphs (.docx, .odt), a web archive whose one paragraph never closes, plain text of
// one character, one RTF paragraph of 200 MB, list labels that repeat their placeholders, 17 million list items
// or numbered paragraphs (.odt, .docx, .rtf; labels of 1,000 bytes), an element with 300,000 attributes, a chain
// of 100,000 parent styles, style references of 100 MB, a main part above 4 GB (.docx, .odt, searched), one
// .odt paragraph of 16 MB without a space, RTF paragraphs of megabytes without a space, a text of more lines than a
// document may have blocks, a cancelled open, a picture of 100 MB, ten million heading lines, .docx and .odt
// roots of 30,000 namespace declarations, 300 MB of line ends, a million chained drop caps, 50 million characters
// without width on one line (and in one web-archive paragraph), a phrase across a cut of one text element of 5 MB,
// an .odt start tag over 1 MB, repeat counts past 2^31, an RTF list starting at 2147483647, prefixes rebound past
// the bound of declarations, 9,000 nested EQ levels in a .doc, and what stays resident after the documents are
// closed and the idle trim has run. For each request it prints the time, the service's peak memory (VmHWM,
// reset before the request) and the answer's size, against the bounds every request must keep: 30 s and 1 GB (the
// reference of this benchmark; the ratios are to the bounds). Then a hang-up, a close and a shutdown while a scan
// runs, timed to the moment the service is free again (bounds 1 s, 5 s and 5 s).
//   viewer_hostile_bench [--keep DIR] [--only TEXT]
// Run under prlimit --as=3500000000. The inputs are written to DIR (and kept there), else to a
// temporary folder, about 3 GB of it sparse or deflated; --only runs the inputs whose name holds TEXT.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "schema/host_records.h"
#include "schema/viewer_records.h"
#include "testing/doc/doc_structures.h"
#include "testing/doc/doc_writer.h"
#include "testing/docx_package_builder.h"
#include "testing/odt_package_builder.h"
#include "testing/rpc_client.h"
#include "testing/service_process.h"
#include "testing/temp_dir.h"
#include "testing/zip_writer.h"

namespace {

using namespace orv;
using namespace orv::schema;
using testing::RpcClient;
using Clock = std::chrono::steady_clock;

constexpr double kBoundSeconds = 30;
constexpr double kBoundMb = 1024;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// ---- inputs ----

using Piece = testing::ZipRepeatedPiece;

const std::string kWordNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const std::string kDocumentHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"" + kWordNamespace +
                                  "\"><w:body>";
const std::string kDocumentTail = "</w:body></w:document>";

// A .docx whose main part is the pieces between the body's start and end tags; more parts may follow.
void WriteDocx(const std::filesystem::path& path, const std::vector<Piece>& body,
               const std::vector<std::pair<std::string, std::string>>& parts = {},
               const std::string& document_relationships = {}) {
  testing::ZipWriter zip(path);
  const testing::DocxPackageBuilder builder;
  zip.Add({.Name = "[Content_Types].xml"}, testing::DocxPackageBuilder::ContentTypes({"word/document.xml"}));
  zip.Add({.Name = "_rels/.rels"},
          builder.RelationshipsPart({{"rId1", "officeDocument", "word/document.xml"}}));
  if (!document_relationships.empty()) zip.Add({.Name = "word/_rels/document.xml.rels"}, document_relationships);
  for (const auto& [name, content] : parts) zip.Add({.Name = name}, content);
  std::vector<Piece> pieces{{kDocumentHead, 1}};
  pieces.insert(pieces.end(), body.begin(), body.end());
  pieces.push_back({kDocumentTail, 1});
  testing::AddRepeatedEntry(zip, "word/document.xml", pieces);
  zip.Finish();
}

// An .odt whose content is the pieces inside office:text; styles go into content.xml's automatic styles.
void WriteOdt(const std::filesystem::path& path, const std::vector<Piece>& body, const std::string& styles = {}) {
  testing::OdtPackageBuilder b;
  b.ContentAutomaticStyles = styles;
  const std::string content = b.ContentPart();  // with an empty body: split where the body goes
  const std::string marker = "<office:text>";
  const std::size_t at = content.find(marker) + marker.size();
  testing::ZipWriter zip(path);
  zip.Add({.Name = "mimetype", .Method = 0}, "application/vnd.oasis.opendocument.text");
  b.Manifest = std::vector<testing::OdtManifestEntry>{{"/", "application/vnd.oasis.opendocument.text"},
                                                      {"content.xml", "text/xml"},
                                                      {"styles.xml", "text/xml"}};
  zip.Add({.Name = "META-INF/manifest.xml"}, b.ManifestPart());
  zip.Add({.Name = "styles.xml"}, b.StylesPart());
  std::vector<Piece> pieces{{content.substr(0, at), 1}};
  pieces.insert(pieces.end(), body.begin(), body.end());
  pieces.push_back({content.substr(at), 1});
  testing::AddRepeatedEntry(zip, "content.xml", pieces);
  zip.Finish();
}

// A plain file: the head, the unit repeated, the tail (written in large pieces).
void WriteRepeated(const std::filesystem::path& path, const std::string& head, const std::string& unit,
                   std::uint64_t repeat, const std::string& tail) {
  std::ofstream out(path, std::ios::binary);
  out << head;
  std::string chunk;
  const std::uint64_t per_chunk = std::max<std::uint64_t>(1, (4u << 20) / unit.size());
  for (std::uint64_t i = 0; i < per_chunk; ++i) chunk += unit;
  for (std::uint64_t done = 0; done < repeat; done += per_chunk) {
    out.write(chunk.data(), static_cast<std::streamsize>(unit.size() * std::min(per_chunk, repeat - done)));
  }
  out << tail;
}

std::string Repeat(const std::string& unit, std::size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// A .docx of 17,000,000 numbered paragraphs from 10,000,000 on, each label the level text of its number.
void WriteNumberedDocx(const std::filesystem::path& path, const std::string& level_text) {
  const std::string numbering = "<w:numbering xmlns:w=\"" + kWordNamespace +
                                "\"><w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:start "
                                "w:val=\"10000000\"/><w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"" +
                                level_text +
                                "\"/></w:lvl></w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId "
                                "w:val=\"0\"/></w:num></w:numbering>";
  const testing::DocxPackageBuilder b;
  WriteDocx(path,
            {{"<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr></w:p>", 17'000'000}},
            {{"word/numbering.xml", numbering}}, b.RelationshipsPart({{"rId9", "numbering", "numbering.xml"}}));
}

// ---- the service ----

class Service {
 public:
  explicit Service(std::filesystem::path executable, std::map<std::string, std::string> env = {}) {
    testing::ServiceOptions options;
    options.executable = std::move(executable);
    options.env = std::move(env);
    process_ = std::make_unique<testing::ServiceProcess>(options);
    client_ = std::make_unique<RpcClient>(process_->PipeName());
  }
  const RpcClient& Client() const { return *client_; }
  testing::ServiceProcess& Process() { return *process_; }

  // Resets the peak of the service's resident memory.
  void ResetPeak() const {
    std::ofstream("/proc/" + std::to_string(process_->Pid()) + "/clear_refs") << "5";
  }
  double PeakMb() const { return StatusMb("VmHWM:"); }
  double ResidentMb() const { return StatusMb("VmRSS:"); }

 private:
  double StatusMb(const std::string& field) const {
    std::ifstream status("/proc/" + std::to_string(process_->Pid()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind(field, 0) == 0) return std::stod(line.substr(field.size())) / 1024.0;
    }
    return 0;
  }

  std::unique_ptr<testing::ServiceProcess> process_;
  std::unique_ptr<RpcClient> client_;
};

struct Outcome {
  std::string What;  // a short account of the answer
  std::size_t Bytes = 0;
};

// The inputs whose names hold this text are run (all when empty).
std::string g_only;
bool Wanted(const std::string& input) { return g_only.empty() || input.find(g_only) != std::string::npos; }

// One request, timed, with the service's peak memory while it ran.
Outcome Measure(Service& service, const std::string& input, const std::string& request,
                const std::function<Outcome()>& call) {
  service.ResetPeak();
  const auto start = Clock::now();
  Outcome outcome;
  try {
    outcome = call();
  } catch (const std::exception& e) {
    outcome.What = std::string("client error: ") + e.what();
  }
  const double seconds = SecondsSince(start);
  const double peak = service.PeakMb();
  const bool within = seconds < kBoundSeconds && peak < kBoundMb && outcome.Bytes < (64u << 20);
  std::printf("%-34s %-22s %8.2f s (%5.3f) %8.1f MB (%5.3f) %11zu bytes  %s  %s\n", input.c_str(), request.c_str(),
              seconds, seconds / kBoundSeconds, peak, peak / kBoundMb, outcome.Bytes, within ? "ok" : "OUT OF BOUNDS",
              outcome.What.c_str());
  std::fflush(stdout);
  return outcome;
}

Outcome Answer(const RpcEnvelope& envelope) {
  Outcome o;
  o.Bytes = envelope.Result ? envelope.Result->size() : 0;
  o.What = envelope.Ok ? "ok" : "error: " + envelope.Error.value_or("");
  if (o.What.size() > 120) o.What = o.What.substr(0, 120) + "…";
  return o;
}

std::string OpenDocument(Service& service, const std::string& input, const std::filesystem::path& path) {
  std::string id;
  Measure(service, input, "open", [&] {
    const auto envelope = service.Client().Call("roveDizIzurOpen", RoveDizIzurOpenArgs{path.string(), std::nullopt});
    Outcome o = Answer(envelope);
    if (envelope.Ok) {
      const auto summary = RpcClient::ResultOf<RoveDizIzurSummary>(envelope);
      id = summary.DocumentId.value_or("");
      o.What += ", " + std::to_string(summary.KnownBlockCount) + " blocks known";
    }
    return o;
  });
  return id;
}

Outcome Blocks(Service& service, const std::string& id, std::int32_t first, std::int32_t count) {
  const auto envelope = service.Client().Call("roveDizIzurBlocks", RoveDizIzurBlocksArgs{id, first, count});
  Outcome o = Answer(envelope);
  if (envelope.Ok) {
    const auto blocks = RpcClient::ResultOf<std::vector<RoveDizIzurBlock>>(envelope);
    std::size_t largest = 0, placeholders = 0;
    for (const auto& b : blocks) {
      largest = std::max(largest, b.Html.value_or("").size());
      placeholders += b.Html.value_or("").find("could not be read") != std::string::npos;
    }
    o.What += ", " + std::to_string(blocks.size()) + " blocks, largest " + std::to_string(largest) + " bytes, " +
              std::to_string(placeholders) + " placeholders";
  }
  return o;
}

void Window(Service& service, const std::string& input, const std::string& id, std::int32_t first,
            std::int32_t count) {
  Measure(service, input, "blocks " + std::to_string(first) + "+" + std::to_string(count),
          [&] { return Blocks(service, id, first, count); });
}

void ScanToEnd(Service& service, const std::string& input, const std::string& id) {
  Measure(service, input, "scan to the end", [&] {
    RoveDizIzurScanResult scan;
    int requests = 0;
    double slowest = 0;  // each call is meant to take about 20 ms, the one that completes the index too
    int slowest_at = 0;
    while (!scan.IsIndexComplete && requests < 100'000) {
      const auto start = Clock::now();
      scan = RpcClient::ResultOf<RoveDizIzurScanResult>(
          service.Client().Call("roveDizIzurScan", RoveDizIzurScanArgs{id, 100'000}));
      ++requests;
      if (SecondsSince(start) > slowest) {
        slowest = SecondsSince(start);
        slowest_at = requests;
      }
    }
    return Outcome{std::to_string(scan.KnownBlockCount) + " blocks in " + std::to_string(requests) +
                       " requests, the slowest (call " + std::to_string(slowest_at) + ") " +
                       std::to_string(static_cast<int>(slowest * 1000)) + " ms" +
                       (scan.ReachedBlockLimit ? ", at the block limit" : ""),
                   0};
  });
}

// A search of the blocks from 0 (2,000 at most), with the blocks it hit.
void Search(Service& service, const std::string& input, const std::string& id, const std::string& query) {
  Measure(service, input, "search \"" + query + "\"", [&] {
    const auto envelope =
        service.Client().Call("roveDizIzurSearch", RoveDizIzurSearchArgs{id, query, false, 0, 2000});
    Outcome o = Answer(envelope);
    if (envelope.Ok) {
      const auto result = RpcClient::ResultOf<RoveDizIzurSearchResult>(envelope);
      const auto blocks = result.HitBlocks.value_or(std::vector<std::int32_t>{});
      o.What += ", hits in " + std::to_string(blocks.size()) + " blocks";
      if (!blocks.empty())
        o.What += " (" + std::to_string(blocks.front()) + " to " + std::to_string(blocks.back()) + ")";
    }
    return o;
  });
}

// A list operation's answer with its paged envelope's More.
Outcome Paged(Service& service, const std::string& op, const std::string& id, std::int32_t first) {
  const std::vector<Bytes> frames =
      service.Client().Exchange(RpcClient::Request(op, MsgPack::Ser(RoveDizIzurRangeArgs{id, first})));
  if (frames.empty()) return Outcome{"no answer", 0};
  const auto paged = MsgPack::De<RpcPagedEnvelope>(frames.front());
  Outcome o = Answer(MsgPack::De<RpcEnvelope>(frames.front()));
  o.What += paged.More ? ", more follow" : ", no more";
  return o;
}

// Searches the document from block 0 to its end in batches of 2,000 blocks.
Outcome SearchAll(Service& service, const std::string& id, const std::string& query) {
  std::int32_t from = 0, hits = 0, batches = 0;
  for (;;) {
    const auto envelope =
        service.Client().Call("roveDizIzurSearch", RoveDizIzurSearchArgs{id, query, false, from, 2'000});
    if (!envelope.Ok) return Answer(envelope);
    const auto result = RpcClient::ResultOf<RoveDizIzurSearchResult>(envelope);
    hits += static_cast<std::int32_t>(result.HitBlocks ? result.HitBlocks->size() : 0);
    ++batches;
    if (result.ReachedEnd || result.NextBlock <= from) break;
    from = result.NextBlock;
  }
  return Outcome{std::to_string(hits) + " blocks with hits in " + std::to_string(batches) + " batches", 0};
}

void Close(Service& service, const std::string& id) { service.Client().Call("roveDizIzurClose", RoveDizIzurDocumentArgs{id}); }

// ---- the cases ----

struct Inputs {
  std::filesystem::path Dir;
  std::filesystem::path Path(const std::string& name) const { return Dir / name; }
};

void EmptyParagraphs(const std::filesystem::path& executable, const Inputs& in) {
  // Always written: the scans given up below open copies of it.
  const auto path = in.Path("empty-paragraphs.docx");
  if (!std::filesystem::exists(path)) WriteDocx(path, {{"<w:p/>", (1ull << 30) / 6}});
  if (const std::string input = "docx: 1 GB of <w:p/> (deflated)"; Wanted(input)) {
    Service service(executable);
    const std::string id = OpenDocument(service, input, path);
    Measure(service, input, "bookmark (missing)", [&] {
      return Answer(service.Client().Call("roveDizIzurBookmark", RoveDizIzurBookmarkArgs{id, "missing"}));
    });
    Measure(service, input, "weights from 0", [&] {
      return Answer(service.Client().Call("roveDizIzurWeights", RoveDizIzurRangeArgs{id, 0}));
    });
    Measure(service, input, "weights from 12582912", [&] {
      return Answer(service.Client().Call("roveDizIzurWeights", RoveDizIzurRangeArgs{id, 12'582'912}));
    });
    Window(service, input, id, 16'777'115, 100);
    Close(service, id);
    // A front end's scan loop over a copy (another index): the call that completes the index is no slower.
    const auto copy = in.Path("empty-paragraphs-scanned.docx");
    std::filesystem::remove(copy);
    std::filesystem::create_hard_link(path, copy);
    const std::string scanned = OpenDocument(service, input, copy);
    ScanToEnd(service, input, scanned);
    Close(service, scanned);
  }
  if (const std::string input = "odt: 1 GB of <text:p/> (deflated)"; Wanted(input)) {
    Service service(executable);
    const auto odt = in.Path("empty-paragraphs.odt");
    WriteOdt(odt, {{"<text:p/>", (1ull << 30) / 9}});
    const std::string id = OpenDocument(service, input, odt);
    Measure(service, input, "bookmark (missing)", [&] {
      return Answer(service.Client().Call("roveDizIzurBookmark", RoveDizIzurBookmarkArgs{id, "missing"}));
    });
    Measure(service, input, "weights from 0", [&] {
      return Answer(service.Client().Call("roveDizIzurWeights", RoveDizIzurRangeArgs{id, 0}));
    });
    Close(service, id);
  }
  // Past the block limit in the formats whose per-block tables are the largest.
  if (const std::string input = "odt: 17,000,000 list items (deflated)"; Wanted(input)) {
    Service service(executable);
    const auto odt = in.Path("list-items.odt");
    WriteOdt(odt, {{"<text:list>", 1}, {"<text:list-item><text:p/></text:list-item>", 17'000'000}, {"</text:list>", 1}});
    const std::string id = OpenDocument(service, input, odt);
    Measure(service, input, "bookmark (missing)", [&] {
      return Answer(service.Client().Call("roveDizIzurBookmark", RoveDizIzurBookmarkArgs{id, "missing"}));
    });
    Close(service, id);
  }
  if (const std::string input = "odt: 17,000,000 numbered items, labels of 1,000 bytes"; Wanted(input)) {
    Service service(executable);
    const auto odt = in.Path("long-labels.odt");
    const std::string style = "<text:list-style style:name=\"L1\"><text:list-level-style-number text:level=\"1\" "
                              "style:num-format=\"1\" style:num-prefix=\"" + std::string(990, 'x') +
                              "\"/></text:list-style>";
    WriteOdt(odt, {{"<text:list text:style-name=\"L1\">", 1},
                   {"<text:list-item><text:p/></text:list-item>", 17'000'000},
                   {"</text:list>", 1}},
             style);
    const std::string id = OpenDocument(service, input, odt);
    Measure(service, input, "bookmark (missing)", [&] {
      return Answer(service.Client().Call("roveDizIzurBookmark", RoveDizIzurBookmarkArgs{id, "missing"}));
    });
    Window(service, input, id, 16'777'000, 100);
    Close(service, id);
  }
  // Numbered paragraphs, each label another: short ones, and ones of 1,000 bytes.
  for (const auto& [input, level_text] :
       {std::pair<std::string, std::string>{"docx: 17,000,000 numbered paragraphs", "%1."},
        std::pair<std::string, std::string>{"docx: 17,000,000 numbered paragraphs, labels of 1,000 bytes",
                                            Repeat("%1", 125)}}) {
    if (!Wanted(input)) continue;
    Service service(executable);
    const auto path = in.Path(level_text.size() > 3 ? "long-labels.docx" : "numbered.docx");
    WriteNumberedDocx(path, level_text);
    const std::string id = OpenDocument(service, input, path);
    Measure(service, input, "bookmark (missing)", [&] {
      return Answer(service.Client().Call("roveDizIzurBookmark", RoveDizIzurBookmarkArgs{id, "missing"}));
    });
    Window(service, input, id, 16'777'000, 100);
    Close(service, id);
  }
  if (const std::string input = "rtf: 17,000,000 numbered paragraphs"; Wanted(input)) {
    Service service(executable);
    const auto path = in.Path("numbered.rtf");
    WriteRepeated(path,
                  "{\\rtf1\\ansi {\\*\\listtable{\\list\\listid1{\\listlevel\\levelnfc0\\levelstartat10000000"
                  "{\\leveltext\\'02\\'00.;}{\\levelnumbers\\'01;}}}}{\\*\\listoverridetable{\\listoverride\\listid1\\ls1}}",
                  "\\pard\\ls1\\ilvl0 a\\par ", 17'000'000, "}");
    const std::string id = OpenDocument(service, input, path);
    Measure(service, input, "bookmark (missing)", [&] {
      return Answer(service.Client().Call("roveDizIzurBookmark", RoveDizIzurBookmarkArgs{id, "missing"}));
    });
    Window(service, input, id, 16'777'200, 100);
    Close(service, id);
  }
}

void LongBlocks(const std::filesystem::path& executable, const Inputs& in) {
  if (const std::string input = "web archive: 2 GB, one <p> (sparse)"; Wanted(input)) {
    Service service(executable);
    const auto path = in.Path("unclosed.doc");  // a "MIME" signature opens as a web archive
    {
      std::ofstream(path, std::ios::binary)
          << "MIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>";
    }
    std::filesystem::resize_file(path, 2ull << 30);
    const std::string id = OpenDocument(service, input, path);
    Window(service, input, id, 0, 2);
    Close(service, id);
  }
  if (const std::string input = "web archive: 300 MB in one <p>"; Wanted(input)) {
    Service service(executable);
    const auto path = in.Path("one-paragraph.doc");
    WriteRepeated(path, "MIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>",
                  "word ", 60'000'000, "</p></body></html>\r\n");
    const std::string id = OpenDocument(service, input, path);
    Window(service, input, id, 0, 100);
    Close(service, id);
  }
  for (const auto& [name, unit, bytes] : std::vector<std::tuple<std::string, std::string, std::uint64_t>>{
           {"lt", "<", 50'000'000}, {"cr", "\r", 300'000'000}, {"crlf", "\r\n", 150'000'000}}) {
    const std::string input = "txt: " + std::to_string(bytes * unit.size() / 1'000'000) + " MB of " +
                              (name == "lt"   ? "<"
                               : name == "cr" ? "\\r"
                                              : "\\r\\n");
    if (!Wanted(input)) continue;
    Service service(executable);
    const auto path = in.Path(name + ".txt");
    WriteRepeated(path, "", unit, bytes, "");
    const std::string id = OpenDocument(service, input, path);
    Window(service, input, id, 0, 100);
    Close(service, id);
  }
  if (const std::string input = "odt: one <text:p> of 16 MB of x"; Wanted(input)) {
    Service service(executable);
    const auto path = in.Path("letters.odt");
    WriteOdt(path, {{"<text:p>head</text:p><text:p>", 1}, {"x", 16u << 20}, {"</text:p>", 1},
                    {"<text:p>after</text:p>", 300}});
    const std::string id = OpenDocument(service, input, path);
    Window(service, input, id, 0, 10);
    Search(service, input, id, "after");
    Close(service, id);
  }
  // Paragraphs without a space: the index and every rescan of its spans cut them at the same places.
  for (const auto& [input, unit, times] :
       std::vector<std::tuple<std::string, std::string, std::uint64_t>>{
           {"rtf: 5 MB of x in one paragraph", "x", 5'000'000}, {"rtf: 4.8 MB of 0000001,… in one paragraph", "", 0}}) {
    if (!Wanted(input)) continue;
    Service service(executable);
    const auto path = in.Path("unspaced.rtf");
    if (times > 0) {
      WriteRepeated(path, "{\\rtf1\\ansi \\pard head\\par\\pard ", unit, times, "\\par\\pard END-MARK\\par}");
    } else {
      std::ofstream out(path, std::ios::binary);
      out << "{\\rtf1\\ansi \\pard head\\par\\pard ";
      char number[16];
      for (int i = 1; i <= 600'000; ++i) {
        std::snprintf(number, sizeof number, "%07d,", i);
        out << number;
      }
      out << "\\par\\pard END-MARK\\par}";
    }
    const std::string id = OpenDocument(service, input, path);
    ScanToEnd(service, input, id);
    Window(service, input, id, 0, 100);
    Measure(service, input, "search END-MARK", [&] { return SearchAll(service, id, "END-MARK"); });
    Close(service, id);
  }
  if (const std::string input = "rtf: one paragraph of 200 MB"; Wanted(input)) {
    Service service(executable);
    const auto path = in.Path("paragraph.rtf");
    WriteRepeated(path, "{\\rtf1\\ansi ", "word ", 40'000'000, "\\par}");
    const std::string id = OpenDocument(service, input, path);
    Window(service, input, id, 0, 100);
    Close(service, id);
  }
}

void SmallBombs(const std::filesystem::path& executable, const Inputs& in) {
  if (const std::string input = "docx: list labels of %1..%9 x10,000"; Wanted(input)) {
    Service service(executable);
    const std::string placeholders = Repeat("%1%2%3%4%5%6%7%8%9", 10'000);
    std::string numbering = "<w:numbering xmlns:w=\"" + kWordNamespace + "\"><w:abstractNum w:abstractNumId=\"0\">";
    for (int level = 0; level < 9; ++level) {
      numbering += "<w:lvl w:ilvl=\"" + std::to_string(level) + "\"><w:start w:val=\"2147483000\"/>"
                   "<w:numFmt w:val=\"upperRoman\"/><w:lvlText w:val=\"" + placeholders + "\"/></w:lvl>";
    }
    numbering += "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num></w:numbering>";
    std::string list;
    for (int level = 0; level < 9; ++level) {
      list += "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"" + std::to_string(level) +
              "\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr><w:r><w:t>item</w:t></w:r></w:p>";
    }
    const auto path = in.Path("labels.docx");
    const testing::DocxPackageBuilder b;
    WriteDocx(path, {{list, 100}}, {{"word/numbering.xml", numbering}},
              b.RelationshipsPart({{"rId9", "numbering", "numbering.xml"}}));
    const std::string id = OpenDocument(service, input, path);
    Window(service, input, id, 0, 100);
    Close(service, id);
  }
  if (const std::string input = "docx: <w:p> with 300,000 attributes"; Wanted(input)) {
    Service service(executable);
    std::string attributes;
    for (int i = 0; i < 300'000; ++i) attributes += " a" + std::to_string(i) + "=\"1\"";
    const auto path = in.Path("attributes.docx");
    WriteDocx(path, {{"<w:p" + attributes + "><w:r><w:t>text</w:t></w:r></w:p>", 1}});
    const std::string id = OpenDocument(service, input, path);
    Window(service, input, id, 0, 1);
    Close(service, id);
  }
  if (const std::string input = "odt: 100,000 styles, each the next's parent"; Wanted(input)) {
    Service service(executable);
    std::string styles;
    for (int i = 0; i < 100'000; ++i) {
      styles += "<style:style style:name=\"s" + std::to_string(i) + "\" style:family=\"paragraph\"" +
                (i + 1 < 100'000 ? " style:parent-style-name=\"s" + std::to_string(i + 1) + "\"" : std::string()) +
                "/>";
    }
    std::string paragraphs;  // each of another style, down the chain
    for (int i = 0; i < 200; ++i) paragraphs += "<text:p text:style-name=\"s" + std::to_string(i) + "\">text</text:p>";
    const auto path = in.Path("style-chain.odt");
    WriteOdt(path, {{paragraphs, 1}}, styles);
    const std::string id = OpenDocument(service, input, path);
    Window(service, input, id, 0, 100);
    Close(service, id);
  }
  if (const std::string input = "docx: five 100 MB style references"; Wanted(input)) {
    Service service(executable);
    std::vector<Piece> body;
    for (int i = 0; i < 5; ++i) {
      body.push_back({"<w:p><w:pPr><w:pStyle w:val=\"" + std::to_string(i), 1});
      body.push_back({"s", 100'000'000});
      body.push_back({"\"/></w:pPr><w:r><w:t>text</w:t></w:r></w:p>", 1});
    }
    const auto path = in.Path("style-references.docx");
    WriteDocx(path, body);
    const std::string id = OpenDocument(service, input, path);
    Window(service, input, id, 0, 5);
    Close(service, id);
  }
}

// Every block from the first, window after window: how many, the placeholders among them, the letters x of their
// text and whether the text "after" shows; the answer's size is that of the largest window.
void ReadEvery(Service& service, const std::string& input, const std::string& id) {
  Measure(service, input, "every block", [&] {
    std::int32_t first = 0;
    std::size_t placeholders = 0, letters = 0, largest = 0, windows = 0, answer = 0, after = 0;
    while (windows < 100'000) {
      const auto envelope = service.Client().Call("roveDizIzurBlocks", RoveDizIzurBlocksArgs{id, first, 100});
      if (!envelope.Ok) return Answer(envelope);
      const auto blocks = RpcClient::ResultOf<std::vector<RoveDizIzurBlock>>(envelope);
      if (blocks.empty()) break;
      ++windows;
      answer = std::max(answer, envelope.Result ? envelope.Result->size() : 0);
      for (const auto& b : blocks) {
        const std::string html = b.Html.value_or("");
        largest = std::max(largest, html.size());
        placeholders += html.find("could not be read") != std::string::npos;
        after += html.find(">after<") != std::string::npos;
        bool tag = false;
        for (const char c : html) {
          tag = c == '<' || (tag && c != '>');
          letters += !tag && c == 'x';
        }
      }
      first += static_cast<std::int32_t>(blocks.size());
    }
    return Outcome{std::to_string(first) + " blocks in " + std::to_string(windows) + " windows, " +
                       std::to_string(letters) + " x, " + std::to_string(after) + " after, " +
                       std::to_string(placeholders) + " placeholders, largest " + std::to_string(largest) + " bytes",
                   answer};
  });
}

void LongElements(const std::filesystem::path& executable, const Inputs& in) {
  const Piece head{"<w:p><w:r><w:t>head</w:t></w:r></w:p>", 1};
  const Piece after{"<w:p><w:r><w:t>after</w:t></w:r></w:p>", 300};
  for (const std::uint64_t megabytes : {10, 70}) {
    const std::string input = "docx: one <w:t> of " + std::to_string(megabytes) + " MB of x";
    if (!Wanted(input)) continue;
    Service service(executable);
    const auto path = in.Path("run" + std::to_string(megabytes) + ".docx");
    WriteDocx(path, {head, {"<w:p><w:r><w:t>", 1}, {"x", megabytes * 1'000'000}, {"</w:t></w:r></w:p>", 1}, after});
    const std::string id = OpenDocument(service, input, path);
    ScanToEnd(service, input, id);
    ReadEvery(service, input, id);
    Close(service, id);
  }
  if (const std::string input = "docx: 16 attributes of 1 MiB on <w:p>"; Wanted(input)) {
    Service service(executable);
    std::string attributes;
    for (int i = 0; i < 16; ++i) attributes += " a" + std::to_string(i) + "=\"" + std::string(1 << 20, 'v') + "\"";
    const auto path = in.Path("long-attributes.docx");
    WriteDocx(path, {head, {"<w:p" + attributes + "><w:r><w:t>x</w:t></w:r></w:p>", 1}, after});
    const std::string id = OpenDocument(service, input, path);
    ScanToEnd(service, input, id);
    ReadEvery(service, input, id);
    Close(service, id);
  }
}

// A text of more lines than a document may have blocks: cut at the limit, and said so.
void BlockLimit(const std::filesystem::path& executable, const Inputs& in) {
  if (const std::string input = "txt: 16,777,216 lines and 100 more"; Wanted(input)) {
    Service service(executable);
    const auto path = in.Path("lines.txt");
    WriteRepeated(path, "", "a\n", 16'777'216 + 100, "");
    const std::string id = OpenDocument(service, input, path);
    ScanToEnd(service, input, id);
    Measure(service, input, "weights from 0", [&] { return Paged(service, "roveDizIzurWeights", id, 0); });
    Measure(service, input, "weights from 12582912",
            [&] { return Paged(service, "roveDizIzurWeights", id, 12'582'912); });
    Close(service, id);
  }
}

// An open cancelled 0.3 s in (roveDizIzurCancelOpen) answers as soon as one whose client hangs up is given up.
void CancelledOpens(const std::filesystem::path& executable, const Inputs& in) {
  const std::string input = "docx: 30,000 root declarations";
  if (!Wanted(input)) return;
  std::string declarations;
  for (int i = 0; i < 30'000; ++i) declarations += " xmlns:p" + std::to_string(i) + "=\"urn:x:" + std::to_string(i) + "\"";
  std::string head = kDocumentHead;
  head.insert(head.find("<w:document") + std::string("<w:document").size(), declarations);
  const auto path = in.Path("declarations.docx");
  {
    testing::ZipWriter zip(path);
    const testing::DocxPackageBuilder builder;
    zip.Add({.Name = "[Content_Types].xml"}, testing::DocxPackageBuilder::ContentTypes({"word/document.xml"}));
    zip.Add({.Name = "_rels/.rels"}, builder.RelationshipsPart({{"rId1", "officeDocument", "word/document.xml"}}));
    testing::AddRepeatedEntry(zip, "word/document.xml",
                              {{head, 1}, {"<w:p><w:r><w:t>paragraph</w:t></w:r></w:p>", 100}, {kDocumentTail, 1}});
    zip.Finish();
  }
  const auto report = [&](const std::string& what, double seconds, const std::string& outcome) {
    std::printf("%-34s %-22s %8.2f s (%5.3f of 1 s)  %s  %s\n", input.c_str(), what.c_str(), seconds, seconds,
                seconds < 1 ? "ok" : "OUT OF BOUNDS", outcome.c_str());
    std::fflush(stdout);
  };
  {
    Service service(executable);
    testing::RpcStream open(service.Process().PipeName(),
                            RpcClient::Request("roveDizIzurOpen", MsgPack::Ser(RoveDizIzurOpenArgs{path.string(), "slow"})));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto at = Clock::now();
    service.Client().Call("roveDizIzurCancelOpen", RoveDizIzurCancelOpenArgs{"slow"});
    const std::optional<RpcEnvelope> answer = open.Next(std::chrono::seconds(60));
    report("cancel 0.3 s into open", SecondsSince(at),
           answer ? (answer->Ok ? "opened before the cancel" : answer->Error.value_or("")) : "no answer");
  }
  {
    // The same open given up by its client: free once the service's CPU time stops growing.
    Service service(executable);
    auto open = std::make_unique<testing::RpcStream>(
        service.Process().PipeName(),
        RpcClient::Request("roveDizIzurOpen", MsgPack::Ser(RoveDizIzurOpenArgs{path.string(), std::nullopt})));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto cpu = [&] {
      std::ifstream stat("/proc/" + std::to_string(service.Process().Pid()) + "/stat");
      std::string field;
      long ticks = 0;
      for (int i = 1; i <= 15 && stat >> field; ++i)
        if (i >= 14) ticks += std::stol(field);
      return ticks;
    };
    const auto at = Clock::now();
    open.reset();
    long before = cpu();
    for (int i = 0; i < 600; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const long now = cpu();
      if (now - before <= 1) break;  // at most a hundredth of a second of work in 0.1 s
      before = now;
    }
    report("hang-up 0.3 s into open", SecondsSince(at) - 0.1, "the service idle again");
  }
}

void LargeParts(const std::filesystem::path& executable, const Inputs& in) {
  if (const std::string input = "docx: 10 GB of spaces (Zip64)"; Wanted(input)) {
    Service service(executable);
    const auto path = in.Path("spaces.docx");
    WriteDocx(path, {{"<w:p><w:r><w:t>first</w:t></w:r></w:p>", 1},
                     {" ", 10ull << 30},
                     {"<w:p><w:r><w:t>last</w:t></w:r></w:p>", 1}});
    const std::string id = OpenDocument(service, input, path);
    ScanToEnd(service, input, id);
    Window(service, input, id, 0, 2);
    Window(service, input, id, 1, 1);  // the paragraph after 10 GB
    Close(service, id);
  }
  if (const std::string input = "odt: 10 GB of spaces (Zip64)"; Wanted(input)) {
    Service service(executable);
    const auto path = in.Path("spaces.odt");
    WriteOdt(path, {{"<text:p>first</text:p>", 1}, {" ", 10ull << 30}, {"<text:p>last</text:p>", 1}});
    const std::string id = OpenDocument(service, input, path);
    ScanToEnd(service, input, id);
    Window(service, input, id, 0, 2);
    Window(service, input, id, 1, 1);  // the paragraph after 10 GB
    Search(service, input, id, "first");
    Search(service, input, id, "last");
    Close(service, id);
  }
  if (const std::string input = "docx: a picture of 100 MB"; Wanted(input)) {
    Service service(executable);
    std::string png = "\x89PNG\r\n\x1a\n";
    png.resize(100u << 20, '\0');
    const auto path = in.Path("picture.docx");
    testing::DocxPackageBuilder b;
    b.Picture("big.png", png);
    b.WriteTo(path);
    const std::string id = OpenDocument(service, input, path);
    std::string picture_id;
    Measure(service, input, "blocks 0+1", [&] {
      const auto envelope = service.Client().Call("roveDizIzurBlocks", RoveDizIzurBlocksArgs{id, 0, 1});
      const auto blocks = RpcClient::ResultOf<std::vector<RoveDizIzurBlock>>(envelope);
      const std::string html = blocks.empty() ? "" : blocks[0].Html.value_or("");
      const std::string marker = "data-word-picture=\"";
      if (const auto at = html.find(marker); at != std::string::npos) {
        picture_id = html.substr(at + marker.size(), html.find('"', at + marker.size()) - at - marker.size());
      }
      return Answer(envelope);
    });
    Measure(service, input, "picture over the pipe", [&] {
      const auto envelope = service.Client().Call("roveDizIzurPicture", RoveDizIzurPictureArgs{id, picture_id});
      Outcome o = Answer(envelope);
      o.What += envelope.Result ? ", a picture" : ", none";
      return o;
    });
    Close(service, id);
  }
  if (const std::string input = "txt: 10,000,000 heading lines"; Wanted(input)) {
    Service service(executable);
    const auto path = in.Path("headings.txt");
    WriteRepeated(path, "", "<h1>heading</h1>\n", 10'000'000, "");
    const std::string id = OpenDocument(service, input, path);
    ScanToEnd(service, input, id);
    Measure(service, input, "headings from 0", [&] {
      const auto envelope = service.Client().Call("roveDizIzurHeadings", RoveDizIzurRangeArgs{id, 0});
      Outcome o = Answer(envelope);
      if (envelope.Ok)
        o.What += ", " + std::to_string(RpcClient::ResultOf<std::vector<RoveDizIzurHeading>>(envelope).size()) +
                  " headings";
      return o;
    });
    Close(service, id);
  }
}

// A scan runs for one client (a bookmark no block has, over 16,777,216 blocks); then its client hangs up, the
// document is closed, or the service is told to stop. Timed from that moment until the service is free again.
void ScansGivenUp(const std::filesystem::path& executable, const Inputs& in) {
  if (!Wanted("scans given up")) return;
  const auto source = in.Path("empty-paragraphs.docx");
  int copy = 0;
  const auto fresh = [&] {
    // Another name is another index: every copy scans from the start.
    const auto path = in.Path("scan-" + std::to_string(copy++) + ".docx");
    std::filesystem::remove(path);
    std::filesystem::create_hard_link(source, path);
    return path;
  };
  const auto start_scan = [](Service& service, const std::string& id) {
    auto stream = std::make_unique<testing::RpcStream>(
        service.Process().PipeName(),
        RpcClient::Request("roveDizIzurBookmark", MsgPack::Ser(RoveDizIzurBookmarkArgs{id, "missing"})));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well inside the scan
    return stream;
  };
  const auto report = [](const std::string& what, double seconds, double bound) {
    std::printf("%-34s %-22s %8.2f s (%5.3f of %.0f s)  %s\n", "docx: 1 GB of <w:p/> (deflated)", what.c_str(),
                seconds, seconds / bound, bound, seconds < bound ? "ok" : "OUT OF BOUNDS");
    std::fflush(stdout);
  };
  Service service(executable);
  {
    const std::string id = OpenDocument(service, "docx: 1 GB of <w:p/> (deflated)", fresh());
    auto stream = start_scan(service, id);
    const auto at = Clock::now();
    stream.reset();  // the client hangs up
    service.Client().Call("roveDizIzurScan", RoveDizIzurScanArgs{id, 1});  // waits for the document's lock
    report("hang-up to free", SecondsSince(at), 1);
    Close(service, id);
  }
  {
    const std::string id = OpenDocument(service, "docx: 1 GB of <w:p/> (deflated)", fresh());
    auto stream = start_scan(service, id);
    const auto at = Clock::now();
    Close(service, id);
    report("close while scanning", SecondsSince(at), 5);
  }
  {
    const std::string id = OpenDocument(service, "docx: 1 GB of <w:p/> (deflated)", fresh());
    auto stream = start_scan(service, id);
    const auto at = Clock::now();
    service.Client().Call("shutdown");
    const auto exit = service.Process().WaitForExit(std::chrono::seconds(60));
    report("shutdown while scanning", SecondsSince(at), 5);
    if (exit != 0) std::printf("  the service ended with %d\n", exit.value_or(-1));
  }
}

// A root start tag that declares 30,000 prefixes no reader uses, then 100 paragraphs: every block is read in the
// root's declarations, so the cost that matters is per block. Open, a window of 100, then a hang-up, a close and a
// shutdown sent just after a window was asked for, timed to the moment the service is free again.
void NamespaceHeavyRoots(const std::filesystem::path& executable, const Inputs& in) {
  std::string declarations;
  for (int i = 0; i < 30000; ++i)
    declarations += " xmlns:p" + std::to_string(i) + "=\"urn:x:" + std::to_string(i) + "\"";
  std::string paragraphs, odt_paragraphs;
  for (int i = 0; i < 100; ++i) {
    paragraphs += "<w:p><w:r><w:t>paragraph " + std::to_string(i) + "</w:t></w:r></w:p>";
    odt_paragraphs += "<text:p>paragraph " + std::to_string(i) + "</text:p>";
  }
  const auto docx = in.Path("prefixes.docx");
  {
    testing::ZipWriter zip(docx);
    const testing::DocxPackageBuilder builder;
    zip.Add({.Name = "[Content_Types].xml"}, testing::DocxPackageBuilder::ContentTypes({"word/document.xml"}));
    zip.Add({.Name = "_rels/.rels"}, builder.RelationshipsPart({{"rId1", "officeDocument", "word/document.xml"}}));
    zip.Add({.Name = "word/document.xml"}, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"" +
                                               kWordNamespace + "\"" + declarations + "><w:body>" + paragraphs +
                                               kDocumentTail);
    zip.Finish();
  }
  const auto odt = in.Path("prefixes.odt");
  {
    testing::OdtPackageBuilder b;
    b.LeadingDeclarations = declarations;
    b.Body = odt_paragraphs;
    b.BuildTo(odt);
  }
  const auto windowed = [](Service& service, const std::string& id) {
    return std::make_unique<testing::RpcStream>(
        service.Process().PipeName(),
        RpcClient::Request("roveDizIzurBlocks", MsgPack::Ser(RoveDizIzurBlocksArgs{id, 0, 100})));
  };
  const auto report = [](const std::string& input, const std::string& what, double seconds, double bound) {
    std::printf("%-34s %-22s %8.2f s (%5.3f of %.0f s)  %s\n", input.c_str(), what.c_str(), seconds, seconds / bound,
                bound, seconds < bound ? "ok" : "OUT OF BOUNDS");
    std::fflush(stdout);
  };
  for (const auto& [input, path] : {std::pair<std::string, std::filesystem::path>{"docx: 30,000 root prefixes", docx},
                                    {"odt: 30,000 root prefixes", odt}}) {
    if (!Wanted(input)) continue;
    Service service(executable);
    {
      const std::string id = OpenDocument(service, input, path);
      Window(service, input, id, 0, 100);
      auto stream = windowed(service, id);
      const auto at = Clock::now();
      stream.reset();  // the client hangs up
      service.Client().Call("roveDizIzurScan", RoveDizIzurScanArgs{id, 1});  // waits for the document's lock
      report(input, "hang-up to free", SecondsSince(at), 1);
      Close(service, id);
    }
    {
      const std::string id = OpenDocument(service, input, path);
      auto stream = windowed(service, id);
      const auto at = Clock::now();
      Close(service, id);
      report(input, "close in a window", SecondsSince(at), 5);
    }
    {
      const std::string id = OpenDocument(service, input, path);
      auto stream = windowed(service, id);
      const auto at = Clock::now();
      service.Client().Call("shutdown");
      const auto exit = service.Process().WaitForExit(std::chrono::seconds(60));
      report(input, "shutdown in a window", SecondsSince(at), 5);
      if (exit != 0) std::printf("  the service ended with %d\n", exit.value_or(-1));
    }
  }
}

// The text of blocks' HTML, without its tags.
std::string TextOf(const std::string& html) {
  std::string text;
  bool tag = false;
  for (const char c : html) {
    tag = c == '<' || (tag && c != '>');
    if (!tag && c != '>') text += c;
  }
  return text;
}

std::vector<RoveDizIzurBlock> BlocksOf(Service& service, const std::string& id, std::int32_t first,
                                       std::int32_t count) {
  const auto envelope = service.Client().Call("roveDizIzurBlocks", RoveDizIzurBlocksArgs{id, first, count});
  return envelope.Ok ? RpcClient::ResultOf<std::vector<RoveDizIzurBlock>>(envelope) : std::vector<RoveDizIzurBlock>{};
}

// Scans to the end, then windows of 100 blocks at the first block, in the middle and at the end.
void WindowsAcross(Service& service, const std::string& input, const std::string& id) {
  ScanToEnd(service, input, id);
  const auto scan =
      RpcClient::ResultOf<RoveDizIzurScanResult>(service.Client().Call("roveDizIzurScan", RoveDizIzurScanArgs{id, 1}));
  const std::int32_t count = scan.KnownBlockCount;
  for (const std::int32_t first : {0, count / 2, std::max(count - 100, 0)}) Window(service, input, id, first, 100);
}

// A search from a block, with the blocks it hit.
void SearchFrom(Service& service, const std::string& input, const std::string& id, const std::string& query,
                std::int32_t from) {
  Measure(service, input, "search \"" + query.substr(0, 24) + "\" from " + std::to_string(from), [&] {
    const auto envelope =
        service.Client().Call("roveDizIzurSearch", RoveDizIzurSearchArgs{id, query, false, from, 2000});
    Outcome o = Answer(envelope);
    if (envelope.Ok) {
      const auto blocks =
          RpcClient::ResultOf<RoveDizIzurSearchResult>(envelope).HitBlocks.value_or(std::vector<std::int32_t>{});
      o.What += ", hits in " + std::to_string(blocks.size()) + " blocks";
      if (!blocks.empty())
        o.What += " (" + std::to_string(blocks.front()) + " to " + std::to_string(blocks.back()) + ")";
    }
    return o;
  });
}

// Closes the document and prints what the service holds resident then (the peak of its work before).
void CloseAndReport(Service& service, const std::string& input, const std::string& id) {
  const double peak = service.PeakMb();
  Close(service, id);
  std::printf("%-34s %-22s %8s   %7s %8.1f MB resident, %.1f MB at the peak before\n", input.c_str(), "closed", "", "",
              service.ResidentMb(), peak);
  std::fflush(stdout);
}

// The inputs of the third round: chained drop caps, lines of characters without width, a phrase across a cut of
// one text element, an .odt start tag over 1 MB, repeat counts past 2^31, an RTF list counter at the top of its
// range, namespace declarations dropped past the bound, line ends only, nested EQ fields, and what stays resident
// once the documents are closed and the idle trim has run.
void ThirdRound(const std::filesystem::path& executable, const Inputs& in) {
  if (const std::string input = "docx: 1,000,000 drop caps"; Wanted(input)) {
    Service service(executable);
    const auto path = in.Path("drop-caps.docx");
    WriteDocx(path, {{"<w:p><w:pPr><w:framePr w:dropCap=\"drop\" w:lines=\"3\"/></w:pPr><w:r><w:t>D</w:t></w:r></w:p>",
                      1'000'000},
                     {"<w:p><w:r><w:t>rop cap end</w:t></w:r></w:p>", 1}});
    const std::string id = OpenDocument(service, input, path);
    WindowsAcross(service, input, id);
    SearchFrom(service, input, id, "Drop cap end", 999'000);
    Search(service, input, id, "D");
    CloseAndReport(service, input, id);
  }
  // Characters without width, in one line of a text and in one web-archive paragraph.
  for (const auto& [input, name, unit, repeat] :
       std::vector<std::tuple<std::string, std::string, std::string, std::uint64_t>>{
           {"txt: 50 M soft hyphens", "shy.txt", "\u00AD", 50'000'000},
           {"txt: 50 M zero-width spaces", "zwsp.txt", "\u200B", 50'000'000}}) {
    if (!Wanted(input)) continue;
    Service service(executable);
    const auto path = in.Path(name);
    WriteRepeated(path, "START", unit, repeat, "SHYEND");
    const std::string id = OpenDocument(service, input, path);
    WindowsAcross(service, input, id);
    CloseAndReport(service, input, id);
  }
  if (const std::string input = "web archive: <p> of 10 M soft hyphens"; Wanted(input)) {
    Service service(executable);
    const auto path = in.Path("shy.mht.doc");  // a "MIME" signature opens as a web archive
    WriteRepeated(path, "MIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>START",
                  "&shy;\u00AD", 5'000'000, "SHYEND</p></body></html>\r\n");
    const std::string id = OpenDocument(service, input, path);
    WindowsAcross(service, input, id);
    CloseAndReport(service, input, id);
  }
  if (const std::string input = "docx: 5 MB paragraph in one <w:t>"; Wanted(input)) {
    Service service(executable);
    const auto path = in.Path("one-text.docx");
    std::string words;
    char word[16];
    for (int i = 0; words.size() < 5'000'000; ++i) {
      std::snprintf(word, sizeof word, "w%07d ", i);
      words += word;
    }
    WriteDocx(path, {{"<w:p><w:r><w:t>head</w:t></w:r></w:p><w:p><w:r><w:t>" + words + "</w:t></w:r></w:p>", 1}});
    const std::string id = OpenDocument(service, input, path);
    ScanToEnd(service, input, id);
    // The words on either side of the first cut, as the window shows them.
    const auto parts = BlocksOf(service, id, 1, 2);
    if (parts.size() == 2) {
      const std::string before = TextOf(parts[0].Html.value_or("")), after = TextOf(parts[1].Html.value_or(""));
      const std::string last = before.substr(before.rfind('w')), first = after.substr(0, 8);
      Search(service, input, id, last + " " + first);
      Search(service, input, id, last + first);
    }
    CloseAndReport(service, input, id);
  }
  if (const std::string input = "odt: a start tag of 1,100,000 bytes"; Wanted(input)) {
    Service service(executable);
    const auto path = in.Path("long-tag.odt");
    WriteOdt(path, {{"<text:p>head</text:p><text:p a=\"" + std::string(1'100'000, 'v') + "\">long tag</text:p>", 1},
                    {"<text:p>after</text:p>", 10}});
    const std::string id = OpenDocument(service, input, path);
    Window(service, input, id, 0, 10);
    Search(service, input, id, "long tag");
    CloseAndReport(service, input, id);
  }
  if (const std::string input = "odt: repeat counts 2^31, 1e9, 0x10"; Wanted(input)) {
    Service service(executable);
    const auto path = in.Path("repeats.odt");
    std::string tables;
    for (const std::string count : {"2147483648", "99999999999999999999", "1e9", "0x10"}) {
      tables += "<table:table><table:table-column table:number-columns-repeated=\"" + count +
                "\"/><table:table-row><table:table-cell table:number-columns-repeated=\"" + count +
                "\"><text:p>cell</text:p></table:table-cell></table:table-row></table:table>";
    }
    WriteOdt(path, {{tables, 1}});
    const std::string id = OpenDocument(service, input, path);
    Window(service, input, id, 0, 4);
    CloseAndReport(service, input, id);
  }
  if (const std::string input = "rtf: \\levelstartat2147483647"; Wanted(input)) {
    Service service(executable);
    const auto path = in.Path("level-start.rtf");
    WriteRepeated(
        path,
        "{\\rtf1\\ansi {\\*\\listtable{\\list\\listid1{\\listlevel\\levelnfc0\\levelstartat2147483647"
        "{\\leveltext\\'02\\'00.;}{\\levelnumbers\\'01;}}}}{\\*\\listoverridetable{\\listoverride\\listid1\\ls1}}",
        "\\pard\\ls1\\ilvl0 a\\par ", 1000, "}");
    const std::string id = OpenDocument(service, input, path);
    Window(service, input, id, 0, 100);
    CloseAndReport(service, input, id);
  }
  // A paragraph whose prefix is rebound to a foreign namespace as its 257th declaration: neither shown nor found.
  std::string declarations;
  for (int i = 0; i < 256; ++i) declarations += " xmlns:p" + std::to_string(i) + "=\"urn:x:" + std::to_string(i) + "\"";
  for (const bool odt : {false, true}) {
    const std::string input = odt ? "odt: text: rebound past the bound" : "docx: w: rebound past the bound";
    if (!Wanted(input)) continue;
    Service service(executable);
    const auto path = in.Path(odt ? "rebound.odt" : "rebound.docx");
    if (odt) {
      WriteOdt(path,
               {{"<text:p>ours</text:p><text:p" + declarations + " xmlns:text=\"urn:foreign\">foreign</text:p>", 1}});
    } else {
      WriteDocx(path, {{"<w:p><w:r><w:t>ours</w:t></w:r></w:p><w:p" + declarations +
                            " xmlns:w=\"urn:foreign\"><w:r><w:t>foreign</w:t></w:r></w:p>",
                        1}});
    }
    const std::string id = OpenDocument(service, input, path);
    Measure(service, input, "blocks 0+10", [&] {
      Outcome o = Blocks(service, id, 0, 10);
      std::string all;
      for (const auto& block : BlocksOf(service, id, 0, 10)) all += block.Html.value_or("");
      o.What += all.find("foreign") == std::string::npos ? ", \"foreign\" not shown" : ", \"foreign\" SHOWN";
      return o;
    });
    Search(service, input, id, "foreign");
    CloseAndReport(service, input, id);
  }
  if (const std::string input = "doc: 9,000 nested EQ levels"; Wanted(input)) {
    Service service(executable);
    const auto path = in.Path("nested-eq.doc");
    // One equation nested 9,000 deep and 9,000 nested EQ fields, each level closed by ")R".
    std::u16string text = u"\x13 EQ ";
    for (int i = 0; i < 9000; ++i) text += u"\\o(";
    text += u"x";
    for (int i = 0; i < 9000; ++i) text += u")R";
    text += u"\x15\r";
    for (int i = 0; i < 9000; ++i) text += u"\x13 EQ \\o(";
    text += u"y";
    for (int i = 0; i < 9000; ++i) text += u")\x14R\x15";
    text += u"\r";
    testing::DocWriter writer;
    writer.AddText(text);
    writer.table_extras[testing::kFibPlcfFldMom] =
        testing::BuildFieldPlcOfMarks(writer.MainText(), writer.MainLength());
    writer.WriteFile(path);
    const std::string id = OpenDocument(service, input, path);
    Measure(service, input, "blocks 0+10", [&] {
      Outcome o = Blocks(service, id, 0, 10);
      std::string all;
      for (const auto& block : BlocksOf(service, id, 0, 10)) all += TextOf(block.Html.value_or(""));
      o.What += all.find("\\o(") == std::string::npos && all.find(")R") == std::string::npos ? ", no switch text shown"
                                                                                             : ", switch text SHOWN";
      return o;
    });
    CloseAndReport(service, input, id);
  }
  // After large work and every document closed: what stays resident, and what the idle trim gives back.
  if (const std::string input = "docx: 17,000,000 numbered, closed"; Wanted(input)) {
    Service service(executable, {{"ORV_IDLE_TRIM_SECONDS", "5"}});
    const auto path = in.Path("numbered.docx");
    if (!std::filesystem::exists(path)) WriteNumberedDocx(path, "%1.");
    const std::string id = OpenDocument(service, input, path);
    Measure(service, input, "bookmark (missing)", [&] {
      return Answer(service.Client().Call("roveDizIzurBookmark", RoveDizIzurBookmarkArgs{id, "missing"}));
    });
    Window(service, input, id, 16'777'000, 100);
    CloseAndReport(service, input, id);
    // The next trim after the close (one may have run during the scan: no viewer work holds it off).
    const std::size_t seen = service.Process().Output().size();
    const auto at = Clock::now();
    bool trimmed = false;
    while (!trimmed && SecondsSince(at) < 60) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      trimmed = service.Process().Output().find("idle memory trim", seen) != std::string::npos;
    }
    std::printf("%-34s %-22s %8.2f s %16.1f MB resident  %s\n", input.c_str(), "after the idle trim", SecondsSince(at),
                service.ResidentMb(), trimmed ? "trimmed" : "no trim within 60 s");
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<testing::TempDir> temporary;
  Inputs in;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--only") g_only = argv[i + 1];
  }
  if (argc >= 3 && std::string(argv[1]) == "--keep") {
    in.Dir = argv[2];
    std::filesystem::create_directories(in.Dir);
  } else {
    temporary.emplace();
    in.Dir = temporary->path();
  }
  const std::filesystem::path executable = ORV_EXE_PATH;
  std::printf("%-34s %-22s %8s   (of 30) %8s    (of 1 GB) %11s\n", "input", "request", "time", "peak", "answer");
  // A service of its own for each input, so that one input's memory does not count for the next.
  for (const auto& group : {EmptyParagraphs, LongBlocks, LongElements, SmallBombs, BlockLimit, CancelledOpens,
                            LargeParts, NamespaceHeavyRoots, ThirdRound})
    group(executable, in);
  ScansGivenUp(executable, in);
  return 0;
}
