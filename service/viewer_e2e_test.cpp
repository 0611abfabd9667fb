// End-to-end: the viewer over the real socket and loopback HTTP host, on line documents opened by the test host
// (the product's composition with the line document in the plain-text slot), and the product's own documents and
// refusals.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "schema/host_records.h"
#include "schema/http_records.h"
#include "schema/viewer_records.h"
#include "service/http_test_client.h"
#include "testing/doc/compound_file_writer.h"
#include "testing/doc/doc_drawing_writer.h"
#include "testing/doc/doc_formatting_writer.h"
#include "testing/doc/doc_writer.h"
#include "testing/docx_package_builder.h"
#include "testing/eventually.h"
#include "testing/mime_archive_writer.h"
#include "testing/odt_package_builder.h"
#include "testing/rpc_client.h"
#include "testing/rtf/rtf_test_writer.h"
#include "testing/service_process.h"

namespace orv::service {
namespace {

using namespace schema;
using testing::RpcClient;

// Binary mode keeps the bytes as given, and the temporary stream is closed before canonical()
// runs, which needs an existing file. An existing file is replaced, which the tests use to change
// an open document. The resolved path is returned because one test looks for it inside a log line.
std::string Write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  return std::filesystem::canonical(path).string();
}

// Each byte becomes two lowercase digits, so 0x89 gives "89". The loop variable is unsigned; with
// a signed char a byte above 0x7F would shift to a negative table index.
std::string Hex(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// The range constructor keeps zero bytes, which binary documents are full of; a conversion through
// a C string would stop at the first one.
std::string AsText(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The search resumes one character after a match, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The fixture holds no state. Each test starts its own service process and client, so open
// documents, the log and the index cache do not carry over from one test to another.
class ViewerEndToEnd : public ::testing::Test {
 protected:
  static RoveDizIzurDocumentArgs Doc(const std::string& id) { return {id}; }

  // A document that opens by mistake yields "(opened)", which matches none of the expected
  // messages and shows in the failure text what happened.
  static std::string OpenError(const RpcClient& client, const std::string& path) {
    return client.Call("roveDizIzurOpen", RoveDizIzurOpenArgs{path, std::nullopt}).Error.value_or("(opened)");
  }
  // A summary without an id gives "", so callers compare the length with 32 or check for an empty
  // string before they go on.
  std::string Open(const RpcClient& client, const std::string& path) {
    const auto summary = RpcClient::ResultOf<RoveDizIzurSummary>(
        client.Call("roveDizIzurOpen", RoveDizIzurOpenArgs{path, std::nullopt}));
    return summary.DocumentId.value_or("");
  }
};

// The steps build on one another. The first open gives the id used for blocks, notes, search and
// pictures; then the file is rewritten, which closes that document, and the rest works on new
// opens. A check that needs the first document must stand before the rewrite.
TEST_F(ViewerEndToEnd, LineDocumentOverThePipeAndHttp) {
  testing::ServiceOptions options;
  options.executable = ORV_TESTHOST_PATH;
  testing::ServiceProcess service(options);
  RpcClient client(service.PipeName());

  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
  std::string text =
      "!rtl\n!title \u05E1\u05E4\u05E8\n# \u05E4\u05E8\u05E7 \u05D0\n"
      "\u05D1\u05BC\u05B0\u05E8\u05B5\u05D0\u05E9\u05C1\u05B4\u05D9\u05EA[^\u05D0] \u05D1\u05BE\u05D2 \u05E8\u05F4\u05D9{#start}\n"
      "<p style=\"color:#c00000\">\u05D0\u05D3\u05D5\u05DD</p>\n| \u05D0 | \u05D1 |\n"
      "x[^\u05D1] y[^^\u05D2]\n![pic image/svg+xml " + Hex(svg) + "]\nz\n%FAIL\n";
  // Counting starts at 8 so that the number in a line equals its block index. The loop adds 142
  // lines, 8 to 149, for 150 blocks in total, which is more than the 100 that are known right
  // after the open.
  for (int i = 8; i < 150; ++i) text += "\u05E9\u05D5\u05E8\u05D4 " + std::to_string(i) + "\n";
  const std::string path = Write(service.Root() / "doc.txt", text);

  // The second argument names the open so that a cancel can refer to it; most opens in these tests
  // pass nullopt instead.
  const auto summary =
      RpcClient::ResultOf<RoveDizIzurSummary>(client.Call("roveDizIzurOpen", RoveDizIzurOpenArgs{path, "open-1"}));
  const std::string id = summary.DocumentId.value_or("");
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Both counts stand at 100 of the 150 blocks: until the index is complete, BlockCount gives what
  // is known so far.
  EXPECT_EQ(summary.KnownBlockCount, 100);
  EXPECT_EQ(summary.BlockCount, 100);
  EXPECT_FALSE(summary.IsIndexComplete);
  EXPECT_TRUE(summary.IsRightToLeft);
  EXPECT_NE(summary.Stylesheet->find("light-dark("), std::string::npos);
  EXPECT_EQ(summary.HeadingCount, 1);
  // The two footnotes are the single-caret marks in blocks 1 and 4, the endnote is the
  // double-caret mark in block 4. They lie within the first 100 blocks, so the summary already has
  // them.
  EXPECT_EQ(summary.FootnoteCount, 2);
  EXPECT_EQ(summary.EndnoteCount, 1);
  EXPECT_EQ(summary.Title, "\u05E1\u05E4\u05E8");
  EXPECT_TRUE(std::filesystem::is_directory(service.Root() / "data" / "RoveDizIzurIndexCache"));

  auto blocks = [&](std::int32_t first, std::int32_t count) {
    return RpcClient::ResultOf<std::vector<RoveDizIzurBlock>>(
        client.Call("roveDizIzurBlocks", RoveDizIzurBlocksArgs{id, first, count}));
  };
  // A first block of -7 is taken as 0, and a count past the known blocks is cut to what there is,
  // so the answer has 100 blocks starting at index 0.
  const auto window = blocks(-7, 500);
  ASSERT_EQ(window.size(), 100u);
  EXPECT_EQ(window[0].Index, 0);
  // A negative count is answered with an empty list and not with an error.
  EXPECT_TRUE(blocks(3, -1).empty());
  // Block 2 was written with a fixed colour, #c00000. Its HTML must hold a light-dark() value
  // instead, so that the text stays readable in both colour schemes.
  EXPECT_NE(window[2].Html->find("light-dark("), std::string::npos) << *window[2].Html;
  EXPECT_EQ(window[3].Kind, "tableRow");
  EXPECT_EQ(window[1].Notes->size(), 1u);
  // A block that fails to render is replaced by this text and its neighbours are still served,
  // which the next check on block 8 confirms.
  EXPECT_EQ(window[7].Html, "<p><span class=\"unsupported\">[this part of the document could not be read]</span></p>");
  EXPECT_EQ(window[8].Html, "<p>\u05E9\u05D5\u05E8\u05D4 8</p>");

  EXPECT_EQ(RpcClient::ResultOf<std::vector<RoveDizIzurNote>>(
                client.Call("roveDizIzurNotes", RoveDizIzurBlocksArgs{id, 0, 10}))
                .size(),
            3u);
  EXPECT_EQ(RpcClient::ResultOf<std::vector<RoveDizIzurHeading>>(client.Call("roveDizIzurHeadings", Doc(id))).size(), 1u);
  EXPECT_EQ(RpcClient::ResultOf<std::vector<RoveDizIzurSection>>(client.Call("roveDizIzurSections", Doc(id))).size(), 1u);
  // The answer is a packed list of 32-bit little-endian block indexes, one for each note in
  // document order. The 12 bytes read as 1, 4, 4: one note in block 1 and two in block 4.
  EXPECT_EQ(RpcClient::ResultOf<Bytes>(client.Call("roveDizIzurNoteBlocks", Doc(id))),
            (Bytes{1, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0}));
  const auto weights = client.Call("roveDizIzurWeights", Doc(id));
  ASSERT_TRUE(weights.Ok);
  // The raw answer is checked before it is decoded. MessagePack's shortest binary form ends at 255
  // bytes, so 400 bytes need the 16-bit length that starts with 0xc5. The 400 bytes are 4 for each
  // of the 100 known blocks.
  EXPECT_EQ(weights.Result->at(0), 0xc5);  // bin 16: 400 bytes
  EXPECT_EQ(RpcClient::ResultOf<Bytes>(weights).size(), 400u);
  const auto no_name = client.Call("roveDizIzurBookmark", RoveDizIzurBookmarkArgs{id, ""});
  // An empty name still gets a record back: 0x81 is a map with one entry, 0xaa a string of 10
  // characters, and 0xc0 is nil. A client can thus read the field without first checking for an
  // absent result.
  EXPECT_EQ(*no_name.Result, (Bytes{0x81, 0xaa, 'B', 'l', 'o', 'c', 'k', 'I', 'n', 'd', 'e', 'x', 0xc0}));
  EXPECT_EQ(RpcClient::ResultOf<RoveDizIzurBookmarkResult>(
                client.Call("roveDizIzurBookmark", RoveDizIzurBookmarkArgs{id, "start"}))
                .BlockIndex,
            1);

  // A scan amount of 0 still makes progress, so at least one block beyond the first 100 is known
  // afterwards. A client that keeps sending 0 cannot get stuck.
  const auto scan = RpcClient::ResultOf<RoveDizIzurScanResult>(client.Call("roveDizIzurScan", RoveDizIzurScanArgs{id, 0}));
  EXPECT_GE(scan.KnownBlockCount, 101);
  auto search = [&](const std::string& query, std::int32_t from, std::int32_t max) {
    return RpcClient::ResultOf<RoveDizIzurSearchResult>(
        client.Call("roveDizIzurSearch", RoveDizIzurSearchArgs{id, query, false, from, max}));
  };
  // A limit of 0 blocks still searches one, the starting block 8, which contains the word.
  EXPECT_EQ(search("\u05E9\u05D5\u05E8\u05D4", 8, 0).HitBlocks, (std::vector<std::int32_t>{8}));
  // The search runs past the blocks indexed so far and up to the end of the file: 142 hits are the
  // 142 generated lines, and the eight blocks before them do not hold the word.
  const auto all = search("\u05E9\u05D5\u05E8\u05D4", 0, 10'000);
  EXPECT_EQ(all.HitBlocks->size(), 142u);
  EXPECT_TRUE(all.ReachedEnd);
  // The four queries differ from block 1 in ways the search must ignore: the word without its
  // vowel points, a space for the Hebrew hyphen (U+05BE), and a straight or curly quotation mark
  // for the Hebrew abbreviation mark (U+05F4).
  for (const char* query : {"\u05D1\u05E8\u05D0\u05E9\u05D9\u05EA", "\u05D1 \u05D2", "\u05E8\"\u05D9", "\u05E8\u201D\u05D9"}) {
    EXPECT_EQ(search(query, 0, 10).HitBlocks, (std::vector<std::int32_t>{1})) << query;
  }

  const auto picture =
      RpcClient::ResultOf<RoveDizIzurPicture>(client.Call("roveDizIzurPicture", RoveDizIzurPictureArgs{id, "pic"}));
  EXPECT_EQ(picture.ContentType, "image/svg+xml");
  EXPECT_EQ(picture.Bytes, Bytes(svg.begin(), svg.end()));
  const auto port = RpcClient::ResultOf<HttpPortResult>(client.Call("getHttpPort")).Port;
  // The picture fetched over the pipe is now read over HTTP, and both ways must give the same
  // bytes. An SVG can contain script, so the response carries a sandbox policy that forbids it,
  // and nosniff keeps the browser to the stated type.
  auto got = http_test::Request(port, "GET /fast-doc-view-picture/" + id + "/pic HTTP/1.1\r\n\r\n");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, svg);
  EXPECT_EQ(got.headers["content-type"], "image/svg+xml");
  EXPECT_EQ(got.headers["content-security-policy"], "sandbox; script-src 'none'");
  EXPECT_EQ(got.headers["x-content-type-options"], "nosniff");

  // Block 7 was logged once, at Error under the viewer's category.
  blocks(5, 5);
  const std::string line = "could not be rendered; shown as a placeholder";
  // The log reaches the test through the process's output and may lag behind the answer, so the
  // test waits for the text before it counts. Block 7 has been rendered twice by now, in the first
  // window and in blocks 5 to 9, yet the count must be 1.
  EXPECT_TRUE(service.WaitForOutput(line));
  const std::string output = service.Output();
  EXPECT_EQ(Count(output, line), 1u) << output;
  EXPECT_EQ(Count(output, "[error] RoveDizIzur: RoveDizIzur: block 7 of " + path + " " + line), 1u) << output;

  // A file rewritten on disk closes the document.
  Write(service.Root() / "doc.txt", "!rtl\nother\n");
  // The request that notices the change gets the reason "changed on disk" and closes the document.
  // The next one gets "not open". Swapping the two checks would fail, as the first message is
  // given once.
  const auto changed = client.Call("roveDizIzurBlocks", RoveDizIzurBlocksArgs{id, 0, 1});
  EXPECT_FALSE(changed.Ok);
  EXPECT_EQ(changed.Error, "RoveDizIzurSourceChanged: the file changed on disk");
  EXPECT_EQ(client.Call("roveDizIzurBlocks", RoveDizIzurBlocksArgs{id, 0, 1}).Error,
            "RoveDizIzurSourceChanged: the document is not open");
  // A picture of a closed document is an empty result and not an error, unlike blocks or headings.
  // Over HTTP the same case becomes a 404.
  const auto gone = client.Call("roveDizIzurPicture", RoveDizIzurPictureArgs{id, "pic"});
  EXPECT_TRUE(gone.Ok);
  EXPECT_EQ(gone.Result, std::nullopt);
  EXPECT_EQ(http_test::Request(port, "GET /fast-doc-view-picture/" + id + "/pic HTTP/1.1\r\n\r\n").status, 404);

  // A cancel that arrives before its open.
  EXPECT_TRUE(RpcClient::ResultOf<PongResult>(
                  client.Call("roveDizIzurCancelOpen", RoveDizIzurCancelOpenArgs{"early"}))
                  .Pong);
  // The cancel above named an open that had not been requested yet. The service has to remember
  // it, so that this open with the same name ends at once although the file itself can be opened,
  // as the next open shows.
  const auto cancelled = client.Call("roveDizIzurOpen", RoveDizIzurOpenArgs{path, "early"});
  EXPECT_FALSE(cancelled.Ok);
  EXPECT_EQ(cancelled.Error, "Cancelled.");
  const std::string reopened = Open(client, path);
  // After a close the id gives the same "not open" message as after a changed file, so a client
  // can treat both by opening again.
  EXPECT_TRUE(RpcClient::ResultOf<PongResult>(client.Call("roveDizIzurClose", Doc(reopened))).Pong);
  EXPECT_EQ(client.Call("roveDizIzurHeadings", Doc(reopened)).Error, "RoveDizIzurSourceChanged: the document is not open");

  const std::string locked = OpenError(client, Write(service.Root() / "e.txt", "!encrypted\nx\n"));
  // rfind with position 0 tests whether the text starts with the prefix. The fixed part is the
  // code "encrypted"; the words after it are not checked.
  EXPECT_EQ(locked.rfind("RoveDizIzurOpenFailed:encrypted: ", 0), 0u) << locked;
  EXPECT_EQ(OpenError(client, Write(service.Root() / "o.doc", "\x9B\xA5\x21")),
            "RoveDizIzurOpenFailed:unsupported: Word for Windows 1.x documents are not supported.");
  // RTF is refused by the test host; the product opens it, as ProductOpensRtf shows.
  EXPECT_EQ(OpenError(client, Write(service.Root() / "r.rtf", "{\\rtf1}")),
            "RoveDizIzurOpenFailed:unsupported: RTF documents cannot be opened yet.");
}

// The document's block 1 keeps rendering until it is stopped from outside. Three ways of stopping
// it are tried in turn: the client disconnects, the document is closed, the service shuts down. If
// one of them did not reach the render, the step after it would hang.
TEST_F(ViewerEndToEnd, AHangUpACloseOrAShutdownEndsTheWorkOnADocument) {
  testing::ServiceOptions options;
  options.executable = ORV_TESTHOST_PATH;
  options.env = {{"ORV_LOG_LEVEL", "debug"}};
  testing::ServiceProcess service(options);
  RpcClient client(service.PipeName());
  const std::string path = Write(service.Root() / "spin.txt", "a\n%SPIN\nb\n");
  const std::string id = Open(client, path);
  // The request is built as raw bytes for an RpcStream, because client.Call would wait for an
  // answer that does not come by itself. It asks for one block starting at 1, the spinning one.
  const auto spin = [](const std::string& document) {
    return RpcClient::Request("roveDizIzurBlocks", MsgPack::Ser(RoveDizIzurBlocksArgs{document, 1, 1}));
  };

  // Its client hangs up at once: the render is given up and the document's lock is free for the next request.
  { testing::RpcStream gone(service.PipeName(), spin(id)); }
  // The log text shows that the service has noticed the disconnect. The headings request after it
  // needs the same document, so it can be answered once the abandoned render has let go.
  EXPECT_TRUE(service.WaitForOutput("Pipe client left before its answer")) << service.Output();
  EXPECT_TRUE(client.Call("roveDizIzurHeadings", Doc(id)).Ok);

  // A close while it renders (or before it starts): the close answers, and so does the render.
  testing::RpcStream waiting(service.PipeName(), spin(id));
  // The close must not wait for the render to end by itself. It goes out on the other connection
  // while the stream's answer is still pending.
  EXPECT_TRUE(RpcClient::ResultOf<PongResult>(client.Call("roveDizIzurClose", Doc(id))).Pong);
  const auto closed = waiting.Next();
  ASSERT_TRUE(closed);
  // Only the code at the start is compared. The render may have been running or still waiting when
  // the close arrived, and the words after the code need not be the same in both cases.
  EXPECT_EQ(closed->Error.value_or("").rfind("RoveDizIzurSourceChanged: ", 0), 0u) << closed->Error.value_or("");

  // A shutdown while a render runs for a client that stays: the service ends within seconds.
  const std::string again = Open(client, path);
  // The stream stays in scope to the end of the test, so its client is still connected during the
  // shutdown. The exit can then not be explained by a disconnect.
  testing::RpcStream staying(service.PipeName(), spin(again));
  EXPECT_TRUE(client.Call("shutdown").Ok);
  EXPECT_EQ(service.WaitForExit(), 0) << service.Output();
}

TEST_F(ViewerEndToEnd, ProductRefusesWhatItCannotOpenYet) {
  testing::ServiceOptions options;
  options.executable = ORV_EXE_PATH;
  testing::ServiceProcess service(options);
  RpcClient client(service.PipeName());
  // The lambda writes the bytes under the given name and returns the error text, so a refusal is
  // one comparison.
  auto open = [&](const std::string& name, const std::string& bytes) {
    return OpenError(client, Write(service.Root() / name, bytes));
  };
  EXPECT_EQ(open("old.doc", "\x9B\xA5\x21\x00"),
            "RoveDizIzurOpenFailed:unsupported: Word for Windows 1.x documents are not supported.");
  // An id that was never given out is answered like one that has been closed.
  EXPECT_EQ(client.Call("roveDizIzurBlocks", RoveDizIzurBlocksArgs{"0123", 0, 1}).Error,
            "RoveDizIzurSourceChanged: the document is not open");
}

TEST_F(ViewerEndToEnd, ProductOpensOpenDocumentTexts) {
  testing::ServiceOptions options;
  options.executable = ORV_EXE_PATH;
  testing::ServiceProcess service(options);
  RpcClient client(service.PipeName());
  testing::OdtPackageBuilder odt;
  // The body gives four blocks: a heading, a paragraph with a bookmark and a footnote, a second
  // heading and a paragraph with an embedded picture. The base64 text holds the same bytes as
  // `png` below, which the flat-file check relies on.
  odt.Body =
      "<text:h text:outline-level=\"1\">\u05E4\u05E8\u05E7</text:h>"
      "<text:p>one<text:bookmark text:name=\"mark\"/><text:note text:note-class=\"footnote\">"
      "<text:note-citation>1</text:note-citation><text:note-body><text:p>n</text:p></text:note-body></text:note>"
      "</text:p>"
      "<text:h text:outline-level=\"2\">second</text:h><text:p>two<draw:frame><draw:image><office:binary-data>"
      "iVBORw0KGgpieXRlcw==</office:binary-data></draw:image></draw:frame></text:p>";
  const std::string png = "\x89PNG\r\n\x1a\nbytes";
  // No paragraph refers to this package entry. It is there to be requested by its path, separately
  // from the picture embedded in the body.
  odt.Extra.push_back({{.Name = "Pictures/p.png"}, png});
  auto write_package = [&](const std::string& name, const testing::OdtPackageBuilder& b) {
    const auto bytes = b.Build();
    return Write(service.Root() / name, std::string(bytes.begin(), bytes.end()));
  };
  const std::string package = write_package("a.odt", odt);
  const auto summary = RpcClient::ResultOf<RoveDizIzurSummary>(
      client.Call("roveDizIzurOpen", RoveDizIzurOpenArgs{package, std::nullopt}));
  ASSERT_TRUE(summary.DocumentId);
  const std::string id = *summary.DocumentId;
  // A document this small is fully indexed by the time it is open, so BlockCount is final and no
  // scan is needed.
  EXPECT_EQ(summary.BlockCount, 4);
  EXPECT_TRUE(summary.IsIndexComplete);
  // A Hebrew heading in paragraphs that state no direction: left to right, as its blocks read.
  EXPECT_FALSE(summary.IsRightToLeft);
  EXPECT_EQ(summary.HeadingCount, 2);
  EXPECT_EQ(summary.FootnoteCount, 1);
  // The title stays empty: a heading is not used in its place.
  EXPECT_EQ(summary.Title, std::nullopt);
  EXPECT_FALSE(summary.Stylesheet->empty());

  const auto blocks = RpcClient::ResultOf<std::vector<RoveDizIzurBlock>>(
      client.Call("roveDizIzurBlocks", RoveDizIzurBlocksArgs{id, 0, 10}));
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[0].Html, "<h1 dir=\"ltr\">\u05E4\u05E8\u05E7</h1>");
  EXPECT_EQ(blocks[1].Html,
            "<p dir=\"ltr\">one<span class=\"bookmark\" id=\"bookmark-mark\"></span>"
            "<sup class=\"note-reference\" data-note-kind=\"footnote\" data-note-number=\"1\">1</sup></p>");
  // The picture id carries the block index, 3, and then 0 for its first picture. The same id
  // fetches the embedded bytes further down.
  EXPECT_EQ(blocks[3].Html, "<p dir=\"ltr\">two<img class=\"word-picture\" alt=\"\" data-word-picture=\"b:3:0\" loading=\"lazy\" "
            "decoding=\"async\" style=\"display:block;margin:0pt auto 0pt 0pt;\"/></p>");
  const auto headings =
      RpcClient::ResultOf<std::vector<RoveDizIzurHeading>>(client.Call("roveDizIzurHeadings", Doc(id)));
  ASSERT_EQ(headings.size(), 2u);
  EXPECT_EQ(headings[1].BlockIndex, 2);
  EXPECT_EQ(headings[1].Level, 2);
  EXPECT_EQ(headings[1].Text, "second");
  EXPECT_EQ(RpcClient::ResultOf<std::vector<RoveDizIzurSection>>(client.Call("roveDizIzurSections", Doc(id))).size(),
            1u);
  // One note, in block 1, as a single 32-bit little-endian number.
  EXPECT_EQ(RpcClient::ResultOf<Bytes>(client.Call("roveDizIzurNoteBlocks", Doc(id))), (Bytes{1, 0, 0, 0}));
  EXPECT_EQ(RpcClient::ResultOf<RoveDizIzurBookmarkResult>(
                client.Call("roveDizIzurBookmark", RoveDizIzurBookmarkArgs{id, "mark"}))
                .BlockIndex,
            1);
  // A file in the package is requested as "p:" followed by its path in the package.
  const auto picture = RpcClient::ResultOf<RoveDizIzurPicture>(
      client.Call("roveDizIzurPicture", RoveDizIzurPictureArgs{id, "p:Pictures/p.png"}));
  EXPECT_EQ(picture.ContentType, "image/png");
  EXPECT_EQ(picture.Bytes, Bytes(png.begin(), png.end()));
  const auto port = RpcClient::ResultOf<HttpPortResult>(client.Call("getHttpPort")).Port;
  // This picture id contains a slash, so the route has to take the whole rest of the path after
  // the document id and not just the next segment.
  auto got =
      http_test::Request(port, "GET /fast-doc-view-picture/" + id + "/p:Pictures/p.png HTTP/1.1\r\n\r\n");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, png);
  EXPECT_EQ(got.headers["content-type"], "image/png");

  // A flat file and a template open too.
  const std::string flat = Write(service.Root() / "a.fodt", odt.BuildFlat());
  // The flat form is built from the same body, so block 3 must come out with the same HTML and the
  // same picture id as in the package.
  const std::string flat_id = Open(client, flat);
  EXPECT_EQ(RpcClient::ResultOf<std::vector<RoveDizIzurBlock>>(
                client.Call("roveDizIzurBlocks", RoveDizIzurBlocksArgs{flat_id, 3, 1}))[0]
                .Html,
            "<p dir=\"ltr\">two<img class=\"word-picture\" alt=\"\" data-word-picture=\"b:3:0\" loading=\"lazy\" "
            "decoding=\"async\" style=\"display:block;margin:0pt auto 0pt 0pt;\"/></p>");
  const auto embedded = RpcClient::ResultOf<RoveDizIzurPicture>(
      client.Call("roveDizIzurPicture", RoveDizIzurPictureArgs{flat_id, "b:3:0"}));
  EXPECT_EQ(embedded.ContentType, "image/png");
  EXPECT_EQ(embedded.Bytes, Bytes(png.begin(), png.end()));
  // The copy differs from the first package in its MIME type alone; a document that opens shows
  // itself by an id of 32 characters.
  testing::OdtPackageBuilder templ = odt;
  templ.MimeType = "application/vnd.oasis.opendocument.text-template";
  EXPECT_EQ(Open(client, write_package("t.ott", templ)).size(), 32u);

  testing::OdtPackageBuilder locked = odt;
  // The third field marks content.xml as encrypted in the manifest. The content itself is the same
  // readable XML as before, so the refusal rests on the manifest.
  locked.Manifest = std::vector<testing::OdtManifestEntry>{{"/", "application/vnd.oasis.opendocument.text"},
                                                           {"content.xml", "text/xml", true}};
  const std::string refused = OpenError(client, write_package("locked.odt", locked));
  EXPECT_EQ(refused.rfind("RoveDizIzurOpenFailed:encrypted: ", 0), 0u) << refused;

  // A file rewritten on disk closes the document.
  write_package("a.odt", locked);
  // The locked package now stands under the name of the first one. The open document has to report
  // the change and must not render from the new file.
  EXPECT_EQ(client.Call("roveDizIzurBlocks", RoveDizIzurBlocksArgs{id, 0, 1}).Error,
            "RoveDizIzurSourceChanged: the file changed on disk");
}

// A paragraph filled with a bitmap: its fill-image style's embedded picture is served under "f:" and its draw:name.
TEST_F(ViewerEndToEnd, ProductServesTheFillPictureOfAnOpenDocumentText) {
  testing::ServiceOptions options;
  options.executable = ORV_EXE_PATH;
  testing::ServiceProcess service(options);
  RpcClient client(service.PipeName());
  // The length 13 is given because the literal contains zero bytes, at which a plain C string
  // would end: 6 bytes of signature and 7 of screen description. The filler and the closing
  // semicolon make the data long enough to compare, although it is not a picture that could be
  // drawn.
  const std::string gif = std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13) + std::string(64, '\xA5') + ";";
  testing::OdtPackageBuilder odt;
  // The fill image has two names: draw:name, in which "_20_" stands for the space, and the display
  // name. The paragraph style refers to it by draw:name, and the picture id does the same.
  odt.Styles =
      "<draw:fill-image draw:name=\"Sky_20_Blue\" draw:display-name=\"Sky Blue\"><office:binary-data>" +
      testing::EncodeBase64(gif) +
      "</office:binary-data></draw:fill-image>"
      "<style:style style:name=\"Filled\" style:family=\"paragraph\"><style:paragraph-properties "
      "draw:fill=\"bitmap\" draw:fill-image-name=\"Sky_20_Blue\"/></style:style>";
  odt.Body = "<text:p text:style-name=\"Filled\">sky</text:p>";
  const auto bytes = odt.Build();
  const std::string path = Write(service.Root() / "fill.odt", std::string(bytes.begin(), bytes.end()));
  const std::string id = Open(client, path);
  ASSERT_EQ(id.size(), 32u);
  const auto blocks = RpcClient::ResultOf<std::vector<RoveDizIzurBlock>>(
      client.Call("roveDizIzurBlocks", RoveDizIzurBlocksArgs{id, 0, 10}));
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_NE(blocks[0].Html->find("sky"), std::string::npos) << *blocks[0].Html;

