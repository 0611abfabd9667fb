#pragma once
// The manifest that a release publishes beside each patch: the versions the patch leads from and to, the
// patch file with its hashes, and the per-table content hashes of both releases. Parse reads its JSON document
// strictly (exact keys, JSON types as declared, unknown keys skipped); IsApplicable tells whether this program
// can apply it at all.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::downloads {

struct SeforimLibraryPatchFile {
  std::string File;         // "file": the release asset that holds the patch database
  std::string Compression;  // "compression": only "zstd" is applied
  std::string Sha256;       // "sha256": of the asset as downloaded, hexadecimal
  std::int64_t Size = 0;    // "size"
  std::string UncompressedSha256;      // "uncompressedSha256": of the decompressed patch database
  std::int64_t UncompressedSize = 0;   // "uncompressedSize"
  bool operator==(const SeforimLibraryPatchFile&) const = default;
};

using SeforimLibraryTableHashes = std::map<std::string, std::string>;  // table name → 64 lower-case hex digits

struct SeforimLibraryPatchManifest {
  static constexpr int kSchemaVersion = 6;  // the only library schema that patches serve

  std::int32_t FromVersion = 0;
  std::int32_t ToVersion = 0;
  std::int32_t FromSchemaVersion = 0;
  std::int32_t ToSchemaVersion = 0;
  std::optional<std::int32_t> PatchFormatVersion;
  bool FullRebase = false;
  std::string FromContentHash;
  std::string ToContentHash;
  std::optional<SeforimLibraryTableHashes> FromTableContentHashes;
  std::optional<SeforimLibraryTableHashes> ToTableContentHashes;
  std::vector<SeforimLibraryPatchFile> PatchFiles;

  // Not a full rebase, patch format 1 to 4, schema 6 on both sides, exactly one patch file compressed "zstd".
  bool IsApplicable() const;

  // Nothing for the JSON literal null and for a manifest without patch files. When only one of the two
  // table-hash maps is given, neither is kept. Throws base::FormatError for text that is not such a document
  // (malformed JSON, comments, trailing commas, a value of the wrong JSON type, a number out of its field's
  // range, nesting deeper than 64).
  static std::optional<SeforimLibraryPatchManifest> Parse(std::string_view text);

  bool operator==(const SeforimLibraryPatchManifest&) const = default;
};

}  // namespace orv::downloads
