#pragma once
// The root start tag that a part's blocks are read alone in, cut down for each block to the declarations of the
// prefixes its bytes name: the XML parser checks every declared namespace name of every input it reads, and most
// blocks name a few of the root's prefixes. One per reader of a part's blocks, used by one thread.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv::viewer {

class WordXmlBlockRootTag {
 public:
  // A root start tag (as WordXmlStartTag reads it); one that does not read is used whole for every block.
  explicit WordXmlBlockRootTag(std::string_view root_start_tag = {});

  const std::string& Whole() const { return whole_; }
  // The tag for a block: the declarations of the default namespace, of the prefixes of the root's own name and
  // attributes, and of each prefix the block's bytes hold followed by ":", with the tag's other attributes; a view
  // valid until the next call.
  std::string_view For(std::span<const std::uint8_t> block);

 private:
  struct Declaration {
    std::string Prefix;  // with its ":"; empty for the default namespace and the root's own prefix
    std::string Text;    // " xmlns:p=…" as written
  };
  std::string whole_;
  std::string head_, tail_;  // "<name" and the other attributes with the ">"
  std::vector<Declaration> declarations_;
  bool whole_only_ = false;
  std::string tag_;
};

}  // namespace orv::viewer
