/*
 * Checks the property maps, the date parser, the index entry splitter and the lazy field context
 * against small XML parts held in memory. Reader stands in for the package and can count how often
 * a part is requested, while TimeZone fixes the process's zone so that local times are
 * predictable. The context test relies on those counts to show when the properties are loaded and
 * that this happens once.
 */
#include "viewer/docx/docx_field_properties.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "testing/memory_read_stream.h"
#include "testing/temp_dir.h"
#include "viewer/core/word_document_xml.h"

namespace orv::viewer {
namespace {

// Holds one date without a zone, one with Z and one that is unreadable, and has no subject, so
// that both converted and absent results can be checked.
const std::string kCore =
    "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\">"
    "<dc:title>Core title</dc:title><dc:creator>Author A</dc:creator><cp:keywords>k1 k2</cp:keywords>"
    "<cp:revision>4</cp:revision><dc:description>About</dc:description>"
    "<dcterms:created>2024-01-15T10:00:00</dcterms:created><dcterms:modified>2024-07-01T10:00:00Z</dcterms:modified>"
    "<cp:lastPrinted>not a date</cp:lastPrinted></cp:coreProperties>";
const std::string kApp =
    "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\">"
    "<Company>Acme &amp; Co</Company><Words>120</Words><Template>Normal.dotm</Template></Properties>";
// Covers a name that collides with a built-in one in another case, a value that is not a string,
// an empty name and a property without a value element.
const std::string kCustom =
    "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/custom-properties\" "
    "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
    "<property fmtid=\"{x}\" pid=\"2\" name=\"Project\"><vt:lpwstr>Orchard</vt:lpwstr></property>"
    "<property fmtid=\"{x}\" pid=\"3\" name=\"title\"><vt:lpwstr>Custom title</vt:lpwstr></property>"
    "<property fmtid=\"{x}\" pid=\"4\" name=\"Count\"><vt:i4>42</vt:i4></property>"
    "<property fmtid=\"{x}\" pid=\"5\" name=\"\"><vt:lpwstr>nameless</vt:lpwstr></property>"
    "<property fmtid=\"{x}\" pid=\"6\" name=\"Empty\"/></Properties>";
// The second variable has no value and must read as empty text; the third has no name and must be
// dropped.
const std::string kSettings =
    "<w:settings xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:docVars>"
    "<w:docVar w:name=\"Client\" w:val=\"Levi\"/><w:docVar w:name=\"Blank\"/><w:docVar w:val=\"nameless\"/>"
    "</w:docVars></w:settings>";

DocxFieldProperties::PartReader Reader(std::map<std::string, std::string> parts, int* reads = nullptr) {
  return [parts = std::move(parts), reads](std::string_view name) -> std::optional<WordXmlDocument> {
    // Counted before the search, so a request for a missing part counts too.
    if (reads != nullptr) ++*reads;
    const auto found = parts.find(std::string(name));
    if (found == parts.end()) return std::nullopt;
    const std::string& xml = found->second;
    return WordDocumentXml::LoadPartKeepingContentBeforeFirstError([&] {
      return std::make_unique<testing::MemoryReadStream>(std::vector<std::uint8_t>(xml.begin(), xml.end()));
    });
  };
}

// The process's time zone for one test; the rules stand in for the zone file where the system has none.
class TimeZone {
 public:
  explicit TimeZone(const std::string& zone, const std::string& rules) {
    // saved_ stays empty when TZ was not set, which lets the destructor tell "unset" from "set to
    // an empty string" and restore either one.
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    setenv("TZ", std::filesystem::exists("/usr/share/zoneinfo/" + zone) ? zone.c_str() : rules.c_str(), 1);
    // The C library takes up a changed TZ through tzset; localtime_r is not required to look at
    // the variable again by itself.
    tzset();
  }
  ~TimeZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST(DocxFieldPropertiesTest, PropertiesVariablesAndDates) {
  // Must be in place before the properties are built, because the constructor already converts
  // dates to local time. In the fallback rules the sign is reversed from the usual notation: IST-2
  // is two hours ahead of UTC.
  const TimeZone zone("Asia/Jerusalem", "IST-2IDT,M3.4.4/26,M10.5.0");
  const DocxFieldProperties p(Reader({{"docProps/core.xml", kCore},
                                      {"docProps/app.xml", kApp},
                                      {"docProps/custom.xml", kCustom},
                                      {"word/settings.xml", kSettings}}),
                              std::string("word/settings.xml"));
  const struct {
    const char* key;
    std::optional<std::string> value;
  } properties[] = {
      {"TITLE", "Custom title"},  // a custom property of a built-in name replaces it
      {"Author", "Author A"},     {"KEYWORDS", "k1 k2"}, {"REVNUM", "4"},           {"COMMENTS", "About"},
      {"Company", "Acme & Co"},   {"NUMWORDS", "120"},   {"TEMPLATE", "Normal.dotm"}, {"project", "Orchard"},
      {"COUNT", "42"},            {"Empty", std::nullopt}, {"", std::nullopt},      {"SUBJECT", std::nullopt},
  };
  // The lookups mix upper, lower and capitalised keys on purpose, as properties ignore case.
  for (const auto& c : properties) EXPECT_EQ(p.Property(c.key), c.value) << c.key;
  EXPECT_EQ(p.Variable("Client"), "Levi");
  EXPECT_EQ(p.Variable("client"), std::nullopt);  // variables keep their case
  EXPECT_EQ(p.Variable("Blank"), "");
  EXPECT_EQ(p.Variable(""), std::nullopt);
  // Without zone the value is UTC; both show in Jerusalem time (winter +2, summer +3).
  EXPECT_EQ(p.Date("createdate"), (WordDateTime{2024, 1, 15, 12, 0, 0}));
  // 10:00 UTC becomes 13:00 under summer time, whereas the January date above moves only to 12:00.
  EXPECT_EQ(p.Date("SAVEDATE"), (WordDateTime{2024, 7, 1, 13, 0, 0}));
  // The element exists in the core part, but its text does not parse, so no key was stored.
  EXPECT_EQ(p.Date("PRINTDATE"), std::nullopt);

  // Without a settings part there are no variables; missing parts leave keys out.
  const DocxFieldProperties bare(Reader({{"word/settings.xml", kSettings}}), std::nullopt);
  EXPECT_EQ(bare.Variable("Client"), std::nullopt);
  EXPECT_EQ(bare.Property("TITLE"), std::nullopt);
}

TEST(DocxFieldPropertiesTest, W3cDateTimes) {
  // Several spellings of the same instant share 1705312800: for example 07:30-02:30 is 07:30 plus
  // 2:30, which is 10:00 UTC. The failing cases cover impossible days, hour 24, an hour without
  // minutes, a one-digit zone and a different field order.
  const struct {
    const char* text;
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2024-01-15T10:00:00", 1705312800},
      {" 2024-01-15T10:00:00.123Z ", 1705312800},
      {"2024-01-15T12:00:00+02:00", 1705312800},
      {"2024-01-15T07:30-02:30", 1705312800},
      {"2024-01-15", 1705276800},
      {"2024-01", 1704067200},
      {"2024", 1704067200},
      {"2024-02-30", std::nullopt},
      {"2023-02-29", std::nullopt},
      {"2024-02-29", 1709164800},
      {"2024-01-15T24:00", std::nullopt},
      {"2024-01-15T10", std::nullopt},
      {"2024-01-15T10:00:00+2", std::nullopt},
      {"15/01/2024", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(DocxFieldProperties::ParseW3cSeconds(c.text), c.seconds) << c.text;
}

TEST(DocxFieldPropertiesTest, SplitLeadingNumber) {
  // Spaces around the number are tolerated, while spaces after the separator belong to the text
  // and are kept. A negative number is accepted. In the last three cases no number can be read, so
  // the text comes back unchanged with 0.
  const struct {
    std::string stored;
    WordFieldIndexEntry entry;
  } cases[] = {
      {"12\x01 XE \"Apple\" ", {" XE \"Apple\" ", 12}},
      {" 7 \x01TA \\l \"Case\"", {"TA \\l \"Case\"", 7}},
      {"-3\x01x", {"x", -3}},
      {"XE \"no block\"", {"XE \"no block\"", 0}},
      {"\x01x", {"\x01x", 0}},
      {"1a\x01x", {"1a\x01x", 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(FieldLookups::SplitLeadingNumber(c.stored), c.entry) << c.stored;
}

TEST(DocxFieldPropertiesTest, ContextReadsPropertiesOnceAndOnlyWhenAsked) {
  testing::TempDir dir;
  const auto path = dir / "report.docx";
  // The temporary stream closes at the end of this statement, so the five bytes are on disk before
  // the context asks for the file size.
  std::ofstream(path) << "12345";
  int creations = 0;
  int reads = 0;
  FieldLookups lookups;
  lookups.BookmarkBlock = [](const std::string&) { return std::optional<std::int32_t>(3); };
  // Context receives a copy of this callable, so clearing its own copy after use leaves this one
  // usable for the contexts further down.
  const auto create = [&] {
    ++creations;
    return std::make_unique<DocxFieldProperties>(Reader({{"docProps/app.xml", kApp}}, &reads), std::nullopt);
  };
  const std::shared_ptr<WordFieldContext> context = DocxFieldProperties::Context(
      create, path.string(), [](const std::string& name) { return std::optional<std::string>(name); }, lookups);
  EXPECT_EQ(context->FileName, "report.docx");
  EXPECT_EQ(context->FilePath, path.string());
  EXPECT_EQ(context->FileSize, 5);
  EXPECT_EQ(context->Culture, &WordFieldCulture::Invariant());
  EXPECT_EQ(context->BookmarkBlock("x"), 3);
  EXPECT_EQ(context->BookmarkText("x"), "x");
  // File facts and bookmark lookups have been used by now, and none of them may trigger loading.
  EXPECT_EQ(creations, 0);
  EXPECT_EQ(context->DocumentProperty("company"), "Acme & Co");
  EXPECT_EQ(context->DocumentVariable("x"), std::nullopt);
  EXPECT_EQ(context->DocumentDate("CREATEDATE"), std::nullopt);
  // A property, a variable and a date were requested, yet all three are answered from one shared
  // object.
  EXPECT_EQ(creations, 1);
  // The core, app and custom parts are requested once each, and the two missing ones count as
  // well. No settings part was named, so there is no fourth request.
  EXPECT_EQ(reads, 3);

  // Opened from a stream without a path: no name and an unknown size.
  const std::shared_ptr<WordFieldContext> streamed = DocxFieldProperties::Context(create, std::nullopt, nullptr, {});
  EXPECT_EQ(streamed->FileName, std::nullopt);
  EXPECT_EQ(streamed->FileSize, std::nullopt);
  // The name comes from the path text alone, so it is known even though no such file exists; only
  // the size needs the file.
  const std::shared_ptr<WordFieldContext> gone =
      DocxFieldProperties::Context(create, (dir / "gone.docx").string(), nullptr, {});
  EXPECT_EQ(gone->FileName, "gone.docx");
  EXPECT_EQ(gone->FileSize, std::nullopt);
}

}  // namespace
}  // namespace orv::viewer
