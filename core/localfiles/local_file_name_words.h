#pragma once
// The words of file and folder names, as the local files index stores them and the search over the user's own
// folders measures them: separators turned into spaces, then the catalog's tokenizer, so that a name's words
// compare equal with the words of a typed query. Only "/" separates folders.
#include <string>
#include <string_view>
#include <vector>

namespace orv::localfiles {

class LocalFileNameWords {
 public:
  LocalFileNameWords() = delete;

  // The words of the file name without its extension (after the last "/", cut before the last ".").
  static std::vector<std::u16string> NameTokens(std::string_view path);
  // The words of a folder path, each "/" read as a space.
  static std::vector<std::u16string> FolderTokens(std::string_view folder);
  // The same text with ( ) + , - [ ] _ { }, the maqaf and the en and em dashes turned into spaces.
  static std::u16string SeparatorsToSpaces(std::u16string_view text);
};

}  // namespace orv::localfiles
