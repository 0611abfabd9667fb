/*
 * Turns a parsed field instruction into what the viewer shows for it. Compute sorts out page
 * placeholders and hidden fields first, then the codes with a drawing routine of their own, and
 * sends the rest through Value and WordFieldFormat. Counted codes are the exception: their number
 * comes from Count, which moves the shared counters, and is handed to Compute afterwards. Document
 * data is reached through optional callbacks in the context, so a lookup may be absent, may fail
 * or may succeed, and "not found" messages appear only when the context says its index is
 * complete.
 */
#include "viewer/fields/word_field_evaluator.h"

#include <algorithm>
#include <array>
#include <vector>

#include "viewer/core/word_symbol_fonts.h"
#include "viewer/fields/word_field_equation.h"
#include "viewer/fields/word_field_expression.h"
#include "viewer/fields/word_field_format.h"
#include "viewer/fields/word_field_text.h"
#include "viewer/html/word_html_text.h"

namespace orv::viewer {
namespace {

using field_text::EqualsIgnoreCase;

constexpr std::string_view kPagePlaceholders[] = {"PAGE", "NUMPAGES", "SECTION", "SECTIONPAGES", "PAGEREF"};
constexpr std::string_view kHidden[] = {"ASK", "SET",     "NEXT", "NEXTIF", "SKIPIF", "PRINT",
                                        "PRIVATE", "RD", "TA",   "TC",     "XE"};
// Answers IsDrawnFromCode only; Compute does not consult it, so a code added here also needs its
// own branch there.
constexpr std::string_view kDrawnFromCode[] = {"EQ",         "SYMBOL",     "ADVANCE",     "LISTNUM",
                                               "AUTONUM",    "AUTONUMLGL", "AUTONUMOUT",  "GOTOBUTTON",
                                               "MACROBUTTON", "FORMCHECKBOX", "FORMDROPDOWN"};
// Compute never asks Value for these; without a count they show nothing.
constexpr std::string_view kCounted[] = {"SEQ", "AUTONUM", "AUTONUMLGL", "AUTONUMOUT", "LISTNUM"};
// An argument in the field itself takes precedence over the document's property.
constexpr std::string_view kPropertyCodes[] = {"AUTHOR",   "TITLE",       "SUBJECT",  "KEYWORDS",     "COMMENTS",
                                               "TEMPLATE", "LASTSAVEDBY", "USERNAME", "USERINITIALS", "USERADDRESS"};
constexpr std::string_view kNumberPropertyCodes[] = {"NUMWORDS", "NUMCHARS", "EDITTIME", "REVNUM"};
constexpr std::string_view kDateCodes[] = {"CREATEDATE", "SAVEDATE", "PRINTDATE"};
// Every code the engine knows; only used to tell a field code from a bare bookmark name.
constexpr std::string_view kKnownCodes[] = {
    "PAGE", "NUMPAGES", "SECTION", "SECTIONPAGES", "PAGEREF", "ASK", "SET", "NEXT", "NEXTIF", "SKIPIF", "PRINT",
    "PRIVATE", "RD", "TA", "TC", "XE", "EQ", "SYMBOL", "ADVANCE", "LISTNUM", "AUTONUM", "AUTONUMLGL", "AUTONUMOUT",
    "GOTOBUTTON", "MACROBUTTON", "FORMCHECKBOX", "FORMDROPDOWN", "SEQ", "TOC", "INDEX", "TOA", "BARCODE", "NOTEREF",
    "FORMTEXT", "IF", "COMPARE", "REF", "STYLEREF", "QUOTE", "INFO", "DATE", "TIME", "CREATEDATE", "SAVEDATE",
    "PRINTDATE", "EDITTIME", "NUMCHARS", "NUMWORDS", "REVNUM", "AUTHOR", "TITLE", "SUBJECT", "KEYWORDS", "COMMENTS",
    "TEMPLATE", "LASTSAVEDBY", "USERNAME", "USERINITIALS", "USERADDRESS", "DOCPROPERTY", "DOCVARIABLE", "FILENAME",
    "FILESIZE", "MERGEFIELD", "ADDRESSBLOCK", "AUTOTEXT", "AUTOTEXTLIST", "BIBLIOGRAPHY", "CITATION", "DATABASE",
    "FILLIN", "GREETINGLINE", "HYPERLINK", "INCLUDEPICTURE", "INCLUDETEXT", "LINK", "MERGEREC", "MERGESEQ", "SHAPE",
    "EMBED", "ADDIN", "BIDIOUTLINE", "CONTROL", "DDE", "DDEAUTO", "FORMULA", "GLOSSARY", "IMPORT", "OCX",
    "HTMLCONTROL"};
// Adding or removing a code means changing this number too, or the build stops.
static_assert(std::size(kKnownCodes) == 90);

// INFO of INFO of ... is followed at most this deep.
constexpr int kMaxInfoDepth = 8;

// Compares exactly against upper-case entries, so the code must already be upper case; the public
// predicates convert it first.
template <std::size_t N>
bool In(const std::string_view (&set)[N], std::string_view code) {
  return std::find(std::begin(set), std::end(set), code) != std::end(set);
}

std::string Encode(std::string_view text) { return WordHtmlText::Encode(text); }

// Returns a copy, so the result does not depend on the instruction's lifetime.
std::optional<std::string> First(const WordFieldInstruction& ins) {
  if (ins.Arguments().empty()) return std::nullopt;
  return ins.Arguments().front();
}

// A number written in a document: sign, decimal point and thousands separators, as the style allows.
std::optional<Decimal> ReadDecimal(std::string_view text, bool white_space) {
  // Callers pass true for switch arguments such as the size of SYMBOL, and false for operands and
  // document properties, where white space makes the text no number.
  return Decimal::Parse(text, DecimalStyle{.LeadingSign = true, .Thousands = true, .WhiteSpace = white_space});
}

// Empty parts are kept and there is at least one part, even for empty text. The parts are views
// into text, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// The shown part of a level entry, behind the \x02 mark; an entry without the mark contributes
// nothing.
std::string_view LevelText(std::string_view entry) {
  const std::size_t cut = entry.find('\x02');
  return cut == std::string_view::npos ? std::string_view() : entry.substr(cut + 1);
}

// A missing or unreadable \l means level 1, and numbers outside the range go to the nearer end: 0
// gives 1, 12 gives 9. ListNumberLabel relies on this range.
std::int32_t LevelOf(const WordFieldInstruction& ins) {
  const std::optional<std::string> l = ins.SwitchArgument("\\l");
  const std::optional<std::int32_t> level = l ? field_text::ParseInt32(*l) : std::nullopt;
  return level ? std::clamp(*level, 1, 9) : 1;
}

// \w full context, \r relative, otherwise the plain number.
int NumberContext(const WordFieldInstruction& ins) {
  // Tested first, so \w wins when both switches are present.
  if (ins.Has("\\w")) return 2;
  if (ins.Has("\\r")) return 1;
  return 0;
}

// A target in the current block itself counts as above, since only a strictly later block is
// below. Without a current block there is nothing to compare with. Right-to-left contexts get the
// Hebrew words.
std::optional<std::string> Position(std::int32_t block, const WordFieldContext& ctx) {
  if (!ctx.CurrentBlock) return std::nullopt;
  const bool below = block > *ctx.CurrentBlock;
  if (ctx.IsRightToLeft) return std::string(below ? "מתחת" : "מעל");
  return std::string(below ? "below" : "above");
}

// Mode 0 shows the paragraph's own label. The other modes read a level string whose parts are
// separated by \x01: part 0 identifies the list, the others are its levels from the outside in.
// Mode 2 joins all levels; mode 1 leaves out those shared with the current paragraph, provided
// both are in the same list. Where levels are missing, the plain label stays.
std::optional<std::string> ParagraphNumberText(std::int32_t block, int mode, WordFieldContext& ctx) {
  if (!ctx.ParagraphNumber) return std::nullopt;
  const std::optional<std::string> label = ctx.ParagraphNumber(block);
  if (!label) return std::nullopt;
  std::string text(field_text::Trim(*label));
  if (mode != 0 && ctx.ParagraphNumberLevels) {
    // Kept in a named local because the entries are views into it.
    const std::string levels = ctx.ParagraphNumberLevels(block).value_or(std::string());
    const std::vector<std::string_view> entries = Split(levels, '\x01');
    if (entries.size() >= 2) {
      std::size_t from = 1;
      bool use_levels = mode == 2;
      if (mode == 1 && ctx.CurrentBlock) {
        const std::string current_levels = ctx.ParagraphNumberLevels(*ctx.CurrentBlock).value_or(std::string());
        const std::vector<std::string_view> current = Split(current_levels, '\x01');
        if (current.size() >= 2 && current[0] == entries[0]) {
          use_levels = true;
          // With levels "1.", "2.", "a)" here and "1.", "3." at the current paragraph, "1." is
          // skipped and "2.a)" remains. The bound from + 1 keeps the last level, so a reference to
          // the paragraph's own number is not left without levels.
          while (from + 1 < entries.size() &&
                 std::find(current.begin() + 1, current.end(), entries[from]) != current.end()) {
            ++from;
          }
        }
      }
      if (use_levels) {
        text.clear();
        for (std::size_t i = from; i < entries.size(); ++i) text += LevelText(entries[i]);
      }
    }
  }
  while (!text.empty() && text.back() == '.') text.pop_back();
  // Trailing periods are gone by now: "1.2." reads "1.2". A label made of periods alone ends up
  // empty, which NumberAndPosition treats as no number.
  return text;
}

// The paragraph number and position parts of REF and STYLEREF, joined by a space; none without any.
std::optional<WordFieldValue> NumberAndPosition(const WordFieldInstruction& ins, std::int32_t block,
                                                WordFieldContext& ctx) {
  std::string text;
  bool any = false;
  if (ins.Has("\\n") || ins.Has("\\r") || ins.Has("\\w")) {
    // The number comes before the position, so both together read like "1.2 above"; an empty
    // number must not leave a leading space.
    if (std::optional<std::string> number = ParagraphNumberText(block, NumberContext(ins), ctx);
        number && !number->empty()) {
      text = *number;
      any = true;
    }
  }
  if (ins.Has("\\p")) {
    if (std::optional<std::string> position = Position(block, ctx)) {
      if (any) text += ' ';
      text += *position;
      any = true;
    }
  }
  if (!any) return std::nullopt;
  return WordFieldValue::OfText(std::move(text));
}

// With a number or position switch the result is built from the bookmark's block and its text is
// not shown; otherwise it is the text. A failed lookup gives the error message only if the index
// is complete. Before that the value is none, since the bookmark may still turn up.
std::optional<WordFieldValue> Reference(const WordFieldInstruction& ins, const std::string& bookmark,
                                        WordFieldContext& ctx) {
  if (ins.Has("\\n") || ins.Has("\\r") || ins.Has("\\w") || ins.Has("\\p")) {
    const std::optional<std::int32_t> block = ctx.BookmarkBlock ? ctx.BookmarkBlock(bookmark) : std::nullopt;
    if (block) return NumberAndPosition(ins, *block, ctx);
    // Asked only after the lookup has failed, and only if there was a lookup at all; a context
    // without the callback yields none rather than an error.
    if (ctx.BookmarkBlock && ctx.ReadsCompleteIndex()) {
      return WordFieldValue::OfText(std::string(WordFieldEvaluator::kReferenceNotFound));
    }
    return std::nullopt;
  }
  if (std::optional<std::string> text = ctx.BookmarkText ? ctx.BookmarkText(bookmark) : std::nullopt) {
    return WordFieldValue::OfText(std::move(*text));
  }
  if (ctx.BookmarkText && ctx.ReadsCompleteIndex()) {
    return WordFieldValue::OfText(std::string(WordFieldEvaluator::kReferenceNotFound));
  }
  return std::nullopt;
}

// Looks the style up from the current block, first with the last argument false and then, if that
// finds nothing, with true. The paragraph found gives either its text or, with the switches, its
// number and position.
std::optional<WordFieldValue> StyleReference(const WordFieldInstruction& ins, WordFieldContext& ctx) {
  const std::optional<std::string> first = First(ins);
  if (!first || !ctx.StyleParagraph || !ctx.CurrentBlock) return std::nullopt;
  std::string style = *first;
  // A bare digit stands for a heading level: 3 looks for "heading 3", while 10 remains a style
  // name.
  if (const std::optional<std::int32_t> level = field_text::ParseInt32(style); level && *level >= 1 && *level <= 9) {
    style = "heading " + std::to_string(*level);
  }
  std::optional<WordStyledParagraph> found = ctx.StyleParagraph(style, *ctx.CurrentBlock, false);
  bool complete = true;
  if (!found) {
    found = ctx.StyleParagraph(style, *ctx.CurrentBlock, true);
    // Completeness matters only for the second search, because a hit in the first one already
    // settles the result.
    complete = ctx.ReadsCompleteIndex();
  }
  if (found) {
    if (ins.Has("\\n") || ins.Has("\\r") || ins.Has("\\w") || ins.Has("\\p")) {
      return NumberAndPosition(ins, found->Block, ctx);
    }
    return WordFieldValue::OfText(found->Text);
  }
  // Names the style as the field wrote it, so a field with 3 reports "3" and not "heading 3".
  if (complete) return WordFieldValue::OfText(WordFieldEvaluator::StyleNotFound(*first));
  return std::nullopt;
}

// One side of a comparison. The text is the token as written, even when the number came from
// evaluating it.
struct Operand {
  std::optional<Decimal> number;
  std::string text;
};

// Text that reads as a number is one even in quotes. Other quoted text stays text; unquoted text
// is evaluated as an expression and adds a number only if the result is numeric.
Operand OperandOf(const WordFieldToken& token, WordFieldContext& ctx) {
  Operand o{ReadDecimal(token.Text, false), token.Text};
  if (o.number || token.IsQuoted) return o;
  const WordFieldValue value = WordFieldExpression::Evaluate(token.Text, ctx);
  if (value.IsNumber) o.number = value.Number;
  return o;
}

// Compares as numbers only if both sides have one: 10 is greater than 9 as a number, but "10"
// sorts before "9" as text. An unknown operator gives none, and the whole IF or COMPARE then has
// no value.
std::optional<bool> Compare(const WordFieldToken& left, std::string_view op, const WordFieldToken& right,
                            WordFieldContext& ctx) {
  const Operand l = OperandOf(left, ctx), r = OperandOf(right, ctx);
  int c = 0;
  if (l.number && r.number) {
    c = Decimal::Compare(*l.number, *r.number);
    if (op == "=") return c == 0;
    if (op == "<>") return c != 0;
  } else {
    // Only the right side is a pattern; * and ? on the left are ordinary characters. The ordering
    // operators below know no wildcards and compare bytes.
    if (op == "=") return WordFieldEvaluator::WildcardMatch(l.text, r.text);
    if (op == "<>") return !WordFieldEvaluator::WildcardMatch(l.text, r.text);
    c = l.text.compare(r.text);
  }
  if (op == "<") return c < 0;
  if (op == "<=") return c <= 0;
  if (op == ">") return c > 0;
  if (op == ">=") return c >= 0;
  return std::nullopt;
}

// IF and COMPARE read the plain tokens: a switch's argument such as the MERGEFORMAT of \* is no branch.
std::optional<bool> Condition(const std::vector<WordFieldToken>& tokens, WordFieldContext& ctx) {
  // Left side, operator and right side; with fewer there is no condition to judge.
  if (tokens.size() < 3) return std::nullopt;
  return Compare(tokens[0], tokens[1].Text, tokens[2], ctx);
}

// A single unquoted number from 1 to 65535 is a character code: 65 gives "A", while a quoted "65"
// stays the two digits. Everything else is text.
std::optional<WordFieldValue> Quote(const WordFieldInstruction& ins) {
  const std::vector<WordFieldToken> tokens = ins.PlainTokens();
  if (tokens.empty()) return std::nullopt;
  if (tokens.size() == 1 && !tokens[0].IsQuoted) {
    if (const std::optional<std::int32_t> code = field_text::ParseInt32(tokens[0].Text);
        code && *code >= 1 && *code <= 65535) {
      std::string c;
      field_text::AppendCodePoint(c, static_cast<char32_t>(*code));  // a lone surrogate becomes U+FFFD
      return WordFieldValue::OfText(std::move(c));
    }
  }
  // The leading tokens up to the first switch.
  std::string text;
  for (const WordFieldToken& t : ins.Tokens()) {
    if (t.IsSwitch) break;
    // Joined without a separator, so "a" "b" reads "ab"; spaces show only where a token contains
    // them.
    text += t.Text;
  }
  return WordFieldValue::OfText(std::move(text));
}

// Declared ahead because Info and ValueAt call each other; depth counts the rounds and starts at 0
// in Value.
std::optional<WordFieldValue> ValueAt(const WordFieldInstruction& ins, WordFieldContext& ctx, int depth);

// Shows the value of the field named by its arguments: it writes them back into an instruction
// text, parses that and evaluates it one level deeper. Nothing after INFO, or a depth of 8, gives
// none.
std::optional<WordFieldValue> Info(const WordFieldInstruction& ins, WordFieldContext& ctx, int depth) {
  const std::vector<std::string>& args = ins.Arguments();
  std::size_t k = 0;
  while (k < args.size() && EqualsIgnoreCase(args[k], "INFO")) ++k;  // INFO INFO AUTHOR is INFO AUTHOR
  if (k >= args.size() || depth >= kMaxInfoDepth) return std::nullopt;
  std::string text;
  for (std::size_t i = k; i < args.size(); ++i) {
    if (i > k) text += ' ';
    // An argument with a space needs its quotes back, or parsing would split it in two.
    if (args[i].find(' ') != std::string::npos) {
      text += '"' + args[i] + '"';
    } else {
      text += args[i];
    }
  }
  return ValueAt(WordFieldInstruction::Parse(text), ctx, depth + 1);
}

// Finds the unformatted value by code; none means there is nothing to show. Several branches
// require an argument and are passed over without one, so a lone REF ends up at the bookmark
// lookup at the bottom. A new code must return before that point if a bookmark of the same name
// should not answer for it.
std::optional<WordFieldValue> ValueAt(const WordFieldInstruction& ins, WordFieldContext& ctx, int depth) {
  const std::string& code = ins.Code();
  const std::optional<std::string> first = First(ins);
  // Dereferenced for every code, so the context must have a culture even when no date is involved.
  const WordFieldCulture& culture = *ctx.Culture;
  if (code == "=") return WordFieldExpression::Evaluate(ins.FormulaExpression(), ctx);
  if (code == "IF") {
    const std::vector<WordFieldToken> tokens = ins.PlainTokens();
    const std::optional<bool> holds = Condition(tokens, ctx);
    if (!holds) return std::nullopt;
    // Tokens 0 to 2 are the condition, 3 is the text if it holds and 4 the text if not. A missing
    // branch is empty text, not a missing value.
    const std::size_t branch = *holds ? 3 : 4;
    return WordFieldValue::OfText(branch < tokens.size() ? tokens[branch].Text : std::string());
  }
  if (code == "COMPARE") {
    const std::optional<bool> holds = Condition(ins.PlainTokens(), ctx);
    if (!holds) return std::nullopt;
    return WordFieldValue::OfNumber(Decimal::FromInt64(*holds ? 1 : 0));
  }
  if (code == "REF" && first) return Reference(ins, *first, ctx);
  if (code == "STYLEREF") return StyleReference(ins, ctx);
  if (In(kPropertyCodes, code)) {
    if (first) return WordFieldValue::OfText(*first);
    if (std::optional<std::string> p = ctx.DocumentProperty ? ctx.DocumentProperty(code) : std::nullopt) {
      return WordFieldValue::OfText(std::move(*p));
    }
    return std::nullopt;
  }
  if (code == "DOCPROPERTY" && first) {
    if (!ctx.DocumentProperty) return std::nullopt;
    // The upper-case name is tried first, in the form the property codes above use, and then the
    // name as written.
    std::optional<std::string> p = ctx.DocumentProperty(field_text::ToUpperInvariant(*first));
    if (!p) p = ctx.DocumentProperty(*first);
    if (p) return WordFieldValue::OfText(std::move(*p));
    return std::nullopt;
  }
  if (code == "DOCVARIABLE" && first) {
    if (std::optional<std::string> v = ctx.DocumentVariable ? ctx.DocumentVariable(*first) : std::nullopt) {
      return WordFieldValue::OfText(std::move(*v));
    }
    return std::nullopt;
  }
  if (In(kNumberPropertyCodes, code)) {
    const std::optional<std::string> p = ctx.DocumentProperty ? ctx.DocumentProperty(code) : std::nullopt;
    // A property that does not read as a number yields none instead of its text.
    if (const std::optional<Decimal> n = p ? ReadDecimal(*p, false) : std::nullopt) return WordFieldValue::OfNumber(*n);
    return std::nullopt;
  }
  if (In(kDateCodes, code)) {
    if (const std::optional<WordDateTime> d = ctx.DocumentDate ? ctx.DocumentDate(code) : std::nullopt) {
      // The picture travels with the date as culture patterns turned into Word's notation: short
      // date, space, long time.
      return WordFieldValue::OfDate(*d, WordFieldEvaluator::WordPicture(culture.ShortDatePattern) + " " +
                                            WordFieldEvaluator::WordPicture(culture.LongTimePattern));
    }
    return std::nullopt;
  }
  if (code == "DATE" || code == "TIME") {
    // A time set in the context wins over the clock, which keeps results repeatable.
    const WordDateTime now = ctx.Now.value_or(WordDateTime::LocalNow());
    return WordFieldValue::OfDate(
        now, WordFieldEvaluator::WordPicture(code == "DATE" ? culture.ShortDatePattern : culture.ShortTimePattern));
  }
  if (code == "FILENAME") {
    const std::optional<std::string>& name = ins.Has("\\p") ? ctx.FilePath : ctx.FileName;
    if (name) return WordFieldValue::OfText(*name);
    return std::nullopt;
  }
  if (code == "FILESIZE") {
    if (!ctx.FileSize) return std::nullopt;
    Decimal size = Decimal::FromInt64(*ctx.FileSize);
    // \m takes precedence over \k.
    const std::int64_t unit = ins.Has("\\m") ? 1048576 : ins.Has("\\k") ? 1024 : 1;
    // Rounds halves up: 1536 bytes with \k are 1.5 and show as 2. The quotient is used unchecked,
    // since the divisor here is 1024 or 1048576 and cannot be zero.
    if (unit > 1) size = Decimal::Divide(size, Decimal::FromInt64(unit))->RoundAwayFromZero(0);
    return WordFieldValue::OfNumber(size);
  }
  if (code == "MERGEFIELD" && first) return WordFieldValue::OfText("\u00AB" + *first + "\u00BB");
  // Returns here so that the bookmark lookup below is not tried for them.
  if (code == "MERGESEQ" || code == "MERGEREC") return std::nullopt;
  if (code == "QUOTE") return Quote(ins);
  if (code == "INFO") return Info(ins, ctx, depth);
  // A bare bookmark name as the whole instruction shows the bookmark's text.
  if (ins.Arguments().empty() && ctx.BookmarkText) {
    // Works on code points so that white space beyond ASCII also ends the name.
    const std::u32string trimmed = field_text::ToCodePoints(field_text::Trim(ins.Text()));
    std::size_t end = 0;
    while (end < trimmed.size() && !field_text::IsWhiteSpace(trimmed[end])) ++end;
    if (std::optional<std::string> text = ctx.BookmarkText(field_text::FromCodePoints(trimmed.substr(0, end)))) {
      return WordFieldValue::OfText(std::move(*text));
    }
    // The answer is not used: the value is none either way. The question is put only for words
    // that are no field code and so may name a bookmark.
    if (!WordFieldEvaluator::IsKnownCode(code)) ctx.ReadsCompleteIndex();
  }
  return std::nullopt;
}

// Sets markup only, leaving the text and the search flag at their defaults.
WordFieldOutput HtmlOutput(std::string html) {
  WordFieldOutput out;
  out.Html = std::move(html);
  return out;
}

// Reads the character code, picks the character and font, and writes a styled span. An unreadable
// code or one outside Unicode gives empty output.
WordFieldOutput Symbol(const WordFieldInstruction& ins) {
  const std::optional<std::string> first = First(ins);
  if (!first) return WordFieldOutput::Empty();
  // -1 marks an unreadable code and also stops the digit loop.
  std::int64_t code = -1;
  // At least one digit must follow the prefix. For 0x41 the loop computes 4 * 16 + 1 = 65.
  if (first->size() > 2 && (*first)[0] == '0' && ((*first)[1] == 'x' || (*first)[1] == 'X')) {
    code = 0;
    for (std::size_t i = 2; i < first->size() && code >= 0; ++i) {
      const char c = (*first)[i];
      const int digit = c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1;
      // The limit is checked before multiplying, so even a very long digit string cannot overflow
      // the 64-bit value.
      code = digit < 0 || code > 0x10FFFF ? -1 : code * 16 + digit;
    }
  } else if (const std::optional<std::int32_t> n = field_text::ParseInt32(*first)) {
    code = *n;
  }
  if (code < 1 || code > 0x10FFFF) return WordFieldOutput::Empty();
  std::string font = ins.SwitchArgument("\\f").value_or(std::string());
  // Symbol fonts keep their characters in the private use range from U+F000, so code 0xB7 becomes
  // 0xF0B7. This must come before the mapping below, which receives the shifted code.
  if (code < 256 && !font.empty() && WordFieldEvaluator::IsSymbolFont(font)) code += 0xF000;
  // A symbol font's character as the Unicode character it draws, in the text's own font.
  if (const std::optional<char32_t> mapped = WordSymbolFonts::ToUnicode(font, static_cast<char32_t>(code))) {
    code = *mapped;
    font.clear();
  }
  std::string character;
  field_text::AppendCodePoint(character, static_cast<char32_t>(code));  // a surrogate becomes U+FFFD
  std::string style;
  if (!font.empty()) style = "font-family:'" + WordHtmlText::CssFontName(font) + "'";
  if (const std::optional<std::string> size = ins.SwitchArgument("\\s")) {
    if (const std::optional<Decimal> points = ReadDecimal(*size, true)) {
      if (!style.empty()) style += ';';
      style += "font-size:" + field_text::ShortestNumber(points->ToDouble()) + "pt";
    }
  }
  WordFieldOutput out;
  std::string html = "<span";
  // CssFontName leaves nothing that could end the attribute.
  if (!style.empty()) html += " style=\"" + style + "\"";
  html += ">" + Encode(character) + "</span>";
  out.Html = std::move(html);
  // Characters still in the private range mean something only in their font, so they get markup
  // but no text.
  if (code < 0xF000 || code > 0xF0FF) out.Text = std::move(character);
  out.IsSearchable = true;
  return out;
}

// Zero stands for a missing or unreadable switch, which lets Advance subtract opposite directions
// without checking.
double NumberSwitch(const WordFieldInstruction& ins, std::string_view name) {
  const std::optional<std::string> text = ins.SwitchArgument(name);
  const std::optional<Decimal> n = text ? ReadDecimal(*text, true) : std::nullopt;
  return n ? n->ToDouble() : 0.0;
}

WordFieldOutput Advance(const WordFieldInstruction& ins) {
  WordFieldOutput out;
  out.BaselineShiftPt = NumberSwitch(ins, "\\u") - NumberSwitch(ins, "\\d");
  const double d = NumberSwitch(ins, "\\r") - NumberSwitch(ins, "\\l");
  if (d != 0) {
    // An empty box of no width whose margin moves what follows; a negative margin, from \l, pulls
    // it back.
    out.Html = "<span class=\"field-advance\" style=\"display:inline-block;width:0;margin-inline-start:" +
               field_text::ShortestNumber(d) + "pt\"></span>";
  }
  return out;
}

// Bars start 3 units apart. Tall ones fill the height of 10; short ones cover 6 to 10, so all end
// on the same lower edge.
std::string Rect(std::size_t i, bool tall) {
  return "<rect x=\"" + std::to_string(3 * i) + "\" y=\"" + (tall ? "0" : "6") + "\" width=\"1.4\" height=\"" +
         (tall ? "10" : "4") + "\" fill=\"currentColor\"/>";
}

// With a non-blank \f it draws the FIM pattern of that letter, otherwise a postal code's digits as
// tall and short bars. Unknown letters and too few digits give empty output.
WordFieldOutput Barcode(const WordFieldInstruction& ins, WordFieldContext& ctx) {
  const std::optional<std::string> fim = ins.SwitchArgument("\\f");
  if (fim && !field_text::Trim(*fim).empty()) {
    const std::string letter = field_text::ToUpperInvariant(field_text::Trim(*fim));
    static constexpr std::pair<std::string_view, std::string_view> kPatterns[] = {
        {"A", "110010011"}, {"B", "101101101"}, {"C", "110101011"}, {"D", "111010111"}, {"E", "101000101"}};
    for (const auto& [name, pattern] : kPatterns) {
      if (letter != name) continue;
      std::string html = "<svg class=\"field-barcode field-fim\" role=\"img\" aria-label=\"FIM " + letter +
                         "\" viewBox=\"0 0 27 10\" style=\"height:1.2em;width:2.7em;vertical-align:baseline\">";
      for (std::size_t i = 0; i < pattern.size(); ++i) {
        // A 0 draws nothing, but its place still counts: nine places of 3 units make the 27 of the
        // viewBox.
        if (pattern[i] == '1') html += Rect(i, true);
      }
      return HtmlOutput(html + "</svg>");
    }
    return WordFieldOutput::Empty();
  }
  const std::optional<std::string> first = First(ins);
  if (!first) return WordFieldOutput::Empty();
  std::string source = *first;
  // With \b the argument is a bookmark's name and the digits come from its text; a failed lookup
  // leaves no digits and so no bars.
  if (ins.Has("\\b")) source = (ctx.BookmarkText ? ctx.BookmarkText(*first) : std::nullopt).value_or(std::string());
  std::string digits;
  for (char c : source) {
    if (c >= '0' && c <= '9') digits += c;
  }
  // Only 5, 9 or 11 digits are encoded, taken from the end, so that numbers earlier in the address
  // drop out: "Suite 12, 90210" has seven digits and keeps 90210.
  std::size_t keep = digits.size() >= 11 ? 11 : digits.size() >= 9 ? 9 : digits.size() >= 5 ? 5 : 0;
  if (keep == 0) return WordFieldOutput::Empty();
  digits = digits.substr(digits.size() - keep);
  int sum = 0;
  for (char c : digits) sum += c - '0';
  // The check digit brings the sum to a multiple of ten: 90210 adds up to 12, so 8 is appended.
  // The outer remainder turns 10 into 0 when the sum already is one.
  digits += static_cast<char>('0' + (10 - sum % 10) % 10);
  // Indexed by the digit: five bars each, two of them tall.
  static constexpr std::string_view kCodes[] = {"11000", "00011", "00101", "00110", "01001",
                                                "01010", "01100", "10001", "10010", "10100"};
  // A tall bar frames the code at either end.
  std::string bars = "1";
  for (char c : digits) bars += kCodes[c - '0'];
  bars += '1';
  const std::size_t n = bars.size();
  // 0.3 em per bar, written exactly.
  const std::string width = std::to_string(3 * n / 10) + (3 * n % 10 != 0 ? "." + std::to_string(3 * n % 10) : "");
  std::string html = "<svg class=\"field-barcode\" role=\"img\" aria-label=\"" + Encode(digits) + "\" viewBox=\"0 0 " +
                     std::to_string(3 * n) + " 10\" style=\"height:0.9em;width:" + width +
                     "em;vertical-align:baseline\">";
  for (std::size_t i = 0; i < n; ++i) html += Rect(i, bars[i] == '1');
  return HtmlOutput(html + "</svg>");
}

// Shows the note's mark, with \p followed by above or below. If the position cannot be found, the
// mark stands alone.
WordFieldOutput NoteReference(const WordFieldInstruction& ins, WordFieldContext& ctx) {
  const std::optional<std::string> first = First(ins);
  if (!first || !ctx.NoteReferenceText) return WordFieldOutput::Empty();
  const std::optional<std::string> mark = ctx.NoteReferenceText(*first);
  if (!mark) {
    if (ctx.ReadsCompleteIndex()) return WordFieldEvaluator::Text(std::string(WordFieldEvaluator::kReferenceNotFound));
    return WordFieldOutput::Empty();
  }
  std::string rest;
  if (ins.Has("\\p") && ctx.BookmarkBlock) {
    if (const std::optional<std::int32_t> block = ctx.BookmarkBlock(*first)) {
      if (const std::optional<std::string> position = Position(*block, ctx)) rest = " " + *position;
    }
  }
  WordFieldOutput out;
  out.Text = *mark + rest;
  out.IsSearchable = true;
  // The markup repeats the text, with only the mark inside the styled span.
  if (ins.Has("\\f")) out.Html = "<span class=\"note-reference\">" + Encode(*mark) + "</span>" + Encode(rest);
  return out;
}

// Returns what follows the first "eq" in any case. The equation is cut from the raw text because
// its parentheses and backslashes are syntax that WordFieldEquation reads itself. Text without
// "eq" gives an empty equation.
std::string EquationCode(std::string_view raw) {
  for (std::size_t i = 0; i + 1 < raw.size(); ++i) {
    if ((raw[i] | 0x20) == 'e' && (raw[i + 1] | 0x20) == 'q') return std::string(raw.substr(i + 2));
  }
  return {};
}

}  // namespace

WordFieldDisplay WordFieldEvaluator::DisplayOf(std::string_view code) {
  const std::string upper = field_text::ToUpperInvariant(code);
  if (In(kPagePlaceholders, upper)) return WordFieldDisplay::PagePlaceholder;
  if (In(kHidden, upper)) return WordFieldDisplay::Hidden;
  return WordFieldDisplay::Normal;
}

bool WordFieldEvaluator::IsDrawnFromCode(std::string_view code) {
  return In(kDrawnFromCode, field_text::ToUpperInvariant(code));
}

bool WordFieldEvaluator::IsCounted(std::string_view code) { return In(kCounted, field_text::ToUpperInvariant(code)); }

bool WordFieldEvaluator::IsKnownCode(std::string_view code) {
  return In(kKnownCodes, field_text::ToUpperInvariant(code));
}

// Calls the counters' advance methods, so it belongs once per counted field, in document order;
// the result is then passed to Compute as count. Other codes give none and leave the counters
// alone.
std::optional<std::int32_t> WordFieldEvaluator::Count(const WordFieldInstruction& ins,
                                                      WordFieldSequenceCounters& counters) {
  const std::string& code = ins.Code();
  if (code == "SEQ") return counters.Advance(ins);
  if (code == "AUTONUM" || code == "AUTONUMLGL" || code == "AUTONUMOUT") return counters.AdvanceAutoNumber();
  if (code == "LISTNUM") {
    const std::optional<std::string> s = ins.SwitchArgument("\\s");
    return counters.AdvanceListNumber(LevelOf(ins), s ? field_text::ParseInt32(*s) : std::nullopt);
  }
  return std::nullopt;
}

std::string WordFieldEvaluator::PlaceholderHtml(const WordFieldInstruction& instruction) {
  return "<span class=\"field-page-placeholder\" title=\"" + Encode(instruction.Code()) + "\">#</span>";
}

// Absent and empty text both become the empty output, so no caller has to check for an empty
// result.
WordFieldOutput WordFieldEvaluator::Text(std::optional<std::string> text) {
  if (!text || text->empty()) return WordFieldOutput::Empty();
  WordFieldOutput out;
  out.Text = std::move(text);
  out.IsSearchable = true;
  return out;
}

std::optional<WordFieldValue> WordFieldEvaluator::Value(const WordFieldInstruction& instruction,
                                                        WordFieldContext& context) {
  return ValueAt(instruction, context, 0);
}

// The display class is settled first, then the code. A counted code needs the count obtained from
// Count, and form may be null: a text field or drop-down is then empty and a check box unchecked.
WordFieldOutput WordFieldEvaluator::Compute(const WordFieldInstruction& ins, WordFieldContext& ctx,
                                            std::optional<std::int32_t> count, const WordFormFieldState* form) {
  switch (DisplayOf(ins.Code())) {
    case WordFieldDisplay::PagePlaceholder: return HtmlOutput(PlaceholderHtml(ins));
    case WordFieldDisplay::Hidden: return WordFieldOutput::Empty();
    case WordFieldDisplay::Normal: break;
  }
  const std::string& code = ins.Code();
  if (code == "EQ") return HtmlOutput(WordFieldEquation::ToHtml(EquationCode(ins.Text())));
  if (code == "TOA") return TableOfAuthorities(ins, ctx);
  if (code == "TOC") return TableOfContents(ins, ctx);
  if (code == "INDEX") return BuiltIndex(ins, ctx);
  if (code == "SYMBOL") return Symbol(ins);
  if (code == "ADVANCE") return Advance(ins);
  if (code == "BARCODE") return Barcode(ins, ctx);
  if (code == "NOTEREF") return NoteReference(ins, ctx);
  if (code == "FORMTEXT") return Text(form ? form->Text : std::nullopt);
  if (code == "GOTOBUTTON") return Text(ins.Arguments().size() >= 2 ? ins.Arguments()[1] : std::string());
  // Skips two words, the code and the macro's name; the rest is the button's text.
  if (code == "MACROBUTTON") return Text(ButtonText(ins.Text(), 2, true));
  if (code == "FORMDROPDOWN") {
    if (!form || form->Entries.empty()) return WordFieldOutput::Empty();
    // The last valid index, capped to fit 32 bits. A selection outside the list shows the nearest
    // entry; the emptiness check above keeps the size from wrapping below zero.
    const auto last = static_cast<std::int32_t>(std::min<std::size_t>(form->Entries.size() - 1, INT32_MAX));
    return Text(form->Entries[static_cast<std::size_t>(std::clamp(form->Selected, 0, last))]);
  }
  if (code == "FORMCHECKBOX") {
    const bool checked = form && form->IsChecked;
    return HtmlOutput(std::string("<span class=\"form-checkbox\" role=\"img\" aria-label=\"") +
                      (checked ? "checked\">\u2612" : "unchecked\">\u2610") + "</span>");
  }
  if (!IsCounted(code)) {
    if (const std::optional<WordFieldValue> value = Value(ins, ctx)) return Text(WordFieldFormat::Apply(ins, *value, ctx));
    return WordFieldOutput::Empty();
  }
  if (!count) return WordFieldOutput::Empty();
  if (code == "SEQ") {
    // Hidden only here, after the number was taken, so later fields of the sequence still count
    // this one.
    if (ins.Has("\\h")) return WordFieldOutput::Empty();
    return Text(WordFieldFormat::Apply(ins, WordFieldValue::OfNumber(Decimal::FromInt64(*count)), ctx));
  }
  if (code == "LISTNUM") return Text(ListNumberLabel(ins, *count));
  // The automatic numbers end in the \s separator, or in a period without one: 3 reads "3.".
  const std::optional<std::string> separator = ins.SwitchArgument("\\s");
  return Text(std::to_string(*count) + (separator && !separator->empty() ? *separator : std::string(".")));
}

// Matches the whole text, with ? for one character and * for any run, also an empty one. It works
// on code points, so ? takes a full character and not a byte, and it respects case.
bool WordFieldEvaluator::WildcardMatch(std::string_view text_utf8, std::string_view pattern_utf8) {
  const std::u32string text = field_text::ToCodePoints(text_utf8), pattern = field_text::ToCodePoints(pattern_utf8);
  std::size_t t = 0, p = 0, star = std::u32string::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == text[t])) {
      ++t;
      ++p;
    } else if (p < pattern.size() && pattern[p] == U'*') {
      star = p++;
      resume = t;
    } else if (star != std::u32string::npos) {
      // On a mismatch the last * takes one more character and matching resumes behind it. For
      // "abcbd" against "a*bd" the first b fails at c, so the star grows to "bc" and "bd" then
      // matches. Going back to earlier stars is not needed.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  return p == pattern.size();
}

