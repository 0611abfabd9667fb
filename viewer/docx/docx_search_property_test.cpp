// Random documents searched every way the viewer can: the byte scanner over all blocks at once, the tree walk of
// each block, the windowed document in large and single-block batches, and the rendered HTML of the blocks whose
// text the HTML shows as search sees it. All must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "testing/docx_package_builder.h"
#include "testing/temp_dir.h"
#include "viewer/core/word_xml_bytes.h"
#include "viewer/docx/docx_search_fields.h"
#include "viewer/docx/docx_search_text_scanner.h"
#include "viewer/docx/docx_windowed_document.h"
#include "viewer/docx/word_xml_search_text.h"

namespace orv::viewer {
namespace {

using testing::DocxPackageBuilder;

const std::string kMainUri(DocxPackageBuilder::kMainNamespace);

// One generated body element and what the test may expect of it. Xml of a note block holds "@"
// where the note's number belongs until the test fills it in.
struct Block {
  std::string Xml;
  bool Plain = false;  // a paragraph whose rendered HTML holds exactly its search text
  bool Note = false;
  std::string Text, NoteText;  // of a paragraph with a footnote
};

// The words are markup already, so a note's "a&amp;b" becomes "a&amp;amp;b" here and its paragraph
// reads as the literal characters "a&amp;b". That matches Text and NoteText, which are handed on
// as plain text.
std::string Escaped(const std::string& text) {
  std::string out;
  for (const char c : text) out += c == '&' ? std::string("&amp;") : std::string(1, c);
  return out;
}

class Generator {
 public:
  Generator(std::uint32_t seed, std::string prefix) : random_(seed), w_(std::move(prefix)) {}

  // Gives 5 to 29 blocks, since Pick(25) answers 0 to 24. Note blocks are left out of the prefix
  // step because their markup is written with "w" whatever w_ is.
  std::vector<Block> Document() {
    std::vector<Block> blocks;
    const int n = 5 + Pick(25);
    for (int i = 0; i < n; ++i) {
      blocks.push_back(AnyBlock());
      // A prefix of its own for the main namespace, declared on the block.
      if (w_ != "w" && !blocks.back().Note) {
        std::string& xml = blocks.back().Xml;
        // Finds the end of the element's name, where a declaration may go: "<ns0:p/>" ends its
        // name at index 6 and becomes "<ns0:p xmlns:ns0=\"...\"/>". The root declares just "w", so
        // without this the block's prefix would be unbound.
        const std::size_t name_end = xml.find_first_of(" />", 1);
        xml.insert(name_end, " xmlns:" + w_ + "=\"" + std::string(DocxPackageBuilder::kMainNamespace) + "\"");
      }
    }
    return blocks;
  }

