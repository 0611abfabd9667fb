#pragma once
// The small JSON record beside a part file that ties it to one release asset and to the entity tag of the
// response that started it, so that a later attempt asks only for the missing bytes and a part of anything
// else is thrown away. One indented object, keys "ReleaseTag", "AssetName", "Size", "Sha256", "ETag".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/downloads/seforim_library_release_feed.h"

namespace orv::downloads {

struct SeforimLibraryDownloadResumeRecord {
  std::string ReleaseTag;
  std::string AssetName;
  std::int64_t Size = 0;
  std::optional<std::string> Sha256;  // as the publisher gives it
  std::optional<std::string> ETag;    // strong tag with its quotes, of the response that started the part at 0

  // Nothing for a missing, unreadable or malformed file.
  static std::optional<SeforimLibraryDownloadResumeRecord> Load(const std::filesystem::path& path);
  // Nothing for a text that is not such a record (unknown keys are skipped, missing ones keep their defaults).
  static std::optional<SeforimLibraryDownloadResumeRecord> Parse(std::string_view text);
  std::string ToJson() const;
  // Writes a temporary file and renames it over the path, so a crash never leaves half a record.
  void Save(const std::filesystem::path& path) const;
  // The record belongs to that asset of that release (tag, name, size and hash all equal).
  bool Describes(const std::string& release_tag, const SeforimLibraryReleaseAsset& asset) const;

  bool operator==(const SeforimLibraryDownloadResumeRecord&) const = default;
};

}  // namespace orv::downloads
