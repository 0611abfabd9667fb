#pragma once
// UTF-8 (at rest and on the wire) to and from UTF-16 (where text is counted or classified).
#include <string>
#include <string_view>

namespace orv::base {

// Invalid UTF-8 sequences become U+FFFD, one per maximal invalid subsequence.
std::u16string Utf8ToUtf16(std::string_view utf8);

// A lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(std::string_view utf8);

}  // namespace orv::base