  const auto picture = RpcClient::ResultOf<RoveDizIzurPicture>(
      client.Call("roveDizIzurPicture", RoveDizIzurPictureArgs{id, "f:Sky_20_Blue"}));
  // Nothing in the markup states the picture's type, so image/gif has to come from the first bytes
  // of the data.
  EXPECT_EQ(picture.ContentType, "image/gif");
  EXPECT_EQ(picture.Bytes, Bytes(gif.begin(), gif.end()));
  const auto port = RpcClient::ResultOf<HttpPortResult>(client.Call("getHttpPort")).Port;
  auto got = http_test::Request(port, "GET /fast-doc-view-picture/" + id + "/f:Sky_20_Blue HTTP/1.1\r\n\r\n");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, gif);
  EXPECT_EQ(got.headers["content-type"], "image/gif");
  // The display name and an unknown name serve nothing.
  for (const char* unknown : {"f:Sky Blue", "f:Sea"}) {
    const auto none = client.Call("roveDizIzurPicture", RoveDizIzurPictureArgs{id, unknown});
    EXPECT_TRUE(none.Ok) << unknown;
    EXPECT_EQ(none.Result, std::nullopt) << unknown;
  }
}

// A document saved by LibreOffice (testing/odt/fixtures): its summary, windows, notes, search and package picture.
TEST_F(ViewerEndToEnd, ProductReadsAndSearchesALibreOfficeText) {
  testing::ServiceOptions options;
  options.executable = ORV_EXE_PATH;
  testing::ServiceProcess service(options);
  RpcClient client(service.PipeName());
  const std::filesystem::path fixture =
      std::filesystem::path(ORV_SOURCE_DIR) / "testing/odt/fixtures/notes-and-pictures.odt";
  const std::filesystem::path path = service.Root() / "saved.odt";
  // The copy puts the document into the service's own temporary folder and leaves the fixture in
  // the source tree as it is.
  std::filesystem::copy_file(fixture, path);
  const auto summary = RpcClient::ResultOf<RoveDizIzurSummary>(
      client.Call("roveDizIzurOpen", RoveDizIzurOpenArgs{path.string(), std::nullopt}));
  ASSERT_TRUE(summary.DocumentId);
  const std::string id = *summary.DocumentId;
  EXPECT_EQ(summary.BlockCount, 8);
  EXPECT_TRUE(summary.IsIndexComplete);
  // Two of its eight paragraphs are right to left.
  EXPECT_FALSE(summary.IsRightToLeft);
  EXPECT_EQ(summary.HeadingCount, 2);
  EXPECT_EQ(summary.FootnoteCount, 2);
  EXPECT_EQ(summary.EndnoteCount, 1);
  EXPECT_EQ(summary.Title, std::nullopt);
  EXPECT_FALSE(summary.Stylesheet->empty());

  const auto blocks = RpcClient::ResultOf<std::vector<RoveDizIzurBlock>>(
      client.Call("roveDizIzurBlocks", RoveDizIzurBlocksArgs{id, 0, 10}));
  ASSERT_EQ(blocks.size(), 8u);
  EXPECT_NE(blocks[2].Html->find(
                "<sup class=\"note-reference\" data-note-kind=\"footnote\" data-note-number=\"1\">1</sup>"),
            std::string::npos)
      << *blocks[2].Html;
  // Block 3 refers to two notes, a footnote and then the endnote; a block lists its notes in the
  // order in which they are referred to.
  ASSERT_EQ(blocks[3].Notes->size(), 2u);
  EXPECT_EQ((*blocks[3].Notes)[1].Kind, "endnote");
  const auto notes = RpcClient::ResultOf<std::vector<RoveDizIzurNote>>(
      client.Call("roveDizIzurNotes", RoveDizIzurBlocksArgs{id, 0, 10}));
  // The three notes come in document order: the footnote of block 2, then the footnote and the
  // endnote of block 3.
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_NE(notes[0].Html->find("\u05D4\u05E2\u05E8\u05D4 \u05E8\u05D0\u05E9\u05D5\u05E0\u05D4"),
            std::string::npos)
      << *notes[0].Html;
  EXPECT_NE(notes[2].Html->find("The only endnote."), std::string::npos) << *notes[2].Html;
  // Bookmark names are not limited to Latin letters; this one is Hebrew and leads to block 6.
  EXPECT_EQ(RpcClient::ResultOf<RoveDizIzurBookmarkResult>(
                client.Call("roveDizIzurBookmark", RoveDizIzurBookmarkArgs{id, "\u05E1\u05D9\u05DE\u05E0\u05D9\u05D4"}))
                .BlockIndex,
            6);

  auto search = [&](const std::string& query, bool match_case) {
    return RpcClient::ResultOf<RoveDizIzurSearchResult>(
        client.Call("roveDizIzurSearch", RoveDizIzurSearchArgs{id, query, match_case, 0, 100}));
  };
  const auto god = search("\u05D0\u05DC\u05D4\u05D9\u05DD", false);
  EXPECT_EQ(god.HitBlocks, (std::vector<std::int32_t>{2, 6}));
  // HitCounts runs parallel to HitBlocks: one hit in block 2 and one in block 6.
  EXPECT_EQ(god.HitCounts, (std::vector<std::int32_t>{1, 1}));
  EXPECT_TRUE(god.ReachedEnd);
  // Note bodies are searched with their blocks.
  const auto footnote = search("footnote", false);
  EXPECT_EQ(footnote.HitBlocks, (std::vector<std::int32_t>{3}));
  EXPECT_EQ(footnote.HitCounts, (std::vector<std::int32_t>{2}));
  // The two searches differ in the case flag alone. With it set, lowercase "latin" is found
  // nowhere; without it, blocks 1 and 3 match.
  EXPECT_EQ(search("latin", true).HitBlocks, (std::vector<std::int32_t>{}));
  EXPECT_EQ(search("latin", false).HitBlocks, (std::vector<std::int32_t>{1, 3}));

  // The picture LibreOffice moved into the package.
  const auto port = RpcClient::ResultOf<HttpPortResult>(client.Call("getHttpPort")).Port;
  // The file name was chosen by LibreOffice when it saved the fixture, so a fixture saved anew
  // needs its new name here. Only the eight signature bytes of the picture are compared.
  auto got = http_test::Request(
      port, "GET /fast-doc-view-picture/" + id + "/p:Pictures/1000000000000001000000016371026E625E1E64.png HTTP/1.1\r\n\r\n");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body.substr(0, 8), "\x89PNG\r\n\x1a\n");
}

