// Field tables of crafted PLCs: nesting, unended fields, flags, open fields at a CP, counters (from the start, from
// known ones and from the index scan) and index entries.
#include <gtest/gtest.h>

#include "testing/doc/doc_structures.h"
#include "base/utf.h"
#include "viewer/doc/doc_binary_counted_field_scan.h"
#include "viewer/doc/doc_binary_field_reader.h"
#include "viewer/doc/doc_binary_fields.h"
#include "viewer/doc/doc_memory_stream.h"

namespace orv::viewer {
namespace {

using testing::Append;
using testing::BuildPlc;
using testing::DocFib;

std::vector<std::uint8_t> Fld(std::uint8_t ch, std::uint8_t grffld = 0) { return {ch, grffld}; }

std::shared_ptr<DocBinaryFields> ReadTables(const std::map<int, std::vector<std::uint8_t>>& structures, DocFib fib) {
  std::vector<std::uint8_t> table(8, 0);
  for (const auto& [index, bytes] : structures) {
    fib.pairs[index] = {static_cast<std::uint32_t>(table.size()), static_cast<std::uint32_t>(bytes.size())};
    Append(table, bytes);
  }
  DocMemoryStream wd(fib.Build());
  DocBinaryFileInformationBlock parsed(wd);
  DocMemoryStream stream(std::move(table));
  return DocBinaryFields::Read(stream, parsed);
}

// begin 10, begin 12, separator 15, end 18 (0x34), separator 20, end 25 (0x80).
std::vector<std::uint8_t> NestedPlc(bool outer_separator = true, std::int32_t outer_separator_cp = 20) {
  std::vector<std::int32_t> cps{10, 12, 15, 18};
  std::vector<std::vector<std::uint8_t>> flds{Fld(19), Fld(19), Fld(20), Fld(21, 0x34)};
  if (outer_separator) {
    cps.push_back(outer_separator_cp);
    flds.push_back(Fld(20));
  }
  cps.push_back(25);
  flds.push_back(Fld(21, 0x80));
  cps.push_back(26);
  return BuildPlc(cps, flds);
}

TEST(DocBinaryFieldsTest, NestedTablesAcrossStories) {
  DocFib fib;
  fib.ccp_text = 100;
  fib.ccp_ftn = 10;
  // The footnote story: a begin that never ends, and a stray end and separator before it.
  const auto footnotes = BuildPlc({0, 1, 3, 4}, {Fld(21), Fld(20), Fld(0x40 | 19)});
  const auto f = ReadTables({{testing::kFibPlcfFldMom, NestedPlc()}, {18, footnotes}}, fib);
  EXPECT_EQ(f->Begins(), (std::vector<std::int32_t>{10, 12, 103}));
  EXPECT_EQ(f->Separators(), (std::vector<std::int32_t>{20, 15, -1}));
  EXPECT_EQ(f->Ends(), (std::vector<std::int32_t>{25, 18, 103}));
  EXPECT_EQ(f->FlagBytes(), (std::vector<std::uint8_t>{0x80, 0x34, 0}));
  EXPECT_EQ(f->Parents(), (std::vector<std::int32_t>{-1, 0, -1}));
  EXPECT_EQ(f->MainTextLength(), 100);

  EXPECT_EQ(f->FlagsAt(12), (DocBinaryFields::Flags{true, true, true}));
  EXPECT_EQ(f->FlagsAt(10), (DocBinaryFields::Flags{}));  // 0x80 sets none of the three
  EXPECT_EQ(f->FlagsAt(11), (DocBinaryFields::Flags{}));

  using Open = std::vector<DocBinaryFields::OpenField>;
  EXPECT_EQ(f->OpenAt(16), (Open{{10, 20}, {12, 15}}));
  EXPECT_EQ(f->OpenAt(19), (Open{{10, 20}}));
  EXPECT_EQ(f->OpenAt(26), Open{});
  EXPECT_EQ(f->OpenAt(10), Open{});
  EXPECT_TRUE(f->InsideCode(1));  // 12 lies before the outer separator at 20
  EXPECT_FALSE(f->InsideCode(0));
}

TEST(DocBinaryFieldsTest, InsideCodeFollowsTheParentsSeparator) {
  DocFib fib;
  fib.ccp_text = 100;
  EXPECT_TRUE(ReadTables({{testing::kFibPlcfFldMom, NestedPlc(false)}}, fib)->InsideCode(1));
  EXPECT_FALSE(ReadTables({{testing::kFibPlcfFldMom, NestedPlc(true, 11)}}, fib)->InsideCode(1));
  // Tables that are too short or run past the table stream give no fields.
  EXPECT_EQ(ReadTables({{testing::kFibPlcfFldMom, std::vector<std::uint8_t>(9, 0)}}, fib)->Count(), 0u);
  fib.pairs[testing::kFibPlcfFldMom] = {4, 4000};
  EXPECT_EQ(ReadTables({}, fib)->Count(), 0u);
}

// A main text of 8000 spaces with fields written in at given CPs: begin, instruction, separator, "1", end. The
// field table is taken from the marks in the text.
struct FieldText {
  std::u16string text = std::u16string(8000, u' ');

