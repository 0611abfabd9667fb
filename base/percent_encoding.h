#pragma once
// Percent-encoding of text for URL paths and file URIs: the unreserved characters of RFC 3986 (letters, digits,
// "-", "_", ".", "~") and the caller's extra characters stay, every other byte becomes "%XX" with upper-case
// hexadecimal digits.
#include <string>
#include <string_view>

namespace orv::base {

std::string PercentEncode(std::string_view text, std::string_view also_keep = {});

}  // namespace orv::base