TEST_F(ViewerEndToEnd, ProductOpensPlainText) {
  testing::ServiceOptions options;
  options.executable = ORV_EXE_PATH;
  testing::ServiceProcess service(options);
  RpcClient client(service.PipeName());
  // The second and third lines hold markup, to show which of it survives in a plain-text file: the
  // bold tag is kept, the script goes together with its content, and the image becomes a
  // placeholder with no request to its source.
  const std::string path = Write(service.Root() / "a.txt",
                                 "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD\n<b>bold</b> & more\n"
                                 "<script>alert(1)</script><img src=x>safe\n");
  const auto summary = RpcClient::ResultOf<RoveDizIzurSummary>(
      client.Call("roveDizIzurOpen", RoveDizIzurOpenArgs{path, std::nullopt}));
  ASSERT_TRUE(summary.DocumentId);
  EXPECT_EQ(summary.BlockCount, 3);
  EXPECT_TRUE(summary.IsIndexComplete);
  // One Hebrew line among three is enough here for the summary to read right to left. The lines
  // themselves carry dir="auto", so the browser decides the direction of each from its own text.
  EXPECT_TRUE(summary.IsRightToLeft);
  EXPECT_EQ(summary.Title, std::nullopt);
  EXPECT_NE(summary.Stylesheet->find(".word-document .text-line {"), std::string::npos);

  const auto blocks = RpcClient::ResultOf<std::vector<RoveDizIzurBlock>>(
      client.Call("roveDizIzurBlocks", RoveDizIzurBlocksArgs{*summary.DocumentId, 0, 10}));
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].Html, "<div class=\"text-line\" dir=\"auto\">\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD</div>");
  EXPECT_EQ(blocks[1].Html, "<div class=\"text-line\" dir=\"auto\"><b>bold</b> & more</div>");
  EXPECT_EQ(blocks[2].Html,
            "<div class=\"text-line\" dir=\"auto\"><span class=\"image-placeholder\">[image]</span>safe</div>");
  // A text line is drawn as a div but reported as a paragraph, so a client need not know a
  // separate kind for this format.
  EXPECT_EQ(blocks[2].Kind, "paragraph");

  // The word stands in the first line, and the search also reports that it has seen the whole
  // file.
  const auto hits = RpcClient::ResultOf<RoveDizIzurSearchResult>(client.Call(
      "roveDizIzurSearch", RoveDizIzurSearchArgs{*summary.DocumentId, "\u05E2\u05D5\u05DC\u05DD", false, 0, 100}));
  EXPECT_EQ(hits.HitBlocks, (std::vector<std::int32_t>{0}));
  EXPECT_TRUE(hits.ReachedEnd);
}

