#include "search/fts5_search_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "base/cancel.h"
#include "base/utf.h"
#include "search/fts5_index.h"
#include "search/fts5_seforim_index.h"
#include "search/fts5_seforim_index_search.h"
#include "search/fts5_term_dictionaries.h"
#include "search/fts_log.h"
#include "search/grammar_expander.h"
#include "search/ketiv_expander.h"
#include "search/memory_fts_corpus.h"
#include "search/pair_phrase_candidates.h"
#include "search/phrase_range_scan.h"
#include "search/query_parser.h"
#include "search/test_temp_folder.h"
#include "search/token_stream.h"
#include "search/tokenizer.h"
#include "search/word_hashes.h"

namespace orv::search {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using Engine = Fts5SearchEngine;
using U16 = std::u16string;
using TermSet = std::set<U16>;

std::string U8(std::u16string_view s) { return base::Utf16ToUtf8(s); }
U16 W(std::string_view s) { return base::Utf8ToUtf16(s); }
TermSet SetOf(const std::vector<U16>& v) { return TermSet(v.begin(), v.end()); }

// ---------------------------------------------------------------------------------------------------------------
// A generated library: Hebrew words built from a few roots with prefixes, endings and vav/yod spellings, some Latin
// words, markup and paired readings; line ids shuffled so that library order is not id order.

const std::vector<std::u16string_view> kConsonants = {u"א", u"ב", u"ג", u"ד", u"ה", u"ז", u"ח", u"ט", u"כ",
                                                      u"ל", u"מ", u"נ", u"ס", u"ע", u"פ", u"צ", u"ק", u"ר",
                                                      u"ש", u"ת"};

U16 FinalForm(U16 word) {
  static const std::map<char16_t, char16_t> finals = {
      {u'כ', u'ך'}, {u'מ', u'ם'}, {u'נ', u'ן'}, {u'פ', u'ף'}, {u'צ', u'ץ'}};
  if (!word.empty())
    if (auto it = finals.find(word.back()); it != finals.end()) word.back() = it->second;
  return word;
}

struct Library {
  std::vector<U16> Roots;
  std::vector<U16> Vocabulary;
  std::vector<MemoryFtsLine> Lines;
};

Library MakeLibrary(uint32_t seed, int line_count) {
  std::mt19937 rng(seed);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  Library lib;
  for (int i = 0; i < 24; ++i) {
    U16 root;
    for (int k = 0; k < 3; ++k) root += kConsonants[pick(kConsonants.size())];
    lib.Roots.push_back(root);
  }
  const auto prefixes = GrammarExpander::Prefixes();
  const auto suffixes = GrammarExpander::Suffixes();
  for (const U16& root : lib.Roots) {
    for (int v = 0; v < 6; ++v) {
      U16 stem = root;
      if (rng() % 3 == 0) stem.insert(1 + pick(2), 1, rng() % 2 ? u'ו' : u'י');
      U16 word;
      if (rng() % 3 == 0) word += prefixes[pick(prefixes.size())];
      word += stem;
      if (rng() % 3 == 0) word = GrammarExpander::NormaliseFinalLetter(word) + U16(suffixes[pick(suffixes.size())]);
      else word = FinalForm(word);
      lib.Vocabulary.push_back(word);
    }
  }
  for (const char* latin : {"abc", "abcd", "xabcy", "torah", "tora", "10", "a_b"}) lib.Vocabulary.push_back(W(latin));

  std::vector<int32_t> ids(static_cast<size_t>(line_count));
  for (int i = 0; i < line_count; ++i) ids[static_cast<size_t>(i)] = 1000 + i * 3;
  std::shuffle(ids.begin(), ids.end(), rng);
  // A skewed choice so that some words are frequent.
  auto word = [&] {
    const size_t n = lib.Vocabulary.size();
    return lib.Vocabulary[std::min(pick(n), pick(n))];
  };
  for (int i = 0; i < line_count; ++i) {
    const int words = 3 + static_cast<int>(pick(8));
    U16 text;
    for (int w = 0; w < words; ++w) {
      if (w > 0) text += u' ';
      const int shape = static_cast<int>(pick(40));
      if (shape == 0) text += u"<b>" + word() + u"</b>";
      else if (shape == 1) text += u"(" + word() + u") [" + word() + u"]";
      else if (shape == 2) text += word() + u"<br>" + word();
      else text += word();
    }
    lib.Lines.push_back({ids[static_cast<size_t>(i)], 1 + i / 25, i % 25, U8(text)});
  }
  return lib;
}

// ---------------------------------------------------------------------------------------------------------------
// The reference matcher: the same tokenizer over every line, each group expanded on its own over the distinct terms.

int OsaDistance(std::u16string_view a, std::u16string_view b) {
  std::vector<std::vector<int>> d(a.size() + 1, std::vector<int>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = static_cast<int>(i);
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

class Reference {
 public:
  explicit Reference(const std::vector<MemoryFtsLine>& lines) : lines_(lines) {
    Tokenizer tokenizer;
    for (const auto& line : lines) {
      tokenizer.Clear();
      tokenizer.Scan(W(line.Text));
      line_terms_.emplace_back(tokenizer.Words().begin(), tokenizer.Words().end());
      terms_.insert(tokenizer.Words().begin(), tokenizer.Words().end());
    }
  }

  struct Result {
    bool None = false;                 // the query can have no hit
    std::vector<TermSet> GroupTerms;   // the non-empty groups
    int32_t GroupCount = 0;
    std::vector<int32_t> Hits;         // line ids in library order
  };

  Result Run(const std::string& query) const {
    Result result;
    const ParsedQuery parsed = QueryParser::Parse(W(query));
    result.GroupCount = static_cast<int32_t>(parsed.Groups.size());
    std::vector<TermSet> all;
    for (const QueryGroup& group : parsed.Groups) {
      bool unsatisfiable = false;
      TermSet terms = Group(group, unsatisfiable);
      if (unsatisfiable) return None(result);
      if (!terms.empty()) result.GroupTerms.push_back(terms);
      all.push_back(std::move(terms));
    }
    if (result.GroupTerms.empty()) return None(result);
    for (const auto& phrase : parsed.Phrases)
      for (int32_t g : phrase)
        if (all[static_cast<size_t>(g)].empty()) return None(result);

    TokenStream stream;
    for (size_t i = 0; i < lines_.size(); ++i) {
      bool all_groups = true;
      for (const TermSet& group : result.GroupTerms)
        all_groups = all_groups && std::any_of(group.begin(), group.end(),
                                               [&](const U16& t) { return line_terms_[i].contains(t); });
      if (!all_groups) continue;
      const U16 html = W(lines_[i].Text);
      const auto& tokens = stream.Tokenize(html);
      bool phrases = true;
      for (const auto& phrase : parsed.Phrases) phrases = phrases && HasPhrase(tokens, phrase, all);
      if (phrases) result.Hits.push_back(lines_[i].LineId);
    }
    return result;
  }

  // The smallest window (by width, the first of equals) and the order rule of the snippet window.
  static void Window(const std::vector<TextToken>& tokens, const std::vector<TermSet>& groups, int32_t budget,
                     int32_t& gap, bool& ordered) {
    auto satisfies = [&](size_t t, size_t g) { return groups[g].contains(U16(tokens[t].Text())); };
    gap = SnippetDescriptor::kNoWindow;
    int32_t best_width = SnippetDescriptor::kNoWindow;
    for (size_t r = 0; r < tokens.size(); ++r)
      for (size_t l = r + 1; l-- > 0;) {
        bool covered = true;
        for (size_t g = 0; g < groups.size() && covered; ++g) {
          bool any = false;
          for (size_t t = l; t <= r && !any; ++t) any = satisfies(t, g);
          covered = any;
        }
        if (!covered) continue;
        const int32_t width = tokens[r].End - tokens[l].Start;
        if (width < best_width) {
          best_width = width;
          gap = std::max(0, tokens[r].Index - tokens[l].Index - (budget - 1));
        }
        break;  // a window starting further left is wider
      }
    // Ordered: some strictly increasing run of tokens satisfies the groups one after another.
    ordered = groups.size() < 2;
    size_t next = 0;
    for (size_t t = 0; t < tokens.size() && !ordered; ++t) {
      if (satisfies(t, next)) ++next;
      if (next == groups.size()) ordered = true;
    }
  }

 private:
  static Result None(Result r) {
    r.None = true;
    r.GroupTerms.clear();
    r.Hits.clear();
    return r;
  }

  static bool HasPhrase(const std::vector<TextToken>& tokens, const std::vector<int32_t>& phrase,
                        const std::vector<TermSet>& all) {
    std::map<int32_t, std::vector<U16>> by_index;
    for (const auto& t : tokens) by_index[t.Index].emplace_back(t.Text());
    for (const auto& [start, unused] : by_index) {
      bool ok = true;
      for (size_t k = 0; k < phrase.size() && ok; ++k) {
        const auto it = by_index.find(start + static_cast<int32_t>(k));
        ok = it != by_index.end() && std::any_of(it->second.begin(), it->second.end(), [&](const U16& w) {
               return all[static_cast<size_t>(phrase[k])].contains(w);
             });
      }
      if (ok) return true;
    }
    return false;
  }

  static std::string RegexOf(std::u16string_view pattern) {
    std::string re;
    for (char c : U8(pattern)) {
      if (c == '*') re += ".*";
      else if (std::string_view("\\^$.|?+()[]{}").find(c) != std::string_view::npos) re += std::string("\\") + c;
      else re += c;
    }
    return re;
  }

  static int Anchor(std::u16string_view p) {
    return static_cast<int>(std::count_if(p.begin(), p.end(), [](char16_t c) { return c != u'*' && c != u'?'; }));
  }

  // A pattern without "?": every term the expression matches within the length slack.
  TermSet Star(std::u16string_view pattern) const {
    const std::regex re(RegexOf(pattern));
    const bool lead = pattern.front() == u'*', trail = pattern.back() == u'*';
    const int slack = lead && trail ? 7 : lead ? 3 : 4;
    TermSet out;
    for (const U16& t : terms_)
      if (static_cast<int>(t.size()) - Anchor(pattern) <= slack && std::regex_match(U8(t), re)) out.insert(t);
    return out;
  }

  TermSet Wildcard(std::u16string_view pattern, bool& expanded) const {
    const bool has_optional = pattern.find(u'?') != std::u16string_view::npos;
    const size_t first = pattern.find_first_not_of(u'*');
    if (!has_optional && pattern.front() == u'*' && first != std::u16string_view::npos) {
      const size_t last = pattern.find_last_not_of(u'*');
      const std::u16string_view core = pattern.substr(first, last - first + 1);
      if (core.size() >= 2 && core.find(u'*') == std::u16string_view::npos) {
        expanded = true;  // served by the FM-index: terms containing (or ending with) the core
        const bool anchored = pattern.back() != u'*';
        TermSet out;
        for (const U16& t : terms_) {
          if (t.size() > core.size() + (anchored ? 3 : 7)) continue;
          if (anchored ? t.ends_with(core) : t.find(core) != U16::npos) out.insert(t);
        }
        return out;
      }
    }
    if (!has_optional) {
      if (Anchor(pattern) < 2) return {};
      expanded = true;
      return Star(pattern);
    }
    // Every subset of the optional letters left out.
    std::vector<size_t> optional;
    for (size_t i = 1; i < pattern.size(); ++i)
      if (pattern[i] == u'?' && pattern[i - 1] != u'*' && pattern[i - 1] != u'?') optional.push_back(i - 1);
    if (optional.size() > 4) return {};
    TermSet out;
    bool anchored = false;
    for (size_t mask = 0; mask < (size_t{1} << optional.size()); ++mask) {
      U16 variant;
      for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == u'?') continue;
        const auto at = std::find(optional.begin(), optional.end(), i);
        if (at != optional.end() && (mask >> (at - optional.begin())) & 1) continue;
        variant += pattern[i];
      }
      if (Anchor(variant) < 2) continue;
      anchored = true;
      if (variant.find(u'*') != U16::npos) out.merge(Star(variant));
      else if (terms_.contains(variant)) out.insert(variant);
    }
    if (anchored) expanded = true;
    return out;
  }

  TermSet Grammar(std::u16string_view term, bool prefixes, bool suffixes) const {
    TermSet out;
    if (term.empty()) return out;
    for (const U16& c : GrammarExpander::BuildCandidates(term, prefixes, suffixes))
      if (terms_.contains(c)) out.insert(c);
    return out;
  }

  static bool Split(std::u16string_view p, U16& lead, U16& core, U16& trail) {
    if (p.find(u'?') != std::u16string_view::npos) return false;
    const size_t first = p.find_first_not_of(u'*');
    if (first == std::u16string_view::npos) return false;
    const size_t last = p.find_last_not_of(u'*');
    core.assign(p.substr(first, last - first + 1));
    lead.assign(p.substr(0, first));
    trail.assign(p.substr(last + 1));
    return core.find(u'*') == U16::npos;
  }

  TermSet Group(const QueryGroup& group, bool& unsatisfiable) const {
    TermSet out;
    bool expanded = false;
    for (const SubPattern& p : group.Alternatives) {
      if (p.TooLong) continue;
      const bool grammar = p.AllowPrefixes || p.AllowSuffixes;
      std::vector<U16> words{p.Text};
      U16 lead, core, trail;
      const bool split = p.HasWildcard && Split(p.Text, lead, core, trail);
      if (p.Ketiv) {
        for (auto& v : KetivExpander::Expand(split ? core : p.Text, 40))
          words.push_back(split ? lead + v + trail : v);
      }
      if (p.Fuzzy) {
        expanded = true;
        for (const U16& t : terms_)
          if (OsaDistance(t, p.Text) <= std::clamp(p.MaxEdits, 1, 3)) out.insert(t);
      } else if (p.HasWildcard && grammar && split) {
        const bool prefix_side = lead.empty();
        std::vector<U16> cores{core};
        if (p.Ketiv)
          for (auto& v : KetivExpander::Expand(core, 40)) cores.push_back(v);
        for (const U16& c : cores)
          for (const U16& f : prefix_side ? GrammarExpander::PrefixForms(c) : GrammarExpander::SuffixForms(c))
            out.merge(Wildcard(prefix_side ? f + u"*" : u"*" + f, expanded));
      } else if (p.HasWildcard) {
        if (!split) words.resize(1);
        for (const U16& w : words) out.merge(Wildcard(w, expanded));
      } else if (!grammar) {
        expanded = true;
        out.insert(words.begin(), words.end());
      } else {
        expanded = true;
        for (const U16& w : words) out.merge(Grammar(w, p.AllowPrefixes, p.AllowSuffixes));
      }
    }
    unsatisfiable = expanded && out.empty();
    return out;
  }

  const std::vector<MemoryFtsLine>& lines_;
  std::vector<std::set<U16>> line_terms_;
  std::set<U16> terms_;
};

// Random queries of every syntax, built from the library's own words so that most have hits.
class QueryMaker {
 public:
  QueryMaker(const Library& lib, uint32_t seed) : lib_(lib), rng_(seed) {}

