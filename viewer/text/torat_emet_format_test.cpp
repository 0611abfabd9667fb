/*
 * Pins down which bytes count as a Torat Emet book, what is read from its head, and what HTML its
 * lines become. Recognition cases are written once in UTF-8, turned into one book per encoding by
 * InBothEncodings and passed through Read, so both encodings must give the same verdict. Expected
 * offsets are mostly searched for in each book's own bytes, because a Hebrew letter takes two
 * bytes in UTF-8 and one in windows-1255. The rendering tests need no bytes: they pass UTF-16
 * lines or a head built by hand.
 */
#include "viewer/text/torat_emet_format.h"

#include <gtest/gtest.h>

#include <string>

#include "viewer/encoding/markup_text_encoding.h"

namespace orv::viewer {
namespace {

// UTF-8 text of ASCII and Hebrew letters in windows-1255 (letters U+05D0-U+05EA are 0xE0-0xFA).
std::string To1255(std::string_view utf8) {
  std::string out;
  for (std::size_t k = 0; k < utf8.size(); ++k) {
    const auto c = static_cast<unsigned char>(utf8[k]);
    // The second byte, 0x90 to 0xAA for a letter, is shifted onto 0xE0 to 0xFA: D7 A1 gives 0xE0 +
    // 0x11 = 0xF1. Characters with another lead byte are copied unconverted, so test text must
    // keep to ASCII and Hebrew letters.
    if (c == 0xD7 && k + 1 < utf8.size()) {
      out += static_cast<char>(0xE0 + (static_cast<unsigned char>(utf8[++k]) - 0x90));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

struct Book {
  std::string Bytes;
  TextEncoding Encoding;
};

std::vector<Book> InBothEncodings(const std::string& utf8) {
  return {{utf8, MarkupTextEncoding::FromCodePage(65001)}, {To1255(utf8), MarkupTextEncoding::FromCodePage(1255)}};
}

std::optional<ToratEmetHead> Read(const Book& book, std::int64_t start = 0) {
  return ToratEmetFormat::TryReadHead(
      std::span(reinterpret_cast<const std::uint8_t*>(book.Bytes.data()), book.Bytes.size()), start, book.Encoding);
}

TEST(ToratEmetFormatTest, HeadLineSettingsAndAccessors) {
  // Text before the first known key is dropped. Neither "& S" nor "&x=1" starts a new setting
  // here, so both stay inside the author's value.
  const ToratEmetHead::Settings settings =
      ToratEmetFormat::ParseKeyValueLine("junk&ForcedBookName=Book&RavMechaber=R & S&x=1");
  EXPECT_EQ(settings, (ToratEmetHead::Settings{{"ForcedBookName", "Book"}, {"RavMechaber", "R & S&x=1"}}));
  EXPECT_TRUE(ToratEmetFormat::ParseKeyValueLine("&x=1&y=2").empty());

  ToratEmetHead head;
  // Each entry probes one rule: a blank name counts as absent, Mehaber serves when RavMechaber is
  // missing, " 1" is trimmed before the comparison, "-2" is not unsigned, and 99999999999 is above
  // the int32 limit of 2147483647, so the last two fall back to the default.
  head.KeyValues = std::make_shared<const ToratEmetHead::Settings>(ToratEmetHead::Settings{
      {"forcedbookname", "  "}, {"Mehaber", " M "}, {"PutNewlinesAsIs", " 1"}, {"LastLevelIndex", "3"},
      {"UniqueId", "-2"}, {"GroupId", "99999999999"}});
  EXPECT_EQ(head.BookName(), std::nullopt);
  EXPECT_EQ(head.Author(), "M");
  EXPECT_TRUE(head.IsNewLinesAsIs());
  EXPECT_EQ(head.Number("lastlevelindex", 0), 3);
  EXPECT_EQ(head.Number("UniqueId", 7), 7);
  EXPECT_EQ(head.Number("GroupId", 7), 7);
  EXPECT_EQ(head.Number("Absent", 7), 7);
}

TEST(ToratEmetFormatTest, MetadataLines) {
  // Shared by all the cases below, so the final comparison also proves that the other lines, even
  // the accepted "a &wrap=1", add no setting.
  ToratEmetHead::Settings settings;
  const struct {
    const char* Line;
    bool Metadata;
  } cases[] = {
      {"   ", true},         {"// comment", true}, {"[Section]", true},   {"[a[b]", false},
      {"Name = \"v\"", true}, {"_x=", true},        {"a &wrap=1", true},   {"9a=1", false},
      {"text & more=1", false}, {"$ Title", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ToratEmetFormat::IsMetadataLine(c.Line, settings), c.Metadata) << c.Line;
  EXPECT_EQ(settings, (ToratEmetHead::Settings{{"Name", "v"}, {"_x", ""}}));
}

TEST(ToratEmetFormatTest, RecognisesBooksInBothEncodings) {
  const struct {
    const char* Name;
    std::string Text;
    bool IsBook;
    std::string BodyAt;  // the text the body starts with; empty: at the start
  } cases[] = {
      {"head, metadata, marks", "&ForcedBookName=\xD7\xA1\xD7\xA4\xD7\xA8\r\n// c\r\nName=1\r\n$ T\r\n# H\r\ntext\r\n",
       true, "$ T"},
      {"head without marks", "&ForcedBookName=B\nName=1\nplain\nplain\n", false, ""},
      {"options only", "&wrap=1&rav=2\nplain\n", true, "plain"},
      {"head then only metadata", "&ForcedBookName=B\n// c\n", false, ""},
      {"no head, title then heading", "\n  \n// c\n$ T\ntext\n# H\n", true, ""},
      {"no head, text first", "text\n$ T\n# H\n", false, ""},
      {"no head, no heading", "$ T\ntext\n^ not counted\n", false, ""},
      {"heading on the last line without end", "$ T\ntext\n# H", false, ""},
  };
  for (const auto& c : cases) {
    for (const Book& book : InBothEncodings(c.Text)) {
      const std::optional<ToratEmetHead> head = Read(book);
      ASSERT_EQ(head.has_value(), c.IsBook) << c.Name << " " << book.Encoding.CodePage();
      if (head) {
        // An empty BodyAt expects 0 even where blank and comment lines come before the title:
        // without a head line nothing is cut off the front.
        EXPECT_EQ(head->BodyStart, c.BodyAt.empty() ? 0 : static_cast<std::int64_t>(book.Bytes.find(c.BodyAt)))
            << c.Name;
      }
    }
  }
  const Book title_far{std::string(100, '\n') + "$ T\n# H\n", MarkupTextEncoding::FromCodePage(65001)};
  EXPECT_FALSE(Read(title_far));
  const Book title_near{std::string(99, '\n') + "$ T\n# H\n", MarkupTextEncoding::FromCodePage(65001)};
  EXPECT_TRUE(Read(title_near));
  const Book heading_far{"$ T\n" + std::string(200, '\n') + "# H\n", MarkupTextEncoding::FromCodePage(65001)};
  EXPECT_FALSE(Read(heading_far));
  const Book utf16{"$\0 \0T\0\n\0#\0 \0H\0\n\0", MarkupTextEncoding::FromCodePage(1200)};
  EXPECT_FALSE(Read(utf16));
  // After a head line one marked line is enough; no second heading is needed, unlike in a book
  // without a head.
  const Book head_utf8{"&ForcedBookName=B\n$ T\n", MarkupTextEncoding::FromCodePage(65001)};
  EXPECT_EQ(Read(head_utf8)->BookName(), "B");
}

TEST(ToratEmetFormatTest, KnownNoteLinesUnderTheTitleBecomeNotes) {
  const std::string note1 = "\xD7\x90\xD7\x9E\xD7\x95\xD7\xA0\xD7\x94 \xD7\x95\xD7\x91\xD7\x98\xD7\x97\xD7\x95\xD7\x9F";
  const std::string note2 = "\xD7\x91\xD7\x90\xD7\x95\xD7\xA8  <b>\xD7\x94\xD7\xA2\xD7\xA0\xD7\x99\xD7\x9F</b>.";
  const std::string head = "&ForcedBookName=B\r\n$ T\r\n";
  for (const Book& book : InBothEncodings(head + note1 + "\r\n\r\n" + note2 + "\r\n# H\r\ntext\r\n")) {
    const std::optional<ToratEmetHead> read = Read(book);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->Notes.size(), 2u) << book.Encoding.CodePage();
    // The first note starts right after the title line, at 19 + 5 = 24 in both encodings, since
    // everything before it is ASCII.
    const std::int64_t first = static_cast<std::int64_t>(book.Bytes.find("$ T\r\n") + 5);
    EXPECT_EQ(read->Notes[0].Start, first);
    // End lies past the note's own line break, so the bytes found there are the break of the blank
    // line that follows.
    EXPECT_EQ(book.Bytes.substr(static_cast<std::size_t>(read->Notes[0].End), 2), "\r\n");
    // Note text is UTF-8 whatever the book's encoding, so the windows-1255 book must give the same
    // string.
    EXPECT_EQ(read->Notes[0].Text, note1);
    // The tags are gone and the two spaces have become one, but the full stop stays: stored text
    // keeps its punctuation.
    EXPECT_EQ(read->Notes[1].Text,
              "\xD7\x91\xD7\x90\xD7\x95\xD7\xA8 \xD7\x94\xD7\xA2\xD7\xA0\xD7\x99\xD7\x9F.");
    EXPECT_EQ(book.Bytes.substr(static_cast<std::size_t>(read->Notes[1].End), 3), "# H");
  }
  // Without a marked heading after them, or with an unknown line between, there are no notes.
  for (const std::string& text : {head + note1 + "\r\n" + note2 + "\r\ntext\r\nmore\r\n",
                                  head + "unknown line\r\n" + note1 + "\r\n# H\r\n"}) {
    for (const Book& book : InBothEncodings(text)) {
      const std::optional<ToratEmetHead> read = Read(book);
      ASSERT_TRUE(read);
      EXPECT_TRUE(read->Notes.empty());
    }
  }
  // Only complete tags are removed. A "<" before a space and a "<x" that is never closed stay as
  // text, while runs of blanks shrink to one space.
  EXPECT_EQ(ToratEmetNotes::WithoutTags("  a <i>b</i>\t< c <x"), "a b < c <x");
  // Trailing marks are removed as a run, with the space between them and the two-byte UTF-8 ones
  // included.
  EXPECT_EQ(ToratEmetNotes::TrimTrailingPunctuation("x\xD6\xBE ?!\xD7\x83."), "x");
}

TEST(ToratEmetFormatTest, PathRuleAndTitle) {
  EXPECT_TRUE(ToratEmetPathRule::Applies("/books/toratemet/a.txt"));
  EXPECT_TRUE(ToratEmetPathRule::Applies("C:/ToratEmet.txt"));
  // The name is matched without regard to case, in a folder or a file name, but not when a space
  // splits it.
  EXPECT_FALSE(ToratEmetPathRule::Applies("/books/Torat Emet/a.txt"));
  EXPECT_FALSE(ToratEmetPathRule::Applies(""));
  const TextEncoding utf8 = MarkupTextEncoding::FromCodePage(65001);
  const std::string plain = "&ForcedBookName=B\r\nplain text\r\n";
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size());
  // The same bytes are refused by content, as no marked line follows the head, yet accepted by the
  // path rule below.
  EXPECT_FALSE(ToratEmetFormat::TryReadHead(bytes, 0, utf8));
  const std::optional<ToratEmetHead> by_path = ToratEmetPathRule::ReadHead(bytes, 0, utf8);
  ASSERT_TRUE(by_path);
  // The head line is 17 bytes plus a two-byte line break, so the body starts at 19.
  EXPECT_EQ(by_path->BodyStart, 19);
  EXPECT_EQ(by_path->BookName(), "B");
  EXPECT_EQ(ToratEmetFormat::TitleOf(*by_path, {}), "B");
  // The entry with 1 in its second field wins over the earlier one with 2, and either source comes
  // before the book name, which serves only when the list is empty.
  EXPECT_EQ(ToratEmetFormat::TitleOf(*by_path, {{3, 2, "two"}, {5, 1, "one"}}), "one");
  const std::string text = "just text";
  const std::optional<ToratEmetHead> any =
      ToratEmetPathRule::ReadHead(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 0, utf8);
  // By path even a text with no head at all is a book, whose body is the whole text.
  ASSERT_TRUE(any);
  EXPECT_EQ(any->BodyStart, 0);
  // The path does not override the encoding: the same bytes under code page 1201 give no head.
  EXPECT_FALSE(ToratEmetPathRule::ReadHead(bytes, 0, MarkupTextEncoding::FromCodePage(1201)));
}

}  // namespace
}  // namespace orv::viewer

namespace orv::viewer {
namespace {

TEST(ToratEmetRenderTest, LinesHeadingsLabelsAndInlineTags) {
  // The expected HTML shows what is lost and what is kept: attributes and unlisted tags vanish but
  // their text stays, comments vanish whole, a lone "<" is escaped, and tags left open are closed
  // at the end of the line.
  const struct {
    std::u16string Text;
    std::string Html;
  } cases[] = {
      {u"# Heading\r\n", "<div class=\"text-line te-heading\"><h2>Heading</h2></div>"},
      {u"$ Title", "<div class=\"text-line te-heading\"><h1>Title</h1></div>"},
      {u"~ ", "<div class=\"text-line te-heading\"><h4><br></h4></div>"},
      {u"! Label\r\n   more text\r\n", "<div class=\"text-line\">Label more text</div>"},
      {u"  \t\r\n", "<div class=\"text-line\"><br></div>"},
      {u"<B class=\"x\">bold</b><span>s</span>", "<div class=\"text-line\"><b>bold</b>s</div>"},
      {u"a<br/>b<i>c<u>d</i>e<!-- x -->f<?pi?>g< <sup>h", "<div class=\"text-line\">a<br>b<i>c<u>d</u></i>efg&lt; <sup>h</sup></div>"},
      {u"<script>x</script>", "<div class=\"text-line\">x</div>"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToratEmetFormat::RenderLine("", c.Text), c.Html);
  // The context is rendered in front of the text, so a tag opened on an earlier line applies here
  // and is closed within this line.
  EXPECT_EQ(ToratEmetFormat::RenderInline("<b>", u"x"), "<b>x</b>");
  EXPECT_EQ(ToratEmetFormat::WithoutMark(u"! a\n  b\r\n"), u"a b");
  EXPECT_EQ(ToratEmetFormat::WithoutMark(u"x y"), u"x y");
}

TEST(ToratEmetRenderTest, HeaderJoinsTheBooksParts) {
  ToratEmetHead head;
  head.KeyValues = std::make_shared<const ToratEmetHead::Settings>(
      ToratEmetHead::Settings{{"ForcedBookName", "Book"}, {"RavMechaber", "R & S"}, {"TextSource", "<src>"}});
  // Notes come last in the header, in their stored order; their offsets play no part in it.
  head.Notes = {{10, 20, "n1"}, {20, 30, "n2"}};
  EXPECT_EQ(ToratEmetFormat::RenderHeader(head, std::nullopt),
            "<div class=\"text-line te-meta\">Book \xC2\xB7 R &amp; S \xC2\xB7 &lt;src&gt; \xC2\xB7 n1 \xC2\xB7 n2</div>");
  // The title equals the book name once trimmed and lower-cased, so the name is left out and no
  // separator stands in its place.
  EXPECT_EQ(ToratEmetFormat::RenderHeader(head, std::string(" BOOK ")),
            "<div class=\"text-line te-meta\">R &amp; S \xC2\xB7 &lt;src&gt; \xC2\xB7 n1 \xC2\xB7 n2</div>");
  EXPECT_EQ(ToratEmetFormat::RenderHeader(ToratEmetHead{}, std::nullopt), "<div class=\"text-line te-meta\"></div>");
}

}  // namespace
}  // namespace orv::viewer
