#pragma once
// Tolerant XML loading for the renderers: reader settings, readers, and loaders that keep whatever was read before
// the first well-formedness fault instead of failing the whole document. Every loader reads through WordXmlReader,
// so no document can make it expand an entity or fetch anything.
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "viewer/core/seekable_read_stream.h"
#include "viewer/core/word_xml_element.h"
#include "viewer/core/word_xml_reader.h"

namespace orv::viewer {

struct WordXmlLoadOptions {
  // Keep white-space-only text outside xml:space="preserve" too.
  bool preserveWhitespace = false;
};

// "<part> is not well-formed XML: <message>", an invalid-data error that keeps the XML error as its cause.
class WordXmlMalformedError : public base::InvalidDataError {
 public:
  WordXmlMalformedError(std::string_view part_name, const base::XmlError& cause);
  const base::XmlError& Cause() const { return cause_; }

 private:
  base::XmlError cause_;
};

class WordDocumentXml {
 public:
  using StreamOpener = std::function<std::unique_ptr<ISeekableReadStream>()>;

  // Document type definitions ignored, characters checked, whitespace nodes skipped when asked.
  static WordXmlReaderSettings Settings(bool ignore_whitespace);
  // A reader with Settings(ignore_whitespace); tolerant: undeclared prefixes parse in a namespace of their own.
  static WordXmlReader CreateReader(ISeekableReadStream& stream, bool tolerant, bool ignore_whitespace);
  static WordXmlReader CreateReader(std::span<const std::uint8_t> bytes, bool tolerant, bool ignore_whitespace);

  // The first child element of the input's root, or an element named "empty" when the root has none. On an XML
  // fault: with recover, the input is read again up to the fault and the first child of what was read is
  // returned (or "empty"); without it, a WordXmlMalformedError naming the part. Other errors pass through.
  // The stream is read from its position, and rewound there to recover.
  static WordXmlDocument ReadFirstChildElement(ISeekableReadStream& stream, const WordXmlLoadOptions& options,
                                               bool tolerant, std::string_view part_name, bool recover);
  // The same over pieces of bytes read as one input (a fragment between its part's root start and end tags).
  static WordXmlDocument ReadFirstChildElement(std::vector<std::span<const std::uint8_t>> pieces,
                                               const WordXmlLoadOptions& options, bool tolerant,
                                               std::string_view part_name, bool recover);

  // A whole part, with white-space-only text dropped: on a fault, what was read before it, the elements still
  // open closed there; nothing when no element was read. open gives a fresh stream of the part, which is
  // destroyed after loading.
  static std::optional<WordXmlDocument> LoadPartKeepingContentBeforeFirstError(const StreamOpener& open);

  // Builds the tree of the reader's input node by node until the end, the first XML fault or a second top-level
  // element; nothing when no element was read. Other errors pass through.
  static std::optional<WordXmlDocument> LoadUntilFirstError(WordXmlReader& reader);

  // The reader's current element with everything inside it, read to its end tag (the next Read gives the node
  // after it). XML faults pass through.
  static WordXmlDocument LoadElement(WordXmlReader& reader);

  static WordXmlMalformedError Malformed(std::string_view part_name, const base::XmlError& error);
};

}  // namespace orv::viewer
