/*
 * Builds the database description that the table-of-contents and link tests query. It starts from
 * the standard builder and appends categories, books, lines, connection types and links, while the
 * contents entries, alternative contents, anchors and suppressed sides are assigned whole,
 * replacing what the builder held. Rows refer to each other by plain ids, so a changed line or
 * entry id must be followed through the later tables.
 */
#include "testing/toc_link_fixture.h"

namespace orv::testing {

using namespace toc_link_fixture;

SeforimDbBuilder TocLinkFixture::Build(SeforimDbVariant variant) {
  SeforimDbBuilder b = SeforimDbBuilder::Standard(variant);
  // Corpus 1 (מקרא) → 2 (חומשים) → 20 (level 2) → 21 holds the base books; 20 → 22 → 23 holds the
  // commentaries two levels below 20. Category 24 lies in the other corpus (4).
  b.Categories.push_back({20, 2, "תורה", 2, 1});
  b.Categories.push_back({21, 20, "ספרי הבריאה", 3, 1});
  b.Categories.push_back({22, 20, "מפרשים", 3, 2});
  b.Categories.push_back({23, 22, "פירושי הבריאה", 4, 1});
  b.Categories.push_back({24, 4, "דרשות", 1, 1});

  auto book = [&](std::int32_t id, std::int32_t category, const std::string& title, std::int32_t order, bool base) {
    FixtureBook fb;
    fb.Id = id;
    fb.CategoryId = category;
    fb.Title = title;
    fb.OrderIndex = order;
    fb.IsBaseBook = base;
    b.Books.push_back(std::move(fb));
  };
  book(kCreation, 21, "ספר הבריאה", 20, true);
  book(kCommentary, 23, "פירוש הבריאה", 21, false);
  book(kSuperCommentary, 23, "ביאור על הפירוש", 22, false);
  book(kNotes, 22, "הערות על הבריאה", 1, false);  // first by orderIndex, yet not a base book
  book(kSermons, 24, "דרשות הבריאה", 24, false);
  // Order 19 puts this base book ahead of kCreation, which has 20 in the same category.
  book(kCompanion, 21, "ספר הלוויה", 19, true);

  auto line = [&](std::int32_t id, std::int32_t book_id, std::int32_t index, const std::string& text) {
    b.Lines.push_back({id, book_id, index, text, std::nullopt, LineEncoding::Zstd, index % 3, std::nullopt});
  };
  // Ids run from 1001 to 1009 and from 1101 to 1104, while the line index starts at 0 in each
  // book.
  for (int i = 0; i < 9; ++i) line(1001 + i, kCreation, i, "שורת הבריאה " + std::to_string(i));
  for (int i = 0; i < 4; ++i) line(1101 + i, kCommentary, i, "פירוש " + std::to_string(i));
  line(1201, kSuperCommentary, 0, "ביאור א");
  line(1202, kSuperCommentary, 1, "ביאור ב");
  line(1301, kNotes, 0, "הערה");
  line(1401, kSermons, 0, "דרשה א");
  line(1402, kSermons, 1, "דרשה ב");
  line(1501, kCompanion, 0, "לוויה");

  b.ConnectionTypes.insert(b.ConnectionTypes.end(), {{kSuperCommentaryType, "SUPER_COMMENTARY"},
                                                      {kMidrashType, "MIDRASH"},
                                                      {kParshanutType, "PARSHANUT"},
                                                      {kDiburType, "DIBUR_HAMATCHIL"},
                                                      {kQuotationType, "QUOTATION"}});

  // Some titles test literal matching: as LIKE patterns, "50%" and "5_0" would also match "500",
  // and "a\b" with a backslash escape would match "ab". kCycleA and kCycleB are each other's
  // parent, so a walk upwards never reaches a root. Other entries lack a title, or a level and a
  // line.
  b.TocEntries = {
      {kRoot, kCreation, std::nullopt, 0, 1001, 1, "ספר הבריאה"},
      {kChapterOne, kCreation, kRoot, 1, 1001, 1, "פרק א"},
      {kFirstPart, kCreation, kChapterOne, 2, 1001, 0, "חלק ראשון"},
      {kPercent, kCreation, kChapterOne, 2, 1003, 0, "חלק 50%"},
      {kUnderscore, kCreation, kChapterOne, 2, 1004, 0, "חלק 5_0"},
      {kChapterTwo, kCreation, kRoot, 1, 1005, 1, "פרק ב"},
      {kBackslash, kCreation, kChapterTwo, 2, 1006, 0, "a\\b path"},
      {kAb, kCreation, kChapterTwo, 2, 1006, 0, "ab"},
      {kFiveHundred, kCreation, kChapterTwo, 2, 1007, 0, "חלק 500"},
      {kCyrillic, kCreation, kRoot, 1, 1008, 0, "Пролог"},
      {kUntitled, kCreation, kRoot, 1, 1008, 0, std::nullopt},
      {kNoLine, kCreation, kRoot, std::nullopt, std::nullopt, std::nullopt, "נספח"},
      {kCycleA, kCreation, kCycleB, 1, 1009, 0, "מעגל א"},
      {kCycleB, kCreation, kCycleA, 1, 1009, 0, "מעגל ב"},
      {80, kCommentary, std::nullopt, 0, 1101, 0, "פרק א"},
  };
  b.LineToc = {{1001, kFirstPart}, {1002, kFirstPart}, {1003, kPercent},     {1004, kUnderscore},
               {1005, kChapterTwo}, {1006, kBackslash}, {1006, kAb},         {1007, kFiveHundred},
               {1008, kRoot},       {1009, kCycleA},    {1101, 80}};
  b.AltTocStructures = {{1, kCreation, "parashot", "Parashot", "פרשיות"},
                        {2, kCreation, std::nullopt, std::nullopt, "ללא"}};
  // Entry 3 has no line, and its title is also that of kChapterOne and of the commentary's entry
  // 80.
  b.AltTocEntries = {{1, 1, std::nullopt, 0, 1001, 1, "פרשה א"},
                     {2, 1, 1, 1, 1002, 0, "עלייה א"},
                     {3, 2, std::nullopt, 0, std::nullopt, 0, "פרק א"}};

  // Most links leave out the last two values, and so have no target index and a declared value of
  // 0.
  auto link = [&](std::int32_t id, std::int32_t source_book, std::int32_t source_line, std::int32_t target_book,
                  std::int32_t target_line, std::int32_t type, std::optional<std::int32_t> target_index = std::nullopt,
                  std::int32_t declared = 0) {
    b.Links.push_back({id, source_book, source_line, target_book, target_line, type, target_index, declared});
  };
  // Outgoing from the base book.
  link(1, kCreation, 1001, kCommentary, 1101, 1);
  // Links 1 and 2 share a source line, and links 2 and 3 share a target line, so counting lines
  // differs from counting links.
  link(2, kCreation, 1001, kCommentary, 1102, 1);
  link(3, kCreation, 1002, kCommentary, 1102, 1);
  // Differs from link 3 only in its id.
  link(4, kCreation, 1002, kCommentary, 1102, 1);  // the same link again
  link(5, kCreation, 1003, kSuperCommentary, 1201, kSuperCommentaryType);
  link(6, kCreation, 1001, kSermons, 1401, kQuotationType);  // hidden on side 0
  link(7, kCreation, 1005, kCommentary, 1103, 1);
  link(8, kCreation, 1007, kCommentary, 1104, 1);
  link(9, kCreation, 1003, kNotes, 1301, 3);
  link(21, kCreation, 1004, kSuperCommentary, 1202, 2);
  link(22, kCreation, 1006, kCommentary, 1101, 3);
  link(23, kCreation, 1006, kCommentary, 1104, 1);
  // The commentary's lines end at 1104; this is also the one link with a target index.
  link(24, kCreation, 1006, kCommentary, 9999, 1, 7);  // its target line is missing
  // Incoming into the base book.
  link(10, kSermons, 1401, kCreation, 1001, kQuotationType);
  link(11, kSermons, 1402, kCreation, 1001, kMidrashType);
  link(12, kNotes, 1301, kCreation, 1002, kDiburType);
  // Both ends lie in kCreation, so it counts as outgoing and as incoming.
  link(13, kCreation, 1003, kCreation, 1001, 3);  // within the book
  link(14, kNotes, 1301, kCreation, 1003, 3);     // hidden on side 1
  link(15, kCompanion, 1501, kCreation, 1004, 3);
  // Into the commentary, for its base texts.
  link(16, kCompanion, 1501, kCommentary, 1101, 1, std::nullopt, 2);  // declared
  link(17, kSermons, 1401, kCommentary, 1103, 1);                     // another corpus
  link(18, standard_fixture::kBookMountains, 401, kCommentary, 1104, 1);
  // Runs from the commentary to the base book, the reverse of links 1 to 4.
  link(19, kCommentary, 1101, kCreation, 1005, 1);  // into a base text, undeclared
  link(20, kNotes, 1301, kCommentary, 1101, 1);
  // Link 2 has an anchor on each side, the first without an end or text. The anchor of link 7
  // starts and ends at 3, and the second one of link 1 is listed last though it starts earlier, so
  // row order is not position order.
  b.LinkAnchors = {{1, 0, 5, 9, "אור"}, {2, 0, 0, std::nullopt, std::nullopt}, {2, 1, 4, 6, "צד"},
                   {7, 0, 3, 3, "נקודה"}, {1, 0, 1, 2, "ראש"}};
  // Pairs of link id and side, matching the links marked as hidden above; the other side of each
  // stays visible.
  b.SuppressedSides = {{6, 0}, {14, 1}};
  return b;
}

}  // namespace orv::testing
