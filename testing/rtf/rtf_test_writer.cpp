/*
 * Builds an RTF document by appending to one string, out_. Header comes first because it replaces
 * whatever out_ holds and opens the document group; StyleSheet and SimpleList follow, then the
 * body methods, which return the writer so that calls chain. Finish adds the closing brace and
 * moves the string out. Paragraphs, headings, list items, fields, notes, cells and shape text go
 * through Text for escaping, while Raw, font names and bookmark names are written unchanged.
 */
#include "testing/rtf/rtf_test_writer.h"

#include <zlib.h>

#include <cstdio>

namespace orv::testing {
namespace {

// Highest byte first, as PNG stores lengths, dimensions and checksums: 1 becomes 00 00 00 01.
void AppendBigEndian(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A PNG chunk is length, type, data, CRC. The length counts the data alone, but the CRC covers
// type and data together, so these two are joined in body first. The type must have at least four
// characters.
void Chunk(std::vector<std::uint8_t>& png, const char* type, const std::vector<std::uint8_t>& data) {
  AppendBigEndian(png, static_cast<std::uint32_t>(data.size()));
  std::vector<std::uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  AppendBigEndian(png, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

}  // namespace

std::vector<std::uint8_t> RtfTestWriter::TinyPng() {
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<std::uint8_t> header;
  AppendBigEndian(header, 1);
  AppendBigEndian(header, 1);
  // Bit depth 8 and colour type 2 (RGB), then compression, filter and interlace methods 0; with
  // the two dimensions this makes the 13 bytes IHDR must have.
  header.insert(header.end(), {8, 2, 0, 0, 0});
  Chunk(png, "IHDR", header);
  // The one scanline: filter type 0, then a red pixel.
  const std::uint8_t raw[] = {0, 0xFF, 0x00, 0x00};
  // compress reads size as the room available and overwrites it with the length used, so the
  // buffer is cut to that length afterwards.
  uLongf size = compressBound(sizeof raw);
  std::vector<std::uint8_t> z(size);
  compress(z.data(), &size, raw, sizeof raw);
  z.resize(size);
  Chunk(png, "IDAT", z);
  Chunk(png, "IEND", {});
  return png;
}

void RtfTestWriter::Header(const std::vector<Font>& fonts, const std::vector<Color>& colors, int ansi_code_page) {
  out_ = "{\\rtf1\\ansi\\ansicpg" + std::to_string(ansi_code_page) + "\\deff0{\\fonttbl";
  for (const Font& f : fonts) {
    out_ += "{\\f" + std::to_string(f.number) + "\\fcharset" + std::to_string(f.charset);
    if (f.code_page > 0) out_ += "\\cpg" + std::to_string(f.code_page);
    out_ += " " + f.name + ";}";
  }
  // The lone semicolon is entry 0, the automatic colour, so the first colour given is number 1.
  out_ += "}{\\colortbl;";
  for (const Color& c : colors)
    out_ += "\\red" + std::to_string(c.red) + "\\green" + std::to_string(c.green) + "\\blue" + std::to_string(c.blue) +
            ";";
  out_ += "}\n";
}

void RtfTestWriter::StyleSheet(int heading_count) {
  out_ += "{\\stylesheet{\\s0 Normal;}";
  // Outline levels count from 0 and styles from 1: heading 1 is \s1 with \outlinelevel0.
  for (int i = 1; i <= heading_count; ++i)
    out_ += "{\\s" + std::to_string(i) + "\\outlinelevel" + std::to_string(i - 1) + " heading " + std::to_string(i) +
            ";}";
  out_ += "}\n";
}

void RtfTestWriter::SimpleList(int list_id) {
  const std::string id = std::to_string(list_id);
  // \'02 is the length of the level text: the placeholder \'00 for the number, and a full stop.
  // \'01 in \levelnumbers says that the placeholder is its first character.
  out_ += "{\\*\\listtable{\\list\\listid" + id +
          "{\\listlevel\\levelnfc0\\levelstartat1{\\leveltext\\'02\\'00.;}{\\levelnumbers\\'01;}}}}\n"
          "{\\*\\listoverridetable{\\listoverride\\listid" + id + "\\ls1}}\n";
}

RtfTestWriter& RtfTestWriter::Raw(std::string_view rtf) {
  out_ += rtf;
  return *this;
}

RtfTestWriter& RtfTestWriter::Text(std::string_view text) {
  for (const char c : text) {
    // Bytes are tested one at a time, which cannot split UTF-8: its multibyte sequences contain no
    // byte below 0x80.
    if (c == '\\' || c == '{' || c == '}') out_.push_back('\\');
    out_.push_back(c);
  }
  return *this;
}

RtfTestWriter& RtfTestWriter::HebrewHex(std::u16string_view text) {
  char buf[8];
  for (const char16_t c : text) {
    if (c >= 0x05D0 && c <= 0x05EA) {
      // Code page 1255 has the letters in Unicode order, so an offset is enough: U+05D0 gives \'e0
      // and U+05EA gives \'fa. Characters that are neither these letters nor ASCII are left out.
      std::snprintf(buf, sizeof buf, "\\'%02x", static_cast<unsigned>(0xE0 + (c - 0x05D0)));
      out_ += buf;
    } else if (c < 0x80) {
      Text(std::string(1, static_cast<char>(c)));
    }
  }
  return *this;
}

RtfTestWriter& RtfTestWriter::Unicode(std::u16string_view text) {
  for (const char16_t c : text) out_ += "\\u" + std::to_string(static_cast<std::int16_t>(c)) + "?";
  return *this;
}

RtfTestWriter& RtfTestWriter::Paragraph(std::string_view text) {
  out_ += "\\pard\\plain ";
  Text(text);
  out_ += "\\par\n";
  return *this;
}

RtfTestWriter& RtfTestWriter::Heading(int level, std::string_view text) {
  out_ += "\\pard\\plain\\s" + std::to_string(level) + "\\outlinelevel" + std::to_string(level - 1) + " ";
  Text(text);
  out_ += "\\par\n";
  return *this;
}

RtfTestWriter& RtfTestWriter::ListParagraph(std::string_view label, std::string_view text) {
  // \ls1 names the override that SimpleList writes, so call that first. The label is also written
  // literally as \listtext.
  out_ += "\\pard\\plain\\ls1\\ilvl0 {\\listtext ";
  Text(label);
  out_ += "\\tab}";
  Text(text);
  out_ += "\\par\n";
  return *this;
}

RtfTestWriter& RtfTestWriter::Field(std::string_view instruction, std::string_view result) {
  out_ += "{\\field{\\*\\fldinst ";
  // Escaping doubles the backslash of a field switch, so \h arrives as \\h.
  Text(instruction);
  out_ += "}{\\fldrslt ";
  Text(result);
  out_ += "}}";
  return *this;
}

RtfTestWriter& RtfTestWriter::FormCheckBox(bool checked) {
  out_ += "{\\field{\\*\\fldinst  FORMCHECKBOX {\\*\\formfield{\\fftype1\\ffres";
  out_ += checked ? "1" : "0";
  out_ += "\\ffdefres0{\\*\\ffname Check1}}}}{\\fldrslt }}";
  return *this;
}

RtfTestWriter& RtfTestWriter::Bookmark(std::string_view name, std::string_view text) {
  // The name is what pairs start and end; it is not escaped, so it must not contain braces or
  // backslashes.
  out_ += "{\\*\\bkmkstart " + std::string(name) + "}";
  Text(text);
  out_ += "{\\*\\bkmkend " + std::string(name) + "}";
  return *this;
}

RtfTestWriter& RtfTestWriter::Footnote(std::string_view text, bool endnote) {
  out_ += "{\\super\\chftn}{\\footnote";
  if (endnote) out_ += "\\ftnalt";
  out_ += "\\pard\\plain {\\super\\chftn} ";
  Text(text);
  out_ += "}";
  return *this;
}

RtfTestWriter& RtfTestWriter::TableRow(const std::vector<std::string>& cells, bool nested) {
  if (!nested) {
    out_ += "\\trowd";
    // \cellx gives each cell's right edge, not its width: 2000, 4000, 6000 for three cells.
    for (std::size_t i = 0; i < cells.size(); ++i) out_ += "\\cellx" + std::to_string(2000 * (i + 1));
    out_ += "\\pard\\intbl ";
    for (const auto& c : cells) {
      Text(c);
      out_ += "\\cell ";
    }
    out_ += "\\row\n";
    return *this;
  }
  // A nested row has its properties after the cells, unlike a top-level one. The enclosing cell
  // and row are left for the caller to end.
  out_ += "\\pard\\intbl\\itap2 ";
  for (const auto& c : cells) {
    Text(c);
    out_ += "\\nestcell ";
  }
  out_ += "{\\*\\nesttableprops\\trowd";
  for (std::size_t i = 0; i < cells.size(); ++i) out_ += "\\cellx" + std::to_string(1000 * (i + 1));
  out_ += "\\nestrow}{\\nonesttables\\par}\n";
  return *this;
}

RtfTestWriter& RtfTestWriter::Picture(bool as_binary) {
  const std::vector<std::uint8_t> png = TinyPng();
  out_ += "{\\*\\shppict{\\pict\\pngblip\\picw1\\pich1\\picwgoal1440\\pichgoal1440 ";
  if (as_binary) {
    // The count must be exact, since the raw bytes after the single space may include braces or
    // zeros.
    out_ += "\\bin" + std::to_string(png.size()) + " ";
    out_.append(png.begin(), png.end());
  } else {
    char buf[4];
    for (const std::uint8_t b : png) {
      std::snprintf(buf, sizeof buf, "%02x", b);
      out_ += buf;
    }
  }
  out_ += "}}{\\nonshppict{\\pict\\wmetafile8 0102}}";
  return *this;
}

RtfTestWriter& RtfTestWriter::Shape(std::string_view text) {
  out_ += "{\\shp{\\*\\shpinst\\shpleft0\\shptop0\\shpright2000\\shpbottom1000\\shpwr2\\shpwrk0"
          "{\\sp{\\sn shapeType}{\\sv 1}}{\\sp{\\sn fillColor}{\\sv 255}}"
          "{\\sp{\\sn pVerticies}{\\sv 8;4;(0,0);(21600,0);(21600,21600);(0,21600)}}"
          "{\\sp{\\sn pSegmentInfo}{\\sv 2;4;16384;45058}}";
  // With empty text the shape has no \shptxt group at all.
  if (!text.empty()) {
    out_ += "{\\shptxt ";
    Text(text);
    out_ += "\\par}";
  }
  out_ += "}{\\shprslt {\\*\\do\\dobxcolumn}}}";
  return *this;
}

RtfTestWriter& RtfTestWriter::WordArt(std::u16string_view text) {
  out_ += "{\\shp{\\*\\shpinst{\\sp{\\sn shapeType}{\\sv 136}}{\\sp{\\sn gtextUNICODE}{\\sv ";
  Unicode(text);
  out_ += "}}{\\sp{\\sn fGtext}{\\sv 1}}}}";
  return *this;
}

std::string RtfTestWriter::Finish() {
  out_ += "}";
  return std::move(out_);
}

}  // namespace orv::testing
