#pragma once
// Text crossing into and out of the Lucene library, whose strings are std::wstring (UTF-32 here). Its
// own converters turn a whole string into "" when any part is invalid, so every text is sanitised on
// the way in: surrogate pairs are combined, lone surrogates and the non-characters U+FFFE/U+FFFF dropped.
#include <string>
#include <string_view>

namespace orv::catalog {

std::wstring ToWide(std::u16string_view text);
std::wstring ToWideFromUtf8(std::string_view utf8);
std::u16string FromWide(std::wstring_view text);
std::string Utf8FromWide(std::wstring_view text);

}  // namespace orv::catalog