 private:
  // A number from 0 to n - 1; n must be above zero. Taking the remainder of the engine's output
  // avoids the library's distributions, whose results differ from one library to another.
  int Pick(int n) { return static_cast<int>(random_() % static_cast<std::uint32_t>(n)); }
  std::string E(const std::string& name) const { return w_ + ":" + name; }
  // The attributes follow the name directly, so they must bring their own leading space.
  std::string Open(const std::string& name, const std::string& attributes = "") const {
    return "<" + E(name) + attributes + ">";
  }
  std::string Close(const std::string& name) const { return "</" + E(name) + ">"; }
  // Words made to overlap and to meet at their edges: "abab" holds "ab" twice, one Hebrew word
  // carries points, and the last one holds a reference. The number given to Pick must follow the
  // length of the array.
  std::string Word() {
    static const char* const words[] = {"ab", "ba", "a", "b", "abab", "אב", "אבא", "בָּא", "a&amp;b"};
    return words[Pick(9)];
  }
  std::string Text() {
    std::string t;
    const int n = 1 + Pick(4);
    for (int i = 0; i < n; ++i) t += (i > 0 ? " " : "") + Word();
    return t;
  }
  // The space is preserved because SplitRuns may cut right before or after one, and a run's text
  // would otherwise lose it.
  std::string Run(const std::string& text) {
    return Open("r") + Open("t", " xml:space=\"preserve\"") + text + Close("t") + Close("r");
  }
  // Runs that split their text anywhere between characters of one UTF-8 text.
  std::string SplitRuns(const std::string& text) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
      // A byte of the form 10xxxxxx continues a character and is no place to cut. At other bytes
      // the chance of a cut is one in three.
      if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80 || Pick(3) != 0) continue;
      const std::size_t amp = text.rfind('&', i - 1);
      // In "a&amp;b" the "&" is at 1 and the ";" at 5, so cuts at 2 to 5 are refused, while 1 and
      // 6 are allowed. A reference before the last cut is complete and needs no check.
      if (amp != std::string::npos && amp >= from && text.find(';', amp) >= i) continue;  // inside a reference
      out += Run(text.substr(from, i - from));
      from = i;
    }
    return out + Run(text.substr(from));
  }
  // Adds one of four kinds of field. The flag is cleared, and not set, so one inline that the HTML
  // shows differently settles it for the whole paragraph.
  std::string Field(bool& plain) {
    // The tag is left open so that the dirty case can add its attribute before closing it.
    const std::string begin = Open("r") + "<" + E("fldChar") + " " + E("fldCharType") + "=\"begin\"";
    switch (Pick(4)) {
      case 0:  // an instruction holding words, a stored result shown
        // The flag stays as it was, so the HTML comparison also checks that the instruction's word
        // gives no hit and the stored result does.
        return begin + "/>" + Close("r") + Open("r") + Open("instrText") + " QUOTE " + Word() + Close("instrText") +
               Close("r") + Open("r") + "<" + E("fldChar") + " " + E("fldCharType") + "=\"separate\"/>" + Close("r") +
               SplitRuns(Text()) + Open("r") + "<" + E("fldChar") + " " + E("fldCharType") + "=\"end\"/>" + Close("r");
      case 1:  // dirty: the computed result replaces the stored one
        plain = false;
        return begin + " " + E("dirty") + "=\"true\"/>" + Close("r") + Open("r") + Open("instrText") + " = 6 * 7 " +
               Close("instrText") + Close("r") + Open("r") + "<" + E("fldChar") + " " + E("fldCharType") +
               "=\"separate\"/>" + Close("r") + Run(Text()) + Open("r") + "<" + E("fldChar") + " " + E("fldCharType") +
               "=\"end\"/>" + Close("r");
      case 2:  // a simple field with a stored result
        return "<" + E("fldSimple") + " " + E("instr") + "=\" QUOTE " + Word() + " \">" + Run(Text()) +
               Close("fldSimple");
      default:  // a simple field without a result, computed
        plain = false;
        return "<" + E("fldSimple") + " " + E("instr") + "=\" = 2 + 3 \"/>";
    }
  }
  // Cases 0 to 11 have content of their own; 12 and 13 fall to the default of plain split runs.
  // Cases 9 and the default leave the flag alone, and case 8 leaves it to Field.
  std::string Inline(bool& plain) {
    switch (Pick(14)) {
      case 0:
        plain = false;
        return Open("r") + Open("t") + Word() + Close("t") + "<" + E("tab") + "/>" + Open("t") + Word() + Close("t") +
               Close("r");
      case 1:
        plain = false;
        return Open("r") + "<" + E("br") + "/>" + Close("r");
      case 2:
        plain = false;
        return "<" + E("del") + " " + E("id") + "=\"1\" " + E("author") + "=\"x\">" + Open("r") + Open("delText") +
               Text() + Close("delText") + Close("r") + Close("del");
      case 3:
        plain = false;
        return "<" + E("moveFrom") + " " + E("id") + "=\"2\" " + E("author") + "=\"x\">" + Run(Text()) +
               Close("moveFrom");
      case 4:
        plain = false;
        return Open("r") + Open("ruby") + Open("rt") + Run(Word()) + Close("rt") + Open("rubyBase") + Run(Word()) +
               Close("rubyBase") + Close("ruby") + Close("r");
      case 5:
        plain = false;
        // Choice and fallback draw their words separately, so a path that takes the other branch,
        // or both, is likely to count differently.
        return Open("r") +
               "<mc:AlternateContent "
               "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"><mc:Choice Requires=\"wps\">" +
               Open("t") + Word() + Close("t") + "</mc:Choice><mc:Fallback>" + Open("t") + Word() + Close("t") +
               "</mc:Fallback></mc:AlternateContent>" + Close("r");
      case 6:
        plain = false;
        // A paragraph inside a paragraph: the hits in the box belong to the outer block, and the
        // inner end tag must not end that block.
        return Open("r") + Open("pict") + "<v:shape xmlns:v=\"urn:schemas-microsoft-com:vml\"><v:textbox>" +
               Open("txbxContent") + Paragraph(Text()) + Close("txbxContent") + "</v:textbox></v:shape>" +
               Close("pict") + Close("r");
      case 7:
        plain = false;
        // Here the text is an attribute value, so its references pass through attribute decoding
        // instead of the decoding of character data.
        return Open("r") + Open("pict") + "<v:shape xmlns:v=\"urn:schemas-microsoft-com:vml\"><v:textpath string=\"" +
               Text() + "\"/></v:shape>" + Close("pict") + Close("r");
      case 8:
        return Field(plain);
      case 10:
        // A text box as Word writes it: a drawing, and its VML fallback holding the same text.
        plain = false;
        {
          // Built once and used twice, so that both branches hold the same words; a path reading
          // both would count the box's hits double.
          const std::string box = Open("txbxContent") + Paragraph(Text()) + Close("txbxContent");
          return Open("r") +
                 "<mc:AlternateContent xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">"
                 "<mc:Choice Requires=\"wps\">" +
                 Open("drawing") +
                 "<wp:anchor xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\">"
                 "<a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:graphicData uri=\""
                 "http://schemas.microsoft.com/office/word/2010/wordprocessingShape\"><wps:wsp xmlns:wps=\""
                 "http://schemas.microsoft.com/office/word/2010/wordprocessingShape\"><wps:txbx>" +
                 box + "</wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor>" + Close("drawing") +
                 "</mc:Choice><mc:Fallback>" + Open("pict") +
                 "<v:shape xmlns:v=\"urn:schemas-microsoft-com:vml\"><v:textbox>" + box + "</v:textbox></v:shape>" +
                 Close("pict") + "</mc:Fallback></mc:AlternateContent>" + Close("r");
        }
      case 11:
        // A picture: nothing to find in it.
        plain = false;
        return Open("r") + Open("drawing") +
               "<wp:inline xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\">"
               "<wp:docPr id=\"1\" name=\"" +
               Word() + "\" descr=\"" + Word() + "\"/></wp:inline>" + Close("drawing") + Close("r");
      case 9:
        // Run properties never match, even when a word hides in them.
        return Open("r") + Open("rPr") + "<" + E("rStyle") + " " + E("val") + "=\"" + Word() + "\"/>" + Close("rPr") +
               Open("t") + Word() + Close("t") + Close("r");
      default:
        return SplitRuns(Text());
    }
  }
  std::string Paragraph(const std::string& inner) { return Open("p") + inner + Close("p"); }
  // Out of ten draws one gives an empty paragraph, one a table, one a paragraph with a footnote
  // and seven a paragraph of mixed inlines. The first three keep Plain false and are not compared
  // with the HTML.
  Block AnyBlock() {
    Block b;
    switch (Pick(10)) {
      case 0:
        // A block without text must still take its place in the count, or the hits of all later
        // blocks would shift by one.
        b.Xml = "<" + E("p") + "/>";
        return b;
      case 1: {
        std::string rows;
        for (int r = 0; r < 2; ++r) {
          rows += Open("tr");
          for (int c = 0; c < 2; ++c) rows += Open("tc") + Paragraph(SplitRuns(Text())) + Close("tc");
          rows += Close("tr");
        }
        // The four cell paragraphs make up a single block, so their hits are summed under one
        // index.
        b.Xml = Open("tbl") + rows + Close("tbl");
        return b;
      }
      case 2:
        b.Note = true;
        b.Text = Text();
        b.NoteText = Text();
        // As the package builder writes it.
        b.Xml = "<w:p><w:r><w:t xml:space=\"preserve\">" + Escaped(b.Text) +
                "</w:t></w:r><w:r><w:footnoteReference w:id=\"@\"/></w:r></w:p>";
        return b;
      default: {
        // Starts true and survives only if no inline of this paragraph clears it.
        bool plain = true;
        std::string inner = Open("pPr") + "<" + E("pStyle") + " " + E("val") + "=\"Normal\"/>" + Close("pPr");
        const int n = 1 + Pick(4);
        for (int i = 0; i < n; ++i) inner += Inline(plain);
        b.Xml = Paragraph(inner);
        b.Plain = plain;
        return b;
      }
    }
  }

  std::mt19937 random_;
  std::string w_;
};

