/*
 * Tests format detection, dispatch, the translation of I/O failures and the index policy. For
 * detection and dispatch the format table is filled with functions that throw their own name, so
 * the text of the exception shows which slot the opener chose. The files are small fixtures
 * written into a temporary directory, with just enough content to steer the opener. The
 * online-only test instead lets one slot throw a chosen failure and varies that failure and the
 * answer of the probe. The policy test touches no file.
 */
#include "viewer/core/word_windowed_document_opener.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "base/errors.h"
#include "testing/temp_dir.h"
#include "viewer/core/word_document_exceptions.h"

namespace orv::viewer {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A literal passed here ends at its first zero byte, so fixtures that contain zeros are written as
// Bytes lists.
Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The content tests of the OpenDocument reader, stood in by markers a fixture writes after the signature.
bool Contains(ISeekableReadStream& stream, std::string_view marker) {
  // DetectFormat has read four bytes before it calls the content tests, so this holds only if it
  // sets the position back first.
  EXPECT_EQ(stream.Position(), 0);
  std::string content(4096, '\0');
  content.resize(stream.Read(std::span(reinterpret_cast<std::uint8_t*>(content.data()), content.size())));
  return content.find(marker) != std::string::npos;
}

// Every open slot throws its own name, so a test sees where the opener dispatched.
WordDocumentFormats MarkerFormats() {
  WordDocumentFormats f;
  auto plain = [](const char* name) {
    // The captured pointer outlives the lambda because the names are string literals.
    return [name](const std::string&, const WordIndexPolicy*, WordDocumentIndexProgressReceiver,
                  std::stop_token) -> std::unique_ptr<IWordWindowedDocument> { throw std::runtime_error(name); };
  };
  auto flagged = [](const char* off, const char* on) {
    return [off, on](const std::string&, bool flag, const WordIndexPolicy*, WordDocumentIndexProgressReceiver,
                     std::stop_token) -> std::unique_ptr<IWordWindowedDocument> {
      // The flag picks the name: true means a web archive for OpenText and the flat form for
      // OpenOdt, so a swapped flag changes the text.
      throw std::runtime_error(flag ? on : off);
    };
  };
  f.OpenText = flagged("text", "web archive");
  f.OpenRtf = plain("rtf");
  f.OpenDocx = plain("docx");
  f.OpenOdt = flagged("odt package", "flat odt");
  f.OpenDoc = plain("doc");
  f.IsOpenDocumentTextPackage = [](ISeekableReadStream& s) { return Contains(s, "mimetypeapplication/vnd.oasis"); };
  f.IsFlatOpenDocumentText = [](ISeekableReadStream& s) { return Contains(s, "office:document"); };
  return f;
}

// GoogleTest builds a new fixture for each test, so names such as "a.doc" can be used again in
// another test.
class WordWindowedDocumentOpenerTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const Bytes& bytes) {
    const auto path = (dir_ / name).string();
    // The temporary stream is closed at the end of this statement, so the bytes are written out
    // before the path is handed to the opener.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  // Turns the exception that Open throws into its text, so that slot names, rejection messages and
  // the default table's errors are compared in one way. The empty arguments give no progress
  // receiver and a token that never asks to stop.
  std::string OpenedBy(const WordWindowedDocumentOpener& opener, const std::string& path) {
    try {
      opener.Open(path, nullptr, {}, {});
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(opened)";
  }

  testing::TempDir dir_;
};

TEST_F(WordWindowedDocumentOpenerTest, DetectsFormatsFromFirstBytesAndExtensions) {
  struct Case {
    const char* name;
    Bytes bytes;
    WordDocumentFormat format;
    const char* opened_by;
  };
  const Bytes zip = Text("PK\x03\x04" "mimetypeapplication/vnd.oasis.opendocument.text");
  // Rows where name and content disagree show the order of the checks: "notes.TXT" begins with PK
  // yet is text, and "bom.mhtml" fails the flat OpenDocument test and is then taken by its
  // extension. "brace.rtf" has a single byte, so the second reads as zero and the RTF signature
  // does not match. In "open.doc" the 5000 letters run past the 4096 bytes read, so no empty line
  // is found.
  const Case cases[] = {
      {"notes.TXT", Text("PK\x03\x04 a docx package"), WordDocumentFormat::Text, "text"},
      {"a.docx", Text("PK\x03\x04 word/document.xml"), WordDocumentFormat::Docx, "docx"},
      {"a.odt", zip, WordDocumentFormat::OpenDocumentPackage, "odt package"},
      {"a.fodt", Text("<?xml version=\"1.0\"?><office:document>"), WordDocumentFormat::FlatOpenDocument, "flat odt"},
      {"bom.fodt", Text("\xEF\xBB\xBF<office:document>"), WordDocumentFormat::FlatOpenDocument, "flat odt"},
      {"plain.xml.doc", Text("<html><body>"), WordDocumentFormat::Unrecognised,
       "HTML pages saved with a Word extension are not supported."},
      {"bom.doc", Text("\xEF\xBB\xBFhello"), WordDocumentFormat::Unrecognised,
       "Not a Word, RTF, text or OpenDocument file (no known signature)."},
      {"bom.mhtml", Text("\xEF\xBB\xBFhello"), WordDocumentFormat::WebArchive, "web archive"},
      {"a.doc", Bytes{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1}, WordDocumentFormat::WordBinary, "doc"},
      {"page.doc", Text("MIME-Version: 1.0"), WordDocumentFormat::WebArchive, "web archive"},
      {"page.MHT", Text("From: someone"), WordDocumentFormat::WebArchive, "web archive"},
      // A browser's saved page under another extension: header lines before MIME-Version, a folded type.
      {"saved.doc",
       Text("From: <Saved by a browser>\r\nSubject: Page\r\nMIME-Version: 1.0\r\nContent-Type: multipart/related;\r\n"
            "\ttype=\"text/html\";\r\n\tboundary=\"b\"\r\n\r\n--b\r\n"),
       WordDocumentFormat::WebArchive, "web archive"},
      {"single.rtf", Text("Subject: x\nMIME-Version: 1.0\nContent-Type: Text/HTML ; charset=utf-8\n\n<html>"),
       WordDocumentFormat::WebArchive, "web archive"},
      // A mail that is not a page, a page type without MIME-Version, a block that never ends: not archives.
      {"mail.doc", Text("From: a\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nhello"),
       WordDocumentFormat::Unrecognised, "Not a Word, RTF, text or OpenDocument file (no known signature)."},
      {"typed.doc", Text("Content-Type: multipart/related; boundary=b\r\n\r\n--b\r\n"),
       WordDocumentFormat::Unrecognised, "Not a Word, RTF, text or OpenDocument file (no known signature)."},
      {"open.doc",
       Text("Subject: x\r\nMIME-Version: 1.0\r\nContent-Type: text/html\r\nX-Long: " + std::string(5000, 'x')),
       WordDocumentFormat::Unrecognised, "Not a Word, RTF, text or OpenDocument file (no known signature)."},
      {"a.rtf", Text("{\\rtf1\\ansi"), WordDocumentFormat::Rtf, "rtf"},
      {"short.rtf", Text("{\\r"), WordDocumentFormat::Rtf, "rtf"},
      {"brace.rtf", Text("{"), WordDocumentFormat::Unrecognised,
       "Not a Word, RTF, text or OpenDocument file (no known signature)."},
      {"empty.doc", Bytes{}, WordDocumentFormat::Unrecognised,
       "Not a Word, RTF, text or OpenDocument file (no known signature)."},
      {"w1.doc", Bytes{0x9B, 0xA5, 0x21, 0x00}, WordDocumentFormat::Unrecognised,
       "Word for Windows 1.x documents are not supported."},
      {"w1b.doc", Bytes{0x9C, 0xA5}, WordDocumentFormat::Unrecognised,
       "Word for Windows 1.x documents are not supported."},
      {"w2.doc", Bytes{0xDB, 0xA5, 0x2D, 0x00}, WordDocumentFormat::Unrecognised,
       "Word for Windows 2.0 documents are not supported."},
      {"xml2003.doc",
       Text("\xEF\xBB\xBF<?xml version=\"1.0\"?><w:wordDocument "
            "xmlns:w=\"http://schemas.microsoft.com/office/word/2003/wordml\">"),
       WordDocumentFormat::Unrecognised, "Word 2003 XML documents (WordprocessingML 2003) are not supported."},
      {"upper.doc", Text("junk <!DOCTYPE HTML> <p>"), WordDocumentFormat::Unrecognised,
       "HTML pages saved with a Word extension are not supported."},
  };
  const WordWindowedDocumentOpener opener(MarkerFormats());
  for (const Case& c : cases) {
    const std::string path = Write(c.name, c.bytes);
    // Detection is checked on its own and again through Open, because for Unrecognised the second
    // check sees which message DescribeUnknown chose.
    EXPECT_EQ(opener.DetectFormat(path), c.format) << c.name;
    EXPECT_EQ(OpenedBy(opener, path), c.opened_by) << c.name;
  }
}

// The message texts are covered above; here the exception type counts, which separates a known but
// unsupported format from data with no known signature.
TEST_F(WordWindowedDocumentOpenerTest, UnrecognisedFilesFailWithTheirCategory) {
  EXPECT_THROW(std::rethrow_exception(WordWindowedDocumentOpener::DescribeUnknown(Write("a.doc", Bytes{0x9B, 0xA5}))),
               base::NotSupportedError);
  EXPECT_THROW(std::rethrow_exception(WordWindowedDocumentOpener::DescribeUnknown(Write("b.doc", Text("zz")))),
               base::InvalidDataError);
  // The detection stream is closed again, also when the file is not there.
  const WordWindowedDocumentOpener opener(MarkerFormats());
  // Opening the file comes before its name is looked at, so even a telling extension does not hide
  // that it is missing.
  EXPECT_THROW(opener.DetectFormat((dir_ / "missing.docx").string()), base::FileNotFoundError);
}

TEST_F(WordWindowedDocumentOpenerTest, DefaultTableOpensNothingYet) {
  // A default table's slots throw and its content tests say no, as the checks below show: PK leads
  // to DOCX, and a flat OpenDocument start stays unrecognised.
  const WordWindowedDocumentOpener opener{WordDocumentFormats()};
  EXPECT_EQ(OpenedBy(opener, Write("a.txt", Text("hello"))), "Plain-text documents cannot be opened yet.");
  EXPECT_EQ(OpenedBy(opener, Write("a.mht", Text("MIME"))), "Web archive documents cannot be opened yet.");
  EXPECT_EQ(OpenedBy(opener, Write("a.rtf", Text("{\\rtf1"))), "RTF documents cannot be opened yet.");
  EXPECT_EQ(OpenedBy(opener, Write("a.docx", Text("PK\x03\x04"))), "DOCX documents cannot be opened yet.");
  EXPECT_EQ(OpenedBy(opener, Write("a.doc", Bytes{0xD0, 0xCF, 0x11, 0xE0})),
            "Word 97-2003 documents cannot be opened yet.");
  EXPECT_THROW(opener.Open(Write("b.rtf", Text("{\\rtf1")), nullptr, {}, {}), base::NotSupportedError);
  EXPECT_EQ(opener.DetectFormat(Write("b.fodt", Text("<office:document>"))), WordDocumentFormat::Unrecognised);

  WordDocumentFormats odt;
  // With the package test answering yes and the open slot left at its default, the OpenDocument
  // message can be reached.
  odt.IsOpenDocumentTextPackage = [](ISeekableReadStream&) { return true; };
  EXPECT_EQ(OpenedBy(WordWindowedDocumentOpener(odt), Write("a.odt", Text("PK\x03\x04"))),
            "OpenDocument documents cannot be opened yet.");
}

TEST_F(WordWindowedDocumentOpenerTest, IoFailuresOfFilesStoredOnlineOnly) {
  WordDocumentFormats formats;
  // The open slot and the probe capture failure and placeholder by reference, so one opener can be
  // driven through all the cases below by assigning to these variables.
  std::exception_ptr failure;
  formats.OpenDocx = [&](const std::string&, const WordIndexPolicy*, WordDocumentIndexProgressReceiver,
                         std::stop_token) -> std::unique_ptr<IWordWindowedDocument> { std::rethrow_exception(failure); };
  const std::string path = Write("Report 2024.docx", Text("PK\x03\x04"));
  bool placeholder = true;
  const WordWindowedDocumentOpener opener(formats, [&](const std::string& p) {
    // The probe must be given the path exactly as Open received it.
    EXPECT_EQ(p, path);
    return placeholder;
  });

  failure = std::make_exception_ptr(base::IoError("The cloud operation failed."));
  try {
    opener.Open(path, nullptr, {}, {});
    FAIL();
  } catch (const WordDocumentOnlineOnlyException& e) {
    EXPECT_STREQ(e.what(),
                 "\"Report 2024.docx\" is stored online only (for example OneDrive Files On-Demand) and could not be "
                 "downloaded: The cloud operation failed. Make it available offline, or start the cloud app, then "
                 "open it again.");
    EXPECT_THROW(std::rethrow_exception(e.Inner()), base::IoError);
  }
  // The standard library's error type is the second kind counted as an I/O failure.
  failure = std::make_exception_ptr(std::system_error(EIO, std::generic_category(), "read"));
  EXPECT_THROW(opener.Open(path, nullptr, {}, {}), WordDocumentOnlineOnlyException);
  // Failures that are not of the file's reading pass unchanged.
  failure = std::make_exception_ptr(WordDocumentSourceChangedException(path));
  // The probe still answers true here, so it is the exception's type alone that keeps the failure
  // from being replaced.
  EXPECT_THROW(opener.Open(path, nullptr, {}, {}), WordDocumentSourceChangedException);
  failure = std::make_exception_ptr(base::InvalidDataError("Zip: bad"));
  EXPECT_THROW(opener.Open(path, nullptr, {}, {}), base::InvalidDataError);
  // The same failure of a local file passes unchanged.
  placeholder = false;
  failure = std::make_exception_ptr(base::IoError("The cloud operation failed."));
  // The online-only clause stands first, so that type is told apart even if it is itself a kind of
  // IoError.
  try {
    opener.Open(path, nullptr, {}, {});
    FAIL();
  } catch (const WordDocumentOnlineOnlyException&) {
    FAIL();
  } catch (const base::IoError& e) {
    EXPECT_STREQ(e.what(), "The cloud operation failed.");
  }
  EXPECT_FALSE(WordWindowedDocumentOpener::IsNotFullyLocal(path));
}

TEST(WordIndexPolicyTest, Decide) {
  struct Case {
    WordIndexPolicy policy;
    std::int64_t body;
    bool cached;
    // Empty means no override. A value can lower the threshold but not raise it: with 2'097'152 a
    // body of that size gets Sidecar and one byte less stays InMemory.
    std::optional<std::int64_t> override_;
    WordIndexDecision expected;
  };
  WordIndexPolicy forced_in_memory;
  forced_in_memory.ForcedMode = WordIndexMode::InMemory;
  WordIndexPolicy forced_sidecar;
  forced_sidecar.ForcedMode = WordIndexMode::Sidecar;
  // Sizes in the reasons are cut to whole units, with 1000 bytes shown as 1 KB: 2'097'151 bytes
  // read as 2047 KB and 9'000'000 as 8 MB. In the Sidecar rows the number before the reason fits
  // 8192 plus the body divided by 2048, rounded down: 10'485'760 gives 8192 + 5120 = 13'312.
  const Case cases[] = {
      {{}, 1000, false, {}, {"p", WordIndexMode::InMemory, false, 1000, 0, "text 1 KB < 8 MB \u2014 one pass is cheaper than an index"}},
      {{}, 10'485'760, false, {}, {"p", WordIndexMode::Sidecar, false, 10'485'760, 13'312, "text 10 MB \u2265 8 MB"}},
      {{}, 5000, false, {}, {"p", WordIndexMode::InMemory, false, 5000, 0, "text 4 KB < 8 MB \u2014 one pass is cheaper than an index"}},
      {{}, 2'097'152, false, 2'097'152, {"p", WordIndexMode::Sidecar, false, 2'097'152, 9216, "text 2 MB \u2265 2 MB"}},
      {{}, 2'097'151, false, 2'097'152, {"p", WordIndexMode::InMemory, false, 2'097'151, 0, "text 2047 KB < 2 MB \u2014 one pass is cheaper than an index"}},
      // An override above the policy's threshold does not raise it.
      {{}, 9'000'000, false, 100'000'000, {"p", WordIndexMode::Sidecar, false, 9'000'000, 12'586, "text 8 MB \u2265 8 MB"}},
      // A cached index wins over everything, a forced mode over the size.
      {forced_in_memory, 100, true, {}, {"p", WordIndexMode::Sidecar, true, 100, 8192, "index already built"}},
      {forced_in_memory, 50'000'000, false, {}, {"p", WordIndexMode::InMemory, false, 50'000'000, 0, "forced by settings"}},
      {forced_sidecar, 1000, false, {}, {"p", WordIndexMode::Sidecar, false, 1000, 8192, "forced by settings"}},
  };
  for (const Case& c : cases) {
    // The records are compared whole, so a changed reason text fails the row as well.
    EXPECT_EQ(c.policy.Decide("p", c.body, c.cached, c.override_), c.expected) << c.body;
  }
  EXPECT_EQ(WordIndexPolicy::Default(), WordIndexPolicy{});
  EXPECT_EQ(WordIndexPolicy::Default().InMemoryThresholdBytes, 8'388'608);
  EXPECT_FALSE(WordIndexPolicy::Default().IndexOnDemand);
}

}  // namespace
}  // namespace orv::viewer
