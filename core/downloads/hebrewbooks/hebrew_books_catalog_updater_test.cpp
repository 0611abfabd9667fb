/*
 * Runs the catalogue walk against a local TLS server and a catalogue file in a temporary
 * directory, with a manual clock in place of the system's. A test writes the catalogue through the
 * fixture, adds routes for the ids that should answer with a page or an error, and leaves the
 * other ids to count as misses. The outcome is then checked from three sides: the returned result,
 * the catalogue's own queries and the request heads the server recorded. The last test reads page
 * markup directly and needs none of this.
 */
#include "core/downloads/hebrewbooks/hebrew_books_catalog_updater.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "base/cancel.h"
#include "base/errors.h"
#include "base/utc_stamp.h"
#include "core/downloads/hebrewbooks/hebrew_books_page.h"
#include "testing/hebrew_books_catalog_fixture.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"
#include "testing/tls_feed_server.h"

namespace orv::downloads {
namespace {

using schema::HebrewBooksCatalogUpdateSkip;
using namespace std::chrono_literals;

testing::FeedResponse Page(const std::string& html) { return {.status = 200, .body = html, .content_type = "text/html"}; }

testing::FeedResponse Status(int status) {
  testing::FeedResponse r;
  r.status = status;
  return r;
}

class CatalogUpdaterTest : public ::testing::Test {
 protected:
  // With std::nullopt the catalogue holds no record of an earlier walk, so a walk is due.
  void Write(std::optional<std::string> stamp) {
    auto f = testing::HebrewBooksCatalogFixture::Standard();
    f.LastScrapeDate = std::move(stamp);
    f.Write(path_);
  }
  // Zero pacing lets a walk over 1500 ids run without waiting on the manual clock, which does not
  // move by itself.
  HebrewBooksCatalogUpdater Updater(int misses = 1500, std::chrono::milliseconds pacing = 0ms) {
    HebrewBooksCatalogUpdaterOptions o;
    // The address ends in a slash here, yet the walk below must ask for "/1001" with a single one.
    o.site_base_url = feed_.BaseUrl() + "/";
    o.ca_file = feed_.CaFile();
    o.clock = clock_;
    o.pacing = pacing;
    o.misses_to_end = misses;
    return HebrewBooksCatalogUpdater(http_, queries_, o);
  }
  // Members are built in this order and destroyed in reverse: feed_ and path_ need dir_ first, and
  // the directory outlives the server.
  testing::TempDir dir_;
  testing::TlsFeedServer feed_{dir_.path()};
  std::filesystem::path path_ = dir_ / "HebrewBooks" / "HebrewBooksCatalog.db";
  std::shared_ptr<testing::ManualClock> clock_ = std::make_shared<testing::ManualClock>();
  std::shared_ptr<const platform::HttpClient> http_ = std::make_shared<const platform::HttpClient>();
  // Built from the path before a test has written the file. The updater shares this object, so
  // what a walk stores is read back through it.
  std::shared_ptr<const HebrewBooksCatalogDbQueries> queries_ =
      std::make_shared<const HebrewBooksCatalogDbQueries>(path_.string());
};

TEST_F(CatalogUpdaterTest, DueAfterNinetyDaysOrWithoutAReadableStamp) {
  const auto now = clock_->UtcNow();
  struct Case {
    std::optional<std::string> stamp;
    bool due;
  };
  // The limit is inclusive: 89 days is not due, exactly 90 days is. Text that does not read as a
  // time counts as no stamp.
  for (const auto& c : std::vector<Case>{{testing::HebrewBooksCatalogFixture::StampAgo(now, 24h * 89), false},
                                         {testing::HebrewBooksCatalogFixture::StampAgo(now, 24h * 90), true},
                                         {"2026-02-28T09:00:00", false},  // no zone: UTC, a day old
                                         {"last spring", true},
                                         {"  ", true},
                                         {std::nullopt, true}}) {
    Write(c.stamp);
    // With a limit of one miss, a walk started by mistake would end after a single empty id.
    auto updater = Updater(1);
    EXPECT_EQ(updater.IsDue(), c.due) << c.stamp.value_or("(none)");
    if (!c.due) {
      const auto r = updater.UpdateIfDueAsync({});
      EXPECT_FALSE(r.Ran);
      EXPECT_EQ(r.SkipReason, HebrewBooksCatalogUpdateSkip::NotDueYet);
    }
  }
  // Neither IsDue nor a call that is not due may contact the site.
  EXPECT_TRUE(feed_.RequestHeads().empty());
}

TEST_F(CatalogUpdaterTest, ARangeWithoutPagesIsWalkedToTheEndAndStamped) {
  Write(std::nullopt);
  // Moves the clock away from its starting time, so the stamp compared below must come from the
  // clock as it stands during the walk.
  clock_->Advance(5min);
  const auto r = Updater().UpdateIfDueAsync({});
  EXPECT_TRUE(r.Ran);
  EXPECT_EQ(r.SkipReason, HebrewBooksCatalogUpdateSkip::None);
  EXPECT_EQ(r.BooksAdded, 0);
  // The first request is for 1001, so the highest known id is 1000 and the 1500th miss in a row is
  // id 2500.
  EXPECT_EQ(r.LastIdChecked, testing::hb_catalog_fixture::kMaxId + 1500);
  EXPECT_TRUE(r.FetchFailures->empty());
  EXPECT_FALSE(r.Error.has_value());
  const auto heads = feed_.RequestHeads();
  ASSERT_EQ(heads.size(), 1500u);
  EXPECT_EQ(heads.front().rfind("GET /1001 ", 0), 0u) << heads.front();
  EXPECT_EQ(queries_->ReadMetadata("last_scrape_date"), base::FormatUtcStamp(clock_->UtcNow()));
}

TEST_F(CatalogUpdaterTest, BooksAreTakenFromTheirPages) {
  Write(std::nullopt);
  testing::HebrewBookPage first;
  first.Title = "ספר\nהישר";
  first.Author = " רבי &lt;תם&gt; ";  // the page writer escapes it once more: the page holds "&amp;lt;"
  first.Place = "ווילנא";
  first.Date = "תרמ״ו";
  first.Pages = "240";
  first.Tags = {"הלכה", " ", "מוסר"};
  feed_.Route("/1001", Page(first.Html()));
  // An empty page does not end the walk at once; it counts as one miss, and the book at 1003
  // starts the count again.
  feed_.Route("/1002", Page(testing::HebrewBookPage{"", " ", "", "", "", {}}.Html()));  // all six empty: a miss
  testing::HebrewBookPage odd;
  odd.Title = "ספר בלי דפים";
  // A page count in Hebrew letters is not a number: the book is still added, without a count.
  odd.Pages = "כ״ד";
  feed_.Route("/1003", Page(odd.Html()));
  feed_.Route("/1004", Page("<html><body><p>not a book"));

  const auto r = Updater(3).UpdateAsync({});
  EXPECT_EQ(r.BooksAdded, 2);
  // 1004 has a page but no book, 1005 and 1006 have no route: three misses in a row, the limit
  // given above.
  EXPECT_EQ(r.LastIdChecked, 1006);
  EXPECT_EQ(queries_->MaxBookId(), 1003);
  const auto found = queries_->Search("הישר", std::nullopt, 0);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Title, std::optional<std::string>("ספר הישר"));
  // Entities are decoded once and the outer blanks trimmed, so the "&lt;" left over is part of the
  // stored text.
  EXPECT_EQ(found[0].Author, std::optional<std::string>("רבי &lt;תם&gt;"));
  EXPECT_EQ(found[0].PrintingPlace, std::optional<std::string>("ווילנא"));
  EXPECT_EQ(found[0].Pages, 240);
  // The blank tag between the two is dropped before they are joined with ";".
  EXPECT_EQ(found[0].Categories, std::optional<std::string>("הלכה;מוסר"));
  const auto no_pages = queries_->Search("דפים", std::nullopt, 0);
  ASSERT_EQ(no_pages.size(), 1u);
  EXPECT_FALSE(no_pages[0].Pages.has_value());
  EXPECT_TRUE(queries_->Search("הלכה", std::nullopt, 0).size() == 1);
}

TEST_F(CatalogUpdaterTest, FiveFailuresSinceTheLastBookStopTheWalkUnstamped) {
  Write(std::nullopt);
  // 1001 and 1002 fail, the book at 1003 resets the count, and 1004 to 1008 are the five failures
  // that stop the walk.
  for (int id : {1001, 1002, 1004, 1005, 1006, 1007, 1008}) feed_.Route("/" + std::to_string(id), Status(500));
  testing::HebrewBookPage book;
  book.Title = "ספר";
  feed_.Route("/1003", Page(book.Html()));
  const auto r = Updater().UpdateAsync({});
  EXPECT_TRUE(r.Ran);
  EXPECT_EQ(r.SkipReason, HebrewBooksCatalogUpdateSkip::NoConnection);
  EXPECT_EQ(r.BooksAdded, 1);
  EXPECT_EQ(r.LastIdChecked, 1008);
  // The list keeps the two failures from before the book as well, although they no longer count
  // towards the limit.
  EXPECT_EQ(*r.FetchFailures, (std::vector<std::int32_t>{1001, 1002, 1004, 1005, 1006, 1007, 1008}));
  // Without a stamp the next call still finds the walk due.
  EXPECT_FALSE(queries_->ReadMetadata("last_scrape_date").has_value());
  // Eight ids, eight requests: a failed id is not asked for again within the walk.
  EXPECT_EQ(feed_.RequestHeads().size(), 8u);
}

TEST_F(CatalogUpdaterTest, OneWalkAtATimeAndTheCallersCancelPropagates) {
  Write(std::nullopt);
  // Nobody advances the clock in this test, so the one-second pause holds the walk after its first
  // id until it is cancelled.
  auto updater = Updater(1500, 1000ms);
  std::stop_source stop;
  std::exception_ptr thrown;
  std::thread walk([&] {
    try {
      updater.UpdateAsync(stop.get_token());
    } catch (...) {
      // An exception leaving a thread's function would terminate the process, so it is carried
      // over to the main thread and rethrown there.
      thrown = std::current_exception();
    }
  });
  ASSERT_TRUE(clock_->WaitForSleeper(1s));  // the pause after the first id
  // No stamp is recorded, so this NotDueYet comes from the walk already running and not from the
  // date.
  const auto second = updater.UpdateIfDueAsync({});
  EXPECT_FALSE(second.Ran);
  EXPECT_EQ(second.SkipReason, HebrewBooksCatalogUpdateSkip::NotDueYet);
  // The stop must come before the join, as the paused walk has nothing else to wake it.
  stop.request_stop();
  walk.join();
  ASSERT_TRUE(thrown);
  EXPECT_THROW(std::rethrow_exception(thrown), base::OperationCancelled);
  EXPECT_EQ(feed_.RequestHeads().size(), 1u);
}

TEST_F(CatalogUpdaterTest, MissingOrReadOnlyCatalogueSkips) {
  // Nothing has been written yet, so there is no catalogue file at the path.
  auto missing = Updater().UpdateAsync({});
  EXPECT_FALSE(missing.Ran);
  EXPECT_EQ(missing.SkipReason, HebrewBooksCatalogUpdateSkip::CatalogMissing);
  Write(std::nullopt);
  // Root is not bound by permission bits, so the read-only case proves something only for other
  // users.
  if (geteuid() != 0) {
    std::filesystem::permissions(path_.parent_path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const auto r = Updater().UpdateAsync({});
    // Restored before the checks, since entries of a directory without write permission cannot be
    // removed at cleanup.
    std::filesystem::permissions(path_.parent_path(), std::filesystem::perms::owner_all);
    EXPECT_FALSE(r.Ran);
    EXPECT_EQ(r.SkipReason, HebrewBooksCatalogUpdateSkip::CatalogNotWritable);
  }
  EXPECT_TRUE(feed_.RequestHeads().empty());
  EXPECT_THROW((void)HebrewBooksCatalogUpdater(nullptr, queries_), base::ArgumentError);
}

TEST(HebrewBookPageReader, TagsInDocumentOrderEachNodeOnce) {
  // A class that merely contains "tag", such as "xtagx", is taken; "other" is not, nor is a tag
  // outside the named element.
  const HebrewBookPageDocument page(
      "<div id='cpMstr_pnltag'><span class='tag'>א</span><b class='tags'><span class='tag'>ב</span> </b>"
      "<i class='xtagx'>ג</i><span class='other'>ד</span></div>"
      "<span id='cpMstr_lblHebAuth'>line\none&nbsp;</span><span id=x class='tag'>outside</span>");
  // The span of class "tag" matches both alternatives and is listed once; the "tags" node holds "ב" itself.
  EXPECT_EQ(page.TagText("cpMstr_pnltag"), "א;ב;ב;ג");
  // The line break becomes a space and the trailing no-break space is trimmed.
  EXPECT_EQ(page.ElementText("cpMstr_lblHebAuth"), "line one");
  EXPECT_EQ(page.ElementText("missing"), "");
  EXPECT_EQ(page.TagText("cpMstr_lblHebAuth"), "");
  EXPECT_FALSE(ReadHebrewBookPage(5, "").has_value());
  EXPECT_FALSE(ReadHebrewBookPage(5, "\x00\xff<<<").has_value());
}

}  // namespace
}  // namespace orv::downloads