using Counts = std::vector<std::int32_t>;  // hits per block

// Counts by one pass over the joined blocks. The matcher is shared by them all, so the callback
// has to take its count and clear it at every block's end.
Counts ScannerCounts(const std::string& root, const std::string& body, std::size_t blocks, const std::string& query) {
  DocxSearchTextScanner scanner(root);
  DocxSearchFields fields(nullptr, true);
  scanner.Fields = &fields;
  WordDocumentSearchMatcher m(query);
  Counts counts(blocks, 0);
  const DocxSearchTextScanner::BlockEnded ended = [&](std::int32_t block) {
    counts[static_cast<std::size_t>(block)] = m.HitCount;
    m.HitCount = 0;
    // Without this, a match begun by an "a" at the end of one block could be completed by a "b" at
    // the start of the next.
    m.State = 0;
  };
  std::int64_t position = 0;
  // This checks the number of blocks too: with more than expected Scan answers kReachedEnd, and
  // with fewer kFailed.
  EXPECT_EQ(scanner.Scan(WordXmlBytes::AsBytes(body), m, 0, static_cast<std::int32_t>(blocks), &ended, position),
            DocxSearchTextScanner::kConsumed);
  return counts;
}

// Each block read in steps of a few bytes, as a block too large to be read whole is.
Counts StreamedCounts(const std::string& root, const std::vector<std::string>& blocks, const std::string& query,
                      std::size_t step) {
  DocxSearchTextScanner scanner(root);
  DocxSearchFields fields(nullptr, true);
  scanner.Fields = &fields;
  WordDocumentSearchMatcher m(query);
  Counts counts;
  for (const std::string& block : blocks) {
    std::size_t at = 0;
    // An answer of zero bytes tells ScanStream that the block is over, which this gives once at
    // has reached the block's size.
    const DocxSearchTextScanner::Reader read = [&](std::span<std::uint8_t> into) {
      const std::size_t n = std::min(into.size(), block.size() - at);
      std::copy_n(block.data() + at, n, into.data());
      at += n;
      return n;
    };
    EXPECT_EQ(scanner.ScanStream(read, m, 0, step), DocxSearchTextScanner::kConsumed);
    // ScanStream takes one block and calls nothing back, so the count is read after it returns.
    counts.push_back(m.HitCount);
    m.HitCount = 0;
    m.State = 0;
  }
  return counts;
}

