/*
 * Exercises the guard that wraps a block renderer: when a window fails on damaged content, its
 * blocks are rendered one at a time, and a block that fails again is replaced by a placeholder.
 * Such failures reach subscribers as a path and block index, once per block and guard, while
 * errors that do not stem from content must pass to the caller. Scripted render and kind functions
 * let a test pick the failing block and its error. The last tests cover the two bookmark lookups,
 * including one over lists that are still growing.
 */
#include "viewer/core/word_document_block_render_guard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <system_error>

#include "base/cancel.h"
#include "base/errors.h"
#include "viewer/core/word_document_bookmarks.h"

namespace orv::viewer {
namespace {

using Guard = WordDocumentBlockRenderGuard;

// Collects reported failures through a callback that holds this object's address, so a log must
// stay where it was built.
struct FailureLog {
  std::vector<std::pair<std::string, std::int32_t>> events;
  // Must stay declared below events: members are built in order and destroyed in reverse, so the
  // list exists for as long as the subscription that appends to it.
  Guard::Subscription subscription = Guard::SubscribeBlockRenderFailed(
      [this](const std::string& path, std::int32_t block, const std::exception_ptr& error) {
        events.emplace_back(path, block);
        EXPECT_TRUE(error);
      });
};

// Renders blocks as "<p>N</p>"; the blocks in `bad` throw `error` (when rendered in a window that holds them).
Guard::RenderFunction Renderer(std::vector<std::int32_t> bad, std::exception_ptr error, int* calls = nullptr) {
  // The list and the error are captured by value because the returned function outlives this call;
  // calls is a bare pointer, so the counter must outlive the function.
  return [bad, error, calls](std::int32_t start, std::int32_t count) {
    if (calls) ++*calls;
    std::vector<WordDocumentBlockHtml> out;
    // The index is 64-bit because start + count can pass the 32-bit maximum. Only the lower end is
    // clipped here: start -3 with count 5 gives blocks 0 and 1, while the document's end is left
    // to the guard.
    for (std::int64_t b = std::max(start, 0); b < std::int64_t(start) + count; ++b) {
      if (std::find(bad.begin(), bad.end(), b) != bad.end()) std::rethrow_exception(error);
      out.push_back({static_cast<std::int32_t>(b), WordDocumentBlockKind::Paragraph,
                     "<p>" + std::to_string(b) + "</p>", {}, false});
    }
    return out;
  };
}

// Both lookups ignore the index. They differ in the placeholder they lead to: a table becomes a
// paragraph, a content control keeps its kind.
const Guard::KindFunction kTables = [](std::int32_t) { return WordDocumentBlockKind::Table; };
const Guard::KindFunction kContentControls = [](std::int32_t) { return WordDocumentBlockKind::ContentControl; };

TEST(WordDocumentBlockRenderGuardTest, ReplacesOnlyTheFailingBlockAndReportsItOnce) {
  FailureLog log;
  Guard guard("/docs/a.docx");
  const auto render = Renderer({7}, std::make_exception_ptr(base::InvalidDataError("Zip: bad")));
  // The second pass meets the same failure again and must yield the same placeholder, but no
  // second event.
  for (int pass = 0; pass < 2; ++pass) {
    const auto blocks = guard.Render(0, 20, 100, render, kContentControls);
    ASSERT_EQ(blocks.size(), 20u);
    for (std::int32_t b = 0; b < 20; ++b) EXPECT_EQ(blocks[static_cast<std::size_t>(b)].BlockIndex, b);
    EXPECT_EQ(blocks[7].Html, Guard::kPlaceholderHtml);
    EXPECT_EQ(blocks[7].Kind, WordDocumentBlockKind::ContentControl);
    EXPECT_TRUE(blocks[7].Notes.empty());
    EXPECT_EQ(blocks[8].Html, "<p>8</p>");
  }
  ASSERT_EQ(log.events.size(), 1u);
  EXPECT_EQ(log.events[0], std::make_pair(std::string("/docs/a.docx"), 7));

  // Another document reports its own block 7.
  Guard other("/docs/b.docx");
  // What was already reported is remembered per guard, so the same index in a new guard raises the
  // second event.
  other.Render(7, 1, 100, render, kContentControls);
  EXPECT_EQ(log.events.size(), 2u);
  log.subscription.Reset();
  Guard third("/docs/c.docx");
  // A fresh guard has not reported block 7 yet, so only the ended subscription can explain why the
  // count stays at 2.
  third.Render(7, 1, 100, render, kContentControls);
  EXPECT_EQ(log.events.size(), 2u);
}

TEST(WordDocumentBlockRenderGuardTest, WindowsAndKinds) {
  Guard guard("/d");
  const auto bad = std::make_exception_ptr(base::EndOfDataError("Index varint truncated."));

  // A window of one failing block: exactly one placeholder; a table is shown as a paragraph.
  auto one = guard.Render(4, 1, 10, Renderer({4}, bad), kTables);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].BlockIndex, 4);
  EXPECT_EQ(one[0].Kind, WordDocumentBlockKind::Paragraph);

