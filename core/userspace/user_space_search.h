#pragma once
// One query over the user's search roots at once: the catalog index for the chosen library categories and the
// local files index for the chosen folders, merged into one ranking in which library entries and files compete by
// the catalog's ranking keys (a file's keys measured on its name, with its folders below the root as context).
// The roots' order breaks ties. User-space searches take the catalog's user-space slot, so a newer one supersedes
// only an older one.
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/catalog_toc_hit.h"
#include "core/catalog/seforim_db_catalog_index_coordinator.h"
#include "core/localfiles/local_file_path_entry.h"
#include "schema/user_space_records.h"

namespace orv::localfiles {
class LocalFileIndexCoordinator;
class ToratEmetNames;
}  // namespace orv::localfiles

namespace orv::userspace {

// A library category (CategoryId set) or a folder of the user's.
struct UserSpaceRoot {
  std::optional<std::int32_t> CategoryId;
  std::optional<std::string> Folder;
  friend bool operator==(const UserSpaceRoot&, const UserSpaceRoot&) = default;
};

// What a search asks: the catalog's ranked hits for category ids, and the local files under folders.
struct UserSpaceSearchSources {
  std::function<catalog::SeforimDbCatalogIndexCoordinator::CoreHits(const std::string& query,
                                                                    const std::vector<std::int32_t>& category_ids)>
      Catalog;
  std::function<std::vector<localfiles::PathEntry>(const std::string& query, const std::vector<std::string>& folders,
                                                   std::stop_token token)>
      Files;
  // A failed file search (the search answers without files).
  std::function<void(const std::string& text, const std::exception& error)> LogFileSearchFailure;

  // The coordinators' searches (the catalog's user-space slot).
  static UserSpaceSearchSources Of(catalog::SeforimDbCatalogIndexCoordinator& catalog,
                                   localfiles::LocalFileIndexCoordinator& files);
};

class UserSpaceSearch {
 public:
  UserSpaceSearch() = delete;

  static constexpr const char* kFileSearchFailed = "local files search failed: ";

  // The catalog is asked only when a root has a category; the file search runs meanwhile. A failed file search
  // keeps the catalog's hits and sets Error (unless the catalog's result has its own); one after the token was
  // stopped passes through, as do the catalog's errors.
  static schema::UserSpaceSearchResult SearchAsync(const std::string& query, const std::vector<UserSpaceRoot>& roots,
                                                   const UserSpaceSearchSources& sources,
                                                   const localfiles::ToratEmetNames& names, std::stop_token token);

  // The merged, sorted hits; files outside every folder root are dropped. A stopped token throws
  // base::OperationCancelled while files are measured.
  static std::vector<schema::UserSpaceSearchHit> Rank(std::string_view query, const std::vector<UserSpaceRoot>& roots,
                                                      const std::vector<catalog::CatalogTocHit>* catalog_hits,
                                                      const std::vector<localfiles::PathEntry>* file_hits,
                                                      const localfiles::ToratEmetNames& names,
                                                      const std::stop_token& token);

  // The first root whose category holds the hit's book; INT32_MAX when none does.
  static std::int32_t CatalogRootIndex(const catalog::CatalogTocHit& hit, const std::vector<UserSpaceRoot>& roots);
  // The first folder root that holds the path (byte-exact prefix), with that prefix; -1 and "" when none does.
  static std::int32_t FolderRootIndex(std::string_view path, const std::vector<UserSpaceRoot>& roots,
                                      std::string& matched_prefix);
};

}  // namespace orv::userspace
