#pragma once
// Where a HebrewBooks scan is fetched from, in order: the site's download handler, then an optional public mirror
// and an optional private copy in an S3-compatible object store (a GET signed with AWS Signature Version 4).
// The optional sources come from "HebrewBooks/hb-mirror.json" beside the program; the object store's keys are
// used only when that file is readable by its owner alone, and they never reach a log, a detail text or an error.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/log.h"
#include "platform/http_client.h"

namespace orv::downloads {

class HebrewBooksDownloadSources {
 public:
  // The settings file's values, each present only when its key held a string that is not blank (trimmed).
  struct Settings {
    std::optional<std::string> PublicMirrorUrlFormat;
    std::optional<std::string> R2Host;
    std::optional<std::string> R2Bucket;
    std::optional<std::string> R2ObjectKeyFormat;
    std::string R2Region = "auto";
    std::optional<std::string> R2AccessKey;
    std::optional<std::string> R2SecretKey;
  };

  // Where the download handler lives and whom the requests trust (the peer settings), and the clock of the
  // signature's time stamp.
  struct Peer {
    std::string downloads_base_url;
    std::filesystem::path ca_file;
    std::shared_ptr<base::Clock> clock;
  };

  HebrewBooksDownloadSources(Settings settings, Peer peer);

  // The settings file found with AppFileLocator::FindFile and the peer settings; never fails (a missing,
  // unreadable or invalid file leaves only the download handler). A warning goes to `log` when the file holds
  // object-store keys but other users may read it.
  static HebrewBooksDownloadSources Load(const base::LogCallback& log = nullptr);
  // The same for a given settings file and peer.
  static HebrewBooksDownloadSources LoadFrom(const std::filesystem::path& file, Peer peer,
                                             const base::LogCallback& log = nullptr);
  // The values of a settings text (strict JSON, root an object); nothing for any other text.
  static Settings ParseSettings(std::string_view json);

  // One GET per source, made only when asked for; a new sequence starts again from the first source.
  class Sequence {
   public:
    // The next source's request, or none when the sources are exhausted. A format with a placeholder other than
    // "{0}" throws base::FormatError.
    std::optional<platform::HttpRequest> Next();

   private:
    friend class HebrewBooksDownloadSources;
    Sequence(const HebrewBooksDownloadSources& sources, std::string id) : sources_(sources), id_(std::move(id)) {}
    const HebrewBooksDownloadSources& sources_;
    std::string id_;
    int step_ = 0;  // 0 handler, 1 mirror, 2 signed request, 3 finished
  };
  Sequence RequestsFor(const std::string& id) const { return Sequence(*this, id); }

  // The signed GET of the object store (its settings must be complete).
  platform::HttpRequest SignedR2Request(const std::string& id) const;
  bool HasMirror() const { return settings_.PublicMirrorUrlFormat.has_value(); }
  bool HasSignedSource() const;
  // The authorities every request of the downloader trusts (also its trace page).
  const std::filesystem::path& CaFile() const { return peer_.ca_file; }

  // Every "/"-separated segment percent-encoded (RFC 3986 unreserved characters kept), the slashes kept.
  static std::string EncodePathKeepingSlashes(std::string_view text);
  // A composite format with "{0}" replaced by the argument, "{{" and "}}" read as braces; any other placeholder
  // or a lone brace throws base::FormatError.
  static std::string ExpandFormat(std::string_view format, std::string_view argument);

 private:
  platform::HttpRequest Request(std::string url, platform::HttpSchemes schemes) const;

  Settings settings_;
  Peer peer_;
};

}  // namespace orv::downloads
