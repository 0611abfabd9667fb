#pragma once
// What the styles of a .docx say about hiding the runs they format (w:vanish, w:webHidden), read once from the
// renderer's style cascade so that search leaves out the text the reader never sees. A paragraph's runs start from
// its style's layers, a run's character style and its own properties go over them, and the cascade's toggle rules
// (WordToggleLayers) decide. The table style layer is not read.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "viewer/html/word_toggle_layers.h"

namespace orv::viewer {

class DocxStyleCascade;

class DocxSearchHiddenStyles {
 public:
  // The hiding state a run builds on.
  struct Layers {
    WordToggleLayers Toggles;
    bool WebHidden = false;
  };
  // What a character style's chain states (none: it leaves the state as it was).
  struct Statement {
    std::optional<bool> Vanish, WebHidden;
  };

  // None when no style, default style or document default hides a run: only a run's own properties can, and the
  // search reads no style ids.
  static std::optional<DocxSearchHiddenStyles> Of(DocxStyleCascade& cascade);

  // The layers of the runs of a paragraph of this style (none: the default paragraph style).
  const Layers& Paragraph(std::optional<std::string_view> style_id) const;
  // The statement of this character style (none: the default character style); null when it states nothing.
  const Statement* Character(std::optional<std::string_view> style_id) const;
  // A run over the layers it starts from: its character style's statement, then its own w:vanish and
  // w:webHidden when it has them.
  static Layers Over(Layers layers, const Statement* character, std::optional<bool> vanish,
                     std::optional<bool> web_hidden);
  static bool IsHidden(const Layers& layers) {
    return layers.Toggles.IsOn(WordToggleLayers::kHidden) || layers.WebHidden;
  }

 private:
  Layers default_paragraph_;
  Layers unknown_paragraph_;  // a style id no style has: the document defaults alone
  std::map<std::string, Layers, std::less<>> paragraphs_;
  std::map<std::string, Statement, std::less<>> characters_;
  std::optional<Statement> default_character_;
};

}  // namespace orv::viewer
