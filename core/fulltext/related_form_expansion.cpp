/*
 * Widens a full-text query by adding related word forms, read from an SQLite file, as alternatives
 * to the words marked for it. RewriteQuery passes the text to RewriteCore, which splits it into
 * words and strips their markers. For a marked word it looks up the lemmas in "fold", collects
 * each lemma's forms from "exp", and lets MergeByWeight share the allowed number among the lemmas.
 * The chosen forms follow the typed word, joined by " | " and carrying its wildcard and distance
 * marks again. Any failure gives back the query as typed. Apart from the path, the object keeps
 * only the cached answer on whether "fold" has a weight column.
 */
#include "core/fulltext/related_form_expansion.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "base/utf.h"
#include "core/library/app_file_locator.h"
#include "core/library/sqlite_connection_factory.h"
#include "core/library/sqlite_statement.h"
#include "search/word_markers.h"

namespace orv::fulltext {
namespace {

// Applied only when a word has several lemmas; a single lemma is kept whatever its weight.
constexpr double kMinLemmaWeight = 0.15;
constexpr std::size_t kMinFormLetters = 2;
constexpr std::size_t kMaxFormLetters = 29;

// Covers the Unicode spaces, the no-break ones included. The range ends at U+200A, so a zero width
// space (U+200B) stays part of its word.
bool IsWhiteSpace(char16_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::vector<std::u16string> SplitOnWhiteSpace(std::u16string_view text) {
  std::vector<std::u16string> pieces;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsWhiteSpace(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !IsWhiteSpace(text[i])) ++i;
    if (i > start) pieces.emplace_back(text.substr(start, i - start));
  }
  return pieces;
}

bool IsBlank(std::u16string_view text) { return std::all_of(text.begin(), text.end(), IsWhiteSpace); }

}  // namespace

SeforimDbFtsRelatedFormExpander::SeforimDbFtsRelatedFormExpander()
    : SeforimDbFtsRelatedFormExpander(library::AppFileLocator::FindFile(kArtifactRelativePath)) {}

SeforimDbFtsRelatedFormExpander::SeforimDbFtsRelatedFormExpander(std::optional<std::filesystem::path> artifact_path)
    : artifactPath_(std::move(artifact_path)) {}

// Looks at the disk on each call, so a file that appears or goes later is noticed. The error_code
// overload reports a failed lookup as false instead of throwing.
bool SeforimDbFtsRelatedFormExpander::IsAvailable() const {
  if (!artifactPath_ || artifactPath_->empty()) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(*artifactPath_, ec);
}

// Tells only whether the query asks for related forms, not whether the database is there to supply
// them.
bool SeforimDbFtsRelatedFormExpander::HasRelatedMarker(std::string_view query) {
  for (const auto& piece : SplitOnWhiteSpace(base::Utf8ToUtf16(query))) {
    bool ketiv = false, inflections = false, synonyms = false;
    search::WordMarkers::Split(piece, ketiv, inflections, synonyms);
    if (inflections || synonyms) return true;
  }
  return false;
}

std::string SeforimDbFtsRelatedFormExpander::RewriteQuery(const std::string& query, int cap) {
  try {
    return RewriteCore(query, cap);
  } catch (...) {
    // A missing, damaged or foreign database leaves the query as typed.
    return query;
  }
}

std::string SeforimDbFtsRelatedFormExpander::RewriteCore(const std::string& query, int cap) {
  const std::u16string text = base::Utf8ToUtf16(query);
  if (IsBlank(text) || !IsAvailable()) return query;

  // Puts spaces around each bar so that it becomes a piece of its own: "a|b" gives "a", "|" and
  // "b". Otherwise the two words would be read as one.
  std::u16string spaced;
  spaced.reserve(text.size() + 8);
  for (char16_t c : text) {
    if (c == u'|') {
      spaced += u" | ";
    } else {
      spaced.push_back(c);
    }
  }
  const std::vector<std::u16string> pieces = SplitOnWhiteSpace(spaced);

  // Declared before the statements, so it is destroyed after them and they are finalized while the
  // connection is still open.
  auto connection = library::SqliteConnectionFactory::OpenCorpusRead(artifactPath_->string());
  sqlite3* db = connection.Get();
  // A negative value means not probed yet. Two threads may both probe, but they store the same
  // answer. If the probe throws, nothing is stored and the next call tries again.
  if (foldHasWeight_.load() < 0) {
    library::SqliteStatement probe(db, "SELECT 1 FROM pragma_table_info('fold') WHERE name = 'weight'");
    foldHasWeight_.store(FoldHasWeightColumn(probe) ? 1 : 0);
  }
  // Both forms return two columns, so ReadLemmas needs no second path. The heaviest lemma has to
  // come first, since ReadLemmas falls back on the first row and MergeByWeight gives it the
  // remainder.
  library::SqliteStatement fold(db, foldHasWeight_.load() == 1
                                        ? "SELECT lemma, weight FROM fold WHERE surface = @s ORDER BY weight DESC, lemma"
                                        : "SELECT lemma, 1.0 FROM fold WHERE surface = @s ORDER BY lemma");
  library::SqliteStatement forms_query(db, "SELECT form, channel, source FROM exp WHERE lemma = @l ORDER BY rank");

  std::u16string out;
  bool rewritten = false;
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    const std::u16string& piece = pieces[p];
    if (p > 0) out.push_back(u' ');
    bool ketiv = false, inflections = false, synonyms = false;
    const std::u16string core = search::WordMarkers::Split(piece, ketiv, inflections, synonyms);
    if (!inflections && !synonyms) {
      out += piece;
      continue;
    }
    std::u16string prefix_marks, suffix_marks;
    const std::u16string bare = PeelMarkers(core, prefix_marks, suffix_marks);
    // Has to be worked out from the percent signs here, while PeelMarkers' result is still at hand
    // in both mark strings.
    const bool affix_allowed = inflections || prefix_marks.find(u'%') != std::u16string::npos ||
                               suffix_marks.find(u'%') != std::u16string::npos;
    if (ketiv) prefix_marks.insert(prefix_marks.begin(), u'^');
    // Empty when the word holds anything but Hebrew letters, points and quote marks, so wildcards,
    // bars and foreign words are copied unchanged here.
    const std::u16string surface = BareHebrew(bare);
    if (surface.size() < kMinFormLetters) {
      out += piece;
      continue;
    }

    std::vector<Lemma> lemmas = ReadLemmas(fold, surface);
    // A cap of zero or less does not shorten the list, but it makes the limit below zero, so no
    // form is read or added.
    if (cap > 0 && lemmas.size() > static_cast<std::size_t>(cap)) lemmas.resize(static_cast<std::size_t>(cap));
    // Each lemma may supply more than cap forms because MergeByWeight skips those another lemma
    // already gave and needs spares. With cap 10 and 3 lemmas, up to 30 are read for each.
    const std::size_t per_lemma_limit = static_cast<std::size_t>(std::max(cap, 0)) * lemmas.size();

    std::vector<std::vector<std::u16string>> forms_per_lemma;
    forms_per_lemma.reserve(lemmas.size());
    for (const Lemma& lemma : lemmas) {
      std::vector<std::u16string> forms;
      forms_query.Reset();
      forms_query.Bind("@l", base::Utf16ToUtf8(lemma.Text));
      while (forms.size() < per_lemma_limit && forms_query.Step()) {
        const std::u16string form = base::Utf8ToUtf16(forms_query.TextOrEmpty(0));
        const std::string channel = forms_query.TextOrEmpty(1);
        const std::string source = forms_query.TextOrEmpty(2);
        if (!ChannelRequested(channel, inflections, synonyms)) continue;
        if (channel == "syn" && !SynonymSourceTrusted(source, affix_allowed)) continue;
        if (form == surface) continue;
        if (std::find(forms.begin(), forms.end(), form) != forms.end()) continue;
        const std::size_t letters = BareHebrew(form).size();
        // BareHebrew drops points and quote marks, so a different length means the form held some
        // and is refused. A form with foreign characters counts 0 letters and fails the minimum.
        if (letters < kMinFormLetters || letters > kMaxFormLetters || letters != form.size()) continue;
        forms.push_back(form);
      }
      forms_per_lemma.push_back(std::move(forms));
    }

    // The typed word stays first with all its markers. The added forms get back only the ketiv,
    // percent and tilde marks: for a core of "%אב~2", each one is written as "%form~2".
    out += piece;
    for (const auto& form : MergeByWeight(lemmas, forms_per_lemma, cap)) {
      out += u" | ";
      out += prefix_marks;
      out += form;
      out += suffix_marks;
      rewritten = true;
    }
  }
  // Without any added form only the spacing around bars differs from the input. In a rewritten
  // query each run of white space has also become one space.
  return base::Utf16ToUtf8(rewritten ? out : spaced);
}

