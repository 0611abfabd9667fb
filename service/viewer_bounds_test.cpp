// The bounds every document format keeps whatever its input, checked through the product's format table on small
// documents of each format (the limits lowered through the index policy where the real ones need huge inputs).
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "core/viewer/rove_diz_izur_open_documents.h"
#include "service/data_host.h"
#include "testing/doc/doc_writer.h"
#include "testing/docx_package_builder.h"
#include "testing/mime_archive_writer.h"
#include "testing/odt_package_builder.h"
#include "testing/temp_dir.h"
#include "viewer/core/word_windowed_document_opener.h"

namespace orv::service {
namespace {

using viewer::IWordWindowedDocument;
using viewer::WordIndexMode;
using viewer::WordIndexPolicy;

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  WriteFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// A document of `paragraphs` paragraphs "p0", "p1", … in one format, and one of a single paragraph of the given
// words (runs of 100 words in the formats that have runs).
struct Format {
  std::string Name;
  std::string Extension;
  std::function<void(const std::filesystem::path&, int paragraphs)> Write;
  std::function<void(const std::filesystem::path&, const std::vector<std::string>& words)> WriteParagraph;
};

// Runs of 100 words each, a space after every word.
std::vector<std::string> Runs(const std::vector<std::string>& words) {
  std::vector<std::string> runs;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i % 100 == 0) runs.emplace_back();
    runs.back() += words[i] + " ";
  }
  return runs;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += w + " ";
  return text;
}

std::vector<Format> Formats() {
  return {
      {"docx", ".docx",
       [](const std::filesystem::path& path, int n) {
         testing::DocxPackageBuilder b;
         for (int i = 0; i < n; ++i) b.Paragraph("p" + std::to_string(i));
         WriteFile(path, b.Build());
       },
       [](const std::filesystem::path& path, const std::vector<std::string>& words) {
         std::string xml = "<w:p>";
         for (const std::string& run : Runs(words)) xml += "<w:r><w:t xml:space=\"preserve\">" + run + "</w:t></w:r>";
         testing::DocxPackageBuilder b;
         b.RawBlock(xml + "</w:p>");
         WriteFile(path, b.Build());
       }},
      {"odt", ".odt",
       [](const std::filesystem::path& path, int n) {
         testing::OdtPackageBuilder b;
         for (int i = 0; i < n; ++i) b.Body += "<text:p>p" + std::to_string(i) + "</text:p>";
         b.BuildTo(path);
       },
       [](const std::filesystem::path& path, const std::vector<std::string>& words) {
         testing::OdtPackageBuilder b;
         b.Body = "<text:p>";
         for (const std::string& run : Runs(words)) b.Body += "<text:span>" + run + "</text:span>";
         b.Body += "</text:p>";
         b.BuildTo(path);
       }},
      {"fodt", ".fodt",
       [](const std::filesystem::path& path, int n) {
         testing::OdtPackageBuilder b;
         for (int i = 0; i < n; ++i) b.Body += "<text:p>p" + std::to_string(i) + "</text:p>";
         b.BuildFlatTo(path);
       },
       [](const std::filesystem::path& path, const std::vector<std::string>& words) {
         testing::OdtPackageBuilder b;
         b.Body = "<text:p>" + Joined(words) + "</text:p>";
         b.BuildFlatTo(path);
       }},
      {"txt", ".txt",
       [](const std::filesystem::path& path, int n) {
         std::string text;
         for (int i = 0; i < n; ++i) text += "p" + std::to_string(i) + "\n";
         WriteFile(path, text);
       },
       [](const std::filesystem::path& path, const std::vector<std::string>& words) {
         WriteFile(path, Joined(words) + "\n");
       }},
      {"mht", ".mht",
       [](const std::filesystem::path& path, int n) {
         std::string html = "<html><body>";
         for (int i = 0; i < n; ++i) html += "<p>p" + std::to_string(i) + "</p>\r\n";
         html += "</body></html>";
         WriteFile(path, testing::WriteMimeArchive({"text/html; charset=utf-8", testing::MimeWriterEncoding::EightBit,
                                                   html}));
       },
       [](const std::filesystem::path& path, const std::vector<std::string>& words) {
         // Lines of 100 words: a rescan reads other pieces of the page than its pass.
         std::string html = "<html><body><p>";
         for (const std::string& run : Runs(words)) html += run + "\r\n";
         html += "</p></body></html>";
         WriteFile(path, testing::WriteMimeArchive({"text/html; charset=utf-8", testing::MimeWriterEncoding::EightBit,
                                                   html}));
       }},
      {"rtf", ".rtf",
       [](const std::filesystem::path& path, int n) {
         std::string rtf = "{\\rtf1\\ansi ";
         for (int i = 0; i < n; ++i) rtf += "p" + std::to_string(i) + "\\par ";
         WriteFile(path, rtf + "}");
       },
       [](const std::filesystem::path& path, const std::vector<std::string>& words) {
         // One run of text without a control word in it.
         WriteFile(path, "{\\rtf1\\ansi " + Joined(words) + "\\par }");
       }},
      {"doc", ".doc",
       [](const std::filesystem::path& path, int n) {
         testing::DocWriter w;
         for (int i = 0; i < n; ++i) {
           const std::string text = "p" + std::to_string(i);
           w.AddParagraph(std::u16string(text.begin(), text.end()));
         }
         w.WriteFile(path);
       },
       [](const std::filesystem::path& path, const std::vector<std::string>& words) {
         testing::DocWriter w;
         const std::string text = Joined(words);
         w.AddParagraph(std::u16string(text.begin(), text.end()));
         w.WriteFile(path);
       }},
  };
}

