#pragma once
// Shared by the DrawingML reader tests: markup loaded into the namespace-free copy the readers take.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "viewer/core/word_document_xml.h"
#include "viewer/docx_html/docx_namespace_free_copy.h"

namespace orv::viewer::drawing_test {

inline WordXmlDocument Load(std::string_view xml) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size());
  WordXmlReader reader = WordDocumentXml::CreateReader(bytes, true, true);
  auto loaded = WordDocumentXml::LoadUntilFirstError(reader);
  EXPECT_TRUE(loaded.has_value()) << xml;
  return DocxNamespaceFreeCopy::Of(*loaded->Root());
}

}  // namespace orv::viewer::drawing_test
