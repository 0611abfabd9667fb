/*
 * Exercises the XML loaders, the reader under them and the trees they build. Inputs are mostly
 * strings, fed as byte pieces or through an in-memory stream that can cut them into short reads,
 * and the resulting names, values and node kinds are compared. Faults are placed at chosen points
 * to see what is kept with and without recovery. The last test adds a marker file and a loopback
 * listener, so that a file read or a fetch during parsing would show.
 */
#include "viewer/core/word_document_xml.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "testing/temp_dir.h"
#include "viewer/core/word_document_search_matcher.h"
#include "viewer/core/word_xml_bytes.h"
#include "viewer/core/word_xml_search_text.h"

namespace orv::viewer {
namespace {

constexpr std::string_view kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const std::string kDocumentTag = "<w:document xmlns:w=\"" + std::string(kW) + "\">";

// A stream over a string that hands out at most `step` bytes per read, so chunk edges fall anywhere.
class MemoryStream final : public ISeekableReadStream {
 public:
  // The default step of 1,048,576 bytes lets a short input through in one read; a small one such
  // as 3 or 7 splits tags and characters between reads.
  explicit MemoryStream(std::string data, std::size_t step = 1 << 20) : data_(std::move(data)), step_(step) {}
  std::size_t Read(std::span<std::uint8_t> buffer) override {
    if (position_ >= static_cast<std::int64_t>(data_.size())) return 0;
    // The smallest of three limits wins: ten bytes with a step of 7 come as 7, then 3, then 0 for
    // the end. The check above also keeps the subtraction from wrapping when the position is past
    // the end.
    const std::size_t n =
        std::min({buffer.size(), step_, data_.size() - static_cast<std::size_t>(position_)});
    std::memcpy(buffer.data(), data_.data() + position_, n);
    position_ += static_cast<std::int64_t>(n);
    return n;
  }
  std::int64_t Position() const override { return position_; }
  void SetPosition(std::int64_t position) override { position_ = position; }
  std::int64_t Length() const override { return static_cast<std::int64_t>(data_.size()); }

