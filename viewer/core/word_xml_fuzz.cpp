// Arbitrary bytes through the viewer's XML layer; the first byte chooses the road: the byte routines, namespace
// declarations, a whole part loaded up to its first fault, a block's first child (tolerant, without and with
// recovery) and the ODF search feed. No crash, no read outside the input, and no entity expanded: what the
// trees hold is never more than the input could spell out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "viewer/core/word_document_xml.h"
#include "viewer/core/word_xml_bytes.h"
#include "viewer/core/word_xml_namespace_scope.h"
#include "viewer/core/word_xml_search_text.h"

namespace {

using orv::viewer::WordXmlBytes;

const std::string kRoot =
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
    "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
    "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\">";
const std::string kEnd = "</w:document>";

class Stream final : public orv::viewer::ISeekableReadStream {
 public:
  Stream(std::span<const std::uint8_t> data, std::size_t step) : data_(data), step_(step) {}
  std::size_t Read(std::span<std::uint8_t> buffer) override {
    if (position_ >= data_.size()) return 0;
    const std::size_t n = std::min({buffer.size(), step_, data_.size() - position_});
    std::memcpy(buffer.data(), data_.data() + position_, n);
    position_ += n;
    return n;
  }
  std::int64_t Position() const override { return static_cast<std::int64_t>(position_); }
  void SetPosition(std::int64_t position) override { position_ = static_cast<std::size_t>(position); }
  std::int64_t Length() const override { return static_cast<std::int64_t>(data_.size()); }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t step_;
  std::size_t position_ = 0;
};

// Text, attribute values and names of a tree: a reference shrinks what it stands for and a declared encoding
// at most triples it, so anything larger came from an expansion.
void CheckTree(const orv::viewer::WordXmlElement* root, std::size_t input_size) {
  if (root == nullptr) return;
  std::size_t bytes = root->Value().size();
  const auto count = [&](const orv::viewer::WordXmlElement& e) {
    for (const auto& a : e.Attributes()) bytes += a.value.size();
  };
  count(*root);
  for (const auto& e : root->Descendants()) count(e);
  if (bytes > 3 * input_size + kRoot.size()) std::abort();
}

void ByteRoutines(std::span<const std::uint8_t> in) {
  bool quoted = false;
  for (std::size_t start = 0; start < in.size(); start += 1 + in.size() / 8) {
    const std::ptrdiff_t end = WordXmlBytes::TagEnd(in, start, quoted);
    if (end != -1 && (end < static_cast<std::ptrdiff_t>(start) || static_cast<std::size_t>(end) >= in.size() ||
                      in[static_cast<std::size_t>(end)] != '>')) {
      std::abort();
    }
  }
  const auto [prefix, local] = WordXmlBytes::PrefixOf(in);
  if (prefix.size() + local.size() + (prefix.empty() && local.size() == in.size() ? 0 : 1) != in.size()) std::abort();
  (void)WordXmlBytes::Is(in, "w:p");
  char32_t cp = 0;
  std::size_t amp = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '&') amp = i + 1;
    if (in[i] == ';' && amp != 0 && WordXmlBytes::TryDecodeEntity(in.subspan(amp, i - amp), cp)) {
      if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) std::abort();
    }
  }
  try {
    if (WordXmlBytes::DecodeAttribute(in).size() > 3 * in.size()) std::abort();
  } catch (const orv::base::XmlError&) {
  }
  const std::string_view text = WordXmlBytes::AsText(in);
  if (WordXmlBytes::RootElementName(text).size() > text.size()) std::abort();
}

void Declarations(std::span<const std::uint8_t> in) {
  const auto classify = [](std::string_view uri) { return static_cast<std::uint8_t>(uri.size() & 0xFF); };
  try {
    orv::viewer::WordXmlNamespaceScope from_root(classify, WordXmlBytes::AsText(in));
    (void)from_root.Resolve(WordXmlBytes::AsBytes("w"));
  } catch (const orv::base::XmlError&) {
  }
  orv::viewer::WordXmlNamespaceScope scope(classify, kRoot);
  int depth = 1;
  std::size_t begin = 0;
  for (std::size_t i = 0; i <= in.size(); ++i) {
    if (i < in.size() && in[i] != '>') continue;
    try {
      scope.ReadDeclarations(in.subspan(begin, i - begin), depth);
    } catch (const orv::base::XmlError&) {
    }
    (void)scope.Resolve(WordXmlBytes::AsBytes("w"));
    (void)scope.Resolve({});
    if (depth > 2 && (i & 1) != 0) scope.Pop(--depth); else ++depth;
    begin = i + 1;
  }
  scope.ResetStack();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using orv::viewer::WordDocumentXml;
  if (size == 0) return 0;
  // Low three bits: the road; bit 3: a flag of the road; the high nibble: the stream's read size.
  const int road = data[0] & 0x07;
  const bool flag = (data[0] & 0x08) != 0;
  const std::size_t step = 1 + (data[0] >> 4) * 1021u;
  const std::span<const std::uint8_t> in(data + 1, size - 1);
  switch (road) {
    case 0: ByteRoutines(in); break;
    case 1: Declarations(in); break;
    case 2:
    case 7: {
      const auto doc = WordDocumentXml::LoadPartKeepingContentBeforeFirstError(
          [&] { return std::make_unique<Stream>(in, step); });
      if (doc) CheckTree(doc->Root(), in.size());
      break;
    }
    case 3:
    case 4:
      try {
        const auto doc = WordDocumentXml::ReadFirstChildElement(
            {WordXmlBytes::AsBytes(kRoot), in, WordXmlBytes::AsBytes(kEnd)}, {flag}, true, "Block", road == 4);
        CheckTree(doc.Root(), in.size());
      } catch (const orv::base::InvalidDataError&) {
      }
      break;
    case 5: {
      const orv::viewer::WordXmlSearchText search(kRoot);
      orv::viewer::WordDocumentSearchMatcher matcher("ab c", {false, true});
      try {
        search.FeedOdf(in, 0, in.size(), matcher, flag);
      } catch (const orv::base::XmlError&) {
      }
      if (matcher.HitCount < 0 || static_cast<std::size_t>(matcher.HitCount) > in.size()) std::abort();
      break;
    }
    default: {
      // The reader itself over a fragment, skipping some subtrees and loading others.
      orv::viewer::WordXmlReaderSettings settings;
      settings.fragment = true;
      settings.tolerant = flag;
      settings.checkCharacters = !flag;
      orv::viewer::WordXmlReader reader({WordXmlBytes::AsBytes(kRoot), in, WordXmlBytes::AsBytes(kEnd)}, settings);
      std::size_t elements = 0;
      try {
        while (reader.Read()) {
          if (reader.Depth() < 0) std::abort();
          if (reader.NodeType() != orv::viewer::WordXmlNodeType::Element) continue;
          if (++elements % 3 == 0) reader.SkipSubtree();
          else if (elements % 3 == 1) CheckTree(WordDocumentXml::LoadElement(reader).Root(), in.size());
        }
      } catch (const orv::base::XmlError&) {
      }
    }
  }
  return 0;
}
