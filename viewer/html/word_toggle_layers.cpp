/*
 * Stores on/off bits per layer and combines them on reading, so a layer can be set again without
 * undoing earlier results.
 */
#include "viewer/html/word_toggle_layers.h"

namespace orv::viewer {
namespace {

void Apply(std::uint16_t& word, std::uint16_t mask, bool on) {
  word = static_cast<std::uint16_t>(on ? word | mask : word & ~mask);
}

}  // namespace

void WordToggleLayers::Set(int layer, std::uint16_t mask, bool on) {
  switch (layer) {
    case 0: Apply(DefaultsLayer, mask, on); return;
    case 1: Apply(TableStyleLayer, mask, on); return;
    case 2: Apply(ParagraphStyleLayer, mask, on); return;
    case 3: Apply(CharacterStyleLayer, mask, on); return;
    default:
      DirectMask = static_cast<std::uint16_t>(DirectMask | mask);
      Apply(DirectValues, mask, on);
  }
}

bool WordToggleLayers::IsOn(std::uint16_t mask) const {
  // Pass one bit at a time: with several, a single direct bit makes the direct values answer for
  // the whole mask.
  if ((DirectMask & mask) != 0) return (DirectValues & mask) != 0;
  const unsigned styles = static_cast<unsigned>(TableStyleLayer ^ ParagraphStyleLayer ^ CharacterStyleLayer);
  return ((DefaultsLayer | styles) & mask) != 0;
}

}  // namespace orv::viewer
