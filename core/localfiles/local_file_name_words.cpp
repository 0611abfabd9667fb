/*
 * Turns the UTF-8 names of files and folders into word lists by converting them to UTF-16,
 * blanking separator characters in SeparatorsToSpaces and handing the result to the catalog's
 * tokenizer.
 */
#include "core/localfiles/local_file_name_words.h"

#include "base/utf.h"
#include "core/catalog/seforim_db_catalog_text_normalizer.h"

namespace orv::localfiles {

std::u16string LocalFileNameWords::SeparatorsToSpaces(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) {
    switch (c) {
      case u'(': case u')': case u'+': case u',': case u'-': case u'[': case u']': case u'_': case u'{':
      case u'}': case u'\u05BE': case u'\u2013': case u'\u2014':
        c = u' ';
        break;
      default:
        break;
    }
  }
  return out;
}

std::vector<std::u16string> LocalFileNameWords::NameTokens(std::string_view path) {
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // Only the last dot counts: "a.tar.gz" leaves "a.tar", while ".profile" leaves an empty name,
  // because its only dot comes first.
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  return catalog::SeforimDbCatalogTextNormalizer::Tokenize(SeparatorsToSpaces(base::Utf8ToUtf16(name)));
}

std::vector<std::u16string> LocalFileNameWords::FolderTokens(std::string_view folder) {
  std::u16string text = base::Utf8ToUtf16(folder);
  // Dots are kept here, as a folder has no extension to cut: "v1.2/a" reaches the tokenizer as
  // "v1.2 a".
  for (char16_t& c : text) {
    if (c == u'/') c = u' ';
  }
  return catalog::SeforimDbCatalogTextNormalizer::Tokenize(SeparatorsToSpaces(text));
}

}  // namespace orv::localfiles
