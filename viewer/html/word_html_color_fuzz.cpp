// Feeds arbitrary bytes to the colour rewriting of markup, style sheets, declarations and values, to Css and to
// the colour-function parser: none may crash or read outside its input, and no output may grow past a small
// multiple of its input (a three-letter colour name becomes a pair of about nine times its length).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "viewer/html/word_html_color.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using orv::viewer::WordHtmlColor;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t bound = 10 * size + 64;
  if (WordHtmlColor::ThemeAwareMarkup(input).size() > bound) std::abort();
  if (WordHtmlColor::ThemeAwareStyleSheet(input).size() > bound) std::abort();
  if (WordHtmlColor::ThemeAwareDeclarations(input).Text.size() > bound) std::abort();
  if (WordHtmlColor::ThemeAwareValue(input).Text.size() > bound) std::abort();
  if (WordHtmlColor::Css(input).size() > size + 32) std::abort();

  const std::size_t open = input.find('(');
  const std::string_view name = input.substr(0, open == std::string_view::npos ? 0 : open);
  const std::string_view arguments = open == std::string_view::npos ? input : input.substr(open + 1);
  if (const auto parsed = WordHtmlColor::TryParseFunction(name, arguments)) {
    if (parsed->Alpha && parsed->Alpha->size() > 5) std::abort();  // "0.###" at most
  }
  return 0;
}
