/*
 * Turns the open, text and close events of one formula zone into a line of searchable text. Of
 * walks an element tree and sends these events itself; other callers send them directly, and each
 * Start needs its End because the two push and pop one frame. Marks are written to out_ as
 * arguments open, before their content is known, so closing an argument may cut or rewrite the
 * tail of out_. Properties are read into the frame of their structure and must arrive before the
 * arguments that use them.
 */
#include "viewer/docx_html/docx_math_text.h"

#include <unicode/uchar.h>

#include <span>

#include "base/utf.h"
#include "viewer/docx_html/docx_attribute_rules.h"

namespace orv::viewer {
namespace {

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsBlank(std::string_view text) {
  for (const char c : text) {
    if (!IsXmlSpace(c)) return false;
  }
  return true;
}

bool IsArgumentName(std::string_view local) {
  return local == "e" || local == "num" || local == "den" || local == "sub" || local == "sup" || local == "deg" ||
         local == "lim" || local == "fName";
}

// The first character of a property's value: one character is what the format means there.
std::string FirstCharacter(std::string_view value) {
  if (value.empty()) return {};
  std::size_t at = 0;
  base::DecodeUtf8(value, at);
  return std::string(value.substr(0, at));
}

}  // namespace

// Names outside the table give none; Start then pushes a frame that writes no marks, so the texts
// below it still reach the result.
std::optional<DocxMathText::Type> DocxMathText::StructureOf(std::string_view local) {
  static constexpr struct {
    std::string_view local;
    Type type;
  } kStructures[] = {
      {"oMath", Type::Zone},        {"oMathPara", Type::DisplayZone}, {"f", Type::Fraction},
      {"sSup", Type::Sup},          {"sSub", Type::Sub},              {"sSubSup", Type::SubSup},
      {"sPre", Type::Pre},          {"rad", Type::Radical},           {"nary", Type::Nary},
      {"d", Type::Delimiter},       {"func", Type::Function},         {"acc", Type::Accent},
      {"bar", Type::Bar},           {"groupChr", Type::GroupChar},    {"limLow", Type::LimLow},
      {"limUpp", Type::LimUpp},     {"eqArr", Type::EqArray},         {"m", Type::Matrix},
      {"mr", Type::MatrixRow},      {"box", Type::Plain},             {"borderBox", Type::Plain},
      {"phant", Type::Plain},
  };
  for (const auto& s : kStructures) {
    if (s.local == local) return s.type;
  }
  return std::nullopt;
}

// Combining marks are not counted, so x with U+0302 is one character. Empty text and a single
// character of whatever sort are tokens; longer text must be all letters, digits and dots: "3.14"
// is a token, "-1" is not because of its sign. A negative decoder result counts as a character
// that is not alphanumeric.
bool DocxMathText::IsToken(std::string_view text) {
  int characters = 0;
  bool alphanumeric = true;
  for (std::size_t at = 0; at < text.size();) {
    const std::int32_t c = base::DecodeUtf8(text, at);
    const std::int8_t type = c < 0 ? static_cast<std::int8_t>(U_UNASSIGNED) : u_charType(c);
    if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK) continue;
    ++characters;
    alphanumeric = alphanumeric && c >= 0 && (u_isalnum(c) || c == '.');
  }
  return characters <= 1 || alphanumeric;
}

DocxMathText DocxMathText::Of(const WordXmlElement& zone) {
  DocxMathText text;
  const auto start = [&](const WordXmlElement& e) {
    const bool math = e.NamespaceUri() == kNamespace;
    text.Start(math, e.LocalName(), math ? e.AttributeValue(kNamespace, "val") : std::nullopt);
  };
  start(zone);
  // One span of unread nodes for each open element. A span that runs empty ends its element, so
  // the last End is the zone's own.
  std::vector<std::span<const WordXmlNode>> open{zone.Nodes()};
  while (!open.empty()) {
    std::span<const WordXmlNode>& nodes = open.back();
    if (nodes.empty()) {
      open.pop_back();
      text.End();
      continue;
    }
    const WordXmlNode& node = nodes.front();
    // Advance before the push_back below: it may move the vector's storage and leave this
    // reference dangling.
    nodes = nodes.subspan(1);
    if (const WordXmlElement* e = node.Element()) {
      start(*e);
      open.push_back(e->Nodes());
    } else if (node.IsText()) {
      text.Text(node.Text());
    }
  }
  return text;
}

// The mark that crosses kMaxBytes is still written whole; after that flat_ stays set and later
// marks are skipped. Closing parentheses that match one already written bypass this method.
void DocxMathText::Decorate(std::string_view text) {
  if (flat_) return;
  out_ += text;
  flat_ = out_.size() > kMaxBytes;
}