  // The fallback stays inside the known blocks and the window.
  int calls = 0;
  auto tail = guard.Render(95, 10, 100, Renderer({97}, bad, &calls), kTables);
  ASSERT_EQ(tail.size(), 5u);
  EXPECT_EQ(tail.front().BlockIndex, 95);
  EXPECT_EQ(tail.back().BlockIndex, 99);
  // One call for the whole window, then one for each of blocks 95 to 99; 100 to 104 are never
  // tried.
  EXPECT_EQ(calls, 1 + 5);
  auto head = guard.Render(-3, 5, 100, Renderer({0}, bad), kTables);
  // The window spans -3 to 1, of which only 0 and 1 exist. Block 0 becomes the placeholder, so
  // head[1] is block 1.
  ASSERT_EQ(head.size(), 2u);
  EXPECT_EQ(head[1].Html, "<p>1</p>");

  // Window ends are computed without wrapping.
  auto far = guard.Render(2147483600, 2147483647, 2147483647, Renderer({2147483600}, bad), kTables);
  // 2147483647 - 2147483600 = 47 blocks. The failing block comes first, so the attempt at the
  // whole window stops before it builds any output.
  EXPECT_EQ(far.size(), 47u);

  // A kind lookup that fails on content gives a paragraph; one that fails otherwise propagates.
  const Guard::KindFunction broken = [](std::int32_t) -> WordDocumentBlockKind { throw base::FormatError("x"); };
  EXPECT_EQ(guard.Placeholder(3, bad, broken).Kind, WordDocumentBlockKind::Paragraph);
  const Guard::KindFunction cancelled = [](std::int32_t) -> WordDocumentBlockKind {
    throw base::OperationCancelled();
  };
  // The error passed in is content in both cases; what decides here is the error the lookup itself
  // throws.
  EXPECT_THROW(guard.Placeholder(3, bad, cancelled), base::OperationCancelled);
}

TEST(WordDocumentBlockRenderGuardTest, ErrorsThatAreNotContentPropagate) {
  Guard guard("/d");
  EXPECT_THROW(guard.Render(0, 5, 10, Renderer({2}, std::make_exception_ptr(base::AccessDeniedError("no"))), kTables),
               base::AccessDeniedError);
  EXPECT_THROW(guard.Render(0, 5, 10, Renderer({2}, std::make_exception_ptr(base::OperationCancelled())), kTables),
               base::OperationCancelled);
  // The window fails on content, then one block fails otherwise while rendering alone.
  int calls = 0;
  const Guard::RenderFunction mixed = [&calls](std::int32_t start,
                                               std::int32_t count) -> std::vector<WordDocumentBlockHtml> {
    ++calls;
    // Fails for any window of several blocks, which forces the guard into rendering them singly.
    if (count > 1) throw base::InvalidDataError("damaged");
    if (start == 1) throw base::IoError("the disk is gone");
    return {{start, WordDocumentBlockKind::Paragraph, "<p></p>", {}, false}};
  };
  EXPECT_THROW(guard.Render(0, 5, 10, mixed, kTables), base::IoError);
  // The window, block 0 and block 1: the I/O error ends the fallback at once, so blocks 2 to 4 are
  // not attempted.
  EXPECT_EQ(calls, 3);
}

