#pragma once
// The meaning of an RTF control word by its name: an open-addressed table of 2,048 slots built once per process
// from the generated word list. Names are case-sensitive ASCII letters.
#include <array>
#include <cstdint>
#include <string_view>

#include "viewer/rtf/rtf_word.h"

namespace orv::viewer {

class RtfControlWords {
 public:
  static constexpr int kSlotCount = 2048;
  static constexpr std::size_t kMaxWordLength = 32;

  // The word's meaning, or Unknown for a name that is not in the table (empty names included). Allocates nothing.
  static RtfWord Lookup(std::string_view name);
  // FNV-1a over the name's bytes, xored with itself shifted right by 15; the home slot is its low 11 bits.
  static std::uint32_t Hash(std::string_view name);
  // How many words the process table holds.
  static int Count();

  // Building: enters the word, replacing the value of one already there.
  void Add(std::string_view name, RtfWord word);
  RtfWord Find(std::string_view name) const;
  int Size() const { return size_; }

 private:
  struct Slot {
    std::string_view key;  // the generated list's names live for the whole process
    RtfWord value = RtfWord::Unknown;
    bool used = false;
  };
  static const RtfControlWords& Table();

  std::array<Slot, kSlotCount> slots_{};
  int size_ = 0;
};

}  // namespace orv::viewer