 private:
  std::string data_;
  std::size_t step_;
  std::int64_t position_ = 0;
};

// The spans point into the three strings, which must outlive whatever reads them. A temporary end
// tag lasts until the end of the full expression, which covers a whole ReadFirstChildElement call.
std::vector<std::span<const std::uint8_t>> Wrapped(const std::string& root_tag, const std::string& block,
                                                   const std::string& end_tag) {
  return {WordXmlBytes::AsBytes(root_tag), WordXmlBytes::AsBytes(block), WordXmlBytes::AsBytes(end_tag)};
}

std::optional<WordXmlDocument> LoadPart(const std::string& xml, std::size_t step = 1 << 20) {
  return WordDocumentXml::LoadPartKeepingContentBeforeFirstError(
      [&] { return std::make_unique<MemoryStream>(xml, step); });
}

// Descendants leaves out the element it starts from, so the top name is put in first.
std::vector<std::string> ElementNames(const WordXmlElement& top) {
  std::vector<std::string> names{std::string(top.LocalName())};
  for (const auto& e : top.Descendants()) names.emplace_back(e.LocalName());
  return names;
}

// Gives paragraphs without a parent. The number at the start of the text tells them apart: with 2
// text bytes the third one reads "3xx".
std::string Paragraphs(int count, std::size_t text_bytes) {
  std::string xml;
  for (int i = 1; i <= count; ++i) {
    xml += "<w:p><w:r><w:t>" + std::to_string(i) + std::string(text_bytes, 'x') + "</w:t></w:r></w:p>";
  }
  return xml;
}

// The prefix w is declared nowhere and a is, so one block shows both treatments: names under w go
// to a namespace made from the prefix, while a keeps its declared one.
TEST(WordDocumentXmlTest, UndeclaredPrefixesParseTolerantlyAndFailOtherwise) {
  const std::string root = "<root xmlns:a=\"urn:a\">";
  const std::string block = "<w:p w:val=\"1\" a:x=\"2\"><w:r/></w:p>";
  const auto doc = WordDocumentXml::ReadFirstChildElement(Wrapped(root, block, "</root>"), {}, true, "Body block 4",
                                                          false);
  const WordXmlElement& p = *doc.Root();
  const std::string undeclared = std::string(WordXmlReader::kUndeclaredPrefixNamespace) + "w";
  EXPECT_EQ(p.NamespaceUri(), undeclared);
  EXPECT_EQ(p.LocalName(), "p");
  EXPECT_EQ(p.Prefix(), "w");
  EXPECT_EQ(p.AttributeValue(undeclared, "val"), "1");
  EXPECT_EQ(p.AttributeValue("urn:a", "x"), "2");
  EXPECT_EQ(p.FirstElement()->NamespaceUri(), undeclared);

  try {
    WordDocumentXml::ReadFirstChildElement(Wrapped(root, block, "</root>"), {}, false, "Body block 4", false);
    FAIL() << "an undeclared prefix parsed without tolerance";
  } catch (const WordXmlMalformedError& e) {
    EXPECT_EQ(std::string(e.what()), std::string("Body block 4 is not well-formed XML: ") + e.Cause().what());
    EXPECT_NE(std::string(e.Cause().what()).find("Namespace prefix w"), std::string::npos) << e.Cause().what();
  }
}

TEST(WordDocumentXmlTest, APartBrokenInItsTenthParagraphKeepsTheNineBefore) {
  // Long paragraphs put the fault several parser chunks in; the ninth ends right before it.
  const struct {
    const char* name;
    std::string tail;
    std::size_t step;
    const char* tenth;  // what the tenth paragraph holds, if it was read at all
  } cases[] = {
      {"inside the tenth start tag", "<w:p w:rsidR=\"00", 1 << 20, nullptr},
      {"tag mismatch in the tenth", "<w:p><w:r><w:t>ten</w:r></w:p>", 1 << 20, "ten"},
      {"undefined entity in the tenth", "<w:p><w:r><w:t>a&nbsp;b</w:t></w:r></w:p></w:body></w:document>", 7, "a"},
  };
  for (const auto& c : cases) {
    // Nine paragraphs of 20,034 bytes make more than 180,000 before the fault; at 7 bytes a read
    // that is over 25,000 reads.
    const std::string xml = kDocumentTag + "<w:body>" + Paragraphs(9, 20000) + c.tail;
    const auto doc = LoadPart(xml, c.step);
    ASSERT_TRUE(doc) << c.name;
    const WordXmlElement* body = doc->Root()->FirstElement(kW, "body");
    ASSERT_NE(body, nullptr) << c.name;
    std::vector<const WordXmlElement*> paragraphs;
    for (const auto& p : body->Elements()) paragraphs.push_back(&p);
    ASSERT_EQ(paragraphs.size(), c.tenth ? 10u : 9u) << c.name;
    for (int i = 0; i < 9; ++i) {
      EXPECT_EQ(paragraphs[i]->Value(), std::to_string(i + 1) + std::string(20000, 'x')) << c.name;
    }
    if (c.tenth) {
      EXPECT_EQ(paragraphs[9]->Value(), c.tenth) << c.name;
    }
  }
}

TEST(WordDocumentXmlTest, ElementsStillOpenAtTheFaultAreClosedThere) {
  // The input stops in the middle of d's text. The declaration and the comment before the root do
  // not enter the tree.
  const auto doc = LoadPart("<?xml version=\"1.0\"?><!-- c --><a x=\"1\"><b>one<c>two</c><d>thr");
  ASSERT_TRUE(doc);
  EXPECT_EQ(ElementNames(*doc->Root()), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(doc->Root()->AttributeValue({}, "x"), "1");
  // Checked up to "onetwo" alone, which leaves open how much of the unfinished "thr" is given.
  EXPECT_EQ(doc->Root()->Value().substr(0, 6), "onetwo");

  // In these three no start tag is completed, so there is no root to return.
  EXPECT_FALSE(LoadPart(""));
  EXPECT_FALSE(LoadPart("<?xml version=\"1.0\"?><"));
  EXPECT_FALSE(LoadPart("not xml"));
  // A second top-level element ends the tree; the first one is whole.
  const auto two = LoadPart("<a><b/></a><c/>");
  ASSERT_TRUE(two);
  EXPECT_EQ(ElementNames(*two->Root()), (std::vector<std::string>{"a", "b"}));
}

TEST(WordDocumentXmlTest, FirstChildElementOfAFragmentOrEmpty) {
  const std::string root = "<text:body xmlns:text=\"urn:t\">";
  // Text and comments are passed over in the search for a child. The first two blocks reach the
  // root's end tag without one, and the last two show that the first element counts, whatever
  // follows it.
  const struct {
    std::string block;
    std::string expected;
  } cases[] = {
      {"", "empty"},
      {"some text", "empty"},
      {"<text:p>x</text:p><text:h/>", "p"},
      {"<!-- c --><text:h/><text:p/>", "h"},
  };
  for (const auto& c : cases) {
    const auto doc =
        WordDocumentXml::ReadFirstChildElement(Wrapped(root, c.block, "</text:body>"), {}, true, "Block", false);
    EXPECT_EQ(doc.Root()->LocalName(), c.expected) << c.block;
  }
  MemoryStream empty_root("<root/>");
  EXPECT_EQ(WordDocumentXml::ReadFirstChildElement(empty_root, {}, true, "Note 1", false).Root()->LocalName(),
            "empty");
  const auto empty = WordDocumentXml::ReadFirstChildElement(Wrapped(root, "", "</text:body>"), {}, true, "B", false);
  EXPECT_TRUE(empty.Root()->NamespaceUri().empty());
}

TEST(WordDocumentXmlTest, RecoverReadsAMalformedBlockUpToItsFault) {
  const std::string root = "<office:text xmlns:office=\"urn:o\" xmlns:text=\"urn:t\">";
  // The end tag of text:p comes while text:span is open, which is the fault. By then p, "abc",
  // span and "de" have been read, so recovery gives both elements and "abcde".
  const std::string block = "<text:p>abc<text:span>de</text:p>";
  const auto doc = WordDocumentXml::ReadFirstChildElement(Wrapped(root, block, "</office:text>"), {}, true,
                                                          "OpenDocument body", true);
  EXPECT_EQ(ElementNames(*doc.Root()), (std::vector<std::string>{"p", "span"}));
  EXPECT_EQ(doc.Root()->Value(), "abcde");
  // The child was first built under office:text, so a null parent shows that it was detached.
  EXPECT_EQ(doc.Root()->Parent(), nullptr);
  EXPECT_THROW(WordDocumentXml::ReadFirstChildElement(Wrapped(root, block, "</office:text>"), {}, true,
                                                      "OpenDocument body", false),
               WordXmlMalformedError);

  // From a stream that does not start at 0, the second read starts where the first did.
  MemoryStream stream("garbage" + root + block + "</office:text>", 5);
  // "garbage" is 7 bytes long. A rewind to 0 would put it before the root tag, the second pass
  // would fault at once, and the result would be "empty".
  stream.SetPosition(7);
  const auto again = WordDocumentXml::ReadFirstChildElement(stream, {}, true, "OpenDocument body", true);
  EXPECT_EQ(again.Root()->Value(), "abcde");

  // A fault before any child leaves nothing to recover.
  const auto nothing = WordDocumentXml::ReadFirstChildElement(Wrapped(root, "<text:p", "</office:text>"), {}, true,
                                                              "OpenDocument body", true);
  // The root was read but text:p did not get past its start tag, so there was no child to promote.
  EXPECT_EQ(nothing.Root()->LocalName(), "empty");
}

TEST(WordDocumentXmlTest, TreesKeepNamesAttributesAndTheNodeKindsAsked) {
  // Holds three texts of white space alone: two between elements, which depend on the reader's
  // setting, and the space in t, which xml:space="preserve" keeps as significant.
  const std::string xml =
      "<r xmlns=\"urn:d\" xmlns:a=\"urn:a\" x=\"1\" a:y=\"&lt;2&gt;\">\n  <e/>\n"
      "  <t xml:space=\"preserve\"> </t><![CDATA[<c>]]><!--note--><?pi data?>text&#x5D0;</r>";
  const auto kinds = [](const WordXmlElement& e) {
    std::vector<WordXmlNodeKind> out;
    for (const auto& node : e.Nodes()) out.push_back(node.Kind());
    return out;
  };
  using K = WordXmlNodeKind;
  {
    MemoryStream stream(xml);
    WordXmlReader reader = WordDocumentXml::CreateReader(stream, false, true);
    const auto doc = WordDocumentXml::LoadUntilFirstError(reader);
    ASSERT_TRUE(doc);
    const WordXmlElement& r = *doc->Root();
    EXPECT_EQ(r.NamespaceUri(), "urn:d");
    ASSERT_EQ(r.Attributes().size(), 4u);
    const auto& at = r.Attributes();
    EXPECT_TRUE(at[0].namespaceUri.empty() && at[0].localName == "xmlns" && at[0].value == "urn:d");
    EXPECT_TRUE(at[1].namespaceUri == WordXmlReader::kXmlnsNamespace && at[1].localName == "a" &&
                at[1].prefix == "xmlns" && at[1].value == "urn:a");
    EXPECT_TRUE(at[2].namespaceUri.empty() && at[2].localName == "x" && at[2].value == "1");
    EXPECT_TRUE(at[3].namespaceUri == "urn:a" && at[3].prefix == "a" && at[3].value == "<2>");
    EXPECT_EQ(kinds(r), (std::vector<K>{K::Element, K::Element, K::CData, K::Comment, K::ProcessingInstruction,
                                        K::Text}));
    const WordXmlElement* t = r.FirstElement("urn:d", "t");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(kinds(*t), std::vector<K>{K::SignificantWhitespace});
    EXPECT_EQ(r.Nodes()[4].Target(), "pi");
    EXPECT_EQ(r.Nodes()[4].Text(), "data");
    EXPECT_EQ(r.Value(), " <c>text\u05D0");
  }
  {
    // The same input with white space kept: the runs before e and before t come back as nodes of
    // their own, and the other nodes are unchanged.
    WordXmlReader reader = WordDocumentXml::CreateReader(WordXmlBytes::AsBytes(xml), false, false);
    const auto doc = WordDocumentXml::LoadUntilFirstError(reader);
    EXPECT_EQ(kinds(*doc->Root()), (std::vector<K>{K::Whitespace, K::Element, K::Whitespace, K::Element, K::CData,
                                                   K::Comment, K::ProcessingInstruction, K::Text}));
  }
}

TEST(WordDocumentXmlTest, StrictOpenXmlNamesComeInTheirTransitionalTwins) {
  // Elements, attributes and declarations alike; a namespace Strict does not rename stays as declared.
  const std::string xml =
      "<w:document xmlns:w=\"http://purl.oclc.org/ooxml/wordprocessingml/main\" "
      "xmlns:r=\"http://purl.oclc.org/ooxml/officeDocument/relationships\" "
      "xmlns:a=\"http://purl.oclc.org/ooxml/drawingml/main\" xmlns:x=\"http://purl.oclc.org/ooxml/other\">"
      "<w:p r:id=\"rId1\"><a:blip x:y=\"1\"/></w:p></w:document>";
  WordXmlReader reader = WordDocumentXml::CreateReader(WordXmlBytes::AsBytes(xml), false, true);
  const auto doc = WordDocumentXml::LoadUntilFirstError(reader);
  ASSERT_TRUE(doc);
  const WordXmlElement& root = *doc->Root();
  EXPECT_EQ(root.NamespaceUri(), kW);
  // The declaration's value is renamed along with the names, so the attribute agrees with the
  // element's namespace.
  EXPECT_EQ(root.Attributes()[0].value, kW);
  const WordXmlElement* p = root.FirstElement(kW, "p");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->AttributeValue("http://schemas.openxmlformats.org/officeDocument/2006/relationships", "id"), "rId1");
  const WordXmlElement* blip = p->FirstElement("http://schemas.openxmlformats.org/drawingml/2006/main", "blip");
  ASSERT_NE(blip, nullptr);
  EXPECT_EQ(blip->AttributeValue("http://purl.oclc.org/ooxml/other", "y"), "1");
}

TEST(WordDocumentXmlTest, DeclaredEncodingsAreDecodedToUtf8) {
  // The byte order mark FF FE announces little-endian UTF-16, so the low byte of each unit goes
  // first: U+05D0 becomes D0 05.
  std::string utf16 = "\xFF\xFE";
  for (const char16_t c : std::u16string(u"<r a=\"\u05D0\">\u05D1</r>")) {
    utf16 += static_cast<char>(c & 0xFF);
    utf16 += static_cast<char>(c >> 8);
  }
  // Reads of 3 bytes split two-byte units, so the halves of one character can arrive in different
  // reads.
  const auto doc = LoadPart(utf16, 3);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->Root()->Value(), "\u05D1");
  EXPECT_EQ(doc->Root()->AttributeValue({}, "a"), "\u05D0");

