/*
 * Loads the type declarations of a package into two maps with lower-cased keys and looks up the
 * type of a part in them. Load fills the maps and Of lower-cases its argument in the same way, so
 * both sides have to keep using AsciiLowerCased.
 */
#include "viewer/docx/docx_content_types.h"

#include "viewer/docx/docx_package_part_names.h"

namespace orv::viewer {
namespace {

std::string AsciiLowerCased(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

DocxContentTypes DocxContentTypes::Load(const DocxZipReader& reader) {
  DocxContentTypes types;
  const std::optional<WordXmlDocument> part = reader.LoadPart(std::string(kPartName));
  if (!part || part->Root() == nullptr) return types;
  for (const WordXmlElement& e : part->Root()->Elements()) {
    const std::optional<std::string_view> type = e.AttributeValue("", "ContentType");
    if (!type) continue;
    if (e.LocalName() == "Override") {
      const std::optional<std::string_view> name = e.AttributeValue("", "PartName");
      // Part names are URIs from the package's root, as relationship targets are.
      if (name) types.overrides_.try_emplace(AsciiLowerCased(DocxPackagePartNames::ResolveTarget("", *name)), *type);
    } else if (e.LocalName() == "Default") {
      const std::optional<std::string_view> extension = e.AttributeValue("", "Extension");
      if (extension) types.defaults_.try_emplace(AsciiLowerCased(*extension), *type);
    }
  }
  return types;
}

std::optional<std::string_view> DocxContentTypes::Of(std::string_view part_name) const {
  const std::string name = AsciiLowerCased(part_name);
  if (const auto found = overrides_.find(name); found != overrides_.end()) return found->second;
  const std::size_t dot = name.rfind('.');
  // A dot followed by a slash belongs to a folder name: "a.b/c" has no extension and gets no
  // Default, while "a.b/c.png" is looked up as "png".
  if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return std::nullopt;
  if (const auto found = defaults_.find(std::string_view(name).substr(dot + 1)); found != defaults_.end()) {
    return found->second;
  }
  return std::nullopt;
}

}  // namespace orv::viewer
