/*
 * Supplies the request that the feed and the file downloads start from, looking the settings up at
 * each call instead of keeping them here. Callers pass a complete URL and add their own headers
 * and limits to the result.
 */
#include "core/downloads/seforim_library_peer_settings.h"

#include "core/library/app_settings_registry.h"

namespace orv::downloads {
namespace {

std::string Setting(const char* name, const char* fallback) {
  return library::AppSettingsRegistry::Get("Tamrisk", "UpdateChecker", name, fallback);
}

}  // namespace

std::string SeforimLibraryPeerSettings::FeedBaseUrl() {
  std::string base = Setting("ReleaseFeedUrlSeforimLibrary", kDefaultFeedBaseUrl);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::filesystem::path SeforimLibraryPeerSettings::TrustedCertificates() {
  return Setting("TrustedCertificatesSeforimLibrary", "");
}

platform::HttpRequest SeforimLibraryPeerSettings::Request(std::string url) {
  platform::HttpRequest request;
  request.url = std::move(url);
  request.ca_file = TrustedCertificates();
  request.schemes = platform::HttpSchemes::HttpsOnly;
  request.peer = "the feed";
  return request;
}

}  // namespace orv::downloads