TEST_F(ViewerEndToEnd, ProductOpensRtf) {
  testing::ServiceOptions options;
  options.executable = ORV_EXE_PATH;
  testing::ServiceProcess service(options);
  RpcClient client(service.PipeName());
  testing::RtfTestWriter rtf;
  // Font 1 is declared with character set 177, which is Hebrew in RTF. The Hebrew word below is
  // written as hex bytes under \f1, and they turn into the right letters only through that
  // declaration.
  rtf.Header({{0, "Arial", 0}, {1, "David", 177}}, {{255, 0, 0}});
  rtf.StyleSheet(2);
  rtf.Heading(1, "Chapter");
  rtf.Raw("\\pard\\plain Body with a note").Footnote("the note").Raw("\\par\n");
  // The row is one block although it has two cells. With the heading, the noted paragraph, the
  // paragraph with bookmark and picture, and the Hebrew one, that makes five blocks.
  rtf.TableRow({"left", "right"});
  rtf.Raw("\\pard\\plain ").Bookmark("place", "marked").Raw(" ").Picture().Raw("\\par\n");
  rtf.Raw("\\pard\\plain\\rtlpar{\\rtlch\\f1 ").HebrewHex(u"\u05E9\u05DC\u05D5\u05DD").Raw("}\\par\n");
  const std::string path = Write(service.Root() / "a.rtf", rtf.Finish());

  const auto summary = RpcClient::ResultOf<RoveDizIzurSummary>(
      client.Call("roveDizIzurOpen", RoveDizIzurOpenArgs{path, std::nullopt}));
  ASSERT_TRUE(summary.DocumentId);
  const std::string id = *summary.DocumentId;
  EXPECT_EQ(summary.BlockCount, 5);
  EXPECT_TRUE(summary.IsIndexComplete);
  EXPECT_EQ(summary.HeadingCount, 1);
  EXPECT_EQ(summary.FootnoteCount, 1);

  const auto blocks =
      RpcClient::ResultOf<std::vector<RoveDizIzurBlock>>(client.Call("roveDizIzurBlocks", RoveDizIzurBlocksArgs{id, 0, 10}));
  ASSERT_EQ(blocks.size(), 5u);
  // The test writes no direction for this paragraph, and the HTML states "ltr" explicitly.
  EXPECT_EQ(blocks[0].Html, "<h1 dir=\"ltr\">Chapter</h1>");
  EXPECT_NE(blocks[1].Html->find("<sup class=\"note-reference\" data-note-kind=\"footnote\" data-note-number=\"1\">1</sup>"),
            std::string::npos)
      << *blocks[1].Html;
  EXPECT_EQ(blocks[2].Kind, "tableRow");
  EXPECT_NE(blocks[2].Html->find("<td style=\"width:100pt;\"><p dir=\"ltr\">left</p></td>"), std::string::npos)
      << *blocks[2].Html;
  EXPECT_NE(blocks[4].Html->find("\u05E9\u05DC\u05D5\u05DD"), std::string::npos);

  const auto notes =
      RpcClient::ResultOf<std::vector<RoveDizIzurNote>>(client.Call("roveDizIzurNotes", RoveDizIzurBlocksArgs{id, 0, 10}));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].Html->find("the note"), std::string::npos);
  const auto headings =
      RpcClient::ResultOf<std::vector<RoveDizIzurHeading>>(client.Call("roveDizIzurHeadings", Doc(id)));
  ASSERT_EQ(headings.size(), 1u);
  EXPECT_EQ(headings[0].Text, "Chapter");
  const auto hits = RpcClient::ResultOf<RoveDizIzurSearchResult>(
      client.Call("roveDizIzurSearch", RoveDizIzurSearchArgs{id, "\u05E9\u05DC\u05D5\u05DD", false, 0, 100}));
  // A hit in block 4 shows that the hex bytes were decoded for the search too, and not just for
  // the rendered HTML.
  EXPECT_EQ(hits.HitBlocks, (std::vector<std::int32_t>{4}));
  EXPECT_EQ(RpcClient::ResultOf<RoveDizIzurBookmarkResult>(
                client.Call("roveDizIzurBookmark", RoveDizIzurBookmarkArgs{id, "place"}))
                .BlockIndex,
            3);
  // In RTF the picture id is the block index and the picture's position in the block: block 3,
  // first picture.
  const auto picture =
      RpcClient::ResultOf<RoveDizIzurPicture>(client.Call("roveDizIzurPicture", RoveDizIzurPictureArgs{id, "3:0"}));
  EXPECT_EQ(picture.ContentType, "image/png");
  const auto png = testing::RtfTestWriter::TinyPng();
  EXPECT_EQ(picture.Bytes, Bytes(png.begin(), png.end()));
}

