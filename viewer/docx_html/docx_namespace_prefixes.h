#pragma once
// The prefixes a part's root start tag binds to the OOXML namespaces that the byte-level readers (body and notes
// scanners, drawing stripper) match by their conventional qualified names ("w:p", "wp:inline", "r:embed"): a
// document that binds them to other prefixes ("ns0:p", as some XML libraries write) or as the default namespace
// has its names renamed to the conventional ones. Transitional and Strict URIs alike. A value type; the rename
// functions are pure.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::viewer {

class DocxNamespacePrefixes {
 public:
  // Reads the declarations of a root start tag ("<w:document xmlns:w=… >"); no tag, or one that binds every known
  // namespace to its conventional prefix, renames nothing.
  explicit DocxNamespacePrefixes(std::string_view root_open_tag = {});

  bool IsConventional() const { return renames_.empty() && !default_prefix_; }
  // The name under the conventional prefix of its namespace, into `out`; false (out untouched) when it stays.
  // Unprefixed element names are in the default namespace, unprefixed attribute names in none.
  bool RenameElement(std::string_view qualified_name, std::string& out) const;
  bool RenameAttribute(std::string_view qualified_name, std::string& out) const;
  // The attribute bytes of a tag (after its name) with their names renamed, values as written.
  std::string RenameAttributes(std::string_view attributes) const;
  // Markup with every element and attribute name renamed (text, comments, CDATA and values as written); false
  // when the bytes declare a namespace of their own or end inside a tag, and the caller keeps them as they are.
  bool Rewrite(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) const;
  // The root start tag with the conventional prefixes declared beside its own, for renamed markup inside it.
  std::string WithConventionalDeclarations(std::string_view root_open_tag) const;

 private:
  bool Rename(std::string_view qualified_name, bool element, std::string& out) const;

  std::vector<std::pair<std::string, std::string>> renames_;  // a document prefix -> its conventional prefix
  std::optional<std::string> default_prefix_;                // the conventional prefix of the default namespace
  std::vector<std::pair<std::string, std::string>> added_;   // declarations the conventional names need
};

}  // namespace orv::viewer
