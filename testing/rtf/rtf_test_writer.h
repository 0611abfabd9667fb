#pragma once
// Builds RTF documents for tests and benchmarks: header tables (fonts with \fcharset and \cpg, colours, styles
// with headings, lists and overrides), paragraphs with Hebrew as \'e0 or \u1488?, fields, bookmarks, notes,
// tables nested through \itap2, tiny PNG pictures, shapes with properties and WordArt.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv::testing {

class RtfTestWriter {
 public:
  struct Font {
    int number;
    std::string name;
    int charset;
    int code_page = 0;  // \cpg when above 0
  };
  struct Color {
    int red, green, blue;
  };

  // Starts the document: \rtf1\ansi\ansicpg<ansi_code_page>\deff0 and the tables given.
  void Header(const std::vector<Font>& fonts, const std::vector<Color>& colors, int ansi_code_page = 1255);
  // A style sheet with "Normal" as \s0 and "heading N" as \sN for N in 1..heading_count.
  void StyleSheet(int heading_count);
  // One list (id, one decimal level "N.") and its override \ls1.
  void SimpleList(int list_id);

  // Raw RTF appended as it is.
  RtfTestWriter& Raw(std::string_view rtf);
  // Text with \, { and } escaped; other bytes as they are.
  RtfTestWriter& Text(std::string_view text);
  // UTF-16 text as \'xx in code page 1255 for Hebrew letters (U+05D0..U+05EA) and ASCII as is.
  RtfTestWriter& HebrewHex(std::u16string_view text);
  // UTF-16 text as \uN? escapes.
  RtfTestWriter& Unicode(std::u16string_view text);
  RtfTestWriter& Paragraph(std::string_view text);
  RtfTestWriter& Heading(int level, std::string_view text);
  RtfTestWriter& ListParagraph(std::string_view label, std::string_view text);
  RtfTestWriter& Field(std::string_view instruction, std::string_view result);
  RtfTestWriter& FormCheckBox(bool checked);
  RtfTestWriter& Bookmark(std::string_view name, std::string_view text);
  RtfTestWriter& Footnote(std::string_view text, bool endnote = false);
  // One row of cells with the given texts; nested rows use \itap2, \nestcell and \nesttableprops.
  RtfTestWriter& TableRow(const std::vector<std::string>& cells, bool nested = false);
  // A 1×1 PNG (made with zlib) as \pngblip hex, or as \bin bytes.
  RtfTestWriter& Picture(bool as_binary = false);
  // A rectangle shape with properties, pVerticies and pSegmentInfo, and optional text.
  RtfTestWriter& Shape(std::string_view text);
  RtfTestWriter& WordArt(std::u16string_view text);
  // Closes the document group.
  std::string Finish();

  // A minimal PNG image of one pixel.
  static std::vector<std::uint8_t> TinyPng();

 private:
  std::string out_;
};

}  // namespace orv::testing
