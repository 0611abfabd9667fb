#pragma once
// On/off character properties whose style layers toggle rather than override: layer 0 (document defaults) turns a
// property on, layers 1-3 (table, paragraph and character style) each flip it, direct formatting decides outright.
// One bit per property in each 16-bit word.
#include <cstdint>

namespace orv::viewer {

struct WordToggleLayers {
  // The bits the DOCX reader uses.
  static constexpr std::uint16_t kBold = 1, kComplexScriptBold = 2, kItalic = 4, kComplexScriptItalic = 8,
                                 kCaps = 16, kSmallCaps = 32, kStrike = 64, kEmboss = 128, kImprint = 256,
                                 kOutline = 512, kShadow = 1024, kHidden = 2048;

  std::uint16_t DefaultsLayer = 0;
  std::uint16_t TableStyleLayer = 0;
  std::uint16_t ParagraphStyleLayer = 0;
  std::uint16_t CharacterStyleLayer = 0;
  std::uint16_t DirectMask = 0;
  std::uint16_t DirectValues = 0;

  // Layers 0-3 set or clear the bits in their word; any other layer (4, direct formatting, by convention) adds
  // them to DirectMask and sets or clears them in DirectValues.
  void Set(int layer, std::uint16_t mask, bool on);
  // Direct values where a bit of mask is set directly, else layer 0 OR (layer 1 XOR layer 2 XOR layer 3).
  bool IsOn(std::uint16_t mask) const;

  bool operator==(const WordToggleLayers&) const = default;
};

}  // namespace orv::viewer