  const auto hebrew = LoadPart("<?xml version=\"1.0\" encoding=\"windows-1255\"?><r>\xE0\xE1</r>");
  ASSERT_TRUE(hebrew);
  EXPECT_EQ(hebrew->Root()->Value(), "\u05D0\u05D1");
}

TEST(WordDocumentXmlTest, ReadersInTurnKeepNothingOfTheOnesBefore) {
  // Readers on one thread share a parser context in turn: each reads with its own settings and encoding, and a
  // fault of one is not the next one's.
  std::string utf16 = "\xFF\xFE";
  for (const char16_t c : std::u16string(u"<r>\u05D1</r>")) {
    utf16 += static_cast<char>(c & 0xFF);
    utf16 += static_cast<char>(c >> 8);
  }
  const std::string forbidden = "<r>a&#1;b</r>";
  const auto value = [](const std::string& xml, bool check_characters) -> std::string {
    WordXmlReaderSettings settings;
    settings.checkCharacters = check_characters;
    WordXmlReader reader(WordXmlBytes::AsBytes(xml), settings);
    std::string out;
    try {
      while (reader.Read()) out += reader.Value();
    } catch (const base::XmlError&) {
      out += "[fault]";
    }
    return out;
  };
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(value(utf16, true), "\u05D1");
    EXPECT_EQ(value("<?xml version=\"1.0\" encoding=\"windows-1255\"?><r>\xE0</r>", true), "\u05D0");
    // Without a declaration E0 is the start of an unfinished UTF-8 sequence. An encoding left over
    // from the reader before would turn it into alef and hide the fault.
    EXPECT_EQ(value("<r>\xE0</r>", true), "[fault]");
    EXPECT_EQ(value(forbidden, false), "ab");
    EXPECT_EQ(value(forbidden, true), "a[fault]");
    EXPECT_EQ(value("<r>broken</x>", true), "broken[fault]");
    EXPECT_EQ(value("<r xmlns:a=\"urn:a\"><a:b>fine</a:b></r>", true), "fine");
  }
}