void DocxMathText::Start(bool math, std::string_view local, std::optional<std::string_view> val) {
  Frame f;
  if (frames_.empty()) {
    f.kind = Kind::Structure;
    f.type = local == "oMathPara" ? Type::DisplayZone : Type::Zone;
    display_ = f.type == Type::DisplayZone;
    frames_.push_back(f);
    return;
  }
  Frame& parent = frames_.back();
  // Only direct children of a structure's properties element are read: m:chr in m:naryPr sets the
  // sign of m:nary, while anything below m:ctrlPr finds another properties frame two levels up and
  // is ignored.
  if (parent.kind == Kind::Properties || parent.kind == Kind::Text) {
    // A property of the structure the properties belong to; all below is opaque.
    if (math && parent.kind == Kind::Properties && frames_.size() >= 2 &&
        frames_[frames_.size() - 2].kind == Kind::Structure) {
      Property(frames_[frames_.size() - 2], local, val);
    }
    f.kind = Kind::Properties;
    frames_.push_back(f);
    return;
  }
  // Looks through runs and unknown holders but stops at a structure, so an argument counts only
  // what it holds itself and not what its inner structures hold.
  const auto nearest_argument = [&]() -> Frame* {
    for (auto a = frames_.rbegin(); a != frames_.rend(); ++a) {
      if (a->kind == Kind::Argument) return &*a;
      if (a->kind == Kind::Structure) return nullptr;
    }
    return nullptr;
  };
  // Tested before the namespace matters, so that w:t counts as text like m:t.
  if (local == "t") {
    f.kind = Kind::Text;
    text_.clear();
  } else if (local.size() > 2 && local.ends_with("Pr")) {
    f.kind = Kind::Properties;
  } else if (math && local == "r") {
    f.kind = Kind::Run;
    if (Frame* argument = nearest_argument()) ++argument->runs;
  } else if (const std::optional<Type> type = math ? StructureOf(local) : std::nullopt) {
    f.kind = Kind::Structure;
    f.type = *type;
    if (Frame* argument = nearest_argument()) {
      ++argument->structures;
      // A second structure makes this false again, whatever its type.
      argument->only_delimiter = argument->structures == 1 && *type == Type::Delimiter;
    }
    if (parent.kind == Kind::Structure) {
      // The equations of a display zone and the rows of a matrix stand on lines of their own.
      if ((parent.type == Type::DisplayZone && *type == Type::Zone) ||
          (parent.type == Type::Matrix && *type == Type::MatrixRow)) {
        if (parent.arguments++ > 0) Decorate("\n");
      }
    }
  } else if (math && IsArgumentName(local)) {
    f.kind = Kind::Argument;
    f.prefix_at = f.content_at = out_.size();
    // An argument name outside a structure gets no marks, and both of its offsets stay at the
    // current end of the text.
    if (parent.kind == Kind::Structure) StartArgument(parent, local, f);
  }
  frames_.push_back(f);
}

// Writes what stands before an argument and notes in its frame how EndArgument has to finish it.
void DocxMathText::StartArgument(Frame& s, std::string_view local, Frame& a) {
  const bool first = s.arguments++ == 0;
  const auto script = [&](std::string_view mark) {
    a.prefix_at = out_.size();  // an empty script goes with its mark
    Decorate(mark);
    a.drop_empty = true;
  };
  switch (s.type) {
    case Type::Fraction:
      if (local == "den") Decorate(s.no_bar ? "\u00A6" : "/");
      a.wrap = Wrap::Parens;
      break;
    case Type::Sup:
    case Type::Sub:
    case Type::SubSup:
    case Type::Pre:
      if (local == "sub") script("_");
      if (local == "sup") script("^");
      a.wrap = Wrap::Parens;
      break;
    case Type::Radical:
      // Nothing is written yet, as the sign depends on the degree's text, which is known only when
      // the argument closes.
      if (local == "deg") {
        a.wrap = Wrap::Degree;
        break;
      }
      if (!s.sign_written) Decorate("\u221A");
      s.sign_written = true;
      // After a general degree the text already reads "√(n&", and EndStructure closes that
      // parenthesis, so the radicand gets none of its own.
      a.wrap = s.degree_general ? Wrap::None : Wrap::Parens;
      break;
    case Type::Nary:
      // Whichever argument comes first writes the sign, so a sum without limits still gets it
      // once.
      if (!s.sign_written) Decorate(s.chr.value_or("\u222B"));
      s.sign_written = true;
      if (local == "sub" || local == "sup") {
        script(local == "sub" ? "_" : "^");
        a.wrap = Wrap::Parens;
      } else {
        script(" ");
      }
      break;
    case Type::Delimiter:
      Decorate(first ? s.beg.value_or("(") : s.sep.value_or("|"));
      break;
    case Type::Function:
      if (local == "e") a.wrap = Wrap::FunctionArgument;
      break;
    case Type::Accent:
    case Type::Bar:
    case Type::GroupChar:
      a.wrap = Wrap::Parens;
      break;
    case Type::LimLow:
    case Type::LimUpp:
      if (local == "lim") {
        script(s.type == Type::LimLow ? "_" : "^");
        a.wrap = Wrap::Parens;
      }
      break;
    case Type::EqArray:
      if (!first) Decorate("\n");
      break;
    case Type::MatrixRow:
      if (!first) Decorate(" ");
      break;
    default:
      break;
  }
  if (a.wrap == Wrap::Parens || a.wrap == Wrap::FunctionArgument) {
    const std::size_t before = out_.size();
    Decorate("(");
    // Past the size limit no parenthesis is written; EndArgument must not close or erase one that
    // is not there.
    a.paren = out_.size() > before;
  }
  // Taken after the parenthesis, so that content_at - 1 is its byte.
  a.content_at = out_.size();
}