bool SeforimDbFtsRelatedFormExpander::FoldHasWeightColumn(library::SqliteStatement& probe) { return probe.Step(); }

std::vector<SeforimDbFtsRelatedFormExpander::Lemma> SeforimDbFtsRelatedFormExpander::ReadLemmas(
    library::SqliteStatement& fold, const std::u16string& surface) {
  std::vector<Lemma> rows;
  fold.Reset();
  fold.Bind("@s", base::Utf16ToUtf8(surface));
  while (fold.Step()) {
    Lemma row;
    row.Text = fold.IsNull(0) ? surface : base::Utf8ToUtf16(fold.TextOrEmpty(0));
    row.Weight = fold.IsNull(1) ? 1.0 : sqlite3_column_double(fold.Raw(), 1);
    rows.push_back(std::move(row));
  }
  if (rows.empty()) return {Lemma{surface, 1.0}};
  if (rows.size() == 1) return rows;
  std::vector<Lemma> likely;
  for (const auto& row : rows) {
    if (row.Weight >= kMinLemmaWeight) likely.push_back(row);
  }
  if (likely.empty()) likely.push_back(rows.front());
  return likely;
}

// Takes the percent signs and the tilde part off the word and returns what is left. A word with *
// or ? comes back whole, and BareHebrew then rejects it, which leaves it as typed.
std::u16string SeforimDbFtsRelatedFormExpander::PeelMarkers(std::u16string core, std::u16string& prefix_marks,
                                                            std::u16string& suffix_marks) {
  prefix_marks.clear();
  suffix_marks.clear();
  // Wildcard words are not expanded further.
  if (core.find_first_of(u"*?") != std::u16string::npos) return core;

  if (!core.empty() && core.front() == u'%') prefix_marks = u"%";
  // The length check keeps a lone "%" from being counted at both ends.
  if (core.size() >= 2 && core.back() == u'%') suffix_marks = u"%";
  if ((!prefix_marks.empty() || !suffix_marks.empty()) && (core.front() == u'%' || core.back() == u'%')) {
    const std::size_t first = core.find_first_not_of(u'%');
    if (first == std::u16string::npos) {
      core.clear();
    } else {
      // Runs of percent signs go completely, though one is kept per side: "%%אב%" gives "אב" with
      // "%" before and after.
      core = core.substr(first, core.find_last_not_of(u'%') - first + 1);
    }
  }

  const std::size_t tilde = core.rfind(u'~');
  if (tilde != std::u16string::npos) {
    const std::u16string_view rest = std::u16string_view(core).substr(tilde + 1);
    // Accepts "~" alone or with one digit from 1 to 9. In "~12" or "~0" the tilde stays in the
    // word, and BareHebrew then refuses it.
    if (rest.empty() || (rest.size() == 1 && rest[0] >= u'1' && rest[0] <= u'9')) {
      // Goes in front of a percent sign already peeled, which keeps the typed order: "אב~2%" gives
      // the suffix "~2%".
      suffix_marks = core.substr(tilde) + suffix_marks;
      core.resize(tilde);
    }
  }
  return core;
}

