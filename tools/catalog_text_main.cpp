// catalog-text: shows how the catalog reads a text, as the document side (Tokenize) and as a query
// (TokenizeQuery). Texts come from the arguments, one text per argument, or else one per line of
// standard input.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf.h"
#include "core/catalog/seforim_db_catalog_text_normalizer.h"
#include "tools/tool_usage.h"

namespace {

using orv::catalog::CatalogAlternative;
using orv::catalog::SeforimDbCatalogTextNormalizer;

constexpr const char* kUsage =
    "usage: catalog-text [--] [TEXT...]\n"
    "Prints the catalog tokens (Tokenize) and the query token groups (TokenizeQuery) of each\n"
    "TEXT, or of each line of standard input when no TEXT is given. An argument that begins with \"-\" is\n"
    "taken for an option (there are none but --help) unless it comes after \"--\".\n";

std::string Quoted(const std::u16string& token) { return "\"" + orv::base::Utf16ToUtf8(token) + "\""; }

std::string Phrase(const CatalogAlternative& alternative) {
  std::string out = "(";
  for (std::size_t i = 0; i < alternative.size(); ++i) {
    if (i > 0) out += " ";
    out += Quoted(alternative[i]);
  }
  return out + ")";
}

// Returns false when the text is not valid UTF-8.
bool Describe(std::string_view utf8) {
  if (!orv::base::IsValidUtf8(utf8)) {
    std::cout.flush();
    std::cerr << "catalog-text: input is not valid UTF-8: skipped\n";
    return false;
  }
  std::u16string text = orv::base::Utf8ToUtf16(utf8);
  std::cout << "Text: " << utf8 << "\n";

  std::cout << "Tokenize:";
  for (const std::u16string& token : SeforimDbCatalogTextNormalizer::Tokenize(text)) std::cout << " " << Quoted(token);
  std::cout << "\n";

  auto groups = SeforimDbCatalogTextNormalizer::TokenizeQuery(text);
  std::cout << "TokenizeQuery: " << groups.size() << (groups.size() == 1 ? " group" : " groups") << "\n";
  for (std::size_t g = 0; g < groups.size(); ++g) {
    std::cout << "  " << (g + 1) << ".";
    for (const CatalogAlternative& alternative : groups[g].Alternatives) std::cout << " " << Phrase(alternative);
    if (groups[g].EndsWithLiteral) std::cout << " EndsWithLiteral";
    std::cout << "\n";
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool ok = true;
  if (orv::tools::HelpAsked(argc, argv)) return orv::tools::Help(kUsage);
  if (argc > 1) {
    // No text of the catalog begins with "-": such an argument is a mistyped option, "--" lets one through.
    std::vector<std::string> texts;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
      const std::string_view arg = argv[i];
      if (!options_end && arg == "--") {
        options_end = true;
      } else if (!options_end && orv::tools::LooksLikeOption(arg)) {
        return orv::tools::UsageError(kUsage, "catalog-text: unknown option " + std::string(arg));
      } else {
        texts.emplace_back(arg);
      }
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (i > 0) std::cout << "\n";
      ok = Describe(texts[i]) && ok;
    }
    return ok ? 0 : 1;
  }
  std::string line;
  bool first_text = true;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!first_text) std::cout << "\n";
    first_text = false;
    ok = Describe(line) && ok;
  }
  return ok ? 0 : 1;
}