TEST(WordDocumentXmlTest, ReaderWalksFragmentsWithSkipsAndRelativeDepths) {
  const std::string root = "<w:body xmlns:w=\"" + std::string(kW) + "\">";
  const std::string blocks = "<w:p><w:r><w:t>a</w:t></w:r><w:del><w:r/></w:del></w:p><w:tbl/>";
  // Named, like the other two strings, so that the spans Wrapped makes stay valid while the reader
  // is used.
  const std::string end = "</w:body>";
  WordXmlReaderSettings settings;
  // In fragment mode the wrapping root is not reported and depth counts from its children, so the
  // first w:p is at 0.
  settings.fragment = true;
  WordXmlReader reader(Wrapped(root, blocks, end), settings);
  std::vector<std::string> seen;
  while (reader.Read()) {
    std::string line = std::to_string(reader.Depth()) + ":";
    switch (reader.NodeType()) {
      case WordXmlNodeType::Element: line += std::string(reader.LocalName()) + (reader.IsEmptyElement() ? "/" : "");
        break;
      case WordXmlNodeType::EndElement: line += "/" + std::string(reader.LocalName()); break;
      default: line += "'" + std::string(reader.Value()) + "'"; break;
    }
    seen.push_back(line);
    if (reader.NodeType() == WordXmlNodeType::Element) {
      EXPECT_EQ(reader.NamespaceUri(), kW);
      // Skipping leaves out the w:r inside and the end tag of w:del too: the next node seen is the
      // end of w:p.
      if (reader.LocalName() == "del") reader.SkipSubtree();
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"0:p", "1:r", "2:t", "3:'a'", "2:/t", "1:/r", "1:del", "0:/p",
                                            "0:tbl/"}));
  EXPECT_FALSE(reader.Read());
}

