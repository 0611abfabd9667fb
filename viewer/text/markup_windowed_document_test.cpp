/*
 * Exercises the windowed document for plain text, web archives and book files end to end: each
 * test writes a real file into a temporary folder, opens it and checks blocks, headings, styles,
 * search hits and errors. Small files are indexed in one pass, while a 3 MiB file shows the
 * on-demand path, from early opening through scanning and timed refresh to the saved and reloaded
 * index. A shared fixture supplies the folder, the policy and a manual clock, so that refresh
 * timing does not depend on real time. Expected numbers come from generated text with fixed line
 * lengths, so a change to a generator changes the expectations too.
 */
#include "viewer/text/markup_windowed_document.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/cancel.h"
#include "base/errors.h"
#include "base/utf.h"
#include "testing/manual_clock.h"
#include "testing/mime_archive_writer.h"
#include "testing/temp_dir.h"
#include "testing/text_encoding_corpus.h"
#include "viewer/core/word_document_exceptions.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/core/word_windowed_document_opener.h"

namespace orv::viewer {
namespace {

namespace fs = std::filesystem;

// The leading colons matter: inside orv::viewer a plain testing:: names the project's own helpers,
// not gtest. gtest builds a new fixture for each test, so each has its own folder, index cache and
// clock.
class MarkupWindowedDocumentTest : public ::testing::Test {
 protected:
  MarkupWindowedDocumentTest() {
    // The default limits are a static setting that outlives the fixture, so the destructor puts
    // them back. Turning them off does not stop indexes from being saved: the large-file test
    // still finds one in the cache folder.
    WordDocumentIndexCache::SetDefaultLimits({.Enabled = false});
    // A cache folder inside the temporary one keeps saved indexes from leaking between tests and
    // lets CacheFiles count just those of this test.
    policy_.IndexFolder = (dir_ / "cache").string();
    policy_.IndexOnDemand = true;
  }
  ~MarkupWindowedDocumentTest() override { WordDocumentIndexCache::SetDefaultLimits({}); }

  // Returns the full path, ready for Open. Subfolders in the name must already exist, since an
  // ofstream creates none and the failed write would go unnoticed here.
  std::string Write(const std::string& name, std::string_view bytes) {
    const std::string path = (dir_ / name).string();
    // Binary mode keeps line ends and encoded bytes exactly as given, which the block counts rely
    // on. The temporary stream is closed at the end of the statement, so the file is complete
    // before it is opened for reading.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  // Opens as plain text with the fixture's policy and clock; web archives need the static Open
  // with its flag set to true.
  std::unique_ptr<MarkupWindowedDocument> Open(const std::string& path) {
    return MarkupWindowedDocument::Open(path, false, &policy_, nullptr, {}, clock_);
  }
  std::size_t CacheFiles() const {
    // The folder may not exist before an index is saved, and directory_iterator would throw on a
    // missing one.
    if (!fs::exists(dir_ / "cache")) return 0;
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(dir_ / "cache")) n += entry.path().extension() == ".wordindex";
    return n;
  }
  // Lines of 80 bytes ("line N" padded with dots), with a heading every 1,000 lines.
  static std::string Lines(std::size_t bytes) {
    std::string text;
    // Stops at the first line that reaches the size, so the count is rounded up: 1,048,576 / 80 =
    // 13,107.2 gives 13,108 lines, and the text can exceed the request by up to 79 bytes.
    for (int i = 0; text.size() < bytes; ++i) {
      std::string line = i % 1000 == 0 ? "<h2>Part " + std::to_string(i / 1000) + "</h2>" : "line " + std::to_string(i);
      // Padding to 79 characters plus the line feed makes 80 bytes. For a heading line the dots
      // come after the closing tag, so they are not part of the heading's text.
      line.resize(79, '.');
      text += line + "\n";
    }
    return text;
  }