  std::string Next() {
    const int groups = 1 + static_cast<int>(Pick(3));
    U16 q;
    for (int g = 0; g < groups; ++g) {
      if (g > 0) q += u' ';
      q += Group();
    }
    return U8(q);
  }

 private:
  size_t Pick(size_t n) { return static_cast<size_t>(rng_() % n); }
  U16 Word() { return lib_.Vocabulary[Pick(lib_.Vocabulary.size())]; }
  U16 Root() { return lib_.Roots[Pick(lib_.Roots.size())]; }
  // A run of consecutive words of some line.
  U16 LineWords(int count) {
    const auto& line = lib_.Lines[Pick(lib_.Lines.size())];
    TokenStream stream;
    const U16 html = W(line.Text);
    const auto& tokens = stream.Tokenize(html);
    if (tokens.empty()) return Word();
    const size_t start = Pick(tokens.size());
    U16 out;
    for (size_t i = start; i < tokens.size() && i < start + static_cast<size_t>(count); ++i) {
      if (!out.empty()) out += u' ';
      out += tokens[i].Text();
    }
    return out;
  }
  U16 Piece(const U16& w, size_t from, size_t n) { return w.substr(std::min(from, w.size()), n); }

  U16 Group() {
    const U16 w = Word();
    switch (Pick(16)) {
      case 0: return w;
      case 1: return w + u"|" + Word();
      case 2: return u"\"" + LineWords(2 + static_cast<int>(Pick(2))) + u"\"";
      case 3: return u"\"" + Word() + u" " + Word() + u"\"";
      case 4: return u"%" + Root();
      case 5: return Root() + u"%";
      case 6: return u"%" + Root() + u"%";
      case 7: return u"^" + w;
      case 8: return Piece(w, 0, 2 + Pick(2)) + u"*";
      case 9: return u"*" + Piece(w, w.size() > 2 ? w.size() - 2 : 0, 2);
      case 10: return u"*" + Piece(w, 1, 3) + u"*";
      case 11: return Piece(w, 0, 2) + u"*" + Piece(w, w.size() > 1 ? w.size() - 1 : 0, 1);
      case 12: {
        U16 p = w;
        p.insert(std::min<size_t>(2, p.size()), 1, u'?');
        if (Pick(2) == 0) p.insert(std::min<size_t>(4, p.size()), 1, u'?');
        return p;
      }
      case 13: return w + u"~" + U16(1, static_cast<char16_t>(u'0' + Pick(4)));
      case 14: return u"%" + Piece(Root(), 0, 2) + u"*";
      default: return Pick(2) ? u"*" + Piece(w, 0, 1) : u"^" + Piece(w, 0, 3) + u"*";
    }
  }