TEST(WordDocumentXmlTest, NestingAndTextLengthAreBounded) {
  const auto nested = [](int depth) {
    std::string xml;
    for (int i = 0; i < depth; ++i) xml += "<a>";
    xml += "x";
    for (int i = 0; i < depth; ++i) xml += "</a>";
    return xml;
  };
  // A nesting of exactly kMaxDepth is accepted and one level more is a fault, so the limit is
  // inclusive.
  MemoryStream deepest(nested(WordXmlReader::kMaxDepth));
  const auto ok = WordDocumentXml::ReadFirstChildElement(deepest, {}, false, "part", false);
  EXPECT_EQ(ok.Root()->Value(), "x");
  MemoryStream too_deep(nested(WordXmlReader::kMaxDepth + 1));
  EXPECT_THROW(WordDocumentXml::ReadFirstChildElement(too_deep, {}, false, "part", false), WordXmlMalformedError);

  // The text of c is one byte over the limit. That is a fault and none of it is kept, while b,
  // read before it, stays.
  const std::string big = "<a><b>kept</b><c>" + std::string(WordXmlReader::kMaxTextBytes + 1, 'y') + "</c></a>";
  const auto doc = LoadPart(big, 1 << 16);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->Root()->Value(), "kept");
}

TEST(WordDocumentXmlTest, DeepTreesAreWalkedAndDestroyedWithoutRecursion) {
  constexpr int kDepth = 200000;
  WordXmlDocument doc;
  WordXmlElement* at = &doc.SetRoot("urn:x", "e", "");
  for (int i = 1; i < kDepth; ++i) {
    at = &doc.AppendElement(*at, "urn:x", "e", "");
    // Runs for i = 1000, 2000 and so on up to 199,000, which is 199 times; that is the 200,000 /
    // 1000 - 1 expected below.
    if (i % 1000 == 0) doc.AppendText(*at, WordXmlNodeKind::Text, "t");
  }
  int count = 0;
  for (const auto& e : doc.Root()->Descendants()) count += e.Is("urn:x", "e") ? 1 : 0;
  EXPECT_EQ(count, kDepth - 1);
  EXPECT_EQ(doc.Root()->Value().size(), static_cast<std::size_t>(kDepth / 1000 - 1));
  // Assigning an empty document destroys the old tree here, where one nested call per level would
  // mean 200,000 of them.
  doc = WordXmlDocument();
  EXPECT_EQ(doc.Root(), nullptr);
}

