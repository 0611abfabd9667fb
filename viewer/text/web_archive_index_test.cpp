// The web-archive pass and its rescans: every span, decoded again from its anchor's resume point, gives the blocks
// of one uninterrupted scan of the decoded page, and every block's resume point decodes to the block's own bytes,
// in all three transfer encodings.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <set>

#include "base/errors.h"
#include "testing/memory_read_stream.h"
#include "testing/mime_archive_writer.h"
#include "viewer/encoding/markup_text_encoding.h"
#include "viewer/text/markup_compact_block_table.h"
#include "viewer/text/markup_incremental_index_builder.h"
#include "viewer/text/markup_random_access_index_builder.h"
#include "viewer/text/markup_span_rescan.h"

namespace orv::viewer {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::MimeArchivePart;
using testing::MimeWriterEncoding;

// Holds the stack as text instead of its id, so that blocks from scans with different string
// tables can be compared.
struct Block {
  std::int64_t Start;
  std::int32_t Length;
  std::string Stack;
  bool operator==(const Block&) const = default;
};

// Cuts the stack to 40 characters to keep failure messages readable.
std::ostream& operator<<(std::ostream& os, const Block& b) {
  return os << "{" << b.Start << ", " << b.Length << ", \"" << b.Stack.substr(0, 40) << "\"}";
}

// The scanner keeps starts, lengths and stack ids in parallel arrays; the strings passed in must
// be the table that its ids index.
std::vector<Block> Blocks(const MarkupBlockScanner& s, const std::vector<std::string>& strings) {
  std::vector<Block> out;
  for (std::size_t i = 0; i < s.BlockStarts().size(); ++i) {
    out.push_back({s.BlockStarts()[i], s.BlockTextLengths()[i], strings[static_cast<std::size_t>(s.BlockStackIds()[i])]});
  }
  return out;
}

// Builds a page of at least size bytes from random words and tags. Tags are picked independently,
// so many are left unclosed or closed without being opened, and the scanner has to cope with both.
std::string RandomPage(std::mt19937& random, std::size_t size) {
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // Multi-byte letters, an entity and a line break inside a word can all fall across a chunk or
  // span edge. "text=" and "=41" look like quoted-printable escapes, so they come back intact only
  // if the encoding is undone exactly once.
  const char* const words[] = {"שלום", "בְּרֵאשִׁית", "word", "text=", "ספר", "x&amp;y", "a\r\nb", "=41"};
  // Includes a bare '<' and a script with one inside, neither of which starts a tag. No piece
  // contains </body>, so the first one in the page is the one appended at the end.
  const char* const pieces[] = {"<p>", "</p>", "<div class=\"c\">", "</div>", "<b>", "</b>", "<ul><li>", "<li>",
                                "</ul>", "<table><tr><td><p>cell</p><div>more</div></td></tr></table>", "<h2>Head",
                                "</h2>", "<br>", "<!-- c -->", "<script>a<b</script>", " < ", "<blockquote>",
                                "</blockquote>", "<pre>", "</pre>", "<hr>"};
  std::string page = "<html><head><title>T</title><style>body { color: red } p { margin: 0 }</style></head><body>";
  while (page.size() < size) {
    if (pick(3) == 0) {
      page += pieces[pick(std::size(pieces))];
    } else {
      page += words[pick(std::size(words))];
      page += pick(10) == 0 ? "\r\n" : " ";
    }
  }
  // The paragraph after </html> must not become a block, since the scan ends at </body>.
  return page + "</body></html>\r\n<p>after the end</p>";
}

// Places the page between two other parts, so its body starts well into the file and is followed
// by foreign bytes. The blue rule of the text/css part must not turn up in the index's style
// sheet.
std::string Archive(const std::string& page, MimeWriterEncoding encoding) {
  MimeArchivePart message{.ContentType = "multipart/related; type=\"text/html\"", .Boundary = "----=_Part_1"};
  message.Parts.push_back({.ContentType = "image/png", .Encoding = MimeWriterEncoding::Base64, .Body = "PNG..."});
  message.Parts.push_back({.ContentType = "text/html; charset=\"utf-8\"", .Encoding = encoding, .Body = page});
  message.Parts.push_back({.ContentType = "text/css", .Body = "p { color: blue }"});
  return testing::WriteMimeArchive(message);
}

// The decoded part from its body start, as one uninterrupted decode.
Bytes DecodedPart(const std::string& archive, const MarkupRandomAccessIndex& index) {
  // The index keeps the encoding as a number that is cast straight back, so its values have to
  // follow the order of the enumerators.
  MimeTransferDecoder decoder(static_cast<MimeTransferEncoding>(index.TransferEncoding));
  // Dividing TextStart by four gives the archive offset of the first body byte.
  const std::int64_t start = index.TextStart / 4;
  const auto* raw = reinterpret_cast<const std::uint8_t*>(archive.data());
  Bytes out(static_cast<std::size_t>(index.SourceEnd - start) + 2);
  std::size_t produced = 0;
  decoder.Feed(std::span(raw + start, static_cast<std::size_t>(index.SourceEnd - start)), start, out.data(), nullptr,
               produced);
  out.resize(produced);
  return out;
}

// Decodes with a fresh decoder from a resume point, as a reader that jumps into the middle of the
// page would, and returns at most count bytes. With a skip of 2 and a count of 64, it drops two
// decoded bytes and returns the next 64.
Bytes DecodeFrom(const std::string& archive, std::int64_t resume, const MarkupRandomAccessIndex& index,
                 std::size_t count) {
  MimeTransferDecoder decoder(static_cast<MimeTransferEncoding>(index.TransferEncoding));
  const std::int64_t at = MimeTransferDecoder::ResumeOffset(resume);
  const auto* raw = reinterpret_cast<const std::uint8_t*>(archive.data());
  // Runs to the end of the source, because the number of encoded bytes behind count decoded ones
  // is not known beforehand.
  const auto length = static_cast<std::size_t>(index.SourceEnd - at);
  Bytes out(length + 2);
  std::size_t produced = 0;
  decoder.Feed(std::span(raw + at, length), at, out.data(), nullptr, produced);
  // Both ends are clamped to what was produced, so a resume point near the end gives a shorter
  // result instead of reading past it.
  const std::size_t skip = std::min<std::size_t>(static_cast<std::size_t>(MimeTransferDecoder::ResumeSkip(resume)),
                                                 produced);
  return Bytes(out.begin() + static_cast<std::ptrdiff_t>(skip),
               out.begin() + static_cast<std::ptrdiff_t>(std::min(produced, skip + count)));
}

// A test for each transfer encoding: each takes a while under the sanitizers.
class WebArchiveEncodingTest : public ::testing::TestWithParam<MimeWriterEncoding> {};

// Compares three views of one page: the index built in a single pass, a reference scan over the
// fully decoded bytes, and rescans that start at each anchor. The fixed seed gives the same page
// on every run.
TEST_P(WebArchiveEncodingTest, EverySpanAndResumePointGivesThePassBlocks) {
  std::mt19937 random(20261217);
  const MimeWriterEncoding encoding = GetParam();
  const std::string page = RandomPage(random, 400000);
  const std::string archive = Archive(page, encoding);
  testing::MemoryReadStream stream(archive);
  MarkupIncrementalIndexBuilder builder(true, stream, stream.Length(), 1, nullptr, {}, false);
  builder.AdvanceUntilKnown(std::numeric_limits<std::int32_t>::max());
  const auto index = builder.DoneIndex();
  ASSERT_TRUE(index);
  EXPECT_TRUE(index->IsWebArchive);
  EXPECT_EQ(index->EncodingDescription, "charset=utf-8");
  // Pins the stored numbers: 0 for identity, 1 for quoted-printable and 2 for base64.
  EXPECT_EQ(index->TransferEncoding, static_cast<std::uint8_t>(encoding == MimeWriterEncoding::EightBit ? 0
                                     : encoding == MimeWriterEncoding::QuotedPrintable           ? 1
                                                                                                 : 2));
  EXPECT_TRUE(index->IsRightToLeft);
  // The body selector has become .word-document and the p rule is scoped beneath it, with one rule
  // to a line.
  EXPECT_EQ(index->Stylesheet, ".word-document { color: red }\n.word-document p { margin: 0 }\n");
  EXPECT_GT(index->Anchors.size(), 10u);
  // The scan stopped at </body>, before the part's boundary line.
  EXPECT_EQ(index->SourceEnd, static_cast<std::int64_t>(archive.size()));
  // SourceEnd is the end of the archive, so this decode runs on past the page through the style
  // sheet part. That is why only its beginning is compared with the page.
  const Bytes decoded = DecodedPart(archive, *index);
  ASSERT_TRUE(std::string(decoded.begin(), decoded.end()).starts_with(page));
  // Text positions count decoded bytes from the start of the body, so an offset in the page can be
  // compared directly.
  EXPECT_EQ(index->TextEnd, static_cast<std::int64_t>(page.find("</body>")));

  // The reference receives all decoded bytes in one call, so no chunk edge or resume point can
  // affect its blocks.
  MarkupBlockScanner reference(MarkupScanMode::Markup, 1, false, MarkupTextEncoding::FromCodePage(65001));
  reference.Feed(decoded, 0);
  reference.Finish(reference.TagStart());
  const std::vector<Block> want = Blocks(reference, reference.Stacks()->Strings());
  ASSERT_EQ(index->BlockCount, static_cast<std::int32_t>(want.size()));

  for (std::size_t a = 0; a < index->Anchors.size(); ++a) {
    const MarkupSpanAnchor& anchor = index->Anchors[a];
    // The anchor's resume point decodes to the decoded bytes at its position.
    ASSERT_EQ(DecodeFrom(archive, anchor.ScanResume, *index, 64),
              Bytes(decoded.begin() + anchor.ScanPosition,
                    decoded.begin() + std::min<std::int64_t>(anchor.ScanPosition + 64, std::ssize(decoded))));
    // Scans one span again from its anchor alone, up to the span's last block.
    MarkupSpanRescan rescan(stream, index, static_cast<std::int32_t>(a), nullptr);
    rescan.ScanThrough(rescan.BlockCount() - 1);
    std::vector<Block> got = Blocks(rescan.Scanner(), index->StackStrings);
    // Drops blocks that the scanner found beyond this span. If it found too few, the list is
    // padded with empty blocks and the comparison fails.
    got.resize(static_cast<std::size_t>(rescan.BlockCount()));
    const auto first = want.begin() + rescan.FirstBlock();
    ASSERT_EQ(got, std::vector<Block>(first, first + rescan.BlockCount())) << "anchor " << a;
  }
  MarkupCompactBlockTable table(index, stream);
  std::set<int> skips;
  // Takes every seventh block, since each DecodeFrom below decodes to the end of the archive.
  for (std::int32_t b = 0; b < index->BlockCount; b += 7) {
    skips.insert(MimeTransferDecoder::ResumeSkip(table.Resume(b)));
    const Block& block = want[static_cast<std::size_t>(b)];
    ASSERT_EQ(table.BlockStart(b), block.Start) << b;
    // Blocks adjoin: each ends where the next one starts, and the last ends at TextEnd.
    const std::int64_t end = b + 1 < index->BlockCount ? want[static_cast<std::size_t>(b) + 1].Start : index->TextEnd;
    ASSERT_EQ(table.BlockEnd(b), end) << b;
    ASSERT_EQ(DecodeFrom(archive, table.Resume(b), *index, static_cast<std::size_t>(end - block.Start)),
              Bytes(decoded.begin() + block.Start, decoded.begin() + end))
        << b;
  }
  // A base64 block may start at any byte of its group: decoding then drops the bytes before it.
  const std::set<int> want_skips = encoding == MimeWriterEncoding::Base64 ? std::set<int>{0, 1, 2} : std::set<int>{0};
  // Equality asks for two things: no other skip occurs, and for base64 each of the three positions
  // in a group really was met.
  EXPECT_EQ(skips, want_skips);
}

INSTANTIATE_TEST_SUITE_P(TransferEncodings, WebArchiveEncodingTest,
                         ::testing::Values(MimeWriterEncoding::EightBit, MimeWriterEncoding::QuotedPrintable,
                                           MimeWriterEncoding::Base64),
                         [](const ::testing::TestParamInfo<MimeWriterEncoding>& info) {
                           return info.param == MimeWriterEncoding::EightBit          ? "EightBit"
                                  : info.param == MimeWriterEncoding::QuotedPrintable ? "QuotedPrintable"
                                                                                      : "Base64";
                         });

// Covers an index taken before the pass is finished, a page that makes the pass fail, and pages
// with nothing in them.
TEST(WebArchiveIndexTest, PartialIndexAndFailures) {
  std::mt19937 random(5);
  const std::string archive = Archive(RandomPage(random, 300000), MimeWriterEncoding::Base64);
  testing::MemoryReadStream stream(archive);
  MarkupIncrementalIndexBuilder builder(true, stream, stream.Length(), 1, nullptr, {}, false);
  builder.AdvanceUntilKnown(100);
  // Knowing 100 blocks must not have completed the pass, or the partial index below would test
  // nothing.
  EXPECT_FALSE(builder.HasDirectionSample() && builder.DoneIndex());
  const auto partial = builder.CreatePartialIndex();
  EXPECT_TRUE(partial->IsPartial);
  EXPECT_EQ(partial->BlockCount, builder.KnownBlockCount());
  MarkupCompactBlockTable table(partial, stream);
  // The last known block is the critical one, because no later block is there to mark its end.
  const std::int32_t last = partial->BlockCount - 1;
  EXPECT_GT(table.BlockEnd(last), table.BlockStart(last));
  builder.AdvanceUntilKnown(std::numeric_limits<std::int32_t>::max());
  EXPECT_TRUE(builder.HasDirectionSample());
  MarkupCompactBlockTable whole(builder.DoneIndex(), stream);
  // The end given by the partial index must still hold once the pass is complete, so text already
  // read through it stays valid.
  EXPECT_EQ(whole.BlockEnd(last), table.BlockEnd(last));

  // No <body>: the pass fails.
  const std::string headless = testing::WriteMimeArchive({.ContentType = "text/html", .Body = "<p>no body</p>"});
  // A single-part archive is enough here: the part is located without trouble, and the error comes
  // from the scan of its content.
  testing::MemoryReadStream bad(headless);
  MarkupIncrementalIndexBuilder no_body(true, bad, bad.Length(), 1, nullptr, {}, false);
  try {
    no_body.AdvanceUntilKnown(std::numeric_limits<std::int32_t>::max());
    ADD_FAILURE();
  } catch (const base::InvalidDataError& e) {
    EXPECT_STREQ(e.what(), "Web archive: the HTML part has no <body>.");
  }

  // An empty page (or one of white space) is an empty document.
  for (const std::string body : {"", "\r\n \r\n"}) {
    // These pages have no <body> either, yet they must not raise the error above, because they
    // hold no content at all.
    const std::string empty = testing::WriteMimeArchive({.ContentType = "text/html", .Body = body});
    testing::MemoryReadStream stream(empty);
    MarkupIncrementalIndexBuilder builder(true, stream, stream.Length(), 1, nullptr, {}, false);
    builder.AdvanceUntilKnown(std::numeric_limits<std::int32_t>::max());
    ASSERT_TRUE(builder.DoneIndex());
    EXPECT_EQ(builder.DoneIndex()->BlockCount, 0);
  }
}

}  // namespace
}  // namespace orv::viewer
