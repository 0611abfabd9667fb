/*
 * Builds what a library download test needs: a generated database with its zstd archive, a release
 * list in JSON, and a feed that serves both. The constructor of the world makes a temporary
 * profile current and writes the feed's address and authority into its settings. Publish then
 * routes an archive and replaces the release list with one entry that points to it. Since the
 * current profile is shared state, the destructor puts the process user's own back.
 */
#include "testing/library_release_fixture.h"

#include <zstd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

#include "core/library/app_settings_registry.h"
#include "core/library/sqlite_statement.h"
#include "core/library/user_profile.h"
#include "platform/sha256.h"
#include "testing/seforim_db_builder.h"

namespace orv::testing {

namespace {

// Escapes only quotes and backslashes, so the text given must hold no control characters: they
// would pass through raw and make the JSON invalid.
std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

std::string ReleaseListJson(const std::vector<FixtureRelease>& releases) {
  std::string json = "[";
  for (std::size_t r = 0; r < releases.size(); ++r) {
    const auto& rel = releases[r];
    if (r) json += ",";
    json += "{\"url\":\"https://example.invalid/r/" + std::to_string(r) + "\",\"tag_name\":" + Quote(rel.tag) +
            ",\"name\":\"Library\",\"draft\":" + (rel.draft ? "true" : "false") +
            ",\"prerelease\":" + (rel.prerelease ? "true" : "false") + ",\"assets\":[";
    for (std::size_t i = 0; i < rel.assets.size(); ++i) {
      const auto& a = rel.assets[i];
      if (i) json += ",";
      json += "{\"name\":" + Quote(a.name) + ",\"size\":" + std::to_string(a.size) +
              ",\"content_type\":\"application/zstd\",\"download_count\":3";
      if (a.url) json += ",\"browser_download_url\":" + Quote(*a.url);
      if (a.digest) json += ",\"digest\":" + Quote(*a.digest);
      json += "}";
    }
    json += "]}";
  }
  return json + "]";
}

std::string ZstdCompress(std::string_view data, int level) {
  // ZSTD_compressBound is the worst-case size, so the one-shot call cannot run out of room. The
  // result has to pass ZSTD_isError before the resize, because an error comes back as a huge size.
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
  if (ZSTD_isError(n)) throw std::runtime_error(std::string("ZstdCompress: ") + ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("ReadFileBytes: cannot open " + path.string());
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

void WriteFileBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The flush brings out a failed write here, as the stream's destructor would swallow it. A
  // failed open also ends here, since the stream is then already in a failed state.
  if (!out.flush()) throw std::runtime_error("WriteFileBytes: cannot write " + path.string());
}

LibraryArchive MakeLibraryArchive(const std::filesystem::path& work_folder, std::size_t padding) {
  auto builder = SeforimDbBuilder::Standard(SeforimDbVariant::Modern);
  const auto path = work_folder / "generated-library.db";
  std::filesystem::remove(path);
  builder.Write(path);
  if (padding > 0) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("MakeLibraryArchive: cannot open");
    library::ExecSql(db, "CREATE TABLE padding (id INTEGER PRIMARY KEY, data BLOB)");
    // The fixed seed gives the same bytes in every run, and random bytes keep zstd from shrinking
    // the padding away.
    std::mt19937_64 random(7);
    constexpr std::size_t kChunk = 64 * 1024;
    std::string chunk(kChunk, '\0');
    library::ExecSql(db, "BEGIN");
    {
      // The statement lives in an inner scope so that it is gone before sqlite3_close, which
      // refuses to close a connection with open statements.
      library::SqliteStatement insert(db, "INSERT INTO padding (data) VALUES (@data)");
      // One row holds up to 64 KiB and the last one the rest: a padding of 100000 gives rows of
      // 65536 and 34464 bytes.
      for (std::size_t done = 0; done < padding; done += kChunk) {
        for (std::size_t i = 0; i < kChunk; i += 8) {
          const std::uint64_t v = random();
          std::memcpy(chunk.data() + i, &v, 8);
        }
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because the next round
        // refills the chunk.
        sqlite3_bind_blob(insert.Raw(), 1, chunk.data(), static_cast<int>(std::min(kChunk, padding - done)), SQLITE_TRANSIENT);
        insert.Run();
        insert.Reset();
      }
    }
    library::ExecSql(db, "COMMIT");
    sqlite3_close(db);
  }
  LibraryArchive out;
  out.database = ReadFileBytes(path);
  out.archive = ZstdCompress(out.database, 1);
  out.sha256 = platform::Sha256::Hex(out.archive);
  return out;
}

LibraryReleaseWorld::LibraryReleaseWorld() : feed(dir.path()) {
  // This comes before the settings are written, or they would land in the profile that was current
  // until now.
  library::UserProfile::Replace({dir / "registry", dir / "roaming", dir / "local", dir / "documents"});
  library::AppSettingsRegistry::Set("Tamrisk", "UpdateChecker", "ReleaseFeedUrlSeforimLibrary", feed.BaseUrl());
  library::AppSettingsRegistry::Set("Tamrisk", "UpdateChecker", "TrustedCertificatesSeforimLibrary",
                                    feed.CaFile().string());
  http = std::make_shared<const platform::HttpClient>();
}

// Goes back to the process user's profile, not to the one current before the constructor, so two
// worlds must not overlap.
LibraryReleaseWorld::~LibraryReleaseWorld() { library::UserProfile::Replace(library::UserProfile::ForProcessUser()); }

std::filesystem::path LibraryReleaseWorld::OwnFolder() const { return dir / "local" / "Tamrisk" / "books"; }

std::string LibraryReleaseWorld::Publish(const std::string& tag, const std::string& archive,
                                         std::optional<std::string> digest, FeedResponse serving) {
  const std::string path = ArchivePath(tag);
  serving.body = archive;
  serving.ranges = true;
  // Without a weak prefix the tag is a strong one, taken from the archive's hash, so other content
  // gets another tag. A tag set by the caller stays, while body and ranges are overwritten in
  // either case.
  if (serving.etag.empty()) serving.etag = "\"" + platform::Sha256::Hex(archive).substr(0, 16) + "\"";
  feed.Route(path, serving);
  std::optional<std::string> published = digest ? *digest : "sha256:" + platform::Sha256::Hex(archive);
  // An empty digest drops the key from the list, whereas no digest at all gives the real hash.
  if (published && published->empty()) published.reset();
  ServeReleases({{tag, {{kArchiveName, static_cast<long long>(archive.size()), feed.BaseUrl() + path, published}}}});
  return path;
}

void LibraryReleaseWorld::ServeReleases(const std::vector<FixtureRelease>& releases) {
  feed.Route(std::string(kReleasesPath) + "?per_page=30", {200, ReleaseListJson(releases), "application/json"});
}

}  // namespace orv::testing
