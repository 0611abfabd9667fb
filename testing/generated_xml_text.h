#pragma once
// Document-like XML of at least a chosen size (a paragraph more at most) for tests and benchmarks of the deflate
// and package readers: well-formed paragraphs of Hebrew and Latin words in WordprocessingML-style run markup, from
// a seeded generator (the same bytes for the same seed and size). It compresses about as a real main document
// part does.
#include <cstddef>
#include <cstdint>
#include <string>

namespace orv::testing {

std::string GeneratedXmlText(std::size_t bytes, std::uint32_t seed = 1);

}  // namespace orv::testing
