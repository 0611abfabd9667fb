/*
 * Turns the node stream of a WordXmlReader into a WordXmlDocument. The loaders put a root in
 * place, then hand a stack of open elements to one shared loop that reads until the stack is
 * empty. Fetching a root's first child makes one pass that stops at the child's end tag; if that
 * pass faults and recovery is wanted, the input is read a second time from the same place into a
 * partial tree, and the child is lifted out of it.
 */
#include "viewer/core/word_document_xml.h"

#include <cstdint>
#include <utility>

namespace orv::viewer {

// Builds trees from a reader. The reader's names are views that stay put for its whole life, so each distinct
// one is looked up in the document's name table once.
class WordXmlTreeLoader {
 public:
  explicit WordXmlTreeLoader(WordXmlDocument& doc) : doc_(doc) {}

  WordXmlElement& AddElement(WordXmlElement* parent, const WordXmlReader& reader) {
    WordXmlElement& element =
        doc_.NewElement(parent, Intern(reader.NamespaceUri()), Intern(reader.LocalName()), Intern(reader.Prefix()));
    for (const auto& a : reader.Attributes()) {
      WordXmlDocument::NewAttribute(element, Intern(a.namespaceUri), Intern(a.localName), Intern(a.prefix), a.value);
    }
    return element;
  }

  void AddNode(WordXmlElement& parent, const WordXmlReader& reader) {
    WordXmlNodeKind kind;
    switch (reader.NodeType()) {
      case WordXmlNodeType::Text: kind = WordXmlNodeKind::Text; break;
      case WordXmlNodeType::CData: kind = WordXmlNodeKind::CData; break;
      case WordXmlNodeType::Whitespace: kind = WordXmlNodeKind::Whitespace; break;
      case WordXmlNodeType::SignificantWhitespace: kind = WordXmlNodeKind::SignificantWhitespace; break;
      case WordXmlNodeType::Comment: kind = WordXmlNodeKind::Comment; break;
      case WordXmlNodeType::ProcessingInstruction:
        doc_.AppendText(parent, WordXmlNodeKind::ProcessingInstruction, reader.Value(), reader.LocalName());
        return;
      // Leaving here for other node types is what keeps kind from being used unset below.
      default: return;
    }
    doc_.AppendText(parent, kind, reader.Value());
  }

  // Reads node by node into the tree under open (the innermost open element last) until every open element
  // has closed or the input ends.
  void ReadInto(WordXmlReader& reader, std::vector<WordXmlElement*>& open) {
    // The stack is tested before Read, so when the last element closes the reader stays on its end
    // tag and the node after it is left for the caller.
    while (!open.empty() && reader.Read()) {
      switch (reader.NodeType()) {
        case WordXmlNodeType::Element: {
          WordXmlElement& element = AddElement(open.back(), reader);
          // An empty element has no end tag node to pop it, so it must not be pushed. If a holds
          // an empty b and then "two", pushing b would put "two" under b and let the end of a pop
          // b instead.
          if (!reader.IsEmptyElement()) open.push_back(&element);
          break;
        }
        case WordXmlNodeType::EndElement: open.pop_back(); break;
        default: AddNode(*open.back(), reader); break;
      }
    }
  }

 private:
  // Keyed by address and length, not by content. Address 0x1008 with length 4 gives 513 ^ 4 = 517,
  // which is slot 5 of 256. Two names that share a slot push each other out, which costs another
  // lookup in the name table but still gives the right view.
  std::string_view Intern(std::string_view name) {
    if (name.empty()) return {};
    Slot& slot = cache_[((reinterpret_cast<std::uintptr_t>(name.data()) >> 3) ^ name.size()) % std::size(cache_)];
    if (slot.data != name.data() || slot.view.size() != name.size()) {
      slot.data = name.data();
      slot.view = doc_.Names().Add(name);
    }
    return slot.view;
  }

