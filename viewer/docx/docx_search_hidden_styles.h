#pragma once
// What the styles of a .docx say about hiding the runs they format (w:vanish, w:webHidden), read from the renderer's
// style cascade so that search leaves out the text the reader never sees. A paragraph's runs start from its style's
// layers, a run's character style and its own properties go over them, and the cascade's toggle rules
// (WordToggleLayers) decide. The table style layer is not read. A style is resolved when the text first names it,
// so a document of many styles costs only those its text uses; the cascade must outlive this.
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

  // None when no style or document default turns hiding on: only a run's own properties can hide it, and the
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
  explicit DocxSearchHiddenStyles(DocxStyleCascade& cascade) : cascade_(&cascade) {}

  DocxStyleCascade* cascade_;
  Layers default_paragraph_;
  std::optional<Statement> default_character_;
  // By style id as the text names them; map nodes stay put, so the walk keeps pointers into them.
  mutable std::map<std::string, Layers, std::less<>> paragraphs_;
  mutable std::map<std::string, std::optional<Statement>, std::less<>> characters_;
};

}  // namespace orv::viewer