TEST_F(ViewerEndToEnd, ProductOpensDocx) {
  testing::ServiceOptions options;
  options.executable = ORV_EXE_PATH;
  testing::ServiceProcess service(options);
  RpcClient client(service.PipeName());
  auto write_package = [&](const std::string& name, const testing::DocxPackageBuilder& b) {
    const auto bytes = b.Build();
    return Write(service.Root() / name, std::string(bytes.begin(), bytes.end()));
  };
  testing::DocxPackageBuilder docx;
  docx.Styles(testing::DocxPackageBuilder::DefaultStyles());
  // The blocks are the heading 0, the footnote paragraph 1, the endnote paragraph 2, the
  // bookmarked paragraph 3, the section break 4 and the paragraph after it 5. The body's own
  // section properties, added as raw XML, are block 6.
  docx.Heading("Chapter", 1).FootnoteParagraph("noted", "the footnote").EndnoteParagraph("end", "the endnote");
  docx.Bookmark("place", "marked").SectionBreak(9000).Paragraph("after the break");
  // The body's own section: 6 inches of text.
  docx.RawBlock("<w:sectPr><w:pgSz w:w=\"11520\" w:h=\"15840\"/><w:pgMar w:left=\"1440\" w:right=\"1440\"/></w:sectPr>");
  const std::string path = write_package("a.docx", docx);

  const auto summary = RpcClient::ResultOf<RoveDizIzurSummary>(
      client.Call("roveDizIzurOpen", RoveDizIzurOpenArgs{path, std::nullopt}));
  ASSERT_TRUE(summary.DocumentId);
  const std::string id = *summary.DocumentId;
  // The body's section properties are a block of their own, with nothing to show.
  EXPECT_EQ(summary.BlockCount, 7);
  EXPECT_EQ(summary.KnownBlockCount, 7);
  EXPECT_TRUE(summary.IsIndexComplete);
  EXPECT_FALSE(summary.IsRightToLeft);
  EXPECT_EQ(summary.HeadingCount, 1);
  EXPECT_EQ(summary.FootnoteCount, 1);
  EXPECT_EQ(summary.EndnoteCount, 1);
  EXPECT_EQ(summary.Title, std::nullopt);
  EXPECT_FALSE(summary.Stylesheet->empty());

  const auto blocks = RpcClient::ResultOf<std::vector<RoveDizIzurBlock>>(
      client.Call("roveDizIzurBlocks", RoveDizIzurBlocksArgs{id, 0, 10}));
  ASSERT_EQ(blocks.size(), 7u);
  EXPECT_EQ(blocks[0].Kind, "paragraph");
  EXPECT_EQ(blocks[0].Html->rfind("<h1", 0), 0u) << *blocks[0].Html;
  EXPECT_NE(blocks[0].Html->find(">Chapter</h1>"), std::string::npos) << *blocks[0].Html;
  EXPECT_NE(blocks[1].Html->find("noted"), std::string::npos);
  ASSERT_EQ(blocks[1].Notes->size(), 1u);
  EXPECT_EQ((*blocks[1].Notes)[0].Kind, "footnote");
  EXPECT_NE((*blocks[1].Notes)[0].Html->find("the footnote"), std::string::npos);
  EXPECT_NE(blocks[5].Html->find("after the break"), std::string::npos);
  // The block is kept although it is empty, so that indexes stay equal to positions in the body. A
  // client has to accept an empty string as HTML.
  EXPECT_EQ(blocks[6].Kind, "other");
  EXPECT_EQ(blocks[6].Html, "");

  const auto notes = RpcClient::ResultOf<std::vector<RoveDizIzurNote>>(
      client.Call("roveDizIzurNotes", RoveDizIzurBlocksArgs{id, 0, 10}));
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].Kind, "footnote");
  // Footnotes and endnotes are counted separately and in different styles: the first footnote is
  // "1", the first endnote "i".
  EXPECT_EQ(notes[0].Label, "1");
  EXPECT_EQ(notes[1].Kind, "endnote");
  EXPECT_EQ(notes[1].Label, "i");
  EXPECT_NE(notes[1].Html->find("the endnote"), std::string::npos);
  const auto headings =
      RpcClient::ResultOf<std::vector<RoveDizIzurHeading>>(client.Call("roveDizIzurHeadings", Doc(id)));
  ASSERT_EQ(headings.size(), 1u);
  EXPECT_EQ(headings[0].BlockIndex, 0);
  EXPECT_EQ(headings[0].Level, 1);
  EXPECT_EQ(headings[0].Text, "Chapter");
  const auto sections =
      RpcClient::ResultOf<std::vector<RoveDizIzurSection>>(client.Call("roveDizIzurSections", Doc(id)));
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].FirstBlockIndex, 0);
  // The first section's width is the 9000 passed to SectionBreak. The second is worked out from
  // the page: 11520 - 1440 - 1440 = 8640 twips. It starts at block 5 because the break in block 4
  // still belongs to the section it ends.
  EXPECT_EQ(sections[0].TextWidthTwips, 9000);
  EXPECT_EQ(sections[1].FirstBlockIndex, 5);
  EXPECT_EQ(sections[1].TextWidthTwips, 8640);
  EXPECT_EQ(RpcClient::ResultOf<RoveDizIzurBookmarkResult>(
                client.Call("roveDizIzurBookmark", RoveDizIzurBookmarkArgs{id, "place"}))
                .BlockIndex,
            3);
  // An unknown name gives a record with an empty index, the same shape as a found one, and no
  // error.
  EXPECT_EQ(RpcClient::ResultOf<RoveDizIzurBookmarkResult>(
                client.Call("roveDizIzurBookmark", RoveDizIzurBookmarkArgs{id, "nowhere"}))
                .BlockIndex,
            std::nullopt);
  // This search takes the document id as a parameter, since it is used for the short document and
  // for the long one below.
  const auto search = [&](const std::string& document, const std::string& query, std::int32_t from,
                          std::int32_t max_blocks) {
    return RpcClient::ResultOf<RoveDizIzurSearchResult>(
        client.Call("roveDizIzurSearch", RoveDizIzurSearchArgs{document, query, false, from, max_blocks}));
  };
  // The footnote's text counts for the block that refers to it.
  const auto noted = search(id, "FOOTNOTE", 0, 100);
  EXPECT_EQ(noted.HitBlocks, (std::vector<std::int32_t>{1}));
  EXPECT_TRUE(noted.ReachedEnd);
  // Once the end is reached there is no next block, and -1 says so. A caller that continues with
  // NextBlock has to stop there.
  EXPECT_EQ(noted.NextBlock, -1);

  // A Hebrew document of 2,500 paragraphs: a pointed query finds the unpointed word; MaxBlocks 0 searches one
  // block and 10,000 the bridge's most, 2,000.
  testing::DocxPackageBuilder long_hebrew;
  // The two matching paragraphs are placed on either side of the 2,000-block limit: 3 falls into
  // the first batch and 2400 into the second.
  for (int i = 0; i < 2500; ++i) {
    long_hebrew.Paragraph(i == 3 || i == 2400 ? "בראשית ברא"
                                              : "פסקה " + std::to_string(i));
  }
  const auto long_summary = RpcClient::ResultOf<RoveDizIzurSummary>(client.Call(
      "roveDizIzurOpen", RoveDizIzurOpenArgs{write_package("long-he.docx", long_hebrew), std::nullopt}));
  const std::string long_id = *long_summary.DocumentId;
  const std::string pointed = "בְּרֵאשִׁית";  // with points
  // Starting at 3 with a limit of 0, the search looks at block 3, finds the word and names 4 as
  // the place to continue.
  const auto one = search(long_id, pointed, 3, 0);
  EXPECT_EQ(one.HitBlocks, (std::vector<std::int32_t>{3}));
  EXPECT_EQ(one.HitCounts, (std::vector<std::int32_t>{1}));
  EXPECT_EQ(one.NextBlock, 4);
  EXPECT_FALSE(one.ReachedEnd);
  // The start of -7 is raised to 0 before the limit is applied: blocks 0 to 1999 are searched and
  // NextBlock is 2000. Counting from -7 would give 1993.
  const auto first = search(long_id, pointed, -7, 10000);
  EXPECT_EQ(first.HitBlocks, (std::vector<std::int32_t>{3}));
  EXPECT_EQ(first.NextBlock, 2000);
  EXPECT_FALSE(first.ReachedEnd);
  // The second batch continues where the first stopped. 500 blocks are left, fewer than the limit,
  // so it reaches the end.
  const auto rest = search(long_id, pointed, first.NextBlock, 10000);
  EXPECT_EQ(rest.HitBlocks, (std::vector<std::int32_t>{2400}));
  EXPECT_TRUE(rest.ReachedEnd);
  EXPECT_EQ(rest.NextBlock, -1);

  // A document whose normal style runs right to left.
  testing::DocxPackageBuilder hebrew;
  std::string styles = testing::DocxPackageBuilder::DefaultStyles();
  const std::string normal = "<w:name w:val=\"Normal\"/>";
  // The property is inserted right behind the style's name, where w:pPr belongs. This needs
  // DefaultStyles to contain exactly this name element; if find failed, the position would be
  // wrong.
  styles.insert(styles.find(normal) + normal.size(), "<w:pPr><w:bidi/></w:pPr>");
  hebrew.Styles(styles).Paragraph("\u05E9\u05DC\u05D5\u05DD");
  const auto rtl = RpcClient::ResultOf<RoveDizIzurSummary>(
      client.Call("roveDizIzurOpen", RoveDizIzurOpenArgs{write_package("he.docx", hebrew), std::nullopt}));
  EXPECT_TRUE(rtl.IsRightToLeft);
  const auto hebrew_blocks = RpcClient::ResultOf<std::vector<RoveDizIzurBlock>>(
      client.Call("roveDizIzurBlocks", RoveDizIzurBlocksArgs{*rtl.DocumentId, 0, 1}));
  ASSERT_EQ(hebrew_blocks.size(), 1u);
  // The paragraph states no direction of its own, so "rtl" must have come from the Normal style.
  EXPECT_EQ(hebrew_blocks[0].Html->rfind("<p dir=\"rtl\"", 0), 0u) << *hebrew_blocks[0].Html;

  // Not a Word package.
  const std::string refused = OpenError(client, Write(service.Root() / "bad.docx", "PK\x03\x04 not a package"));
  EXPECT_EQ(refused.rfind("RoveDizIzurOpenFailed:", 0), 0u) << refused;

  // A document held in memory does not read its file again: it still shows what was opened.
  write_package("a.docx", hebrew);
  // The whole list is compared with the one read before the rewrite. A document that is not held
  // in memory is closed in the same situation, as the large one in a later test shows.
  EXPECT_EQ(RpcClient::ResultOf<std::vector<RoveDizIzurBlock>>(
                client.Call("roveDizIzurBlocks", RoveDizIzurBlocksArgs{id, 0, 10})),
            blocks);
}

