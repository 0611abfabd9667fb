// text-encoding FILE...: how the viewer would decode each file: the detector's result in the full and the
// compatibility mode, and the plain-text choice with its description.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <vector>

#include "viewer/encoding/markup_text_encoding.h"
#include "viewer/encoding/text_encoding_detector.h"
#include "tools/tool_usage.h"

// Each file has its own try block, so one that fails is reported on standard error and the files
// after it are still examined; a single failure is enough to make the exit status 1.
int main(int argc, char** argv) {
  using namespace orv::viewer;
  constexpr const char* kUsage = "usage: text-encoding FILE...\n";
  if (orv::tools::HelpAsked(argc, argv)) return orv::tools::Help(kUsage);
  // The empty list means the tool has no options of its own, so an argument such as "-x" is
  // refused before a file is opened.
  if (const auto unknown = orv::tools::UnknownOption(argc, argv, {})) {
    return orv::tools::UsageError(kUsage, "text-encoding: unknown option " + *unknown);
  }
  if (argc < 2) return orv::tools::UsageError(kUsage);
  int failures = 0;
  for (int i = 1; i < argc; ++i) {
    try {
      std::ifstream in(argv[i], std::ios::binary);
      if (!in) throw std::runtime_error("cannot open the file");
      in.seekg(0, std::ios::end);
      const int64_t length = static_cast<int64_t>(in.tellg());
      in.seekg(0);
      // Memory stays bounded by kWindow however large the file is; the detector still gets the
      // full length beside the prefix.
      std::vector<uint8_t> prefix(static_cast<size_t>(std::min<int64_t>(length, TextEncodingDetector::kWindow)));
      in.read(reinterpret_cast<char*>(prefix.data()), static_cast<std::streamsize>(prefix.size()));
      // After a short read the rest of the buffer would still hold zeros, which the detector would
      // take for file content.
      if (in.gcount() != static_cast<std::streamsize>(prefix.size())) throw std::runtime_error("short read");
      const DetectionResult full = TextEncodingDetector::Detect(prefix, length, 1255, false);
      // Only the last argument differs from the call above, so a difference between the two
      // printed results comes from the mode alone.
      const DetectionResult compat = TextEncodingDetector::Detect(prefix, length, 1255, true);
      const PlainTextEncoding plain = MarkupTextEncoding::DetectPlainText(prefix, length);
      std::cout << argv[i] << "\n  full:          " << full << "\n  compatibility: " << compat
                << "\n  plain text:    " << plain.Description << ", code page " << plain.CodePage
                << ", byte-order mark " << plain.BomLength << "\n";
    } catch (const std::exception& e) {
      std::cerr << "text-encoding: " << argv[i] << ": " << e.what() << "\n";
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
