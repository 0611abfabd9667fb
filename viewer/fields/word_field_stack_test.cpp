/*
 * Drives WordFieldStack the way a reader does: scripted steps open fields, feed instruction text,
 * route result text, then separate and end the fields, and each answer is compared with an
 * expected string. Play runs a script on a stack the caller owns, so a stack can be set up,
 * restored from saved text, played on and inspected afterwards. Most stacks read a small JSON
 * document with two bookmarks. Links and counting are off unless a test sets a resolver or a
 * counter set.
 */
#include "viewer/fields/word_field_stack.h"

#include <gtest/gtest.h>

#include "viewer/fields/word_field_json_context.h"

namespace orv::viewer {
namespace {

// One step of a reader driving the stack, with what it must answer. Outputs are written as "" (empty), the text,
// or "html:" and the markup.
struct Step {
  // Instruction appends straight to the innermost field, while Text goes through Route, which
  // first decides where the run belongs and may append it to an instruction itself.
  enum Kind { Begin, BeginDirty, BeginLocked, BeginPrivate, Instruction, Text, Separate, End };
  // Not explicit, and with defaults, so that scripts can be written as nested brace lists such as
  // {Step::Begin}. A Text step must give its route, because the empty default matches no route
  // name.
  Step(Kind k, std::string a = {}, std::string e = {}) : kind(k), arg(std::move(a)), expect(std::move(e)) {}
  Kind kind;
  std::string arg;     // instruction or result text; for Separate and End the expected output
  std::string expect;  // for Text the route: "show", "instruction", "hidden"
};

// Text wins over markup, so an output that carries both is compared by its text alone.
std::string Describe(const WordFieldOutput& out) {
  if (out.IsEmpty()) return "";
  return out.Text ? *out.Text : "html:" + out.Html.value_or("");
}

// There is no default case, so a compiler can warn when a route is added; the "?" is reached only
// by a value outside the enumerators.
std::string RouteName(WordFieldRoute route) {
  switch (route) {
    case WordFieldRoute::Show: return "show";
    case WordFieldRoute::Instruction: return "instruction";
    case WordFieldRoute::Hidden: return "hidden";
  }
  return "?";
}

// The checks are EXPECT, not ASSERT, so a failing step does not stop the ones after it. The
// message names the script and the zero-based step. Fields still open at the end are left on the
// stack for the caller to inspect.
void Play(WordFieldStack& stack, const std::vector<Step>& steps, const std::string& name) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    const std::string where = name + " step " + std::to_string(i);
    switch (s.kind) {
      case Step::Begin: stack.Begin(false, false, std::nullopt); break;
      case Step::BeginDirty: stack.Begin(true, false, std::nullopt); break;
      case Step::BeginLocked: stack.Begin(false, true, std::nullopt); break;
      case Step::BeginPrivate:
        stack.Begin(false, false, std::nullopt);
        // Begin has no parameter for this flag, so it is set on the field just opened, before any
        // later step can separate it.
        stack.Innermost()->PrivateResult = true;
        break;
      case Step::Instruction: stack.AppendInstruction(s.arg); break;
      case Step::Text: EXPECT_EQ(RouteName(stack.Route(s.arg)), s.expect) << where; break;
      case Step::Separate: EXPECT_EQ(Describe(stack.Separate()), s.arg) << where; break;
      case Step::End: {
        const auto [out, link] = stack.End();
        EXPECT_EQ(Describe(out), s.arg) << where;
        EXPECT_EQ(link, std::nullopt) << where;  // no resolver here
        break;
      }
    }
  }
}

// The "html:" prefix comes from Describe and appears only when the output has no text, so a PAGE
// output matches only with its Text unset.
const std::string kPage = "html:<span class=\"field-page-placeholder\" title=\"PAGE\">#</span>";

// "fresh" differs from the "stale" that scripts use as stored text, which tells a computed result
// from a stored one; "five" gives the IF scripts a value to compare.
std::shared_ptr<WordFieldContext> Document() {
  return WordFieldJsonContext::Parse(R"({"bookmarks": {"bm": "fresh", "five": "5"}})");
}

