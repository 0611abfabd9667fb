// field-eval '<instruction>' [--context <file.json>]: prints what the viewer shows in place of one field
// (Text, Html, IsSearchable, BaselineShiftPt), computed as for a field that was never updated.
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "viewer/fields/word_field_json_context.h"
#include "tools/tool_usage.h"

// Takes the instruction and the option in either order, then parses the context, evaluates the
// field against it and prints the description. Argument mistakes get the usage text; failures
// while reading or evaluating give status 1.
int main(int argc, char** argv) {
  using orv::viewer::WordFieldJsonContext;
  std::string instruction, context_path;
  bool have_instruction = false;
  constexpr const char* kUsage = "usage: field-eval '<instruction>' [--context <file.json>]\n";
  if (orv::tools::HelpAsked(argc, argv)) return orv::tools::Help(kUsage);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--context") {
      // The argument after --context is taken as the path even if it begins with "-".
      if (i + 1 >= argc) return orv::tools::UsageError(kUsage, "field-eval: --context needs a file");
      context_path = argv[++i];
    } else if (orv::tools::LooksLikeOption(arg)) {
      // No field instruction begins with "-".
      return orv::tools::UsageError(kUsage, "field-eval: unknown option " + arg);
    } else if (!have_instruction) {
      instruction = arg;
      // A separate flag, because an empty instruction is still one that was given, and a second
      // one must be refused.
      have_instruction = true;
    } else {
      return orv::tools::UsageError(kUsage, "field-eval: unexpected argument " + arg);
    }
  }
  if (!have_instruction) return orv::tools::UsageError(kUsage);
  try {
    // Stays empty without --context, and the parser is then given the empty string.
    std::string json;
    if (!context_path.empty()) {
      std::ifstream in(context_path, std::ios::binary);
      if (!in) {
        std::cerr << "field-eval: " << context_path << ": cannot read the context\n";
        return 1;
      }
      std::ostringstream text;
      // Copies the file unchanged, white space included. An empty file sets the fail state on
      // text, yet str() still returns an empty string.
      text << in.rdbuf();
      json = text.str();
    }
    const auto context = WordFieldJsonContext::Parse(json);
    std::cout << WordFieldJsonContext::Describe(WordFieldJsonContext::Evaluate(instruction, context));
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "field-eval: " << e.what() << "\n";
    return 1;
  }
}
