// Arbitrary bytes as a .docx package (the locator, the general reader, part names, relationship parts, settings,
// theme, and a cursor over the main part) and as a relationship target: only the package readers' own errors (an
// encrypted entry's refusal among them), no read outside the input, and never more output than an entry declares.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/utf.h"
#include "testing/memory_read_stream.h"
#include "viewer/core/word_document_exceptions.h"
#include "viewer/docx/docx_entry_inflation.h"
#include "viewer/docx/docx_package_part_names.h"
#include "viewer/docx/docx_zip_reader.h"
#include "viewer/docx_html/docx_compatibility_settings.h"
#include "viewer/docx_html/docx_note_number_formats.h"
#include "viewer/docx_html/docx_theme.h"

namespace {

using namespace orv::viewer;

void Require(bool ok) {
  if (!ok) std::abort();
}

void CheckTarget(std::string_view target) {
  const std::string resolved = DocxPackagePartNames::ResolveTarget("word/document.xml", target);
  Require(orv::base::IsValidUtf8(resolved));
  // The source folder at most; an invalid byte may become a three-byte U+FFFD.
  Require(resolved.size() <= 3 * target.size() + 18);
}

void ReadPackage(orv::testing::MemoryReadStream& stream) {
  const DocxPackagePartNames names = DocxPackagePartNames::Resolve(stream);
  const DocxZipReader reader(stream);
  const auto settings = reader.LoadPart(names.Settings);
  const auto theme_part = reader.LoadPart(names.Theme);
  const WordXmlElement* settings_root = settings ? settings->Root() : nullptr;
  const DocxTheme theme(theme_part ? theme_part->Root() : nullptr, settings_root);
  theme.ColorHex("accent1", "99", "BF");
  theme.FontFor("minorBidi");
  theme.FillStyle(1001);
  DocxCompatibilitySettings compatibility(settings_root);
  DocxNoteNumberFormats formats(settings_root);
  for (const ZipEntryLocation& entry : reader.Entries()) {
    if (entry.UncompressedSize <= (1 << 20) && (entry.IsStored() || entry.IsDeflate())) {
      Require(static_cast<std::int64_t>(reader.ReadEntry(entry, 1 << 20).size()) == entry.UncompressedSize);
    }
  }
  const auto main = reader.Find(names.Document);
  if (!main) return;
  DocxEntryInflationCursor cursor(stream, *main, 65536);
  while (cursor.ReadNextChunk() != 0) Require(cursor.TotalRead() <= main->UncompressedSize);
  Require(cursor.TotalRead() == main->UncompressedSize);
  auto view = DocxEntryInflation::OpenView(stream, *main, cursor.Checkpoints());
  std::vector<std::uint8_t> b(256);
  view->SetPosition(main->UncompressedSize / 2);
  Require(view->Read(b) <= b.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckTarget(std::string_view(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 512)));
  orv::testing::MemoryReadStream stream(std::span(data, size));
  try {
    ReadPackage(stream);
  } catch (const orv::base::EndOfDataError&) {
  } catch (const orv::base::InvalidDataError&) {
  } catch (const WordDocumentEncryptedException&) {
    // An entry encrypted with the zip password scheme: refused before its bytes are read.
  } catch (const orv::base::ArgumentOutOfRangeError& e) {
    Require(std::string_view(e.what()).starts_with("Zip"));
  }
  return 0;
}
