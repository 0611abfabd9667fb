// Feeds arbitrary UTF-16 to the word scanner, the word rule, the query parser and the snippet locator: none may
// crash, and every reported position must lie inside the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "search/query_parser.h"
#include "search/snippet_window_locator.h"
#include "search/token_stream.h"
#include "search/word_rule.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv::search;
  // An odd last byte is dropped: 5 bytes give 2 units.
  std::u16string text(size / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The low byte comes first, so D0 05 becomes U+05D0. Any unit can arise, lone surrogates
    // included.
    text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  const int n = static_cast<int>(text.size());

  // Kept between inputs, so state left by one text meets the next one.
  static TokenStream stream;
  for (const TextToken& t : stream.Tokenize(text)) {
    // Start and End bound a non-empty half-open range of the text, while Offset and Length address
    // the token's own buffer.
    if (t.Start < 0 || t.Start >= t.End || t.End > n || t.Offset + t.Length > static_cast<int>(t.Buffer->size())) {
      std::abort();
    }
  }

  int start = -1;
  int end = -1;
  int pos = 0;
  while (WordRule::NextTokenBoundaries(text, pos, true, start, end)) {
    if (start < pos || end <= start || end > n) std::abort();
    // The checks above give end > start >= pos, so each turn moves forward and the loop ends.
    pos = end;
  }
  (void)WordRule::KeepSecondOfPairedReadings(text);

  const ParsedQuery query = QueryParser::Parse(text);
  std::vector<std::vector<std::u16string>> groups;
  // Each query group becomes a list of its alternatives' texts, the shape FromGroups takes.
  for (const QueryGroup& g : query.Groups) {
    std::vector<std::u16string> terms;
    for (const SubPattern& p : g.Alternatives) terms.push_back(p.Text);
    groups.push_back(std::move(terms));
  }
  static SnippetWindowLocator locator(3);
  const auto prepared = PreparedQueryGroups::FromGroups(groups);
  const SnippetDescriptor d = locator.Locate(text, prepared, true, 0, 1);
  if (d.Width != SnippetDescriptor::kNoWindow && (d.Start < 0 || d.End > n || d.Start > d.End)) std::abort();
  // Marks are read in threes: a start, a length, and a third value that is not checked here.
  for (std::size_t i = 0; i + 2 < d.Marks.size(); i += 3) {
    if (d.Marks[i] < d.Start || d.Marks[i] + d.Marks[i + 1] > d.End || d.Marks[i + 1] <= 0) std::abort();
  }
  (void)locator.ContainsPhrase(text, prepared.get());
  return 0;
}
