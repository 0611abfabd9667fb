// docx-html IN.docx [OUT.html] [--title TEXT]: the Word-free HTML page of a .docx package, to OUT or stdout.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "word/ooxml/ooxml_html_converter.h"

int main(int argc, char** argv) {
  std::optional<std::string> in, out, title;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--title" && i + 1 < argc) {
      title = argv[++i];
    } else if (!in) {
      in = arg;
    } else if (!out) {
      out = arg;
    } else {
      in.reset();
      break;
    }
  }
  if (!in) {
    std::cerr << "usage: docx-html IN.docx [OUT.html] [--title TEXT]\n";
    return 2;
  }
  try {
    std::string page = orv::word::ooxml::OoxmlHtmlConverter::ConvertToHtml(
        *in, title ? std::optional<std::string_view>(*title) : std::nullopt);
    if (out) {
      std::ofstream file(*out, std::ios::binary);
      file << page;
      if (!file) throw std::runtime_error("docx-html: cannot write " + *out);
    } else {
      std::cout << page;
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