  const Library& lib_;
  std::mt19937 rng_;
};

// ---------------------------------------------------------------------------------------------------------------
// Index fixtures

enum class IndexState { Merged, Batches };

void BuildIndex(const fs::path& folder, const MemoryFtsCorpus& corpus, IndexState state) {
  if (state == IndexState::Merged) {
    Fts5SeforimIndex index(folder, corpus.Factory());
    index.BuildIndex(0, {}, {}, 0, {}, false, {});
    return;
  }
  // Three partial runs leave three batch dictionaries and no merged dictionary, as in the middle of a build.
  const int32_t n = static_cast<int32_t>(corpus.Lines().size());
  for (int32_t max : {n / 3, 2 * n / 3, 0}) Fts5Index::BuildLines(corpus.Factory(), folder, max, 0, {}, {}, {}, false);
}

std::vector<SearchResult> Collect(FtsSequence<SearchResult>& hits) {
  std::vector<SearchResult> out;
  SearchResult hit;
  while (hits.Next(hit)) out.push_back(hit);
  return out;
}

std::vector<int32_t> Ids(const std::vector<SearchResult>& hits) {
  std::vector<int32_t> ids;
  for (const auto& h : hits) ids.push_back(h.LineId);
  return ids;
}

class SearchEngineTest : public ::testing::Test {
 protected:
  SearchEngineTest() { FtsLog::SetFolder(logs_.path()); }
  TempFolder logs_;
};

class ReferenceMatcherTest : public SearchEngineTest, public ::testing::WithParamInterface<IndexState> {};

TEST_P(ReferenceMatcherTest, EngineAgreesWithTheReferenceOnRandomQueriesOfEverySyntax) {
  const Library lib = MakeLibrary(20261217, 360);
  MemoryFtsCorpus corpus(lib.Lines);
  TempFolder dir;
  BuildIndex(dir.path(), corpus, GetParam());
  if (GetParam() == IndexState::Batches) ASSERT_EQ(Fts5TermDictionaries::Read(dir.path()).Dictionaries.size(), 3u);

  const Reference reference(lib.Lines);
  QueryMaker maker(lib, 7);
  Engine engine(dir.path(), corpus.Factory());
  // A merged index maps positions to lines through its line id file, one in the middle of a build through
  // line_position: both must agree with the reference.
  EXPECT_EQ(engine.PositionMap() != nullptr, GetParam() == IndexState::Merged);
  int with_hits = 0, planned_none = 0;
  std::map<std::string, int> hits_by_marker;
  for (int i = 0; i < 400; ++i) {
    const std::string query = maker.Next();
    SCOPED_TRACE("query: " + query);
    const Reference::Result expected = reference.Run(query);

    const auto plan = engine.Plan(query, std::nullopt, {}, {});
    ASSERT_EQ(plan == nullptr, expected.None);
    if (plan != nullptr) {
      ASSERT_EQ(plan->GroupTerms->size(), expected.GroupTerms.size());
      for (size_t g = 0; g < expected.GroupTerms.size(); ++g)
        EXPECT_EQ(TermSet((*plan->GroupTerms)[g].begin(), (*plan->GroupTerms)[g].end()), expected.GroupTerms[g]);
      EXPECT_EQ(plan->GroupCount, expected.GroupCount);
    } else {
      ++planned_none;
    }

    const auto hits = Collect(*engine.Search(query, {}));
    ASSERT_EQ(Ids(hits), expected.Hits);
    if (!hits.empty()) {
      ++with_hits;
      for (const char* marker : {"%", "^", "*", "?", "~", "\"", "|"})
        if (query.find(marker) != std::string::npos) ++hits_by_marker[marker];
      if (query.find_first_of("%^*?~\"|") == std::string::npos) ++hits_by_marker["plain"];
    }

    TokenStream stream;
    for (const auto& hit : hits) {
      const SnippetDescriptor window = Engine::LocateSnippetWindow(&hit, true, 4);
      int32_t gap = 0;
      bool ordered = false;
      const U16 html = W(hit.Content);
      Reference::Window(stream.Tokenize(html), expected.GroupTerms, expected.GroupCount, gap, ordered);
      EXPECT_EQ(window.Gap, gap) << hit.LineId;
      EXPECT_EQ(window.Ordered, ordered) << hit.LineId;
    }
  }
  // The generator must exercise both outcomes.
  EXPECT_GT(with_hits, 150);
  EXPECT_GT(planned_none, 10);
  for (const char* marker : {"%", "^", "*", "?", "~", "\"", "|", "plain"})
    EXPECT_GE(hits_by_marker[marker], 5) << "queries with hits using " << marker;
}

INSTANTIATE_TEST_SUITE_P(BothDictionaryShapes, ReferenceMatcherTest,
                         ::testing::Values(IndexState::Merged, IndexState::Batches),
                         [](const auto& info) { return info.param == IndexState::Merged ? "Merged" : "Batches"; });

TEST_F(SearchEngineTest, BeforeAnyDictionaryOnlyPlainWordsPlan) {
  MemoryFtsCorpus corpus({{1, 1, 0, "שלום עולם"}, {2, 1, 1, "שלום לכם"}});
  TempFolder dir;
  Fts5Index::BuildLines(corpus.Factory(), dir.path(), 0, 0, {}, {}, {}, false);
  Fts5TermDictionaries::Clear(dir.path());  // as early in a build, before the first batch dictionary
  Engine engine(dir.path(), corpus.Factory());
  ASSERT_EQ(engine.DictionaryCount(), 0u);
  for (const char* query : {"%שלום", "שלום%", "של*", "*לום", "*לום*", "ש?לום", "שלום~1", "שלום %עולם"})
    EXPECT_EQ(engine.Plan(query, std::nullopt, {}, {}), nullptr) << query;
  EXPECT_EQ(Ids(Collect(*engine.Search("שלום", {}))), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(Ids(Collect(*engine.Search("^שלום עולם", {}))), (std::vector<int32_t>{1}));
}

// ---------------------------------------------------------------------------------------------------------------
// Planning details

TEST_F(SearchEngineTest, PlanningEdgeCases) {
  MemoryFtsCorpus corpus({{1, 1, 0, "שלום עולם abc"}, {2, 1, 1, "לשלום ושלומכם"}, {3, 1, 2, "a\"b"}});
  TempFolder dir;
  BuildIndex(dir.path(), corpus, IndexState::Merged);
  Engine engine(dir.path(), corpus.Factory());

  // A word with "%" that no form of matches makes the whole query none; without the marker it is a plain group.
  EXPECT_EQ(engine.Plan("שלום %זזזז", std::nullopt, {}, {}), nullptr);
  const auto plain = engine.Plan("שלום זזזז", std::nullopt, {}, {});
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->MatchExpression, "(\"שלום\") AND (\"זזזז\")");

  // The same alternative twice is expanded once; a too-long word leaves an empty group that drops out.
  const auto twice = engine.Plan("%שלום|%שלום", std::nullopt, {}, {});
  ASSERT_NE(twice, nullptr);
  EXPECT_EQ(TermSet(twice->GroupTerms->front().begin(), twice->GroupTerms->front().end()),
            (TermSet{u"שלום", u"לשלום"}));
  EXPECT_EQ(engine.Plan(std::string(130, 'a'), std::nullopt, {}, {}), nullptr);
  const auto with_long = engine.Plan("שלום " + std::string(130, 'a'), std::nullopt, {}, {});
  ASSERT_NE(with_long, nullptr);
  EXPECT_EQ(with_long->GroupTerms->size(), 1u);
  EXPECT_EQ(with_long->GroupCount, 2);

  // A rejected wildcard (one anchor letter) is an empty group, not an unsatisfiable one.
  const auto rejected = engine.Plan("שלום ש*", std::nullopt, {}, {});
  ASSERT_NE(rejected, nullptr);
  EXPECT_EQ(rejected->GroupTerms->size(), 1u);

  // Line filters: negative ids are dropped, an empty result plans to none.
  EXPECT_EQ(engine.Plan("שלום", std::vector<int32_t>{-1, -5}, {}, {}), nullptr);
  EXPECT_EQ(engine.Plan("שלום", std::vector<int32_t>{}, {}, {}), nullptr);

  // A phrase gets one prepared group list; a phrase with an empty group plans to none.
  const auto phrase = engine.Plan("\"שלום עולם\"", std::nullopt, {}, {});
  ASSERT_NE(phrase, nullptr);
  EXPECT_EQ(phrase->PhraseGroups.size(), 1u);
  EXPECT_NE(phrase->PhraseLocator, nullptr);
  EXPECT_EQ(engine.Plan("\"שלום " + std::string(130, 'a') + "\"", std::nullopt, {}, {}), nullptr);

  EXPECT_EQ(Engine::BuildMatchExpression({{u"a", u"b"}, {u"c"}}), "(\"a\" OR \"b\") AND (\"c\")");
  EXPECT_EQ(Engine::BuildMatchExpression({{u"x\"y"}}), "(\"x\"\"y\")");
  EXPECT_EQ(Engine::BuildMatchExpression({}), "");

  // Fuzzy distances are clamped to 1..3.
  EXPECT_EQ(SetOf(engine.ExpandFuzzy(u"שלום", 0)), (TermSet{u"שלום", u"לשלום"}));
  EXPECT_EQ(engine.ExpandFuzzy(u"שלום", 5), engine.ExpandFuzzy(u"שלום", 3));

  // The stage callback sees "parse" and "expand" while planning.
  std::vector<std::string> stages;
  engine.Plan("שלום", std::nullopt, {}, [&](std::string_view s) { stages.emplace_back(s); });
  EXPECT_EQ(stages, (std::vector<std::string>{"parse", "expand"}));

  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(engine.Plan("שלום", std::nullopt, stop.get_token(), {}), base::OperationCancelled);
}

TEST_F(SearchEngineTest, StarCoresGoToTheFmIndexOrTheWildcardExpander) {
  MemoryFtsCorpus corpus({{1, 1, 0, "אבגד גדה גד גדהוזחט זזגדהוזחטי גדאבא"}});
  TempFolder dir;
  BuildIndex(dir.path(), corpus, IndexState::Merged);
  Engine engine(dir.path(), corpus.Factory());
  U16 core;
  bool anchored = false;
  struct Case {
    std::u16string_view pattern;
    bool fm;
    std::u16string_view core;
    bool anchored_end;
  };
  for (const Case& c : {Case{u"*גד", true, u"גד", true}, Case{u"*גד*", true, u"גד", false},
                        Case{u"**גד**", true, u"גד", false}, Case{u"*ג", false, u"", false},
                        Case{u"גד*", false, u"", false}, Case{u"*ג?ד", false, u"", false},
                        Case{u"*ג*ד", false, u"", false}}) {
    EXPECT_EQ(Engine::IsFmWildcard(c.pattern, core, anchored), c.fm) << U8(c.pattern);
    if (c.fm) {
      EXPECT_EQ(core, c.core);
      EXPECT_EQ(anchored, c.anchored_end);
    }
  }
  bool expanded = false;
  // Ending with the core, at most three more letters; containing it, at most seven more.
  EXPECT_EQ(SetOf(engine.ExpandWildcard(u"*גד", expanded)), (TermSet{u"אבגד", u"גד"}));
  EXPECT_TRUE(expanded);
  EXPECT_EQ(SetOf(engine.ExpandWildcard(u"*גד*", expanded)),
            (TermSet{u"אבגד", u"גד", u"גדה", u"גדהוזחט", u"גדאבא"}));
  expanded = false;
  EXPECT_TRUE(engine.ExpandWildcard(u"*ג", expanded).empty());
  EXPECT_FALSE(expanded);  // rejected, so the group just drops out
}

// ---------------------------------------------------------------------------------------------------------------
// Matching, fetching and streaming

TEST_F(SearchEngineTest, SearchIsLazyOrderedAndRespectsItsOptions) {
  std::vector<MemoryFtsLine> lines;
  for (int i = 0; i < 40; ++i)
    lines.push_back({500 - i * 7, 1 + i / 10, i % 10, i % 3 == 0 ? "אור גדול בא" : "גדול מאוד אור"});
  MemoryFtsCorpus corpus(lines);
  TempFolder dir;
  BuildIndex(dir.path(), corpus, IndexState::Merged);
  Engine engine(dir.path(), corpus.Factory());
  std::vector<int32_t> all, phrase_lines;
  for (const auto& l : lines) {
    all.push_back(l.LineId);
    if (l.Text == "אור גדול בא") phrase_lines.push_back(l.LineId);
  }

  struct Case {
    const char* name;
    Engine::SearchOptions options;
    std::vector<int32_t> expected;
    int64_t fetched_lines;
  };
  Engine::SearchOptions one;
  one.Limit = 1;
  Engine::SearchOptions by_line;
  by_line.BatchSize = [](int32_t) { return 0; };
  Engine::SearchOptions big_first;
  big_first.BatchSize = [](int32_t b) { return b == 0 ? 1000 : 3; };
  Engine::SearchOptions resumed;
  resumed.ResumeAfterPosition = 30;
  Engine::SearchOptions filtered;
  filtered.LineFilter = std::vector<int32_t>{all[3], all[5], -1};
  for (const Case& c : std::vector<Case>{
           {"default", {}, all, 40},
           {"limit 1", one, {all[0]}, 1},
           {"line by line", by_line, all, 40},
           {"big first batch", big_first, all, 40},
           {"resume", resumed, {all.begin() + 30, all.end()}, 10},
           {"filter", filtered, {all[3], all[5]}, 2},
       }) {
    SCOPED_TRACE(c.name);
    corpus.ResetCounters();
    std::vector<std::string> stages;
    Engine::SearchOptions options = c.options;
    options.OnStage = [&](std::string_view s) { stages.emplace_back(s); };
    auto sequence = engine.Search("גדול אור", options);
    EXPECT_EQ(corpus.Opens(), 0);  // nothing runs before the first hit is asked for
    EXPECT_TRUE(stages.empty());
    EXPECT_EQ(Ids(Collect(*sequence)), c.expected);
    EXPECT_EQ(stages, (std::vector<std::string>{"parse", "expand", "lookup", "fetch"}));
    EXPECT_EQ(corpus.Opens(), 1);
    EXPECT_EQ(corpus.FetchedLines(), c.fetched_lines);
  }
  corpus.ResetCounters();
  Engine::SearchOptions line_by_line = by_line;
  Collect(*engine.Search("גדול", line_by_line));
  EXPECT_EQ(corpus.FetchCalls(), 40);

  // A quoted phrase: lines holding both words apart are matched by the index but are no hits; with a limit of one
  // that fails its phrase check there is no hit at all.
  EXPECT_EQ(Ids(Collect(*engine.Search("\"אור גדול\"", {}))), phrase_lines);
  Engine::SearchOptions second_only;
  second_only.Limit = 1;
  second_only.ResumeAfterPosition = 1;
  EXPECT_TRUE(Collect(*engine.Search("\"אור גדול\"", second_only)).empty());

  // Placement: book and line index only when asked for, and the label only without it.
  Engine::SearchOptions placed;
  placed.WithPlacement = true;
  placed.Limit = 1;
  const auto with = Collect(*engine.Search("גדול", placed));
  ASSERT_EQ(with.size(), 1u);
  EXPECT_EQ(std::make_tuple(with[0].BookId, with[0].LineIndex, with[0].Label), std::make_tuple(1, 0, std::string()));
  const auto without = Collect(*engine.Search("גדול", one));
  EXPECT_EQ(std::make_tuple(without[0].BookId, without[0].LineIndex, without[0].Label),
            std::make_tuple(0, 0, std::string("label")));
  EXPECT_EQ(without[0].GroupCount, 1);
  ASSERT_NE(without[0].Prepared, nullptr);

  // No matching line: "lookup" but no "fetch", and no corpus is opened.
  corpus.ResetCounters();
  std::vector<std::string> stages;
  Engine::SearchOptions watched;
  watched.OnStage = [&](std::string_view s) { stages.emplace_back(s); };
  EXPECT_TRUE(Collect(*engine.Search("זזז", watched)).empty());
  EXPECT_EQ(stages, (std::vector<std::string>{"parse", "expand", "lookup"}));
  EXPECT_EQ(corpus.Opens(), 0);
  // A query that plans to none reports only the planning stages.
  stages.clear();
  EXPECT_TRUE(Collect(*engine.Search("גדול %זזזז", watched)).empty());
  EXPECT_EQ(stages, (std::vector<std::string>{"parse", "expand"}));
  stages.clear();
  EXPECT_TRUE(Collect(*engine.Search("   ", watched)).empty());
  EXPECT_EQ(stages, (std::vector<std::string>{"parse"}));
  EXPECT_EQ(corpus.Opens(), 0);

  // A line the library no longer holds is skipped; cancellation surfaces from Next.
  corpus.Remove(all[0]);
  EXPECT_EQ(Ids(Collect(*engine.Search("גדול", {}))), std::vector<int32_t>(all.begin() + 1, all.end()));
  std::stop_source stop;
  Engine::SearchOptions cancelled;
  cancelled.Cancellation = stop.get_token();
  auto sequence = engine.Search("גדול", cancelled);
  SearchResult hit;
  ASSERT_TRUE(sequence->Next(hit));
  stop.request_stop();
  EXPECT_THROW(while (sequence->Next(hit)) {}, base::OperationCancelled);
}


// A batch of an AND query has its first lines read on a helper while its later ids are found: the hits, their order,
// the lines read and the corpus opened once stay what a batch read at once gives.
TEST_F(SearchEngineTest, ABatchReadWhileItsIdsAreFoundKeepsItsHits) {
  std::vector<MemoryFtsLine> lines;
  for (int i = 0; i < 300; ++i)
    lines.push_back({2000 - i * 3, 1 + i / 100, i % 100, i % 4 == 1 ? "אור בא" : "גדול מאוד אור"});
  MemoryFtsCorpus corpus(lines);
  TempFolder dir;
  BuildIndex(dir.path(), corpus, IndexState::Merged);
  Engine engine(dir.path(), corpus.Factory());
  // Lines the library no longer has, early in the first batch, late in it and in the second.
  for (const int i : {2, 40, 250, 290}) corpus.Remove(lines[static_cast<size_t>(i)].LineId);
  std::vector<int32_t> expected;
  int64_t matched = 0;
  for (int i = 0; i < 300; ++i) {
    if (i % 4 == 1) continue;
    ++matched;
    if (i != 2 && i != 40 && i != 250 && i != 290) expected.push_back(lines[static_cast<size_t>(i)].LineId);
  }
  Engine::SearchOptions placed;
  placed.WithPlacement = true;
  Engine::SearchOptions hundreds;
  hundreds.BatchSize = [](int32_t) { return 100; };
  for (const auto& [name, options] : std::vector<std::pair<const char*, Engine::SearchOptions>>{
           {"default", {}}, {"placed", placed}, {"batches of 100", hundreds}}) {
    SCOPED_TRACE(name);
    corpus.ResetCounters();
    const auto hits = Collect(*engine.Search("גדול אור", options));
    EXPECT_EQ(Ids(hits), expected);
    EXPECT_EQ(corpus.FetchedLines(), matched);
    EXPECT_EQ(corpus.Opens(), 1);
    EXPECT_EQ(hits[5].BookId, options.WithPlacement ? 1 : 0);
  }
}

// A read that fails on the helper fails the search, as one on the search's thread does: it is never lost.
TEST_F(SearchEngineTest, AFailedReadOnTheHelperFailsTheSearch) {
  std::vector<MemoryFtsLine> lines;
  for (int i = 0; i < 200; ++i) lines.push_back({1 + i, 1, i, "גדול מאוד אור"});
  MemoryFtsCorpus memory(lines);
  TempFolder dir;
  BuildIndex(dir.path(), memory, IndexState::Merged);
  struct Shared {
    std::thread::id search_thread = std::this_thread::get_id();
    std::atomic<int> failed{0};
  };
  auto shared = std::make_shared<Shared>();
  // Reads off the search's thread fail; the others pass to the corpus in memory.
  class FailingOffThread final : public IFtsCorpus {
   public:
    FailingOffThread(std::unique_ptr<IFtsCorpus> inner, std::shared_ptr<Shared> shared)
        : inner_(std::move(inner)), shared_(std::move(shared)) {}
    int64_t CountDocuments() override { return inner_->CountDocuments(); }
    std::unique_ptr<FtsSequence<FtsDocument>> ReadDocuments(int32_t limit, std::stop_token token) override {
      return inner_->ReadDocuments(limit, std::move(token));
    }
    std::unique_ptr<FtsSequence<FtsDocument>> ReadDocumentsAfter(int32_t after, int32_t limit,
                                                                 std::stop_token token) override {
      return inner_->ReadDocumentsAfter(after, limit, std::move(token));
    }
    std::unique_ptr<FtsSequence<FtsFetchedDocument>> FetchDocuments(std::vector<int32_t> ids) override {
      if (std::this_thread::get_id() != shared_->search_thread) {
        ++shared_->failed;
        throw std::runtime_error("the library went away");
      }
      return inner_->FetchDocuments(std::move(ids));
    }

   private:
    std::unique_ptr<IFtsCorpus> inner_;
    std::shared_ptr<Shared> shared_;
  };
  Engine engine(dir.path(), [&memory, shared]() -> std::unique_ptr<IFtsCorpus> {
    return std::make_unique<FailingOffThread>(memory.Factory()(), shared);
  });
  // Whether the helper begins before the last id is found is up to the machine: every search either meets the
  // helper's failure or reads every line itself.
  for (int round = 0; round < 20; ++round) {
    const int before = shared->failed;
    try {
      EXPECT_EQ(Collect(*engine.Search("גדול אור", {})).size(), 200u);
      EXPECT_EQ(shared->failed, before);
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "the library went away");
      EXPECT_GT(shared->failed, before);
    }
  }
}

