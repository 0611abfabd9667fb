/*
 * Checks the stored form of a markup index: round trips in memory, exact bytes for a tiny text,
 * and refusal of damaged data. Build scans a text held in memory, and Written and ReadBack turn
 * the index into bytes and back. For the damage test, Parts and Write lay out the same members by
 * hand, so that a case can spoil some of them and run through ReadBack, which must throw, and
 * TryLoad, which must return nothing. Write has to keep the member order of the index's own
 * writer, so a change of format touches it, the version in Parts and the golden bytes together.
 */
#include "viewer/text/markup_random_access_index.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "base/errors.h"
#include "testing/memory_read_stream.h"
#include "testing/temp_dir.h"
#include "viewer/core/elias_fano_sequence.h"
#include "viewer/core/file_stamp.h"
#include "viewer/core/index_binary_arrays.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/core/word_index_deflated_blob.h"
#include "viewer/text/markup_incremental_index_builder.h"

namespace orv::viewer {
namespace {

using Bytes = std::vector<std::uint8_t>;

MarkupRandomAccessIndex Build(const std::string& text, std::int64_t time = 638000000000000000) {
  testing::MemoryReadStream stream(text);
  MarkupIncrementalIndexBuilder builder(false, stream, stream.Length(), time, nullptr, {}, false);
  // No text here has this many blocks, so the builder runs to the end and DoneIndex has a finished
  // index to dereference.
  builder.AdvanceUntilKnown(std::numeric_limits<std::int32_t>::max());
  return *builder.DoneIndex();
}

Bytes Written(const MarkupRandomAccessIndex& index, MarkupRandomAccessIndex::Sections* sections = nullptr) {
  BinaryWriter w;
  index.Write(w, sections);
  return w.TakeBytes();
}

MarkupRandomAccessIndex ReadBack(const Bytes& bytes) {
  BinaryReader r(bytes);
  return MarkupRandomAccessIndex::Read(r);
}

// A text of lines with headings and nested markup, long enough for several anchors.
std::string SampleText() {
  // The three bytes of the byte order mark put the text start at 3, and the entity shows that
  // heading texts are decoded.
  std::string text = "\xEF\xBB\xBF<h1>Title &amp; more</h1>\n";
  for (int i = 0; text.size() < 400000; ++i) {
    // Each line opens a list but only every seventh closes one, so open elements pile up through
    // the text.
    text += "<ul><li>line " + std::to_string(i) + " \u05E9\u05DC\u05D5\u05DD\n";
    if (i % 500 == 0) text += "<h2>Part " + std::to_string(i) + "</h2>\n";
    if (i % 7 == 0) text += "</ul>\n";
  }
  return text;
}

TEST(MarkupRandomAccessIndexTest, RoundTripsWithItsSections) {
  const MarkupRandomAccessIndex index = Build(SampleText());
  EXPECT_GT(index.Anchors.size(), 3u);
  EXPECT_EQ(index.TextStart, 3);
  EXPECT_EQ(index.CodePage, 65001);
  EXPECT_TRUE(index.IsRightToLeft);
  EXPECT_EQ(index.Headings.front(), (WordDocumentHeading{0, 1, "Title & more"}));
  // What a plain-text index holds of the web-archive members.
  EXPECT_EQ(index.TransferEncoding, 0);
  // Plain text has no transfer decoding, so the source and the text end at the same offset.
  EXPECT_EQ(index.SourceEnd, index.TextEnd);
  for (const MarkupSpanAnchor& a : index.Anchors) {
    EXPECT_EQ(a.ScanResume, 0);
    EXPECT_EQ(a.BlockResume, 0);
  }
  MarkupRandomAccessIndex::Sections sections;
  const Bytes bytes = Written(index, &sections);
  EXPECT_EQ(ReadBack(bytes), index);
  std::vector<std::string> names;
  std::int64_t total = 0;
  for (const auto& [name, size] : sections) {
    names.push_back(name);
    total += size;
  }
  // The section sizes must add up to the whole output, so a part written without being reported
  // shows up here.
  EXPECT_EQ(total, static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(names, (std::vector<std::string>{
                       "header", "document CSS",
                       "anchors (" + std::to_string(index.Anchors.size()) + ", scanner snapshot)",
                       "text-length groups", "element stacks (" + std::to_string(index.StackStrings.size()) + ")",
                       "headings (" + std::to_string(index.Headings.size()) + ")", "Torat Emet head (0 keys)",
                       "Torat Emet notes (0)"}));

  // A Torat Emet head and its notes, and an empty document.
  MarkupRandomAccessIndex book = index;
  ToratEmetHead head;
  // The reader makes its own settings map, so the comparison below holds only if equality looks at
  // the contents and not at the shared pointer.
  head.KeyValues = std::make_shared<const ToratEmetHead::Settings>(
      ToratEmetHead::Settings{{"ForcedBookName", "ספר"}, {"RavMechaber", "R & S"}});
  head.BodyStart = 40;
  // The notes are non-empty, ascending and within the text, as the reader demands; the damage
  // cases break each of these rules.
  head.Notes = {{40, 52, "note one"}, {60, 70, "note two"}};
  book.ToratEmet = head;
  EXPECT_EQ(ReadBack(Written(book)), book);
  // An empty text gives no blocks and no anchors, and the reader must take the two together; the
  // damage test shows that one without the other is refused.
  const MarkupRandomAccessIndex empty = Build("");
  EXPECT_EQ(empty.BlockCount, 0);
  EXPECT_TRUE(empty.Anchors.empty());
  EXPECT_TRUE(empty.TextLengthGroups.empty());
  EXPECT_EQ(ReadBack(Written(empty)), empty);
}

TEST(MarkupRandomAccessIndexTest, GoldenBytes) {
  const MarkupRandomAccessIndex index = Build("a\n<h1>T</h1>\n", 5);
  const Bytes bytes = Written(index);
  std::string hex;
  for (const std::uint8_t b : bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  // Header (magic, version, kind, length 13, time 5, code page 65001, description, transfer encoding, text and
  // source end 13, direction, text start 0, first piece end 13, 2 blocks), then the blobs.
  EXPECT_EQ(hex,
            "084f524d4b504944581200000000"
            "0d00000000000000" "0500000000000000" "e9fd0000" "0d536576656e426974417363696900"
            "0d00000000000000" "0d00000000000000" "00" "0000000000000000" "0d00000000000000" "02000000"
            "020000000400000063640000"                                                  // CSS: [""]
            "05000000050000006364000200"                                                // anchors
            "0100000003000000630100"                                                    // groups
            "020000000400000063640000"                                                  // stacks: [""]
            "010000000001000000000000000000000002000000020000000000000000000000000000"  // heading blocks
            "000100000003000000630400"                                                  // levels
            "030000000500000063640c010001000000030000006300000100000003000000630000");  // texts, head, notes
}

// The members of a file, written as they are, so that one of them can be damaged.
struct Parts {
  std::string magic = "ORMKPIDX";
  std::int32_t version = 18;
  // Zero is enough for ReadBack, which does not compare them with a file; load fills in the
  // source's real values.
  std::int64_t length = 0, time = 0;
  // Equals the size of the source file the damage test writes. Positions and notes are checked
  // against it, so 11 is past the end.
  std::int64_t text_end = 10;
  std::int32_t blocks = 1;
  std::vector<std::string> css = {""};
  Bytes anchors = {1, 0, 0, 0, 0};  // one anchor, no state
  Bytes groups = {5};
  // Anchors name a stack by its place in this list, so with one entry only id 0 is in range.
  std::vector<std::string> stacks = {""};
  // The three heading members run in parallel, one entry for each heading, and their counts must
  // agree.
  std::vector<std::int32_t> heading_blocks;
  Bytes levels;
  std::vector<std::string> heading_texts;
  // The head is the body start followed by keys and values in turn, and an empty list means no
  // head. A note takes three strings: start, end and text. Numbers are decimal text without a
  // sign, so "+1" is refused.
  std::vector<std::string> head, notes;
  std::optional<Bytes> raw_css;  // replaces the CSS list's raw bytes
};

// Puts the count first, then the length and bytes of each string: {"a", "b"} becomes 2, 1, 'a', 1,
// 'b'.
Bytes StringList(const std::vector<std::string>& strings) {
  Bytes raw;
  IndexBinaryArrays::AppendVarint(raw, strings.size());
  for (const std::string& s : strings) {
    IndexBinaryArrays::AppendVarint(raw, s.size());
    raw.insert(raw.end(), s.begin(), s.end());
  }
  return raw;
}

Bytes Write(const Parts& p) {
  BinaryWriter w;
  w.WriteString(p.magic);
  w.WriteInt32(p.version);
  w.WriteBool(false);
  w.WriteInt64(p.length);
  w.WriteInt64(p.time);
  w.WriteInt32(65001);
  w.WriteString("ASCII");
  w.WriteByte(0);
  // The text end, the source end and, further down, the first piece end share one value, so a
  // damaged text end reaches all three.
  w.WriteInt64(p.text_end);
  w.WriteInt64(p.text_end);
  w.WriteBool(false);
  w.WriteInt64(0);
  w.WriteInt64(p.text_end);
  w.WriteInt32(p.blocks);
  WordIndexDeflatedBlob::Write(w, p.raw_css ? *p.raw_css : StringList(p.css));
  WordIndexDeflatedBlob::Write(w, p.anchors);
  WordIndexDeflatedBlob::Write(w, p.groups);
  WordIndexDeflatedBlob::Write(w, StringList(p.stacks));
  EliasFanoSequence(p.heading_blocks).Write(w);
  WordIndexDeflatedBlob::Write(w, p.levels);
  WordIndexDeflatedBlob::Write(w, StringList(p.heading_texts));
  WordIndexDeflatedBlob::Write(w, StringList(p.head));
  WordIndexDeflatedBlob::Write(w, StringList(p.notes));
  return w.TakeBytes();
}

// An anchor with a state and no open element: position delta, block delta, block start back, stack ids.
Bytes StatefulAnchor(std::uint8_t position, std::uint8_t block, std::uint8_t back, std::uint8_t stack) {
  // The position delta goes in doubled, so 11 becomes 22. The 1 in fourth place marks that a state
  // follows, and the tenth value, 0, is the number of tag lengths.
  return {static_cast<std::uint8_t>(position * 2), 0, 0, 1, block, back, stack, 0, stack, 0, 0, 0};
}

Bytes Anchors(std::uint8_t count, std::initializer_list<Bytes> anchors) {
  Bytes raw = {count};
  for (const Bytes& a : anchors) raw.insert(raw.end(), a.begin(), a.end());
  return raw;
}

// Invalid is for a value that was read but breaks a rule, EndOfData for bytes that run out before
// an item is complete.
enum class Kind { Invalid, EndOfData };

TEST(MarkupRandomAccessIndexTest, EveryDamageHasItsMessage) {
  // A valid first anchor, put ahead of the anchor under test so that the first-anchor rule is
  // already met.
  const Bytes stateless = {0, 0, 0, 0};
  // A case must pass the checks that come before the one it aims at, so some change a second
  // member. "position past the text" raises the block count to 2 to make its block 1 valid, which
  // leaves only the position wrong: 0 + 11 = 11 against a text end of 10. "block past the count"
  // keeps one block, so block 1 is too high.
  const struct {
    const char* what;
    std::function<void(Parts&)> damage;
    Kind kind;
    std::string message;
  } cases[] = {
      {"magic", [](Parts& p) { p.magic = "ORMKPIDY"; }, Kind::Invalid, "Not a text / web archive index."},
      {"version", [](Parts& p) { p.version = 15; }, Kind::Invalid, "Text / web archive index: unsupported version."},
      {"blocks", [](Parts& p) { p.blocks = -1; }, Kind::Invalid, "Text / web archive index: negative size."},
      {"text end", [](Parts& p) { p.text_end = -1; }, Kind::Invalid, "Text / web archive index: negative size."},
      {"css", [](Parts& p) { p.css = {"a", "b"}; }, Kind::Invalid, "Text / web archive index: CSS damaged."},
      {"no anchor", [](Parts& p) { p.anchors = {0}; }, Kind::Invalid,
       "Text / web archive index: anchors do not match the blocks."},
      {"anchor without blocks", [](Parts& p) { p.blocks = 0; p.groups = {}; }, Kind::Invalid,
       "Text / web archive index: anchors do not match the blocks."},
      {"anchor count", [](Parts& p) { p.anchors = {100, 0}; }, Kind::Invalid,
       "Text / web archive index: anchors do not match the blocks."},
      {"anchor cut", [](Parts& p) { p.anchors = {1, 0, 0, 0}; }, Kind::EndOfData,
       "Text / web archive index: anchors truncated."},
      {"anchor varint cut", [](Parts& p) { p.anchors = {1, 0x80}; }, Kind::EndOfData, "Index varint truncated."},
      {"tag lengths",
       [&](Parts& p) { p.blocks = 2; p.anchors = Anchors(2, {stateless, {2, 0, 0, 1, 1, 0, 0, 0, 0, 99}}); },
       Kind::Invalid, "Text / web archive index: anchor stack damaged."},
      {"first anchor with a state", [](Parts& p) { p.anchors = Anchors(1, {StatefulAnchor(1, 0, 0, 0)}); },
       Kind::Invalid, "Text / web archive index: anchors out of order."},
      {"second anchor without a state", [&](Parts& p) { p.anchors = Anchors(2, {stateless, {2, 0, 0, 0}}); },
       Kind::Invalid, "Text / web archive index: anchors out of order."},
      {"first block not above", [&](Parts& p) { p.blocks = 2; p.anchors = Anchors(2, {stateless, StatefulAnchor(1, 0, 0, 0)}); },
       Kind::Invalid, "Text / web archive index: anchors out of order."},
      {"block past the count", [&](Parts& p) { p.anchors = Anchors(2, {stateless, StatefulAnchor(1, 1, 0, 0)}); },
       Kind::Invalid, "Text / web archive index: anchors out of order."},
      {"position past the text",
       [&](Parts& p) { p.blocks = 2; p.anchors = Anchors(2, {stateless, StatefulAnchor(11, 1, 0, 0)}); },
       Kind::Invalid, "Text / web archive index: anchors out of order."},
      {"position not growing",
       [&](Parts& p) { p.blocks = 2; p.anchors = Anchors(2, {stateless, StatefulAnchor(0, 1, 0, 0)}); },
       Kind::Invalid, "Text / web archive index: anchors out of order."},
      {"block start after the position",
       [&](Parts& p) { p.blocks = 2; p.anchors = Anchors(2, {stateless, StatefulAnchor(2, 1, 3, 0)}); },
       Kind::Invalid, "Text / web archive index: anchors out of order."},
      {"groups", [](Parts& p) { p.groups = {5, 5}; }, Kind::Invalid,
       "Index: text-length groups do not match the blocks."},
      {"no stacks", [](Parts& p) { p.stacks = {}; }, Kind::Invalid, "Text / web archive index: stacks damaged."},
      {"first stack", [](Parts& p) { p.stacks = {"<b>"}; }, Kind::Invalid,
       "Text / web archive index: stacks damaged."},
      {"anchor stack",
       [&](Parts& p) { p.blocks = 2; p.anchors = Anchors(2, {stateless, StatefulAnchor(2, 1, 0, 1)}); },
       Kind::Invalid, "Text / web archive index: anchor stack out of range."},
      {"heading arrays", [](Parts& p) { p.heading_blocks = {0}; p.levels = {1}; }, Kind::Invalid,
       "Text / web archive index: headings do not match."},
      {"heading block", [](Parts& p) { p.heading_blocks = {1}; p.levels = {1}; p.heading_texts = {"h"}; },
       Kind::Invalid, "Text / web archive index: heading past the blocks."},
      {"head pairs", [](Parts& p) { p.head = {"2", "Key"}; }, Kind::Invalid,
       "Text / web archive index: Torat Emet head damaged."},
      {"head body", [](Parts& p) { p.head = {"10"}; }, Kind::Invalid,
       "Text / web archive index: Torat Emet head damaged."},
      {"head number", [](Parts& p) { p.head = {"+1"}; }, Kind::Invalid,
       "Text / web archive index: Torat Emet head damaged."},
      {"note without a head", [](Parts& p) { p.notes = {"1", "2", "n"}; }, Kind::Invalid,
       "Text / web archive index: Torat Emet notes damaged."},
      {"empty note", [](Parts& p) { p.head = {"0"}; p.notes = {"3", "3", "n"}; }, Kind::Invalid,
       "Text / web archive index: Torat Emet notes damaged."},
      {"notes out of order", [](Parts& p) { p.head = {"0"}; p.notes = {"3", "5", "n", "4", "6", "m"}; },
       Kind::Invalid, "Text / web archive index: Torat Emet notes damaged."},
      {"note past the text", [](Parts& p) { p.head = {"0"}; p.notes = {"3", "11", "n"}; }, Kind::Invalid,
       "Text / web archive index: Torat Emet notes damaged."},
      {"string count", [](Parts& p) { p.raw_css = Bytes{9, 0}; }, Kind::Invalid,
       "Text / web archive index: strings damaged."},
      {"string length", [](Parts& p) { p.raw_css = Bytes{1, 9, 'a'}; }, Kind::EndOfData,
       "Text / web archive index: strings truncated."},
  };

  testing::TempDir dir;
  const std::string source = (dir / "book.txt").string();
  // The temporary stream closes at the end of this statement, so the stamp read next describes the
  // finished ten-byte file.
  std::ofstream(source) << "0123456789";
  const FileStamp stamp = *ReadFileStamp(source);
  WordDocumentIndexCache::SetDefaultLimits({.Enabled = false});
  // Stores the source's true length and time, so that a refusal comes from the damage and not from
  // a stale stamp. Each call overwrites the same index file.
  const auto load = [&](const Parts& parts) {
    Parts p = parts;
    p.length = stamp.Length;
    p.time = stamp.LastWriteUtcTicks;
    const Bytes bytes = Write(p);
    const std::string index = (dir / "i.wordindex").string();
    // Binary mode keeps newline bytes as they are, and the temporary closes the file before
    // TryLoad opens it.
    std::ofstream(index, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    return MarkupRandomAccessIndex::TryLoad(index, source, false);
  };
  // The undamaged parts must load, or the refusals below would prove nothing.
  ASSERT_TRUE(load(Parts{}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Parts p;
    c.damage(p);
    const Bytes bytes = Write(p);
    try {
      ReadBack(bytes);
      ADD_FAILURE() << "read";
    } catch (const base::EndOfDataError& e) {
      EXPECT_EQ(c.kind, Kind::EndOfData);
      // The expected message is a std::string, so this compares the text and not two pointers.
      EXPECT_EQ(e.what(), c.message);
    } catch (const base::InvalidDataError& e) {
      EXPECT_EQ(c.kind, Kind::Invalid);
      EXPECT_EQ(e.what(), c.message);
    }
    EXPECT_FALSE(load(p));
  }
  // Of another kind, or of a touched source: not taken.
  Parts good;
  // The loop left a damaged file behind, so a good one is written again for the checks that
  // follow.
  ASSERT_TRUE(load(good));
  EXPECT_FALSE(MarkupRandomAccessIndex::TryLoad((dir / "i.wordindex").string(), source, true));
  // Only the write time changes, not the length or the content, so the time alone must be enough
  // to refuse the index.
  std::filesystem::last_write_time(source, std::filesystem::last_write_time(source) + std::chrono::seconds(2));
  EXPECT_FALSE(MarkupRandomAccessIndex::TryLoad((dir / "i.wordindex").string(), source, false));
  EXPECT_FALSE(MarkupRandomAccessIndex::TryLoad((dir / "missing.wordindex").string(), source, false));
  WordDocumentIndexCache::SetDefaultLimits({});
}

}  // namespace
}  // namespace orv::viewer
