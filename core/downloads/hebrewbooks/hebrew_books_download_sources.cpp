/*
 * Turns a book id into the GET requests a scan can be fetched with. Load locates the settings file
 * and reads the peer settings, LoadFrom parses the file and drops the object store's values when
 * others may read it, and the constructor keeps the result. A Sequence then steps through the
 * sources and builds a request only when asked, so a bad format or the signature's time belongs to
 * that moment and not to loading. The Sequence refers to the sources object without owning it, so
 * that object must outlive it.
 */
#include "core/downloads/hebrewbooks/hebrew_books_download_sources.h"

#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "base/percent_encoding.h"
#include "core/downloads/hebrewbooks/hebrew_books_peer_settings.h"
#include "core/library/app_file_locator.h"
#include "platform/sha256.h"

namespace orv::downloads {
namespace {

// Returns a view into the argument, so the caller copies it before the argument goes away. The
// fixed set of characters keeps the result independent of the locale.
std::string_view TrimWhite(std::string_view s) {
  const auto white = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && white(s.front())) s.remove_prefix(1);
  while (!s.empty() && white(s.back())) s.remove_suffix(1);
  return s;
}

// A key's value when it is a string that is not blank, trimmed.
std::optional<std::string> StringValue(const nlohmann::json& root, const char* key) {
  // Keys match by exact case, and a number or null under the key is treated like a missing key.
  const auto it = root.find(key);
  if (it == root.end() || !it->is_string()) return std::nullopt;
  const std::string_view value = TrimWhite(it->get_ref<const std::string&>());
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

// The formatted text must fit in 31 characters and the terminator; the form used for signing takes
// 16. gmtime_r fills a local struct, so concurrent calls share nothing.
std::string UtcStamp(const base::Clock& clock, const char* format) {
  const std::time_t t = std::chrono::system_clock::to_time_t(clock.UtcNow());
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32] = {0};
  std::strftime(text, sizeof text, format, &utc);
  return text;
}

}  // namespace

HebrewBooksDownloadSources::HebrewBooksDownloadSources(Settings settings, Peer peer)
    : settings_(std::move(settings)), peer_(std::move(peer)) {
  // Load passes no clock. Filling it in here lets SignedR2Request use it without a check.
  if (!peer_.clock) peer_.clock = std::make_shared<base::SystemClock>();
}

HebrewBooksDownloadSources::Settings HebrewBooksDownloadSources::ParseSettings(std::string_view json) {
  Settings settings;
  // With exceptions off, invalid text yields a discarded value, which is not an object, so the
  // next check covers both bad syntax and a wrong root.
  const auto root = nlohmann::json::parse(json.begin(), json.end(), nullptr, /*allow_exceptions=*/false,
                                          /*ignore_comments=*/false);
  if (!root.is_object()) return settings;
  settings.PublicMirrorUrlFormat = StringValue(root, "publicMirrorUrlFormat");
  settings.R2Host = StringValue(root, "r2Host");
  settings.R2Bucket = StringValue(root, "r2Bucket");
  settings.R2ObjectKeyFormat = StringValue(root, "r2ObjectKeyFormat");
  // Assigned only when present, so a missing or blank region leaves the default "auto".
  if (auto region = StringValue(root, "r2Region")) settings.R2Region = std::move(*region);
  settings.R2AccessKey = StringValue(root, "r2AccessKey");
  settings.R2SecretKey = StringValue(root, "r2SecretKey");
  return settings;
}

HebrewBooksDownloadSources HebrewBooksDownloadSources::LoadFrom(const std::filesystem::path& file, Peer peer,
                                                                const base::LogCallback& log) {
  Settings settings;
  try {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::ostringstream text;
      text << in.rdbuf();
      if (!in.bad()) settings = ParseSettings(text.str());
    }
  } catch (...) {
    settings = Settings{};
  }
  struct stat st {};
  // A failed stat counts as readable by others. Mode 0600 passes, while 0640 and 0604 do not.
  const bool others_may_read = stat(file.c_str(), &st) != 0 || (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
  // A file without either key is used whatever its mode, and without a warning.
  if (others_may_read && (settings.R2AccessKey || settings.R2SecretKey)) {
    // Credentials that other users can read are not credentials to use; the warning names the file only.
    settings.R2Host.reset();
    // The store's values go together, so HasSignedSource is false afterwards; the public mirror's
    // format stays.
    settings.R2Bucket.reset();
    settings.R2ObjectKeyFormat.reset();
    settings.R2Region = "auto";
    settings.R2AccessKey.reset();
    settings.R2SecretKey.reset();
    if (log) {
      base::LogQuietly(log, base::LogLevel::Warning,
                       "HebrewBooks: the object store's settings in " + file.string() +
                           " are not used because other users can read that file (make it readable by its owner "
                           "only)");
    }
  }
  return HebrewBooksDownloadSources(std::move(settings), std::move(peer));
}

HebrewBooksDownloadSources HebrewBooksDownloadSources::Load(const base::LogCallback& log) {
  Peer peer{HebrewBooksPeerSettings::DownloadsBaseUrl(), HebrewBooksPeerSettings::TrustedCertificates(), nullptr};
  std::optional<std::filesystem::path> file;
  // An exception during the search leaves `file` empty, the same as finding none, and the download
  // handler remains the single source.
  try {
    file = library::AppFileLocator::FindFile("HebrewBooks/hb-mirror.json");
  } catch (...) {
  }
  if (!file) return HebrewBooksDownloadSources(Settings{}, std::move(peer));
  return LoadFrom(*file, std::move(peer), log);
}

