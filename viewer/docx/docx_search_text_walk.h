#pragma once
// The rules of DOCX search text, one element event at a time: what is fed to the matcher, where a match is
// broken, how fields route their text. Driven by the byte scanner over raw part bytes and by the tree walk over
// parsed elements, so that both paths find the same hits. One walk per scan.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/core/word_document_search_matcher.h"
#include "viewer/docx/docx_search_fields.h"
#include "viewer/docx/docx_search_hidden_styles.h"
#include "viewer/docx_html/docx_math_text.h"
#include "viewer/fields/word_field_value.h"

namespace orv::viewer {

// Namespace kinds of the search text.
struct DocxSearchKind {
  static constexpr std::uint8_t kOther = 0;
  static constexpr std::uint8_t kMain = 1;  // WordprocessingML, transitional or strict
  static constexpr std::uint8_t kMarkupCompatibility = 2;
  static constexpr std::uint8_t kDiagram = 3;  // transitional or strict
  static constexpr std::uint8_t kChart = 4;    // DrawingML chart (transitional or strict) and the chart extension
  static constexpr std::uint8_t kVml = 5;
  static constexpr std::uint8_t kMath = 6;  // Office Math, transitional or strict

  // Exact comparison of the whole URI.
  static std::uint8_t Of(std::string_view namespace_uri);
};

// The form-field data of one w:fldChar, collected element by element.
class DocxFormDataReader {
 public:
  void Element(std::string_view local, const std::optional<std::string>& value,
               const std::optional<std::string>& current_kind);
  std::optional<WordFormFieldState> State() const;

 private:
  std::optional<std::string> kind_;
  std::optional<std::string> checked_, check_default_, result_, list_default_, text_default_;
  bool checked_seen_ = false, check_default_seen_ = false;
  std::vector<std::string> entries_;
};

class DocxSearchTextWalk {
 public:
  // The attributes of one start tag, as the driver reads them: values entity-decoded.
  class Attributes {
   public:
    virtual ~Attributes() = default;
    virtual bool Any() const = 0;
    // A prefixed attribute (any prefix) with this local name.
    virtual std::optional<std::string> Prefixed(std::string_view local) const = 0;
    // An attribute written exactly as this name, without prefix.
    virtual std::optional<std::string> Unprefixed(std::string_view name) const = 0;
  };

  // Fields null: not tracked (instructions dropped, stored results searched). Relationship ids null: charts and
  // diagrams are not collected. Drawing markup: the readers' rewritten drawings carry WordArt text as attributes.
  // Hidden styles null: only a run's own properties hide it.
  DocxSearchTextWalk(WordDocumentSearchMatcher& matcher, DocxSearchFields* fields,
                     std::vector<std::string>* relationship_ids, bool drawing_markup,
                     const DocxSearchHiddenStyles* hidden_styles = nullptr);

  // Open elements.
  int Depth() const { return depth_; }
  // The last element closed at depth 0 is a drop cap paragraph, whose text opens the paragraph after it: no
  // break ends its text, and the walk breaks only when something else than a paragraph follows, or a drop cap
  // (which opens the paragraph after it in turn).
  bool JoinsNext() const { return depth_ == 0 && joins_next_; }
  // The walk starts after such a drop cap, as if it had just closed it (a scan of the block after it on its own).
  void ContinueAfterDropCap() {
    if (depth_ == 0) joins_next_ = true;
  }
  // The paragraph at depth 0 followed a drop cap and is a drop cap itself: the text before it was broken off
  // when that was known (before any of its own text), and these were the hits of that text, taken from the
  // matcher's count; none otherwise.
  std::optional<std::int32_t> RefusedHits() const { return refused_hits_; }
  void Start(std::uint8_t kind, std::string_view local, bool self_closing, const Attributes& attributes);
  // Depth() must be above 0.
  void End(std::uint8_t kind, std::string_view local);
  void Text(std::span<const std::uint8_t> utf8);
  void Text(std::string_view utf8) {
    Text(std::span(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size()));
  }
  void CodePoint(char32_t code_point);

  static bool IsFieldMarkup(std::string_view local);
  static bool IsOn(const std::optional<std::string>& value) {
    return value && (*value == "1" || *value == "true" || *value == "on");
  }
  static void FieldCharacter(DocxSearchFields& fields, const std::optional<std::string>& type, bool dirty,
                             bool locked, std::optional<WordFormFieldState> form, WordDocumentSearchMatcher& matcher);

 private:
  // Text in a w:t, unless open fields send it elsewhere or its run is hidden.
  bool Shown(std::optional<std::string_view> text);
  // Text of a w:t that is shown, unless open fields send it elsewhere.
  void FeedText(std::span<const std::uint8_t> utf8);
  // White space held at the end of what a trimmed w:t has fed so far: fed once more text follows.
  void FeedHeldSpace();
  // The run being read is hidden text (w:vanish, w:webHidden, of its own or of its styles), which is never shown.
  bool InHiddenRun() const { return !runs_.empty() && runs_.back().Hidden; }
  struct Run;
  void StartRun(int depth);
  void Resolve(Run& run) const;
  void FeedApart(const std::optional<std::string>& text);
  // The closed formula's linear text.
  void FeedMath();

  struct SimpleField {
    int Depth;
    bool Separated;
  };

  WordDocumentSearchMatcher& m_;
  DocxSearchFields* fields_;
  std::vector<std::string>* relationship_ids_;
  bool drawing_markup_;
  int depth_ = 0;
  int text_depth_ = -1;
  // A w:t without xml:space="preserve" shows no white space at either end: what leads is dropped, what trails is
  // held until more text follows.
  bool trim_text_ = false;
  bool text_begun_ = false;
  std::string held_space_;
  int instruction_depth_ = -1;
  int skip_depth_ = -1;
  int form_depth_ = -1;
  std::optional<std::string> form_type_;
  bool form_dirty_ = false, form_locked_ = false;
  DocxFormDataReader form_;
  std::optional<std::string> form_kind_;
  std::vector<SimpleField> simple_;
  // The element at depth 0 is a w:p; its own w:pPr is being skipped; its w:framePr makes it a drop cap.
  bool block_paragraph_ = false;
  bool in_block_properties_ = false;
  bool drop_cap_ = false;
  bool joins_next_ = false;
  bool carried_ = false;  // the paragraph at depth 0 goes on with the text of a drop cap before it
  std::optional<std::int32_t> refused_hits_;
  struct Run {
    int Depth = 0;
    bool Outer = false;  // inside a hidden run: hidden whatever its own properties say
    bool Hidden = false;
    std::optional<bool> Vanish, WebHidden;
    // With hidden styles: the layers the run starts from and its character style.
    DocxSearchHiddenStyles::Layers Base{};
    const DocxSearchHiddenStyles::Statement* Character = nullptr;
    bool Styled = false;  // its w:rStyle was read
  };
  std::vector<Run> runs_;  // open w:r elements (a text box's runs inside a run's drawing)
  int run_properties_depth_ = -1;
  const DocxSearchHiddenStyles* hidden_styles_;
  // With hidden styles: the open w:p elements and their style's layers; the depth of the innermost one's w:pPr.
  struct OpenParagraph {
    int Depth;
    const DocxSearchHiddenStyles::Layers* Layers;
    bool Styled;  // its w:pStyle was read
  };
  std::vector<OpenParagraph> paragraphs_;
  int paragraph_properties_depth_ = -1;
  // The formula being read: every event goes to it until its zone closes.
  std::optional<DocxMathText> math_;
};

}  // namespace orv::viewer
