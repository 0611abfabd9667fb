#pragma once
// The standard library with tables of contents, alternative structures and links added: a base book
// with a root entry titled like the book, its commentaries placed by the category tree, a quoting
// book of another corpus, hidden link sides, anchors, and a damaged cycle of parent entries.
#include "testing/seforim_db_builder.h"

namespace orv::testing {

struct TocLinkFixture {
  static SeforimDbBuilder Build(SeforimDbVariant variant);
};

namespace toc_link_fixture {
// Books.
inline constexpr std::int32_t kCreation = 10;          // base book; lines 1001..1009 at indexes 0..8
inline constexpr std::int32_t kCommentary = 11;        // catalogue commentary on kCreation; lines 1101..1104
inline constexpr std::int32_t kSuperCommentary = 12;   // catalogue commentary too; lines 1201, 1202
inline constexpr std::int32_t kNotes = 13;             // one level too high for the catalogue; line 1301
inline constexpr std::int32_t kSermons = 14;           // another corpus; lines 1401, 1402
inline constexpr std::int32_t kCompanion = 15;         // base book beside kCreation; line 1501
// Connection types beside the standard COMMENTARY 1, TARGUM 2, REFERENCE 3.
inline constexpr std::int32_t kSuperCommentaryType = 4, kMidrashType = 5, kParshanutType = 6, kDiburType = 7,
                              kQuotationType = 8;
// Table-of-contents entries of kCreation.
inline constexpr std::int32_t kRoot = 50;       // titled like the book; line 1008 is filed under it
inline constexpr std::int32_t kChapterOne = 51;
inline constexpr std::int32_t kFirstPart = 52;  // three levels deep; lines 1001, 1002
inline constexpr std::int32_t kPercent = 53;    // "חלק 50%"; line 1003
inline constexpr std::int32_t kUnderscore = 54; // "חלק 5_0"; line 1004
inline constexpr std::int32_t kChapterTwo = 55; // line 1005
inline constexpr std::int32_t kBackslash = 56;  // "a\b path"; line 1006 (also filed under kAb)
inline constexpr std::int32_t kAb = 57;         // "ab"
inline constexpr std::int32_t kFiveHundred = 58;  // "חלק 500"; line 1007
inline constexpr std::int32_t kCyrillic = 59;
inline constexpr std::int32_t kUntitled = 60;   // no title row
inline constexpr std::int32_t kNoLine = 61;     // names no line; NULL level and hasChildren
inline constexpr std::int32_t kCycleA = 70, kCycleB = 71;  // each the other's parent; line 1009
}  // namespace toc_link_fixture

}  // namespace orv::testing
