#pragma once
// The tables of the library database that patches change, in the order their upserts run (deletes run in the
// reverse order), with their key columns and whether an upserted row may overwrite an existing one; and the
// tables whose content a patch manifest publishes hashes of. Built once, shared by every caller.
#include <string>
#include <vector>

namespace orv::downloads {

struct SeforimLibraryPatchTable {
  std::string Name;
  std::vector<std::string> PrimaryKey;  // in key order
  bool Updatable = true;
};

struct SeforimLibraryPatchTables {
  static const std::vector<SeforimLibraryPatchTable>& All();    // 45 entries
  static const std::vector<std::string>& HashedTables();        // 39 names, in the order they are reported
};

}  // namespace orv::downloads
