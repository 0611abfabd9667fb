#pragma once
// The small readers and writers the Word-free converter shares: WordprocessingML namespaces, invariant numbers,
// on/off and colour attributes, twips as points, HTML text encoding and base64.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "viewer/core/word_xml_element.h"

namespace orv::word::ooxml {

inline constexpr std::string_view kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr std::string_view kR = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view kA = "http://schemas.openxmlformats.org/drawingml/2006/main";

using viewer::WordXmlElement;

// The w child of that local name, or null; null-safe on the parent.
const WordXmlElement* Child(const WordXmlElement* parent, std::string_view local);
// The w attribute of that local name, or none; null-safe.
std::optional<std::string_view> Attr(const WordXmlElement* element, std::string_view local);
// The w:val of the w child, or none.
std::optional<std::string_view> ChildVal(const WordXmlElement* parent, std::string_view local);

// ASCII digits with an optional sign and surrounding white space, culture-invariant; else fallback.
int ParseInt(std::optional<std::string_view> text, int fallback);
std::optional<int> ParseIntOpt(std::optional<std::string_view> text);
std::int64_t ParseLong(std::optional<std::string_view> text);
// Exactly 3 or 6 hexadecimal digits.
bool IsHex(std::optional<std::string_view> text);
// Absent → false; no w:val → true; "0", "false", "off" → false; else true.
bool IsOn(const WordXmlElement* element);
std::optional<int> TwipsAttr(const WordXmlElement* element, std::string_view local);
// value with at most one decimal, half away from zero, no trailing zeros ("0.#").
std::string FormatOneDecimal(double value);
std::string TwipsToPt(std::int64_t twips);

// "&<>\"'" as references, U+00A0..U+00FF and characters beyond the BMP as decimal references, invalid UTF-8 as
// U+FFFD; everything else copied.
void AppendEncoded(std::string& out, std::string_view text);
std::string Encode(std::string_view text);
// Standard alphabet, padded, no line breaks.
void AppendBase64(std::string& out, std::span<const std::uint8_t> bytes);

std::string AsciiLower(std::string_view text);
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);

}  // namespace orv::word::ooxml
