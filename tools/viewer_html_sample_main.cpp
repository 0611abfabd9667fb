// viewer-html-sample <out.html>: writes a page of blocks made by the viewer's shared HTML writers (paragraph and
// run CSS, borders and their joins, list labels in every alignment and suffix, pictures in every wrapping, a wrap
// contour, text boxes with light and dark fills) over the base stylesheet, recoloured for light and dark pages as
// the host shows them, on a page that declares "color-scheme: light dark". Each sample says what it must look like;
// screenshot it with and without the browser's forced dark mode.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "viewer/html/word_document_html_stylesheet.h"
#include "viewer/html/word_html_color.h"
#include "viewer/html/word_html_text.h"
#include "viewer/html/word_list_label_html.h"
#include "viewer/html/word_paragraph_formatting.h"
#include "viewer/html/word_picture_contour.h"
#include "viewer/html/word_picture_html.h"
#include "tools/tool_usage.h"

namespace {

using namespace orv::viewer;

// Used where a sample needs several lines of text: the justified paragraph and the text beside
// floating pictures, whose wrapping a short line would not show.
constexpr const char* kGenesis =
    "בראשית ברא אלהים את השמים ואת הארץ. והארץ היתה תהו ובהו וחשך על פני תהום ורוח אלהים מרחפת על פני המים. "
    "ויאמר אלהים יהי אור ויהי אור. וירא אלהים את האור כי טוב ויבדל אלהים בין האור ובין החשך. ויקרא אלהים לאור "
    "יום ולחשך קרא לילה ויהי ערב ויהי בקר יום אחד.";

// Formatting is the run's complete formatting, not its difference from the paragraph; Paragraph
// works out the difference when it writes the run.
struct Run {
  WordRunFormatting Formatting;
  std::string Text;
};

// The common start of the Hebrew samples. The direction is set twice because the paragraph element
// takes it from the paragraph, while runs are compared with the mark; a run copied from the mark
// then agrees with its paragraph. 120 twips, at 20 to the point, leave 6 points below.
WordParagraphFormatting Hebrew() {
  WordParagraphFormatting p;
  p.RightToLeft = true;
  p.MarkFormatting.RightToLeft = true;
  p.SpaceAfterTwips = 120;
  return p;
}

// A run that differs from its paragraph's mark in nothing; samples use it for plain text and as
// the base for a changed copy.
WordRunFormatting RunOf(const WordParagraphFormatting& p) { return p.MarkFormatting; }

// One paragraph as a renderer writes it: the paragraph element with its CSS, then each run against the mark.
std::string Paragraph(const WordParagraphFormatting& p, const std::vector<Run>& runs,
                      std::optional<std::string_view> previous_style = std::nullopt, const std::string& label = {}) {
  std::string html;
  WordHtmlText::AppendOpenTag(html, "p", p.ToCss(previous_style), std::nullopt, p.RightToLeft, std::nullopt);
  // The label goes in as it is because it is markup already; run texts are plain and pass through
  // AppendEncoded.
  html += label;
  for (const Run& run : runs) {
    // Gives the CSS relative to the paragraph mark. When nothing is left to say, the text is
    // written bare, without a span around it.
    const std::string css = run.Formatting.ToCss(&p.MarkFormatting, WordRunFormatting::kAllDecorations);
    if (css.empty()) {
      WordHtmlText::AppendEncoded(html, run.Text);
      continue;
    }
    WordHtmlText::AppendOpenTag(html, "span", css, std::nullopt, std::nullopt, std::nullopt);
    WordHtmlText::AppendEncoded(html, run.Text);
    html += "</span>";
  }
  html += "</p>";
  return html;
}

// One run in the mark's own formatting, so a change to MarkFormatting styles the whole text.
std::string Plain(const WordParagraphFormatting& p, const std::string& text) {
  return Paragraph(p, {{RunOf(p), text}});
}

// Consecutive paragraphs with equal border keys draw one box, as renderers join them.
std::string JoinedGroup(std::vector<WordParagraphFormatting> group, const std::vector<std::string>& texts) {
  // Compares each neighbouring pair and marks both sides. With keys A, A, A, B the first paragraph
  // joins the next, the second joins both ways, the third joins only the previous and the last
  // stands alone. Paragraphs without a key never join. Writing the bound as i + 1 keeps an empty
  // group from wrapping the unsigned size around.
  for (std::size_t i = 0; i + 1 < group.size(); ++i) {
    if (group[i].BorderGroupKey() && group[i].BorderGroupKey() == group[i + 1].BorderGroupKey()) {
      group[i].JoinsNextBorder = true;
      group[i + 1].JoinsPreviousBorder = true;
    }
  }
  std::string html;
  // The flags must be complete before the CSS is written, hence the second loop. It takes one text
  // for each paragraph, so texts must be at least as long as group.
  for (std::size_t i = 0; i < group.size(); ++i) html += Plain(group[i], texts[i]);
  return html;
}

std::string ParagraphSamples() {
  std::string html;
  WordParagraphFormatting title = Hebrew();
  title.HasAlignment = true;
  // Alignment 1 centres this title and 3 justifies the body below; HasAlignment is set along with
  // the number each time.
  title.Alignment = 1;
  title.MarkFormatting.Bold = true;
  // The size goes into the complex-script field because the title is Hebrew; 36 half-points are 18
  // points.
  title.MarkFormatting.ComplexScriptSizeHalfPoints = 36;
  title.MarkFormatting.Color = "1F3864";
  html += Plain(title, "פרק ראשון: מעשה בראשית");

  WordParagraphFormatting body = Hebrew();
  body.HasAlignment = true;
  body.Alignment = 3;
  // 360 twips are 18 points of indent. The 360 in the next line is a different measure: at 240 to
  // a single line it gives a spacing of 1.5.
  body.FirstLineIndentTwips = 360;
  body.LineSpacing = 360;
  html += Plain(body, kGenesis);

  WordParagraphFormatting end = Hebrew();
  end.HasAlignment = true;
  end.Alignment = 2;  // the end of a right-to-left line is its left side
  html += Plain(end, "שורה מיושרת לסוף (לשמאל).");

  WordParagraphFormatting latin;
  latin.SpaceAfterTwips = 120;
  latin.MarkFormatting.FontName = "Calibri";
  // Starts from a fresh copy of the mark for each run and applies one change to it, so every
  // sample word shows its own effect and nothing carries over to the next word.
  auto with = [&](auto change) {
    WordRunFormatting r = latin.MarkFormatting;
    change(r);
    return r;
  };
  // The unchanged runs between the samples separate the effects, so an effect that spills beyond
  // its own word can be seen.
  html += Paragraph(latin, {
      {latin.MarkFormatting, "Left to right: "},
      {with([](WordRunFormatting& r) { r.Bold = true; }), "bold"},
      {latin.MarkFormatting, ", "},
      {with([](WordRunFormatting& r) { r.Italic = true; }), "italic"},
      {latin.MarkFormatting, ", "},
      {with([](WordRunFormatting& r) { r.Underline = true; r.UnderlineStyle = "wavy"; r.UnderlineColor = "C00000"; }),
       "wavy red underline"},
      {latin.MarkFormatting, ", "},
      {with([](WordRunFormatting& r) { r.Underline = true; r.Strike = true; }), "underline with strike"},
      {latin.MarkFormatting, ", "},
      {with([](WordRunFormatting& r) { r.DoubleStrike = true; }), "double strike"},
      {latin.MarkFormatting, ", E = mc"},
      {with([](WordRunFormatting& r) { r.Superscript = true; }), "2"},
      {latin.MarkFormatting, ", H"},
      {with([](WordRunFormatting& r) { r.Subscript = true; }), "2"},
      {latin.MarkFormatting, "O, "},
      {with([](WordRunFormatting& r) { r.SmallCaps = true; }), "Small Caps"},
      {latin.MarkFormatting, ", "},
      {with([](WordRunFormatting& r) { r.Background = *WordHtmlText::HighlightCss("yellow"); }), "highlighted"},
      {latin.MarkFormatting, ", "},
      {with([](WordRunFormatting& r) { r.Shading = "D9E2F3"; }), "shaded"},
      {latin.MarkFormatting, ", "},
      {with([](WordRunFormatting& r) { r.Color = "C00000"; }), "red text"},
      {latin.MarkFormatting, ", "},
      {with([](WordRunFormatting& r) { r.SpacingTwips = 60; }), "spaced out"},
      {latin.MarkFormatting, ", "},
      {with([](WordRunFormatting& r) { r.Shadow = true; }), "shadowed"},
      {latin.MarkFormatting, ", "},
      {with([](WordRunFormatting& r) { r.Outline = true; r.SizeHalfPoints = 32; }), "outline"},
      {latin.MarkFormatting, ", "},
      {with([](WordRunFormatting& r) { r.Emphasis = "filled dot"; }), "emphasis"},
      {latin.MarkFormatting, ", "},
      {with([](WordRunFormatting& r) { r.Border = "1px solid #7f7f7f"; }), "boxed"},
      {latin.MarkFormatting, "."},
  });
  WordParagraphFormatting mixed = Hebrew();
  WordRunFormatting english = RunOf(mixed);
  // The English run departs from its right-to-left paragraph in direction and font, so it gets a
  // span of its own between two runs that match the mark.
  english.RightToLeft = false;
  english.FontName = "Calibri";
  html += Paragraph(mixed, {{RunOf(mixed), "פסקה מימין לשמאל עם "}, {english, "English words"},
                            {RunOf(mixed), " באמצע, ומספר 1,234.5 בסופה."}});
  return html;
}

std::string BorderSamples() {
  WordParagraphFormatting boxed = Hebrew();
  // Borders are given as finished CSS values, whereas the shading is a bare hex colour.
  boxed.BorderTop = boxed.BorderBottom = boxed.BorderStart = boxed.BorderEnd = "1.5pt solid #2F5496";
  boxed.BorderBetween = "0.5pt dashed #2F5496";
  boxed.Shading = "DEEAF6";
  boxed.SpaceBeforeTwips = 60;
  // Copied after the other fields are set, so the indent of 720 twips, half an inch, is the only
  // difference from the three paragraphs before it.
  WordParagraphFormatting alone = boxed;
  alone.IndentStartTwips = 720;  // another indent: another box
  std::string html = JoinedGroup({boxed, boxed, boxed, alone},
                                 {"שלוש פסקאות בתיבה אחת,", "מופרדות בקו מקווקו,", "עם רקע תכלת.",
                                  "פסקה רביעית בהזחה אחרת עומדת בתיבה משלה."});
  // Both paragraphs ask for 240 twips, 12 points, above and below. The second is told that the
  // previous style is "List", the same as its own, and this is what lets contextual spacing drop
  // the gap between them.
  WordParagraphFormatting same = Hebrew();
  same.StyleId = "List";
  same.ContextualSpacing = true;
  same.SpaceBeforeTwips = 240;
  same.SpaceAfterTwips = 240;
  html += Plain(same, "שתי פסקאות מאותו סגנון עם ריווח הקשרי:");
  html += Paragraph(same, {{RunOf(same), "אין ביניהן רווח."}}, "List");
  return html;
}

// Crosses three alignments with three suffixes, then adds one left-to-right item.
std::string ListSamples() {
  std::string html;
  const struct {
    WordListLabelAlignment alignment;
    const char* name;
  } alignments[] = {{WordListLabelAlignment::Start, "התחלה"},
                    {WordListLabelAlignment::Center, "מרכז"},
                    {WordListLabelAlignment::End, "סוף"}};
  const struct {
    int suffix;
    const char* name;
  } suffixes[] = {{WordListLabelHtml::kSuffixTab, "טאב"},
                  {WordListLabelHtml::kSuffixSpace, "רווח"},
                  {WordListLabelHtml::kSuffixNothing, "כלום"}};
  // One label for each of the nine combinations, taken in order by n++. A row added to either
  // table above needs three more labels here, or the index would run past the end of the array.
  const char* labels[] = {"1.", "א.", "(iv)", "\u2022", "10.", "ב)", "\u25aa", "(ג)", "12."};
  int n = 0;
  for (const auto& a : alignments) {
    for (const auto& s : suffixes) {
      WordParagraphFormatting p = Hebrew();
      p.SpaceAfterTwips = 40;
      // The negative first-line indent makes the hanging indent: the label starts at 1080 - 720 =
      // 360 twips and the text at 1080, so 720 twips are left for the label.
      p.IndentStartTwips = 1080;
      p.FirstLineIndentTwips = -720;
      std::string label;
      // The label has its own colour and weight, while the item text keeps the mark's formatting,
      // so the two can be told apart.
      WordListLabelHtml::Append(label, labels[n++], "color:#2F5496;font-weight:bold;", s.suffix, p, 720, a.alignment,
                                false);
      html += Paragraph(p, {{RunOf(p), std::string("יישור ") + a.name + ", אחרי התווית: " + s.name}}, std::nullopt,
                        label);
    }
  }
  WordParagraphFormatting latin;
  latin.IndentStartTwips = 720;
  // The label starts at 720 - 360 = 360 twips; it is given no CSS of its own here.
  latin.FirstLineIndentTwips = -360;
  std::string label;
  WordListLabelHtml::Append(label, "a)", std::nullopt, WordListLabelHtml::kSuffixTab, latin, 720,
                            WordListLabelAlignment::Start, false);
  html += Paragraph(latin, {{RunOf(latin), "A left-to-right list item with a hanging indent."}}, std::nullopt, label);
  return html;
}

std::string PictureSamples() {
  std::string html;
  WordParagraphFormatting p = Hebrew();
  std::string inline_picture;
  WordPictureHtml::Append(inline_picture, {.WidthPt = 60, .HeightPt = 30, .RightPt = 4, .LeftPt = 4}, "blue");
  // The paragraph is put together by hand because Paragraph encodes its run texts, which would
  // turn the picture's markup into visible characters. The literal texts around the picture hold
  // no characters that need encoding.
  WordHtmlText::AppendOpenTag(html, "p", p.ToCss(std::nullopt), std::nullopt, true, std::nullopt);
  html += "תמונה בתוך השורה ";
  html += inline_picture;
  html += " והטקסט ממשיך אחריה.</p>";

  // Builds a paragraph with the picture ahead of its text, since a floated element only affects
  // the content that comes after it. The caption and the long verse text follow in the same
  // paragraph, to give the picture enough lines to wrap.
  const auto floating = [&](const WordPictureLayout& layout, const char* id, const char* text) {
    std::string block;
    WordHtmlText::AppendOpenTag(block, "p", p.ToCss(std::nullopt), std::nullopt, true, std::nullopt);
    WordPictureHtml::Append(block, layout, id);
    WordHtmlText::AppendEncoded(block, text);
    block += " ";
    WordHtmlText::AppendEncoded(block, kGenesis);
    block += "</p>";
    return block;
  };
  html += floating({.WidthPt = 90, .HeightPt = 60, .Wrap = WordPictureWrap::Square, .Side = WordPictureSide::Left,
                    .TopPt = 2, .RightPt = 9, .BottomPt = 2, .LeftPt = 9},
                   "green", "תמונה צפה משמאל והטקסט זורם מימינה.");
  html += floating({.WidthPt = 90, .HeightPt = 60, .Wrap = WordPictureWrap::Square, .Side = WordPictureSide::Right,
                    .TopPt = 2, .RightPt = 9, .BottomPt = 2, .LeftPt = 9},
                   "orange", "תמונה צפה מימין והטקסט זורם משמאלה.");
  // The contour is in units of 21600 to a side. On a picture of 110 by 110 points the three pairs
  // are (0, 0), (110, 55) and (0, 110), the same corners as the polygon that PictureScript draws
  // for "triangle"; change one and the text no longer follows the visible edge.
  const auto triangle = WordPictureContour::FromWordUnits(
      WordPictureContour::ParsePairs("0 0 21600 10800 0 21600"), 110, 110);
  html += floating({.WidthPt = 110, .HeightPt = 110, .Wrap = WordPictureWrap::Square, .Side = WordPictureSide::Left,
                    .RightPt = 6, .Contour = triangle},
                   "triangle", "משולש עם קו מתאר: הטקסט נצמד לצלע האלכסונית שלו.");
  // This picture stands between paragraphs, not inside one, so its markup is added to the page
  // directly.
  std::string block;
  WordPictureHtml::Append(block, {.WidthPt = 160, .HeightPt = 50, .Wrap = WordPictureWrap::TopAndBottom,
                                  .Side = WordPictureSide::Center, .TopPt = 6, .BottomPt = 6},
                          "wide");
  html += block;
  html += Plain(p, "מעל: תמונה ממורכזת בשורות משלה. מתחת: תמונה חסרה.");
  // Append adds to the end of the string it is given, so without clearing it the wide picture
  // would appear a second time.
  block.clear();
  // With no picture id there is nothing for the page's script to fill in, which gives the sample
  // of a missing picture.
  WordPictureHtml::Append(block, {.WidthPt = 80, .HeightPt = 40}, std::nullopt);
  html += "<p dir=\"rtl\">" + block + "</p>";
  return html;
}

std::string TextBoxSamples() {
  std::string html;
  // Builds one filled box with a paragraph in it. The text colour is set on the paragraph mark, so
  // the box and its text get their colours separately, and each sample can pair a light fill with
  // dark text or the reverse.
  const auto box = [&](const char* fill, const char* color, const char* text, bool shape) {
    WordParagraphFormatting p = Hebrew();
    p.MarkFormatting.Color = color;
    WordTextBoxStyle style{.BorderColor = WordHtmlColor::Css("2F5496"),
                           .Background = WordHtmlColor::Css(fill),
                           .InsetLeftPt = WordTextBoxStyle::kDefaultInsetLeftRightPt,
                           .InsetTopPt = WordTextBoxStyle::kDefaultInsetTopBottomPt,
                           .InsetRightPt = WordTextBoxStyle::kDefaultInsetLeftRightPt,
                           .InsetBottomPt = WordTextBoxStyle::kDefaultInsetTopBottomPt,
                           .BorderWidthPt = 1,
                           .AutoHeight = true};
    std::string out;
    // OpenTextBox writes only the opening part; the caller adds the content and then the closing
    // span. Leaving out that closing tag would put the following boxes inside this one.
    WordPictureHtml::OpenTextBox(out, {.WidthPt = 200, .HeightPt = 50, .RightPt = 6, .LeftPt = 6}, style,
                                 shape ? "text-box word-shape" : "text-box");
    out += Plain(p, text);
    out += "</span>";
    return out;
  };
  // A block that holds text boxes is no paragraph: their paragraphs would end it.
  html += "<div class=\"word-paragraph-block\" dir=\"rtl\">";
  html += box("FFF2CC", "000000", "תיבה בהירה: טקסט כהה על רקע בהיר.", false);
  html += box("1F3864", "FFFFFF", "תיבה כהה: בעמוד בהיר טקסט לבן; בעמוד כהה הרקע מתבהר והטקסט כהה.", false);
  html += box("404040", "FFFFFF", "צורה עם טקסט, רקע אפור כהה.", true);
  html += "</div>";
  // Unlike the filled boxes above, this frame sets no background and no insets, so those keep
  // their default values.
  WordTextBoxStyle dashed{.BorderColor = WordHtmlColor::Css("C00000"), .BorderWidthPt = 0.1, .RotationDeg = -3,
                          .DashedBorder = true};
  std::string out;
  WordPictureHtml::OpenTextBox(out, {.WidthPt = 260, .HeightPt = 36, .Wrap = WordPictureWrap::TopAndBottom,
                                     .Side = WordPictureSide::Center, .TopPt = 8, .BottomPt = 8},
                               dashed, "text-box");
  WordParagraphFormatting p = Hebrew();
  out += Plain(p, "מסגרת מקווקוות דקה (0.25pt) מוטה מעט, ממורכזת.");
  out += "</span>";
  html += out;
  return html;
}

// Small SVG pictures, served to the page the way the host serves picture ids.
std::string PictureScript() {
  // The ids must match those given to WordPictureHtml::Append in PictureSamples, and each view box
  // has the proportions of the size given there. "%23" stands for "#", which in a data URL would
  // start the fragment and cut the picture short. The SVG uses single quotes because each entry
  // sits inside a double-quoted script string.
  const struct {
    const char *id, *view_box, *body;
  } pictures[] = {
      {"blue", "60 30", "<rect width='60' height='30' fill='%235B9BD5'/>"},
      {"green", "90 60",
       "<rect width='90' height='60' fill='%2370AD47'/><circle cx='45' cy='30' r='18' fill='%23E2EFDA'/>"},
      {"orange", "90 60",
       "<rect width='90' height='60' fill='%23ED7D31'/><rect x='20' y='15' width='50' height='30' fill='%23FBE5D6'/>"},
      {"triangle", "110 110", "<polygon points='0,0 110,55 0,110' fill='%23A5A5A5'/>"},
      {"wide", "160 50",
       "<rect width='160' height='50' fill='%234472C4'/><rect y='20' width='160' height='10' fill='%23FFC000'/>"},
  };
  std::string script = "<script>\nconst pictures = {\n";
  for (const auto& picture : pictures) {
    // The first entry comes out as "blue": "data:image/svg+xml;utf8,<svg ... viewBox='0 0 60
    // 30'>...</svg>".
    script += std::string("  \"") + picture.id + "\": \"data:image/svg+xml;utf8,";
    script += std::string("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 ") + picture.view_box + "'>" +
              picture.body + "</svg>\",\n";
  }
  // dataset.wordPicture is the script's name for the data-word-picture attribute. Images without
  // that attribute are not selected and stay as they are.
  script +=
      "};\nfor (const img of document.querySelectorAll('img[data-word-picture]')) "
      "img.src = pictures[img.dataset.wordPicture];\n</script>\n";
  return script;
}

// Title and expect are plain text and are encoded when the page is written; html is finished
// markup and must not be encoded again.
struct Sample {
  const char* title;
  const char* expect;
  std::string html;
};

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kUsage = "usage: viewer-html-sample [--force] <out.html>\n";
  if (orv::tools::HelpAsked(argc, argv)) return orv::tools::Help(kUsage);
  std::string out_path;
  bool force = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Tested before the general option check, which would otherwise refuse it. --force may stand
    // before or after the file name.
    if (arg == "--force") {
      force = true;
    } else if (orv::tools::LooksLikeOption(arg)) {
      return orv::tools::UsageError(kUsage, "viewer-html-sample: unknown option " + std::string(arg));
    } else if (out_path.empty()) {
      out_path = arg;
    } else {
      // A second file name is a usage error; it does not replace the first.
      return orv::tools::UsageError(kUsage);
    }
  }
  if (out_path.empty()) return orv::tools::UsageError(kUsage);
  // Must come before the file is opened below, since opening it truncates it and an existing file
  // would be lost before the refusal.
  if (const auto refusal = orv::tools::OutputRefusal(out_path, force)) {
    std::fprintf(stderr, "viewer-html-sample: %s\n", refusal->c_str());
    return 1;
  }
  // The document defaults for the base stylesheet: 24 half-points are 12 points. Samples that set
  // no font or size of their own rely on them.
  WordRunFormatting defaults;
  defaults.ComplexScriptFontName = "David";
  defaults.FontName = "Times New Roman";
  defaults.RightToLeft = true;
  defaults.SizeHalfPoints = 24;

  // The samples are rendered while this array is initialised; each expectation describes what the
  // function beside it builds, so the two have to be changed together.
  const Sample samples[] = {
      {"Paragraphs and runs",
       "Hebrew lines run right to left: a centred bold title, a justified paragraph with a first-line indent on the "
       "right and 1.5 line spacing, a line aligned to the left (its end). The English line shows every run effect "
       "by name; the mixed line keeps the English words and the number in reading order.",
       ParagraphSamples()},
      {"Borders and joins",
       "The first three paragraphs share one blue box with dashed lines between them and a light blue fill; the "
       "fourth, indented, has a box of its own. The last two paragraphs have no space between them.",
       BorderSamples()},
      {"List labels",
       "Nine Hebrew items: labels aligned to the start, centre and end of the hanging indent, followed by a tab (text "
       "starts at the indent), a space or nothing. Then one left-to-right item.",
       ListSamples()},
      {"Pictures",
       "An inline picture in the line; a picture floating left and one floating right with the text around them; a "
       "grey triangle whose slanted side the text follows; a centred picture alone on its lines; a dashed "
       "\"[image]\" box for a missing picture.",
       PictureSamples()},
      {"Text boxes",
       "Boxes with light and dark fills: wherever a fill is light the text on it is dark, on a light page and on a "
       "dark one. A thin dashed red frame, slightly turned, sits centred below.",
       TextBoxSamples()},
  };

  // The page's own rules pick their colours with light-dark(), so they go into a style element of
  // their own and are not passed through the recolouring that the viewer's stylesheet gets next.
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"he\"><head><meta charset=\"utf-8\"><title>Viewer HTML writers</title>\n<style>\n"
      ":root { color-scheme: light dark; --zuz-text: light-dark(#1b1b1b, #e6e6e6); --zuz-link: light-dark(#0645ad, "
      "#8ab4f8); --zuz-rule: light-dark(#bbb, #555); --zuz-muted: light-dark(#999, #888); --zuz-muted-strong: "
      "light-dark(#888, #aaa); --zuz-table-border: light-dark(#999, #666); --zuz-frame-border: light-dark(#c8c8c8, "
      "#555); }\nbody { background: light-dark(#fff, #161616); color: var(--zuz-text); margin: 16px 24px; }\n"
      ".sample { border-top: 1px solid var(--zuz-rule); padding: 6px 0 10px; }\n"
      ".sample h2 { font: bold 15px sans-serif; margin: 4px 0; }\n"
      ".sample .expect { font: 12px sans-serif; color: var(--zuz-muted-strong); margin: 0 0 8px; max-width: 60em; }\n"
      ".word-document { overflow: hidden; }\n</style>\n<style>\n";
  page += WordHtmlColor::ThemeAwareStyleSheet(WordDocumentHtmlStylesheet::Build(defaults, true));
  page += "\n</style></head><body>\n";
  for (const Sample& sample : samples) {
    // The English heading and expectation sit in a left-to-right section; the samples get a
    // right-to-left container inside it.
    page += "<section class=\"sample\" dir=\"ltr\"><h2>";
    WordHtmlText::AppendEncoded(page, sample.title);
    page += "</h2><p class=\"expect\">";
    WordHtmlText::AppendEncoded(page, sample.expect);
    page += "</p><div class=\"word-document\" dir=\"rtl\">\n";
    // Only the sample's markup is recoloured; the heading and expectation take their colours from
    // the page's rules.
    page += WordHtmlColor::ThemeAwareMarkup(sample.html);
    page += "\n</div></section>\n";
  }
  // Placed after all the sections because the script runs as soon as it is read and can only find
  // images that are already in the page.
  page += PictureScript();
  page += "</body></html>\n";

  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  out << page;
  // Closed before the check because buffered output may reach the disk only now, so a full disk
  // can first show here. The one test below also covers a file that could not be opened, as the
  // stream stays in its failed state.
  out.close();
  if (!out) {
    std::fprintf(stderr, "viewer-html-sample: cannot write %s\n", out_path.c_str());
    return 1;
  }
  return 0;
}