// How the index is built: in one pass in memory, as a whole index file at open, or on demand.
struct Mode {
  std::string Name;
  WordIndexMode Forced;
  bool OnDemand;
};

const Mode kModes[] = {
    {"in memory", WordIndexMode::InMemory, false},
    {"index file", WordIndexMode::Sidecar, false},
    {"on demand", WordIndexMode::Sidecar, true},
};

std::string Rendered(IWordWindowedDocument& document, std::int32_t block) {
  const auto blocks = document.RenderBlocks(block, 1);
  return blocks.empty() ? std::string() : blocks.front().Html;
}

TEST(ViewerBounds, AnIndexEndsAtItsBlockLimitInEveryFormatAndMode) {
  // Above the 100 blocks an on-demand open scans, so that the limit is met while the document is read.
  constexpr int kParagraphs = 300;
  constexpr std::int32_t kLimit = 150;
  const viewer::WordWindowedDocumentOpener opener(ProductViewerFormats());
  for (const Format& format : Formats()) {
    for (const Mode& mode : kModes) {
      SCOPED_TRACE(format.Name + ", " + mode.Name);
      const testing::TempDir dir;
      const std::filesystem::path path = dir / ("many" + format.Extension);
      format.Write(path, kParagraphs);
      WordIndexPolicy policy;
      policy.IndexFolder = (dir / "index").string();
      std::filesystem::create_directories(*policy.IndexFolder);
      policy.ForcedMode = mode.Forced;
      policy.IndexOnDemand = mode.OnDemand;
      policy.MaxBlocks = kLimit;
      for (int open = 0; open < 2; ++open) {  // the second open reads the index file the first one wrote
        SCOPED_TRACE(open == 0 ? "first open" : "reopened");
        auto document = opener.Open(path.string(), &policy, nullptr, {});
        const std::lock_guard lock(document->Mutex());
        document->ScanAhead(1'000'000);
        EXPECT_TRUE(document->IsIndexComplete());
        EXPECT_EQ(document->BlockCount(), kLimit);
        const std::string last = Rendered(*document, kLimit - 1);
        EXPECT_NE(last.find("p" + std::to_string(kLimit - 1)), std::string::npos) << last;
        EXPECT_EQ(last.find("p" + std::to_string(kLimit)), std::string::npos) << last;
        EXPECT_FALSE(document->FindBookmark("no such bookmark"));
        const auto hits = document->Search("p" + std::to_string(kLimit + 1), {}, 0, 2'000);
        EXPECT_TRUE(hits.HitBlocks.empty());
        EXPECT_TRUE(hits.ReachedEnd);
      }
    }
  }
}

TEST(ViewerBounds, ADocumentCutAtTheBlockLimitSaysSo) {
  const testing::TempDir dir;
  std::vector<std::string> logged;
  viewer::WordIndexPolicy policy;
  policy.IndexOnDemand = true;
  policy.MaxBlocks = 150;
  viewer::RoveDizIzurOpenDocuments documents(
      ProductViewerFormats(), (dir / "index").string(),
      [&](base::LogLevel level, const std::string& text, const std::exception*) {
        if (level == base::LogLevel::Warning) logged.push_back(text);
      },
      nullptr, &policy);
  for (const Format& format : Formats()) {
    SCOPED_TRACE(format.Name);
    for (const int paragraphs : {100, 300}) {
      const std::filesystem::path path = dir / (format.Name + std::to_string(paragraphs) + format.Extension);
      format.Write(path, paragraphs);
      logged.clear();
      const schema::RoveDizIzurSummary summary = documents.Open(path.string(), "", {});
      schema::RoveDizIzurScanResult scan;
      do {
        scan = documents.Scan(summary.DocumentId.value_or(""), 100'000);
      } while (!scan.IsIndexComplete);
      const bool cut = paragraphs > 150;
      EXPECT_EQ(scan.ReachedBlockLimit, cut);
      EXPECT_EQ(summary.ReachedBlockLimit, cut && summary.IsIndexComplete);
      ASSERT_EQ(logged.size(), cut ? 1u : 0u);
      if (cut) EXPECT_NE(logged[0].find("reaches the limit of 150 blocks"), std::string::npos) << logged[0];
      // Opened again (from the index file or in one pass): the summary says it at once.
      EXPECT_EQ(documents.Open(path.string(), "", {}).ReachedBlockLimit, cut);
    }
  }
}

// The words "w" + digits in the HTML.
std::size_t CountWords(const std::string& html) {
  std::size_t n = 0;
  for (std::size_t at = html.find('w'); at != std::string::npos; at = html.find('w', at + 1)) {
    if (at + 1 < html.size() && html[at + 1] >= '0' && html[at + 1] <= '9') ++n;
  }
  return n;
}

// The words "w" + digits in the HTML, in order.
std::vector<std::string> Words(const std::string& html) {
  std::vector<std::string> words;
  for (std::size_t at = html.find('w'); at != std::string::npos; at = html.find('w', at + 1)) {
    std::size_t end = at + 1;
    while (end < html.size() && html[end] >= '0' && html[end] <= '9') ++end;
    if (end > at + 1) words.push_back(html.substr(at, end - at));
  }
  return words;
}

TEST(ViewerBounds, AParagraphTooLongForOneBlockIsCutIntoBlocksAndLosesNoText) {
  // 1.2 MB of text in one paragraph: numbered words, so that every one is found again in one block.
  std::vector<std::string> words;
  for (int i = 0; i < 150'000; ++i) words.push_back("w" + std::to_string(i));
  const viewer::WordWindowedDocumentOpener opener(ProductViewerFormats());
  for (const Format& format : Formats()) {
    for (const Mode& mode : kModes) {
      SCOPED_TRACE(format.Name + ", " + mode.Name);
      const testing::TempDir dir;
      const std::filesystem::path path = dir / ("long" + format.Extension);
      format.WriteParagraph(path, words);
      WordIndexPolicy policy;
      policy.IndexFolder = (dir / "index").string();
      std::filesystem::create_directories(*policy.IndexFolder);
      policy.ForcedMode = mode.Forced;
      policy.IndexOnDemand = mode.OnDemand;
      auto document = opener.Open(path.string(), &policy, nullptr, {});
      const std::lock_guard lock(document->Mutex());
      document->ScanAhead(1'000'000);
      ASSERT_TRUE(document->IsIndexComplete());
      const std::int32_t blocks = document->BlockCount();
      EXPECT_GT(blocks, 1);
      std::size_t largest = 0, found = 0;
      for (std::int32_t b = 0; b < blocks; ++b) {
        const std::string html = Rendered(*document, b);
        largest = std::max(largest, html.size());
        found += CountWords(html);
        // The parts of a paragraph read as one: no first-line indent or space above after the first part, no
        // space below before the last.
        if (format.Name != "txt" && format.Name != "mht") {
          const std::string tag = html.substr(0, html.find('>'));
          EXPECT_EQ(tag.find("text-indent:0;margin-top:0;") != std::string::npos, b > 0) << b << ": " << tag;
          EXPECT_EQ(tag.find("margin-bottom:0;") != std::string::npos, b + 1 < blocks) << b << ": " << tag;
        }
      }
      EXPECT_LE(largest, std::size_t{2} << 20);
      EXPECT_EQ(found, words.size());
      // Its parts read as one for search too: the two words on either side of a cut are found as a phrase,
      // also by a search that starts at the part after the cut.
      std::set<std::int32_t> cuts{0, (blocks - 1) / 2, blocks - 2};  // a few of them
      for (const std::int32_t b : cuts) {
        const std::vector<std::string> before = Words(Rendered(*document, b)), after = Words(Rendered(*document, b + 1));
        ASSERT_FALSE(before.size() < 2 || after.empty()) << b;
        const std::string phrase = before.back() + " " + after.front();
        SCOPED_TRACE(phrase);
        const auto all = document->Search(phrase, {}, b, 2);
        ASSERT_EQ(all.HitBlocks.size(), 1u);
        EXPECT_EQ(all.HitBlocks[0], b + 1);
        EXPECT_EQ(all.HitCounts[0], 1);
        EXPECT_EQ(document->Search(phrase, {}, b + 1, 1).HitBlocks, std::vector<std::int32_t>{b + 1});
        EXPECT_TRUE(document->Search(phrase, {}, b, 1).HitBlocks.empty());
        // A phrase within one part is found in its part alone.
        const std::string inside = before[before.size() - 2] + " " + before.back();
        EXPECT_EQ(document->Search(inside, {}, b, 2).HitBlocks, std::vector<std::int32_t>{b});
      }
    }
  }
}

TEST(ViewerBounds, OpenFailuresCarryTheCodeFrontEndsSortBy) {
  const testing::TempDir dir;
  const auto path = [&](const std::string& name) { return (dir / name).string(); };
  const std::string broken = "<Relationships xmlns=\"urn:r\"><Relationship";
  {
    testing::DocxPackageOptions options;
    options.PackageRelationshipsName = "";
    testing::DocxPackageBuilder b(options);
    b.Paragraph("x").Part("_rels/.rels", broken);
    WriteFile(path("package-rels.docx"), b.Build());
  }
  {
    testing::DocxPackageBuilder b;
    b.Paragraph("x").WithoutDocumentRelationships().Part("word/_rels/document.xml.rels", broken);
    WriteFile(path("document-rels.docx"), b.Build());
  }
  {
    testing::OdtPackageBuilder b;
    b.Body = "<text:p>x</text:p>";
    b.Manifest.reset();
    b.Extra.push_back({{.Name = "META-INF/manifest.xml"}, "<manifest:manifest"});
    b.BuildTo(path("manifest.odt"));
  }
  {
    // Bit 0 of the entry's flags: encrypted with the zip password scheme.
    testing::DocxPackageBuilder b;
    b.Paragraph("x").EntryOptions("word/document.xml", {.Flags = 1});
    WriteFile(path("password.docx"), b.Build());
  }
  ASSERT_EQ(::mkfifo(path("fifo.docx").c_str(), 0600), 0);
  // Reading the start of this process's memory fails with EIO.
  ASSERT_EQ(::symlink("/proc/self/mem", path("memory.docx").c_str()), 0);

  viewer::RoveDizIzurOpenDocuments viewer(ProductViewerFormats(), (dir / "index").string());
  const struct {
    std::string name, code;
  } cases[] = {
      {"package-rels.docx", "corrupt"}, {"document-rels.docx", "corrupt"}, {"manifest.odt", "corrupt"},
      {"password.docx", "encrypted"},   {"fifo.docx", "unsupported"},      {"memory.docx", "corrupt"},
  };
  for (const auto& c : cases) {
    std::string error = "(opened)";
    try {
      viewer.Open(path(c.name), "", {});
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error.rfind("RoveDizIzurOpenFailed:" + c.code + ": ", 0), 0u) << c.name << ": " << error;
  }
}

}  // namespace
}  // namespace orv::service