// A loopback listener that only counts the connections made to it.
class LoopbackListener {
 public:
  LoopbackListener() {
    // Non-blocking, so that accept4 in WasConnected returns at once when nobody has connected.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // The port stays 0, which lets the system pick a free one; getsockname then reports which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no loopback listener: " << std::strerror(errno);
    }
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackListener() { ::close(fd_); }
  int port() const { return port_; }
  // Any fetch would have happened inside the parse, so a connection would already wait here.
  bool WasConnected() const {
    // The system completes a connection and queues it without an accept, so an earlier fetch is
    // still found here. Each successful call takes one connection off the queue.
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) ::close(client);
    return client >= 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(WordDocumentXmlTest, DocumentTypeDefinitionsExpandNothingAndFetchNothing) {
  testing::TempDir dir;
  const std::string marker_path = (dir / "marker.txt").string();
  // The temporary stream closes at the end of the statement, so the marker is on disk before a
  // parse could look for it.
  std::ofstream(marker_path) << "MARKER-TEXT";
  LoopbackListener listener;
  const std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/x";

  // Each level names the one below ten times: lol1 is ten lol, lol2 ten lol1, and so on. Expanding
  // lol9 in full would give 10^9 copies of three bytes, about 3 GB.
  std::string laughs = "<!DOCTYPE r [<!ENTITY lol \"lol\">";
  for (int i = 1; i <= 9; ++i) {
    laughs += "<!ENTITY lol" + std::to_string(i) + " \"" + [&] {
      std::string ten;
      for (int k = 0; k < 10; ++k) ten += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
      return ten;
    }() + "\">";
  }
  laughs += "]>";
  // Covers entities in text and in attributes, external entities and subsets by file and by URL,
  // and XInclude. The parameter entity is the case that faults inside the declaration, before the
  // root.
  const struct {
    std::string xml;
    bool keeps_before;  // the fault comes after the first paragraph
  } documents[] = {
      {laughs + "<r><p>before</p><p>&lol9;</p></r>", true},
      {laughs + "<r><p>before</p><p a=\"&lol9;\"/></r>", true},
      {"<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + marker_path + "\">]><r><p>before</p><p>&x;</p></r>", true},
      {"<!DOCTYPE r [<!ENTITY x SYSTEM \"" + url + "\">]><r><p>before</p><p>&x;</p></r>", true},
      {"<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + url + "\"> %p;]><r><p>before</p></r>", false},
      {"<!DOCTYPE r SYSTEM \"" + url + "\"><r><p>before</p><p>&x;</p></r>", true},
      {"<!DOCTYPE r SYSTEM \"file://" + marker_path + "\"><r><p>before</p></r>", true},
      {"<?xml-stylesheet href=\"" + url + "\"?><r xmlns:xi=\"http://www.w3.org/2001/XInclude\"><p>before</p>"
       "<xi:include href=\"" + url + "\"/><xi:include href=\"file://" + marker_path + "\" parse=\"text\"/></r>",
       true},
  };
  for (const auto& [xml, keeps_before] : documents) {
    const auto doc = LoadPart(xml);
    ASSERT_EQ(doc.has_value(), keeps_before) << xml;
    if (doc) {
      const std::string text = doc->Root()->Value();
      // The text must be exactly this: an expanded entity, the marker or a response would add to
      // it.
      EXPECT_EQ(text, "before") << xml;
      for (const auto& e : doc->Root()->Descendants()) {
        for (const auto& a : e.Attributes()) EXPECT_EQ(a.value.find("lol"), std::string::npos) << xml;
      }
    }
    MemoryStream stream(xml);
    const auto first = WordDocumentXml::ReadFirstChildElement(stream, {}, true, "part", true);
    EXPECT_EQ(first.Root()->Value(), keeps_before ? "before" : "") << xml;
  }

  // Blocks are read inside their root, where no declaration can stand: a reference stays undefined.
  WordDocumentSearchMatcher matcher("lol");
  const WordXmlSearchText search("<r xmlns:text=\"" + std::string(WordXmlSearchText::kOdfTextNamespace) + "\">");
  for (const std::string odt : {"<text:p>lol &lol9;</text:p>", "<!DOCTYPE r [<!ENTITY e \"lol\">]><text:p>&e;</text:p>"}) {
    EXPECT_THROW(search.FeedOdf(WordXmlBytes::AsBytes(odt), 0, odt.size(), matcher, true), base::XmlError);
  }
  // The one hit is the literal "lol" before the reference in the first block; the entity text in
  // the second block's declaration is not counted.
  EXPECT_EQ(matcher.HitCount, 1);
  EXPECT_THROW(WordXmlBytes::DecodeAttribute(WordXmlBytes::AsBytes("&lol9;")), base::XmlError);
  EXPECT_FALSE(listener.WasConnected());
}

}  // namespace
}  // namespace orv::viewer