// A text expected at Separate is a computed output that replaces the stored result after it; one
// expected at End belongs to a field without separator. In the nested scripts the inner result
// completes the outer instruction: "IF " + "5" + " = 5 yes no" compares 5 with 5 and gives "yes",
// and with " = 4 yes no" it gives "no".
TEST(WordFieldStackTest, StoredResultsComputedResultsAndRoutes) {
  struct Script {
    std::string name;
    std::vector<Step> steps;
  } scripts[] = {
      {"a REF with a stored result shows it",
       {{Step::Begin}, {Step::Instruction, "REF bm"}, {Step::Separate, ""}, {Step::Text, "stale", "show"},
        {Step::End, ""}}},
      {"a REF without separator is computed at its end",
       {{Step::Begin}, {Step::Instruction, " REF "}, {Step::Instruction, "bm"}, {Step::End, "fresh"}}},
      {"a dirty REF is recomputed and hides its stored result",
       {{Step::BeginDirty}, {Step::Instruction, "REF bm"}, {Step::Separate, "fresh"}, {Step::Text, "stale", "hidden"},
        {Step::End, ""}}},
      {"a locked dirty REF keeps its stored result",
       {{Step::BeginLocked}, {Step::Instruction, "REF bm"}, {Step::Separate, ""}, {Step::Text, "stale", "show"},
        {Step::End, ""}}},
      {"a locked PAGE is the placeholder",
       {{Step::BeginLocked}, {Step::Instruction, "PAGE"}, {Step::Separate, kPage}, {Step::Text, "3", "hidden"},
        {Step::End, ""}}},
      {"an XE hides its stored result",
       {{Step::Begin}, {Step::Instruction, "XE \"Fruit\""}, {Step::Separate, ""}, {Step::Text, "Fruit", "hidden"},
        {Step::End, ""}}},
      {"a SYMBOL with a stored result keeps it when it draws nothing",
       {{Step::Begin}, {Step::Instruction, "SYMBOL"}, {Step::Separate, ""}, {Step::Text, "*", "show"},
        {Step::End, ""}}},
      {"an AUTONUM without counting draws nothing and hides its stored result",
       {{Step::Begin}, {Step::Instruction, "AUTONUM"}, {Step::Separate, ""}, {Step::Text, "1.", "hidden"},
        {Step::End, ""}}},
      {"a private result hides the stored one",
       {{Step::BeginPrivate}, {Step::Instruction, "REF bm"}, {Step::Separate, ""}, {Step::Text, "secret", "hidden"},
        {Step::End, ""}}},
      {"a field inside an IF instruction gives its stored result to it",
       {{Step::Begin}, {Step::Instruction, "IF "}, {Step::Begin}, {Step::Instruction, "REF five"},
        {Step::Separate, ""}, {Step::Text, "5", "instruction"}, {Step::End, ""}, {Step::Instruction, " = 5 yes no"},
        {Step::End, "yes"}}},
      {"a field inside an IF instruction without separator gives its computed text",
       {{Step::Begin}, {Step::Instruction, "IF "}, {Step::Begin}, {Step::Instruction, "REF five"}, {Step::End, ""},
        {Step::Instruction, " = 4 yes no"}, {Step::End, "no"}}},
      {"an IF with a stored result shows it",
       {{Step::Begin}, {Step::Instruction, "IF 1 = 2 yes no"}, {Step::Separate, ""}, {Step::Text, "yes", "show"},
        {Step::End, ""}}},
      {"text outside any field shows; a stray end and separator change nothing",
       {{Step::Text, "plain", "show"}, {Step::End, ""}, {Step::Separate, ""}}},
      {"a second separator changes nothing",
       {{Step::Begin}, {Step::Instruction, "REF bm"}, {Step::Separate, ""}, {Step::Separate, ""},
        {Step::Text, "stale", "show"}, {Step::End, ""}}},
  };
  for (const Script& script : scripts) {
    // Each script gets its own stack, so a field one script leaves open cannot change the routes
    // of the next.
    WordFieldStack stack(Document());
    Play(stack, script.steps, script.name);
    EXPECT_TRUE(stack.Fields().empty()) << script.name;
  }
}

TEST(WordFieldStackTest, LinksComeFromTheResolver) {
  WordFieldStack stack(Document());
  stack.LinkResolver = [](std::string_view instruction) -> std::optional<std::string> {
    // Only instructions with this word get markup, so the nested REF below has no link of its own.
    if (instruction.find("HYPERLINK") == std::string_view::npos) return std::nullopt;
    return std::string("<a class=\"link\" href=\"https://example.org/\">");
  };
  const std::string a = "<a class=\"link\" href=\"https://example.org/\">";
  stack.Begin(false, false, std::nullopt);
  stack.AppendInstruction("HYPERLINK \"https://example.org/\"");
  // The link does not exist while the instruction is still being collected; it appears with the
  // separator.
  EXPECT_EQ(stack.ActiveLink(), std::nullopt);
  EXPECT_EQ(Describe(stack.Separate()), "");
  EXPECT_EQ(stack.ActiveLink(), a);
  EXPECT_EQ(stack.CurrentFieldLink(), a);
  EXPECT_EQ(stack.Route("click"), WordFieldRoute::Show);
  stack.Begin(false, false, std::nullopt);  // a nested field inside the link's result
  // The innermost field is now the REF, which has no link, while the lookup that leaves out the
  // innermost field still finds the hyperlink around it.
  EXPECT_EQ(stack.CurrentFieldLink(), std::nullopt);
  EXPECT_EQ(stack.OuterActiveLink(), a);
  EXPECT_TRUE(stack.OutputShows());
  stack.AppendInstruction("REF bm");
  // This End closes the REF, the next one the hyperlink around it.
  EXPECT_EQ(Describe(stack.End().first), "fresh");
  EXPECT_EQ(stack.End().second, std::nullopt);  // a separated field gives no link at its end

  stack.Begin(false, false, std::nullopt);
  // The resolver ignores the target, so "x" gives the same markup as the full address above.
  stack.AppendInstruction("HYPERLINK x");
  const auto [out, link] = stack.End();
  EXPECT_TRUE(out.IsEmpty());
  EXPECT_EQ(link, a);
}

