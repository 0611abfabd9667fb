#include "viewer/doc/doc_binary_container.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/errors.h"
#include "testing/doc/doc_writer.h"
#include "viewer/core/word_document_exceptions.h"
#include "viewer/doc/doc_memory_stream.h"

namespace orv::viewer {
namespace {

using testing::CompoundFileWriter;
using testing::DocWriter;

void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The category the open-failure classification reports.
std::string Category(const std::exception& e) {
  if (dynamic_cast<const WordDocumentEncryptedException*>(&e)) return "encrypted";
  if (dynamic_cast<const base::NotSupportedError*>(&e)) return "unsupported";
  if (dynamic_cast<const base::InvalidDataError*>(&e)) return "corrupt";
  return "other";
}

struct Outcome {
  std::string category;  // empty when it opened
  std::string message;
};

Outcome Open(const std::vector<std::uint8_t>& bytes, const std::function<void(DocBinaryContainer&)>& check = {}) {
  DocMemoryStream file(bytes);
  try {
    DocBinaryContainer container(file);
    if (check) check(container);
  } catch (const std::exception& e) {
    return {Category(e), e.what()};
  }
  return {};
}

DocWriter Sample() {
  DocWriter w;
  w.AddParagraph(u"Hello");
  return w;
}

// A container whose WordDocument stream is the sample's, changed by edit.
std::vector<std::uint8_t> WithWordDocument(const std::function<void(std::vector<std::uint8_t>&)>& edit,
                                           bool keep_table = true) {
  DocWriter::Streams s = Sample().BuildStreams();
  edit(s.word_document);
  CompoundFileWriter cf;
  cf.AddStream("WordDocument", s.word_document);
  if (keep_table) cf.AddStream("1Table", s.table);
  return cf.Build().bytes;
}

TEST(DocBinaryContainerTest, RefusalsHaveTheirMessagesAndCategories) {
  struct Row {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> edit;
    std::string category, message;
  };
  auto ident = [](std::uint16_t w, std::uint16_t nfib) {
    return [=](std::vector<std::uint8_t>& b) {
      Put16(b, 0, w);
      Put16(b, 2, nfib);
    };
  };
  const std::string word6 = "Word 6.0 / Word 95 documents are not supported yet (wIdent 0x";
  const std::vector<Row> rows = {
      {"Word 6", ident(0xA5DC, 101), "unsupported", word6 + "A5DC, nFib 101); only Word 97 and later."},
      {"Word 95 A697", ident(0xA697, 104), "unsupported", word6 + "A697, nFib 104); only Word 97 and later."},
      {"Word 95 A698", ident(0xA698, 104), "unsupported", word6 + "A698, nFib 104); only Word 97 and later."},
      {"Word 95 A699", ident(0xA699, 104), "unsupported", word6 + "A699, nFib 104); only Word 97 and later."},
      {"Word 1.x A59B", ident(0xA59B, 0), "unsupported", "Word for Windows 1.x documents are not supported."},
      {"Word 1.x A59C", ident(0xA59C, 0), "unsupported", "Word for Windows 1.x documents are not supported."},
      {"Word 2.0", ident(0xA5DB, 0), "unsupported", "Word for Windows 2.0 documents are not supported."},
      {"other identifier", ident(0x12AB, 193), "corrupt",
       "Not a Word 97+ binary document: the WordDocument stream starts with 0x12AB, not the FIB identifier 0xA5EC."},
      {"3-byte stream", [](std::vector<std::uint8_t>& b) { b.resize(3); }, "corrupt",
       "Not a Word 97+ binary document: the WordDocument stream starts with 0x0000, not the FIB identifier 0xA5EC."},
      {"425-byte stream", [](std::vector<std::uint8_t>& b) { b.resize(425); }, "corrupt",
       "Not a Word 97+ binary document: the WordDocument stream starts with 0xA5EC, not the FIB identifier 0xA5EC."},
      {"nFib 192", ident(0xA5EC, 192), "unsupported", "Word 6/95 documents are not supported (only Word 97 and later)."},
      {"nFib 193", ident(0xA5EC, 193), "", ""},
      {"fEncrypted", [](std::vector<std::uint8_t>& b) { b[11] |= 0x01; }, "encrypted",
       "Encrypted (password-protected) Word documents are not supported."},
      {"fEncrypted and fObfuscated", [](std::vector<std::uint8_t>& b) { b[11] |= 0x81; }, "encrypted",
       "Encrypted (password-protected) Word documents are not supported."},
      {"ccpEdn -1", [](std::vector<std::uint8_t>& b) { Put32(b, 96, 0xFFFFFFFF); }, "corrupt",
       "Damaged Word document: the FIB gives a negative character count."},
      {"ccpText -1", [](std::vector<std::uint8_t>& b) { Put32(b, 76, 0xFFFFFFFF); }, "corrupt",
       "Damaged Word document: the FIB gives a negative character count."},
      {"ccpTxbx -1", [](std::vector<std::uint8_t>& b) { Put32(b, 100, 0xFFFFFFFF); }, "", ""},
      {"0Table named, only 1Table there", [](std::vector<std::uint8_t>& b) { b[11] &= ~0x02; }, "corrupt",
       "Table stream 0Table is missing."},
  };
  for (const Row& r : rows) {
    const Outcome o = Open(WithWordDocument(r.edit));
    EXPECT_EQ(o.category, r.category) << r.what;
    EXPECT_EQ(o.message, r.message) << r.what;
  }
  const Outcome no_table = Open(WithWordDocument([](auto&) {}, false));
  EXPECT_EQ(no_table.message, "Table stream 1Table is missing.");
}

TEST(DocBinaryContainerTest, ContainersWithoutAWordDocument) {
  struct Row {
    std::vector<std::string> streams;
    std::string category, message;
  };
  const std::string no_word = "No WordDocument stream \u2014 not a Word binary file.";
  const std::vector<Row> rows = {
      {{"EncryptedPackage", "EncryptionInfo"}, "encrypted",
       "Encrypted (password-protected) Word 2007+ documents are not supported."},
      {{"EncryptedPackage"}, "corrupt", no_word},
      {{"EncryptionInfo"}, "corrupt", no_word},
      {{"1Table", "Data"}, "corrupt", no_word},
      {{"Word Document", "1Table"}, "corrupt", no_word},
  };
  for (const Row& r : rows) {
    CompoundFileWriter cf;
    for (const auto& name : r.streams) cf.AddStream(name, std::vector<std::uint8_t>(100, 1));
    const Outcome o = Open(cf.Build().bytes);
    EXPECT_EQ(o.category, r.category) << r.streams[0];
    EXPECT_EQ(o.message, r.message) << r.streams[0];
  }
  // Even a valid WordDocument beside an encrypted package is refused as encrypted.
  DocWriter::Streams s = Sample().BuildStreams();
  CompoundFileWriter cf;
  cf.AddStream("WordDocument", s.word_document);
  cf.AddStream("1Table", s.table);
  cf.AddStream("EncryptedPackage", {1});
  cf.AddStream("EncryptionInfo", {1});
  EXPECT_EQ(Open(cf.Build().bytes).category, "encrypted");
}

// The format compares directory names without regard to case, and some producers write the streams in other
// letter cases: the main and the table stream are found all the same.
TEST(DocBinaryContainerTest, StreamNamesInAnyLetterCase) {
  const DocWriter::Streams s = Sample().BuildStreams();
  for (const auto& [word, table] : {std::pair{"worddocument", "1table"}, std::pair{"WORDDOCUMENT", "1TABLE"},
                                    std::pair{"wordDocument", "1Table"}}) {
    CompoundFileWriter cf;
    cf.AddStream(word, s.word_document);
    cf.AddStream(table, s.table);
    const Outcome o = Open(cf.Build().bytes, [&](DocBinaryContainer& c) {
      EXPECT_EQ(c.WordDocumentStream().Length(), static_cast<std::int64_t>(s.word_document.size()));
      EXPECT_EQ(c.TableStream().Length(), static_cast<std::int64_t>(s.table.size()));
    });
    EXPECT_EQ(o.category, "") << word << ": " << o.message;
  }
}

TEST(DocBinaryContainerTest, FibValuesAndTableStreamChoice) {
  for (bool one_table : {false, true}) {
    DocWriter w = Sample();
    w.table_is_1table = one_table;
    DocWriter::Streams s = w.BuildStreams();
    CompoundFileWriter cf;
    cf.AddStream("WordDocument", s.word_document);
    // The other table stream holds junk: the FIB's choice must be the one read.
    cf.AddStream(one_table ? "1Table" : "0Table", s.table);
    cf.AddStream(one_table ? "0Table" : "1Table", std::vector<std::uint8_t>(s.table.size(), 0xEE));
    const Outcome o = Open(cf.Build().bytes, [&](DocBinaryContainer& c) {
      EXPECT_EQ(c.Fib().TableStreamName(), one_table ? "1Table" : "0Table");
      std::vector<std::uint8_t> first(4);
      c.TableStream().SetPosition(0);
      c.TableStream().Read(first);
      EXPECT_EQ(first, std::vector<std::uint8_t>(s.table.begin(), s.table.begin() + 4));
      EXPECT_EQ(c.Fib().CcpText(), 6);
    });
    EXPECT_EQ(o.message, "");
  }

  // cbRgFcLcb 40: pairs from index 40 on are absent, the earlier ones are read.
  const std::vector<std::uint8_t> short_rg = WithWordDocument([](std::vector<std::uint8_t>& b) {
    Put16(b, 152, 40);
    Put32(b, 154 + 8 * 73, 10);
    Put32(b, 158 + 8 * 73, 20);
    Put32(b, 154 + 8 * 75, 10);
    Put32(b, 158 + 8 * 75, 20);
  });
  EXPECT_EQ(Open(short_rg, [](DocBinaryContainer& c) {
              EXPECT_EQ(c.Fib().PlfLst(), DocBinarySpan{});
              EXPECT_EQ(c.Fib().PlfLfo(), DocBinarySpan{});
              EXPECT_EQ(c.Fib().PlcfTxbxBkd(), DocBinarySpan{});
              EXPECT_EQ(c.Fib().PlcfTxbxHdrBkd(), DocBinarySpan{});
              EXPECT_NE(c.Fib().Clx().Lcb, 0u);
              EXPECT_EQ(c.Fib().FieldTable(48), DocBinarySpan{});
            }).message,
            "");
  const std::vector<std::uint8_t> txbx = WithWordDocument([](std::vector<std::uint8_t>& b) {
    Put32(b, 100, 0xFFFFFFFF);
    Put32(b, 104, 0xFFFFFFFE);
    Put32(b, 154 + 8 * 16, 3);
    Put32(b, 158 + 8 * 16, 4);
  });
  EXPECT_EQ(Open(txbx, [](DocBinaryContainer& c) {
              EXPECT_EQ(c.Fib().CcpTxbx(), 0);
              EXPECT_EQ(c.Fib().CcpHdrTxbx(), 0);
              EXPECT_EQ(c.Fib().FieldTable(16), (DocBinarySpan{3, 4}));
              EXPECT_EQ(c.Fib().FieldTable(15), DocBinarySpan{});
            }).message,
            "");
}

}  // namespace
}  // namespace orv::viewer
