#pragma once
// Applies one decompressed library patch (a SQLite database attached as "patch") to a library database and
// proves the result: it checks the patch against its manifest and the library's version, runs the patch's
// migrations, upserts and deletes rows table by table, replaces the planner's statistics, and recomputes the
// content hash of every table the patch may have changed. Everything happens in one transaction that commits
// only when every hash matches the target release's; any failure rolls it back and detaches the patch.
//
// The patch is outside input: the whole application runs under an authorizer that admits only reads of "main"
// and "patch", changes of rows, tables, indexes, views and triggers in "main", ANALYZE, built-in functions
// (load_extension excepted), the applier's own ATTACH, DETACH and transaction statements, and its own harmless
// PRAGMAs. Anything else (another ATTACH, VACUUM, TEMP objects, durability PRAGMAs, …) makes the patch
// unusable; so does a library that holds, after the patch, a schema object no release has.
#include <sqlite3.h>

#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/downloads/seforim_library_patch_manifest.h"
#include "core/downloads/seforim_library_patch_tables.h"

namespace orv::downloads {

struct SeforimLibraryPatchApplier {
  // Opens the library with OpenBundledWrite and applies the patch. Returns on success. The checks of the
  // library, the patch, the hashes and the schema objects, a refused statement, and every other failure of the
  // statements once the patch is attached (a constraint, a schema or syntax error, a foreign key at the commit:
  // the patch would fail the same way every time) fail with base::InvalidDataError (the library's job texts:
  // "library is v…", "tables differ from the release after patching: …", "the patch fails in its migrations:
  // …", …). Failures of the environment (I/O, a full disk, a busy or locked database, memory, a file that
  // cannot be opened) pass on as library::SqliteError. A busy database is waited for without limit; the token
  // interrupts the work (base::OperationCancelled, everything rolled back).
  static void Apply(const std::filesystem::path& database, const std::filesystem::path& patch,
                    const SeforimLibraryPatchManifest& manifest, std::stop_token cancel = {});
  // The same on an open read-write connection (OpenBundledWrite's), which is left without "patch" attached,
  // without the applier's authorizer and progress handler, and with a 15 s busy wait.
  static void ApplyOn(sqlite3* db, const std::filesystem::path& patch, const SeforimLibraryPatchManifest& manifest,
                      std::stop_token cancel = {});

  // A double quote, the name with every double quote doubled, a double quote.
  static std::string QuoteIdentifier(std::string_view name);
  // The statement that upserts the rows of "upsert_" + table (with these columns) into the table.
  static std::string UpsertStatement(const SeforimLibraryPatchTable& table, const std::vector<std::string>& columns);
  // The statement that deletes the rows whose keys "delete_" + table holds.
  static std::string DeleteStatement(const SeforimLibraryPatchTable& table);
  // Exactly the names, each once (ordinal).
  static bool SameKeys(const SeforimLibraryTableHashes& keys, const std::vector<std::string>& names);
};

}  // namespace orv::downloads