bool HebrewBooksDownloadSources::HasSignedSource() const {
  // The region is not asked for because it has a default. SignedR2Request relies on this check
  // before it dereferences the five values.
  return settings_.R2Host && settings_.R2Bucket && settings_.R2ObjectKeyFormat && settings_.R2AccessKey &&
         settings_.R2SecretKey;
}

std::string HebrewBooksDownloadSources::EncodePathKeepingSlashes(std::string_view text) {
  return base::PercentEncode(text, "/");
}

// Works in one pass and does not scan the inserted argument again, so braces in it are copied as
// they are. "{{0}}/{0}" with "1" gives "{", "0", "}", "/" and "1", that is "{0}/1".
std::string HebrewBooksDownloadSources::ExpandFormat(std::string_view format, std::string_view argument) {
  std::string out;
  out.reserve(format.size() + argument.size());
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c == '{' || c == '}') {
      // Doubled braces are tested before the placeholder. "{{0}" therefore reads as a literal "{",
      // then "0", then a lone "}" that throws.
      if (i + 1 < format.size() && format[i + 1] == c) {
        out.push_back(c);
        ++i;
      } else if (c == '{' && format.substr(i, 3) == "{0}") {
        out.append(argument);
        // Skips "0" and "}"; the loop's own increment steps past "{".
        i += 2;
      } else {
        throw base::FormatError("HebrewBooks: the format has a placeholder other than {0} or a lone brace");
      }
      continue;
    }
    out.push_back(c);
  }
  return out;
}

platform::HttpRequest HebrewBooksDownloadSources::Request(std::string url, platform::HttpSchemes schemes) const {
  platform::HttpRequest request;
  request.url = std::move(url);
  request.ca_file = peer_.ca_file;
  request.schemes = schemes;
  return request;
}

platform::HttpRequest HebrewBooksDownloadSources::SignedR2Request(const std::string& id) const {
  if (!HasSignedSource()) throw base::InvalidOperationError("HebrewBooks: the object store is not configured");
  const std::string& host = *settings_.R2Host;
  const std::string key = ExpandFormat(*settings_.R2ObjectKeyFormat, id);
  // The same string is signed and put into the URL; the store recomputes the signature from the
  // path it receives, so any difference would make it refuse the request. A slash in the bucket is
  // encoded, one in the key is kept.
  const std::string uri = "/" + base::PercentEncode(*settings_.R2Bucket) + "/" + EncodePathKeepingSlashes(key);
  // The clock is read once. Header, scope and signed text must agree, and a second reading could
  // fall into the next second or day.
  const std::string amz_date = UtcStamp(*peer_.clock, "%Y%m%dT%H%M%SZ");
  const std::string date = amz_date.substr(0, 8);
  // A GET has no body, so the hash is that of empty input.
  const std::string payload_hash = platform::Sha256::Hex("");
  // Lower case and in alphabetical order, as the signature scheme demands; the header lines in the
  // canonical request must follow the same order.
  static constexpr const char* kSignedHeaders = "host;x-amz-content-sha256;x-amz-date";

  // The empty line after the path stands for the empty query string, and the one after the date
  // closes the header block.
  const std::string canonical_request = "GET\n" + uri + "\n\nhost:" + host + "\nx-amz-content-sha256:" +
                                        payload_hash + "\nx-amz-date:" + amz_date + "\n\n" + kSignedHeaders + "\n" +
                                        payload_hash;
  const std::string scope = date + "/" + settings_.R2Region + "/s3/aws4_request";
  const std::string string_to_sign =
      "AWS4-HMAC-SHA256\n" + amz_date + "\n" + scope + "\n" + platform::Sha256::Hex(canonical_request);
  // Each HMAC result is the raw key of the next, narrowing the secret to day, region and service.
  // Hex is used only for the final signature.
  std::string signing_key = platform::Sha256::HmacSha256("AWS4" + *settings_.R2SecretKey, date);
  signing_key = platform::Sha256::HmacSha256(signing_key, settings_.R2Region);
  signing_key = platform::Sha256::HmacSha256(signing_key, "s3");
  signing_key = platform::Sha256::HmacSha256(signing_key, "aws4_request");
  const std::string signature = platform::Sha256::ToHex(platform::Sha256::HmacSha256(signing_key, string_to_sign));

  // "host" is signed but not listed among the headers below, so the Host sent from this URL has to
  // equal R2Host exactly.
  platform::HttpRequest request = Request("https://" + host + uri, platform::HttpSchemes::HttpsOnly);
  request.headers = {{"x-amz-content-sha256", payload_hash},
                     {"x-amz-date", amz_date},
                     {"Authorization", "AWS4-HMAC-SHA256 Credential=" + *settings_.R2AccessKey + "/" + scope +
                                           ", SignedHeaders=" + kSignedHeaders + ", Signature=" + signature}};
  return request;
}

std::optional<platform::HttpRequest> HebrewBooksDownloadSources::Sequence::Next() {
  const Settings& s = sources_.settings_;
  while (step_ < 3) {
    // The step advances before its request is built. If a format throws, the next call goes on to
    // the following source; a source that is not configured just falls through to another turn of
    // the loop.
    switch (step_++) {
      case 0:
        return sources_.Request(sources_.peer_.downloads_base_url + "/downloadhandler.ashx?req=" + id_,
                                platform::HttpSchemes::HttpsOnly);
      case 1:
        if (s.PublicMirrorUrlFormat) {
          // The mirror is the one source allowed to use plain http.
          return sources_.Request(ExpandFormat(*s.PublicMirrorUrlFormat, id_), platform::HttpSchemes::HttpAndHttps);
        }
        break;
      case 2:
        if (sources_.HasSignedSource()) return sources_.SignedR2Request(id_);
        break;
    }
  }
  return std::nullopt;
}

}  // namespace orv::downloads
