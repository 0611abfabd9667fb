#pragma once
// List labels of a .docx: reads the list definitions once and counts list items in document order, each list
// instance by itself, deeper levels restarting when a shallower one advances.
#include <map>
#include <string>
#include <string_view>

#include "viewer/core/word_xml_element.h"

namespace orv::word::ooxml {

class NumberingResolver {
 public:
  // Either part may be null.
  NumberingResolver(const viewer::WordXmlElement* numbering_root, const viewer::WordXmlElement* styles_root);

  // The label of the next paragraph of that list at that level, counting it; "•" for bullets and for anything
  // undefined. Only levels 0 to 8 are counted.
  std::string NextLabel(std::string_view num_id, int ilvl);

  static std::string FormatNum(long long number, std::string_view format);
  static std::string Alpha(long long number, bool upper);
  static std::string Roman(long long number);
  static std::string Hebrew(long long number);

 private:
  struct Level {
    std::string format = "decimal";
    std::string text = "%1.";
    int start = 0;
  };
  static std::string Key(std::string_view num_id, int ilvl);

  std::map<std::string, std::string, std::less<>> list_to_definition_;
  std::map<std::string, std::map<int, Level>, std::less<>> definitions_;
  std::map<std::string, long long, std::less<>> counters_;
  std::map<std::string, int, std::less<>> start_overrides_;
};

}  // namespace orv::word::ooxml
