#pragma once
// Pictures and text boxes in the HTML of a block: an img (or a missing-picture span) or an open text-box span,
// whose inline CSS imitates the word processor's wrapping with floats, block placement and shape-outside. The HTML
// carries only the picture's identifier; the host fetches the bytes through the document's picture reading.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/core/word_document_records.h"
#include "viewer/html/word_picture_layout.h"

namespace orv::viewer {

class WordPictureHtml {
 public:
  // The CSS filter of a picture's colour effects: contrast (16.16 fixed point, 65536 unchanged) and brightness
  // (16.16, 0 unchanged, ±32768 = ±50%) as Office applies them, then grayscale and black-and-white; "" for none.
  static std::string EffectFilterCss(std::int32_t contrast, std::int32_t brightness, bool gray, bool black_and_white);
  // An img of class "word-picture" whose data-word-picture is the (encoded) id, sized and placed by the layout
  // (with its filter);
  // without an id, a "word-picture word-picture-missing" span reading "[image]".
  static void Append(std::string& out, const WordPictureLayout& layout, std::optional<std::string_view> pictureId);
  // An open span of cssClass styled as the text box; the caller writes the content and "</span>". The class and
  // every value of the style (Background and ExtraCss among them) are encoded into their attributes.
  static void OpenTextBox(std::string& out, const WordPictureLayout& layout, const WordTextBoxStyle& box,
                          std::string_view cssClass);
  // The placement declarations of the layout's wrapping (also used by the shape writer).
  static void AppendPlacement(std::string& css, const WordPictureLayout& layout);

  static bool FloatsRight(const WordPictureLayout& layout);
  // The picture's centre lies in the right half of a known column.
  static bool NearerRight(const WordPictureLayout& layout);
  // The offset from the column's start; not-a-number when it cannot be known.
  static double ColumnOffset(const WordPictureLayout& layout);

  // The content type of a picture extension (taken from the last "." of a name or extension), or none.
  static std::optional<std::string> ContentTypeOf(std::string_view nameOrExtension);
  // A declared content type (any letter case, parameters after ";" ignored, common aliases such as image/jpg)
  // as one of the types ContentTypeOf gives, or none when it is no picture type the page shows.
  static std::optional<std::string> ShownContentType(std::string_view declared);
  // The picture with the content type of its extension; none for empty bytes or an unknown extension.
  static std::optional<WordDocumentPicture> Picture(std::string_view nameOrExtension,
                                                    std::vector<std::uint8_t> bytes);
  // ".png", ".jpg", ".gif" or ".bmp" by the leading signature, else "".
  static std::string ExtensionOf(std::span<const std::uint8_t> bytes);

  // Four Points values with "pt", separated by spaces.
  static std::string Margins(double top, double right, double bottom, double left);
  // CSS pixels (points x 96 / 72), rounded half to even, from 1 to 2,147,483,647.
  static std::string Pixels(double points);
  // max(points, 0) with at most two decimals.
  static std::string Points(double points);
};

}  // namespace orv::viewer
