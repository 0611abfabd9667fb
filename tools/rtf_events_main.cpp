// rtf-events FILE: prints the RTF parser's event stream for a file, one event per line, as the tests record it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>

#include "testing/rtf/rtf_memory_stream.h"
#include "testing/rtf/rtf_recording_sink.h"
#include "viewer/rtf/rtf_parser.h"
#include "tools/tool_usage.h"

int main(int argc, char** argv) {
  constexpr const char* kUsage = "usage: rtf-events FILE\n";
  if (orv::tools::HelpAsked(argc, argv)) return orv::tools::Help(kUsage);
  if (const auto unknown = orv::tools::UnknownOption(argc, argv, {})) {
    return orv::tools::UsageError(kUsage, "rtf-events: unknown option " + *unknown);
  }
  if (argc != 2) return orv::tools::UsageError(kUsage);
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "rtf-events: %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The parser reads anything as some stream of events; a file that is no RTF document is the user's mistake.
  if (bytes.rfind("{\\rtf", 0) != 0) {
    std::fprintf(stderr, "rtf-events: %s: not an RTF file (it does not begin with {\\rtf)\n", argv[1]);
    return 1;
  }
  try {
    orv::testing::RtfRecordingSink sink;
    sink.show_format = true;
    sink.reads_pictures = true;
    sink.tracker = std::make_unique<orv::viewer::RtfFieldTracker>(nullptr, true);
    sink.after_event = [&] {
      std::printf("%s\n", sink.events.back().c_str());
      sink.events.clear();
    };
    orv::viewer::RtfDocumentTables tables;
    orv::viewer::RtfParser parser(sink, tables, true);
    orv::testing::RtfMemoryStream stream(bytes);
    parser.Run(stream, 0, stream.Length());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rtf-events: %s: %s\n", argv[1], e.what());
    return 1;
  }
  return 0;
}