// Reduces a word to its letters for the lookup, so רש"י becomes רשי. One character outside the
// accepted set empties the whole result instead of being skipped. The maqaf (U+05BE) is such a
// character, so a hyphenated word is not looked up by its joined parts.
std::u16string SeforimDbFtsRelatedFormExpander::BareHebrew(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    if (c >= 0x05D0 && c <= 0x05EA) {
      out.push_back(c);
    } else if ((c >= 0x0591 && c <= 0x05C7 && c != 0x05BE) || c == u'"' || c == u'\'' || c == 0x05F3 ||
               c == 0x05F4) {
      continue;
    } else {
      return {};
    }
  }
  return out;
}

bool SeforimDbFtsRelatedFormExpander::ChannelRequested(std::string_view channel, bool inflections, bool synonyms) {
  if (channel == "infl") return inflections;
  if (channel == "syn" || channel == "bridge") return synonyms;
  return false;
}

// Asked only for the "syn" channel; "bridge" forms skip this test. Affix synonyms need an
// inflection request or a percent sign on the word.
bool SeforimDbFtsRelatedFormExpander::SynonymSourceTrusted(std::string_view source, bool affix_allowed) {
  if (source == "tanach" || source == "word-thesaurus") return true;
  if (source == "word-thesaurus-affix") return affix_allowed;
  return false;
}

