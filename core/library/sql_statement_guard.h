#pragma once
// The word guard for client statements on the user's annotations database, and the rewriting of
// positional "?" placeholders into the "@p0", "@p1", ... names the store binds. Both are pure
// functions over the text. The guard is the first wall only: the store also runs every statement
// under an SQLite authorizer (user_annotation_store.cpp).
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orv::library {

// A client statement refused before it ran; the message is the refusal's exact text.
class UserAnnotationStatementRefused : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

struct UserAnnotationSqlGuard {
  // Admits one statement of the call's kind (read: select; write: insert, update, delete) that names
  // only the two annotation tables after from/join/into/update and none of the forbidden words;
  // throws UserAnnotationStatementRefused otherwise.
  static void Check(std::string_view sql, bool write);

  // The text with quoted literals and identifiers blanked and comments removed.
  static std::string StripLiteralsAndComments(std::string_view sql);
  // Maximal runs of letters, decimal digits and "_", lower-cased.
  static std::vector<std::string> Words(std::string_view text);
  static bool IsAnnotationTable(std::string_view word);
};

struct SqlPlaceholders {
  // Each "?" outside literals and comments becomes "@p" + its position from 0.
  static std::string ToNamed(std::string_view sql);
};

}  // namespace orv::library
