#include "viewer/docx/docx_search_hidden_styles.h"

#include "viewer/docx_html/docx_style_cascade.h"

namespace orv::viewer {
namespace {

using Toggles = WordToggleLayers;

DocxSearchHiddenStyles::Layers LayersOf(const WordRunFormatting& f) { return {f.Toggles, f.WebHidden}; }

// Whether any run of a paragraph with these layers can be hidden without its own properties saying so.
bool MayHide(const DocxSearchHiddenStyles::Layers& layers) {
  return ((layers.Toggles.DefaultsLayer | layers.Toggles.ParagraphStyleLayer) & Toggles::kHidden) != 0 ||
         layers.WebHidden;
}

}  // namespace

std::optional<DocxSearchHiddenStyles> DocxSearchHiddenStyles::Of(DocxStyleCascade& cascade) {
  DocxSearchHiddenStyles styles;
  styles.unknown_paragraph_ = LayersOf(cascade.DocumentDefaults().MarkFormatting);
  styles.default_paragraph_ = LayersOf(cascade.ResolveParagraphStyle(std::nullopt).MarkFormatting);
  bool hides = MayHide(styles.default_paragraph_);
  // The chain of a character style writes only what its styles state: applied over both states, what it leaves
  // alone differs.
  const auto statement_of = [&](std::optional<std::string_view> id) {
    WordRunFormatting off, on;
    on.Toggles.Set(DocxStyleCascade::kCharacterStyleLayer, Toggles::kHidden, true);
    on.WebHidden = true;
    cascade.ApplyCharacterStyle(off, id);
    cascade.ApplyCharacterStyle(on, id);
    const auto stated = [](bool a, bool b) { return a == b ? std::optional<bool>(a) : std::nullopt; };
    const Statement s{stated((off.Toggles.CharacterStyleLayer & Toggles::kHidden) != 0,
                             (on.Toggles.CharacterStyleLayer & Toggles::kHidden) != 0),
                      stated(off.WebHidden, on.WebHidden)};
    hides = hides || s.Vanish == true || s.WebHidden == true;
    return s;
  };
  // Every id both ways: a paragraph may name a character style and a run a paragraph style, and the renderer
  // applies them all the same.
  for (const auto& [id, style] : cascade.StylesById()) {
    const Layers& layers = styles.paragraphs_.emplace(id, LayersOf(cascade.ResolveParagraphStyle(id).MarkFormatting))
                               .first->second;
    hides = hides || MayHide(layers);
    const Statement s = statement_of(id);
    if (s.Vanish || s.WebHidden) styles.characters_.emplace(id, s);
  }
  if (cascade.DefaultCharacterStyleId()) {
    const Statement s = statement_of(std::nullopt);
    if (s.Vanish || s.WebHidden) styles.default_character_ = s;
  }
  if (!hides) return std::nullopt;
  return styles;
}

const DocxSearchHiddenStyles::Layers& DocxSearchHiddenStyles::Paragraph(
    std::optional<std::string_view> style_id) const {
  if (!style_id) return default_paragraph_;
  const auto it = paragraphs_.find(*style_id);
  return it == paragraphs_.end() ? unknown_paragraph_ : it->second;
}

const DocxSearchHiddenStyles::Statement* DocxSearchHiddenStyles::Character(
    std::optional<std::string_view> style_id) const {
  if (!style_id) return default_character_ ? &*default_character_ : nullptr;
  const auto it = characters_.find(*style_id);
  return it == characters_.end() ? nullptr : &it->second;
}

DocxSearchHiddenStyles::Layers DocxSearchHiddenStyles::Over(Layers layers, const Statement* character,
                                                            std::optional<bool> vanish,
                                                            std::optional<bool> web_hidden) {
  if (character != nullptr) {
    if (character->Vanish) {
      layers.Toggles.Set(DocxStyleCascade::kCharacterStyleLayer, Toggles::kHidden, *character->Vanish);
    }
    if (character->WebHidden) layers.WebHidden = *character->WebHidden;
  }
  if (vanish) layers.Toggles.Set(DocxStyleCascade::kDirectLayer, Toggles::kHidden, *vanish);
  if (web_hidden) layers.WebHidden = *web_hidden;
  return layers;
}

}  // namespace orv::viewer