  testing::TempDir dir_;
  WordIndexPolicy policy_;
  std::shared_ptr<testing::ManualClock> clock_ = std::make_shared<testing::ManualClock>();
};

TEST_F(MarkupWindowedDocumentTest, SmallFileIsIndexedInMemory) {
  // 1 MiB is below the 2 MiB in-memory threshold, so the on-demand policy of the fixture has no
  // effect and no index file is written.
  const auto doc = Open(Write("small.txt", Lines(1 << 20)));
  EXPECT_EQ(doc->Decision().Mode, WordIndexMode::InMemory);
  EXPECT_TRUE(doc->IsIndexComplete());
  EXPECT_EQ(doc->BlockCount(), 13108);
  EXPECT_EQ(doc->Headings().size(), 14u);
  EXPECT_EQ(doc->Headings()[1], (WordDocumentHeading{1000, 2, "Part 1"}));
  EXPECT_EQ(CacheFiles(), 0u);
  EXPECT_FALSE(doc->IsRightToLeft());
  EXPECT_NE(doc->Stylesheet().find(".word-document .text-line { white-space: pre-wrap;"), std::string::npos);
  // An estimate from the 64-block group (the heading's tags are no text) until a window has read the block.
  EXPECT_EQ(doc->EstimatedTextLength(5), (71 + 63 * 80) / 64);
  doc->RenderBlocks(0, 10);
  EXPECT_EQ(doc->EstimatedTextLength(5), 80);
}

TEST_F(MarkupWindowedDocumentTest, LargeFileOpensEarlyAndCachesItsIndex) {
  // 3 MiB is above the in-memory threshold and gives 39,322 lines, the last one numbered 39321.
  const std::string text = Lines(3 << 20);
  const std::string path = Write("large.txt", text);
  {
    const auto doc = Open(path);
    EXPECT_EQ(doc->Decision().Mode, WordIndexMode::Sidecar);
    EXPECT_FALSE(doc->IsIndexComplete());
    const std::int32_t known = doc->KnownBlockCount();
    EXPECT_GE(known, 100);
    EXPECT_LT(known, 5000);  // the first pieces only
    // The index is saved only when the pass ends, so a partly indexed file leaves nothing in the
    // cache.
    EXPECT_EQ(CacheFiles(), 0u);

    // Scanning on marks a refresh; the partial index is replaced only after half a second, or at once for blocks
    // it lacks.
    const std::size_t headings = doc->Headings().size();
    doc->ScanAhead(1);  // one more piece: not twice the known blocks
    EXPECT_GT(doc->KnownBlockCount(), known);
    // The builder has moved on, but the manual clock has not, so Headings still answers from the
    // older partial index.
    EXPECT_EQ(doc->Headings().size(), headings);
    clock_->Advance(std::chrono::milliseconds(600));
    // 600 ms is past the 500 ms refresh interval, so this call swaps in the newer index. The
    // strict growth needs a heading line among the added blocks; they lie 80,000 bytes apart.
    EXPECT_GT(doc->Headings().size(), headings);
    const std::int32_t scanned = doc->ScanAhead(1000);
    // The clock has not moved since the last refresh, so this is the other way to a new index: the
    // block asked for is missing from the current one, which forces the refresh at once.
    EXPECT_EQ(doc->RenderBlocks(scanned - 1, 1).size(), 1u);

    while (!doc->IsIndexComplete()) doc->ScanAhead(100000);
    EXPECT_EQ(doc->BlockCount(), 39322);
    EXPECT_EQ(CacheFiles(), 1u);
  }
  {
    const auto reopened = Open(path);
    EXPECT_TRUE(reopened->Decision().HasCachedIndex);
    EXPECT_EQ(reopened->Decision().Reason, "index already built");
    EXPECT_TRUE(reopened->IsIndexComplete());
    EXPECT_EQ(reopened->BlockCount(), 39322);
    // The window runs past the end and is cut: of blocks 39320 to 39324 only the first two exist.
    const auto blocks = reopened->RenderBlocks(39320, 5);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[1].Html, "<div class=\"text-line\" dir=\"auto\">line 39321" + std::string(69, '.') + "</div>");
  }
  // A touched file does not take the old index.
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
  // Size and content are unchanged and only the write time has moved by five seconds, so the time
  // alone must be enough to reject the saved index and start a new partial one.
  const auto rebuilt = Open(path);
  EXPECT_FALSE(rebuilt->Decision().HasCachedIndex);
  EXPECT_FALSE(rebuilt->IsIndexComplete());
}

TEST_F(MarkupWindowedDocumentTest, WindowsSearchAndKinds) {
  const auto doc = Open(Write("doc.txt",
                              "alpha ab\ncd\n  <TABLE><tr><td>cell</td></tr></table>\n"
                              "\u05D1\u05B0\u05BC\u05E8\u05B5\u05D0\u05E9\u05B4\u05C1\u05D9\u05EA x\n<b>bold\nend</b>\n"));
  EXPECT_TRUE(doc->RenderBlocks(5, 0).empty());
  // The range is cut at the front without being shifted: -3 to 1 leaves blocks 0 and 1, not five
  // blocks from 0.
  const auto first = doc->RenderBlocks(-3, 5);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].BlockIndex, 0);
  EXPECT_EQ(first[1].Html, "<div class=\"text-line\" dir=\"auto\">cd</div>");
  const auto all = doc->RenderBlocks(0, 100);
  // Six lines give six blocks; the final line feed does not open an empty seventh.
  ASSERT_EQ(all.size(), 6u);
  // Leading blanks and upper-case letters in the tag do not keep the line from being classed as a
  // table.
  EXPECT_EQ(all[2].Kind, WordDocumentBlockKind::Table);
  EXPECT_EQ(all[0].Kind, WordDocumentBlockKind::Paragraph);
  EXPECT_EQ(all[5].Html, "<div class=\"text-line\" dir=\"auto\"><b>end</b></div>");  // the open <b> carries over

  // The query holds only blanks and a lone vowel point, which leaves nothing to look for, so the
  // result is the empty batch and not a match everywhere.
  const WordDocumentSearchBatch none = doc->Search("  \u05B0 ", {}, 0, 10);
  EXPECT_EQ(none, WordDocumentSearchBatch::Empty());
  EXPECT_TRUE(doc->Search("bc", {}, 0, 10).HitBlocks.empty());  // not across a line end
  // The query has no vowel points while the text in block 3 does, so points must be ignored in
  // matching.
  const WordDocumentSearchBatch hebrew = doc->Search("\u05D1\u05E8\u05D0\u05E9\u05D9\u05EA", {}, 0, 100);
  EXPECT_EQ(hebrew.HitBlocks, (std::vector<std::int32_t>{3}));
  EXPECT_TRUE(hebrew.ReachedEnd);
  // A budget of two blocks from block 1 covers blocks 1 and 2; NextBlock is 3, where the caller
  // goes on.
  const WordDocumentSearchBatch partial = doc->Search("CELL", {.MatchCase = false}, 1, 2);
  EXPECT_EQ(partial.HitBlocks, (std::vector<std::int32_t>{2}));
  EXPECT_EQ(partial.NextBlock, 3);
  // One Hebrew word is enough here, although most letters in the file are Latin.
  EXPECT_TRUE(doc->IsRightToLeft());
}