  struct Slot {
    const char* data = nullptr;
    std::string_view view;
  };
  // Held by reference: the loader must not outlive the document it fills.
  WordXmlDocument& doc_;
  Slot cache_[256];
};

// The cause is copied, because the caught error it comes from is gone once its handler ends.
WordXmlMalformedError::WordXmlMalformedError(std::string_view part_name, const base::XmlError& cause)
    : base::InvalidDataError(std::string(part_name) + " is not well-formed XML: " + cause.what()), cause_(cause) {}

WordXmlReaderSettings WordDocumentXml::Settings(bool ignore_whitespace) {
  WordXmlReaderSettings settings;
  settings.ignoreWhitespace = ignore_whitespace;
  return settings;
}

WordXmlReader WordDocumentXml::CreateReader(ISeekableReadStream& stream, bool tolerant, bool ignore_whitespace) {
  WordXmlReaderSettings settings = Settings(ignore_whitespace);
  settings.tolerant = tolerant;
  return WordXmlReader(stream, settings);
}

WordXmlReader WordDocumentXml::CreateReader(std::span<const std::uint8_t> bytes, bool tolerant,
                                            bool ignore_whitespace) {
  WordXmlReaderSettings settings = Settings(ignore_whitespace);
  settings.tolerant = tolerant;
  return WordXmlReader(bytes, settings);
}

namespace {

// make_reader gets false for the first pass and true for the recovery pass, where it must give a
// reader at the same starting point.
template <typename MakeReader>
WordXmlDocument FirstChildElement(const MakeReader& make_reader, std::string_view part_name, bool recover) {
  try {
    // This reader lives inside the try block, so it is destroyed before the second one is made
    // over the same input.
    WordXmlReader reader = make_reader(false);
    while (reader.Read()) {
      if (reader.NodeType() != WordXmlNodeType::Element) continue;
      if (reader.IsEmptyElement()) break;
      while (reader.Read()) {
        // Siblings after the first child are not read, so a fault in one of them does not fail the
        // call.
        if (reader.NodeType() == WordXmlNodeType::Element) return WordDocumentXml::LoadElement(reader);
        // Depth 0 is the root's own end tag: the root held no element.
        if (reader.NodeType() == WordXmlNodeType::EndElement && reader.Depth() == 0) break;
      }
      break;
    }
    return WordXmlDocument::WithRoot("empty");
  } catch (const base::XmlError& error) {
    if (!recover) throw WordDocumentXml::Malformed(part_name, error);
  }
  WordXmlReader again = make_reader(true);
  std::optional<WordXmlDocument> partial = WordDocumentXml::LoadUntilFirstError(again);
  // There is no child to promote when the fault came before a child's start tag was complete.
  if (partial && partial->PromoteFirstChildElement()) return std::move(*partial);
  return WordXmlDocument::WithRoot("empty");
}

}  // namespace

WordXmlDocument WordDocumentXml::ReadFirstChildElement(ISeekableReadStream& stream, const WordXmlLoadOptions& options,
                                                       bool tolerant, std::string_view part_name, bool recover) {
  // Noted before a reader is made, since reading moves the stream.
  const std::int64_t start = stream.Position();
  return FirstChildElement(
      [&](bool again) {
        if (again) stream.SetPosition(start);
        return CreateReader(stream, tolerant, !options.preserveWhitespace);
      },
      part_name, recover);
}

WordXmlDocument WordDocumentXml::ReadFirstChildElement(std::vector<std::span<const std::uint8_t>> pieces,
                                                       const WordXmlLoadOptions& options, bool tolerant,
                                                       std::string_view part_name, bool recover) {
  WordXmlReaderSettings settings = Settings(!options.preserveWhitespace);
  settings.tolerant = tolerant;
  // The flag is ignored: the pieces stay where they are, so a second reader over them starts at
  // the beginning again.
  return FirstChildElement([&](bool) { return WordXmlReader(pieces, settings); }, part_name, recover);
}

std::optional<WordXmlDocument> WordDocumentXml::LoadPartKeepingContentBeforeFirstError(const StreamOpener& open) {
  // One pass is enough: the reader gives every node before a fault, so a failed whole load and a second,
  // partial read would build the same tree.
  std::unique_ptr<ISeekableReadStream> stream = open();
  if (!stream) throw base::ArgumentError("XML: the part opener gave no stream.");
  WordXmlReader reader(*stream, Settings(true));
  return LoadUntilFirstError(reader);
}

std::optional<WordXmlDocument> WordDocumentXml::LoadUntilFirstError(WordXmlReader& reader) {
  WordXmlDocument doc;
  WordXmlTreeLoader loader(doc);
  std::vector<WordXmlElement*> open;
  try {
    while (reader.Read()) {
      if (reader.NodeType() != WordXmlNodeType::Element) continue;  // nothing is kept outside the root
      if (doc.Root() != nullptr) break;                                // a second top-level element
      WordXmlElement& root = loader.AddElement(nullptr, reader);
      if (reader.IsEmptyElement()) continue;
      open.push_back(&root);
      loader.ReadInto(reader, open);
    }
  } catch (const base::XmlError&) {
    // The tree keeps what was read before the fault; elements still open end here.
  }
  if (doc.Root() == nullptr) return std::nullopt;
  return doc;
}

WordXmlDocument WordDocumentXml::LoadElement(WordXmlReader& reader) {
  if (reader.NodeType() != WordXmlNodeType::Element) {
    throw base::InvalidOperationError("XML: an element is loaded from a reader on an element.");
  }
  WordXmlDocument doc;
  WordXmlTreeLoader loader(doc);
  WordXmlElement& root = loader.AddElement(nullptr, reader);
  if (!reader.IsEmptyElement()) {
    std::vector<WordXmlElement*> open{&root};
    loader.ReadInto(reader, open);
  }
  return doc;
}

WordXmlMalformedError WordDocumentXml::Malformed(std::string_view part_name, const base::XmlError& error) {
  return WordXmlMalformedError(part_name, error);
}

}  // namespace orv::viewer
