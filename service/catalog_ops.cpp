/*
 * Binds four operation names to calls on one shared catalog service. The handlers hold their own
 * shared_ptr copies, so the service lives as long as the table keeps them.
 */
#include "service/catalog_ops.h"

#include "schema/catalog_records.h"
#include "schema/host_records.h"

namespace orv::service {

void RegisterCatalogOps(OperationTable& ops, std::shared_ptr<CatalogTocSearchService> catalog) {
  ops.Unary<schema::CatalogTocSearchArgs>("catalogTocSearch", [catalog](const schema::CatalogTocSearchArgs& a, auto) {
    // An absent query becomes the empty text, so the service never sees an optional.
    return catalog->Search(a.Query.value_or(""));
  });
  ops.Unary<schema::CatalogTitleSearchArgs>("catalogTitleSearch",
                                            [catalog](const schema::CatalogTitleSearchArgs& a, auto) {
                                              return catalog->SearchTitles(a.Query.value_or(""));
                                            });
  ops.NoArgs("catalogTocStatus", [catalog] { return catalog->Status(); });
  ops.NoArgs("catalogTocResetIndex", [catalog] {
    catalog->ResetIndex();
    return schema::ResetResult{true};
  });
}

}  // namespace orv::service
