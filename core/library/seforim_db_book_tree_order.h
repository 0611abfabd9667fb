#pragma once
// Every book's position when the library tree is read top to bottom: within a category its base
// books first, then the books of its sub-categories, then its other books; custom entries (negative
// ids) after the library's own at every level; books without a reachable category after the tree.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace orv::library {

struct TreeOrderCategory {
  std::int32_t Id = 0;
  std::optional<std::int32_t> ParentId;
};

struct TreeOrderBook {
  std::int32_t Id = 0;
  std::int32_t CategoryId = 0;
  bool IsBaseBook = false;
};

struct SeforimDbBookTreeOrder {
  static std::unordered_map<std::int32_t, std::int32_t> Load(sqlite3* connection);
  static std::unordered_map<std::int32_t, std::int32_t> Compute(const std::vector<TreeOrderCategory>& categories,
                                                                 const std::vector<TreeOrderBook>& books);
  // Stable partition: entries with a non-negative id first, negative ids after, each keeping its order.
  template <class T, class IdOf>
  static void StableSortByCustomLast(std::vector<T>& list, IdOf id_of) {
    std::vector<T> custom;
    std::vector<T> own;
    for (auto& e : list) (id_of(e) < 0 ? custom : own).push_back(std::move(e));
    list = std::move(own);
    for (auto& e : custom) list.push_back(std::move(e));
  }
};

}  // namespace orv::library
