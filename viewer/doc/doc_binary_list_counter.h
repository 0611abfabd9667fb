#pragma once
// The running numbers of a .doc's lists while its paragraphs are scanned in order: each numbered paragraph's
// label, a context text for the block index, and a counter state that can be stored and restored so that a
// window in the middle of a document is numbered as if scanned from the start. Used under the document's lock.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "viewer/doc/doc_binary_list_definitions.h"

namespace orv::viewer {

class DocBinaryListCounter {
 public:
  explicit DocBinaryListCounter(std::shared_ptr<const DocBinaryListDefinitions> definitions);

  // Advances the counters for a numbered paragraph and returns its label (UTF-8); none when unnumbered.
  std::optional<std::string> Next(std::int32_t ilfo, int ilvl);
  // The labels of the paragraph's level and the outer levels it depends on, "#lsid" first, parts joined with
  // U+0001 and each "level U+0002 label"; none when unnumbered or the list has not started.
  std::optional<std::string> ContextOf(std::int32_t ilfo, int ilvl) const;

  // The shared canonical form of the counters and applied start-at overrides.
  std::vector<std::uint8_t> ExportState() const;
  // ".doc index: list state has the wrong level count." (InvalidDataError) for a list without 9 counters;
  // errors of the state's parser pass through.
  void ImportState(std::span<const std::uint8_t> state);

 private:
  struct Resolved {
    std::int32_t ilfo = 0;
    const DocBinaryListDefinitions::ListOverride* entry = nullptr;
    const DocBinaryListDefinitions::ListDefinition* list = nullptr;
    const DocBinaryListDefinitions::LevelDefinition* level = nullptr;
  };
  std::optional<Resolved> Resolve(std::int32_t ilfo, int ilvl) const;

  std::shared_ptr<const DocBinaryListDefinitions> definitions_;
  std::map<std::int32_t, std::array<std::int32_t, 9>> counters_;  // by lsid
  std::set<std::int64_t> applied_start_overrides_;                 // ilvl × 2^32 + ilfo
};

}  // namespace orv::viewer