TEST_F(MarkupWindowedDocumentTest, ChangedOrMissingFileFailsEveryRead) {
  const std::string path = Write("gone.txt", "one\ntwo\n");
  const auto doc = Open(path);
  // The file can be removed because the document does not hold it open between operations; each
  // later read has to notice the change by itself.
  fs::remove(path);
  EXPECT_THROW(doc->RenderBlocks(0, 1), WordDocumentSourceChangedException);
  EXPECT_THROW(doc->Search("one", {}, 0, 1), WordDocumentSourceChangedException);
  // The block count comes from the index in memory, so it still answers after the file is gone.
  EXPECT_EQ(doc->BlockCount(), 2);

  // EXPECT_THROW checks only the type; the try block is there to compare the message, and
  // ADD_FAILURE catches the case where nothing is thrown.
  try {
    Open((dir_ / "missing.txt").string());
    ADD_FAILURE();
  } catch (const base::FileNotFoundError& e) {
    EXPECT_STREQ(e.what(), "Document not found.");
  }
  // The content has no HTML page, which for a web archive is an error and not an empty document.
  EXPECT_THROW(MarkupWindowedDocument::Open(Write("a.mht", "MIME"), true, &policy_, nullptr, {}), base::InvalidDataError);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(MarkupWindowedDocument::Open(Write("c.txt", "x"), false, &policy_, nullptr, stop.get_token()),
               base::OperationCancelled);
}

