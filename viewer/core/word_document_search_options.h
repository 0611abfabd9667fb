#pragma once
// What the user chose for a search. A value made with {} is the shared default: match case, include notes.
#include <string>

namespace orv::viewer {

struct WordDocumentSearchOptions {
  bool MatchCase = true;
  bool IncludeNotes = true;
  bool operator==(const WordDocumentSearchOptions&) const = default;
  std::string ToString() const;
};

}  // namespace orv::viewer
