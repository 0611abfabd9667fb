#pragma once
// The document properties, dates and variables of an RTF file (\info, \userprops, \docvar), read from its header
// for fields such as TITLE, AUTHOR, CREATEDATE and DOCVARIABLE. Reading never fails on content.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "viewer/fields/word_date_time.h"

namespace orv::viewer {

class ISeekableReadStream;

class RtfFieldProperties {
 public:
  // Reads from the stream's start up to the body (\par, \pard, \sectd or \plain in the document group).
  explicit RtfFieldProperties(ISeekableReadStream& stream);

  // Names compared ignoring ASCII case.
  std::optional<std::string> Property(std::string_view name) const;
  // "CREATEDATE", "SAVEDATE", "PRINTDATE", ignoring ASCII case.
  std::optional<WordDateTime> Date(std::string_view name) const;
  // Names compared exactly.
  std::optional<std::string> Variable(std::string_view name) const;

 private:
  std::map<std::string, std::string> properties_;  // keys upper-cased
  std::map<std::string, WordDateTime> dates_;      // keys upper-cased
  std::map<std::string, std::string> variables_;
};

}  // namespace orv::viewer
