#pragma once
// UTF-8 (at rest and on the wire) to and from UTF-16 (where text is counted or classified).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orv::base {

// Invalid UTF-8 sequences become U+FFFD, one per maximal invalid subsequence.
std::u16string Utf8ToUtf16(std::string_view utf8);

// A lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(std::string_view utf8);

// The code point at utf8[i], advancing i past it; -1 for an invalid sequence, i then past its maximal invalid
// subsequence (the unit that Utf8ToUtf16 turns into one U+FFFD). i must be below utf8.size().
int32_t DecodeUtf8(std::string_view utf8, size_t& i);
// The bytes with every maximal invalid subsequence replaced by U+FFFD (as Utf8ToUtf16 reads them); valid
// text comes back unchanged.
std::string RepairUtf8(std::string_view utf8);
// The bytes without the start of a character that their end cuts through (text cut at a byte count).
std::string_view WithoutCutCharacter(std::string_view utf8);

}  // namespace orv::base
