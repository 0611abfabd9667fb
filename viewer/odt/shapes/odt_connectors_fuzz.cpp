// Connectors from fuzzed input. The first byte picks the form of the rest: XML whose root's children are recorded
// into a connected-shape table (draw:id, xml:id, glue points) and then built with the table as the connector
// lookup; bytes read as a stored table, which either reads (and then writes back to the same table) or fails with
// the table's, the string lists' or the blob's own error; or numbers that route a connector of each kind between
// two rectangles with glue points. Nothing may crash, no other exception may escape, and every routed point stays
// finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "viewer/core/binary_reader.h"
#include "viewer/core/binary_writer.h"
#include "viewer/core/word_document_xml.h"
#include "viewer/core/word_xml_bytes.h"
#include "viewer/odt/shapes/odt_connected_shape_table.h"
#include "viewer/odt/shapes/odt_connector_route.h"
#include "viewer/odt/shapes/odt_shape_builder.h"

namespace {

using namespace orv::viewer;

void Finite(double v) {
  if (!std::isfinite(v)) std::abort();
}

void FinitePaths(const std::vector<WordShapeSubpath>& subpaths) {
  for (const auto& s : subpaths) {
    Finite(s.StartX), Finite(s.StartY);
    for (const auto& g : s.Segments)
      Finite(g.X), Finite(g.Y), Finite(g.Control1X), Finite(g.Control1Y), Finite(g.Control2X), Finite(g.Control2Y);
  }
}

void FromXml(std::string_view text) {
  WordXmlReader reader = WordDocumentXml::CreateReader(WordXmlBytes::AsBytes(text), false, false);
  const auto doc = WordDocumentXml::LoadUntilFirstError(reader);
  if (!doc || !doc->Root()) return;
  OdtShapeBuilder builder;
  OdtConnectedShapeTable::Shapes shapes;
  std::int32_t block = 0;
  for (const auto& child : doc->Root()->Elements()) {
    builder.BlockIndex = block;
    auto [key, frame] = OdtConnectedShapeTable::FrameOf(child, block++);
    OdtConnectedShapeTable::Record(*frame, key, builder, shapes);
  }
  const OdtConnectedShapeTable table(std::move(shapes));
  builder.ConnectedShapes = [&](std::string_view id) { return table.Find(id); };
  builder.ReportUnresolved = true;
  block = 0;
  std::vector<OdtDrawnShape> drawn;
  for (const auto& child : doc->Root()->Elements()) {
    builder.BlockIndex = block++;
    builder.Add(child, drawn);
  }
  for (const auto& d : drawn) {
    for (const auto& path : *d.Shape.Paths) FinitePaths(path.Subpaths);
    const WordAffine& m = *d.Shape.Transform;
    Finite(m.M11), Finite(m.M12), Finite(m.M21), Finite(m.M22), Finite(m.OffsetX), Finite(m.OffsetY);
  }
  // The lookup was set throughout.
  if (builder.ConnectorsUnresolved) std::abort();
}

void FromTable(const std::uint8_t* data, std::size_t size) {
  BinaryReader reader(std::span<const std::uint8_t>(data, size));
  std::shared_ptr<const OdtConnectedShapeTable> table;
  try {
    table = OdtConnectedShapeTable::Read(reader);
  } catch (const orv::base::InvalidDataError&) {
    return;
  } catch (const orv::base::EndOfDataError&) {
    return;
  }
  BinaryWriter writer;
  table->Write(writer);
  BinaryReader again(writer.Bytes());
  if (!(*OdtConnectedShapeTable::Read(again) == *table)) {
    // NaN coordinates never compare equal; anything else must.
    for (const auto& [id, shape] : table->Entries())
      if (shape->SnapRect == shape->SnapRect) {
        bool nan = false;
        for (const auto& g : shape->GluePoints) nan = nan || !(g.Point == g.Point);
        if (!nan) std::abort();
      }
  }
}

void FromNumbers(const std::uint8_t* data, std::size_t size) {
  // Sixteen signed 16-bit numbers in tenths of a point, then glue indexes and escapes.
  std::int16_t n[16] = {};
  std::memcpy(n, data, std::min(size, sizeof n));
  const auto at = [&](int i) { return n[i] / 10.0; };
  const std::size_t rest = std::min(size, sizeof n);
  const auto byte = [&](std::size_t i) { return rest + i < size ? data[rest + i] : std::uint8_t{0}; };
  OdtConnectorEnd a{{at(4), at(5), at(6), at(7)}, static_cast<std::int8_t>(byte(0)) % 6, std::nullopt, std::nullopt};
  OdtConnectorEnd b{{at(8), at(9), at(10), at(11)}, static_cast<std::int8_t>(byte(1)) % 6, std::nullopt, std::nullopt};
  if (a.GlueIndex >= 4) a.CustomGlue = OdtConnectorGluePoint{at(12), at(13), static_cast<OdtGlueEscape>(byte(2))};
  if (b.GlueIndex >= 4) b.CustomGlue = OdtConnectorGluePoint{at(14), at(15), static_cast<OdtGlueEscape>(byte(3))};
  const std::vector<double> skews{at(12), at(13), at(14)};
  for (const char* kind : {"standard", "lines", "line", "curve"}) {
    const auto route = OdtConnectorRoute::Route(kind, {at(0), at(1)}, {at(2), at(3)}, skews, byte(4) & 1 ? &a : nullptr,
                                                byte(4) & 2 ? &b : nullptr);
    if (route.empty()) std::abort();
    FinitePaths(route);
    (void)OdtConnectorRoute::EndOf(route, true);
    (void)OdtConnectorRoute::EndOf(route, false);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  switch (data[0] % 3) {
    case 0:
      FromXml(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
      break;
    case 1:
      FromTable(data + 1, size - 1);
      break;
    default:
      FromNumbers(data + 1, size - 1);
      break;
  }
  return 0;
}
