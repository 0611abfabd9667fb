#pragma once
// The published OpenDocument namespaces, by role.
#include <string>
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

// A namespace some reader of the OpenDocument parts names elements or attributes in.
bool IsRead(std::string_view namespace_uri);
// A declaration blocks are read with: of a namespace a reader names, or of a standard prefix (office, text, table,
// draw), which the byte-level readers take for its namespace where a part declares it nowhere.
bool KeepsDeclaration(std::string_view prefix, std::string_view namespace_uri);
// The root start tag to wrap blocks and style sections in: the root's name with the declarations of the
// namespaces the readers name (WordXmlStartTag::Reduced), so that declarations no reader uses cost nothing per
// block; a root start tag that does not read comes back as it is, to fail where the blocks are parsed.
std::string BlockRootTag(std::string_view root_open_tag);

}  // namespace orv::viewer::odt_ns
