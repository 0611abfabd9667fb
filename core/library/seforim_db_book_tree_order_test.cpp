#include "core/library/seforim_db_book_tree_order.h"

#include <gtest/gtest.h>

namespace orv::library {
namespace {

using Positions = std::unordered_map<std::int32_t, std::int32_t>;

TEST(BookTreeOrder, BaseBooksThenSubCategoriesThenOtherBooksCustomLast) {
  // Root 1 with children 3, -5 (custom), 9; root 2; category 7 names a missing parent (a root too).
  const std::vector<TreeOrderCategory> categories = {
      {1, std::nullopt}, {-5, 1}, {3, 1}, {9, 1}, {2, std::nullopt}, {7, 404}, {20, 21}, {21, 20}};
  const std::vector<TreeOrderBook> books = {
      {100, 1, false},  // category 1's other book
      {-2, 1, false},   // custom: after 100
      {101, 1, true},   // base book of 1: first
      {-3, 1, true},    // custom base book: after 101, before sub-categories
      {300, 3, false}, {500, -5, false}, {900, 9, true}, {200, 2, false}, {700, 7, false},
      {800, 404, false},  // orphan
      {801, 55, false},   // orphan
      {2000, 20, false},  // inside a cycle: never placed
  };
  const Positions p = SeforimDbBookTreeOrder::Compute(categories, books);
  // Expected reading order: 101, -3, [3] 300, [9] 900, [-5] 500, 100, -2, [2] 200, [7] 700, orphans 800, 801.
  const std::vector<std::int32_t> order = {101, -3, 300, 900, 500, 100, -2, 200, 700, 800, 801};
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(p.at(order[i]), static_cast<std::int32_t>(i)) << order[i];
  EXPECT_EQ(p.count(2000), 0u);
  EXPECT_EQ(p.size(), order.size());
}

TEST(BookTreeOrder, EmptyInputAndStablePartition) {
  EXPECT_TRUE(SeforimDbBookTreeOrder::Compute({}, {}).empty());
  std::vector<int> v = {3, -1, 9, -5, 2};
  SeforimDbBookTreeOrder::StableSortByCustomLast(v, [](int x) { return x; });
  EXPECT_EQ(v, (std::vector<int>{3, 9, 2, -1, -5}));
}

TEST(BookTreeOrder, DeepTreesDoNotExhaustTheStack) {
  std::vector<TreeOrderCategory> categories = {{0, std::nullopt}};
  for (int i = 1; i < 200000; ++i) categories.push_back({i, i - 1});
  const std::vector<TreeOrderBook> books = {{1, 199999, false}, {2, 0, false}};
  const Positions p = SeforimDbBookTreeOrder::Compute(categories, books);
  EXPECT_EQ(p.at(1), 0);
  EXPECT_EQ(p.at(2), 1);
}

}  // namespace
}  // namespace orv::library