  void Add(std::int32_t at, std::u16string_view instruction) {
    const std::u16string field = u"\x13" + std::u16string(instruction) + u"\x14" + u"1\x15";
    text.replace(at, field.size(), field);
  }
  void Put(std::int32_t at, std::u16string_view chars) { text.replace(at, chars.size(), chars); }
  std::shared_ptr<DocBinaryFields> Fields() const {
    std::vector<std::int32_t> cps;
    std::vector<std::vector<std::uint8_t>> flds;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] >= 19 && text[i] <= 21) {
        cps.push_back(static_cast<std::int32_t>(i));
        flds.push_back(Fld(static_cast<std::uint8_t>(text[i])));
      }
    }
    cps.push_back(static_cast<std::int32_t>(text.size()));
    return DocBinaryFields::FromTables({{BuildPlc(cps, flds), 0}}, static_cast<std::int32_t>(text.size()));
  }
  DocBinaryFields::TextOf TextOf() const {
    return [this](std::int32_t a, std::int32_t b) {
      const auto n = static_cast<std::int32_t>(text.size());
      a = std::clamp(a, 0, n);
      b = std::clamp(b, a, n);
      return text.substr(a, b - a);
    };
  }
};

TEST(DocBinaryFieldsTest, CountersBeforeContinueFromTheSnapshot) {
  FieldText t;
  t.Add(100, u" seq Figure \\s 1");  // restarts after each heading of level 1
  t.Add(5000, u"SEQ Figure \\* ARABIC");
  t.Add(6500, u"SEQ Figure");
  t.Add(7000, u"PAGE");
  const auto f = t.Fields();
  const DocBinaryFields::HeadingMarks headings = [](std::int32_t from, std::int32_t to) {
    return from <= 6200 && 6200 < to ? std::vector<DocBinaryFields::HeadingMark>{{6200, 1}}
                                     : std::vector<DocBinaryFields::HeadingMark>{};
  };
  EXPECT_EQ(f->CountersBefore(6000, t.TextOf(), headings).Value("FIGURE"), 2);
  EXPECT_EQ(f->CountersBefore(5000, t.TextOf(), headings).Value("Figure"), 1);
  EXPECT_EQ(f->CountersBefore(7000, t.TextOf(), headings).Value("Figure"), 1);
  EXPECT_EQ(f->CountersBefore(7500, t.TextOf(), headings).Value("Figure"), 1);
  EXPECT_TRUE(f->CountersBefore(9000, t.TextOf(), headings).IsEmpty());
}

TEST(DocBinaryFieldsTest, CountersNearTheStartReadOnlyTheInstructionsBeforeThem) {
  // A window near the start of a long document must not read every field's instruction (a reopen would read the
  // whole file again).
  FieldText t;
  for (int i = 0; i < 70; ++i) t.Add(100 + 100 * i, u"SEQ Figure");
  const auto f = t.Fields();
  std::int32_t furthest = -1;
  const DocBinaryFields::TextOf reading = [&](std::int32_t a, std::int32_t b) {
    furthest = std::max(furthest, b);
    return t.TextOf()(a, b);
  };
  EXPECT_EQ(f->CountersBefore(350, reading, nullptr).Value("Figure"), 3);
  EXPECT_GT(furthest, 300);
  EXPECT_LT(furthest, 400);
  EXPECT_EQ(f->CountersBefore(150, reading, nullptr).Value("Figure"), 1);
  EXPECT_LT(furthest, 400);
  EXPECT_EQ(f->CountersBefore(5000, reading, nullptr).Value("Figure"), 49);
  EXPECT_EQ(f->CountersBefore(8000, reading, nullptr).Value("Figure"), 70);
  EXPECT_EQ(f->CountersBefore(250, reading, nullptr).Value("Figure"), 2);
}

