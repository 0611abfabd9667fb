/*
 * Answers from the style cascade which runs are hidden by their styles. Of() looks for anything
 * that turns hiding on and returns nothing if there is none. Otherwise Paragraph() gives the
 * starting layers, Character() what a character style changes, and Over() combines them with the
 * run's own properties. Both lookups fill their maps on first use, so even these const calls write
 * and need outside locking.
 */
#include "viewer/docx/docx_search_hidden_styles.h"

#include "viewer/docx_html/docx_namespaces.h"
#include "viewer/docx_html/docx_style_cascade.h"

namespace orv::viewer {
namespace {

using Toggles = WordToggleLayers;

DocxSearchHiddenStyles::Layers LayersOf(const WordRunFormatting& f) { return {f.Toggles, f.WebHidden}; }

// Whether hiding is on in these layers below the run's own properties.
bool MayHide(const DocxSearchHiddenStyles::Layers& layers) {
  return ((layers.Toggles.DefaultsLayer | layers.Toggles.ParagraphStyleLayer) & Toggles::kHidden) != 0 ||
         layers.WebHidden;
}

// Whether a style's own run properties turn hiding on: without one, no chain of styles hides anything.
bool TurnsHidingOn(const WordXmlElement& style) {
  // Only the style's own properties are read, not those it inherits; that suffices because Of()
  // tries the styles one by one. The character layer is just a place to read the result from,
  // whatever the kind of style.
  WordRunFormatting f;
  DocxStyleCascade::ApplyRunProperties(f, style.FirstElement(DocxNamespaces::kWordprocessingMl, "rPr"), nullptr,
                                       DocxStyleCascade::kCharacterStyleLayer);
  return (f.Toggles.CharacterStyleLayer & Toggles::kHidden) != 0 || f.WebHidden;
}

// What the chain of a character style writes, and only that: applied over both states, what it leaves alone
// differs.
DocxSearchHiddenStyles::Statement StatementOf(DocxStyleCascade& cascade, std::optional<std::string_view> id) {
  // A style that turns vanish off leaves false in both runs, so false is stated; a silent one
  // leaves false and true, so nothing is.
  WordRunFormatting off, on;
  on.Toggles.Set(DocxStyleCascade::kCharacterStyleLayer, Toggles::kHidden, true);
  on.WebHidden = true;
  cascade.ApplyCharacterStyle(off, id);
  cascade.ApplyCharacterStyle(on, id);
  const auto stated = [](bool a, bool b) { return a == b ? std::optional<bool>(a) : std::nullopt; };
  return {stated((off.Toggles.CharacterStyleLayer & Toggles::kHidden) != 0,
                 (on.Toggles.CharacterStyleLayer & Toggles::kHidden) != 0),
          stated(off.WebHidden, on.WebHidden)};
}

}  // namespace

std::optional<DocxSearchHiddenStyles> DocxSearchHiddenStyles::Of(DocxStyleCascade& cascade) {
  bool hides = MayHide(LayersOf(cascade.DocumentDefaults().MarkFormatting));
  for (const auto& [id, style] : cascade.StylesById()) {
    if (hides) break;
    hides = style != nullptr && TurnsHidingOn(*style);
  }
  if (!hides) return std::nullopt;
  DocxSearchHiddenStyles styles(cascade);
  styles.default_paragraph_ = LayersOf(cascade.ResolveParagraphStyle(std::nullopt).MarkFormatting);
  if (cascade.DefaultCharacterStyleId()) {
    const Statement s = StatementOf(cascade, std::nullopt);
    // Kept only if it states something, so that Character() can return null for a default style
    // without effect.
    if (s.Vanish || s.WebHidden) styles.default_character_ = s;
  }
  return styles;
}

const DocxSearchHiddenStyles::Layers& DocxSearchHiddenStyles::Paragraph(
    std::optional<std::string_view> style_id) const {
  if (!style_id) return default_paragraph_;
  auto it = paragraphs_.find(*style_id);
  if (it == paragraphs_.end()) {
    // An id no style has resolves to the document defaults alone, as the renderer takes it.
    const Layers layers = LayersOf(cascade_->ResolveParagraphStyle(style_id).MarkFormatting);
    it = paragraphs_.emplace(std::string(*style_id), layers).first;
  }
  return it->second;
}

const DocxSearchHiddenStyles::Statement* DocxSearchHiddenStyles::Character(
    std::optional<std::string_view> style_id) const {
  if (!style_id) return default_character_ ? &*default_character_ : nullptr;
  auto it = characters_.find(*style_id);
  if (it == characters_.end()) {
    std::optional<Statement> s = StatementOf(*cascade_, style_id);
    // A style that states nothing is cached too, as an empty value, so it isn't resolved again.
    if (!s->Vanish && !s->WebHidden) s.reset();
    it = characters_.emplace(std::string(*style_id), s).first;
  }
  return it->second ? &*it->second : nullptr;
}

DocxSearchHiddenStyles::Layers DocxSearchHiddenStyles::Over(Layers layers, const Statement* character,
                                                            std::optional<bool> vanish,
                                                            std::optional<bool> web_hidden) {
  if (character != nullptr) {
    // Vanish goes into its own layer, leaving the paragraph's for the toggle rules to combine.
    // WebHidden is a plain flag where the last value wins: true from the style and false from the
    // run gives false.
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
