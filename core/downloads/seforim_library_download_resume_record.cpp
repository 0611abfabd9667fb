/*
 * Turns a resume record into JSON and back, and decides whether a record fits an asset. Load reads
 * the whole file and leaves the judging to Parse, which yields either a complete record or
 * nothing. Save writes the text of ToJson to a neighbouring file and then swaps it in.
 */
#include "core/downloads/seforim_library_download_resume_record.h"

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/sequential_file.h"

namespace orv::downloads {
namespace {

using nlohmann::json;

// A text key; null and missing keep the default, another type makes the record unreadable.
bool ReadText(const json& doc, const char* key, std::string& out) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool ReadOptionalText(const json& doc, const char* key, std::optional<std::string>& out) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

std::optional<SeforimLibraryDownloadResumeRecord> SeforimLibraryDownloadResumeRecord::Parse(std::string_view text) {
  // With exceptions switched off, a syntax error gives a discarded value instead of a throw. Valid
  // JSON that is not an object, such as "[]", is refused as well.
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  SeforimLibraryDownloadResumeRecord r;
  if (!ReadText(doc, "ReleaseTag", r.ReleaseTag) || !ReadText(doc, "AssetName", r.AssetName) ||
      !ReadOptionalText(doc, "Sha256", r.Sha256) || !ReadOptionalText(doc, "ETag", r.ETag)) {
    return std::nullopt;
  }
  auto size = doc.find("Size");
  if (size != doc.end() && !size->is_null()) {
    // The parser stores a non-negative integer as unsigned, so this case comes first and guards
    // the cast: 9223372036854775808 is one above INT64_MAX and is refused. Negative integers take
    // the next branch; 1.5 or "5" ends in the last.
    if (size->is_number_unsigned()) {
      if (size->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      r.Size = static_cast<std::int64_t>(size->get<std::uint64_t>());
    } else if (size->is_number_integer()) {
      r.Size = size->get<std::int64_t>();
    } else {
      return std::nullopt;
    }
  }
  return r;
}

std::optional<SeforimLibraryDownloadResumeRecord> SeforimLibraryDownloadResumeRecord::Load(
    const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) return std::nullopt;
  return Parse(text);
}

std::string SeforimLibraryDownloadResumeRecord::ToJson() const {
  nlohmann::ordered_json doc;
  doc["ReleaseTag"] = ReleaseTag;
  doc["AssetName"] = AssetName;
  doc["Size"] = Size;
  // An absent value is written as null, not left out, so all five keys are present; reading null
  // gives the absent value again.
  doc["Sha256"] = Sha256 ? nlohmann::ordered_json(*Sha256) : nlohmann::ordered_json(nullptr);
  doc["ETag"] = ETag ? nlohmann::ordered_json(*ETag) : nlohmann::ordered_json(nullptr);
  // Texts from a feed may hold invalid UTF-8; they are written with replacement characters, not refused.
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void SeforimLibraryDownloadResumeRecord::Save(const std::filesystem::path& path) const {
  // The temporary name is the full path plus ".tmp", so it lies in the same folder as its target.
  // An exception while writing skips the replace, and an earlier record stays as it was.
  const std::filesystem::path tmp = path.string() + ".tmp";
  {
    platform::SequentialFileWriter out(tmp, platform::SequentialFileWriter::Mode::Truncate, 4096);
    const std::string text = ToJson();
    out.Write(text.data(), text.size());
    out.Close();
  }
  platform::DurableReplace(tmp, path);
}

bool SeforimLibraryDownloadResumeRecord::Describes(const std::string& release_tag,
                                                   const SeforimLibraryReleaseAsset& asset) const {
  // The comparison is exact, so a hash differing only in letter case does not match, while two
  // absent hashes do. ETag and the asset's address take no part.
  return ReleaseTag == release_tag && AssetName == asset.Name && Size == asset.Size && Sha256 == asset.Sha256;
}

}  // namespace orv::downloads
