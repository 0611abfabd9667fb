// Arbitrary bytes as a main document part, fed to the body block scanner whole and in chunks cut where the
// input's first bytes say: no crash, no read outside the input, the same records either way; then a scanner
// seeded at each of the first recorded blocks rescans the rest without failing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "viewer/docx/docx_body_block_scanner.h"

namespace {

using orv::viewer::DocxBodyBlockScanner;
using orv::viewer::DocxListLabel;

// The length test comes first, so style[7] is in range: "Heading3" gives 3, and "Title" gives 0.
int HeadingLevel(std::string_view style) { return style.size() == 8 && style.starts_with("Heading") ? style[7] - '0' : 0; }

// The result depends on the arguments alone, with no running count, so both scanners get equal
// labels for equal paragraphs: num_id 6 with level 5 gives "2.1".
std::optional<DocxListLabel> Label(std::optional<std::string_view>, std::int32_t num_id, std::int32_t level,
                                   bool counted_only) {
  if (num_id <= 0 || counted_only) return std::nullopt;
  DocxListLabel label;
  label.Text = std::to_string(num_id % 4) + "." + std::to_string(level % 4);
  return label;
}

void Feed(DocxBodyBlockScanner& scanner, std::span<const std::uint8_t> bytes, std::uint32_t seed) {
  while (!bytes.empty()) {
    // Unsigned arithmetic wraps, so the cuts follow from the seed alone and a failing input
    // replays with the same ones.
    seed = seed * 1103515245u + 12345u;
    const std::size_t take = seed == 0 ? bytes.size() : std::min<std::size_t>(bytes.size(), 1 + (seed >> 16) % 97);
    scanner.Feed(bytes.first(take));
    bytes = bytes.subspan(take);
  }
  scanner.CloseHeading();
}

bool SameLabels(const DocxBodyBlockScanner& a, const DocxBodyBlockScanner& b) {
  // Equal counts make each index below valid for b too.
  if (a.ListLabelCount() != b.ListLabelCount()) return false;
  for (std::size_t l = 0; l < a.ListLabelCount(); ++l)
    if (!(a.ListLabel(l) == b.ListLabel(l))) return false;
  return true;
}

// Compares what the two scanners recorded, field by field. Scanner output that is not listed here
// can differ between two ways of cutting without being noticed.
bool Same(const DocxBodyBlockScanner& a, const DocxBodyBlockScanner& b) {
  return a.BlockStarts() == b.BlockStarts() && a.BlockKinds() == b.BlockKinds() &&
         a.TextLengths() == b.TextLengths() && a.StyleIds() == b.StyleIds() && a.ListLabelIds() == b.ListLabelIds() &&
         a.OpenFieldIds() == b.OpenFieldIds() && a.StyleIdStrings() == b.StyleIdStrings() &&
         SameLabels(a, b) && a.InnerListLabels() == b.InnerListLabels() &&
         a.OpenFieldStrings() == b.OpenFieldStrings() &&
         a.Headings() == b.Headings() && a.NoteReferences() == b.NoteReferences() &&
         a.BookmarkNames() == b.BookmarkNames() && a.BookmarkBlocks() == b.BookmarkBlocks() &&
         a.SectionEnds() == b.SectionEnds() && a.SectionTextWidths() == b.SectionTextWidths() &&
         a.SectionColumnLefts() == b.SectionColumnLefts() && a.IndexEntries() == b.IndexEntries() &&
         a.BodyEnd() == b.BodyEnd() && a.RootOpenTag() == b.RootOpenTag();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  // Little-endian: bytes 01 02 00 00 give 513. The top byte is widened first, since shifting a
  // promoted int of 128 or more by 24 would overflow it.
  const std::uint32_t seed = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
  const std::span<const std::uint8_t> part(data + 4, size - 4);
  DocxBodyBlockScanner whole(Label, HeadingLevel), split(Label, HeadingLevel);
  Feed(whole, part, 0);
  Feed(split, part, seed | 1);
  if (!Same(whole, split)) std::abort();
  for (std::size_t i = 0; i < whole.BlockStarts().size() && i < 4; ++i) {
    const std::int64_t at = whole.BlockStarts()[i];
    DocxBodyBlockScanner seeded;
    seeded.SeedAtBodyLevel(at);
    Feed(seeded, part.subspan(static_cast<std::size_t>(at)), seed);
    // Offsets stay relative to the whole part: seeded at 120 and fed from byte 120 on, the scanner
    // must report its first block at 120, not 0.
    if (seeded.BlockStarts().empty() || seeded.BlockStarts()[0] != at) std::abort();
  }
  return 0;
}
