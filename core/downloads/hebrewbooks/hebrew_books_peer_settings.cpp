/*
 * Reads the base addresses of the HebrewBooks downloads and book pages, and the certificate file
 * for each, from the per-user settings. Trailing slashes are cut so that a caller can add its own
 * "/". A value of slashes alone ends up empty; the default is not put back.
 */
#include "core/downloads/hebrewbooks/hebrew_books_peer_settings.h"

#include "core/library/app_settings_registry.h"

namespace orv::downloads {

std::string HebrewBooksPeerSettings::DownloadsBaseUrl() {
  std::string base = library::AppSettingsRegistry::Get("Tamrisk", "UpdateChecker", "ReleaseFeedUrlHebrewBooksDownloads",
                                                       kDefaultDownloadsBaseUrl);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::filesystem::path HebrewBooksPeerSettings::TrustedCertificates() {
  // With no value stored the default "" becomes an empty path.
  return library::AppSettingsRegistry::Get("Tamrisk", "UpdateChecker", "TrustedCertificatesHebrewBooksDownloads", "");
}

std::string HebrewBooksPeerSettings::SiteBaseUrl() {
  std::string base =
      library::AppSettingsRegistry::Get("Tamrisk", "UpdateChecker", "ReleaseFeedUrlHebrewBooksSite", kDefaultSiteBaseUrl);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::filesystem::path HebrewBooksPeerSettings::SiteTrustedCertificates() {
  return library::AppSettingsRegistry::Get("Tamrisk", "UpdateChecker", "TrustedCertificatesHebrewBooksSite", "");
}

}  // namespace orv::downloads