TEST_F(ViewerEndToEnd, ProductServesDocxPictures) {
  testing::ServiceOptions options;
  options.executable = ORV_EXE_PATH;
  testing::ServiceProcess service(options);
  RpcClient client(service.PipeName());
  auto write_package = [&](const std::string& name, const testing::DocxPackageBuilder& b) {
    const auto bytes = b.Build();
    return Write(service.Root() / name, std::string(bytes.begin(), bytes.end()));
  };
  const std::string png = "\x89PNG\r\n\x1a\npicture bytes";
  const std::string chart_png = "\x89PNG\r\n\x1a\nchart picture";
  testing::DocxPackageBuilder docx;
  // The builder gives this picture the relationship id rIdImage1, which turns up again in the
  // picture ids below.
  docx.Paragraph("before").Picture("p.png", png);
  // A part the main document relates to, with a picture of its own.
  docx.Relationship("word/document.xml", "chart", "charts/chart1.xml");
  docx.Part("word/charts/chart1.xml", "<c:chartSpace xmlns:c=\"urn:chart\"/>");
  // The target is relative to word/charts, so "../media/c.png" means word/media/c.png. The picture
  // belongs to the chart part, and the main document has no relationship to it.
  docx.Relationship("word/charts/chart1.xml", "image", "../media/c.png");
  docx.Part("word/media/c.png", chart_png);
  const std::string path = write_package("pic.docx", docx);
  const std::string id = Open(client, path);
  ASSERT_FALSE(id.empty());

  const auto blocks = RpcClient::ResultOf<std::vector<RoveDizIzurBlock>>(
      client.Call("roveDizIzurBlocks", RoveDizIzurBlocksArgs{id, 0, 10}));
  ASSERT_EQ(blocks.size(), 2u);
  // The HTML names the picture by an id and has no src; the client fetches the bytes over the pipe
  // or over HTTP.
  EXPECT_NE(blocks[1].Html->find("<img class=\"word-picture\" alt=\"\" data-word-picture=\"m:rIdImage1\""),
            std::string::npos)
      << *blocks[1].Html;
  const auto picture = RpcClient::ResultOf<RoveDizIzurPicture>(
      client.Call("roveDizIzurPicture", RoveDizIzurPictureArgs{id, "m:rIdImage1"}));
  EXPECT_EQ(picture.ContentType, "image/png");
  EXPECT_EQ(picture.Bytes, Bytes(png.begin(), png.end()));

  const auto port = RpcClient::ResultOf<HttpPortResult>(client.Call("getHttpPort")).Port;
  // A picture of another part is named by that part's path, "#" and the relationship id there. In
  // a URL "#" would start the fragment and not be sent, so it is written as %23 and the service
  // has to decode it.
  for (const auto& [picture_id, bytes] : {std::pair<std::string, std::string>{"m:rIdImage1", png},
                                          {"x:word/charts/chart1.xml%23rId1", chart_png}}) {
    auto got = http_test::Request(port, "GET /fast-doc-view-picture/" + id + "/" + picture_id + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(got.status, 200) << picture_id;
    EXPECT_EQ(got.body, bytes) << picture_id;
    EXPECT_EQ(got.headers["content-type"], "image/png") << picture_id;
    EXPECT_EQ(got.headers["content-security-policy"], "sandbox; script-src 'none'");
    EXPECT_EQ(got.headers["x-content-type-options"], "nosniff");
  }
  // An id of the right form whose relationship does not exist is a 404.
  EXPECT_EQ(http_test::Request(port, "GET /fast-doc-view-picture/" + id + "/m:rIdImage9 HTTP/1.1\r\n\r\n").status,
            404);

  // Pictures are read from the file: once it is rewritten they are gone.
  testing::DocxPackageBuilder other;
  // The new package has a picture under the same file name. The old document must answer 404 and
  // not hand out the new bytes as its own.
  other.Paragraph("other").Picture("p.png", "\x89PNG\r\n\x1a\nanother picture");
  write_package("pic.docx", other);
  EXPECT_EQ(http_test::Request(port, "GET /fast-doc-view-picture/" + id + "/m:rIdImage1 HTTP/1.1\r\n\r\n").status,
            404);
}

TEST_F(ViewerEndToEnd, ProductFindsTheTitleOfADocxChart) {
  testing::ServiceOptions options;
  options.executable = ORV_EXE_PATH;
  testing::ServiceProcess service(options);
  RpcClient client(service.PipeName());
  testing::DocxPackageBuilder docx;
  // The builder's relationships are switched off because the test needs one with the chosen id
  // rIdChart, the id the drawing in the body uses. The part written next takes their place.
  docx.WithoutDocumentRelationships();
  docx.Part("word/_rels/document.xml.rels",
            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
            "Id=\"rIdChart\" Type=\"" + docx.RelationshipType("chart") + "\" Target=\"charts/chart1.xml\"/>"
            "</Relationships>");
  // The title text is stored in the chart part and nowhere in the body, so a search finds it only
  // by following the relationship.
  docx.Part("word/charts/chart1.xml",
            "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
            "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><c:chart><c:title><c:tx><c:rich><a:p>"
            "<a:r><a:t>Rainfall by month</a:t></a:r></a:p></c:rich></c:tx></c:title><c:plotArea/></c:chart>"
            "</c:chartSpace>");
  docx.Paragraph("before");
  // The drawing refers to the chart by r:id alone. This paragraph is block 1, between "before" and
  // "after".
  docx.RawBlock("<w:p><w:r><w:drawing><wp:inline xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/"
                "wordprocessingDrawing\"><wp:extent cx=\"914400\" cy=\"457200\"/><a:graphic xmlns:a=\"http://"
                "schemas.openxmlformats.org/drawingml/2006/main\"><a:graphicData><c:chart xmlns:c=\"http://"
                "schemas.openxmlformats.org/drawingml/2006/chart\" xmlns:r=\"http://schemas.openxmlformats.org/"
                "officeDocument/2006/relationships\" r:id=\"rIdChart\"/></a:graphicData></a:graphic></wp:inline>"
                "</w:drawing></w:r></w:p>");
  docx.Paragraph("after");
  const auto bytes = docx.Build();
  const std::string id = Open(client, Write(service.Root() / "chart.docx", std::string(bytes.begin(), bytes.end())));
  ASSERT_FALSE(id.empty());
  const auto search = [&](const std::string& query) {
    return RpcClient::ResultOf<RoveDizIzurSearchResult>(
               client.Call("roveDizIzurSearch", RoveDizIzurSearchArgs{id, query, false, 0, 100}))
        .HitBlocks;
  };
  // Only the chart's title holds the word; its hit counts for the block that shows the chart.
  EXPECT_EQ(search("rainfall"), (std::vector<std::int32_t>{1}));
  // "before" ends block 0 and "Rainfall" begins the text of block 1; a match must not run across
  // two blocks.
  EXPECT_EQ(search("before rainfall"), (std::vector<std::int32_t>{}));
}

TEST_F(ViewerEndToEnd, ProductOpensALargeDocxOnDemandAndKeepsItsIndex) {
  testing::ServiceOptions options;
  options.executable = ORV_EXE_PATH;
  testing::ServiceProcess service(options);
  RpcClient client(service.PipeName());
  // About 12 MB of body XML, past the size held in memory.
  constexpr int kParagraphs = 30000;
  const auto path = service.Root() / "large.docx";
  testing::DocxPackageBuilder docx;
  docx.Styles(testing::DocxPackageBuilder::DefaultStyles());
  // The callback writes the body piece by piece into the sink, so the test does not build the
  // whole XML as one string.
  docx.WriteTo(path, [](const std::function<void(std::string_view)>& sink) {
    // The filler comes from a fixed sequence, so the file is the same in every run, and unsigned
    // arithmetic makes the overflow well defined. From 1 the first value is 1103527590; shifted by
    // 16 that is 16838, and 16838 % 26 = 16 gives 'q'.
    std::uint32_t x = 1;
    for (int i = 0; i < kParagraphs; ++i) {
      std::string text = "paragraph " + std::to_string(i) + " ";
      while (text.size() < 340) {
        x = x * 1103515245u + 12345u;
        text += static_cast<char>('a' + (x >> 16) % 26);
        if ((x >> 8) % 7 == 0) text += ' ';
      }
      // This paragraph is added in front of paragraph 29990 and takes block index 29990. From
      // there on the blocks are one ahead of the numbers in the text: "paragraph 29999" is block
      // 30000, and there are 30001 blocks.
      if (i == kParagraphs - 10) {
        sink("<w:p><w:bookmarkStart w:id=\"1\" w:name=\"late\"/><w:r><w:t>late</w:t></w:r>"
             "<w:bookmarkEnd w:id=\"1\"/></w:p>");
      }
      sink("<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>");
    }
  });
  const std::string large = std::filesystem::canonical(path).string();

  const auto summary = RpcClient::ResultOf<RoveDizIzurSummary>(
      client.Call("roveDizIzurOpen", RoveDizIzurOpenArgs{large, std::nullopt}));
  ASSERT_TRUE(summary.DocumentId);
  const std::string id = *summary.DocumentId;
  // The open must return before the file has been read through, with some blocks known and fewer
  // than there are.
  EXPECT_FALSE(summary.IsIndexComplete);
  EXPECT_GT(summary.KnownBlockCount, 0);
  EXPECT_LT(summary.KnownBlockCount, kParagraphs);
  const auto first = RpcClient::ResultOf<std::vector<RoveDizIzurBlock>>(
      client.Call("roveDizIzurBlocks", RoveDizIzurBlocksArgs{id, 0, 2}));
  ASSERT_EQ(first.size(), 2u);
  EXPECT_NE(first[1].Html->find("paragraph 1 "), std::string::npos);

  RoveDizIzurScanResult scan;
  // Each scan extends the index and reports how far it has come; the known count must not fall.
  // The limit of 100 rounds turns an index that does not finish into a failure instead of an
  // endless loop.
  for (int round = 0; round < 100 && !scan.IsIndexComplete; ++round) {
    const auto next =
        RpcClient::ResultOf<RoveDizIzurScanResult>(client.Call("roveDizIzurScan", RoveDizIzurScanArgs{id, 5000}));
    EXPECT_GE(next.KnownBlockCount, scan.KnownBlockCount);
    scan = next;
  }
  ASSERT_TRUE(scan.IsIndexComplete);
  EXPECT_EQ(scan.KnownBlockCount, kParagraphs + 1);
  // Five blocks are requested from the last index, and one comes back.
  const auto last = RpcClient::ResultOf<std::vector<RoveDizIzurBlock>>(
      client.Call("roveDizIzurBlocks", RoveDizIzurBlocksArgs{id, kParagraphs, 5}));
  ASSERT_EQ(last.size(), 1u);
  EXPECT_NE(last[0].Html->find("paragraph 29999 "), std::string::npos);
  // The bookmark lies near the end of the file, so its place is known once the index has covered
  // it.
  EXPECT_EQ(RpcClient::ResultOf<RoveDizIzurBookmarkResult>(
                client.Call("roveDizIzurBookmark", RoveDizIzurBookmarkArgs{id, "late"}))
                .BlockIndex,
            kParagraphs - 10);

  // The completed index is written off the scan's request and kept under the data root; a second open uses it at
  // once, from memory while the write still runs, and the file is there once the write ends (the deadline only
  // bounds a hang).
  client.Call("roveDizIzurClose", Doc(id));
  const auto reopened = RpcClient::ResultOf<RoveDizIzurSummary>(
      client.Call("roveDizIzurOpen", RoveDizIzurOpenArgs{large, std::nullopt}));
  // A complete index right after the open shows that the earlier work was reused, since the first
  // open of the same file came back incomplete.
  EXPECT_TRUE(reopened.IsIndexComplete);
  EXPECT_EQ(reopened.BlockCount, kParagraphs + 1);
  const auto cache = service.Root() / "data" / "RoveDizIzurIndexCache";
  ASSERT_TRUE(std::filesystem::is_directory(cache));
  // The folder is searched again on each call, including its subfolders, because the file appears
  // while the test is polling.
  const auto index_files = [&] {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(cache)) {
      if (entry.path().extension() == ".wordindex") files.push_back(entry.path());
    }
    return files;
  };
  ASSERT_TRUE(testing::Eventually([&] { return !index_files().empty(); }, "the index file", std::chrono::milliseconds(20)));
  // Closing and reopening must not leave a second index for the same file.
  EXPECT_EQ(index_files().size(), 1u);

  // An indexed document whose file is rewritten is closed.
  testing::DocxPackageBuilder small;
  small.Paragraph("x");
  small.WriteTo(path);
  EXPECT_EQ(client.Call("roveDizIzurBlocks", RoveDizIzurBlocksArgs{*reopened.DocumentId, 0, 1}).Error,
            "RoveDizIzurSourceChanged: the file changed on disk");
}

TEST_F(ViewerEndToEnd, ProductComputesDocxFieldsAndDrawsTables) {
  testing::ServiceOptions options;
  options.executable = ORV_EXE_PATH;
  testing::ServiceProcess service(options);
  RpcClient client(service.PipeName());
  // The field has a begin, an instruction and an end but no stored result. Whatever the viewer
  // shows for it has therefore been computed and not copied from the file.
  const auto field = [](const std::string& instruction) {
    return "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\">" + instruction +
           "</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
  };
  // Past the size held in memory, so the index is built on demand: a table of contents and a reference to a
  // bookmark near the end lead the body.
  constexpr int kParagraphs = 30000;
  const auto path = service.Root() / "fields.docx";
  testing::DocxPackageBuilder docx;
  docx.Styles(testing::DocxPackageBuilder::DefaultStyles());
  docx.Heading("Opening", 1);
  // The leading blocks are the heading 0, the table of contents 1, the reference 2 and the table
  // 3. The streamed paragraphs follow them.
  docx.RawBlock("<w:p>" + field(" TOC \\o \"1-3\" ") + "</w:p>");
  docx.RawBlock("<w:p><w:r><w:t xml:space=\"preserve\">see </w:t></w:r>" + field(" REF Closing ") + "</w:p>");
  docx.Table({{"1", "2"}, {"3", "4"}});
  docx.WriteTo(path, [](const std::function<void(std::string_view)>& sink) {
    std::uint32_t x = 1;
    for (int i = 0; i < kParagraphs; ++i) {
      std::string text = "paragraph " + std::to_string(i) + " ";
      while (text.size() < 340) {
        x = x * 1103515245u + 12345u;
        text += static_cast<char>('a' + (x >> 16) % 26);
      }
      sink("<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>");
    }
    // The last paragraph serves both fields: its Heading1 style puts it into the table of
    // contents, whose switch covers levels 1 to 3, and its bookmark is the target of the
    // reference.
    sink("<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:bookmarkStart w:id=\"7\" w:name=\"Closing\"/>"
         "<w:r><w:t>the closing words</w:t></w:r><w:bookmarkEnd w:id=\"7\"/></w:p>");
  });
  const auto summary = RpcClient::ResultOf<RoveDizIzurSummary>(
      client.Call("roveDizIzurOpen", RoveDizIzurOpenArgs{std::filesystem::canonical(path).string(), std::nullopt}));
  ASSERT_TRUE(summary.DocumentId);
  const std::string id = *summary.DocumentId;
  // The checks on provisional blocks need an unfinished index, so the test stops here if the file
  // was indexed in one go.
  ASSERT_FALSE(summary.IsIndexComplete);

  const auto before = RpcClient::ResultOf<std::vector<RoveDizIzurBlock>>(
      client.Call("roveDizIzurBlocks", RoveDizIzurBlocksArgs{id, 0, 4}));
  ASSERT_EQ(before.size(), 4u);
  // The table of contents and the reference wait for the whole index; the table is drawn as one.
  EXPECT_TRUE(before[1].Provisional);
  EXPECT_TRUE(before[2].Provisional);
  // The words must be absent now and present after the scan; together the two checks show that the
  // text comes from the index.
  EXPECT_EQ(before[2].Html->find("the closing words"), std::string::npos) << *before[2].Html;
  EXPECT_FALSE(before[3].Provisional);
  EXPECT_EQ(before[3].Kind, "table");
  EXPECT_NE(before[3].Html->find("<table dir=\"ltr\""), std::string::npos) << *before[3].Html;
  // Two rows of two cells make four opening td tags.
  EXPECT_EQ(Count(*before[3].Html, "<td"), 4u);

  RoveDizIzurScanResult scan;
  for (int round = 0; round < 100 && !scan.IsIndexComplete; ++round) {
    scan = RpcClient::ResultOf<RoveDizIzurScanResult>(client.Call("roveDizIzurScan", RoveDizIzurScanArgs{id, 5000}));
  }
  ASSERT_TRUE(scan.IsIndexComplete);
  const auto after = RpcClient::ResultOf<std::vector<RoveDizIzurBlock>>(
      client.Call("roveDizIzurBlocks", RoveDizIzurBlocksArgs{id, 1, 2}));
  // The same two blocks are requested again and must now be final. A client has to fetch a
  // provisional block a second time, as the first HTML does not change by itself.
  ASSERT_EQ(after.size(), 2u);
  EXPECT_FALSE(after[0].Provisional);
  EXPECT_FALSE(after[1].Provisional);
  // The list holds the first heading and the last one, so it covers the whole document.
  EXPECT_NE(after[0].Html->find(">Opening<"), std::string::npos) << *after[0].Html;
  EXPECT_NE(after[0].Html->find(">the closing words<"), std::string::npos) << *after[0].Html;
  EXPECT_NE(after[1].Html->find("see the closing words</p>"), std::string::npos) << *after[1].Html;
}

