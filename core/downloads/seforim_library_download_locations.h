#pragma once
// The own library folder, "books" in the product family's folder of the bound user's local application data,
// and the names of the files the library jobs keep in it; a delete that tolerates what cannot be deleted.
#include <filesystem>
#include <string>

namespace orv::downloads {

struct SeforimLibraryDownloadLocations {
  static std::filesystem::path OwnFolder();
  static std::filesystem::path OwnDatabase();          // "seforim.db"
  static std::filesystem::path StagedDatabase();       // "seforim.db.next"
  static std::filesystem::path ArchivePart();          // "seforim.db.zst.part"
  static std::filesystem::path ArchiveResumeRecord();  // "seforim.db.zst.part.json"
  static std::filesystem::path Extracting();           // "seforim.db.extracting"
  // Of a patch named N: N + ".part", N + ".part.json", N + ".db".
  static std::filesystem::path PatchPartPath(const std::string& name);
  static std::filesystem::path PatchResumeRecordPath(const std::string& name);
  static std::filesystem::path PatchDatabasePath(const std::string& name);
};

struct SeforimLibraryDownloadFiles {
  // Deletes the file when it exists; an I/O or access error is swallowed.
  static void TryDelete(const std::filesystem::path& path);
};

}  // namespace orv::downloads