// Skips the given number of words and returns the rest. Text opening with a quote ends at the next
// quote, without either; if that quote never closes, the rest is returned with it.
std::string WordFieldEvaluator::ButtonText(std::string_view text, int words, bool trimStart) {
  const std::u32string cps = field_text::ToCodePoints(text);
  std::size_t i = 0;
  auto skip_white = [&] {
    while (i < cps.size() && field_text::IsWhiteSpace(cps[i])) ++i;
  };
  for (int w = 0; w < words; ++w) {
    skip_white();
    while (i < cps.size() && !field_text::IsWhiteSpace(cps[i])) ++i;
  }
  skip_white();
  std::u32string_view rest = std::u32string_view(cps).substr(i);
  if (!rest.empty() && rest[0] == U'"') {
    const std::size_t close = rest.find(U'"', 1);
    if (close != std::u32string_view::npos) return field_text::FromCodePoints(rest.substr(1, close - 1));
  }
  std::string out = field_text::FromCodePoints(rest);
  return trimStart ? std::string(field_text::TrimStart(out)) : out;
}

// Formats a list number by list name and level. Without a name, or with one not handled above the
// last switch, that switch applies. The case of the format name sets the case of the result: at
// level 2 the number 3 gives "C." for OutlineDefault and "c)" by default.
std::string WordFieldEvaluator::ListNumberLabel(const WordFieldInstruction& ins, std::int32_t number) {
  const std::optional<std::string> first = First(ins);
  const std::string name = first ? *first : std::string("NumberDefault");
  const std::int32_t level = LevelOf(ins);
  const Decimal n = Decimal::FromInt64(number);
  auto format = [&](std::string_view f) { return WordFieldFormat::NumberFormat(n, f).value_or(std::string()); };
  const std::string decimal = std::to_string(number);
  if (EqualsIgnoreCase(name, "LegalDefault")) return decimal + ".";
  if (EqualsIgnoreCase(name, "OutlineDefault")) {
    switch (level) {
      case 1: return format("ROMAN") + ".";
      case 2: return format("ALPHABETIC") + ".";
      case 3: return decimal + ".";
      case 4: return format("alphabetic") + ")";
      case 5: return "(" + decimal + ")";
      case 6: return "(" + format("alphabetic") + ")";
      case 7: return "(" + format("roman") + ")";
      case 8: return "(" + format("alphabetic") + ")";
      // Stands for level 9, as LevelOf allows no other value here.
      default: return "(" + format("roman") + ")";
    }
  }
  switch (level) {
    case 1: return decimal + ")";
    case 2: return format("alphabetic") + ")";
    case 3: return format("roman") + ")";
    case 4: return "(" + decimal + ")";
    case 5: return "(" + format("alphabetic") + ")";
    case 6: return "(" + format("roman") + ")";
    case 7: return decimal + ".";
    case 8: return format("alphabetic") + ".";
    default: return format("roman") + ".";
  }
}

// Prefixes are compared so that numbered variants such as Wingdings 2 count too.
bool WordFieldEvaluator::IsSymbolFont(std::string_view font) {
  return EqualsIgnoreCase(font, "Symbol") || field_text::StartsWithIgnoreCase(font, "wingdings") ||
         field_text::StartsWithIgnoreCase(font, "webdings");
}

std::string WordFieldEvaluator::StyleNotFound(std::string_view style) {
  return "שגיאה! השתמש בכרטיסיה בית כדי להחיל " + std::string(style) + " על הטקסט שברצונך שיופיע כאן.";
}

// Rewrites a culture's time pattern for Word: "h:mm tt" becomes "h:mm AM/PM".
std::string WordFieldEvaluator::WordPicture(std::string_view pattern) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == 't') {
      // Takes the second t along, so that a pair gives one marker and not two.
      if (i + 1 < pattern.size() && pattern[i + 1] == 't') ++i;
      out += "AM/PM";
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace orv::viewer