TEST(DocBinaryFieldsTest, HeadingMarksAreAskedForOnlyBySequencesThatRestartAtHeadings) {
  FieldText t;
  t.Add(100, u"SEQ Figure");
  t.Add(200, u"SEQ Table \\h");
  int asked = 0;
  const DocBinaryFields::HeadingMarks headings = [&](std::int32_t, std::int32_t) {
    ++asked;
    return std::vector<DocBinaryFields::HeadingMark>{{150, 1}};
  };
  EXPECT_EQ(t.Fields()->CountersBefore(1000, t.TextOf(), headings).Value("Figure"), 1);
  EXPECT_EQ(asked, 0);
  t.Add(300, u"SEQ Figure \\s 1");
  EXPECT_EQ(t.Fields()->CountersBefore(1000, t.TextOf(), headings).Value("Figure"), 2);
  EXPECT_EQ(asked, 1);
}

// Counted fields of every kind, fields that do not count, a head cut before its keyword, an instruction of 3,000
// characters, a counted field inside another's code, and headings that restart a sequence, one at a field's CP.
FieldText CountedMix() {
  FieldText t;
  t.Add(10, u" SEQ Figure \\s 1");
  t.Add(40, u"seq figure");
  t.Add(70, u"AUTONUM");
  t.Add(100, u"LISTNUM \\l 2");
  t.Add(130, u"PAGE");
  t.Add(160, u"HYPERLINK \"x\"");
  t.Add(200, u"                    SEQ Figure");
  t.Add(1000, u"SEQ Long " + std::u16string(3000, u'x'));
  t.Put(4200, u"\x13 SEQ Outer \x13 SEQ Inner \x14" u"1\x15 \x14" u"1\x15");
  t.Add(4500, u"SEQ Table \\r 5");
  t.Add(5500, u"SEQ Figure \\c");
  t.Add(6000, u"SEQ Figure");
  t.Add(7980, u"SEQ Figure");
  return t;
}
const std::vector<DocBinaryFields::HeadingMark> kMixMarks = {{500, 1}, {4100, 2}, {6000, 1}};
const std::int32_t kMixCps[] = {0, 11, 500, 501, 2999, 3000, 4100, 4101, 4400, 5000, 6000, 6001, 7999, 8000};

DocBinaryFields::HeadingMarks MarksIn(std::vector<DocBinaryFields::HeadingMark> marks) {
  return [marks = std::move(marks)](std::int32_t from, std::int32_t to) {
    std::vector<DocBinaryFields::HeadingMark> in;
    for (const auto& m : marks) {
      if (m.Cp >= from && m.Cp < to) in.push_back(m);
    }
    return in;
  };
}

// What counting from the start gives before each CP, in the text form.
std::vector<std::string> CountedFromTheStart(const FieldText& t) {
  std::vector<std::string> states;
  for (const std::int32_t cp : kMixCps)
    states.push_back(t.Fields()->CountersBefore(cp, t.TextOf(), MarksIn(kMixMarks)).Serialize());
  return states;
}

TEST(DocBinaryFieldsTest, KnownCountersAreWhereTheCountStartsAndSpareTheFieldsBeforeThem) {
  const FieldText t = CountedMix();
  const std::vector<std::string> expected = CountedFromTheStart(t);
  EXPECT_NE(expected.back(), expected.front());
  // Known at 2999 and 5000, as the index keeps them at its anchors.
  const std::vector<DocBinaryFields::CountersAt> known = {{2999, expected[4]}, {5000, expected[9]}};
  std::int32_t lowest = 8000;
  const DocBinaryFields::TextOf reading = [&](std::int32_t a, std::int32_t b) {
    lowest = std::min(lowest, a);
    return t.TextOf()(a, b);
  };
  // Asked forward, backward and each on its own: the same counters.
  for (const bool fresh : {false, true}) {
    for (const bool backward : {false, true}) {
      auto f = t.Fields();
      for (std::size_t k = 0; k < std::size(kMixCps); ++k) {
        const std::size_t i = backward ? std::size(kMixCps) - 1 - k : k;
        if (fresh) f = t.Fields();
        f->SetKnownCounters(known);
        lowest = 8000;
        EXPECT_EQ(f->CountersBefore(kMixCps[i], reading, MarksIn(kMixMarks)).Serialize(), expected[i]) << kMixCps[i];
        if (fresh && kMixCps[i] >= 5000) EXPECT_GE(lowest, 5000) << kMixCps[i];
      }
    }
  }
}