TEST_F(ViewerEndToEnd, ProductOpensWebArchivesAndToratEmetBooks) {
  testing::ServiceOptions options;
  options.executable = ORV_EXE_PATH;
  testing::ServiceProcess service(options);
  RpcClient client(service.PipeName());
  // A page saved under a Word extension, told by its first bytes "MIME".
  testing::MimeArchivePart archive{.ContentType = "multipart/related", .Boundary = "x"};
  archive.Parts.push_back({.ContentType = "text/html; charset=utf-8",
                           .Encoding = testing::MimeWriterEncoding::QuotedPrintable,
                           .Body = "<html><head><style>p { color: red }</style></head><body><h1>Page</h1>"
                                   "<p>\u05E9\u05DC\u05D5\u05DD <script>x()</script><b>web</b></p></body></html>"});
  // The extension says Word and the content says web archive; the content decides how the file is
  // opened.
  const std::string page = Write(service.Root() / "page.doc", testing::WriteMimeArchive(archive));
  const auto summary = RpcClient::ResultOf<RoveDizIzurSummary>(
      client.Call("roveDizIzurOpen", RoveDizIzurOpenArgs{page, std::nullopt}));
  ASSERT_TRUE(summary.DocumentId);
  EXPECT_EQ(summary.BlockCount, 2);
  EXPECT_TRUE(summary.IsRightToLeft);
  // The page's own rule is kept but limited to the document's container, so it cannot restyle the
  // application around it.
  EXPECT_NE(summary.Stylesheet->find(".word-document p { color: red }"), std::string::npos);
  const auto blocks = RpcClient::ResultOf<std::vector<RoveDizIzurBlock>>(
      client.Call("roveDizIzurBlocks", RoveDizIzurBlocksArgs{*summary.DocumentId, 0, 10}));
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].Html, "<h1>Page</h1>");
  // The script is gone together with its content, while the bold tag stays.
  EXPECT_EQ(blocks[1].Html, "<p>\u05E9\u05DC\u05D5\u05DD <b>web</b></p>");
  const auto hits = RpcClient::ResultOf<RoveDizIzurSearchResult>(
      client.Call("roveDizIzurSearch", RoveDizIzurSearchArgs{*summary.DocumentId, "web", false, 0, 100}));
  EXPECT_EQ(hits.HitBlocks, (std::vector<std::int32_t>{1}));

  // A Torat Emet book: its header line, its title and its headings.
  const std::string book = Write(service.Root() / "book.txt",
                                 "&ForcedBookName=Book&RavMechaber=Author\n$ Title\n# Chapter\nline\n");
  const auto opened = RpcClient::ResultOf<RoveDizIzurSummary>(
      client.Call("roveDizIzurOpen", RoveDizIzurOpenArgs{book, std::nullopt}));
  ASSERT_TRUE(opened.DocumentId);
  EXPECT_EQ(opened.Title, "Title");
  const auto lines = RpcClient::ResultOf<std::vector<RoveDizIzurBlock>>(
      client.Call("roveDizIzurBlocks", RoveDizIzurBlocksArgs{*opened.DocumentId, 0, 10}));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].Html, "<div class=\"text-line te-meta\">Book \u00B7 Author</div>");
  // One "#" becomes an h2, a level below the book's title.
  EXPECT_EQ(lines[2].Html, "<div class=\"text-line te-heading\"><h2>Chapter</h2></div>");
  // Block 0 shows "Book", yet the search finds nothing: the header line is left out of the
  // searched text. The hit list itself may be absent, so the comparison falls back to an empty
  // one.
  EXPECT_EQ(RpcClient::ResultOf<RoveDizIzurSearchResult>(
                client.Call("roveDizIzurSearch", RoveDizIzurSearchArgs{*opened.DocumentId, "Book", false, 0, 100}))
                .HitBlocks.value_or(std::vector<std::int32_t>{}),
            std::vector<std::int32_t>{});
}

// Web archives as people save them, each opened by its own extension: a ".mht" with a base64 UTF-8 part, a
// browser's ".mhtml" (header lines before MIME-Version, quoted-printable, no part charset, the page's own meta
// declaration) and an old archive in windows-1255 that declares nothing.
TEST_F(ViewerEndToEnd, ProductOpensSavedWebArchives) {
  testing::ServiceOptions options;
  options.executable = ORV_EXE_PATH;
  testing::ServiceProcess service(options);
  RpcClient client(service.PipeName());
  const std::string utf8 = "\u05E4\u05E8\u05E7";  // פרק
  // The page comes first and a picture part second, as in a saved archive; the reader has to
  // choose the HTML part and leave the other out of the blocks.
  auto archive = [](std::string content_type, testing::MimeWriterEncoding encoding, std::string body) {
    testing::MimeArchivePart message{.ContentType = "multipart/related", .Boundary = "part-boundary"};
    message.Parts.push_back({.ContentType = std::move(content_type), .Encoding = encoding, .Body = std::move(body)});
    message.Parts.push_back({.ContentType = "image/png", .Encoding = testing::MimeWriterEncoding::Base64,
                             .Body = "\x89PNG\r\n\x1a\n"});
    return testing::WriteMimeArchive(message);
  };
  struct Case {
    std::string name;
    std::string bytes;
  };
  // The upper-case ".MHTML" shows that the extension's case does not matter. The third archive
  // spells the same Hebrew word in windows-1255, where 0xF4, 0xF8 and 0xF7 are its three letters,
  // so the encoding has to be found from the bytes.
  const Case cases[] = {
      {"page.mht", archive("text/html; charset=utf-8", testing::MimeWriterEncoding::Base64,
                           "<html><body><p>" + utf8 + " one</p></body></html>")},
      {"saved.MHTML",
       "From: <Saved by a browser>\r\nSubject: " + std::string("Page") + "\r\n" +
           archive("text/html", testing::MimeWriterEncoding::QuotedPrintable,
                   "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"></head>"
                   "<body><p>" + utf8 + " one</p></body></html>")},
      {"old.mht", archive("text/html", testing::MimeWriterEncoding::QuotedPrintable,
                          "<html><body><p>\xF4\xF8\xF7 one</p></body></html>")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write(service.Root() / c.name, c.bytes);
    const auto summary = RpcClient::ResultOf<RoveDizIzurSummary>(
        client.Call("roveDizIzurOpen", RoveDizIzurOpenArgs{path, std::nullopt}));
    ASSERT_TRUE(summary.DocumentId);
    EXPECT_TRUE(summary.IsRightToLeft);
    const auto blocks = RpcClient::ResultOf<std::vector<RoveDizIzurBlock>>(
        client.Call("roveDizIzurBlocks", RoveDizIzurBlocksArgs{*summary.DocumentId, 0, 10}));
    ASSERT_EQ(blocks.size(), 1u);
    // The three archives differ in transfer encoding and character set and must end in the same
    // HTML.
    EXPECT_EQ(blocks[0].Html, "<p>" + utf8 + " one</p>");
  }
}

// A generated .doc: a heading, a paragraph with a footnote, a table row, a bookmarked paragraph with an inline
// picture, then filler paragraphs past the first index anchor (131,072 CPs) with a word to find in some of them.
struct GeneratedDoc {
  // A filler paragraph has 90 letters, 7 characters for the word or spaces, and 3 more with the
  // paragraph mark: 100 in all. 1500 of them make 150,000 characters, which passes the first
  // anchor.
  static constexpr std::int32_t kFiller = 1500;
  std::string png = "\x89PNG\r\n\x1a\n" + std::string(40, 'p');
  testing::DocWriter writer;
  std::int32_t picture_cp = 0;

  // Text and formatting are recorded separately and joined by character position, so each position
  // has to be taken from the writer before the text it belongs to is added.
  GeneratedDoc() {
    using testing::DocBytes;
    using testing::DocSprm;
    testing::DocFormattingWriter f;
    f.styles = {testing::DocStyle{0x0000, true, -1, u"Normal", {}, std::nullopt},
                testing::DocStyle{0x0001, true, 0, u"heading 1", {}, std::nullopt}};
    // The paragraph is registered at the current length, which is where its text will start. With
    // the two calls swapped, the formatting would apply to the next paragraph.
    auto paragraph = [&](std::u16string text, std::uint16_t istd = 0, DocBytes sprms = {}) {
      f.AddParagraph(writer.MainLength(), istd, std::move(sprms));
      writer.AddText(text);
    };
    paragraph(u"Chapter\r", 1);
    // This paragraph is put together by hand because the footnote falls between its words and its
    // end mark, which the helper cannot do.
    f.AddParagraph(writer.MainLength(), 0);
    writer.AddText(u"Body with a note");
    // The position is read before the footnote is added, so it is that of the reference character,
    // which the runs below mark as special.
    const std::int32_t note_cp = writer.MainLength();
    writer.AddFootnote(u"the note\r");
    writer.AddText(u"\r");
    DocBytes in_table = DocSprm(0x2416, {1});
    // The row end has the property of the cells and two more. It goes on a paragraph of its own
    // that holds nothing but the cell mark, and the three paragraphs together become one row
    // block.
    DocBytes row_end = in_table;
    testing::Append(row_end, DocSprm(0x2417, {1}));
    testing::Append(row_end, DocSprm(0xD608, {8, 0, 2, 0, 0, 0xA0, 5, 0x40, 0x0B}));
    paragraph(u"left\x07", 0, in_table);
    paragraph(u"right\x07", 0, in_table);
    paragraph(u"\x07", 0, row_end);
    const std::int32_t marked = writer.MainLength();
    paragraph(u"marked ");
    picture_cp = writer.MainLength();
    writer.AddText(u"\x01\r");
    // The bookmark covers 6 characters, "marked" without the space after it.
    writer.AddBookmark(u"place", marked, marked + 6);
    // The note reference and the picture are special characters (sprmCFSpec); the picture has its location.
    DocBytes picture = DocSprm(0x0855, {1});
    // The picture's location is 0, the start of the Data stream filled below. The viewer uses this
    // number as the picture id.
    testing::Append(picture, DocSprm(0x6A03, {0, 0, 0, 0}));
    // The runs are given in order of position, and a run lasts until the next one starts. An empty
    // run follows directly after the note reference and after the picture, so that the special
    // property covers one character each time.
    f.AddRun(0, {});
    f.AddRun(note_cp, DocSprm(0x0855, {1}));
    f.AddRun(note_cp + 1, {});
    f.AddRun(picture_cp, picture);
    f.AddRun(picture_cp + 1, {});
    // The word is put where i % 500 is 7, which is at 7, 507 and 1007. The other paragraphs get
    // spaces of the same length, so that positions stay easy to compute.
    for (int i = 0; i < kFiller; ++i)
      paragraph(std::u16string(90, static_cast<char16_t>(u'a' + i % 26)) + (i % 500 == 7 ? u" needle" : u"       ") +
                u"  \r");
    writer.extra_streams["Data"] = testing::BuildInlinePicture({}, 0x6E0, std::vector<std::uint8_t>(png.begin(), png.end()));
    // The formatting goes in last, when the text and its positions are final.
    f.InstallInto(writer);
  }
};

TEST_F(ViewerEndToEnd, ProductOpensWordBinaryDocuments) {
  testing::ServiceOptions options;
  options.executable = ORV_EXE_PATH;
  testing::ServiceProcess service(options);
  RpcClient client(service.PipeName());
  const GeneratedDoc doc;
  const std::string path = Write(service.Root() / "a.doc", AsText(doc.writer.Build()));
  const auto summary = RpcClient::ResultOf<RoveDizIzurSummary>(
      client.Call("roveDizIzurOpen", RoveDizIzurOpenArgs{path, std::nullopt}));
  ASSERT_TRUE(summary.DocumentId);
  const std::string id = *summary.DocumentId;
  // The four blocks before the filler are the heading, the paragraph with the note, the table row
  // and the marked paragraph: 1504 in all.
  const std::int32_t blocks = 4 + GeneratedDoc::kFiller;
  EXPECT_EQ(summary.BlockCount, blocks);
  EXPECT_TRUE(summary.IsIndexComplete);
  EXPECT_FALSE(summary.IsRightToLeft);
  EXPECT_EQ(summary.HeadingCount, 1);
  EXPECT_EQ(summary.FootnoteCount, 1);
  EXPECT_EQ(summary.Title, std::nullopt);
  EXPECT_NE(summary.Stylesheet->find(".word-document"), std::string::npos);

  auto window = [&](std::int32_t start, std::int32_t count) {
    return RpcClient::ResultOf<std::vector<RoveDizIzurBlock>>(
        client.Call("roveDizIzurBlocks", RoveDizIzurBlocksArgs{id, start, count}));
  };
  const auto first = window(0, 5);
  ASSERT_EQ(first.size(), 5u);
  EXPECT_EQ(first[0].Html->rfind("<h1 ", 0), 0u) << *first[0].Html;
  EXPECT_NE(first[1].Html->find("data-note-kind=\"footnote\" data-note-number=\"1\">1</sup>"), std::string::npos)
      << *first[1].Html;
  EXPECT_EQ(first[2].Kind, "tableRow");
  // The width is that of the row definition in the row-end paragraph's properties.
  EXPECT_NE(first[2].Html->find("<td style=\"width:72pt;\">"), std::string::npos) << *first[2].Html;
  EXPECT_NE(first[3].Html->find("<span class=\"bookmark\" id=\"bookmark-place\"></span>marked"), std::string::npos);
  EXPECT_NE(first[3].Html->find("data-word-picture=\"0\""), std::string::npos) << *first[3].Html;
  // A middle window, the last block of the first span (answered from the next anchor) and the last window.
  const auto middle = window(blocks / 2, 3);
  ASSERT_EQ(middle.size(), 3u);
  EXPECT_EQ(middle[0].Index, blocks / 2);
  // The first four blocks hold 47 characters, so filler 1310 covers positions 131047 to 131146 and
  // contains the anchor at 131072. As a block it is 4 + 1310 = 1314, and the window of 1313 to
  // 1315 lies across the anchor.
  const std::int32_t before_anchor = 4 + 131072 / 100;
  const auto across = window(before_anchor - 1, 3);
  ASSERT_EQ(across.size(), 3u);
  for (const auto& b : across) EXPECT_EQ(b.Kind, "paragraph");
  // Ten blocks are requested two before the end, and two come back.
  const auto last = window(blocks - 2, 10);
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[1].Index, blocks - 1);

  const auto notes =
      RpcClient::ResultOf<std::vector<RoveDizIzurNote>>(client.Call("roveDizIzurNotes", RoveDizIzurBlocksArgs{id, 0, 10}));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].Html->find("the note"), std::string::npos) << *notes[0].Html;
  const auto headings =
      RpcClient::ResultOf<std::vector<RoveDizIzurHeading>>(client.Call("roveDizIzurHeadings", Doc(id)));
  ASSERT_EQ(headings.size(), 1u);
  EXPECT_EQ(headings[0].Text, "Chapter");
  EXPECT_EQ(RpcClient::ResultOf<std::vector<RoveDizIzurSection>>(client.Call("roveDizIzurSections", Doc(id))).size(),
            1u);
  EXPECT_EQ(RpcClient::ResultOf<schema::Bytes>(client.Call("roveDizIzurNoteBlocks", Doc(id))), (schema::Bytes{1, 0, 0, 0}));
  EXPECT_EQ(RpcClient::ResultOf<RoveDizIzurBookmarkResult>(
                client.Call("roveDizIzurBookmark", RoveDizIzurBookmarkArgs{id, "place"}))
                .BlockIndex,
            3);

  const auto picture =
      RpcClient::ResultOf<RoveDizIzurPicture>(client.Call("roveDizIzurPicture", RoveDizIzurPictureArgs{id, "0"}));
  // Word's file does not name the type in a way the test sets up here; the bytes start with the
  // PNG signature and are returned unchanged.
  EXPECT_EQ(picture.ContentType, "image/png");
  EXPECT_EQ(picture.Bytes, schema::Bytes(doc.png.begin(), doc.png.end()));
  const auto port = RpcClient::ResultOf<HttpPortResult>(client.Call("getHttpPort")).Port;
  const auto got = http_test::Request(port, "GET /fast-doc-view-picture/" + id + "/0 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, doc.png);

  // Batches that continue the kept cursor to the end.
  std::vector<std::int32_t> hits;
  std::int32_t next = 0, batches = 0;
  // A batch covers 400 blocks and the next starts where it stopped. For 1504 blocks that is 0,
  // 400, 800 and 1200, so four batches. The limit of 100 ends the loop if NextBlock does not move
  // on.
  while (next >= 0 && batches < 100) {
    const auto batch = RpcClient::ResultOf<RoveDizIzurSearchResult>(
        client.Call("roveDizIzurSearch", RoveDizIzurSearchArgs{id, "needle", false, next, 400}));
    hits.insert(hits.end(), batch.HitBlocks->begin(), batch.HitBlocks->end());
    next = batch.ReachedEnd ? -1 : batch.NextBlock;
    ++batches;
  }
  // The hits are the filler numbers shifted by the four leading blocks: 11, 511 and 1011. A block
  // searched twice at a batch border would show up here as a duplicate.
  EXPECT_EQ(hits, (std::vector<std::int32_t>{4 + 7, 4 + 507, 4 + 1007}));
  EXPECT_EQ(batches, 4);
}

