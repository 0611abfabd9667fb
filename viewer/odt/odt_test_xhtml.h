#pragma once
// For the tests of this folder: whether HTML fragments, wrapped in one root element, parse as XML (libxml2,
// no network, no recovery), so that no attribute or text of a window can break the page.
#include <libxml/parser.h>

#include <string>
#include <vector>

namespace orv::viewer::odt_test {

inline bool IsWellFormed(const std::vector<std::string>& fragments) {
  std::string all = "<root>";
  for (const std::string& fragment : fragments) all += fragment;
  all += "</root>";
  xmlDocPtr xml = xmlReadMemory(all.data(), static_cast<int>(all.size()), nullptr, "UTF-8",
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  const bool ok = xml != nullptr;
  xmlFreeDoc(xml);
  return ok;
}

}  // namespace orv::viewer::odt_test
