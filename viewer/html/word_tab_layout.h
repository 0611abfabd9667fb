#pragma once
// The last tab of a paragraph laid out as its stop says, for HTML that has no tab stops: when the paragraph's last
// stop is end-aligned (right) or decimal, the paragraph becomes a flex row of the text before the tab, a growing
// leader (a bottom border in the stop's leader style) and the text after it, which stands at the end edge, or,
// for a decimal stop, with its first decimal sign at the stop. Every other tab stays a tab character. Every
// format's renderer writes its paragraphs' last tabs through this.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/html/word_paragraph_formatting.h"

namespace orv::viewer {

class WordTabLayout {
 public:
  enum class Kind : std::uint8_t { None, End, Decimal };

  // How the paragraph's last tab is laid out: by the alignment of its last stop ("right" or "end": End;
  // "decimal": Decimal), None for any other or without stops. `start_indent_twips` is where the paragraph's
  // lines start, from which a decimal stop's position is measured.
  static WordTabLayout ForStops(const std::vector<WordTabStop>& stops, std::int32_t start_indent_twips);
  // A right-aligned absolute tab (DOCX w:ptab) with its leader.
  static WordTabLayout EndAligned(std::string_view leader);

  Kind LayoutKind() const { return kind_; }
  bool IsLaidOut() const { return kind_ != Kind::None; }
  // The bottom border a leader ("dot", "middleDot", "hyphen", "underscore", "heavy"; as the formats name them)
  // draws, nothing for none or another.
  static std::string LeaderBorder(std::string_view leader);

  // Declarations the paragraph's style gains.
  static constexpr std::string_view kParagraphCss = "display:flex;align-items:baseline;";
  // After the paragraph's open tag.
  static void OpenBefore(std::string& out);
  // In place of the tab character, with the paragraph's open inline elements closed before it and reopened after.
  void AppendTab(std::string& out) const;
  // For a decimal stop, at the first decimal sign after the tab (before it is written); once at most.
  void AppendDecimalSign(std::string& out) const;
  // Before the paragraph's close tag: closes the open span, then writes the empty decimal part of a text after a
  // decimal tab that held no decimal sign (its end then stands at the stop).
  void Close(std::string& out, bool decimal_missing) const;
  // Lays out a paragraph whose HTML is written already: its content, html[content_start..], gets the spans of
  // OpenBefore, AppendTab (at the last tab character outside tags, text boxes and shapes), AppendDecimalSign and
  // Close, the inline elements open at each cut closed before it and opened again after it. False, with html
  // unchanged, when the content holds no such tab.
  bool Apply(std::string& html, std::size_t content_start) const;
  // The byte offset of the decimal sign a decimal stop aligns on in UTF-8 text, or npos.
  std::size_t DecimalSignIn(std::string_view text) const { return text.find(decimal_sign_); }

 private:
  Kind kind_ = Kind::None;
  std::string leader_css_;
  std::string decimal_css_;
  char decimal_sign_ = '.';
};

}  // namespace orv::viewer
