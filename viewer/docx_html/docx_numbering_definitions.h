#pragma once
// The model of a package's numbering part: which abstract list each list instance uses, the nine level
// definitions of every list, start overrides, and the label text of a level built from the counters of all levels.
// The raw part is cut once into byte ranges per w:num and w:abstractNum (DocxNumberingPartSlices), and a range is
// parsed only when its id is first asked for; when the bytes cannot be cut, or a range fails to parse, the whole
// part is parsed once instead. Lazy parsing mutates the tables: one thread at a time (the document's lock).
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "viewer/core/word_xml_element.h"
#include "viewer/numbering/docx_numbering_definitions.h"

namespace orv::viewer::docx_html {

// One list level. RunProperties and ParagraphProperties are the level's own rPr and pPr elements in the tree the
// definitions keep alive (shared with every copy of the record).
struct LevelDefinition {
  std::string Format = "decimal";
  std::string Text;  // "%<level+1>." when the level has no lvlText
  std::int32_t Start = 0;  // a level without w:start counts from 0
  std::optional<std::int32_t> Restart;
  bool IsLegal = false;
  std::string Suffix = "tab";
  std::shared_ptr<const WordXmlElement> RunProperties;
  std::shared_ptr<const WordXmlElement> ParagraphProperties;
  std::string Justification = "left";

  bool operator==(const LevelDefinition&) const = default;
  std::string ToString() const;
};

// Identity of a level definition object: caches keyed by it compare addresses, never values.
struct LevelDefinitionReference {
  const LevelDefinition* Definition = nullptr;
  bool operator==(const LevelDefinitionReference&) const = default;
};

using LevelArray = std::array<const LevelDefinition*, 9>;

class DocxNumberingPartSlices {
 public:
  struct Slice {
    std::int32_t Start = 0;
    std::int32_t Length = 0;
    bool operator==(const Slice&) const = default;
  };
  using SliceMap = std::map<std::int32_t, std::vector<Slice>>;

  // The slices of a part whose root is w:numbering declaring xmlns:w="<main namespace>" with double quotes; none
  // for anything else (another prefix, a DOCTYPE, UTF-16, truncated markup). One forward pass over the bytes;
  // the slices take the bytes over, a failed cut leaves them with the caller.
  static std::optional<DocxNumberingPartSlices> TryCut(std::vector<std::uint8_t>& part);

  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
  std::span<const std::uint8_t> RootStartTag() const { return root_start_tag_; }
  const SliceMap& NumSlices() const { return num_slices_; }
  const SliceMap& AbstractNumSlices() const { return abstract_num_slices_; }
  std::span<const std::uint8_t> BytesOf(const Slice& slice) const;
  std::vector<std::uint8_t> TakeBytes() { return std::move(bytes_); }

  static const std::string& NamespaceDeclaration();

 private:
  std::vector<std::uint8_t> bytes_;
  std::vector<std::uint8_t> root_start_tag_;
  SliceMap num_slices_;
  SliceMap abstract_num_slices_;
};

class DocxNumberingDefinitions : public numbering::DocxNumberingDefinitions {
 public:
  // A paragraph style id -> that style's numbering instance id (or -1).
  using StyleResolver = std::function<std::int32_t(std::string_view style_id)>;

  // None gives an empty model.
  DocxNumberingDefinitions(std::optional<std::vector<std::uint8_t>> part, StyleResolver style_resolver);
  DocxNumberingDefinitions(const DocxNumberingDefinitions&) = delete;
  DocxNumberingDefinitions& operator=(const DocxNumberingDefinitions&) = delete;

  bool IsEmpty() const;
  // The abstract list of an instance, after following numbering style links (a cycle ends at a repeated list).
  std::optional<std::int32_t> AbstractIdOf(std::int32_t num_id);
  const LevelDefinition* LevelOf(std::int32_t num_id, std::int32_t abstract_id, std::int32_t level);
  const LevelArray& LevelsOf(std::int32_t num_id, std::int32_t abstract_id);
  std::optional<std::int32_t> StartOverrideOf(std::int32_t num_id, std::int32_t level);
  // The label of level (0..8) from nine counters: each placeholder %1..%9 as its own level shows it (nothing for
  // "none", a bullet level's bullet, digits for the others of a legal level but zero-padded ones), bullets as
  // their symbol font draws them (SymbolBullet) or else through BulletCharacter, "•" without a definition.
  std::string FormatLabel(std::int32_t num_id, std::int32_t abstract_id, std::int32_t level,
                          const std::array<std::int32_t, 9>& counters);
  // A bullet of one character in a symbol font (the level's rFonts ascii, else hAnsi) as the Unicode character
  // that font draws; none otherwise.
  static std::optional<std::string> SymbolBullet(const LevelDefinition& definition);
  // Whether the model answers from the whole parsed part (cutting or a slice failed).
  bool IsWholePartMode() const { return !slices_; }

  // Keeps owner alive through the level's rPr and pPr.
  static LevelDefinition ReadLevel(const std::shared_ptr<const WordXmlDocument>& owner, const WordXmlElement& lvl,
                                   std::int32_t level);

 private:
  void ReadWholeBytes(const std::vector<std::uint8_t>& bytes);
  void ReadWhole(const std::shared_ptr<const WordXmlDocument>& document);
  void ReadNum(const std::shared_ptr<const WordXmlDocument>& owner, const WordXmlElement& num);
  void ReadAbstractNum(const std::shared_ptr<const WordXmlDocument>& owner, const WordXmlElement& abstract_num);
  void EnsureNum(std::int32_t num_id);
  void EnsureAbstractNum(std::int32_t abstract_id);
  // False after switching to whole-part mode.
  bool ParseSlices(const DocxNumberingPartSlices::SliceMap& map, std::int32_t id, bool num);
  void SwitchToWholePart();
  const LevelDefinition* Keep(LevelDefinition definition);

  StyleResolver style_resolver_;
  std::optional<DocxNumberingPartSlices> slices_;
  std::map<std::int32_t, std::int32_t> num_table_;
  std::map<std::int32_t, std::map<std::int32_t, std::int32_t>> start_overrides_;
  // Every definition ever read stays here, so an address handed out is never reused for another level.
  std::vector<std::unique_ptr<LevelDefinition>> definitions_;
  std::map<std::pair<std::int32_t, std::int32_t>, const LevelDefinition*> level_overrides_;
  std::map<std::pair<std::int32_t, std::int32_t>, const LevelDefinition*> abstract_levels_;
  std::map<std::int32_t, std::string> style_links_;
  std::set<std::int32_t> parsed_nums_, parsed_abstracts_;
  std::map<std::pair<std::int32_t, std::int32_t>, LevelArray> level_arrays_;
};

}  // namespace orv::viewer::docx_html

template <>
struct std::hash<orv::viewer::docx_html::LevelDefinitionReference> {
  std::size_t operator()(const orv::viewer::docx_html::LevelDefinitionReference& r) const noexcept {
    return std::hash<const void*>{}(r.Definition);
  }
};
template <>
struct std::hash<orv::viewer::docx_html::LevelDefinition> {
  std::size_t operator()(const orv::viewer::docx_html::LevelDefinition& d) const noexcept;
};