// A phrase is checked on the fetched text: a batch whose lines the check partly rejects is topped up with about as
// many lines as it lacks hits, so its hits come out before a whole further batch is fetched; what comes out is the
// same whatever the batches.
TEST_F(SearchEngineTest, APhraseBatchCutShortByItsCheckIsToppedUp) {
  // A word of the same hash as "גדול": a line "אור X גדול" passes the hashes of the phrase "אור גדול" but not its check.
  U16 twin;
  const U16 letters = u"אבגדהוזחטיכלמנסעפצקרשת";
  for (size_t i = 0; twin.empty() && i < letters.size(); ++i)
    for (size_t j = 0; twin.empty() && j < letters.size(); ++j)
      for (size_t k = 0; twin.empty() && k < letters.size(); ++k) {
        const U16 w{letters[i], letters[j], letters[k]};
        if (WordHashes::Of(w) == WordHashes::Of(u"גדול")) twin = w;
      }
  ASSERT_FALSE(twin.empty());
  std::vector<MemoryFtsLine> lines;
  std::vector<int32_t> phrase_lines;
  for (int i = 0; i < 60; ++i) {
    const bool decoy = i % 3 == 2;
    lines.push_back({100 + i, 1, i, decoy ? "אור " + base::Utf16ToUtf8(twin) + " גדול" : "אור גדול בא"});
    if (!decoy) phrase_lines.push_back(100 + i);
  }
  MemoryFtsCorpus corpus(lines);
  TempFolder dir;
  BuildIndex(dir.path(), corpus, IndexState::Merged);
  // Without its word pairs, which list no decoy: the lines then come from position ranges and their hashes.
  fs::remove(dir.path() / Fts5Index::kPairMapFileName);
  Engine engine(dir.path(), corpus.Factory());

  Engine::SearchOptions tens;
  tens.BatchSize = [](int32_t) { return 10; };
  auto sequence = engine.Search("\"אור גדול\"", tens);
  std::vector<int32_t> ids;
  SearchResult hit;
  while (ids.size() < 10 && sequence->Next(hit)) ids.push_back(hit.LineId);
  // 10 lines gave about 7 hits; the 3 missing took about 5 lines more, not another 10.
  EXPECT_EQ(ids, std::vector<int32_t>(phrase_lines.begin(), phrase_lines.begin() + 10));
  EXPECT_LT(corpus.FetchedLines(), 20);
  while (sequence->Next(hit)) ids.push_back(hit.LineId);
  EXPECT_EQ(ids, phrase_lines);
  EXPECT_EQ(corpus.FetchedLines(), 60);
}

