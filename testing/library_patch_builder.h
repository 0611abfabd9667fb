#pragma once
// For tests of the library updates: versioned libraries of the seforim builder (10, 11, 12, with values of
// every storage class and the planner's statistics), and patches between two libraries: the patch database
// ("patch_meta", "upsert_" and "delete_" tables, optional "migrations" and "stat1_snapshot"), its zstd file and
// its manifest, whose table hashes come from the oracle of library_content_oracle.h.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/downloads/seforim_library_patch_manifest.h"
#include "testing/seforim_db_builder.h"

namespace orv::testing {

// The standard library at that version ("db_version" and "db_schema_version" 6), with rows that differ from
// version to version, keys made unique where patches match rows by them, and "sqlite_stat1".
SeforimDbBuilder VersionedLibrary(std::int32_t version);

struct LibraryPatchSpec {
  std::int32_t FromVersion = 10;
  std::int32_t ToVersion = 11;
  std::int32_t FormatVersion = 1;       // patch_meta "schema_version" and the manifest's "patchFormatVersion"
  std::vector<std::string> Migrations;  // the "migrations" rows, versions 1, 2, …; none: no such table
  bool Stat1Snapshot = true;            // the new library's "sqlite_stat1", when it has one
  std::string AssetName;                // "patch-v<from>-v<to>.db.zst" when empty
};

struct LibraryPatch {
  std::string AssetName;
  std::string ManifestName;            // AssetName + ".manifest.json"
  std::filesystem::path DatabasePath;  // the patch database (a test may change it, then Repack)
  std::string Database;                // its bytes
  std::string Compressed;              // zstd of them
  downloads::SeforimLibraryPatchManifest Manifest;

  // Reads the database again, compresses it and writes its hashes and sizes into the manifest's file entry.
  void Repack();
  std::string ManifestJson() const;
};

// The patch that turns `from` into `to`: every row of `to` that `from` lacks or holds otherwise (in value or
// storage class) is upserted, every key of `from` that `to` lacks is deleted.
LibraryPatch BuildLibraryPatch(const std::filesystem::path& from, const std::filesystem::path& to,
                               const std::filesystem::path& work_folder, const LibraryPatchSpec& spec = {});

// The manifest's JSON document, keys as the releases write them.
std::string ManifestJson(const downloads::SeforimLibraryPatchManifest& manifest);

}  // namespace orv::testing
