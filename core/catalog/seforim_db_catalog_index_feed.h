#pragma once
// The catalog feed over a seforim database: one pooled read connection for one build, the loaders of
// books, categories, first lines and alternative structures, and the streamed table-of-contents rows.
#include <memory>
#include <optional>
#include <string>

#include "core/catalog/catalog_index_feed.h"
#include "core/library/seforim_db_schema.h"
#include "core/library/sqlite_connection_factory.h"

namespace orv::library {
class SeforimDbLineContentCodec;
}

namespace orv::catalog {

class SeforimDbCatalogIndexFeed : public CatalogIndexFeed {
 public:
  explicit SeforimDbCatalogIndexFeed(const std::string& db_path);
  ~SeforimDbCatalogIndexFeed() override;

  std::vector<CatalogCategory> LoadCategories() override;
  std::vector<CatalogBook> LoadBooks() override;
  std::unordered_map<std::int32_t, CatalogFirstLine> LoadFirstLines() override;
  std::unordered_map<std::int32_t, std::int32_t> LoadTreeOrder() override;
  std::unordered_map<std::int32_t, CatalogAltStructure> LoadAltStructures() override;
  void StreamTocRowsByBook(const std::function<bool(TocGroup&)>& visit) override;
  void StreamAltTocRowsByStructure(const std::function<bool(TocGroup&)>& visit) override;
  std::vector<TocRow> LoadTocRowsForBook(std::int32_t book_id) override;
  void ForEachBookLine(std::int32_t book_id,
                       const std::function<void(std::int32_t, const std::u16string&)>& visit) override;

  static CatalogIndexFeedFactory Factory(std::string db_path);

 private:
  library::SqliteConnection connection_;
  // Probed and created on the first Bible book.
  std::optional<library::SeforimDbSchema> schema_;
  std::shared_ptr<library::SeforimDbLineContentCodec> codec_;
};

}  // namespace orv::catalog
