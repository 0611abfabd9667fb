#pragma once
// Where HebrewBooks scans are downloaded from and whom those requests trust: per-user settings beside the
// product updater's, in "Software\VB and VBA Program Settings\Tamrisk\UpdateChecker".
#include <filesystem>
#include <string>

namespace orv::downloads {

struct HebrewBooksPeerSettings {
  static constexpr const char* kDefaultDownloadsBaseUrl = "https://download.hebrewbooks.org";

  // "ReleaseFeedUrlHebrewBooksDownloads": the base address of the site's download handler, without trailing
  // slashes; its requests are https only.
  static std::string DownloadsBaseUrl();
  // "TrustedCertificatesHebrewBooksDownloads": a PEM file of the authorities of every scan request (handler,
  // mirror, object store, trace page); empty: the system's store.
  static std::filesystem::path TrustedCertificates();

  static constexpr const char* kDefaultSiteBaseUrl = "https://hebrewbooks.org";
  // "ReleaseFeedUrlHebrewBooksSite": the base address of the site's book pages (a page is that, "/" and the
  // id), without trailing slashes; https only.
  static std::string SiteBaseUrl();
  // "TrustedCertificatesHebrewBooksSite": a PEM file of the authorities of the book pages; empty: the system's
  // store.
  static std::filesystem::path SiteTrustedCertificates();
};

}  // namespace orv::downloads
