/*
 * Builds the XML by appending whole paragraphs to one string until it reaches the asked size, with
 * every choice drawn in turn from one seeded generator, so adding, dropping or reordering a draw
 * changes all the text after it.
 */
#include "testing/generated_xml_text.h"

#include <random>
#include <string_view>

namespace orv::testing {

std::string GeneratedXmlText(std::size_t bytes, std::uint32_t seed) {
  static constexpr std::string_view kWords[] = {
      "בראשית", "ברא",     "אלהים",   "את",     "השמים", "ואת",    "הארץ",  "והארץ",    "היתה", "תהו",
      "ובהו",   "וחשך",    "על",      "פני",    "תהום",  "ורוח",   "מרחפת", "המים",     "ויאמר", "יהי",
      "אור",    "ויהי",    "the",     "commentary", "of",  "verse",  "chapter", "Rashi", "Ramban", "says",
      "that",   "here",    "is",      "written", "and",   "further", "see",   "page",     "line",  "2024"};
  // Draws are reduced with % because the standard fixes mt19937's sequence but not the results of
  // its distributions.
  std::mt19937 rng(seed);
  std::string out;
  out.reserve(bytes + 512);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document xmlns:w=\"urn:w\"><w:body>";
  std::uint32_t paragraph = 0;
  // Size is checked only between paragraphs, so the tags always close; a size no larger than the
  // opening markup gives an empty body.
  while (out.size() < bytes) {
    out += "<w:p w:rsidR=\"00";
    // Always six digits, 100000 to 999999, so the attribute has eight.
    out += std::to_string(100000 + rng() % 900000);
    out += "\"><w:pPr><w:pStyle w:val=\"";
    out += rng() % 7 == 0 ? "Heading" + std::to_string(1 + rng() % 3) : std::string("Normal");
    out += "\"/><w:bidi/></w:pPr>";
    const std::uint32_t runs = 1 + rng() % 4;
    for (std::uint32_t r = 0; r < runs; ++r) {
      out += rng() % 3 == 0 ? "<w:r><w:rPr><w:b/><w:rtl/></w:rPr><w:t xml:space=\"preserve\">"
                            : "<w:r><w:rPr><w:rtl/></w:rPr><w:t>";
      // 3 to 22 words, so no run is empty.
      const std::uint32_t words = 3 + rng() % 20;
      for (std::uint32_t w = 0; w < words; ++w) {
        if (w > 0) out += ' ';
        out += kWords[rng() % std::size(kWords)];
      }
      out += "</w:t></w:r>";
    }
    out += "</w:p>";
    if (++paragraph % 50 == 0) out += "\n";
  }
  out += "</w:body></w:document>\n";
  return out;
}

}  // namespace orv::testing
