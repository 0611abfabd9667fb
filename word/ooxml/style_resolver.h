#pragma once
// The converter's own style cascade: document defaults, paragraph and character style chains and direct
// properties resolved into run and paragraph records, written as CSS declarations pooled into numbered classes.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "viewer/core/word_xml_element.h"

namespace orv::word::ooxml {

struct RunProps {
  std::optional<std::string> Color, Font, Highlight, Shading;
  int Sz = 0, SzCs = 0;
  bool Underline = false, Strike = false, DStrike = false, Superscript = false, Subscript = false;
  bool Caps = false, SmallCaps = false, Vanish = false, Border = false, ComplexScript = false;
  std::optional<bool> Bold, Italic;

  int EffectiveHalfPt() const;
  void Apply(const viewer::WordXmlElement* rPr, bool toggle);
  // A CSS colour for a w:highlight value of the fixed enumeration; none for anything else.
  static std::optional<std::string> MapHighlight(std::string_view value);
  // The font name as it may appear inside a CSS string: letters, digits, space, "-", "_" and "." only.
  static std::string SafeFontName(std::string_view font);
  std::string BaseFontCss() const;
  std::string CssDelta(const RunProps& base) const;
};

struct ParaProps {
  std::optional<std::string> TextAlign, Shading, LineHeight;
  RunProps Run;
  bool HasBorder = false;
  std::optional<bool> Bidi;
  std::optional<int> StartIndent, EndIndent, FirstLine, Hanging, SpaceBefore, SpaceAfter;

  void Apply(const viewer::WordXmlElement* pPr, bool toggle);
};

std::string ParagraphCss(const ParaProps& pp);

// Declaration text → "c1", "c2", ... in first-use order.
class CssClasses {
 public:
  std::string ClassFor(const std::string& css);
  std::string Emit() const;

 private:
  std::unordered_map<std::string, std::string> names_;
  std::vector<const std::pair<const std::string, std::string>*> order_;
};

class StyleResolver {
 public:
  static constexpr int kMaxChain = 50;

  // styles_root may be null.
  explicit StyleResolver(const viewer::WordXmlElement* styles_root);

  std::vector<const viewer::WordXmlElement*> Chain(std::optional<std::string_view> style_id) const;
  std::optional<std::string> NameOf(std::optional<std::string_view> style_id) const;
  ParaProps ResolveParagraph(std::optional<std::string_view> style_id, const viewer::WordXmlElement* pPr) const;
  RunProps ResolveRun(std::optional<std::string_view> r_style_id, const viewer::WordXmlElement* rPr,
                      const RunProps& base_run) const;
  std::optional<int> OutlineLvlOf(std::optional<std::string_view> style_id) const;
  const RunProps& DefaultRun() const { return default_run_; }

 private:
  static void Overlay(ParaProps& pp, const viewer::WordXmlElement* style);

  const viewer::WordXmlElement* default_rpr_ = nullptr;
  const viewer::WordXmlElement* default_ppr_ = nullptr;
  std::map<std::string, const viewer::WordXmlElement*, std::less<>> styles_by_id_;
  std::map<std::string, std::string, std::less<>> names_by_id_;
  std::optional<std::string> default_paragraph_style_id_;
  RunProps default_run_;
};

}  // namespace orv::word::ooxml