TEST_F(SearchEngineTest, APlainLineIsDecidedOnItsBytesAsTheScannerDecidesIt) {
  MemoryFtsCorpus corpus({{1, 1, 0, "אור גדול"}});
  TempFolder dir;
  BuildIndex(dir.path(), corpus, IndexState::Merged);
  Engine engine(dir.path(), corpus.Factory());
  const auto plan = engine.Plan("\"אור גדול\"", std::nullopt, {}, {});
  ASSERT_NE(plan, nullptr);
  struct Case {
    const char* line;
    std::optional<bool> plain;  // what the bytes decide: nothing where the scanner must
  } cases[] = {
      {"אור גדול", true},               {"אור, גדול!", true},          {"גדול אור", false},
      {"אור רב גדול", false},           {"", false},                   {"אורה גדול", false},
      {"אוֹר גדול", std::nullopt},      {"אור.גדול", std::nullopt},    {"<b>אור</b> גדול", std::nullopt},
      {"(אור) [גדול]", std::nullopt},   {"אור &amp; גדול", std::nullopt}, {"אור abc גדול", std::nullopt},
      {"גדול-אור-גדול", true},          {"אור\tגדול", std::nullopt},  {"אור  גדול", true},
      {"גדול-אור גדול;", true},         {"אור-רב גדול", false},        {"אור:גדול?", true},
  };
  SnippetWindowLocator locator(Engine::kPhraseContext);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Engine::PhrasesOnPlainLine(*plan, c.line), c.plain);
    // What the bytes decide is what the scanner finds.
    if (c.plain) EXPECT_EQ(locator.ContainsPhrase(base::Utf8ToUtf16(c.line), plan->PhraseGroups[0].get()), *c.plain);
  }
}

