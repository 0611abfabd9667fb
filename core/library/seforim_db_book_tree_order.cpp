/*
 * Numbers books in reading order from a category tree held in SQLite. Load reads categories and
 * books into plain vectors, adapting its queries to the columns present, and Compute does the
 * numbering without touching the database. Row order matters throughout, since siblings keep it
 * apart from custom entries moving last.
 */
#include "core/library/seforim_db_book_tree_order.h"

#include "core/library/seforim_db_schema.h"
#include "core/library/seforim_db_sql_strings.h"
#include "core/library/sqlite_statement.h"

namespace orv::library {

std::unordered_map<std::int32_t, std::int32_t> SeforimDbBookTreeOrder::Load(sqlite3* connection) {
  const bool has_order = SeforimDbSchema::ColumnExists(connection, "category", "orderIndex");
  const bool has_base = SeforimDbSchema::ColumnExists(connection, "book", "isBaseBook");
  const bool has_dependence = SeforimDbSchema::ColumnExists(connection, "book", "dependenceType");

  std::vector<TreeOrderCategory> categories;
  {
    // Within a level, negative orderIndex values come after the others; Compute keeps this order
    // among siblings.
    SqliteStatement st(connection, has_order ? "SELECT id, parentId, title FROM category ORDER BY level, CASE WHEN "
                                               "orderIndex < 0 THEN 1 ELSE 0 END, orderIndex"
                                             : "SELECT id, parentId, title FROM category ORDER BY level");
    while (st.Step()) categories.push_back({st.IntOr0(0), st.OptionalInt(1)});
  }
  std::vector<TreeOrderBook> books;
  {
    // Column 4 is the base-book flag, and NULL counts as not base.
    SqliteStatement st(connection, SeforimDbSqlStrings::CatalogIndexBooks(has_base, has_dependence));
    while (st.Step()) books.push_back({st.IntOr0(0), st.IntOr0(1), !st.IsNull(4) && st.Int64(4) != 0});
  }
  return Compute(categories, books);
}

std::unordered_map<std::int32_t, std::int32_t> SeforimDbBookTreeOrder::Compute(
    const std::vector<TreeOrderCategory>& categories, const std::vector<TreeOrderBook>& books) {
  struct Node {
    std::vector<std::int32_t> children;  // category ids
    std::vector<TreeOrderBook> books;
  };
  std::unordered_map<std::int32_t, Node> nodes;
  for (const auto& c : categories) nodes[c.Id];  // a later duplicate id shares the entry
  std::vector<std::int32_t> roots;
  // Every node exists by now, so a child listed before its parent still links. Categories whose
  // parents form a closed loop hang under no root, so their books get no position.
  for (const auto& c : categories) {
    if (c.ParentId && nodes.count(*c.ParentId)) {
      nodes[*c.ParentId].children.push_back(c.Id);
    } else {
      roots.push_back(c.Id);
    }
  }
  std::vector<TreeOrderBook> orphans;
  for (const auto& b : books) {
    auto it = nodes.find(b.CategoryId);
    if (it != nodes.end()) {
      it->second.books.push_back(b);
    } else {
      orphans.push_back(b);
    }
  }
  auto id = [](std::int32_t v) { return v; };
  for (auto& [cid, node] : nodes) {
    StableSortByCustomLast(node.children, id);
    StableSortByCustomLast(node.books, [](const TreeOrderBook& b) { return b.Id; });
  }
  StableSortByCustomLast(roots, id);

  std::unordered_map<std::int32_t, std::int32_t> positions;
  std::int32_t next = 0;
  // Iterative depth-first walk (deep trees must not exhaust the stack); each frame is a category and
  // the index of its next child. A category reached twice (a duplicate id) is walked each time.
  struct Frame {
    std::int32_t category;
    std::size_t next_child;
  };
  std::vector<Frame> stack;
  for (std::int32_t root : roots) {
    stack.push_back({root, 0});
    // Base books are numbered on entering a category, the others on leaving it. With base book
    // 101, other book 100 and a child category holding 300, the result is 101→0, 300→1, 100→2.
    for (const auto& b : nodes[root].books) {
      if (b.IsBaseBook) positions[b.Id] = next++;
    }
    while (!stack.empty()) {
      Frame& top = stack.back();
      Node& node = nodes[top.category];
      if (top.next_child < node.children.size()) {
        // The index advances before the push below, which may reallocate the stack and leave `top`
        // dangling.
        const std::int32_t child = node.children[top.next_child++];
        if (stack.size() > nodes.size()) continue;  // a cycle through duplicates: never walk it twice
        stack.push_back({child, 0});
        for (const auto& b : nodes[child].books) {
          if (b.IsBaseBook) positions[b.Id] = next++;
        }
        continue;
      }
      // Children are done. The check skips base books numbered on entry and keeps positions given
      // by an earlier walk of the same category.
      for (const auto& b : node.books) {
        if (!positions.count(b.Id)) positions[b.Id] = next++;
      }
      stack.pop_back();
    }
  }
  // Numbering continues after the tree, in input order; negative ids are not moved last here.
  for (const auto& b : orphans) positions[b.Id] = next++;
  return positions;
}

}  // namespace orv::library