TEST_F(MarkupWindowedDocumentTest, EncodingsThroughTheOpener) {
  WordDocumentFormats formats;
  MarkupWindowedDocument::Register(formats);
  const WordWindowedDocumentOpener opener(formats);
  const std::u16string hebrew = u"בְּרֵאשִׁית בָּרָא אֱלֹהִים אֵת הַשָּׁמַיִם וְאֵת הָאָרֶץ — In the beginning";
  const auto language = [](const char* code) {
    for (const auto& l : testing::CorpusLanguages()) {
      if (std::string_view(l.language) == code) return l;
    }
    throw std::runtime_error(code);
  };
  // Puts a known line before the corpus text: the detector gets a longer sample, while the
  // rendered first block can still be compared exactly.
  const auto paragraphs = [&](const char* code, const std::u16string& first) {
    std::u16string text = first + u"\n";
    for (const char* p : language(code).paragraphs) text += base::Utf8ToUtf16(p) + u"\n";
    return text;
  };
  const std::u16string he = paragraphs("he", hebrew);
  // In Shift_JIS the first character is the bytes 83 5C, and 5C alone is a backslash in ASCII, so
  // the line breaks if bytes are handled one by one as ASCII.
  const std::u16string ja = paragraphs("ja", u"ソフト表示能力予定");  // trail bytes 0x5C
  const std::u16string ru = paragraphs("ru", u"Первая строка");
  const auto utf16 = [](const std::u16string& text, bool big, bool bom) {
    std::string out = bom ? (big ? "\xFE\xFF" : "\xFF\xFE") : "";
    for (const char16_t u : text) {
      const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
      // The braces build a string of exactly two characters, so zero bytes survive; a line feed,
      // for example, becomes 0A 00 or 00 0A.
      out += big ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
  };
  const auto encode = [](const char* converter, const std::u16string& text) {
    const auto bytes = testing::corpus_detail::Encode(converter, text);
    return std::string(bytes.begin(), bytes.end());
  };
  const struct {
    const char* name;
    std::string bytes;
    std::int32_t code_page;
    const char* description;
    std::u16string first_line;
    bool rtl;
  } cases[] = {
      {"windows-1255", encode("windows-1255", he), 1255, "uchardet windows-1255", hebrew, true},
      {"utf-8", base::Utf16ToUtf8(he), 65001, "uchardet UTF-8", hebrew, true},
      {"utf-8 bom", "\xEF\xBB\xBF" + base::Utf16ToUtf8(he), 65001, "ByteOrderMark", hebrew, true},
      {"utf-16le bom", utf16(he, false, true), 1200, "ByteOrderMark", hebrew, true},
      {"utf-16be bom", utf16(he, true, true), 1201, "ByteOrderMark", hebrew, true},
      {"utf-16le", utf16(he, false, false), 1200, "UnicodeNoBom", hebrew, true},
      {"shift_jis", encode("Shift_JIS", ja), 932, "uchardet Shift_JIS", u"ソフト表示能力予定", false},
      {"koi8-r", encode("KOI8-R", ru), 20866, "uchardet KOI8-R", u"Первая строка", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write(std::string(c.name) + ".txt", c.bytes);
    const auto doc = opener.Open(path, &policy_, nullptr, {});
    // The opener returns the general interface, while the code page and the encoding description
    // exist only on this class.
    const auto* markup = dynamic_cast<const MarkupWindowedDocument*>(doc.get());
    ASSERT_NE(markup, nullptr);
    EXPECT_EQ(markup->CodePage(), c.code_page);
    // Only the start of the description is compared, so details may follow it, and a failure
    // prints the whole text.
    EXPECT_EQ(markup->EncodingDescription().rfind(c.description, 0), 0u) << markup->EncodingDescription();
    EXPECT_EQ(doc->IsRightToLeft(), c.rtl);
    const auto blocks = doc->RenderBlocks(0, 1);
    ASSERT_EQ(blocks.size(), 1u);
    // Output is UTF-8 whatever the file's encoding, and a byte order mark must not show up in the
    // first line.
    EXPECT_EQ(blocks[0].Html, "<div class=\"text-line\" dir=\"auto\">" + base::Utf16ToUtf8(c.first_line) + "</div>");
    EXPECT_EQ(formats.DocumentTitle(*doc), std::nullopt);
  }
}

}  // namespace
}  // namespace orv::viewer