// The same on random plain lines: words with and without final letters, one a prefix of another, a word twice in a
// phrase, every plain break, runs of breaks.
TEST_F(SearchEngineTest, RandomPlainLinesAreDecidedOnTheirBytesAsTheScannerDecidesThem) {
  const std::vector<std::string> words = {"אור", "אורה", "מלך", "מלכה", "ים", "רב"};
  std::string all;
  for (const auto& w : words) all += w + " ";
  MemoryFtsCorpus corpus({{1, 1, 0, all}});
  TempFolder dir;
  BuildIndex(dir.path(), corpus, IndexState::Merged);
  Engine engine(dir.path(), corpus.Factory());
  const char* breaks[] = {" ", ", ", "-", ":", "  ", "!", ";", "?", " - "};
  std::mt19937 rng(41);
  SnippetWindowLocator locator(Engine::kPhraseContext);
  int decided_yes = 0;
  for (int round = 0; round < 300; ++round) {
    std::string phrase = "\"";
    for (int k = 0, n = 2 + static_cast<int>(rng() % 2); k < n; ++k) phrase += (k ? " " : "") + words[rng() % words.size()];
    phrase += "\"";
    const auto plan = engine.Plan(phrase, std::nullopt, {}, {});
    ASSERT_NE(plan, nullptr) << phrase;
    for (int line_round = 0; line_round < 20; ++line_round) {
      std::string line = rng() % 4 == 0 ? breaks[rng() % 9] : "";
      for (int k = 0, n = static_cast<int>(rng() % 8); k < n; ++k) line += (k ? breaks[rng() % 9] : "") + words[rng() % words.size()];
      if (rng() % 4 == 0) line += breaks[rng() % 9];
      const auto plain = Engine::PhrasesOnPlainLine(*plan, line);
      ASSERT_TRUE(plain.has_value()) << line;
      ASSERT_EQ(*plain, locator.ContainsPhrase(base::Utf8ToUtf16(line), plan->PhraseGroups[0].get()))
          << phrase << " in " << line;
      decided_yes += *plain ? 1 : 0;
    }
  }
  EXPECT_GT(decided_yes, 100);  // lines that do carry their phrase are among them
}

TEST_F(SearchEngineTest, WordHashesRuleOutPhraseLinesBeforeTheFetchAndAnIndexWithoutThemStillAnswers) {
  std::vector<MemoryFtsLine> lines = {
      {1, 1, 0, "ויאמר (אב) [גד] הלך"},  // a paired reading: both readings stand at one position
      {2, 1, 1, "הלך גד ויאמר אב"},
      {3, 1, 2, "<b>ויאמר</b> אב, הלך"},
  };
  for (int i = 0; i < 30; ++i) lines.push_back({10 + i, 2, i, "גד שלום הלך ויאמר טוב אב"});  // all apart
  MemoryFtsCorpus corpus(lines);
  TempFolder dir;
  BuildIndex(dir.path(), corpus, IndexState::Merged);
  const std::vector<std::pair<std::string, std::vector<int32_t>>> cases = {
      {"\"ויאמר גד\"", {1}}, {"\"ויאמר אב\"", {1, 2, 3}}, {"\"גד הלך\"", {1}},
      {"\"אב הלך\"", {1, 3}}, {"\"הלך גד ויאמר\"", {2}}, {"\"ויאמר אב הלך\"", {1, 3}},
  };
  for (const bool with_hashes : {true, false}) {
    SCOPED_TRACE(with_hashes ? "word hashes" : "an index without word hashes");
    if (!with_hashes) {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open((dir.path() / Fts5Index::kLinesFileName).c_str(), &db), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(db, "ALTER TABLE line_position DROP COLUMN word_hashes", nullptr, nullptr, nullptr),
                SQLITE_OK);
      sqlite3_close(db);
    }
    Engine engine(dir.path(), corpus.Factory());
    EXPECT_EQ(engine.HasWordHashes(), with_hashes);
    for (const auto& [query, expected] : cases) {
      SCOPED_TRACE(query);
      corpus.ResetCounters();
      EXPECT_EQ(Ids(Collect(*engine.Search(query, {}))), expected);
      // The hashes leave (nearly) only the hits to fetch; without them every line holding the words is fetched.
      if (with_hashes) EXPECT_LT(corpus.FetchedLines(), 10);
      else EXPECT_GT(corpus.FetchedLines(), 30);
      // A limit counts candidate lines, so a limited search is answered as before: from the fetched texts.
      Engine::SearchOptions limited;
      limited.Limit = 100;
      EXPECT_EQ(Ids(Collect(*engine.Search(query, limited))), expected);
    }
  }
}

// A phrase of frequent words on a complete index comes from its word pairs' lists, or without them is scanned in
// position ranges on several threads: either way the hits come in position order, a line filter and a resumed
// position hold, and a scan dropped or cancelled midway ends cleanly. The pairs and the ranges (the pair map
// removed) are a test each: each takes a while under the sanitizers.
class FrequentPhraseTest : public SearchEngineTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FrequentPhraseTest, AFrequentPhraseFromItsPairsOrScannedInRangesKeepsPositionOrder) {
  constexpr int kLines = 3 * PhraseRangeScan::kRangePositions + 100;
  std::vector<MemoryFtsLine> lines;
  std::vector<int32_t> expected;
  for (int i = 0; i < kLines; ++i) {
    const int32_t id = 1 + (i * 7919) % kLines;  // ids out of position order
    // The phrase in every other line, both its words apart in the others: a range that misses a position or
    // starts one late loses a hit.
    std::string text = i % 2 == 0 ? "שלום אור גדול" : "גדול ערב אור";
    if (i % 2 == 0) expected.push_back(id);
    lines.push_back({id, 1 + i / 1000, i % 1000, std::move(text)});
  }
  MemoryFtsCorpus corpus(lines);
  TempFolder dir;
  BuildIndex(dir.path(), corpus, IndexState::Merged);
  const bool with_pairs = GetParam();
  if (!with_pairs) fs::remove(dir.path() / Fts5Index::kPairMapFileName);
  Engine engine(dir.path(), corpus.Factory());
  ASSERT_NE(engine.PositionMap(), nullptr);
  ASSERT_EQ(engine.Pairs() != nullptr, with_pairs);
  const std::string phrase = "\"אור גדול\"";
  EXPECT_EQ(Ids(Collect(*engine.Search(phrase, {}))), expected);

  Engine::SearchOptions filtered;
  filtered.LineFilter = std::vector<int32_t>(expected.begin() + 10, expected.end() - 10);
  filtered.ResumeAfterPosition = PhraseRangeScan::kRangePositions + 5;  // positions are 1-based line order
  std::vector<int32_t> tail;
  for (int i = static_cast<int>(filtered.ResumeAfterPosition); i < kLines; ++i)
    if (i % 2 == 0) tail.push_back(lines[i].LineId);
  std::erase_if(tail, [&](int32_t id) {
    return std::find(filtered.LineFilter->begin(), filtered.LineFilter->end(), id) == filtered.LineFilter->end();
  });
  EXPECT_EQ(Ids(Collect(*engine.Search(phrase, filtered))), tail);

