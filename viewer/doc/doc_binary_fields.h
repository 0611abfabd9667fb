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
#include <string_view>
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
  struct IndexEntry {
    std::string Instruction;  // UTF-8, control characters as spaces
    std::int32_t Begin = 0;
  };
  struct HeadingMark {
    std::int32_t Cp = 0;
    std::int32_t Level = 0;
  };
  // The serialized sequence counters (WordFieldSequenceCounters::Serialize) before a CP of the main text.
  struct CountersAt {
    std::int32_t Cp = 0;
    std::string State;
  };
  // The document text of a CP range (the piece table's ReadText).
  using TextOf = std::function<std::u16string(std::int32_t start, std::int32_t end)>;
  // The start CP and level of every heading whose block starts in [from, to), in CP order.
  using HeadingMarks = std::function<std::vector<HeadingMark>(std::int32_t from, std::int32_t to)>;

  // The running counters while counted fields and heading marks are met in CP order; a heading counts before a
  // field at its CP. The marks are asked for once, and only after a sequence that restarts at headings was
  // counted: before it, a heading changes nothing.
  class CounterWalk {
   public:
    // Counters `start` at CP `from`; the marks source gives those from there on.
    CounterWalk(WordFieldSequenceCounters start, std::int32_t from, std::function<std::vector<HeadingMark>()> marks);
    void Field(const WordFieldInstruction& instruction, std::int32_t cp);
    // Counts the marks before cp.
    void Reach(std::int32_t cp);
    const WordFieldSequenceCounters& Counters() const { return counters_; }

   private:
    WordFieldSequenceCounters counters_;
    std::function<std::vector<HeadingMark>()> source_;
    std::optional<std::vector<HeadingMark>> marks_;
    std::size_t next_ = 0;
    std::int32_t reached_;  // the marks before it are counted, or came before any restart and changed nothing
  };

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
  // Where a field's instruction ends: its separator, else its end cut to the main text.
  std::int32_t InstructionEnd(std::size_t index) const;
  // Whether an instruction whose first 15 characters are `head` counts (SEQ and the like).
  static bool IsCountedHead(std::u16string_view head);
  // An instruction's text as UTF-8 with every control character as a space, and parsed.
  static std::string InstructionText(std::u16string text);
  static WordFieldInstruction ParseInstruction(std::u16string text);
  // The instruction of field `index` when it is a counted one of the main text outside another's code; only its
  // first 15 characters are read for the others.
  std::optional<WordFieldInstruction> CountedInstruction(std::size_t index, const TextOf& text_of) const;

  // Counters known before CPs of the main text (ascending; the block index keeps them at its anchors): the counting
  // before a CP starts at the last of them at or before it, and reads only the fields after that.
  void SetKnownCounters(std::vector<CountersAt> known) { known_ = std::move(known); }
  // The counters after the counted fields of the main text that begin before cp: from the last known counters or
  // the last answer at or before cp, else from the start.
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

  std::vector<std::int32_t> begins_, separators_, ends_, parents_;
  std::vector<std::uint8_t> flags_;
  std::int32_t main_text_length_ = 0;

  std::vector<CountersAt> known_;
  std::optional<std::vector<IndexEntry>> index_entries_;
  std::optional<std::pair<std::int32_t, WordFieldSequenceCounters>> snapshot_;
};

}  // namespace orv::viewer
