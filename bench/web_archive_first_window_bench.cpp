// Time to the first window of a large web archive: open with the on-demand policy on an empty index cache, then
// RenderBlocks(0, 50). Two generated archives of 100 MB (ORV_WEB_BENCH_MB changes it), one whose page is base64 and
// one quoted-printable. Reference in the same run, against our whole document (the first window, the scan, then
// every window of 100 blocks rendered): python3 as a child process doing the same work, Python's email package
// extracting and decoding the same archive's HTML part (message_from_binary_file, get_payload(decode=True), the
// text decoded from its charset) and html.parser parsing it and writing it out again as HTML (tags with their
// attributes escaped, text escaped, comments dropped), which must report the length it wrote. It also prints the
// time of a window near the end of the complete index, read from its resume point, beside decoding the part from
// its start. Goals: first window under 50 ms; a late window under 10 ms.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/mime_archive_writer.h"
#include "viewer/text/markup_windowed_document.h"
#include "viewer/text/mime_transfer_decoder.h"

namespace {

using Clock = std::chrono::steady_clock;
using orv::viewer::MarkupWindowedDocument;
namespace fs = std::filesystem;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// A page of Hebrew paragraphs, headings every 200 paragraphs and a table now and then, about `bytes` long.
std::string Page(std::int64_t bytes) {
  static const char* const kWords[] = {"\xD7\x91\xD7\xA8\xD7\x90\xD7\xA9\xD7\x99\xD7\xAA", "\xD7\x91\xD7\xA8\xD7\x90",
                                       "\xD7\x90\xD7\x9C\xD7\x94\xD7\x99\xD7\x9D", "<b>\xD7\x90\xD7\xAA</b>",
                                       "\xD7\x94\xD7\xA9\xD7\x9E\xD7\x99\xD7\x9D", "word", "&amp;"};
  std::string page = "<html><head><style>p { margin: 0 } h2 { color: #333 }</style></head><body>\r\n";
  std::uint32_t seed = 7;
  for (std::int64_t n = 0; static_cast<std::int64_t>(page.size()) < bytes; ++n) {
    if (n % 200 == 0) page += "<h2>Part " + std::to_string(n / 200) + "</h2>\r\n";
    if (n % 97 == 0) page += "<table><tr><td>a</td><td>b</td></tr></table>\r\n";
    page += "<p>";
    for (int w = 0; w < 12; ++w) {
      seed = seed * 1103515245 + 12345;
      page += kWords[(seed >> 16) % std::size(kWords)];
      page += ' ';
    }
    page += "</p>\r\n";
  }
  return page + "</body></html>\r\n";
}

void Write(const fs::path& path, const std::string& page, orv::testing::MimeWriterEncoding encoding) {
  orv::testing::MimeArchivePart message{.ContentType = "multipart/related", .Boundary = "----=_NextPart_000"};
  message.Parts.push_back({.ContentType = "text/html; charset=\"utf-8\"", .Encoding = encoding, .Body = page});
  message.Parts.push_back({.ContentType = "image/png", .Encoding = orv::testing::MimeWriterEncoding::Base64,
                           .Body = std::string(4096, 'x')});
  const std::string archive = orv::testing::WriteMimeArchive(message);
  std::ofstream(path, std::ios::binary).write(archive.data(), static_cast<std::streamsize>(archive.size()));
}

double PythonExtractAndRender(const fs::path& file) {
  const std::string script =
      "import email,sys\n"
      "from html import escape\n"
      "from html.parser import HTMLParser\n"
      "class W(HTMLParser):\n"
      "  def __init__(s):\n"
      "    super().__init__(convert_charrefs=True); s.out=[]\n"
      "  def tag(s,t,a,e):\n"
      "    s.out.append('<'+t+''.join(' '+k+'=\"'+escape(v or '')+'\"' for k,v in a)+e+'>')\n"
      "  def handle_starttag(s,t,a): s.tag(t,a,'')\n"
      "  def handle_startendtag(s,t,a): s.tag(t,a,'/')\n"
      "  def handle_endtag(s,t): s.out.append('</'+t+'>')\n"
      "  def handle_data(s,d): s.out.append(escape(d,False))\n"
      "m=email.message_from_binary_file(open(sys.argv[1],'rb'))\n"
      "for p in m.walk():\n"
      "  if p.get_content_type()=='text/html':\n"
      "    w=W(); w.feed(p.get_payload(decode=True).decode(p.get_content_charset() or 'utf-8','replace')); w.close()\n"
      "    sys.stdout.write(str(sum(map(len,w.out))))\n"
      "    break\n";
  const fs::path program = file.string() + ".py", out = file.string() + ".length";
  std::ofstream(program) << script;
  const auto start = Clock::now();
  const int rc = std::system(
      ("python3 '" + program.string() + "' '" + file.string() + "' >'" + out.string() + "' 2>/dev/null").c_str());
  const double s = Seconds(start);
  fs::remove(program);
  // The length of the HTML written, which shows that the reference found, decoded and parsed the part.
  std::ifstream in(out);
  long long length = 0;
  in >> length;
  fs::remove(out);
  return rc == 0 && length > 0 ? s : -1;
}

// The whole part decoded from its start, as a reader without resume points must before a late window.
double DecodeWhole(const fs::path& file, std::int64_t body_start) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(body_start);
  orv::viewer::MimeTransferDecoder decoder(orv::viewer::MimeTransferEncoding::Base64);
  std::vector<std::uint8_t> chunk(65536), out(65536 + 2);
  const auto start = Clock::now();
  std::size_t total = 0;
  while (in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size())) || in.gcount()) {
    std::size_t produced = 0;
    decoder.Feed(std::span(chunk.data(), static_cast<std::size_t>(in.gcount())), 0, out.data(), nullptr, produced);
    total += produced;
  }
  return total > 0 ? Seconds(start) : -1;
}