namespace orv::viewer {
namespace {

using testing::MimeArchivePart;
using testing::MimeWriterEncoding;

// The same page with the Hebrew word as UTF-8 or as single bytes that suit iso-8859-8-i. The
// second style rule begins with a combinator: merely prefixed with .word-document it would match
// siblings outside the document, so the test expects it to be dropped.
std::string Page(bool utf8) {
  const std::string shalom = utf8 ? "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D" : "\xF9\xEC\xE5\xED";
  return "<html><head><style>h1, h2 { color: red } ~ * { color: blue }</style></head><body>"
         "<h1>Title</h1><p>" + shalom + " <b>world</b></p>"
         "<table><tr><td><p>a</p><p>b</p></td></tr></table></body></html>";
}

TEST_F(MarkupWindowedDocumentTest, WebArchivesOpenRenderAndSearch) {
  // Places an image before the page, so the HTML part has to be found by its type and not by being
  // first.
  const auto related = [](MimeArchivePart html) {
    MimeArchivePart m{.ContentType = "multipart/related", .Boundary = "b0"};
    m.Parts.push_back({.ContentType = "image/gif", .Encoding = MimeWriterEncoding::Base64, .Body = "GIF89a"});
    m.Parts.push_back(std::move(html));
    return m;
  };
  struct Case {
    const char* name;
    MimeArchivePart message;
    bool utf8;
  };
  std::vector<Case> cases;
  for (const auto encoding :
       {MimeWriterEncoding::EightBit, MimeWriterEncoding::QuotedPrintable, MimeWriterEncoding::Base64}) {
    cases.push_back({"encodings",
                     related({.ContentType = "text/html; charset=\"utf-8\"", .Encoding = encoding, .Body = Page(true)}),
                     true});
  }
  cases.push_back({"unquoted", related({.ContentType = "text/html; charset=utf-8", .Body = Page(true)}), true});
  cases.push_back({"iso-8859-8-i", related({.ContentType = "text/html; charset=iso-8859-8-i", .Body = Page(false)}),
                   false});
  cases.push_back({"no charset", related({.ContentType = "text/html", .Body = Page(false)}), false});
  // The inner multipart has its own boundary, so the page is found only by descending into the
  // nested container.
  MimeArchivePart alternative{.ContentType = "multipart/alternative", .Boundary = "inner"};
  alternative.Parts.push_back({.ContentType = "text/plain", .Body = "plain"});
  alternative.Parts.push_back({.ContentType = "text/html; charset=utf-8", .Encoding = MimeWriterEncoding::QuotedPrintable,
                               .Body = Page(true)});
  cases.push_back({"nested", related(alternative), true});
  MimeArchivePart folded = related({.ContentType = "text/html; charset=utf-8", .Body = Page(true)});
  folded.FoldContentType = true;
  folded.BoundaryTrailer = " \t";
  // Without the closing boundary the page part runs to the end of the file and must still be read
  // in full.
  folded.Close = false;
  cases.push_back({"folded, blanks, unclosed", folded, true});
  cases.push_back({"single part",
                   {.ContentType = "text/html; charset=utf-8", .Encoding = MimeWriterEncoding::Base64, .Body = Page(true)},
                   true});

  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string path = Write("page" + std::to_string(i) + ".mht", testing::WriteMimeArchive(cases[i].message));
    const auto doc = MarkupWindowedDocument::Open(path, true, &policy_, nullptr, {}, clock_);
    // The heading, the paragraph and the table make three blocks; the paragraphs inside the table
    // cell do not become blocks of their own. All cases share these expectations, as encoding and
    // nesting must not show in the result.
    ASSERT_EQ(doc->BlockCount(), 3);
    EXPECT_TRUE(doc->IsRightToLeft());
    EXPECT_NE(doc->Stylesheet().find(".word-document h1, .word-document h2 { color: red }"), std::string::npos);
    EXPECT_EQ(doc->Stylesheet().find("blue"), std::string::npos);
    // Its headings keep the browser's size and weight where its own styles set none.
    EXPECT_EQ(doc->Stylesheet().find("font-size: inherit; font-weight: inherit"), std::string::npos);
    EXPECT_EQ(doc->Headings(), (std::vector<WordDocumentHeading>{{0, 1, "Title"}}));
    EXPECT_FALSE(doc->DocumentTitle());
    const std::vector<WordDocumentBlockHtml> blocks = doc->RenderBlocks(0, 50);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].Html, "<h1>Title</h1>");
    EXPECT_EQ(blocks[1].Html, "<p>\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D <b>world</b></p>");
    EXPECT_EQ(blocks[2].Kind, WordDocumentBlockKind::Table);
    EXPECT_EQ(blocks[2].Html, "<table><tr><td><p>a</p><p>b</p></td></tr></table>");
    // Tags are not searched; the text between them is.
    EXPECT_EQ(doc->Search("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D world", {}, 0, 10).HitBlocks, std::vector<std::int32_t>{1});
    EXPECT_TRUE(doc->Search("table", {}, 0, 10).HitBlocks.empty());
    // The two cell paragraphs are joined without a separator, so a match may cross elements inside
    // one block, though not from one block into another.
    EXPECT_EQ(doc->Search("ab", {}, 0, 10).HitBlocks, std::vector<std::int32_t>{2});
  }
}

