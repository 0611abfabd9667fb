// Arbitrary bytes as a numbering part (cut into slices, and parsed whole), as a styles part resolved through the
// cascade, and as list-counter states: only the state reader's own errors, labels bounded by the input, and no
// quote or "<" in any CSS.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/errors.h"
#include "testing/memory_read_stream.h"
#include "viewer/core/word_document_xml.h"
#include "viewer/docx_html/docx_list_counter.h"
#include "viewer/docx_html/docx_numbering_definitions.h"
#include "viewer/docx_html/docx_style_cascade.h"

namespace {

using namespace orv::viewer;

void Require(bool ok) {
  if (!ok) std::abort();
}

void Numbering(const std::vector<std::uint8_t>& bytes, bool whole) {
  std::vector<std::uint8_t> part = bytes;
  if (whole) part.insert(part.begin(), ' ');  // not a root first: the cutter refuses, the whole part is parsed
  docx_html::DocxNumberingDefinitions numbering(std::move(part), [](std::string_view) { return 1; });
  docx_html::DocxListCounter counter(numbering);
  // A placeholder of two bytes gives at most 100 repeated letters of two bytes each (decimal beyond that).
  const std::size_t bound = bytes.size() * 100 + 256;
  for (std::int32_t num = -1; num < 6; ++num) {
    for (std::int32_t level = -1; level < 10; level += 3) {
      const auto next = counter.NextWithDefinition(num, level);
      Require(next.Label.size() <= bound);
      for (const std::string& piece : counter.ContextOf(num, level)) Require(piece.size() <= bound);
    }
  }
  const std::vector<std::uint8_t> state = counter.ExportState();
  docx_html::DocxListCounter again(numbering);
  again.ImportState(state);
  Require(again.ExportState() == state);
}

void Styles(const std::vector<std::uint8_t>& bytes) {
  auto doc = WordDocumentXml::LoadPartKeepingContentBeforeFirstError(
      [&] { return std::make_unique<orv::testing::MemoryReadStream>(bytes); });
  DocxStyleCascade cascade(std::move(doc), nullptr);
  std::vector<std::string> ids;
  for (const auto& [id, style] : cascade.StylesById()) {
    if (ids.size() < 16) ids.push_back(id);
  }
  ids.emplace_back("");
  for (const std::string& id : ids) {
    const WordParagraphFormatting p = cascade.ResolveParagraph(id, nullptr, id, 0x0FFF, nullptr);
    const WordRunFormatting r = cascade.ResolveRun(p.MarkFormatting, nullptr);
    const std::string css = p.ToCss(std::nullopt) + r.ToCss(nullptr, WordRunFormatting::kAllDecorations);
    Require(css.find('"') == std::string::npos && css.find('<') == std::string::npos);
    cascade.HeadingLevelOf(id);
    cascade.TableStyleCellProperties(id, 0x0FFF);
  }
  cascade.IsDocumentRightToLeft();
}

void States(const std::vector<std::uint8_t>& bytes) {
  const std::size_t half = bytes.size() / 2;
  const std::vector<std::uint8_t> a(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(half));
  const std::vector<std::uint8_t> b(bytes.begin() + static_cast<std::ptrdiff_t>(half), bytes.end());
  try {
    const std::vector<std::uint8_t> applied = docx_html::DocxListCounter::ApplyDelta(a, b);
    Require(applied.size() <= bytes.size() * 2 + 16);
    const std::vector<std::uint8_t> delta = docx_html::DocxListCounter::DeltaState(a, applied);
    Require(docx_html::DocxListCounter::ApplyDelta(a, delta) == applied);
  } catch (const orv::base::InvalidDataError&) {
  } catch (const orv::base::EndOfDataError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  Numbering(bytes, false);
  Numbering(bytes, true);
  Styles(bytes);
  States(bytes);
  return 0;
}
