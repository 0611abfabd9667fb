// viewer-cache: looks after a viewer index cache folder by hand.
//   viewer-cache trim <folder>   trims the folder with the default limits and prints the result
//   viewer-cache name <path>     prints the index file name of a document
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "viewer/core/word_document_index_cache.h"
#include "tools/tool_usage.h"

namespace {

constexpr const char* kUsage =
    "usage: viewer-cache trim <folder>\n"
    "       viewer-cache name <document path>\n";

int Usage() { return orv::tools::UsageError(kUsage); }

}  // namespace

int main(int argc, char** argv) {
  using orv::viewer::WordDocumentIndexCache;
  using orv::viewer::WordDocumentIndexCacheLocation;
  if (orv::tools::HelpAsked(argc, argv)) return orv::tools::Help(kUsage);
  if (argc != 3) return Usage();
  const std::string command = argv[1];
  try {
    if (command == "trim") {
      std::error_code ec;
      if (!std::filesystem::is_directory(argv[2], ec)) {
        std::fprintf(stderr, "viewer-cache: %s: no such folder\n", argv[2]);
        return 1;
      }
      std::printf("%s\n", WordDocumentIndexCache::Trim(std::string(argv[2])).ToString().c_str());
      return 0;
    }
    if (command == "name") {
      const std::string index = WordDocumentIndexCacheLocation::IndexPathFor(argv[2], std::string("."));
      std::printf("%s\n", std::filesystem::path(index).filename().c_str());
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "viewer-cache: %s: %s\n", argv[2], e.what());
    return 1;
  }
  return Usage();
}
