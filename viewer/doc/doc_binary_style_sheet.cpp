/*
 * Parses the style sheet once, in the constructor, and resolves its styles on demand. The
 * constructor walks the length-prefixed slots and hands those of at least six bytes to ParseStyle,
 * which keeps the property bytes undecoded. ResolveParagraphStyle follows the base links through
 * StyleAt, applies those bytes over the defaults and caches the result. HeadingLevelOf falls back
 * on that result when the built-in style number gives no level. Font names depend on the font
 * table at the time of resolving, so replacing the table empties the cache and ends the life of
 * references returned before.
 */
#include "viewer/doc/doc_binary_style_sheet.h"

#include <algorithm>

#include "base/utf.h"
#include "viewer/doc/doc_binary_bytes.h"
#include "viewer/doc/doc_binary_property_modifiers.h"

namespace orv::viewer {

using doc_bytes::U16;

DocBinaryStyleSheet::DocBinaryStyleSheet(ISeekableReadStream& table_stream, DocBinarySpan stshf) {
  default_.MarkFormatting.FontName = "Times New Roman";
  default_.MarkFormatting.SizeHalfPoints = 20;
  default_.MarkFormatting.HasComplexScriptToggles = true;
  if (stshf.Lcb < 6) return;
  const auto read = DocBinaryStructureReader::TryRead(table_stream, stshf);
  if (!read) return;
  const std::vector<std::uint8_t>& b = *read;
  const std::size_t cb_stshi = U16(b.data());
  const std::size_t cstd = U16(b.data() + 2);
  const std::size_t cb_base = U16(b.data() + 4);
  // The slots start behind the 2-byte length and the cb_stshi bytes that it counts: with cb_stshi
  // 18, p is 20.
  std::size_t p = 2 + cb_stshi;
  // Every slot takes at least its 2-byte length, so slots the bytes cannot hold are not allocated (an istd past
  // the array resolves as an empty slot does).
  styles_.resize(p < b.size() ? std::min(cstd, (b.size() - p) / 2) : 0);
  for (std::size_t i = 0; i < styles_.size(); ++i) {
    if (p > b.size() || b.size() - p < 2) break;
    const std::size_t cb_std = U16(b.data() + p);
    p += 2;
    if (cb_std != 0) {
      const std::size_t length = std::min(cb_std, b.size() - p);
      // A slot too short for the three words that ParseStyle reads first stays empty, but p still
      // moves past it, so later styles keep their istd.
      if (length >= 6) styles_[i] = ParseStyle(b, p, length, cb_base, static_cast<std::int32_t>(i));
    }
    p += cb_std;
  }
}

DocBinaryStyleSheet::StyleDefinition DocBinaryStyleSheet::ParseStyle(const std::vector<std::uint8_t>& bytes,
                                                                     std::size_t start, std::size_t length,
                                                                     std::size_t cb_std_base_in_file,
                                                                     std::int32_t istd) {
  StyleDefinition style;
  style.Istd = istd;
  const std::size_t end = std::min(bytes.size(), start + length);
  if (end < start + 6) return style;
  const std::uint8_t* b = bytes.data();
  style.Sti = U16(b + start) & 0x0FFF;
  const std::uint16_t second = U16(b + start + 2);
  style.IsParagraphStyle = (second & 0x0F) == 1;
  const int base = second >> 4;
  // StyleAt finds nothing at -1, which ends the chain of bases.
  style.BaseIstd = base == 0x0FFF ? -1 : base;
  const int cupx = U16(b + start + 4) & 0x0F;
  if (end < start + cb_std_base_in_file + 2) return style;
  const std::size_t name_at = start + cb_std_base_in_file;
  const std::size_t cch = U16(b + name_at);
  // A name that runs past the style is left empty; p then lands beyond end as well, so the loop
  // below reads no UPX.
  if (2 * cch <= end - (name_at + 2)) {
    std::u16string name;
    for (std::size_t k = 0; k < cch; ++k) name.push_back(static_cast<char16_t>(U16(b + name_at + 2 + 2 * k)));
    style.Name = base::Utf16ToUtf8(name);
  }
  std::size_t p = name_at + 2 * cch + 4;
  // Each UPX starts at an even distance from the start of the style, not of the buffer.
  if ((p - start) % 2) ++p;
  for (int u = 0; u < cupx; ++u) {
    if (p > end || end - p < 2) break;
    const std::size_t cb = U16(b + p);
    p += 2;
    const std::size_t n = std::min(cb, end - p);
    std::vector<std::uint8_t> upx(b + p, b + p + n);
    if (u == 0 && style.IsParagraphStyle) style.ParagraphUpx = std::move(upx);
    else style.CharacterUpx = std::move(upx);
    p += cb;
    if ((p - start) % 2) ++p;
  }
  return style;
}

const DocBinaryStyleSheet::StyleDefinition* DocBinaryStyleSheet::StyleAt(std::int32_t istd) const {
  if (istd < 0 || static_cast<std::size_t>(istd) >= styles_.size() || !styles_[istd]) return nullptr;
  return &*styles_[static_cast<std::size_t>(istd)];
}

const WordParagraphFormatting& DocBinaryStyleSheet::ResolveParagraphStyle(std::int32_t istd) {
  if (auto hit = cache_.find(istd); hit != cache_.end()) return hit->second;
  WordParagraphFormatting formatting = default_.Clone();
  std::vector<const StyleDefinition*> chain;
  for (const StyleDefinition* style = StyleAt(istd); style != nullptr; style = StyleAt(style->BaseIstd)) {
    // A style met twice closes a cycle and ends the walk. The limit below keeps the styles nearest
    // to the asked one and drops those towards the root.
    if (std::find(chain.begin(), chain.end(), style) != chain.end()) break;
    chain.push_back(style);
    if (chain.size() == kMostChainedStyles) break;
  }
  // The root goes first, so a derived style overrides its bases and a toggle sprm works against
  // the value inherited so far.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const StyleDefinition& style = **it;
    if (style.ParagraphUpx.size() > 2) {
      DocBinaryPropertyModifiers::ApplyParagraphSprms(formatting, style.ParagraphUpx, 2, style.ParagraphUpx.size() - 2);
    }
    DocBinaryPropertyModifiers::ApplyCharacterSprms(formatting.MarkFormatting, style.CharacterUpx, 0,
                                                    style.CharacterUpx.size(), nullptr, font_table_.get());
  }
  // Set last and for an unknown istd too, whose record is otherwise the plain defaults.
  formatting.StyleId = std::to_string(istd);
  return cache_.emplace(istd, std::move(formatting)).first->second;
}

int DocBinaryStyleSheet::HeadingLevelOf(std::int32_t istd) {
  const StyleDefinition* style = StyleAt(istd);
  if (style == nullptr) return 0;
  if (style->Sti >= 1 && style->Sti <= 9) return style->Sti;
  const int outline = ResolveParagraphStyle(istd).OutlineLevel;
  // Outline levels 0 to 8 become headings 1 to 9; another value means body text.
  return outline >= 0 && outline <= 8 ? outline + 1 : 0;
}

}  // namespace orv::viewer
