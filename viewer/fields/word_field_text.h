#pragma once
// Character rules of the field engine: field texts are UTF-8, but letters, digits, white space and case are
// Unicode properties of code points (ICU), never of the process locale.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv::viewer::field_text {

// Invalid UTF-8 becomes U+FFFD.
std::u32string ToCodePoints(std::string_view text);
// A surrogate or a value beyond U+10FFFF is written as U+FFFD, which UTF-8 cannot hold otherwise.
void AppendCodePoint(std::string& out, char32_t c);
std::string FromCodePoints(std::u32string_view text);

bool IsWhiteSpace(char32_t c);
bool IsLetter(char32_t c);
bool IsDecimalDigit(char32_t c);  // any script's decimal digit
bool IsLetterOrDigit(char32_t c);
bool IsUpper(char32_t c);
char32_t ToUpper(char32_t c);
char32_t ToLower(char32_t c);

// Simple (one-to-one) case mappings, as invariant culture upper- and lower-casing.
std::string ToUpperInvariant(std::string_view text);
std::string ToLowerInvariant(std::string_view text);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);

// The text without leading and trailing Unicode white space.
std::string_view Trim(std::string_view text);
std::string_view TrimStart(std::string_view text);

// An invariant integer: optional white space, an optional sign, ASCII digits; none when it does not fit.
std::optional<std::int32_t> ParseInt32(std::string_view text);

// A number text for HTML and CSS in the shortest form that reads back as the same double.
std::string ShortestNumber(double value);

}  // namespace orv::viewer::field_text