// Feeds the same blocks one at a time through the tree walk, clearing the matcher between them as
// the other helpers do.
Counts TreeCounts(const std::string& root, const std::vector<std::string>& blocks, const std::string& query) {
  const docx::WordXmlSearchText text(root);
  DocxSearchFields fields(nullptr, true);
  WordDocumentSearchMatcher m(query);
  Counts counts;
  for (const std::string& block : blocks) {
    const auto bytes = WordXmlBytes::AsBytes(block);
    text.FeedOoxml(bytes, 0, bytes.size(), m, nullptr, &fields);
    counts.push_back(m.HitCount);
    m.HitCount = 0;
    m.State = 0;
  }
  return counts;
}

// Searches in batches, each starting where the last one said to go on, until NextBlock is
// negative. Blocks that no batch lists keep their zero.
Counts SearchCounts(DocxWindowedDocument& d, const std::string& query, std::int32_t budget, std::size_t blocks,
                    bool notes = false) {
  Counts counts(blocks, 0);
  std::int32_t next = 0;
  while (next >= 0) {
    const WordDocumentSearchBatch batch = d.Search(query, {true, notes}, next, budget);
    for (std::size_t i = 0; i < batch.HitBlocks.size(); ++i) {
      // The count is assigned, not added, so a block's hits must arrive complete in one batch. An
      // index outside the document throws instead of writing past the vector.
      counts.at(static_cast<std::size_t>(batch.HitBlocks[i])) = batch.HitCounts[i];
    }
    next = batch.NextBlock;
  }
  return counts;
}

// 240 generated documents, in four tests of 60 each: a test of all of them takes long under the sanitizers.
class DocxSearchPropertyTest : public ::testing::TestWithParam<std::uint32_t> {};

