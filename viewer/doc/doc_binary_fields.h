#pragma once
// The field tables of every story of a .doc (the PlcfFld structures): the begin, separator and end mark of each
// field with its flags and enclosing field, sorted by begin CP. Answers a field's flags at its begin mark, the
// fields open at a CP, the sequence counters before a CP and the document's index entries. The tables are
// immutable; the caches fill on first use under the document's lock.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/doc/doc_binary_file_information_block.h"
#include "viewer/fields/word_field_instruction.h"
#include "viewer/fields/word_field_sequence_counters.h"

namespace orv::viewer {

class DocBinaryFields {
 public:
  struct Flags {
    bool ResultsDirty = false;
    bool Locked = false;
    bool PrivateResult = false;
    bool operator==(const Flags&) const = default;
  };
  struct OpenField {
    std::int32_t Begin = 0;
    std::int32_t Separator = -1;
    bool operator==(const OpenField&) const = default;
  };
  struct CountedField {
    WordFieldInstruction Instruction;
    std::int32_t Begin = 0;
  };
  struct IndexEntry {
    std::string Instruction;  // UTF-8, control characters as spaces
    std::int32_t Begin = 0;
  };
  struct HeadingMark {
    std::int32_t Cp = 0;
    std::int32_t Level = 0;
  };
  // The document text of a CP range (the piece table's ReadText).
  using TextOf = std::function<std::u16string(std::int32_t start, std::int32_t end)>;
  using HeadingMarks = std::function<std::vector<HeadingMark>()>;

  DocBinaryFields() = default;
  DocBinaryFields(const DocBinaryFields&) = delete;
  DocBinaryFields& operator=(const DocBinaryFields&) = delete;

  static std::shared_ptr<DocBinaryFields> Read(ISeekableReadStream& table_stream,
                                               const DocBinaryFileInformationBlock& fib);
  // One story's PLC read as Read does (base: the story's first CP); for tests and fuzzing over raw tables.
  static std::shared_ptr<DocBinaryFields> FromTables(
      const std::vector<std::pair<std::vector<std::uint8_t>, std::int64_t>>& stories, std::int32_t main_text_length);

  Flags FlagsAt(std::int32_t cp) const;
  // Outermost first.
  std::vector<OpenField> OpenAt(std::int32_t cp) const;
  // The field lies in the instruction of an enclosing field (or of one without a result part).
  bool InsideCode(std::size_t index) const;
  // The counted fields (SEQ and the like) of the main text that begin before cp, in order: found on demand, so
  // that a window near the start reads the instructions of the fields before it only.
  const std::vector<CountedField>& CountedFieldsBefore(std::int32_t cp, const TextOf& text_of);
  const std::vector<CountedField>& CountedFields(const TextOf& text_of) {
    return CountedFieldsBefore(main_text_length_, text_of);
  }
  WordFieldSequenceCounters CountersBefore(std::int32_t cp, const TextOf& text_of, const HeadingMarks& heading_marks);
  const std::vector<IndexEntry>& IndexEntries(const TextOf& text_of);

  std::size_t Count() const { return begins_.size(); }
  const std::vector<std::int32_t>& Begins() const { return begins_; }
  const std::vector<std::int32_t>& Separators() const { return separators_; }
  const std::vector<std::int32_t>& Ends() const { return ends_; }
  const std::vector<std::uint8_t>& FlagBytes() const { return flags_; }
  const std::vector<std::int32_t>& Parents() const { return parents_; }
  std::int32_t MainTextLength() const { return main_text_length_; }

 private:
  void ReadStory(const std::vector<std::uint8_t>& plc, std::int64_t base);
  void SortByBegin();
  // Where a field's instruction ends: its separator, else its end cut to the main text.
  std::int32_t InstructionEnd(std::size_t index) const;

  std::vector<std::int32_t> begins_, separators_, ends_, parents_;
  std::vector<std::uint8_t> flags_;
  std::int32_t main_text_length_ = 0;

  std::vector<CountedField> counted_;
  std::size_t counted_through_ = 0;  // the fields [0, counted_through_) were looked at for counted_
  // A counted SEQ field restarts at headings (\s): only then are the heading marks asked for.
  bool heading_resets_ = false;
  std::optional<std::vector<HeadingMark>> heading_marks_;
  std::optional<std::vector<IndexEntry>> index_entries_;
  std::optional<std::pair<std::int32_t, WordFieldSequenceCounters>> snapshot_;
};

}  // namespace orv::viewer
