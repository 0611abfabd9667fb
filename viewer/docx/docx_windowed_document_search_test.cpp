/*
 * Checks that a windowed .docx search finds what the rendered blocks show, with the same hits
 * whatever the batch size and whichever index policy the document is opened under. A test builds a
 * package, writes it to the fixture's folder, opens it and runs either single batches or the
 * SearchAll loop, then compares block numbers and counts with values worked out from the input.
 * The filler text keeps clear of the queries and is bulky enough to leave an on-demand build
 * unfinished after the open. Since searching moves that build on, tests that need an unfinished
 * index assert it before their first search. The tests of hidden text and formulas also hold the
 * search against the visible HTML and against a direct walk of the XML.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string_view>
#include <vector>

#include "testing/docx_package_builder.h"
#include "testing/memory_read_stream.h"
#include "testing/temp_dir.h"
#include "viewer/core/word_document_exceptions.h"
#include "viewer/core/word_document_xml.h"
#include "viewer/core/word_xml_bytes.h"
#include "viewer/docx/docx_search_hidden_styles.h"
#include "viewer/docx/docx_windowed_document.h"
#include "viewer/docx/word_xml_search_text.h"
#include "viewer/docx_html/docx_style_cascade.h"

namespace orv::viewer {
namespace {

using testing::DocxPackageBuilder;
using testing::DocxPackageOptions;

// More than the 1000 blocks that one piece of the search takes, so a search of the whole document
// crosses from one piece into the next. Haystack and Expected both count up to it and must keep to
// the same value.
constexpr int kParagraphs = 1400;

// Words that deflate poorly, so that an on-demand build has work left after the open.
std::string Filler(int seed) {
  // Unsigned arithmetic wraps by definition, so a seed gives the same text on every run and
  // platform, and seed 0 still starts from 1 rather than 0.
  std::uint32_t x = static_cast<std::uint32_t>(seed) * 2654435761u + 1;
  std::string text;
  // The text ends up 300 to 309 characters long: at 299 one more word of at most 9 letters and its
  // space still go in. It always ends with a space, so what a caller appends stands as a word of
  // its own.
  while (text.size() < 300) {
    // The low bits of such a generator repeat after short periods, so the value is taken from bit
    // 16 up. The remainder 0 to 7 gives words of 2 to 9 letters.
    x = x * 1103515245u + 12345u;
    const int length = 2 + static_cast<int>((x >> 16) % 8);
    for (int i = 0; i < length; ++i) {
      x = x * 1103515245u + 12345u;
      // No "e": the filler never holds the query.
      text += static_cast<char>('f' + (x >> 16) % 20);
    }
    text += ' ';
  }
  return text;
}

// Paragraph i holds "needle" (i % 89 == 5) once, or twice when also i % 3 == 0; every 101st from 7 on has a
// footnote that holds it; the rest is filler.
DocxPackageBuilder Haystack() {
  DocxPackageBuilder b;
  // Paragraph i becomes block i, which lets Expected work from the same remainders. Block 5 has
  // one needle, and block 183 has two, because 183 = 2 * 89 + 5 and 183 is divisible by 3. The
  // first notes hang on blocks 7, 108 and 209.
  for (int i = 0; i < kParagraphs; ++i) {
    std::string text = Filler(i);
    if (i % 89 == 5) text += i % 3 == 0 ? "needle and needle" : "a needle";
    if (i % 101 == 7) {
      b.FootnoteParagraph(text, "the note's needle " + std::to_string(i));
    } else {
      b.Paragraph(text);
    }
  }
  return b;
}

// Blocks and Counts run in parallel: Counts[i] belongs to Blocks[i]. Equality compares the order
// as well, so a block reported twice, by two neighbouring batches for instance, makes a comparison
// fail.
struct Hits {
  std::vector<std::int32_t> Blocks, Counts;
  bool operator==(const Hits&) const = default;
};

// Works the hits out from the rules of Haystack alone, in ascending block order, which is also the
// order in which SearchAll gathers them.
Hits Expected(bool notes) {
  Hits h;
  for (int i = 0; i < kParagraphs; ++i) {
    int n = i % 89 == 5 ? (i % 3 == 0 ? 2 : 1) : 0;
    // Added to the count rather than set, as a block's note hits join those of its own text. Below
    // kParagraphs the two never meet: the first number that fits both rules is 7481.
    if (notes && i % 101 == 7) ++n;
    if (n > 0) {
      h.Blocks.push_back(i);
      h.Counts.push_back(n);
    }
  }
  return h;
}

// The test framework builds a new fixture for each test, so no test sees the files or index
// folders of another. Within one test the folder is shared, and names must differ where documents
// are to stay apart.
class DocxWindowedDocumentSearchTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const DocxPackageBuilder& b) {
    const auto bytes = b.Build();
    const std::string path = (dir_ / name).string();
    // Truncation lets a second call with the same name replace the package under an open document.
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  WordIndexPolicy Policy(const std::string& folder, std::optional<WordIndexMode> mode, bool on_demand) {
    WordIndexPolicy policy;
    // Each policy names its own folder, so an index written under one mode is not picked up by a
    // document opened under another.
    policy.IndexFolder = (dir_ / folder).string();
    policy.ForcedMode = mode;
    policy.IndexOnDemand = on_demand;
    return policy;
  }
  std::unique_ptr<DocxWindowedDocument> Open(const std::string& path, const WordIndexPolicy& policy) {
    // The tests often pass a temporary policy, so this pointer is good only until the call
    // returns.
    return DocxWindowedDocument::Open(path, &policy, nullptr, {});
  }

  // The fixture outlives the documents that a test body opens, so the folder is still there while
  // they read their package and index.
  testing::TempDir dir_;
};

// Batches of `budget` blocks until the end; every batch starts where the last one said.
Hits SearchAll(DocxWindowedDocument& d, std::string_view query, const WordDocumentSearchOptions& options,
               std::int32_t budget) {
  Hits all;
  std::int32_t next = 0;
  // The bound ends a search that makes no progress, since a failed EXPECT does not leave the loop.
  // With batches of one block, the longest documents here need about 1400 rounds.
  for (int guard = 0; guard < 100000; ++guard) {
    // Read before the search, because the search itself can complete the build.
    const bool complete = d.IsIndexComplete();
    const WordDocumentSearchBatch batch = d.Search(query, options, next, budget);
    for (std::size_t i = 0; i < batch.HitBlocks.size(); ++i) {
      // A batch that starts inside a cut paragraph also reads the part before it, to pick up an
      // open match. Hits of that earlier part belong to the batch before and must not turn up
      // here.
      EXPECT_GE(batch.HitBlocks[i], next);
      all.Blocks.push_back(batch.HitBlocks[i]);
      all.Counts.push_back(batch.HitCounts[i]);
    }
    if (batch.ReachedEnd) {
      EXPECT_EQ(batch.NextBlock, -1);
      EXPECT_TRUE(d.IsIndexComplete());
      return all;
    }
    // While the build goes on a batch never reports the end, though it may have caught up with the body.
    if (!complete) EXPECT_LE(batch.NextBlock, d.KnownBlockCount());
    // The next start must lie beyond this one even when the batch found nothing, or the caller
    // would read the same blocks again.
    EXPECT_GT(batch.NextBlock, next);
    next = batch.NextBlock;
  }
  ADD_FAILURE() << "the search never reached the end";
  return all;
}

TEST_F(DocxWindowedDocumentSearchTest, BatchesResumeInEveryMode) {
  const std::string path = Write("haystack.docx", Haystack());
  // The first flag makes upper and lower case differ, the second adds the notes. That is why
  // "NEEDLE" finds everything under {false, false} below and nothing under this set.
  const WordDocumentSearchOptions with_notes{true, true};
  const WordDocumentSearchOptions without_notes{true, false};
  struct Mode {
    const char* name;
    WordIndexPolicy policy;
  } modes[] = {{"in memory", Policy("m", std::nullopt, false)},
               {"indexed", Policy("i", WordIndexMode::Sidecar, false)},
               {"on demand", Policy("d", WordIndexMode::Sidecar, true)}};
  for (const Mode& mode : modes) {
    // A budget of 1 resumes at every block, 137 puts the joins at 137, 274 and so on, away from
    // the end of a piece, 1000 stops just where the first piece ends, and 5000 asks for more than
    // the document has.
    for (const std::int32_t budget : {1, 137, 1000, 5000}) {
      // Opened again for each budget, as a search to the end leaves the index complete. The second
      // search on the same document therefore runs over the finished index that the first one
      // left.
      auto d = Open(path, mode.policy);
      EXPECT_EQ(SearchAll(*d, "needle", with_notes, budget), Expected(true)) << mode.name << " " << budget;
      EXPECT_EQ(SearchAll(*d, "NEEDLE", {false, false}, budget), Expected(false)) << mode.name << " " << budget;
    }
    auto d = Open(path, mode.policy);
    EXPECT_EQ(SearchAll(*d, "needle", without_notes, 300), Expected(false)) << mode.name;
    EXPECT_EQ(SearchAll(*d, "NEEDLE", with_notes, 300), Hits{}) << mode.name;
  }
}

TEST_F(DocxWindowedDocumentSearchTest, BudgetsAndStartsFromCallerValues) {
  const std::string path = Write("haystack.docx", Haystack());
  auto d = Open(path, Policy("i", WordIndexMode::Sidecar, false));
  const std::int32_t count = d->BlockCount();
  ASSERT_EQ(count, kParagraphs);
  using Batch = WordDocumentSearchBatch;
  // Block 5 holds one needle.
  EXPECT_EQ(d->Search("needle", {}, 5, 0), (Batch{{5}, {1}, 6, false}));
  // A budget below 1 counts as 1, so the batch still reads block 5 and moves on to 6; a caller
  // that passes such a value cannot get stuck.
  EXPECT_EQ(d->Search("needle", {}, 5, -1), (Batch{{5}, {1}, 6, false}));
  EXPECT_EQ(d->Search("needle", {}, 4, 1), (Batch{{}, {}, 5, false}));
  // The start is raised to 0 before the budget is added: the batch covers blocks 0 to 5. Added to
  // -5 as given, the budget would have ended it after block 0.
  EXPECT_EQ(d->Search("needle", {}, -5, 6), (Batch{{5}, {1}, 6, false}));
  // The last block is 1399, which neither rule of Haystack picks, so the batch is empty but still
  // reports the end with -1.
  EXPECT_EQ(d->Search("needle", {}, count - 1, 10), (Batch{{}, {}, -1, true}));
  // A start at or past the end reads no block and gives the same result as a search with nothing
  // to find.
  EXPECT_EQ(d->Search("needle", {}, count, 10), Batch::Empty());
  EXPECT_EQ(d->Search("needle", {}, std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max()),
            Batch::Empty());
  // Start and budget add up to 2147483648, one more than an int32 holds; the sum is made in 64
  // bits and cut back. Block 0 has no hit, so starting at 1 loses none, and the default options
  // must include notes for the lists to agree.
  EXPECT_EQ(d->Search("needle", {}, 1, std::numeric_limits<std::int32_t>::max()).HitBlocks, Expected(true).Blocks);
  // A query with nothing left after normalisation finds nothing anywhere.
  EXPECT_EQ(d->Search("  \u05B0\u05B4 ", {}, 0, 100), Batch::Empty());
}

TEST_F(DocxWindowedDocumentSearchTest, OnDemandBatchesAdvanceTheBuildAndReportTheEndOnlyWhenComplete) {
  const std::string path = Write("haystack.docx", Haystack());
  auto d = Open(path, Policy("d", WordIndexMode::Sidecar, true));
  ASSERT_FALSE(d->IsIndexComplete());
  const std::int32_t known = d->KnownBlockCount();
  // Without blocks still to be indexed the rest of the test would prove nothing. The size of the
  // filler is what keeps this true.
  ASSERT_LT(known, kParagraphs);
  // Asks for 50 blocks more than the index knows, so the search has to move the build on before it
  // can read them. The batch then covers its full budget and stops there, although the build may
  // have gone further.
  const WordDocumentSearchBatch first = d->Search("needle", {}, 0, known + 50);
  EXPECT_FALSE(first.ReachedEnd);
  EXPECT_EQ(first.NextBlock, known + 50);
  EXPECT_GE(d->KnownBlockCount(), known + 50);
  // A budget past the body completes the build; only then does a batch reach the end.
  const WordDocumentSearchBatch rest = d->Search("needle", {}, first.NextBlock, kParagraphs * 2);
  EXPECT_TRUE(d->IsIndexComplete());
  EXPECT_TRUE(rest.ReachedEnd);
}

TEST_F(DocxWindowedDocumentSearchTest, ADropCapIsFoundWithTheParagraphItOpens) {
  // Drop caps at blocks 3 and 999 (the last block of the first piece the search reads), each opening the next
  // paragraph; one at 20 before a table, which it does not open.
  const auto cap = [](const std::string& letter) {
    // A w:framePr with w:dropCap makes this paragraph a drop cap. It is a block of its own, which
    // is why the letter and the word it starts lie in two blocks.
    return "<w:p><w:pPr><w:framePr w:dropCap=\"drop\" w:lines=\"3\" w:wrap=\"around\" w:vAnchor=\"text\" "
           "w:hAnchor=\"text\"/><w:spacing w:line=\"827\" w:lineRule=\"exact\"/></w:pPr><w:r><w:rPr><w:sz "
           "w:val=\"110\"/></w:rPr><w:t>" + letter + "</w:t></w:r></w:p>";
  };
  // A drop cap opens one paragraph: of the chains at 50-52 and 998-999 (across the end of a piece) only the last
  // opens the paragraph after it, and the others are paragraphs of their own.
  DocxPackageBuilder b;
  for (int i = 0; i < 1100; ++i) {
    if (i == 3 || i == 999) {
      b.RawBlock(cap("D"));
    } else if (i >= 50 && i <= 52) {
      // Gives X at 50, Y at 51 and Z at 52. Z is the last of the chain, so it opens block 53 and
      // makes "Zebra" there.
      b.RawBlock(cap(std::string(1, static_cast<char>('X' + i - 50))));
    } else if (i == 53) {
      b.Paragraph("ebra " + Filler(i));
    } else if (i == 998) {
      b.RawBlock(cap("Q"));
    } else if (i == 4 || i == 1000) {
      b.Paragraph("rop cap " + Filler(i));
    } else if (i == 20) {
      b.RawBlock(cap("E"));
    } else if (i == 21) {
      // The text would read "Elephant" if a drop cap could run on into a table. It cannot, so E
      // counts for block 20 and the whole word is found nowhere.
      b.Table({{"lephant"}});
    } else {
      b.Paragraph(Filler(i));
    }
  }
  const std::string path = Write("dropcap.docx", b);
  // Case has to count here: the filler is made of the letters f to y, so a search for "X", "Y" or
  // "Q" that ignored case would hit nearly every block.
  const WordDocumentSearchOptions match_case{true, false};
  for (const auto& [name, policy] : {std::pair{"in memory", Policy("m", std::nullopt, false)},
                                     std::pair{"indexed", Policy("i", WordIndexMode::Sidecar, false)},
                                     std::pair{"on demand", Policy("d", WordIndexMode::Sidecar, true)}}) {
    // With batches of 4 the first one ends on the drop cap at 3 and must take block 4 as well, so
    // the next starts at 5. With batches of 1, the one from 50 reads on into 51, learns that Y is
    // a drop cap too, keeps the hit of X for block 50 and lets the next batch start at 51.
    for (const std::int32_t budget : {1, 4, 137, 1000, 5000}) {
      SCOPED_TRACE(std::string(name) + ", batches of " + std::to_string(budget));
      auto d = Open(path, policy);
      EXPECT_EQ(SearchAll(*d, "Drop cap", match_case, budget), (Hits{{4, 1000}, {1, 1}}));
      // The letter alone counts for the paragraph that shows it too; a drop cap before a table shows alone.
      EXPECT_EQ(SearchAll(*d, "D", match_case, budget), (Hits{{4, 1000}, {1, 1}}));
      EXPECT_EQ(SearchAll(*d, "E", match_case, budget), (Hits{{20}, {1}}));
      EXPECT_EQ(SearchAll(*d, "Elephant", match_case, budget), Hits{});
      EXPECT_EQ(SearchAll(*d, "Zebra", match_case, budget), (Hits{{53}, {1}}));
      EXPECT_EQ(SearchAll(*d, "X", match_case, budget), (Hits{{50}, {1}}));
      EXPECT_EQ(SearchAll(*d, "Y", match_case, budget), (Hits{{51}, {1}}));
      EXPECT_EQ(SearchAll(*d, "Q", match_case, budget), (Hits{{998}, {1}}));
      // Each of these would match only if a letter ran on into another drop cap, or past one into
      // the paragraph that the later letter opens.
      for (const char* apart : {"XY", "YZ", "Yebra", "QD", "Qrop"}) {
        EXPECT_EQ(SearchAll(*d, apart, match_case, budget), Hits{}) << apart;
      }
    }
    // The window shows the drop cap at the start of the paragraph after it, whichever block the window starts at.
    auto d = Open(path, policy);
    const auto window = d->RenderBlocks(3, 2);
    ASSERT_EQ(window.size(), 2u);
    // The letter has moved into block 4. Block 3 keeps its place in the window with empty HTML, so
    // block numbers do not shift.
    EXPECT_EQ(window[0].Html, "");
    EXPECT_NE(window[1].Html.find("<span class=\"drop-cap\""), std::string::npos) << window[1].Html;
    EXPECT_NE(window[1].Html.find(">D</span></span>rop cap "), std::string::npos) << window[1].Html;
    // Block 3 lies outside this window, yet block 4 must come out the same, so rendering has to
    // look at the block before the window.
    EXPECT_EQ(d->RenderBlocks(4, 1)[0].Html, window[1].Html);
    EXPECT_NE(d->RenderBlocks(20, 1)[0].Html.find(">E</span></p>"), std::string::npos);
    // Whichever block a window starts at.
    for (const std::int32_t first : {48, 51, 52, 53}) {
      // Every window ends at block 53, so one from 48 holds six blocks and one from 53 a single
      // block that must still carry its Z.
      const auto chain = d->RenderBlocks(first, 54 - first);
      ASSERT_EQ(chain.size(), static_cast<std::size_t>(54 - first));
      for (const auto& block : chain) {
        const std::string& html = block.Html;
        if (block.BlockIndex == 50) EXPECT_NE(html.find(">X</span></p>"), std::string::npos) << html;
        if (block.BlockIndex == 51) EXPECT_NE(html.find(">Y</span></p>"), std::string::npos) << html;
        if (block.BlockIndex == 52) EXPECT_EQ(html, "");
        if (block.BlockIndex == 53) EXPECT_NE(html.find(">Z</span></span>ebra "), std::string::npos) << html;
      }
    }
    // The same chain rule where a piece of the search ends: Q stays in block 998, while D moves
    // from 999 into block 1000.
    const auto across = d->RenderBlocks(998, 3);
    ASSERT_EQ(across.size(), 3u);
    EXPECT_NE(across[0].Html.find(">Q</span></p>"), std::string::npos) << across[0].Html;
    EXPECT_EQ(across[1].Html, "");
    EXPECT_NE(across[2].Html.find(">D</span></span>rop cap "), std::string::npos) << across[2].Html;
  }
}

// One paragraph of one text element of 2.5 MB is cut into blocks at spaces of its text, which the text keeps
// although each part's element, read alone, loses the white space at its ends: a phrase across a cut is found
// with its space, and not without it.
TEST_F(DocxWindowedDocumentSearchTest, APhraseAcrossACutOfOneTextKeepsItsSpace) {
  std::string words;
  char word[16];
  // Each word is a w, seven digits and a space, nine bytes in all, and no number comes twice. A
  // pair of neighbouring words therefore occurs once in the document, and a hit can only come from
  // the cut under test.
  for (int i = 0; words.size() < 2'500'000; ++i) {
    std::snprintf(word, sizeof word, "w%07d ", i);
    words += word;
  }
  DocxPackageBuilder b;
  b.Paragraph("head");
  b.RawBlock("<w:p><w:r><w:t>" + words + "</w:t></w:r></w:p>");
  b.Paragraph("tail");
  const std::string path = Write("one-text.docx", b);
  const auto text_of = [](const std::string& html) {
    std::string text;
    bool tag = false;
    for (const char c : html) {
      // The flag is up from a '<' until the '>' that closes the tag. That '>' lowers it, so the
      // next line has to leave the '>' out by name.
      tag = c == '<' || (tag && c != '>');
      if (!tag && c != '>') text += c;
    }
    return text;
  };
  for (const auto& [name, policy] : {std::pair{"in memory", Policy("m", std::nullopt, false)},
                                     std::pair{"indexed", Policy("i", WordIndexMode::Sidecar, false)}}) {
    auto d = Open(path, policy);
    const std::int32_t count = d->BlockCount();
    ASSERT_GE(count, 5) << name;  // the paragraph in three parts at least
    std::vector<std::string> parts;
    // Leaves out the first and last blocks, "head" and "tail", so parts[k] is the text of block k
    // + 1.
    for (std::int32_t i = 1; i + 1 < count; ++i) parts.push_back(text_of(d->RenderBlocks(i, 1)[0].Html));
    for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
      const std::string last = parts[k].substr(parts[k].rfind('w')), first = parts[k + 1].substr(0, 8);
      // Eight characters mean a whole word with no space behind it: the cut fell between words,
      // and the part on its own shows nothing of the space that the search must supply.
      ASSERT_EQ(last.size(), 8u) << parts[k].substr(parts[k].size() - 20);
      // A match counts for the block in which it ends. For k = 0 the phrase starts in block 1 and
      // ends in block 2, so the hit is expected in block 2.
      const auto block = static_cast<std::int32_t>(k + 2);
      // With batches of 1 the phrase also spans two batches: the one that starts at the second
      // part has to read the first again to know the open match.
      for (const std::int32_t budget : {1, 1000}) {
        SCOPED_TRACE(std::string(name) + ", cut before block " + std::to_string(block) + ", batches of " +
                     std::to_string(budget));
        EXPECT_EQ(SearchAll(*d, last + " " + first, {}, budget), (Hits{{block}, {1}}));
        EXPECT_EQ(SearchAll(*d, last + first, {}, budget), Hits{});
      }
    }
  }
}

TEST_F(DocxWindowedDocumentSearchTest, WhatABlockShowsIsWhatItFinds) {
  DocxPackageBuilder b;
  const std::string mc = " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"";
  const std::string v = " xmlns:v=\"urn:schemas-microsoft-com:vml\"";
  // The same words with vowel points here and without them in the next block. The pointed query
  // has to find both, so points must drop out of the query as well as the text.
  b.Paragraph("בְּרֵאשִׁית בָּרָא אֱלֹהִים");                                           // 0
  b.Paragraph("בראשית ברא");                                                            // 1
  b.Field(" REF secretword ", "shownword");                                             // 2
  // One raw piece of markup with two paragraphs makes two blocks, so the word they would form
  // together must not be found.
  b.RawBlock("<w:p><w:r><w:t>split</w:t></w:r></w:p><w:p><w:r><w:t>ting</w:t></w:r></w:p>");  // 3, 4
  b.RawBlock("<w:p><w:r><w:t>dele</w:t></w:r><w:del w:id=\"1\" w:author=\"a\"><w:r><w:delText>ted</w:delText>"
             "</w:r></w:del></w:p>");                                                   // 5
  b.RawBlock("<w:p" + mc + "><w:r><mc:AlternateContent><mc:Choice Requires=\"v\">" +
             "<w:t>chosenword</w:t></mc:Choice><mc:Fallback><w:t>fallenword</w:t></mc:Fallback>"
             "</mc:AlternateContent></w:r></w:p>");                                      // 6
  b.RawBlock("<w:p" + v + "><w:r><w:pict><v:shape><v:textpath string=\"bannerword\"/></v:shape></w:pict></w:r>"
             "</w:p>");                                                                  // 7
  b.Table({{"cellword", "b"}, {"c", "d"}});                                             // 8
  // The entity is declared nowhere, so this block is not well-formed XML, while the blocks around
  // it are.
  b.RawBlock("<w:p><w:r><w:t>broken &undefinedentity; brokenword</w:t></w:r></w:p>");  // 9
  b.Paragraph("afterword");                                                             // 10
  b.RawBlock("<w:p><w:r><w:t xml:space=\"preserve\">5 </w:t><w:sym w:font=\"Symbol\" w:char=\"F06D\"/><w:t>g</w:t>"
             "<w:sym w:font=\"Arial\" w:char=\"0041\"/></w:r></w:p>");               // 11
  const std::string path = Write("shows.docx", b);
  for (const bool indexed : {false, true}) {
    auto d = Open(path, Policy(indexed ? "i" : "m", indexed ? std::optional(WordIndexMode::Sidecar) : std::nullopt,
                               false));
    // The expected numbers below hold only if the two paragraphs count as two blocks and the block
    // that does not parse still counts as one.
    ASSERT_EQ(d->BlockCount(), 12);
    const auto hits = [&](std::string_view query) { return d->Search(query, {}, 0, 100).HitBlocks; };
    using V = std::vector<std::int32_t>;
    EXPECT_EQ(hits("בָּרָא"), (V{0, 1}));
    EXPECT_EQ(hits("secretword"), V{});
    EXPECT_EQ(hits("shownword"), V{2});
    EXPECT_EQ(hits("splitting"), V{});
    EXPECT_EQ(hits("deleted"), V{});
    EXPECT_EQ(hits("chosenword"), V{6});
    EXPECT_EQ(hits("fallenword"), V{});
    EXPECT_EQ(hits("bannerword"), V{7});
    EXPECT_EQ(hits("cellword"), V{8});
    // A block that does not parse finds nothing and does not stop the search.
    EXPECT_EQ(hits("brokenword"), V{});
    EXPECT_EQ(hits("afterword"), V{10});
    // A symbol font's character is found as the window shows it; one of another font is not searched.
    EXPECT_EQ(hits("5 \u00B5g"), V{11});
    EXPECT_EQ(hits("gA"), V{});
  }
}

// Some producers write a main part with more than one body: every body's blocks are shown, and found.
TEST_F(DocxWindowedDocumentSearchTest, EveryBodyIsSearched) {
  DocxPackageBuilder b;
  b.Paragraph("first alpha");
  b.Table({{"cell gamma", "x"}});
  // Closes the body that the builder opened and starts another. It adds no block, so numbering
  // runs on across the bodies and "second beta" is block 2.
  b.RawBlock("</w:body><w:body>");
  b.Paragraph("second beta");
  b.RawBlock("</w:body><w:body>");
  b.Paragraph("third alpha");
  const std::string path = Write("bodies.docx", b);
  for (const bool indexed : {false, true}) {
    auto d = Open(path, Policy(indexed ? "i" : "m", indexed ? std::optional(WordIndexMode::Sidecar) : std::nullopt,
                               false));
    ASSERT_EQ(d->BlockCount(), 4);
    std::string shown;
    for (const WordDocumentBlockHtml& block : d->RenderBlocks(0, 4)) shown += block.Html;
    for (const std::string_view word : {"first alpha", "gamma", "second beta", "third alpha"}) {
      EXPECT_NE(shown.find(word), std::string::npos) << word;
    }
    using V = std::vector<std::int32_t>;
    const auto hits = [&](std::string_view query, std::int32_t budget) {
      return SearchAll(*d, query, {}, budget).Blocks;
    };
    // With a budget of 1 the search has to resume in a later body from nothing but a block number.
    for (const std::int32_t budget : {1, 100}) {
      EXPECT_EQ(hits("alpha", budget), (V{0, 3})) << indexed << " " << budget;
      EXPECT_EQ(hits("gamma", budget), V{1}) << indexed << " " << budget;
      EXPECT_EQ(hits("beta", budget), V{2}) << indexed << " " << budget;
    }
  }
}

TEST_F(DocxWindowedDocumentSearchTest, NotesCountForTheirBlockWhenAskedForByTheScannerOrTheirTree) {
  const std::string w(DocxPackageBuilder::kMainNamespace);
  const std::string note = [&] {
    const auto n = [](int id, const std::string& inner) {
      return "<w:footnote w:id=\"" + std::to_string(id) + "\">" + inner + "</w:footnote>";
    };
    const auto p = [](const std::string& inner) { return "<w:p>" + inner + "</w:p>"; };
    const auto r = [](const std::string& text) { return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; };
    return "<w:footnotes xmlns:w=\"" + w +
           "\" xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
           "xmlns:v=\"urn:schemas-microsoft-com:vml\">" +
           n(1, p(r("plain note&amp;text") + r(" and more"))) +
           n(2, p("<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> QUOTE secretnote </w:instrText>"
                  "</w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" + r("shownnote") +
                  "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>")) +
           n(3, p(r("box") + "<w:r><w:pict><v:shape><v:textpath string=\"artnote\"/><v:textbox><w:txbxContent>" +
                  p(r("boxnote")) + "</w:txbxContent></v:textbox></v:shape></w:pict></w:r>")) +
           n(4, p("<w:r><mc:AlternateContent><mc:Choice Requires=\"v\"><w:t>choicenote</w:t></mc:Choice>"
                  "<mc:Fallback><w:t>fallbacknote</w:t></mc:Fallback></mc:AlternateContent></w:r>")) +
           n(5, p(r("broken &undefinedentity; brokennote"))) + "</w:footnotes>";
  }();
  DocxPackageBuilder b;
  // Note ids start at 1 and blocks at 0, so the text of note id counts for block id - 1.
  for (int id = 1; id <= 5; ++id) {
    b.RawBlock("<w:p><w:r><w:t>block</w:t></w:r><w:r><w:footnoteReference w:id=\"" + std::to_string(id) +
               "\"/></w:r></w:p>");
  }
  // The notes part is written by hand to hold markup of every kind needed, so the document also
  // needs the relationship that leads to it.
  b.Part("word/footnotes.xml", note).Relationship("word/document.xml", "footnotes", "footnotes.xml");
  const std::string path = Write("notes.docx", b);
  for (const bool indexed : {false, true}) {
    auto d = Open(path, Policy(indexed ? "i" : "m", indexed ? std::optional(WordIndexMode::Sidecar) : std::nullopt,
                               false));
    ASSERT_EQ(d->BlockCount(), 5);
    using V = std::vector<std::int32_t>;
    const auto hits = [&](std::string_view query, bool notes = true) {
      return d->Search(query, {true, notes}, 0, 100).HitBlocks;
    };
    // The match runs across an escaped ampersand and from one run of the note into the next.
    EXPECT_EQ(hits("note&text and"), V{0});
    EXPECT_EQ(hits("note&text", false), V{});
    EXPECT_EQ(hits("secretnote"), V{});
    EXPECT_EQ(hits("shownnote"), V{1});
    EXPECT_EQ(hits("boxnote"), V{2});
    // A text box stands apart from the paragraph that holds it, so "box" and "boxnote" must not
    // join, though each is searched.
    EXPECT_EQ(hits("boxboxnote"), V{});
    EXPECT_EQ(hits("artnote"), V{2});
    EXPECT_EQ(hits("choicenote"), V{3});
    EXPECT_EQ(hits("fallbacknote"), V{});
    // A note that does not parse adds nothing; its block's own text is still found.
    EXPECT_EQ(hits("brokennote"), V{});
    EXPECT_EQ(d->Search("block", {}, 0, 100).HitCounts, (V{1, 1, 1, 1, 1}));
  }
}

// The HTML a reader sees: what an element styled display:none holds is dropped.
std::string ShownHtml(std::string_view html) {
  std::string shown;
  std::vector<bool> hidden;  // per open element
  std::size_t i = 0;
  while (i < html.size()) {
    const std::size_t tag = html.find('<', i);
    // Taken before the tag is handled. So "a<b style=display:none>c</b>d" gives "a<b
    // style=display:none>d": the opening tag is kept, its content and end tag are dropped, and the
    // text after it shows again.
    const bool in_hidden = std::find(hidden.begin(), hidden.end(), true) != hidden.end();
    // After the last tag, find gives npos and the length becomes far too large; substr cuts it to
    // what is left.
    if (!in_hidden) shown += html.substr(i, tag - i);
    if (tag == std::string_view::npos) break;
    const std::size_t end = html.find('>', tag);
    if (end == std::string_view::npos) break;
    const std::string_view t = html.substr(tag, end - tag + 1);
    // These elements have no end tag. On the stack they would never be popped, and later end tags
    // would take off the wrong entry. "<col " and "<col>" are spelled out so that "<colgroup>",
    // which does have an end tag, is not taken for one.
    const bool is_void = t.starts_with("<br") || t.starts_with("<hr") || t.starts_with("<img") ||
                         t.starts_with("<col ") || t.starts_with("<col>") || t.ends_with("/>");
    if (t.starts_with("</")) {
      // An end tag without an open element is passed over, as pop_back on an empty vector is
      // undefined.
      if (!hidden.empty()) hidden.pop_back();
    } else if (!is_void && !t.starts_with("<!")) {
      hidden.push_back(t.find("display:none") != std::string_view::npos);
    }
    if (!in_hidden) shown += t;
    i = end + 1;
  }
  return shown;
}

// Text hidden by a style (a character style, one based on it, a paragraph style, the document defaults) is not
// found, as the window does not show it; a run's own w:vanish w:val="0" shows it again. Every path finds the
// visible occurrences only: the byte scanner over a piece, the block-by-block search of an index still being
// built, and the tree walk a block falls back to.
TEST_F(DocxWindowedDocumentSearchTest, TextHiddenByAStyleIsNotFound) {
  const std::string w(DocxPackageBuilder::kMainNamespace);
  const auto style = [](const std::string& type, const std::string& id, const std::string& inner) {
    return "<w:style w:type=\"" + type + "\" w:styleId=\"" + id + "\">" + inner + "</w:style>";
  };
  const auto r = [](const std::string& text, const std::string& properties = {}) {
    return "<w:r><w:rPr>" + properties + "</w:rPr><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
  };
  const auto p = [](const std::string& inner, const std::string& style_id = {}) {
    return "<w:p>" + (style_id.empty() ? "" : "<w:pPr><w:pStyle w:val=\"" + style_id + "\"/></w:pPr>") + inner +
           "</w:p>";
  };
  const auto cascade_of = [](const std::string& styles) {
    auto part = WordDocumentXml::LoadPartKeepingContentBeforeFirstError([&] {
      return std::make_unique<testing::MemoryReadStream>(std::vector<std::uint8_t>(styles.begin(), styles.end()));
    });
    return std::make_unique<DocxStyleCascade>(std::move(part), nullptr);
  };
  const std::string vanish = "<w:rPr><w:vanish/></w:rPr>";
  const std::string secret = "<w:rStyle w:val=\"Secret\"/>";
  const std::string secret_style = style("character", "Secret", vanish);
  const std::string aside_style = style("paragraph", "Aside", vanish);
  // One set of styles with the blocks that use it. Hiding is a toggle between a paragraph style
  // and a character style: when both hide, the text shows, whereas w:vanish on the run itself
  // decides outright. In the case where they cancel, the first run has both styles and shows, and
  // the second has the paragraph style alone and stays hidden, which leaves one hit.
  struct Case {
    const char* name;
    std::string defaults, styles;
    std::vector<std::string> blocks;
    // The number of needles a reader sees over all blocks of the case, not per block.
    int visible;
  } cases[] = {
      {"a character style", "", secret_style, {p(r("needle", secret) + r(" a needle"))}, 1},
      {"a style based on a hiding one", "",
       secret_style + style("character", "Quiet", "<w:basedOn w:val=\"Secret\"/><w:rPr><w:i/></w:rPr>"),
       {p(r("needle", "<w:rStyle w:val=\"Quiet\"/>") + r(" a needle"))}, 1},
      {"a paragraph style", "", aside_style, {p(r("needle") + r(" needle"), "Aside"), p(r("a needle"))}, 1},
      {"the document defaults, and a run that shows itself", "<w:vanish/>", "",
       {p(r("needle") + r(" a needle", "<w:vanish w:val=\"0\"/>")), p(r("needle"))}, 1},
      {"a run's own w:val=\"0\" over its hiding style", "", secret_style,
       {p(r("needle", secret + "<w:vanish w:val=\"0\"/>") + r(" needle", secret))}, 1},
      {"a hiding character style in a hiding paragraph style: the toggles cancel", "", secret_style + aside_style,
       {p(r("needle", secret) + r(" needle"), "Aside")}, 1},
      {"a hiding paragraph style, a run that shows itself", "", aside_style,
       {p(r("needle", "<w:vanish w:val=\"0\"/>") + r(" needle"), "Aside")}, 1},
      {"a hiding paragraph style, a mark that shows itself", "", aside_style,
       {"<w:p><w:pPr><w:pStyle w:val=\"Aside\"/><w:rPr><w:vanish w:val=\"0\"/></w:rPr></w:pPr>" +
            r("needle", "<w:vanish w:val=\"0\"/>") + r("a needle", "<w:vanish w:val=\"0\"/>") + "</w:p>"},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The place in the array gives each case its own package and index folders, hidden0 to
    // hidden7, since all cases share the fixture's folder.
    const std::string name = "hidden" + std::to_string(&c - cases);
    const std::string styles = "<w:styles xmlns:w=\"" + w + "\"><w:docDefaults><w:rPrDefault><w:rPr>" + c.defaults +
                               "</w:rPr></w:rPrDefault></w:docDefaults>" + c.styles + "</w:styles>";
    DocxPackageBuilder b;
    b.Styles(styles);
    // The same blocks as in the package, joined without the filler, for the direct tree walk at
    // the end.
    std::string body;
    for (const std::string& block : c.blocks) {
      b.RawBlock(block);
      body += block;
    }
    // Filler after the blocks, so that an index built on demand is not complete when the search starts.
    for (int i = 0; i < kParagraphs; ++i) b.Paragraph(Filler(i));
    const std::string path = Write(name + ".docx", b);
    const auto n = static_cast<std::int32_t>(c.blocks.size());
    const auto total = [](const WordDocumentSearchBatch& batch) {
      std::int32_t sum = 0;
      for (const std::int32_t count : batch.HitCounts) sum += count;
      return sum;
    };

    auto whole = Open(path, Policy(name + "m", std::nullopt, false));
    int shown = 0;
    for (const WordDocumentBlockHtml& block : whole->RenderBlocks(0, n)) {
      // A new matcher for each block, so that text at the end of one block cannot join the start
      // of the next, just as the search keeps blocks apart.
      WordDocumentSearchMatcher m("needle");
      m.FeedHtml(ShownHtml(block.Html));
      shown += m.HitCount;
    }
    EXPECT_EQ(shown, c.visible) << "the window";
    // The filler never holds the query, so reading far past the blocks of the case leaves the
    // count as it is.
    EXPECT_EQ(total(whole->Search("needle", {}, 0, 1000)), c.visible) << "pieces";

    auto on_demand = Open(path, Policy(name + "d", WordIndexMode::Sidecar, true));
    ASSERT_FALSE(on_demand->IsIndexComplete());
    // The budget stops at the blocks of the case, and the assertion above makes sure that the
    // search starts on an unfinished index.
    EXPECT_EQ(total(on_demand->Search("needle", {}, 0, n)), c.visible) << "block by block";

    const auto cascade = cascade_of(styles);
    const std::optional<DocxSearchHiddenStyles> hidden = DocxSearchHiddenStyles::Of(*cascade);
    // The result is empty when no style hides anything. Every case has a style or default that
    // does, so an empty one here would mean that it was missed.
    ASSERT_TRUE(hidden.has_value());
    WordDocumentSearchMatcher m("needle");
    const auto bytes = WordXmlBytes::AsBytes(body);
    // The fragment declares no namespaces, so the root tag given here is what ties its w: prefix
    // to a name.
    docx::WordXmlSearchText("<w:document xmlns:w=\"" + w + "\">")
        .FeedOoxml(bytes, 0, bytes.size(), m, nullptr, nullptr, &*hidden);
    EXPECT_EQ(m.HitCount, c.visible) << "tree";
  }
  // Styles that hide nothing, one stating vanish off, leave the search reading no style ids.
  const std::string shown = style("character", "Shown", "<w:rPr><w:vanish w:val=\"0\"/></w:rPr>");
  EXPECT_FALSE(DocxSearchHiddenStyles::Of(*cascade_of("<w:styles xmlns:w=\"" + w + "\">" + shown + "</w:styles>")));
}

// A formula is found as the window shows it, by its linear text: its texts do not glue together where the
// structure stands between them; an inline formula goes on with the text around it, a display zone is a block of
// lines of its own. Every path agrees with the window.
TEST_F(DocxWindowedDocumentSearchTest, FormulasAreFoundAsTheyShow) {
  const std::string w(DocxPackageBuilder::kMainNamespace);
  const std::string m = "http://schemas.openxmlformats.org/officeDocument/2006/math";
  const auto mr = [](const std::string& text) { return "<m:r><m:t>" + text + "</m:t></m:r>"; };
  // Shown in one line this is (a+b)/c: the sum takes brackets and the single letter does not. The
  // raw texts put together would read "a+bc", which must not be found.
  const std::string fraction = "<m:f><m:num>" + mr("a+b") + "</m:num><m:den>" + mr("c") + "</m:den></m:f>";
  const std::string square = "<m:sSup><m:e>" + mr("x") + "</m:e><m:sup>" + mr("2") + "</m:sup></m:sSup>";
  // The first block has a formula inside a sentence, so "so (a+b)/c holds" is one match. The
  // second has two formulas in a display zone, each on its own line, so "x^2y" must not run from
  // one into the other. Its second formula declares the m prefix again with the same name, which
  // must change nothing.
  const std::vector<std::string> blocks = {
      "<w:p><w:r><w:t xml:space=\"preserve\">so </w:t></w:r><m:oMath>" + fraction +
          "</m:oMath><w:r><w:t xml:space=\"preserve\"> holds</w:t></w:r></w:p>",
      "<w:p><m:oMathPara><m:oMath>" + square + "</m:oMath><m:oMath xmlns:m=\"" + m + "\">" + mr("y=1") +
          "</m:oMath></m:oMathPara></w:p>",
  };
  DocxPackageOptions options;
  // The blocks use the m: prefix, and most of their elements rely on the document's root to
  // declare it.
  options.MoreRootDeclarations = " xmlns:m=\"" + m + "\"";
  DocxPackageBuilder b(options);
  std::string body;
  for (const std::string& block : blocks) {
    b.RawBlock(block);
    body += block;
  }
  for (int i = 0; i < kParagraphs; ++i) b.Paragraph(Filler(i));
  const std::string path = Write("math.docx", b);
  const auto n = static_cast<std::int32_t>(blocks.size());
  auto whole = Open(path, Policy("mathm", std::nullopt, false));
  auto on_demand = Open(path, Policy("mathd", WordIndexMode::Sidecar, true));
  ASSERT_FALSE(on_demand->IsIndexComplete());
  const std::vector<WordDocumentBlockHtml> window = whole->RenderBlocks(0, n);
  const std::pair<const char*, std::int32_t> queries[] = {
      {"(a+b)/c", 1}, {"so (a+b)/c holds", 1}, {"a+bc", 0}, {"x^2", 1}, {"x^2y", 0}, {"y=1", 1}};
  for (const auto& [query, hits] : queries) {
    SCOPED_TRACE(query);
    int shown = 0;
    for (const WordDocumentBlockHtml& block : window) {
      // A line break of the window breaks a match, as the search breaks it.
      WordDocumentSearchMatcher matcher(query);
      std::string_view html = block.Html;
      // The position is searched anew after each cut, because remove_prefix shifts the rest of the
      // text. The 4 is the length of "<br>".
      for (std::size_t br = html.find("<br>"); br != std::string_view::npos; br = html.find("<br>")) {
        matcher.FeedHtml(ShownHtml(html.substr(0, br)));
        matcher.Break();
        html.remove_prefix(br + 4);
      }
      // What follows the last line break, or the whole block when it has none.
      matcher.FeedHtml(ShownHtml(html));
      shown += matcher.HitCount;
    }
    EXPECT_EQ(shown, hits) << "the window";
    const auto total = [](const WordDocumentSearchBatch& batch) {
      std::int32_t sum = 0;
      for (const std::int32_t count : batch.HitCounts) sum += count;
      return sum;
    };
    EXPECT_EQ(total(whole->Search(query, {}, 0, 1000)), hits) << "pieces";
    EXPECT_EQ(total(on_demand->Search(query, {}, 0, n)), hits) << "block by block";
    WordDocumentSearchMatcher tree(query);
    const auto bytes = WordXmlBytes::AsBytes(body);
    // The walk takes its prefixes from this tag alone, so it has to declare m as well as w for the
    // formulas to be known as such.
    docx::WordXmlSearchText("<w:document xmlns:w=\"" + w + "\" xmlns:m=\"" + m + "\">")
        .FeedOoxml(bytes, 0, bytes.size(), tree, nullptr, nullptr, nullptr);
    EXPECT_EQ(tree.HitCount, hits) << "tree";
  }
}

TEST_F(DocxWindowedDocumentSearchTest, AChangedSourceFailsTheSearchOfAnIndexedDocument) {
  const std::string path = Write("haystack.docx", Haystack());
  auto indexed = Open(path, Policy("i", WordIndexMode::Sidecar, false));
  auto in_memory = Open(path, Policy("m", std::nullopt, false));
  Write("haystack.docx", DocxPackageBuilder().Paragraph("other"));
  // Moves the time on by five seconds, so the change shows even where the file system keeps times
  // too coarsely to tell two quick writes apart.
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
  // A document that uses an index file compares its source before it reads any block, since
  // offsets taken from the old file would point at unrelated bytes in the new one.
  EXPECT_THROW(indexed->Search("needle", {}, 0, 10), WordDocumentSourceChangedException);
  // The document held in memory still answers from the old content, including the note of block 7,
  // so none of this can come from the file now at that path.
  EXPECT_EQ(in_memory->Search("needle", {}, 0, 10).HitBlocks, (std::vector<std::int32_t>{5, 7}));
}

}  // namespace
}  // namespace orv::viewer
