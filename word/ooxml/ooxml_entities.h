#pragma once
// Entities a part declares in its internal subset, expanded before the part is parsed: the XML reader never
// expands entities, and Word-made parts do not use them, but a hand-made part may. External entities and
// parameter entities are never expanded; references to them stay, and the reader then refuses the part.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orv::word::ooxml {

inline constexpr std::size_t kMaxEntityExpansion = 10'000'000;

// Replaces every reference to an internal general entity by its replacement text (nested references expanded
// too); false when the expansion passes `limit` characters in all or an entity refers to itself. A part without
// an internal subset is left as it is.
bool ExpandInternalEntities(std::vector<std::uint8_t>& part, std::size_t limit = kMaxEntityExpansion);

}  // namespace orv::word::ooxml