// Takes the byte scanner's counts as the reference and holds every other path against them, query
// by query. The seed in each message is enough to generate the document again.
TEST_P(DocxSearchPropertyTest, EveryPathFindsTheSameHits) {
  testing::TempDir dir;
  // Queries with a space can match across words and runs, "a&b" needs the reference decoded, and
  // the Hebrew ones test letters with and without points.
  const std::vector<std::string> queries = {"ab", "ab ba", "אבא", "בָּ", "a b", "ba a", "a&b"};
  // Parameters 0 to 3 cover the seeds 1 to 60, 61 to 120, 121 to 180 and 181 to 240.
  for (std::uint32_t seed = 60 * GetParam() + 1; seed <= 60 * GetParam() + 60; ++seed) {
    // Every fourth document writes its blocks with a main-namespace prefix of their own.
    Generator generator(seed, seed % 4 == 0 ? "ns0" : "w");
    std::vector<Block> blocks = generator.Document();
    DocxPackageBuilder doc;
    std::vector<std::string> xml;
    int notes = 0;
    for (Block& block : blocks) {
      if (block.Note) {
        // Notes are numbered from 1 in document order, as the builder must number them for the
        // body check below to hold. No word contains "@", so the first one found is the
        // placeholder.
        block.Xml.replace(block.Xml.find('@'), 1, std::to_string(++notes));
        doc.FootnoteParagraph(block.Text, block.NoteText);
      } else {
        doc.RawBlock(block.Xml);
      }
      xml.push_back(block.Xml);
    }
    const std::string root = "<w:document xmlns:w=\"" + kMainUri + "\">";
    std::string body;
    for (const std::string& x : xml) body += x;
    // The scanner and the tree walk read the strings kept here, the windowed document reads the
    // package; unless the bytes agree, the comparison would be between different documents.
    ASSERT_NE(doc.DocumentXml().find(body), std::string::npos) << "seed " << seed;
    const std::string path = (dir / ("d" + std::to_string(seed) + ".docx")).string();
    const auto bytes = doc.Build();
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before it is opened below.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    WordIndexPolicy policy;
    policy.IndexFolder = (dir / "index").string();
    auto d = DocxWindowedDocument::Open(path, &policy, nullptr, {});
    // Everything below is matched by block index, so a differing count would make the comparisons
    // meaningless.
    ASSERT_EQ(d->BlockCount(), static_cast<std::int32_t>(blocks.size())) << "seed " << seed;
    const auto html = d->RenderBlocks(0, d->BlockCount());
    for (const std::string& query : queries) {
      const std::string where = "seed " + std::to_string(seed) + " query " + query;
      const Counts scanned = ScannerCounts(root, body, blocks.size(), query);
      EXPECT_EQ(TreeCounts(root, xml, query), scanned) << where;
      // The steps run from 1 to 11 bytes with the seed. A step of 1 cuts every tag, reference and
      // multi-byte character.
      EXPECT_EQ(StreamedCounts(root, xml, query, 1 + seed % 11), scanned) << where;
      EXPECT_EQ(SearchCounts(*d, query, 1000, blocks.size()), scanned) << where;
      // Small budgets make the search stop and resume many times, which must neither lose a block
      // nor count one twice.
      EXPECT_EQ(SearchCounts(*d, query, 1, blocks.size()), scanned) << where;
      EXPECT_EQ(SearchCounts(*d, query, 3, blocks.size()), scanned) << where;
      // With notes, a note's hits count for the block that refers to it.
      Counts with_notes = scanned;
      for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (!blocks[i].Note) continue;
        // A new matcher for each note keeps the text of the paragraph and of its note from forming
        // a hit together.
        WordDocumentSearchMatcher m(query);
        m.Feed(std::string_view(blocks[i].NoteText));
        with_notes[i] += m.HitCount;
      }
      EXPECT_EQ(SearchCounts(*d, query, 1000, blocks.size(), true), with_notes) << where;
      for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (!blocks[i].Plain) continue;
        WordDocumentSearchMatcher m(query);
        m.FeedHtml(html[i].Html);
        EXPECT_EQ(m.HitCount, scanned[i]) << where << " block " << i << ": " << html[i].Html;
      }
    }
  }
}

// The range leaves out its end, giving 0 to 3.
INSTANTIATE_TEST_SUITE_P(Seeds, DocxSearchPropertyTest, ::testing::Range(0u, 4u));

}  // namespace
}  // namespace orv::viewer
