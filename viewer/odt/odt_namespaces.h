#pragma once
// The published OpenDocument namespaces, by role.
#include <string_view>

namespace orv::viewer::odt_ns {

inline constexpr std::string_view kOffice = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
inline constexpr std::string_view kStyle = "urn:oasis:names:tc:opendocument:xmlns:style:1.0";
inline constexpr std::string_view kText = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
inline constexpr std::string_view kMeta = "urn:oasis:names:tc:opendocument:xmlns:meta:1.0";
inline constexpr std::string_view kManifest = "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0";
inline constexpr std::string_view kFo = "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0";
inline constexpr std::string_view kTable = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
inline constexpr std::string_view kDraw = "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0";
inline constexpr std::string_view kSvg = "urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0";
inline constexpr std::string_view kXlink = "http://www.w3.org/1999/xlink";
inline constexpr std::string_view kLoext = "urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0";

inline constexpr std::string_view kTextMediaType = "application/vnd.oasis.opendocument.text";
inline constexpr std::string_view kTextTemplateMediaType = "application/vnd.oasis.opendocument.text-template";

inline bool IsTextMediaType(std::string_view type) { return type == kTextMediaType || type == kTextTemplateMediaType; }

}  // namespace orv::viewer::odt_ns
