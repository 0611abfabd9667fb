#pragma once
// The counted fields (SEQ and the like) of a .doc's main text, found while the index build reads the text in
// order: a field's instruction is taken from the chunks that the build reads anyway, and read through text_of
// only where it does not lie in them. Then the sequence counters before given CPs, which the block index keeps at
// its anchors so that a window counts only the fields of its own span. The instructions of the counted fields are
// held until then, within a budget; past it, or when a state cannot be stored, there are no counters to keep.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "viewer/doc/doc_binary_fields.h"

namespace orv::viewer {

class DocBinaryCountedFieldScan {
 public:
  static constexpr std::size_t kBudgetBytes = std::size_t{64} << 20;

  // The fields stay the caller's.
  DocBinaryCountedFieldScan(const DocBinaryFields& fields, DocBinaryFields::TextOf text_of,
                            std::size_t budget_bytes = kBudgetBytes);

  // The next chunk of the main text, in order (the piece table's ScanCharacters).
  void Feed(const char16_t* characters, std::size_t count, std::int32_t first_cp);
  // Decides, through text_of, the fields that begin before end and were not decided in the chunks; the fields at
  // or after end are not looked at.
  void Finish(std::int32_t end);

  // For each CP (ascending, at most Finish's end) the serialized counters before it, the headings (ascending)
  // counted at their CPs; none past the budget, or when a state would not read back as it is.
  std::optional<std::vector<std::string>> CountersBefore(std::span<const std::int32_t> cps,
                                                         std::span<const DocBinaryFields::HeadingMark> marks) const;

  // The counted fields found: their begin CPs, in order (for tests).
  std::vector<std::int32_t> CountedBegins() const;

 private:
  struct Counted {
    std::int32_t Begin = 0;
    std::string Instruction;  // UTF-8, control characters as spaces
  };
  // The field being read from the chunks.
  struct Reading {
    std::size_t Index = 0;
    std::int32_t From = 0;     // begin + 1
    std::int32_t HeadEnd = 0;  // min(begin + 16, instruction end)
    std::int32_t End = 0;      // the instruction end
    std::int32_t Next = 0;     // the CP up to which the chunks were read for it
    bool Counted = false;      // the head was read and counts: the rest is read too
    std::u16string Text;
  };

  // Moves to the next field to read; false when none is left before the limit.
  bool Start(std::int32_t chunk_start, std::int32_t limit);
  // The text of [from, to) of the chunk, appended to the field read; true once the part wanted is whole.
  bool Take(const char16_t* characters, std::size_t count, std::int32_t first_cp);
  void Decide();
  void Keep(std::int32_t begin, std::u16string instruction);
  // Past the budget: nothing is kept.
  void GiveUp();

  const DocBinaryFields& fields_;
  DocBinaryFields::TextOf text_of_;
  std::size_t budget_;
  std::size_t used_ = 0;
  bool over_budget_ = false;
  std::size_t next_ = 0;  // the next field to look at
  std::optional<Reading> reading_;
  std::vector<Counted> counted_;
};

}  // namespace orv::viewer
