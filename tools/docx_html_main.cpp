// docx-html IN.docx [OUT.html] [--title TEXT]: the Word-free HTML page of a .docx package, to OUT or stdout.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "word/ooxml/ooxml_html_converter.h"
#include "tools/tool_usage.h"

// Converts the whole package to one string before OUT is opened. Opening OUT empties it, so this
// order leaves an existing page untouched when the conversion throws.
int main(int argc, char** argv) {
  constexpr const char* kUsage = "usage: docx-html IN.docx [OUT.html] [--title TEXT]\n";
  if (orv::tools::HelpAsked(argc, argv)) return orv::tools::Help(kUsage);
  if (const auto unknown = orv::tools::UnknownOption(argc, argv, {}, {"--title"})) {
    return orv::tools::UsageError(kUsage, "docx-html: unknown option " + *unknown);
  }
  std::optional<std::string> in, out, title;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--title") {
      // The next argument is taken as the title whatever it looks like, and ++i keeps it from
      // being read again as a file name.
      if (i + 1 >= argc) return orv::tools::UsageError(kUsage, "docx-html: --title needs a text");
      title = argv[++i];
    } else if (!in) {
      in = arg;
    } else if (!out) {
      out = arg;
    } else {
      return orv::tools::UsageError(kUsage, "docx-html: unexpected argument " + arg);
    }
  }
  if (!in) return orv::tools::UsageError(kUsage);
  try {
    // The view points into title, which lives until main returns. An empty title still counts as
    // given; without the option nullopt is passed.
    std::string page = orv::word::ooxml::OoxmlHtmlConverter::ConvertToHtml(
        *in, title ? std::optional<std::string_view>(*title) : std::nullopt);
    if (out) {
      std::ofstream file(*out, std::ios::binary);
      file << page;
      // This also catches a failed open, because writing to an unopened stream sets its error
      // state.
      if (!file) {
        std::cerr << "docx-html: " << *out << ": cannot write the page\n";
        return 1;
      }
    } else {
      std::cout << page;
    }
  } catch (const std::exception& e) {
    std::cerr << "docx-html: " << *in << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}