TEST_F(ViewerEndToEnd, ProductOpensTheOfficeSuitesWordBinaryFixtures) {
  testing::ServiceOptions options;
  options.executable = ORV_EXE_PATH;
  testing::ServiceProcess service(options);
  RpcClient client(service.PipeName());
  const std::filesystem::path fixtures = std::filesystem::path(ORV_SOURCE_DIR) / "testing/doc/fixtures";
  struct Row {
    const char* file;
    std::int32_t blocks;
    bool right_to_left;
    std::int32_t footnotes, endnotes;
    const char* wanted;
  };
  // The last column is a text that the blocks must contain. It is chosen for what the file is
  // about: a label built from three list levels, the anchor of a bookmark, the words inside a text
  // box.
  const Row rows[] = {
      {"lists.doc", 14, false, 0, 0, "1.b.ii."},
      // Most of their paragraphs read left to right; the right-to-left ones are few or in text boxes.
      {"notes-and-bookmarks.doc", 5, false, 2, 1, "bookmark-intro"},
      {"text-boxes.doc", 4, false, 0, 0, "Text inside the first box."},
  };
  for (const Row& r : rows) {
    std::filesystem::copy_file(fixtures / r.file, service.Root() / r.file);
    const auto summary = RpcClient::ResultOf<RoveDizIzurSummary>(
        client.Call("roveDizIzurOpen", RoveDizIzurOpenArgs{(service.Root() / r.file).string(), std::nullopt}));
    ASSERT_TRUE(summary.DocumentId) << r.file;
    EXPECT_EQ(summary.BlockCount, r.blocks) << r.file;
    EXPECT_EQ(summary.IsRightToLeft, r.right_to_left) << r.file;
    EXPECT_EQ(summary.FootnoteCount, r.footnotes) << r.file;
    EXPECT_EQ(summary.EndnoteCount, r.endnotes) << r.file;
    // The HTML of the whole document is joined, so the wanted text may stand in whichever block
    // shows it.
    std::string all;
    for (const auto& b : RpcClient::ResultOf<std::vector<RoveDizIzurBlock>>(
             client.Call("roveDizIzurBlocks", RoveDizIzurBlocksArgs{*summary.DocumentId, 0, 100})))
      all += *b.Html;
    EXPECT_NE(all.find(r.wanted), std::string::npos) << r.file;
    // These words are part of the placeholder for a block that failed, so their absence shows that
    // no block was replaced by it.
    EXPECT_EQ(all.find("could not be read"), std::string::npos) << r.file;
  }
}

TEST_F(ViewerEndToEnd, ProductRefusesWordBinaryDocumentsItCannotRead) {
  testing::ServiceOptions options;
  options.executable = ORV_EXE_PATH;
  testing::ServiceProcess service(options);
  RpcClient client(service.PipeName());
  // A right-to-left document: its paragraph is right to left.
  testing::DocWriter hebrew;
  // Hebrew letters do not fit the single-byte pieces of a Word file, so the text is stored as
  // UTF-16 throughout.
  hebrew.piece_mode = testing::DocWriter::PieceMode::AllUnicode;
  hebrew.AddParagraph(u"abc \u05E9\u05DC\u05D5\u05DD");
  testing::DocFormattingWriter formatting;
  formatting.styles = {testing::DocStyle{0x0000, true, -1, u"Normal", {}, std::nullopt}};
  formatting.AddParagraph(0, 0, testing::DocSprm(0x2441, {1}));
  formatting.AddRun(0, {});
  formatting.InstallInto(hebrew);
  const auto rtl = RpcClient::ResultOf<RoveDizIzurSummary>(client.Call(
      "roveDizIzurOpen", RoveDizIzurOpenArgs{Write(service.Root() / "he.doc", AsText(hebrew.Build())), std::nullopt}));
  EXPECT_TRUE(rtl.IsRightToLeft);

  testing::DocWriter sample;
  sample.AddParagraph(u"Hello");
  // The helper takes the streams of a valid document, lets the caller change the main one and
  // packs them again. The extra streams get three arbitrary bytes, as their names are what
  // matters.
  auto with_word_document = [&](const std::function<void(std::vector<std::uint8_t>&)>& edit,
                                std::vector<std::string> extra = {}) {
    testing::DocWriter::Streams s = sample.BuildStreams();
    edit(s.word_document);
    testing::CompoundFileWriter cf;
    cf.AddStream("WordDocument", s.word_document);
    cf.AddStream("1Table", s.table);
    for (const std::string& name : extra) cf.AddStream(name, {1, 2, 3});
    return AsText(cf.Build().bytes);
  };
  // The first two bytes are a little-endian number, so 0x97, 0xA6 read as 0xA697, and the next two
  // as 104. Both values appear in the expected message. The rest of the stream is left as Word 97
  // would have it.
  const std::string word95 = OpenError(client, Write(service.Root() / "95.doc", with_word_document([](auto& b) {
                                         b[0] = 0x97;
                                         b[1] = 0xA6;
                                         b[2] = 104;
                                         b[3] = 0;
                                       })));
  EXPECT_EQ(word95,
            "RoveDizIzurOpenFailed:unsupported: Word 6.0 / Word 95 documents are not supported yet (wIdent 0xA697, "
            "nFib 104); only Word 97 and later.");
  // The main stream is unchanged and could be read. The file is refused because of the two stream
  // names, whose contents are not encryption data at all.
  EXPECT_EQ(OpenError(client, Write(service.Root() / "locked.doc",
                                    with_word_document([](auto&) {}, {"EncryptedPackage", "EncryptionInfo"}))),
            "RoveDizIzurOpenFailed:encrypted: Encrypted (password-protected) Word 2007+ documents are not supported.");
  std::string damaged = AsText(sample.Build());
  // A compound file starts with a header of 512 bytes, so 600 bytes keep the header and 88 bytes
  // after it. The file is recognised as a compound file and then fails, which gives "corrupt" and
  // not "unsupported".
  damaged.resize(600);
  const std::string corrupt = OpenError(client, Write(service.Root() / "cut.doc", damaged));
  EXPECT_EQ(corrupt.rfind("RoveDizIzurOpenFailed:corrupt: Damaged compound file: ", 0), 0u) << corrupt;
}

}  // namespace
}  // namespace orv::service