void Run(const char* label, const fs::path& dir, const fs::path& file, orv::viewer::MimeTransferEncoding encoding) {
  const fs::path cache = dir / ("cache-" + std::string(label));
  fs::remove_all(cache);
  orv::viewer::WordIndexPolicy policy;
  policy.IndexOnDemand = true;
  policy.IndexFolder = cache.string();
  const auto start = Clock::now();
  auto document = MarkupWindowedDocument::Open(file.string(), true, &policy, nullptr, {});
  const auto first_blocks = document->RenderBlocks(0, 50);
  const double first = Seconds(start);
  const auto scan_start = Clock::now();
  while (!document->IsIndexComplete()) document->ScanAhead(1 << 20);
  const double scan = Seconds(scan_start);
  const std::int32_t blocks = document->BlockCount();
  const auto late_start = Clock::now();
  const auto late_blocks = document->RenderBlocks(blocks - 60, 50);
  const double late = Seconds(late_start);
  const auto render_start = Clock::now();
  for (std::int32_t at = 0; at < blocks; at += 100) (void)document->RenderBlocks(at, 100);
  const double whole_document = first + scan + Seconds(render_start);
  const auto index = document->CurrentIndex();
  const std::int64_t body_start = index->TextStart / 4;
  const double whole = encoding == orv::viewer::MimeTransferEncoding::Base64 ? DecodeWhole(file, body_start)
                                                                            : -1;
  const double python = PythonExtractAndRender(file);
  std::printf("%s: %.0f MB, %d blocks (first window %zu, late window %zu blocks)\n", label,
              static_cast<double>(fs::file_size(file)) / 1e6, blocks, first_blocks.size(), late_blocks.size());
  std::printf("  first window (open + RenderBlocks(0, 50)): %.1f ms\n", first * 1000);
  std::printf("  late window RenderBlocks(%d, 50) from its resume point: %.2f ms\n", blocks - 60, late * 1000);
  if (whole >= 0) std::printf("  decoding the part from its start: %.1f ms\n", whole * 1000);
  std::printf("  whole document (first window, scan, every window of 100 blocks): %.2f s\n", whole_document);
  if (python < 0) {
    std::printf("  reference: python3 failed or reported no HTML written, no ratio\n");
  } else {
    std::printf("  python3 email extract + decode + html.parser written out: %.1f s; ratio python / our whole "
                "document = %.2f\n",
                python, python / whole_document);
  }
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const long megabytes = std::getenv("ORV_WEB_BENCH_MB") ? std::atol(std::getenv("ORV_WEB_BENCH_MB")) : 100;
  const fs::path dir = fs::temp_directory_path() / ("orv-web-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    // Encoded, the base64 page grows by a third and the quoted-printable Hebrew page about threefold.
    const std::string page = Page(megabytes * 750000);
    Write(dir / "base64.mht", page, orv::testing::MimeWriterEncoding::Base64);
    const std::string smaller = page.substr(0, static_cast<std::size_t>(megabytes * 330000)) + "</body></html>";
    Write(dir / "qp.mht", smaller, orv::testing::MimeWriterEncoding::QuotedPrintable);
  }
  Run("base64", dir, dir / "base64.mht", orv::viewer::MimeTransferEncoding::Base64);
  Run("quoted-printable", dir, dir / "qp.mht", orv::viewer::MimeTransferEncoding::QuotedPrintable);
  fs::remove_all(dir);
  return 0;
}