std::vector<std::u16string> SeforimDbFtsRelatedFormExpander::MergeByWeight(
    const std::vector<Lemma>& lemmas, const std::vector<std::vector<std::u16string>>& forms_per_lemma, int cap) {
  std::vector<std::u16string> result;
  // Taking no more lemmas than cap means each can have a quota of at least 1 without the sum
  // passing cap.
  const std::size_t n =
      std::min({lemmas.size(), forms_per_lemma.size(), static_cast<std::size_t>(std::max(cap, 0))});
  if (n == 0) return result;
  const auto target = static_cast<std::size_t>(cap);

  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += lemmas[i].Weight;
  std::vector<long long> quota(n, 1);
  if (sum > 0) {
    for (std::size_t i = 0; i < n; ++i) {
      // With cap 10 and weights 0.5, 0.25 and 0.25 the quotas are 5, 2 and 2. The one left over
      // goes to the first lemma below, giving 6, 2 and 2.
      quota[i] = std::max(1LL, static_cast<long long>(std::floor(lemmas[i].Weight * cap / sum)));
    }
  }
  long long total = 0;
  for (auto q : quota) total += q;
  // Trim the least likely lemmas first; the first lemma absorbs what is left over or missing.
  for (std::size_t i = n - 1; i >= 1 && total > cap; --i) {
    while (quota[i] > 1 && total > cap) {
      --quota[i];
      --total;
    }
  }
  // Makes the quotas add up to cap exactly. With cap 4 and weights 0.875, 0.0625 and 0.0625 they
  // start as 3, 1 and 1; the small ones cannot shrink, so the first drops to 2. It stays at least
  // 1 because n is not above cap.
  quota[0] += cap - total;

  // Kept across both passes below, so the second goes on where the first stopped and no form is
  // examined twice.
  std::vector<std::size_t> cursor(n, 0);
  auto take_next = [&](std::size_t i) {
    const auto& forms = forms_per_lemma[i];
    while (cursor[i] < forms.size()) {
      const auto& form = forms[cursor[i]++];
      if (std::find(result.begin(), result.end(), form) == result.end()) {
        result.push_back(form);
        return true;
      }
    }
    return false;
  };
  // Lemmas take turns, one form per round, so the result mixes them instead of listing one after
  // another. The second pass ignores quotas and fills places that a lemma with too few forms left
  // open. With quotas 6, 2 and 2 and only 3 forms in the first lemma, the first pass gives 7 and
  // the others may supply 3 more. A round that adds nothing ends its pass.
  for (const bool with_quotas : {true, false}) {
    bool added = true;
    while (added && result.size() < target) {
      added = false;
      for (std::size_t i = 0; i < n && result.size() < target; ++i) {
        if (with_quotas && quota[i] <= 0) continue;
        if (take_next(i)) {
          added = true;
          if (with_quotas) --quota[i];
        }
      }
    }
  }
  return result;
}

}  // namespace orv::fulltext