// A book: head line, title, two known notes, a heading, a label, inline tags and a level-4 mark.
std::string Book() {
  return "&ForcedBookName=Book&RavMechaber=R & S&x=1\r\n"
         "$ \xD7\x9B\xD7\x95\xD7\xAA\xD7\xA8\xD7\xAA\r\n"
         "\xD7\x94\xD7\xA1\xD7\xA4\xD7\xA8 \xD7\x90\xD7\x99\xD7\xA0\xD7\x95 \xD7\xA9\xD7\x9C\xD7\x9D "
         "\xD7\x95\xD7\x90\xD7\x99\xD7\xA0\xD7\x95 \xD7\x9E\xD7\x95\xD7\x92\xD7\x94\r\n"
         "\xD7\x9C\xD7\x9C\xD7\x90 \xD7\xA7\xD7\x99\xD7\xA9\xD7\x95\xD7\xA8 \xD7\xA9\xD7\xA4\xD7\xAA\xD7\x99 "
         "\xD7\x97\xD7\x9B\xD7\x9E\xD7\x99\xD7\x9D.\r\n"
         "# Chapter one\r\n"
         "! Label\r\n"
         "  continued\r\n"
         "\r\n"
         "line <B class=\"x\">bold</b><span>s</span>\r\n"
         "~ four\r\n";
}

