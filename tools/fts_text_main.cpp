// fts-text: shows how the full-text engine reads a text: the indexed terms of an HTML line (terms), its word
// occurrences with their positions (tokens), or the parsed groups, phrases and flags of a query (query).
// Texts come from the arguments, one text per argument, or else one per line of standard input.
#include <iostream>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/utf.h"
#include "search/query_parser.h"
#include "search/token_stream.h"
#include "search/tokenizer.h"
#include "tools/tool_usage.h"

namespace {

using namespace orv::search;

// Runs each text through the engine's tokenizer, token stream or query parser and prints the
// result. main checks the mode and collects the texts; Describe validates each one, converts it to
// UTF-16 and picks the printer, so the printers work on converted text only. An invalid text is
// skipped and the rest still run, but the exit status becomes 1. Wrong usage returns 2.
void PrintUsage(std::ostream& out) {
  out << "usage: fts-text terms|tokens|query [TEXT...]\n"
         "  terms   the distinct terms the index keeps for an HTML line, in line order\n"
         "  tokens  every word of an HTML line: Index, Start, End, TextStart (UTF-16 units) and term\n"
         "  query   the groups (alternatives and flags), phrases and IsSinglePhrase of a query\n"
         "Each TEXT is one line; without TEXT, each line of standard input is one.\n";
}

std::string Quoted(std::u16string_view text) { return "\"" + orv::base::Utf16ToUtf8(text) + "\""; }

// Joins two views of the line: the tokenizer's word set says which terms are kept, and the token
// stream supplies their order.
void PrintTerms(std::u16string_view html) {
  Tokenizer tokenizer;
  tokenizer.Clear();
  tokenizer.Scan(html);
  TokenStream stream;
  std::unordered_set<std::u16string> printed;
  std::cout << "Terms: " << tokenizer.Words().size() << "\n";
  for (const TextToken& token : stream.Tokenize(html)) {
    std::u16string term(token.Text());
    // The insert succeeds only the first time, so repeats are dropped: tokens a, b, a with both in
    // the set print a, then b.
    if (tokenizer.Words().contains(term) && printed.insert(term).second) std::cout << "  " << Quoted(term) << "\n";
  }
}

void PrintTokens(std::u16string_view html) {
  TokenStream stream;
  const auto& tokens = stream.Tokenize(html);
  std::cout << "Tokens: " << tokens.size() << "\n";
  for (const TextToken& t : tokens) {
    std::cout << "  Index " << t.Index << "  Start " << t.Start << "  End " << t.End << "  TextStart "
              << t.TextStart << "  " << Quoted(t.Text()) << "\n";
  }
}

// The result brings its own leading space and is empty when no flag is set, so the caller can
// append it directly. A fuzzy pattern with MaxEdits 1 and Ketiv gives " (Fuzzy MaxEdits=1 Ketiv)".
std::string Flags(const SubPattern& p) {
  std::string flags;
  auto add = [&](bool on, const std::string& name) {
    if (on) flags += (flags.empty() ? "" : " ") + name;
  };
  add(p.HasWildcard, "HasWildcard");
  add(p.Fuzzy, "Fuzzy MaxEdits=" + std::to_string(p.MaxEdits));
  add(p.AllowPrefixes, "AllowPrefixes");
  add(p.AllowSuffixes, "AllowSuffixes");
  add(p.Ketiv, "Ketiv");
  add(p.TooLong, "TooLong");
  return flags.empty() ? "" : " (" + flags + ")";
}

void PrintQuery(std::u16string_view query) {
  const ParsedQuery parsed = QueryParser::Parse(query);
  std::cout << "Groups: " << parsed.Groups.size() << "\n";
  for (std::size_t g = 0; g < parsed.Groups.size(); ++g) {
    std::cout << "  " << g << ".";
    const auto& alternatives = parsed.Groups[g].Alternatives;
    for (std::size_t a = 0; a < alternatives.size(); ++a) {
      // Two alternatives a and b in the first group print as 0. "a" | "b".
      std::cout << (a > 0 ? " |" : "") << " " << Quoted(alternatives[a].Text) << Flags(alternatives[a]);
    }
    std::cout << "\n";
  }
  std::cout << "Phrases: " << parsed.Phrases.size() << "\n";
  for (const auto& phrase : parsed.Phrases) {
    std::cout << "  groups";
    for (const auto g : phrase) std::cout << " " << g;
    std::cout << "\n";
  }
  std::cout << "IsSinglePhrase: " << (parsed.IsSinglePhrase ? "true" : "false") << "\n";
}

// Returns false when the text is not valid UTF-8.
bool Describe(std::string_view mode, std::string_view utf8) {
  if (!orv::base::IsValidUtf8(utf8)) {
    // Flushed first, so that the message comes after the output of earlier texts when both streams
    // share a terminal.
    std::cout.flush();
    std::cerr << "fts-text: input is not valid UTF-8: skipped\n";
    return false;
  }
  const std::u16string text = orv::base::Utf8ToUtf16(utf8);
  std::cout << "Text: " << utf8 << "\n";
  if (mode == "terms") {
    PrintTerms(text);
  } else if (mode == "tokens") {
    PrintTokens(text);
  } else {
    // Only "query" is left here, because main refuses other modes.
    PrintQuery(text);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (orv::tools::HelpAsked(argc, argv)) {
    PrintUsage(std::cout);
    return 0;
  }
  if (argc < 2) {
    PrintUsage(std::cerr);
    return 2;
  }
  const std::string_view mode = argv[1];
  if (mode == "-h" || mode == "--help") {
    PrintUsage(std::cout);
    return 0;
  }
  if (mode != "terms" && mode != "tokens" && mode != "query") {
    std::cerr << "fts-text: unknown mode \"" << mode << "\"\n";
    PrintUsage(std::cerr);
    return 2;
  }
  bool ok = true;
  bool first = true;
  auto run = [&](std::string_view text) {
    if (!first) std::cout << "\n";
    first = false;
    // Describe must stand on the left of &&: on the right, one bad text would keep all later ones
    // from being described.
    ok = Describe(mode, text) && ok;
  };
  if (argc > 2) {
    for (int i = 2; i < argc; ++i) run(argv[i]);
  } else {
    std::string line;
    while (std::getline(std::cin, line)) {
      // getline removes the line feed but leaves the carriage return of a CRLF ending. The empty
      // test guards back(); an empty line is still run as an empty text.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      run(line);
    }
  }
  return ok ? 0 : 1;
}
