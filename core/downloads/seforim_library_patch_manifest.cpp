/*
 * Reads the JSON text of a patch manifest into a struct and judges whether that manifest can be
 * applied. Parse builds the whole JSON tree first, then walks its members and hands each known
 * value to a small reader that checks type and range before converting. Refusals go through
 * Invalid, so malformed JSON and a badly typed field reach the caller as the same
 * base::FormatError. Rules that span several fields wait until the walk is over, which makes the
 * order of the members irrelevant.
 */
#include "core/downloads/seforim_library_patch_manifest.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "base/errors.h"

namespace orv::downloads {
namespace {

using nlohmann::json;

// Compared with the depth that the parser reports during parsing, so a document of thousands of
// brackets is refused at depth 65 without its rest being read.
constexpr int kMaxDepth = 64;

[[noreturn]] void Invalid(const std::string& what) {
  throw base::FormatError("the patch manifest is not valid: " + what);
}

// The JSON library holds non-negative integers as unsigned and negative ones as signed. The
// unsigned branch compares before casting, since a value above the signed 64-bit maximum would
// otherwise turn negative. That branch tests max alone, so min must be zero or less, as it is for
// both callers.
std::int64_t ReadWhole(const json& v, const std::string& key, std::int64_t min, std::int64_t max) {
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(max)) Invalid("\"" + key + "\" is out of range");
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  }
  // A number written 1.5 or 1.0 is held as floating point and stops here, as does an integer too
  // large for 64 bits.
  if (!v.is_number_integer()) Invalid("\"" + key + "\" is not a whole number");
  const std::int64_t n = v.get<std::int64_t>();
  if (n < min || n > max) Invalid("\"" + key + "\" is out of range");
  return n;
}

std::int32_t ReadInt32(const json& v, const std::string& key) {
  // The narrowing cast loses nothing, because ReadWhole has already held the value to the 32-bit
  // range.
  return static_cast<std::int32_t>(
      ReadWhole(v, key, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::int64_t ReadInt64(const json& v, const std::string& key) {
  return ReadWhole(v, key, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
}

// A null text reads as the empty text.
std::string ReadText(const json& v, const std::string& key) {
  if (v.is_null()) return {};
  if (!v.is_string()) Invalid("\"" + key + "\" is not text");
  return v.get<std::string>();
}

bool ReadFlag(const json& v, const std::string& key) {
  if (!v.is_boolean()) Invalid("\"" + key + "\" is not true or false");
  return v.get<bool>();
}

// Null gives no map, while {} gives an empty map that still counts as present when Parse pairs the
// two. A null hash inside the object becomes empty text.
std::optional<SeforimLibraryTableHashes> ReadHashes(const json& v, const std::string& key) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_object()) Invalid("\"" + key + "\" is not an object");
  SeforimLibraryTableHashes hashes;
  for (const auto& [name, hash] : v.items()) hashes[name] = ReadText(hash, key + "." + name);
  return hashes;
}

// Absent keys leave the defaults, empty text and size 0. An entry without "compression" therefore
// reads without error and is turned down later by IsApplicable.
SeforimLibraryPatchFile ReadFile(const json& v) {
  if (!v.is_object()) Invalid("a patch file is not an object");
  SeforimLibraryPatchFile file;
  for (const auto& [key, value] : v.items()) {
    if (key == "file") {
      file.File = ReadText(value, key);
    } else if (key == "compression") {
      file.Compression = ReadText(value, key);
    } else if (key == "sha256") {
      file.Sha256 = ReadText(value, key);
    } else if (key == "size") {
      file.Size = ReadInt64(value, key);
    } else if (key == "uncompressedSha256") {
      file.UncompressedSha256 = ReadText(value, key);
    } else if (key == "uncompressedSize") {
      file.UncompressedSize = ReadInt64(value, key);
    }
  }
  return file;
}

}  // namespace

bool SeforimLibraryPatchManifest::IsApplicable() const {
  if (FullRebase) return false;
  if (!PatchFormatVersion || *PatchFormatVersion < 1 || *PatchFormatVersion > 4) return false;
  // A schema version absent from the document stays 0 and fails here.
  if (FromSchemaVersion != kSchemaVersion || ToSchemaVersion != kSchemaVersion) return false;
  // Must precede the access to element 0, which an empty list does not have.
  if (PatchFiles.size() != 1) return false;
  return PatchFiles[0].Compression == "zstd";
}

std::optional<SeforimLibraryPatchManifest> SeforimLibraryPatchManifest::Parse(std::string_view text) {
  json doc;
  try {
    doc = json::parse(text, [](int depth, json::parse_event_t, json&) {
      // Leaves the parse as a FormatError, which the handler for the JSON library's own exceptions
      // does not intercept.
      if (depth > kMaxDepth) Invalid("it is nested too deeply");
      return true;
    });
  } catch (const json::exception& e) {
    Invalid(e.what());
  }
  if (doc.is_null()) return std::nullopt;
  if (!doc.is_object()) Invalid("it is not an object");
  SeforimLibraryPatchManifest m;
  bool has_files = false;
  // A repeated key appears once here, with its last value.
  for (const auto& [key, value] : doc.items()) {
    if (key == "fromVersion") {
      m.FromVersion = ReadInt32(value, key);
    } else if (key == "toVersion") {
      m.ToVersion = ReadInt32(value, key);
    } else if (key == "fromSchemaVersion") {
      m.FromSchemaVersion = ReadInt32(value, key);
    } else if (key == "toSchemaVersion") {
      m.ToSchemaVersion = ReadInt32(value, key);
    } else if (key == "patchFormatVersion") {
      m.PatchFormatVersion = value.is_null() ? std::nullopt : std::optional(ReadInt32(value, key));
    } else if (key == "fullRebase") {
      m.FullRebase = ReadFlag(value, key);
    } else if (key == "fromContentHash") {
      m.FromContentHash = ReadText(value, key);
    } else if (key == "toContentHash") {
      m.ToContentHash = ReadText(value, key);
    } else if (key == "fromTableContentHashes") {
      m.FromTableContentHashes = ReadHashes(value, key);
    } else if (key == "toTableContentHashes") {
      m.ToTableContentHashes = ReadHashes(value, key);
    } else if (key == "patchFiles") {
      m.PatchFiles.clear();
      has_files = false;
      if (value.is_null()) continue;
      if (!value.is_array()) Invalid("\"patchFiles\" is not a list");
      for (const json& f : value) m.PatchFiles.push_back(ReadFile(f));
      has_files = true;
    }
  }
  if (!has_files || m.PatchFiles.empty()) return std::nullopt;
  // One map without the other is dropped, so callers need to test just one of them for presence.
  if (!m.FromTableContentHashes || !m.ToTableContentHashes) {
    m.FromTableContentHashes.reset();
    m.ToTableContentHashes.reset();
  }
  return m;
}

}  // namespace orv::downloads
