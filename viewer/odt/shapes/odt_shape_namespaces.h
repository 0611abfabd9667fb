#pragma once
// The OpenDocument drawing namespaces the shape code reads.
#include <string_view>

namespace orv::viewer::odt_shape_ns {

inline constexpr std::string_view kDraw = "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0";
inline constexpr std::string_view kSvg = "urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0";
inline constexpr std::string_view kDr3d = "urn:oasis:names:tc:opendocument:xmlns:dr3d:1.0";
inline constexpr std::string_view kText = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
inline constexpr std::string_view kLoext = "urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0";
inline constexpr std::string_view kFo = "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0";
inline constexpr std::string_view kXml = "http://www.w3.org/XML/1998/namespace";
inline constexpr std::string_view kStyle = "urn:oasis:names:tc:opendocument:xmlns:style:1.0";
// The office suite's drawing extensions: the full enhanced path and sub-view sizes beside their plain forms.
inline constexpr std::string_view kDrawOoo = "http://openoffice.org/2010/draw";

}  // namespace orv::viewer::odt_shape_ns
