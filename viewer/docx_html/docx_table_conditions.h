#pragma once
// The conditions a table cell can be in (one flag per conditional part type of a table style), the order in which
// a style's conditional parts are layered, and the table-look mask that says which conditions a table uses.
#include <array>
#include <cstdint>
#include <string_view>

#include "viewer/core/word_xml_element.h"

namespace orv::viewer {

using DocxTableConditions = std::uint16_t;

struct DocxTableConditionOrder {
  struct Entry {
    std::string_view Type;  // the tblStylePr type
    DocxTableConditions Flag;
  };
  // Bands, then columns, then rows, then the corner cells: a later entry is applied later and overrides.
  static constexpr std::array<Entry, 12> kOrder{{{"band2Horz", 0x010},
                                                 {"band1Horz", 0x020},
                                                 {"band2Vert", 0x040},
                                                 {"band1Vert", 0x080},
                                                 {"lastCol", 0x100},
                                                 {"firstCol", 0x200},
                                                 {"lastRow", 0x400},
                                                 {"firstRow", 0x800},
                                                 {"swCell", 0x001},
                                                 {"seCell", 0x002},
                                                 {"nwCell", 0x004},
                                                 {"neCell", 0x008}}};

  // Table-look bits, as in the hexadecimal val form of tblLook.
  static constexpr std::int32_t kFirstRow = 0x020, kLastRow = 0x040, kFirstColumn = 0x080, kLastColumn = 0x100,
                                kNoHorizontalBand = 0x200, kNoVerticalBand = 0x400;
  static constexpr std::int32_t kDefaultLook = 0x4A0;

  // The mask of a tblLook element: its attribute form (an absent attribute of a partly written element counts as
  // on), else its hexadecimal val unchanged, else the default.
  static std::int32_t LookBits(const WordXmlElement* table_look);
};

}  // namespace orv::viewer
