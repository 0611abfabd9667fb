#pragma once
// The list definitions (PlfLst with their LVLs) and list overrides (PlfLfo with their LFOLVLs) of a .doc, the
// level that applies to a paragraph (ilfo, ilvl), and the label text of a level from its counters. Read once per
// document and never changed; damaged list data reads as no lists.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/doc/doc_binary_font_table.h"
#include "viewer/doc/doc_binary_structure_reader.h"

namespace orv::viewer {

class DocBinaryListDefinitions {
 public:
  struct LevelDefinition {
    std::int32_t StartNumber = 0;
    std::uint8_t NumberFormat = 0;
    std::uint8_t Alignment = 0;
    bool Legal = false;
    bool NoRestart = false;
    std::array<std::uint8_t, 9> PlaceholderPositions{};
    std::uint8_t FollowCharacter = 0;
    std::uint8_t CharacterSprmCount = 0;
    std::uint8_t ParagraphSprmCount = 0;
    std::uint8_t RestartLimit = 0;
    std::vector<std::uint8_t> ParagraphSprms;
    std::vector<std::uint8_t> CharacterSprms;
    std::u16string NumberText;
    // The font of the level's own character properties (sprmCRgFtc0), when the font table names it.
    std::optional<std::string> FontName;

    bool HasNumberSequence() const { return NumberFormat != 23 && NumberFormat != 255; }
  };
  struct ListDefinition {
    std::int32_t Lsid = 0;
    std::array<std::int16_t, 9> ParagraphStyles{};
    bool IsSimple = false;
    std::array<std::optional<LevelDefinition>, 9> Levels;
  };
  struct LevelOverride {
    int Ilvl = 0;
    bool HasStartAt = false;
    std::int32_t StartAt = 0;
    std::optional<LevelDefinition> Replacement;
  };
  struct ListOverride {
    std::int32_t Lsid = 0;
    std::vector<LevelOverride> Levels;
  };

  static constexpr std::int32_t kNoListIlfo = 0xF801;

  static const std::shared_ptr<const DocBinaryListDefinitions>& Empty();
  // Empty for a PlfLst span under 2 bytes, a PlfLfo span under 4, or list data cut short; never throws. The font
  // table, when given, names the levels' fonts.
  static std::shared_ptr<const DocBinaryListDefinitions> Read(ISeekableReadStream& table_stream,
                                                              DocBinarySpan plf_lst, DocBinarySpan plf_lfo,
                                                              const DocBinaryFontTable* fonts = nullptr);

  bool IsEmpty() const { return lists_.empty() || overrides_.empty(); }
  const std::vector<ListDefinition>& Lists() const { return lists_; }
  const std::vector<ListOverride>& Overrides() const { return overrides_; }

  // None for ilfo ≤ 0 or beyond the overrides.
  const ListOverride* OverrideAt(std::int32_t ilfo) const;
  const ListDefinition* ListOf(std::int32_t lsid) const;
  static const LevelDefinition* LevelFor(const ListOverride& override_entry, const ListDefinition& list, int ilvl);
  const LevelDefinition* LevelOfParagraph(std::int32_t ilfo, int ilvl) const;
  static const LevelOverride* StartOverrideFor(const ListOverride& override_entry, int ilvl);
  // The ilfo a paragraph's value stands for (0xF802 and above count back from 0x10000); -1 for no list.
  static std::int32_t NormalizedIlfo(std::int32_t ilfo);

  // The label of level ilvl with the given counters (UTF-8).
  static std::string FormatLabel(const ListOverride& override_entry, const ListDefinition& list, int ilvl,
                                 const LevelDefinition& level, const std::array<std::int32_t, 9>& counters);
  // The label of a bullet level: its character as the level's symbol font draws it, else the character itself;
  // "•" for none, a control character or an unmapped private-use one.
  static std::string BulletText(const LevelDefinition& level);

 private:
  std::vector<ListDefinition> lists_;
  std::vector<ListOverride> overrides_;
  std::map<std::int32_t, std::size_t> by_lsid_;
};

}  // namespace orv::viewer
