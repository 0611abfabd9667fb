/*
 * Pins the key names, key order and defaults of the full-text records in MessagePack. The first
 * test encodes default records and scans the raw bytes for their keys; the second sends filled,
 * nested records through writer and reader and compares them as a whole. The last decodes small
 * handmade maps to show what missing keys and nils become in the arguments. Renaming or reordering
 * a field, or changing a tested default, makes these tests fail.
 */
#include "schema/fts_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "schema/msgpack.h"

namespace orv::schema {
namespace {

// The map keys of an encoded record, in wire order (fixmap of fixstr keys, values skipped by re-encoding).
std::vector<std::string> KeysOf(const Bytes& bytes, const std::vector<std::string>& expected) {
  // Locate each expected key as a fixstr in order; a missing or reordered key stops the scan.
  std::vector<std::string> found;
  // Skips the one-byte map header, so the search begins at the first key.
  size_t at = 1;
  for (const auto& key : expected) {
    // The length byte in front keeps a key from matching inside a longer one: "LineId" is looked
    // up as 0xa6 and its letters, so it is not found within "ResumeAfterLineId". It limits keys to
    // 31 characters.
    std::string needle(1, static_cast<char>(0xa0 | key.size()));
    needle += key;
    const std::string hay(bytes.begin(), bytes.end());
    const size_t pos = hay.find(needle, at);
    if (pos == std::string::npos) break;
    found.push_back(key);
    // Going on behind the match is what makes order count. "Query" found at 1 takes six bytes, so
    // the next key is sought from 7 and one that stands earlier is missed.
    at = pos + needle.size();
  }
  // After a miss the list is shorter than the expected one, so the caller's comparison fails and
  // its output shows the last key that was found in place.
  return found;
}

TEST(FtsRecords, KeysInWireOrderAndDefaults) {
  const std::vector<std::string> hit_keys = {"LineId",       "BookId",     "Score",        "WordDistance",
                                             "SnippetStart", "SnippetEnd", "SnippetMarks", "SnippetFlags"};
  const Bytes hit = MsgPack::Ser(FtsHit{});
  // KeysOf passes over keys it was not asked for, so the entry count is what reveals an added
  // field. Eight keys give 0x88.
  EXPECT_EQ(hit[0], 0x80 | hit_keys.size());
  EXPECT_EQ(KeysOf(hit, hit_keys), hit_keys);

  const std::vector<std::string> result_keys = {"Ready", "Error", "Results", "Terms", "SnippetTexts"};
  const Bytes result = MsgPack::Ser(FtsSearchResult{});
  EXPECT_EQ(result[0], 0x80 | result_keys.size());
  EXPECT_EQ(KeysOf(result, result_keys), result_keys);

  const std::vector<std::string> chunk_keys = {"Ready", "Results", "NewTerms",  "SnippetTexts",
                                               "Done",  "Error",   "Restarted", "Stage"};
  const Bytes chunk = MsgPack::Ser(FtsStreamChunk{});
  EXPECT_EQ(chunk[0], 0x80 | chunk_keys.size());
  EXPECT_EQ(KeysOf(chunk, chunk_keys), chunk_keys);

  const std::vector<std::string> status_keys = {"IsReady",  "IsIndexing",      "Percentage",          "ProcessedChunks",
                                                "TotalChunks", "DbMissing",    "Failed",              "IsMerging",
                                                "MergePassesDone", "MergePassesExpected", "BuildReason", "WaitReason"};
  FtsIndexStatus status;
  // A whole number, which an encoder that shrinks values could write as an integer; the check on
  // the float marker below depends on it.
  status.Percentage = 100;
  const Bytes status_bytes = MsgPack::Ser(status);
  // Twelve keys give 0x8c. A map of more than 15 entries has a different header, so this form of
  // the check ends there.
  EXPECT_EQ(status_bytes[0], 0x80 | status_keys.size());
  EXPECT_EQ(KeysOf(status_bytes, status_keys), status_keys);
  // The percentage is always a float 64, even when whole.
  const std::string status_text(status_bytes.begin(), status_bytes.end());
  // 0xaa is the header of the ten-letter key and 0xcb the marker of a 64-bit float right behind
  // it. The escape \xaa ends at "P" because that is no hex digit; a key starting with a letter
  // from A to F would be drawn into it.
  EXPECT_NE(status_text.find("\xaaPercentage\xcb"), std::string::npos);

  const std::vector<std::string> search_keys = {"Query", "Cap", "MaxWordDistance", "RequireOrdered", "ContextWords"};
  EXPECT_EQ(KeysOf(MsgPack::Ser(FtsSearchArgs{}), search_keys), search_keys);
  const std::vector<std::string> stream_keys = {"Query", "MaxWordDistance", "RequireOrdered", "ContextWords",
                                                "ResumeAfterLineId"};
  EXPECT_EQ(KeysOf(MsgPack::Ser(FtsSearchStreamArgs{}), stream_keys), stream_keys);

  const std::vector<std::string> text_keys = {"LineId", "Text", "Before", "After"};
  EXPECT_EQ(KeysOf(MsgPack::Ser(FtsSnippetText{}), text_keys), text_keys);

  // A chunk starts ready, not done, not restarted; nil error and stage.
  const FtsStreamChunk fresh;
  EXPECT_TRUE(fresh.Ready);
  EXPECT_FALSE(fresh.Done);
  EXPECT_FALSE(fresh.Restarted);
  EXPECT_FALSE(fresh.Error);
  EXPECT_FALSE(fresh.Stage);
  // The one-shot result starts the other way round from a chunk: not ready until it is set.
  EXPECT_FALSE(FtsSearchResult{}.Ready);
}

TEST(FtsRecords, RoundTripWithNestedHitsAndTexts) {
  // The values go in by field order, so moving a field in the record changes what they mean here.
  // The window runs from 5 to 60, the marks are the two triples (6, 4, 0) and (20, 3, 1), and the
  // flags are 1 | 4 = 5.
  FtsHit hit{12, 3, 40, 1, 5, 60, {6, 4, 0, 20, 3, 1}, FtsHit::kClippedStart | FtsHit::kShortLine};
  FtsStreamChunk chunk;
  // The second hit covers the other end: a line with no known book, no marks and no flags.
  chunk.Results = {hit, FtsHit{13, 0, 0, 0, 0, 0, {}, 0}};
  // The first term is non-ASCII text of eight bytes, which must come back byte for byte.
  chunk.NewTerms = {"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", "b"};
  chunk.SnippetTexts = {FtsSnippetText{12, "<b>x</b>", "before", "after"}};
  chunk.Done = true;
  chunk.Stage = "fetch";
  EXPECT_EQ(MsgPack::De<FtsStreamChunk>(MsgPack::Ser(chunk)), chunk);

  FtsSearchResult result;
  result.Ready = true;
  result.Error = "FTS: failed";
  result.Results = {hit};
  result.Terms = {"a"};
  EXPECT_EQ(MsgPack::De<FtsSearchResult>(MsgPack::Ser(result)), result);

  // An empty map decodes to the defaults, a chunk's Ready included.
  EXPECT_EQ(MsgPack::De<FtsStreamChunk>(Bytes{0x80}), FtsStreamChunk{});
}

TEST(FtsRecords, ArgumentsKeepTheirDefaultsForMissingKeys) {
  // {"Query": "x"}: the distance and the context words keep 10 and 8, not 0.
  const Bytes only_query = {0x81, 0xa5, 'Q', 'u', 'e', 'r', 'y', 0xa1, 'x'};
  const auto search = MsgPack::De<FtsSearchArgs>(only_query);
  EXPECT_EQ(search.Query, "x");
  EXPECT_EQ(search.Cap, 0);
  EXPECT_EQ(search.MaxWordDistance, 10);
  EXPECT_FALSE(search.RequireOrdered);
  EXPECT_EQ(search.ContextWords, 8);
  // The same bytes serve both argument records, since keys are matched by name and each absent one
  // leaves its member's initial value.
  const auto stream = MsgPack::De<FtsSearchStreamArgs>(only_query);
  EXPECT_EQ(stream.MaxWordDistance, 10);
  EXPECT_EQ(stream.ContextWords, 8);
  EXPECT_EQ(stream.ResumeAfterLineId, 0);
  // Nil lists are no lists; a nil where an int is expected fails the record.
  const auto texts = MsgPack::De<FtsSnippetTextsArgs>(
      Bytes{0x82, 0xa7, 'L', 'i', 'n', 'e', 'I', 'd', 's', 0xc0, 0xac, 'S', 'h', 'o', 'r', 't', 'L', 'i', 'n', 'e', 'I',
            'd', 's', 0x91, 0x05});
  EXPECT_FALSE(texts.LineIds);
  // 0x91 0x05 is an array of one element, 5. The optional keeps a nil list apart from a list that
  // was sent.
  EXPECT_EQ(texts.ShortLineIds, std::vector<std::int32_t>{5});
  // Cap is a plain integer with no state for nil, so the whole record is refused instead of Cap
  // staying 0.
  EXPECT_ANY_THROW(MsgPack::De<FtsSearchArgs>(Bytes{0x81, 0xa3, 'C', 'a', 'p', 0xc0}));
}

}  // namespace
}  // namespace orv::schema
