#pragma once
// Where the library's releases come from and whom their downloads trust: per-user settings beside the product
// updater's, in "Software\VB and VBA Program Settings\Tamrisk\UpdateChecker". Every library request is https
// only, redirects included: a release without a published digest must not be replaceable on the way.
#include <filesystem>
#include <string>

#include "platform/http_client.h"

namespace orv::downloads {

struct SeforimLibraryPeerSettings {
  static constexpr const char* kDefaultFeedBaseUrl = "https://api.github.com";

  // "ReleaseFeedUrlSeforimLibrary": the base address of the release list's API, without trailing slashes.
  static std::string FeedBaseUrl();
  // "TrustedCertificatesSeforimLibrary": a PEM file of authorities; empty: the system's store.
  static std::filesystem::path TrustedCertificates();
  // A GET of the URL under these rules.
  static platform::HttpRequest Request(std::string url);
};

}  // namespace orv::downloads