// Settles the argument now that its content stands at the end of out_. A parenthesis is always
// opened first and taken back here if it proves needless: "x^(2" becomes "x^2", while "x^(-1" is
// closed.
void DocxMathText::EndArgument(Frame& a, Frame* s) {
  const std::string_view content = std::string_view(out_).substr(a.content_at);
  if (a.wrap == Wrap::Degree && s != nullptr) {
    if (flat_) return;
    // Copied because content is a view into out_, which the next line shortens.
    const std::string degree(content);
    out_.resize(a.prefix_at);
    s->sign_written = true;
    if (s->degree_hidden || degree.empty()) {
      Decorate("\u221A");
    } else if (degree == "3" || degree == "4") {
      Decorate(degree == "3" ? "\u221B" : "\u221C");
    } else {
      Decorate("\u221A(");
      // Appended directly, since the mark before it may have crossed the limit and the degree's
      // text must not be lost.
      out_ += degree;
      Decorate("&");
      s->degree_general = true;
    }
    return;
  }
  // Cutting back to prefix_at removes the script mark along with its parenthesis: "x^(" becomes
  // "x".
  if (content.empty() && a.drop_empty && !flat_) {
    out_.resize(a.prefix_at);
    return;
  }
  if (!a.paren) return;
  const bool token = a.structures == 0 && IsToken(content);
  // A lone delimiter brings its own brackets, so "log((x)" becomes "log(x)" and not "log((x))".
  const bool grouped = a.structures == 1 && a.runs == 0 && a.only_delimiter;
  if (flat_ || !(token || grouped)) {
    out_ += ')';
  } else if (a.wrap == Wrap::FunctionArgument && token && !content.empty()) {
    out_[a.content_at - 1] = ' ';  // sin x
  } else {
    // Offsets of the enclosing frames lie before this byte, so they stay valid when the content
    // moves up by one.
    out_.erase(a.content_at - 1, 1);
  }
}

void DocxMathText::EndStructure(Frame& s) {
  switch (s.type) {
    case Type::Radical:
      if (!s.sign_written) Decorate("\u221A");
      // Written directly: the parenthesis opened with the degree has to close even past the limit.
      if (s.degree_general) out_ += ')';
      break;
    case Type::Nary:
      if (!s.sign_written) Decorate(s.chr.value_or("\u222B"));
      break;
    case Type::Delimiter:
      // Without an argument nothing has written the opening character yet, so an empty delimiter
      // gives "()".
      if (s.arguments == 0) Decorate(s.beg.value_or("("));
      Decorate(s.end.value_or(")"));
      break;
    case Type::Accent:
      Decorate(s.chr.value_or("\u0302"));
      break;
    case Type::Bar:
      Decorate(s.bar_below ? "\u0332" : "\u0305");
      break;
    case Type::GroupChar:
      Decorate(s.chr.value_or("\u23DF"));
      break;
    default:
      break;
  }
}

// A character property without a value leaves the default in force, while an empty value is stored
// and writes nothing: begChr "" turns "(a)" into "a)".
void DocxMathText::Property(Frame& s, std::string_view local, std::optional<std::string_view> val) {
  const auto character = [&] { return val ? FirstCharacter(*val) : std::string(); };
  if (local == "type") {
    s.no_bar = val == "noBar";
  } else if (local == "chr") {
    if (val) s.chr = character();
  } else if (local == "begChr") {
    if (val) s.beg = character();
  } else if (local == "sepChr") {
    if (val) s.sep = character();
  } else if (local == "endChr") {
    if (val) s.end = character();
  } else if (local == "degHide") {
    s.degree_hidden = DocxAttributeRules::IsOn(val);
  } else if (local == "pos") {
    s.bar_below = val == "bot";
  } else if (local == "jc" && s.type == Type::DisplayZone) {
    justification_ = val == "left" || val == "right" ? std::string(*val) : "center";
  }
}

bool DocxMathText::End() {
  if (frames_.empty()) return true;
  // Copied before the pop, which destroys the frame and makes its parent the last one.
  Frame f = frames_.back();
  frames_.pop_back();
  switch (f.kind) {
    case Kind::Text:
      // White space alone is no text of a formula (and an XML reader may drop it).
      if (!IsBlank(text_)) {
        out_ += text_;
        flat_ = flat_ || out_.size() > kMaxBytes;
      }
      text_.clear();
      break;
    case Kind::Argument:
      EndArgument(f, !frames_.empty() && frames_.back().kind == Kind::Structure ? &frames_.back() : nullptr);
      break;
    case Kind::Structure:
      EndStructure(f);
      break;
    default:
      break;
  }
  return frames_.empty();
}

// Elements inside a text element get a properties frame, so their character data is dropped.
void DocxMathText::Text(std::string_view utf8) {
  if (!frames_.empty() && frames_.back().kind == Kind::Text) text_ += utf8;
}

}  // namespace orv::viewer
