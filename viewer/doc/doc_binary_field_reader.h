#pragma once
// The field state machine of one rendering or search pass over a .doc range: fed every character with its CP, it
// turns field marks and instruction text into calls of the field stack and says what to show, which links to
// open, wrap or close, and which characters belong to the field machinery. It can rebuild the fields open at
// the start of a block by replaying their instructions.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "viewer/doc/doc_binary_fields.h"
#include "viewer/fields/word_field_context.h"
#include "viewer/fields/word_field_stack.h"

namespace orv::viewer {

struct DocBinaryFieldStep {
  std::optional<std::string> OpenLink;  // stays open until the field that opened it ends
  std::optional<std::string> WrapLink;  // around this step's Output only
  bool Handled = false;                 // a mark, instruction text or hidden result: not document text
  bool CloseLink = false;
  WordFieldOutput Output;
};

class DocBinaryFieldReader {
 public:
  using CountersSource = std::function<WordFieldSequenceCounters(std::int32_t cp)>;
  // A Data-stream offset to the form-field state stored there, or none.
  using FormFieldData = std::function<std::optional<WordFormFieldState>(std::uint32_t data_offset)>;
  // The Data-stream offset of the picture or object character at a CP, or none.
  using PictureLocationAt = std::function<std::optional<std::uint32_t>(std::int32_t cp)>;

  DocBinaryFieldReader(std::shared_ptr<DocBinaryFields> fields, std::shared_ptr<WordFieldContext> context,
                       CountersSource counters_source);

  FormFieldData FormFieldDataSource;
  PictureLocationAt PictureLocationSource;

  // One character: a code unit, or a whole surrogate pair as its code point (a lone half reads as U+FFFD).
  // quiet: replaying state; nothing is produced.
  DocBinaryFieldStep Consume(char32_t ch, std::int32_t cp, bool quiet);
  void RestoreAt(std::int32_t cp, const DocBinaryFields::TextOf& text_of);
  // At the start of a paragraph inside a link field's result: the link to open again, once.
  std::optional<std::string> ReopenLink();
  bool IsInShapeResult() const;
  // A link opened at a separator is still open (at a paragraph's end): forget it and answer true.
  bool CloseOpenLink();
  void LoadCountersFor(std::size_t position);

  WordFieldStack& Stack() { return stack_; }

 private:
  std::shared_ptr<DocBinaryFields> fields_;
  WordFieldStack stack_;
  CountersSource counters_source_;
  std::vector<std::int32_t> begin_cps_;
  std::int64_t opened_link_field_ = -1;
  bool counters_loaded_ = false;
};

}  // namespace orv::viewer