TEST_F(MarkupWindowedDocumentTest, ToratEmetBooks) {
  const std::string title = "\xD7\x9B\xD7\x95\xD7\xAA\xD7\xA8\xD7\xAA";
  for (const bool utf8 : {true, false}) {
    SCOPED_TRACE(utf8);
    std::string book = Book();
    if (!utf8) {
      const std::vector<std::uint8_t> encoded = testing::corpus_detail::Encode("windows-1255", base::Utf8ToUtf16(book));
      book.assign(encoded.begin(), encoded.end());
    }
    const auto doc = Open(Write(utf8 ? "book8.txt" : "book1255.txt", book));
    // The level-4 mark is rendered as h4 in block 5 but is not in the list of headings. Indices
    // count blocks, not lines, so the title is block 1.
    EXPECT_EQ(doc->Headings(), (std::vector<WordDocumentHeading>{{1, 1, title}, {2, 2, "Chapter one"}}));
    EXPECT_EQ(doc->DocumentTitle(), title);
    const std::vector<WordDocumentBlockHtml> blocks = doc->RenderBlocks(0, 50);
    // Ten lines become six blocks: both note lines move into the head block, the continued label
    // is joined, and the blank line gets no block.
    ASSERT_EQ(blocks.size(), 6u);
    // The ampersands inside the author's value do not end it, so "R & S&x=1" stays whole and is
    // escaped. The notes stand after the title in the file but are shown here.
    EXPECT_EQ(blocks[0].Html,
              "<div class=\"text-line te-meta\">Book \xC2\xB7 R &amp; S&amp;x=1 \xC2\xB7 "
              "\xD7\x94\xD7\xA1\xD7\xA4\xD7\xA8 \xD7\x90\xD7\x99\xD7\xA0\xD7\x95 \xD7\xA9\xD7\x9C\xD7\x9D "
              "\xD7\x95\xD7\x90\xD7\x99\xD7\xA0\xD7\x95 \xD7\x9E\xD7\x95\xD7\x92\xD7\x94 \xC2\xB7 "
              "\xD7\x9C\xD7\x9C\xD7\x90 \xD7\xA7\xD7\x99\xD7\xA9\xD7\x95\xD7\xA8 \xD7\xA9\xD7\xA4\xD7\xAA\xD7\x99 "
              "\xD7\x97\xD7\x9B\xD7\x9E\xD7\x99\xD7\x9D.</div>");
    EXPECT_EQ(blocks[1].Html, "<div class=\"text-line te-heading\"><h1>" + title + "</h1></div>");
    EXPECT_EQ(blocks[2].Html, "<div class=\"text-line te-heading\"><h2>Chapter one</h2></div>");
    EXPECT_EQ(blocks[3].Html, "<div class=\"text-line\">Label continued</div>");
    // The tag is lower-cased and loses its attribute, and the span is removed while its text
    // stays, which is why "bolds" is found as one word below.
    EXPECT_EQ(blocks[4].Html, "<div class=\"text-line\">line <b>bold</b>s</div>");
    EXPECT_EQ(blocks[5].Html, "<div class=\"text-line te-heading\"><h4>four</h4></div>");
    // The head area and the cut notes are never found; a label is searched joined.
    EXPECT_TRUE(doc->Search("Book", {}, 0, 10).HitBlocks.empty());
    EXPECT_TRUE(doc->Search("\xD7\x9E\xD7\x95\xD7\x92\xD7\x94", {}, 0, 10).HitBlocks.empty());
    EXPECT_EQ(doc->Search("Label continued", {}, 0, 10).HitBlocks, std::vector<std::int32_t>{3});
    EXPECT_EQ(doc->Search("bolds", {}, 0, 10).HitBlocks, std::vector<std::int32_t>{4});
    EXPECT_NE(doc->Stylesheet().find(".word-document .te-heading > h4 { font-size: 1em; }"), std::string::npos);
  }
  // A book by its path: under a ToratEmet folder its marks are headings; elsewhere the same file is plain text.
  fs::create_directories(dir_ / "ToratEmet");
  const std::string text = "# not marked elsewhere\ntext\n";
  const auto by_path = Open(Write("ToratEmet/a.txt", text));
  EXPECT_EQ(by_path->RenderBlocks(0, 1)[0].Html,
            "<div class=\"text-line te-heading\"><h2>not marked elsewhere</h2></div>");
  EXPECT_EQ(by_path->Headings(), (std::vector<WordDocumentHeading>{{0, 2, "not marked elsewhere"}}));
  // The only mark gives a level-2 heading and there is no head line with a book name, so nothing
  // can supply a title.
  EXPECT_FALSE(by_path->DocumentTitle());
  const auto elsewhere = Open(Write("a.txt", text));
  EXPECT_EQ(elsewhere->RenderBlocks(0, 1)[0].Html, "<div class=\"text-line\" dir=\"auto\"># not marked elsewhere</div>");
  EXPECT_TRUE(elsewhere->Headings().empty());
}

}  // namespace
}  // namespace orv::viewer
