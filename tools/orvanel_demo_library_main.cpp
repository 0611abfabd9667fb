// orvanel-demo-library: writes a small demo seforim library (our own short Hebrew texts in every
// stored form) and, with --choose, makes it the current user's library unless a library is already
// chosen that still exists.
//
//   orvanel-demo-library <path/seforim.db> [--choose] [--legacy] [--large BOOKS LINES_PER_BOOK]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/library/seforim_db_path_resolver.h"
#include "core/library/seforim_db_schema.h"
#include "core/library/sqlite_connection_factory.h"
#include "testing/seforim_db_builder.h"
#include "testing/toc_link_fixture.h"
#include "tools/tool_usage.h"

using orv::testing::SeforimDbBuilder;
using orv::testing::SeforimDbVariant;

// A seforim library already: an SQLite database with the library's book table, which the demo may replace.
bool IsLibrary(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  try {
    auto probe = orv::library::SqliteConnectionFactory::OpenCorpusProbe(path.string());
    return orv::library::SeforimDbSchema::TableExists(probe.Get(), "book");
  } catch (const std::exception&) {
    return false;
  }
}

constexpr const char* kUsage = "usage: orvanel-demo-library <path/seforim.db> [--choose] [--legacy] [--large BOOKS LINES_PER_BOOK]\n";

int main(int argc, char** argv) {
  if (orv::tools::HelpAsked(argc, argv)) return orv::tools::Help(kUsage);
  std::filesystem::path out;
  bool choose = false;
  SeforimDbVariant variant = SeforimDbVariant::Modern;
  int large_books = 0, large_lines = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--choose") {
      choose = true;
    } else if (a == "--legacy") {
      variant = SeforimDbVariant::Legacy;
    } else if (a == "--large" && i + 2 < argc) {
      large_books = std::atoi(argv[++i]);
      large_lines = std::atoi(argv[++i]);
    } else if (!a.empty() && a[0] != '-' && out.empty()) {
      out = a;
    } else {
      return orv::tools::UsageError(kUsage, "orvanel-demo-library: unexpected argument " + a);
    }
  }
  if (out.empty()) return orv::tools::UsageError(kUsage);
  try {
    out = std::filesystem::absolute(out);
    // A mistyped path must not create folders, nor replace a file that is not a library.
    std::error_code ec;
    if (!std::filesystem::is_directory(out.parent_path(), ec)) {
      std::fprintf(stderr, "orvanel-demo-library: %s: the folder %s does not exist\n", out.c_str(),
                   out.parent_path().c_str());
      return 1;
    }
    if (std::filesystem::exists(std::filesystem::symlink_status(out, ec)) && !IsLibrary(out)) {
      std::fprintf(stderr, "orvanel-demo-library: %s: exists and is not a seforim library; not replaced\n",
                   out.c_str());
      return 1;
    }
    // Written beside the target and renamed, so a running service never sees half a library.
    const auto temp = out.string() + ".building";
    if (large_books > 0 && large_lines > 0) {
      SeforimDbBuilder::LargeLibraryOptions o;
      o.Books = large_books;
      o.LinesPerBook = large_lines;
      o.Variant = variant;
      SeforimDbBuilder::WriteLargeLibrary(temp, o);
    } else {
      // The small library with tables of contents, commentaries and links beside it.
      orv::testing::TocLinkFixture::Build(variant).Write(temp);
    }
    std::filesystem::rename(temp, out);
    std::printf("demo library: %s\n", out.c_str());

    if (choose) {
      using orv::library::SeforimDbPathResolver;
      const auto saved = SeforimDbPathResolver::GetSavedPath();
      if (saved && SeforimDbPathResolver::FileExists(*saved) && *saved != out.string()) {
        std::printf("library already chosen, left as it is: %s\n", saved->c_str());
      } else {
        SeforimDbPathResolver::SavePath(out.string());
        std::printf("chosen as the library (setting Orvanel/Database/Path)\n");
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orvanel-demo-library: %s: %s\n", out.c_str(), e.what());
    return 1;
  }
  return 0;
}