  for (int round = 0; round < 3; ++round) {
    auto dropped = engine.Search(phrase, {});
    SearchResult hit;
    ASSERT_TRUE(dropped->Next(hit));
  }
  std::stop_source stop;
  Engine::SearchOptions cancellable;
  cancellable.Cancellation = stop.get_token();
  auto cancelled = engine.Search(phrase, cancellable);
  SearchResult hit;
  ASSERT_TRUE(cancelled->Next(hit));
  stop.request_stop();
  EXPECT_THROW(while (cancelled->Next(hit)) {}, base::OperationCancelled);
  EXPECT_EQ(Ids(Collect(*engine.Search(phrase, {}))), expected);  // the engine still answers afterwards
}

INSTANTIATE_TEST_SUITE_P(PairsOrRanges, FrequentPhraseTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WordPairs" : "PositionRanges";
                         });

// Phrases made of pair words alone come from the pairs' lists, and answer what the reference answers: runs of words
// of real lines (paired readings and markup among them), the same words swapped, repeated, two phrases at once. A
// map of another build is not read, and the engine then answers the same from position ranges.
TEST_F(SearchEngineTest, PhrasesOfPairWordsComeFromTheirPairsAndAgreeWithTheReference) {
  const Library lib = MakeLibrary(20261219, 600);
  MemoryFtsCorpus corpus(lib.Lines);
  TempFolder dir, other;
  BuildIndex(dir.path(), corpus, IndexState::Merged);
  BuildIndex(other.path(), corpus, IndexState::Merged);
  const Reference reference(lib.Lines);
  std::mt19937 rng(5);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  auto run_of = [&](size_t count) {
    TokenStream stream;
    const U16 html = W(lib.Lines[pick(lib.Lines.size())].Text);
    const auto& tokens = stream.Tokenize(html);
    std::vector<U16> words;
    for (size_t i = tokens.empty() ? 0 : pick(tokens.size()); i < tokens.size() && words.size() < count; ++i)
      words.emplace_back(tokens[i].Text());
    return words;
  };
  auto quoted = [](const std::vector<U16>& words) {
    std::string q = "\"";
    for (size_t i = 0; i < words.size(); ++i) q += (i ? " " : "") + U8(words[i]);
    return q + "\"";
  };
  std::vector<std::string> queries;
  for (int i = 0; i < 150; ++i) {
    std::vector<U16> words = run_of(2 + pick(2));
    if (words.size() < 2) continue;
    switch (i % 5) {
      case 0: queries.push_back(quoted(words)); break;
      case 1: std::swap(words[0], words[1]); queries.push_back(quoted(words)); break;
      case 2: queries.push_back(quoted({words[0], words[0]})); break;
      case 3: queries.push_back(quoted(words) + " " + quoted(run_of(2))); break;
      default: queries.push_back(quoted(words) + " " + U8(lib.Vocabulary[pick(lib.Vocabulary.size())])); break;
    }
  }

  int from_pairs = 0, with_hits = 0;
  std::map<std::string, std::vector<int32_t>> answers;
  {
    Engine engine(dir.path(), corpus.Factory());
    ASSERT_NE(engine.Pairs(), nullptr);
    for (const auto& query : queries) {
      SCOPED_TRACE(query);
      const auto expected = reference.Run(query);
      const auto plan = engine.Plan(query, std::nullopt, {}, {});
      ASSERT_EQ(plan == nullptr, expected.None);
      if (plan != nullptr && PairPhraseCandidates::TryMake(*engine.Pairs(), *engine.PositionMap(), *plan, {}, 0))
        ++from_pairs;
      answers[query] = Ids(Collect(*engine.Search(query, {})));
      EXPECT_EQ(answers[query], expected.Hits);
      if (!expected.Hits.empty()) ++with_hits;
    }
  }
  EXPECT_GT(from_pairs, 60) << from_pairs;
  EXPECT_GT(with_hits, 30) << with_hits;

  fs::copy_file(other.path() / Fts5Index::kPairMapFileName, dir.path() / Fts5Index::kPairMapFileName,
                fs::copy_options::overwrite_existing);
  Engine engine(dir.path(), corpus.Factory());
  EXPECT_EQ(engine.Pairs(), nullptr);
  for (const auto& [query, ids] : answers) EXPECT_EQ(Ids(Collect(*engine.Search(query, {}))), ids) << query;
}

TEST_F(SearchEngineTest, SeforimIndexSearchNeedsABuiltIndexAndCandidatesACompleteOne) {
  MemoryFtsCorpus corpus({{1, 1, 0, "שלום"}});
  TempFolder dir;
  EXPECT_THROW(Fts5SeforimIndexSearch("", corpus.Factory()), std::invalid_argument);
  EXPECT_THROW(Fts5SeforimIndexSearch(dir.path(), nullptr), std::invalid_argument);
  const Fts5SeforimIndexSearch index(dir.path(), corpus.Factory());
  EXPECT_TRUE(Collect(*index.Search("שלום", {})).empty());
  EXPECT_EQ(index.FindSubstringCandidates("שלו", {{1, 1}}, 4000, {}), std::nullopt);

  Fts5Index::BuildLines(corpus.Factory(), dir.path(), 0, 0, {}, {}, {}, false);
  EXPECT_EQ(Ids(Collect(*index.Search("שלום", {}))), (std::vector<int32_t>{1}));  // searchable while building
  EXPECT_EQ(index.FindSubstringCandidates("שלו", {{1, 1}}, 4000, {}), std::nullopt);
  Fts5SeforimIndex(dir.path(), corpus.Factory()).BuildIndex(0, {}, {}, 0, {}, false, {});
  const auto found = index.FindSubstringCandidates("שלו", {{1, 1}}, 4000, {});
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, (std::vector<Engine::SubstringCandidate>{{1, 0, 1}}));
}

