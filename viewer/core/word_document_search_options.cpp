/*
 * Renders both search options as one line of text, with True or False for each flag.
 */
#include "viewer/core/word_document_search_options.h"

namespace orv::viewer {

std::string WordDocumentSearchOptions::ToString() const {
  return std::string("WordDocumentSearchOptions { MatchCase = ") + (MatchCase ? "True" : "False") +
         ", IncludeNotes = " + (IncludeNotes ? "True" : "False") + " }";
}

}  // namespace orv::viewer
