// Arbitrary bytes as a .wordindex file and as a notes part. The index reader either gives an index whose
// queries stay inside its tables or fails with its own errors; the notes part scanner records the same notes
// whether fed whole or in chunks cut where the input's first bytes say, each range inside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "base/errors.h"
#include "viewer/core/binary_reader.h"
#include "viewer/docx/docx_notes_part_scanner.h"
#include "viewer/docx/docx_random_access_index.h"

namespace {

using orv::viewer::BinaryReader;
using orv::viewer::DocxNotesPartScanner;
using orv::viewer::DocxRandomAccessIndex;

void ReadIndex(std::span<const std::uint8_t> bytes) {
  BinaryReader reader(bytes);
  try {
    const auto index = DocxRandomAccessIndex::Read(reader);
    for (std::int32_t a = 0; a < static_cast<std::int32_t>(index->Anchors.size()) && a < 64; ++a) {
      (void)index->ListStateOf(a);
    }
    for (std::int32_t block : {0, 1, index->BlockCount / 2, index->BlockCount - 1, index->BlockCount}) {
      (void)index->OpenFieldsAt(block);
      (void)index->AnchorIndexOf(block);
      (void)index->EstimatedTextLength(block);
      (void)index->NoteReferencesInBlocks(block, block + 1);
    }
    for (const std::string& name : index->BookmarkNames) (void)index->BlockOfBookmark(name);
    if (index->FootnotesPart) {
      for (std::int32_t id : index->FootnotesPart->NoteIds) (void)index->FootnotesPart->PositionOf(id);
    }
  } catch (const orv::base::IoError&) {
  } catch (const orv::base::InvalidDataError&) {
  } catch (const orv::base::OverflowError&) {
  } catch (const orv::base::ArgumentError&) {
  } catch (const orv::base::FormatError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  ReadIndex(bytes);

  DocxNotesPartScanner whole, split;
  whole.Feed(bytes);
  std::uint32_t seed = size > 0 ? data[0] * 2654435761u + 1 : 1;
  for (std::span<const std::uint8_t> rest = bytes; !rest.empty();) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t take = std::min<std::size_t>(rest.size(), 1 + (seed >> 16) % 61);
    split.Feed(rest.first(take));
    rest = rest.subspan(take);
  }
  if (whole.NoteIds() != split.NoteIds() || whole.NoteStarts() != split.NoteStarts() ||
      whole.NoteEnds() != split.NoteEnds() || whole.RootOpenTag() != split.RootOpenTag()) {
    std::abort();
  }
  for (std::size_t i = 0; i < whole.NoteStarts().size(); ++i) {
    if (whole.NoteStarts()[i] < 0 || whole.NoteEnds()[i] > static_cast<std::int64_t>(size) ||
        whole.NoteStarts()[i] >= whole.NoteEnds()[i]) {
      std::abort();
    }
  }
  return 0;
}
