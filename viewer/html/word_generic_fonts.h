#pragma once
// The generic CSS family that ends every font list the viewer writes, so that a font the machine lacks falls back
// to a face of its kind (a serif, a monospace) rather than to the browser's default: what a short table of common
// names says, else what the document's own font table says of the font.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orv::viewer {

enum class WordGenericFont : std::uint8_t { Unknown, Serif, SansSerif, Monospace, Cursive, Fantasy, Symbol };

class WordGenericFonts {
 public:
  // Records what the document's font table says of the font (the first entry of a name wins); Unknown is not
  // recorded.
  void Add(std::string_view name, WordGenericFont generic);
  // Common for a name it knows, else the document's entry for the name (ASCII case ignored), else Unknown.
  WordGenericFont Of(std::string_view name) const;
  bool Empty() const { return fonts_.empty(); }
  bool operator==(const WordGenericFonts&) const = default;

  // The kind of a common font name (ASCII case and surrounding spaces ignored); Unknown for a name not listed.
  static WordGenericFont Common(std::string_view name);
  // From the Windows font family (0 any, 1 roman, 2 swiss, 3 modern, 4 script, 5 decorative) and pitch (1 fixed):
  // a fixed pitch is monospace whatever the family.
  static WordGenericFont FromFamilyAndPitch(int family, int pitch);
  // From a PANOSE classification (10 bytes: family kind, serif style, weight, proportion, ...): Latin text faces
  // only; a monospaced proportion first, then the serif style.
  static WordGenericFont FromPanose(const std::uint8_t (&panose)[10]);
  // "serif", "sans-serif", "monospace", "cursive", "fantasy"; "" for Unknown and Symbol (a symbol font's glyphs
  // are not those of any text face).
  static std::string_view Css(WordGenericFont generic);

 private:
  std::unordered_map<std::string, WordGenericFont> fonts_;  // lower-cased names
};

}  // namespace orv::viewer