TEST(WordFieldStackTest, CountingAndSavedState) {
  // The test keeps its own pointer to the set, to read and serialize it apart from the stack. The
  // first SEQ takes 1, the locked one takes 2 without an output, the one inside the IF takes
  // nothing, and the last takes 3.
  auto counters = std::make_shared<WordFieldSequenceCounters>();
  WordFieldStack stack(Document());
  stack.Counters = counters;
  Play(stack,
       {{Step::Begin}, {Step::Instruction, "SEQ Figure"}, {Step::End, "1"},
        {Step::BeginLocked}, {Step::Instruction, "SEQ Figure"}, {Step::Separate, ""}, {Step::End, ""},
        {Step::Begin}, {Step::Instruction, "IF 1 = "}, {Step::Begin}, {Step::Instruction, "SEQ Figure"},
        {Step::End, ""}, {Step::End, ""},  // inside an instruction: not counted
        {Step::Begin}, {Step::Instruction, "SEQ Figure"}, {Step::End, "3"}},
       "counting");
  EXPECT_EQ(counters->Value("Figure"), 3);  // the locked field counted too

  // "C" + counters, then a field still in its IF instruction.
  const std::string state = "C" + counters->Serialize() + "\x01" "IIF 1 = 1 ";
  WordFieldStack restored(Document());
  // The set must be there before Restore, since a stack without counters ignores the "C" part.
  restored.Counters = std::make_shared<WordFieldSequenceCounters>();
  restored.Restore(state);
  ASSERT_EQ(restored.Fields().size(), 1u);
  EXPECT_EQ(restored.Fields()[0].Instruction, "IF 1 = 1 ");
  EXPECT_FALSE(restored.Fields()[0].Separated);
  EXPECT_NE(restored.Counters, counters);
  // The lower-case name finds the same counter, so names are matched without regard to case.
  EXPECT_EQ(restored.Counters->Value("figure"), 3);
  // Collecting goes on where the saved text stopped: the instruction becomes IF 1 = 1 "yes" no,
  // which gives "yes". The next SEQ continues from the restored 3.
  Play(restored,
       {{Step::Text, "\"yes\" ", "instruction"}, {Step::Instruction, "no"}, {Step::End, "yes"},
        {Step::Begin}, {Step::Instruction, "SEQ Figure"}, {Step::End, "4"}},
       "after restore");

  // A separated PAGE and a separated REF: the placeholder's stored result stays hidden, the REF's shows.
  WordFieldStack separated(Document());
  separated.Restore("SPAGE\x01SREF bm");
  ASSERT_EQ(separated.Fields().size(), 2u);
  EXPECT_TRUE(separated.Fields()[0].ResultReplaced);
  EXPECT_FALSE(separated.Fields()[1].ResultReplaced);
  // The inner REF would show its text, but the replaced PAGE around it hides everything within its
  // result.
  EXPECT_EQ(separated.Route("x"), WordFieldRoute::Hidden);
  EXPECT_FALSE(separated.OutputShows());

  WordFieldStack nested(Document());
  // The literal is split before C5 because a hex escape takes in every hex digit that follows, so
  // the C and the 5 would become part of it.
  nested.Restore("IIF \x01SREF bm\x01\x01" "C5");  // no counting: the "C" part is ignored, "" opens a field
  ASSERT_EQ(nested.Fields().size(), 3u);
  EXPECT_TRUE(nested.Fields()[1].InsideInstruction);
  EXPECT_EQ(nested.Counters, nullptr);
  EXPECT_EQ(nested.Route("t"), WordFieldRoute::Instruction);
  // Restoring replaces what is open instead of adding to it, so no state clears the three fields.
  nested.Restore(std::nullopt);
  EXPECT_TRUE(nested.Fields().empty());
}

TEST(WordFieldStackTest, AStackWithoutContextHasTheInvariantCulture) {
  WordFieldStack stack;
  // Compares addresses: the context must point at the shared invariant culture, not at an equal
  // copy.
  EXPECT_EQ(stack.Context().Culture, &WordFieldCulture::Invariant());
  stack.Begin(false, false, std::nullopt);
  stack.AppendInstruction("= 2 * 3");
  EXPECT_EQ(stack.End().first.Text, "6");
}

}  // namespace
}  // namespace orv::viewer
