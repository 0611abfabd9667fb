// Arbitrary bytes through the RTF parser (collecting tables, with the recording sink and with a sink that reads
// pictures and wants their data), and through the readers of stored state: snapshots, document tables, field
// states, the properties reader and shape properties. The first byte picks the target.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "testing/rtf/rtf_memory_stream.h"
#include "testing/rtf/rtf_recording_sink.h"
#include "viewer/core/binary_reader.h"
#include "viewer/rtf/rtf_document_tables.h"
#include "viewer/rtf/rtf_field_properties.h"
#include "viewer/rtf/rtf_field_tracker.h"
#include "viewer/rtf/rtf_parser.h"
#include "viewer/rtf/rtf_shape_placement.h"

namespace {

using namespace orv;

void Parse(std::string_view rtf, bool pictures) {
  testing::RtfRecordingSink sink;
  sink.reads_pictures = pictures;
  sink.wants_picture_data = pictures;
  sink.wants_text = !pictures;
  sink.tracker = std::make_unique<viewer::RtfFieldTracker>(nullptr, true);
  viewer::RtfDocumentTables tables;
  viewer::RtfParser parser(sink, tables, true);
  // Events are not kept: memory stays proportional to the input.
  sink.after_event = [&] { sink.events.clear(); };
  testing::RtfMemoryStream stream(rtf);
  parser.Run(stream, 0, stream.Length());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    switch (data[0] % 7) {
      case 0: Parse(rest, false); break;
      case 1: Parse(rest, true); break;
      case 2: {
        testing::RtfRecordingSink sink;
        sink.after_event = [&] { sink.events.clear(); };
        viewer::RtfDocumentTables tables;
        viewer::RtfParser parser(sink, tables, false);
        parser.RestoreSnapshot({data + 1, size - 1});
        testing::RtfMemoryStream stream("a\\par}b}{\\f1 c}}");
        parser.Run(stream, 0, stream.Length());
        break;
      }
      case 3: {
        viewer::BinaryReader reader(std::span<const std::uint8_t>(data + 1, size - 1));
        viewer::RtfDocumentTables::Read(reader);
        break;
      }
      case 4: {
        viewer::RtfFieldTracker tracker(nullptr, true);
        tracker.Restore(rest);
        tracker.Serialize();
        break;
      }
      case 5: {
        testing::RtfMemoryStream stream(rest);
        viewer::RtfFieldProperties properties(stream);
        properties.Property("TITLE");
        break;
      }
      default: {
        const std::size_t split = rest.find('=');
        viewer::RtfShapePlacement shape;
        if (split != std::string_view::npos) shape.SetProperty(rest.substr(0, split), rest.substr(split + 1));
        for (const char* name : {"pVerticies", "pWrapPolygonVertices", "pSegmentInfo", "fillShadeColors", "posh"})
          shape.SetProperty(name, rest);
        break;
      }
    }
  } catch (const std::runtime_error&) {
    // Damaged stored state is reported by exceptions of base/errors.h.
  } catch (const std::logic_error&) {
  }
  return 0;
}