// Engines are kept between searches of an unchanged folder, and a folder that a build extended, a merge rewrote
// or a reset replaced is never answered from an engine opened before.
TEST_F(SearchEngineTest, KeptEnginesServeOnlyTheFolderTheyWereOpenedOn) {
  TempFolder dir;
  MemoryFtsCorpus first({{1, 1, 0, "שלום עולם"}, {2, 1, 1, "בוקר טוב"}, {3, 1, 2, "ערב טוב"}});
  // The library the searches read, which the reset below replaces.
  auto library = std::make_shared<FtsCorpusFactory>(first.Factory());
  const Fts5SeforimIndexSearch index(dir.path(), [library] { return (*library)(); });
  const auto& pool = index.Engines();

  // Part of the lines indexed, then searched twice: the second search reuses the engine.
  Fts5Index::BuildLines(first.Factory(), dir.path(), 2, 0, {}, {}, {}, false);
  EXPECT_EQ(Ids(Collect(*index.Search("טוב", {}))), (std::vector<int32_t>{2}));
  EXPECT_EQ(Ids(Collect(*index.Search("טוב", {}))), (std::vector<int32_t>{2}));
  EXPECT_EQ(pool.OpenedCount(), 1);
  EXPECT_EQ(pool.IdleCount(), 1u);

  // The build goes on and finishes with a merge: the kept engine would miss line 3.
  Fts5Index::BuildLines(first.Factory(), dir.path(), 0, 0, {}, {}, {}, false);
  EXPECT_EQ(Ids(Collect(*index.Search("טוב", {}))), (std::vector<int32_t>{2, 3}));
  Fts5SeforimIndex(dir.path(), first.Factory()).BuildIndex(0, {}, {}, 0, {}, false, {});
  EXPECT_EQ(Ids(Collect(*index.Search("טוב", {}))), (std::vector<int32_t>{2, 3}));
  EXPECT_GE(pool.OpenedCount(), 3);
  ASSERT_TRUE(index.FindSubstringCandidates("שלו", {{1, 3}}, 4000, {}).has_value());

  // The folder is looked at again only when its watch saw a change of a file the key holds: the log and the line
  // index's own writes leave the kept engine in use, a sidecar written in place retires it.
  int64_t opened = pool.OpenedCount();
  test::WriteText(dir.path() / FtsLog::kFileName, "a line\n");
  {
    std::ofstream lines(dir.path() / Fts5Index::kLinesFileName, std::ios::binary | std::ios::app);
  }
  EXPECT_EQ(Ids(Collect(*index.Search("טוב", {}))), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(pool.OpenedCount(), opened);
  const std::string trigrams = test::ReadText(dir.path() / Fts5Index::kTrigramFileName);
  test::WriteText(dir.path() / Fts5Index::kTrigramFileName, trigrams);
  EXPECT_EQ(Ids(Collect(*index.Search("טוב", {}))), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(pool.OpenedCount(), opened + 1);
  opened = pool.OpenedCount();

  // A reset: the folder is emptied and built again from other lines while engines are kept.
  ASSERT_GE(pool.IdleCount(), 1u);
  fs::remove_all(dir.path());
  fs::create_directories(dir.path());
  MemoryFtsCorpus second({{7, 2, 0, "לילה טוב"}});
  *library = second.Factory();
  Fts5SeforimIndex(dir.path(), second.Factory()).BuildIndex(0, {}, {}, 0, {}, false, {});
  EXPECT_EQ(Ids(Collect(*index.Search("טוב", {}))), (std::vector<int32_t>{7}));
  EXPECT_TRUE(Collect(*index.Search("שלום", {})).empty());
  EXPECT_GT(pool.OpenedCount(), opened);

  // A search dropped before its end gives its engine back as well; clearing releases every kept one.
  auto partial = index.Search("טוב", {});
  SearchResult hit;
  ASSERT_TRUE(partial->Next(hit));
  partial.reset();
  EXPECT_GE(pool.IdleCount(), 1u);
  const_cast<Fts5EnginePool&>(pool).Clear();
  EXPECT_EQ(pool.IdleCount(), 0u);
}

// ---------------------------------------------------------------------------------------------------------------
// Substring candidates

TEST_F(SearchEngineTest, SubstringCandidatesOverManyRangesEqualSingleRangeRuns) {
  const Library lib = MakeLibrary(99, 600);
  MemoryFtsCorpus corpus(lib.Lines);
  TempFolder dir;
  BuildIndex(dir.path(), corpus, IndexState::Merged);
  Engine engine(dir.path(), corpus.Factory());

  std::mt19937 rng(5);
  for (int round = 0; round < 20; ++round) {
    // 20 disjoint ranges in shuffled order, with gaps between them.
    std::vector<Engine::PositionRange> ranges;
    for (int r = 0; r < 20; ++r) {
      const int64_t first = 1 + r * 30 + static_cast<int64_t>(rng() % 10);
      ranges.emplace_back(first, first + static_cast<int64_t>(rng() % 15));
    }
    std::shuffle(ranges.begin(), ranges.end(), rng);
    const U16 word = lib.Vocabulary[rng() % lib.Vocabulary.size()];
    const std::string substring = U8(word.substr(0, 2)) + (round % 2 ? " " + U8(word.substr(1, 2)) : "");
    SCOPED_TRACE(substring);

    const auto together = engine.FindSubstringCandidates(substring, ranges, 4000, {});
    ASSERT_TRUE(together.has_value());
    std::vector<Engine::SubstringCandidate> one_by_one;
    for (size_t r = 0; r < ranges.size(); ++r) {
      const auto single = engine.FindSubstringCandidates(substring, {ranges[r]}, 4000, {});
      ASSERT_TRUE(single.has_value());
      for (auto c : *single) {
        c.RangeIndex = static_cast<int32_t>(r);
        one_by_one.push_back(c);
      }
    }
    auto by_position = [](const auto& a, const auto& b) { return a.Position < b.Position; };
    std::sort(one_by_one.begin(), one_by_one.end(), by_position);
    EXPECT_TRUE(std::is_sorted(together->begin(), together->end(), by_position));
    EXPECT_EQ(*together, one_by_one);

    // Every candidate line holds, for each word, a term containing it; every such line in a range is a candidate.
    std::vector<U16> words{word.substr(0, 2)};
    if (round % 2) words.push_back(word.substr(1, 2));
    size_t expected = 0;
    for (const auto& range : ranges)
      for (int64_t p = range.first; p <= range.second && p <= static_cast<int64_t>(lib.Lines.size()); ++p) {
        Tokenizer tokenizer;
        tokenizer.Scan(W(lib.Lines[static_cast<size_t>(p - 1)].Text));
        bool all = true;
        for (const U16& w : words)
          all = all && std::any_of(tokenizer.Words().begin(), tokenizer.Words().end(),
                                   [&](const U16& t) { return t.find(w) != U16::npos; });
        if (all) ++expected;
      }
    EXPECT_EQ(together->size(), expected);
  }

  EXPECT_EQ(engine.FindSubstringCandidates("אב", {}, 4000, {}), std::vector<Engine::SubstringCandidate>{});
  EXPECT_EQ(engine.FindSubstringCandidates("   ", {{1, 10}}, 4000, {}), std::nullopt);
  EXPECT_EQ(engine.FindSubstringCandidates("!!", {{1, 10}}, 4000, {}), std::nullopt);
  EXPECT_EQ(engine.FindSubstringCandidates("זזזזזז", {{1, 10}}, 4000, {}), std::vector<Engine::SubstringCandidate>{});
  EXPECT_EQ(engine.FindSubstringCandidates(U8(lib.Vocabulary[0].substr(0, 1)), {{1, 10}}, 1, {}), std::nullopt);
}

// ---------------------------------------------------------------------------------------------------------------
// Opening: the FM sidecar of the merged dictionary and concurrent builds

TEST_F(SearchEngineTest, MissingOrDamagedTermsFmiIsRebuiltOnceAcrossConcurrentSearches) {
  const Library lib = MakeLibrary(3, 300);
  MemoryFtsCorpus corpus(lib.Lines);
  TempFolder dir;
  BuildIndex(dir.path(), corpus, IndexState::Merged);
  const fs::path fmi = dir / Fts5Index::kFmFileName;
  const std::vector<uint8_t> good = test::ReadBytes(fmi);
  const std::string query = "*" + U8(lib.Vocabulary[0].substr(1, 2)) + "*";
  const std::vector<int32_t> expected = Ids(Collect(*Engine(dir.path(), corpus.Factory()).Search(query, {})));
  ASSERT_FALSE(expected.empty());

  auto count_rebuilds = [&] {
    const std::string log = test::ReadText(logs_ / FtsLog::kFileName);
    size_t n = 0;
    for (size_t at = log.find("rebuilding"); at != std::string::npos; at = log.find("rebuilding", at + 1)) ++n;
    return n;
  };
  auto search_in_parallel = [&] {
    std::vector<std::thread> threads;
    std::vector<std::vector<int32_t>> results(8);
    for (size_t t = 0; t < results.size(); ++t)
      threads.emplace_back([&, t] { results[t] = Ids(Collect(*Engine(dir.path(), corpus.Factory()).Search(query, {}))); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, expected);
  };

  fs::remove(fmi);
  search_in_parallel();
  EXPECT_EQ(count_rebuilds(), 1u);
  EXPECT_EQ(test::ReadBytes(fmi), good);
  for (const auto& item : fs::directory_iterator(dir.path()))
    EXPECT_EQ(item.path().filename().string().find(".tmp"), std::string::npos) << item.path();

  // Damaged but newer than terms.db: the reader's check catches it, it is rebuilt once and the search answers.
  std::vector<uint8_t> damaged = good;
  for (size_t i = 8; i < 40 && i < damaged.size(); ++i) damaged[i] = 0xFF;
  test::WriteBytes(fmi, damaged);
  search_in_parallel();
  EXPECT_EQ(count_rebuilds(), 2u);
  EXPECT_EQ(test::ReadBytes(fmi), good);

  // Older than terms.db: rebuilt as well.
  fs::last_write_time(fmi, fs::last_write_time(dir / Fts5Index::kTermsFileName) - std::chrono::hours(1));
  search_in_parallel();
  EXPECT_EQ(count_rebuilds(), 3u);
}

TEST_F(SearchEngineTest, AListedBatchDictionaryThatIsGoneIsRetriedAndABrokenFolderFails) {
  MemoryFtsCorpus corpus({{1, 1, 0, "שלום עולם"}});
  TempFolder dir;
  BuildIndex(dir.path(), corpus, IndexState::Batches);
  const auto manifest = Fts5TermDictionaries::Read(dir.path());
  ASSERT_FALSE(manifest.Dictionaries.empty());
  const fs::path fmi = Fts5TermDictionaries::Fmi(dir.path(), manifest.Dictionaries[0].Name);
  const fs::path aside = dir / "aside.fmi";
  fs::rename(fmi, aside);
  // A concurrent build puts it back shortly: the open retries until then.
  std::thread restore([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    fs::rename(aside, fmi);
  });
  Engine engine(dir.path(), corpus.Factory());
  restore.join();
  EXPECT_EQ(engine.DictionaryCount(), manifest.Dictionaries.size());
  engine.Dispose();

  fs::remove(fmi);
  EXPECT_THROW(Engine(dir.path(), corpus.Factory()), fs::filesystem_error);
  TempFolder empty;
  EXPECT_THROW(Engine(empty.path(), corpus.Factory()), std::runtime_error);
}

}  // namespace
}  // namespace orv::search