TEST(WordDocumentBlockRenderGuardTest, IsContentError) {
  // Pairs an error with the expected verdict. std::system_error derives from std::runtime_error,
  // and filesystem_error from system_error, so a test for runtime_error alone could not tell the
  // damaged-content rows from the I/O rows.
  struct Row {
    const char* name;
    std::exception_ptr error;
    bool content;
  } rows[] = {
      {"end of data", std::make_exception_ptr(base::EndOfDataError("truncated")), true},
      {"invalid data", std::make_exception_ptr(base::InvalidDataError("bad")), true},
      {"XML", std::make_exception_ptr(base::XmlError("bad")), true},
      {"format", std::make_exception_ptr(base::FormatError("bad")), true},
      {"index out of range", std::make_exception_ptr(base::IndexOutOfRangeError("bad")), true},
      {"argument out of range", std::make_exception_ptr(base::ArgumentOutOfRangeError("x", "bad")), true},
      {"overflow", std::make_exception_ptr(base::OverflowError("bad")), true},
      {"not supported", std::make_exception_ptr(base::NotSupportedError("bad")), true},
      {"invalid operation", std::make_exception_ptr(base::InvalidOperationError("bad")), true},
      {"a plain runtime error", std::make_exception_ptr(std::runtime_error("bad")), true},
      {"not a std::exception", std::make_exception_ptr(42), true},
      {"I/O", std::make_exception_ptr(base::IoError("bad")), false},
      {"file not found", std::make_exception_ptr(base::FileNotFoundError("bad")), false},
      {"EIO system error", std::make_exception_ptr(std::system_error(EIO, std::generic_category())), false},
      {"filesystem error",
       std::make_exception_ptr(std::filesystem::filesystem_error("x", std::make_error_code(std::errc::io_error))),
       false},
      {"access denied", std::make_exception_ptr(base::AccessDeniedError("bad")), false},
      {"cancelled", std::make_exception_ptr(base::OperationCancelled()), false},
      {"disposed", std::make_exception_ptr(base::ObjectDisposedError("bad")), false},
      {"out of memory", std::make_exception_ptr(std::bad_alloc()), false},
  };
  // The row's name is printed on a mismatch, since an exception_ptr shows nothing readable.
  for (const Row& r : rows) EXPECT_EQ(Guard::IsContentError(r.error), r.content) << r.name;
}

TEST(WordDocumentBookmarkTableTest, FirstOccurrenceWinsOrdinally) {
  // "a" is listed for blocks 1 and 3, and the lookup must keep 1.
  const WordDocumentBookmarkTable table({"a", "b", "a"}, {1, 2, 3});
  EXPECT_EQ(table.BlockOf("a"), 1);
  EXPECT_EQ(table.BlockOf("b"), 2);
  EXPECT_EQ(table.BlockOf("A"), std::nullopt);
  EXPECT_EQ(table.BlockOf(""), std::nullopt);
  const WordDocumentBookmarkTable copy = table;  // copies share the table
  EXPECT_EQ(copy.BlockOf("a"), 1);
  EXPECT_EQ(WordDocumentBookmarkTable::Empty().BlockOf("a"), std::nullopt);
  try {
    WordDocumentBookmarkTable({"a"}, {});
    FAIL();
  } catch (const base::ArgumentError& e) {
    EXPECT_STREQ(e.what(), "Bookmark names and blocks differ in length.");
  }
}

TEST(WordDocumentBookmarkScanLookupTest, AnswersOnlyBelowTheLimitAndFollowsTheLists) {
  std::vector<std::string> names = {"x", "mark"};
  std::vector<std::int32_t> blocks = {3, 12};
  WordDocumentBookmarkScanLookup lookup(names, blocks);
  // The limit is exclusive: block 12 is hidden at limit 12 and reported at 13. The hidden answer
  // must not lose the entry.
  EXPECT_EQ(lookup.Find("mark", 12), std::nullopt);
  EXPECT_EQ(lookup.Find("mark", 13), 12);
  names.push_back("late");
  names.push_back("x");
  blocks.push_back(20);  // "x" again has no block yet
  // Four names but three blocks: only the first three pairs are taken in, and the second "x" waits
  // for its block.
  EXPECT_EQ(lookup.Find("late", 21), 20);
  blocks.push_back(25);
  // The pair ("x", 25) is complete now, yet the earlier block 3 stays.
  EXPECT_EQ(lookup.Find("x", 100), 3);
}

}  // namespace
}  // namespace orv::viewer
