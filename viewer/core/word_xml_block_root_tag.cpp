/*
 * Splits a root start tag once into a head, its namespace declarations and a tail, then joins them
 * again for each block with the declarations that the block's bytes call for. The search is a
 * plain substring match, so it may keep a declaration that the block does not need. The joined tag
 * lives in one member string, which the next call overwrites.
 */
#include "viewer/core/word_xml_block_root_tag.h"

#include "base/errors.h"
#include "viewer/core/word_xml_bytes.h"
#include "viewer/core/word_xml_start_tag.h"

namespace orv::viewer {

WordXmlBlockRootTag::WordXmlBlockRootTag(std::string_view root_start_tag) : whole_(root_start_tag) {
  try {
    const WordXmlStartTag tag(root_start_tag);
    const std::string_view name = tag.Name();
    const std::size_t colon = name.find(':');
    const std::string own = colon == std::string_view::npos ? std::string() : std::string(name.substr(0, colon));
    head_ = "<" + tag.Name();
    // The prefixes the tag's own attributes name stay declared too.
    std::string named;
    for (const WordXmlStartTag::Attribute& a : tag.Attributes()) named += " " + a.Name;
    for (const WordXmlStartTag::Declaration& d : tag.Declarations()) {
      // The leading space stops a prefix c from matching inside " mc:Ignorable".
      const bool always = d.Prefix.empty() || d.Prefix == own || named.find(" " + d.Prefix + ":") != std::string::npos;
      declarations_.push_back({always ? std::string() : d.Prefix + ":",
                               (d.Prefix.empty() ? " xmlns=" : " xmlns:" + d.Prefix + "=") + d.Written});
    }
    for (const WordXmlStartTag::Attribute& a : tag.Attributes()) tail_ += " " + a.Name + "=" + a.Written;
    tail_ += ">";
  } catch (const base::XmlError&) {
    whole_only_ = true;  // the parser says what is wrong with it, block by block
  }
}

std::string_view WordXmlBlockRootTag::For(std::span<const std::uint8_t> block) {
  // With an empty root tag the result is an empty view.
  if (whole_only_ || whole_.empty()) return whole_;
  const std::string_view text = WordXmlBytes::AsText(block);
  tag_ = head_;
  for (const Declaration& d : declarations_) {
    if (d.Prefix.empty() || text.find(d.Prefix) != std::string_view::npos) tag_ += d.Text;
  }
  tag_ += tail_;
  return tag_;
}

}  // namespace orv::viewer