TEST(DocBinaryCountedFieldScanTest, TheScanFindsTheCountersOfCountingFromTheStartInAnyChunking) {
  const FieldText t = CountedMix();
  const std::vector<std::string> expected = CountedFromTheStart(t);
  const std::vector<std::int32_t> cps(std::begin(kMixCps), std::end(kMixCps));
  // Chunk sizes, and a stretch the chunks skip (as a damaged piece does), whose fields are then read on their own.
  const struct {
    std::int32_t chunk;
    std::int32_t skip_from, skip_to;
  } cases[] = {{1, 0, 0}, {3, 0, 0}, {16, 0, 0}, {17, 0, 0}, {1000, 0, 0}, {9000, 0, 0}, {64, 4000, 4600}};
  for (const auto& c : cases) {
    int reads = 0;
    const DocBinaryFields::TextOf reading = [&](std::int32_t a, std::int32_t b) {
      ++reads;
      return t.TextOf()(a, b);
    };
    const auto fields = t.Fields();
    DocBinaryCountedFieldScan scan(*fields, reading);
    for (std::int32_t at = 0; at < 8000; at += c.chunk) {
      const std::int32_t n = std::min(c.chunk, 8000 - at);
      if (at + n > c.skip_from && at < c.skip_to) continue;
      scan.Feed(t.text.data() + at, static_cast<std::size_t>(n), at);
    }
    scan.Finish(8000);
    EXPECT_EQ(scan.CountersBefore(cps, kMixMarks), expected) << c.chunk;
    EXPECT_EQ(scan.CountedBegins(), (std::vector<std::int32_t>{10, 40, 70, 100, 1000, 4200, 4500, 5500, 6000, 7980}))
        << c.chunk;
    // Read on their own: only the fields the chunks skipped.
    if (c.skip_to == 0) EXPECT_EQ(reads, 0) << c.chunk;
    if (c.skip_to > 0) EXPECT_GT(reads, 0);
  }
  // A scan cut short (the block limit) reads nothing at or past its end.
  const auto fields = t.Fields();
  DocBinaryCountedFieldScan cut(*fields, [&](std::int32_t a, std::int32_t b) {
    EXPECT_LT(a, 4500);
    return t.TextOf()(a, b);
  });
  cut.Feed(t.text.data(), 1005, 0);
  cut.Finish(4500);
  EXPECT_EQ(cut.CountedBegins(), (std::vector<std::int32_t>{10, 40, 70, 100, 1000, 4200}));
}

TEST(DocBinaryCountedFieldScanTest, NoCountersPastTheBudgetOrForASequenceWithoutAName) {
  const FieldText t = CountedMix();
  const auto fields = t.Fields();
  const std::vector<std::int32_t> cps = {8000};
  DocBinaryCountedFieldScan small(*fields, t.TextOf(), 1000);
  small.Feed(t.text.data(), t.text.size(), 0);
  small.Finish(8000);
  EXPECT_EQ(small.CountersBefore(cps, {}), std::nullopt);

  FieldText nameless;
  nameless.Add(10, u"SEQ \\* ARABIC");
  const auto nameless_fields = nameless.Fields();
  DocBinaryCountedFieldScan scan(*nameless_fields, nameless.TextOf());
  scan.Feed(nameless.text.data(), nameless.text.size(), 0);
  scan.Finish(8000);
  EXPECT_EQ(scan.CountersBefore(std::vector<std::int32_t>{5}, {}), std::vector<std::string>{""});
  EXPECT_EQ(scan.CountersBefore(cps, {}), std::nullopt);
}

TEST(DocBinaryFieldsTest, IndexEntriesAreXeAndTaFields) {
  FieldText t;
  t.Add(10, u"  XE \"Alef\x0B" u"bet\"");
  t.Add(100, u"ta \\l \"Case\"");
  t.Add(200, u"XEROX");
  t.Add(300, u"REF x");
  const auto f = t.Fields();
  const auto& entries = f->IndexEntries(t.TextOf());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Instruction, "  XE \"Alef bet\"");
  EXPECT_EQ(entries[0].Begin, 10);
  EXPECT_EQ(entries[1].Begin, 100);
}

// What a reader shows of [from, to): text as it comes, outputs in braces, links as [a] ... [/a] with a wrapped
// output as [w{...}], a reopened link as [re].
std::string Show(DocBinaryFieldReader& reader, const FieldText& t, std::int32_t from, std::int32_t to,
                 bool restore = true) {
  std::string out;
  if (restore) reader.RestoreAt(from, t.TextOf());
  if (reader.ReopenLink()) out += "[re]";
  for (std::int32_t cp = from; cp < to; ++cp) {
    const char16_t ch = t.text[cp];
    DocBinaryFieldStep step = reader.Consume(ch, cp, false);
    if (step.OpenLink) out += "[a]";
    std::string shown;
    if (step.Output.Text) shown = "{" + *step.Output.Text + "}";
    if (step.Output.Html) shown = "{" + *step.Output.Html + "}";
    if (step.WrapLink && !shown.empty()) shown = "[w" + shown + "]";
    out += shown;
    if (!step.Handled) out += ch == u'\r' ? "|" : base::Utf16ToUtf8(std::u16string_view(&ch, 1));
    if (step.CloseLink) out += "[/a]";
  }
  return out;
}

