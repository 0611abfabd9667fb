#pragma once
// Office Math zones (m:oMath, and m:oMathPara, a display zone of one or more equations) as the linear text a
// reader can follow and search: fractions as (a+b)/c, scripts as x^2, x_i and x_i^2, radicals as √x, ∛x or
// √(n&x), n-ary operators with their limits (∑_(i=1)^n i), delimiters with their own characters, functions as
// sin x or sin(a+b), accents and bars as combining marks after their base, limits as lim_(n→∞); an argument of
// more than one token stands in parentheses. The equations of a display zone and the rows of equation arrays and
// matrices stand on lines of their own ("\n" between them). Every m:t (and w:t) text of the zone is in it,
// whatever elements hold it; past kMaxBytes the structure is no longer written, only the texts.
//
// Fed one element event at a time, so that the renderer (over an element tree) and the search (over bytes or a
// tree) write the same text for one zone.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/core/word_xml_element.h"

namespace orv::viewer {

class DocxMathText {
 public:
  static constexpr std::string_view kNamespace = "http://schemas.openxmlformats.org/officeDocument/2006/math";
  static constexpr std::string_view kStrictNamespace = "http://purl.oclc.org/ooxml/officeDocument/math";
  static constexpr std::size_t kMaxBytes = 64 * 1024;

  // The elements that open a zone: m:oMath, and m:oMathPara for a display zone.
  static bool IsZone(std::string_view local) { return local == "oMath" || local == "oMathPara"; }
  // The text of a zone element of a tree, walked without recursion.
  static DocxMathText Of(const WordXmlElement& zone);

  // An element opens: one of the math namespace (math) or another one (the w:t of a math run); val is its
  // m:val attribute. The first element is the zone's own.
  void Start(bool math, std::string_view local, std::optional<std::string_view> val);
  // The innermost open element closes; true once the zone itself has closed.
  bool End();
  // Character data; only that of m:t and w:t elements is text.
  void Text(std::string_view utf8);

  const std::string& Result() const { return out_; }
  // An m:oMathPara zone, shown on lines of its own.
  bool IsDisplay() const { return display_; }
  // The display zone's justification (m:oMathParaPr/m:jc): "left", "right", "center" (also for "centerGroup" and
  // none).
  std::string_view Justification() const { return justification_; }

 private:
  enum class Type : std::uint8_t {
    Zone, DisplayZone, Plain, Fraction, Sup, Sub, SubSup, Pre, Radical, Nary, Delimiter, Function, Accent, Bar,
    GroupChar, LimLow, LimUpp, EqArray, Matrix, MatrixRow,
  };
  enum class Kind : std::uint8_t { Structure, Argument, Properties, Run, Text, Other };
  // How an argument is written: as it is, in parentheses unless it is one token, or (a function's argument) after
  // a space when it is one token.
  enum class Wrap : std::uint8_t { None, Parens, FunctionArgument, Degree };
  struct Frame {
    Kind kind = Kind::Other;
    Type type = Type::Plain;  // of a structure
    // Structure: its arguments so far, its characters and flags from its properties.
    int arguments = 0;
    std::optional<std::string> chr, beg, sep, end;
    bool no_bar = false, degree_hidden = false, bar_below = false;
    bool sign_written = false, degree_general = false;
    // Argument: where its prefix and its opening parenthesis stand, how it is written, the structures it holds.
    std::size_t prefix_at = 0, content_at = 0;
    Wrap wrap = Wrap::None;
    bool drop_empty = false, paren = false;
    int structures = 0, runs = 0;
    bool only_delimiter = false;
  };

  static std::optional<Type> StructureOf(std::string_view local);
  static bool IsToken(std::string_view text);
  void StartArgument(Frame& structure, std::string_view local, Frame& argument);
  void EndArgument(Frame& argument, Frame* structure);
  void EndStructure(Frame& structure);
  void Property(Frame& structure, std::string_view local, std::optional<std::string_view> val);
  // Writes text of the structure (parentheses, scripts, separators) unless the zone passed kMaxBytes.
  void Decorate(std::string_view text);

  std::vector<Frame> frames_;
  std::string out_;
  std::string text_;  // of the open m:t or w:t
  bool display_ = false;
  bool flat_ = false;
  std::string justification_ = "center";
  int equations_ = 0;
};

}  // namespace orv::viewer
