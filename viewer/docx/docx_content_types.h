#pragma once
// The content types a package declares in its [Content_Types].xml: an Override per part name and a Default per
// extension, both matched ignoring ASCII case as the packaging conventions compare them.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "viewer/docx/docx_zip_reader.h"

namespace orv::viewer {

class DocxContentTypes {
 public:
  static constexpr std::string_view kPartName = "[Content_Types].xml";

  DocxContentTypes() = default;
  // The package's declarations; none without the part, what comes before the first fault of a damaged one.
  static DocxContentTypes Load(const DocxZipReader& reader);

  // The declared type of a part (its Override, else its extension's Default), as written; none when the package
  // declares none.
  std::optional<std::string_view> Of(std::string_view part_name) const;

 private:
  std::map<std::string, std::string, std::less<>> overrides_;  // lower-cased part name (no leading "/") -> type
  std::map<std::string, std::string, std::less<>> defaults_;   // lower-cased extension -> type
};

}  // namespace orv::viewer
