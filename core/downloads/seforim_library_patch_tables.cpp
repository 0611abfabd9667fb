/*
 * Supplies two fixed lists about the library's tables: how each one is patched, and which ones
 * have content hashes. Both are built on first use and handed out by reference, so callers share
 * one copy that lasts until the program ends. The lists are written out separately because neither
 * their membership nor their order agrees.
 */
#include "core/downloads/seforim_library_patch_tables.h"

namespace orv::downloads {

// Position matters here. The tables book, author and topic stand before book_author and
// book_topic, whose key columns refer to them, so upserts in list order add the referenced rows
// first and deletes in reverse order remove them last. A new table belongs after those its columns
// refer to.
const std::vector<SeforimLibraryPatchTable>& SeforimLibraryPatchTables::All() {
  // Initialisation of a local static runs once even when several threads make the first call
  // together. The last value of an entry cannot be worked out from its key: book_author and
  // link_range both have two key columns, yet only link_range lets an existing row be overwritten.
  static const std::vector<SeforimLibraryPatchTable> tables = {
      {"source", {"id"}, true},
      {"author", {"id"}, true},
      {"topic", {"id"}, true},
      {"pub_place", {"id"}, true},
      {"pub_date", {"id"}, true},
      {"connection_type", {"id"}, true},
      {"tocText", {"id"}, true},
      {"generation", {"id"}, true},
      {"category", {"id"}, true},
      {"category_closure", {"ancestorId", "descendantId"}, false},
      {"book", {"id"}, true},
      {"book_author", {"bookId", "authorId"}, false},
      {"book_base_text", {"bookId", "baseBookId"}, false},
      {"book_topic", {"bookId", "topicId"}, false},
      {"book_pub_place", {"bookId", "pubPlaceId"}, false},
      {"book_pub_date", {"bookId", "pubDateId"}, false},
      {"book_acronym", {"bookId", "term"}, false},
      {"book_generation", {"bookId", "generationId"}, false},
      {"tocEntry", {"id"}, true},
      {"line", {"id"}, true},
      {"line_content", {"id"}, true},
      {"zstd_dict", {"id"}, true},
      {"line_toc", {"lineId"}, true},
      {"line_ref", {"bookId", "refKeyHash", "lineIndex"}, false},
      {"line_dh", {"bookId", "dhText", "lineIndex"}, true},
      {"link", {"id"}, true},
      {"link_anchor", {"linkId", "side", "charStart"}, true},
      {"link_range", {"linkId", "side"}, true},
      {"link_coverage", {"lineId", "linkId", "side"}, false},
      {"link_suppressed_side", {"linkId", "side"}, true},
      {"book_has_links", {"bookId"}, true},
      {"book_version", {"id"}, true},
      {"version_line", {"versionId", "lineId"}, true},
      {"alt_toc_structure", {"id"}, true},
      {"alt_toc_entry", {"id"}, true},
      {"line_alt_toc", {"lineId", "structureId"}, true},
      {"default_commentator", {"bookId", "commentatorBookId"}, true},
      {"default_targum", {"bookId", "targumBookId"}, true},
      {"banner", {"id"}, true},
      {"book_banner", {"bookId"}, true},
      {"book_protection", {"bookId"}, true},
      {"line_divine_name", {"lineId", "charStart"}, true},
      {"line_note", {"lineId", "noteIndex"}, true},
      {"line_note_divine_name", {"lineId", "noteIndex", "charStart"}, true},
      {"schema_meta", {"key"}, true},
  };
  return tables;
}

const std::vector<std::string>& SeforimLibraryPatchTables::HashedTables() {
  // Filtering All would not give this order: tocText follows category_closure here but precedes
  // generation there, and book_acronym comes much later. A name added here must also be in All,
  // and the test's count of 39 must change with it.
  static const std::vector<std::string> names = {
      "source",           "author",           "topic",          "pub_place",          "pub_date",
      "connection_type",  "generation",       "category",       "category_closure",   "tocText",
      "book",             "book_topic",       "book_author",    "book_base_text",     "book_pub_place",
      "book_pub_date",    "book_generation",  "tocEntry",       "line",               "line_content",
      "zstd_dict",        "line_toc",         "line_ref",       "line_dh",            "link",
      "link_anchor",      "link_range",       "link_coverage",  "link_suppressed_side", "book_has_links",
      "book_version",     "version_line",     "book_acronym",   "alt_toc_structure",  "alt_toc_entry",
      "line_alt_toc",     "default_commentator", "default_targum", "schema_meta",
  };
  return names;
}

}  // namespace orv::downloads