TEST(DocBinaryFieldReaderTest, HyperlinkAcrossParagraphs) {
  FieldText t;
  t.text = u"A \x13 HYPERLINK \"https://example.org/\" \x14one\rtwo\x15 B";
  const auto fields = t.Fields();
  const auto paragraph_end = static_cast<std::int32_t>(t.text.find(u'\r')) + 1;
  const auto size = static_cast<std::int32_t>(t.text.size());
  {
    DocBinaryFieldReader reader(fields, nullptr, nullptr);
    EXPECT_EQ(Show(reader, t, 0, size), "A [a]one|two[/a] B");
  }
  {  // A second block that starts inside the result opens the link again and closes it at the end.
    DocBinaryFieldReader reader(fields, nullptr, nullptr);
    EXPECT_EQ(Show(reader, t, paragraph_end, size), "[re]two[/a] B");
  }
  {  // A block inside the instruction shows nothing of it.
    DocBinaryFieldReader reader(fields, nullptr, nullptr);
    EXPECT_EQ(Show(reader, t, 5, size), "[a]one|two[/a] B");
  }
}

TEST(DocBinaryFieldReaderTest, SequenceCountersContinueAcrossBlocks) {
  FieldText t;
  // Without a stored result the fields show what they compute.
  t.Put(10, u"\x13 SEQ Table \x15");
  t.Put(100, u"\x13 SEQ Table \x15");
  t.Put(200, u"\x13 SEQ Table \\* roman \x15");
  const auto fields = t.Fields();
  const auto counters = [&](std::int32_t cp) { return fields->CountersBefore(cp, t.TextOf(), nullptr); };
  auto trim = [](std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
  };
  // Rendered forward block by block, and the last block alone after a jump back to the start.
  const std::tuple<int, int, std::string> blocks[] = {{0, 50, "{1}"}, {50, 150, "{2}"}, {150, 300, "{iii}"}};
  for (const auto& [from, to, expected] : blocks) {
    DocBinaryFieldReader reader(fields, nullptr, counters);
    EXPECT_EQ(trim(Show(reader, t, from, to)), expected) << from;
  }
  DocBinaryFieldReader first(fields, nullptr, counters);
  EXPECT_EQ(trim(Show(first, t, 0, 50)), "{1}");
  DocBinaryFieldReader last(fields, nullptr, counters);
  EXPECT_EQ(trim(Show(last, t, 150, 300)), "{iii}");
}

TEST(DocBinaryFieldReaderTest, StrayMarksAndNestedResults) {
  FieldText t;
  // An end and a separator without an open field; a nested field in an instruction shows nothing, and the
  // outer field, neither dirty nor drawn, keeps its stored result.
  t.text = u"x\x15\x14y \x13 QUOTE \x13 QUOTE \"in\" \x14in\x15 \x14old\x15 z";
  DocBinaryFieldReader reader(t.Fields(), nullptr, nullptr);
  EXPECT_EQ(Show(reader, t, 0, static_cast<std::int32_t>(t.text.size())), "xy old z");
}

TEST(DocBinaryFieldReaderTest, FormFieldsTakeTheirStateFromTheDataStream) {
  FieldText t;
  t.text = u"\x13 FORMCHECKBOX \x01\x14\x15 \x13 FORMTEXT \x01\x14stored\x15";
  const auto fields = t.Fields();
  DocBinaryFieldReader reader(fields, nullptr, nullptr);
  std::vector<std::int32_t> asked;
  reader.PictureLocationSource = [&](std::int32_t cp) -> std::optional<std::uint32_t> {
    asked.push_back(cp);
    return static_cast<std::uint32_t>(cp * 10);
  };
  reader.FormFieldDataSource = [](std::uint32_t offset) {
    WordFormFieldState state;
    state.IsCheckBox = offset < 200;
    state.IsChecked = true;
    state.Text = "typed";
    return state;
  };
  const std::string shown = Show(reader, t, 0, static_cast<std::int32_t>(t.text.size()));
  EXPECT_EQ(asked, (std::vector<std::int32_t>{15, 30}));
  // The check box is drawn from its state; the text field keeps its stored result.
  EXPECT_EQ(shown, "{<span class=\"form-checkbox\" role=\"img\" aria-label=\"checked\">\u2612</span>} stored");
}

}  // namespace
}  // namespace orv::viewer
