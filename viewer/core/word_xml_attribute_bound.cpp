/*
 * Limits the attributes and namespace declarations of each start tag in a stream of XML bytes.
 * Filter looks for "<" and asks PassingEnd whether the tag or markup there can go on untouched;
 * otherwise Take handles it byte by byte, with state that survives between chunks. Take holds one
 * attribute in held_ until its closing quote, then EndAttribute or EndDeclaration writes it to
 * out_ or drops it. Both roads maintain the same prefix bindings, which EndDeclaration needs to
 * know what a dropped prefix would fall back to.
 */
#include "viewer/core/word_xml_attribute_bound.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace orv::viewer {
namespace {

bool IsSpace(std::uint8_t b) { return b == ' ' || b == '\t' || b == '\n' || b == '\r'; }

// How many bytes of `end` the bytes met so far end with, after `matched` of them and then b.
std::size_t Matched(std::string_view end, std::size_t matched, std::uint8_t b) {
  std::string seen(end.substr(0, matched));
  seen += static_cast<char>(b);
  // The longest fit is tried first, so an overlapping start is not lost. With end "-->", two bytes
  // matched and another "-", the bytes seen are "---", whose last two still fit, so the result is
  // 2 and "--->" closes the comment on its next byte.
  for (std::size_t n = std::min(seen.size(), end.size()); n > 0; --n) {
    if (std::string_view(seen).substr(seen.size() - n) == end.substr(0, n)) return n;
  }
  return 0;
}

// The namespaces the viewer's readers name are of these families (OpenDocument, Open XML in both forms, the Office
// extensions, VML, the W3C's, Dublin Core and the office suite's extensions).
constexpr std::string_view kReadFamilies[] = {
    "urn:oasis:names:tc:opendocument:", "http://schemas.openxmlformats.org/", "http://purl.oclc.org/ooxml/",
    "http://schemas.microsoft.com/office/", "urn:schemas-microsoft-com:", "http://www.w3.org/",
    "http://purl.org/dc/", "urn:org:documentfoundation:"};

}  // namespace

bool WordXmlAttributeBound::KeepsDeclaration(std::size_t nth, std::size_t kept, std::string_view written_value) {
  // The first 256 are kept whatever they name; from the 257th on the value decides, and only while
  // fewer than 4096 have been kept.
  if (nth <= kMaxDeclarations) return true;
  if (kept >= kMaxKeptDeclarations) return false;
  return IsReadFamily(written_value);
}

bool WordXmlAttributeBound::IsReadFamily(std::string_view written_value) {
  for (const std::string_view family : kReadFamilies) {
    if (written_value.starts_with(family)) return true;
  }
  return false;
}

std::optional<std::string_view> WordXmlAttributeBound::DeclaredPrefix(std::string_view attribute_name) {
  constexpr std::string_view kPrefixed = "xmlns:";
  if (attribute_name == "xmlns") return std::string_view();
  // A bare "xmlns:" binds nothing and gives nullopt, as does a name like "xmlnsa". The empty view
  // returned for "xmlns" is a real answer, so callers must test the optional and not the string.
  if (attribute_name.size() > kPrefixed.size() && attribute_name.starts_with(kPrefixed)) {
    return attribute_name.substr(kPrefixed.size());
  }
  return std::nullopt;
}

void WordXmlAttributeBound::Declare(std::string_view prefix, bool read) {
  // Both containers are pushed together and popped together in EndTagEnded. The depth is that of
  // the element before its own start tag has raised depth_, so this must run before StartTagEnded.
  bindings_[std::string(prefix)].push_back({depth_, read});
  declared_.emplace_back(depth_, std::string(prefix));
}

void WordXmlAttributeBound::StartTagEnded(bool self_closing) {
  if (!self_closing) {
    ++depth_;
    return;
  }
  // Its declarations end with it.
  ++depth_;
  EndTagEnded();
}

void WordXmlAttributeBound::EndTagEnded() {
  if (depth_ > 0) --depth_;
  // An element at depth 2 records its declarations with 2 and raises depth_ to 3; its end tag
  // brings depth_ back to 2, and entries of depth 2 or more go. As declared_ is in the order met,
  // they all lie at its back.
  while (!declared_.empty() && declared_.back().first >= depth_) {
    const auto found = bindings_.find(declared_.back().second);
    found->second.pop_back();
    // A prefix without bindings leaves the map, so an entry that is found has at least one binding
    // and back() on it is valid.
    if (found->second.empty()) bindings_.erase(found);
    declared_.pop_back();
  }
}

void WordXmlAttributeBound::Passed(std::span<const std::uint8_t> tag) {
  const std::string_view text(reinterpret_cast<const char*>(tag.data()), tag.size());
  // Comments, CDATA, instructions and "<>" open no element, so they must leave the depth alone.
  if (text.size() < 3 || text[1] == '!' || text[1] == '?') return;
  if (text[1] == '/') return EndTagEnded();
  // Within the bounds every declaration is kept.
  if (text.find("xmlns") != std::string_view::npos) {
    std::size_t i = 1;
    while (i < text.size() && !IsSpace(static_cast<std::uint8_t>(text[i])) && text[i] != '/' && text[i] != '>') ++i;
    for (;;) {
      while (i < text.size() && (IsSpace(static_cast<std::uint8_t>(text[i])) || text[i] == '/')) ++i;
      const std::size_t name = i;
      while (i < text.size() && text[i] != '=' && text[i] != '>' && !IsSpace(static_cast<std::uint8_t>(text[i]))) ++i;
      const std::string_view attribute = text.substr(name, i - name);
      while (i < text.size() && IsSpace(static_cast<std::uint8_t>(text[i]))) ++i;
      if (i >= text.size() || text[i] != '=') break;
      ++i;
      while (i < text.size() && IsSpace(static_cast<std::uint8_t>(text[i]))) ++i;
      if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) break;
      const std::size_t close = text.find(text[i], i + 1);
      if (close == std::string_view::npos) break;
      if (const auto prefix = DeclaredPrefix(attribute))
        Declare(*prefix, IsReadFamily(text.substr(i + 1, close - i - 1)));
      i = close + 1;
    }
  }
  // At least three bytes are present here, so the index is valid. Only a "/" directly before the
  // ">" closes the element, the same rule that slash_ follows in Take.
  StartTagEnded(text[text.size() - 2] == '/');
}

void WordXmlAttributeBound::EndDeclaration(std::optional<std::string_view> value) {
  const std::string_view held(reinterpret_cast<const char*>(held_.data()), held_.size());
  std::size_t name_end = 0;
  while (name_end < held.size() && held[name_end] != '=' && !IsSpace(static_cast<std::uint8_t>(held[name_end]))) {
    ++name_end;
  }
  const std::optional<std::string_view> prefix_view = DeclaredPrefix(held.substr(0, name_end));
  // Copied because held_, which prefix_view points into, is cleared before the prefix is last
  // used.
  const std::string prefix(prefix_view.value_or(""));
  const bool kept = value && KeepsDeclaration(++declarations_, kept_declarations_, *value);
  // The increment above is skipped when there is no value, so an overlong declaration is counted
  // here and each one counts once.
  if (!value) ++declarations_;
  if (kept) {
    ++kept_declarations_;
    // The value is a view of held_ too, so it has to be read before EndAttribute empties that
    // buffer.
    if (prefix_view) Declare(prefix, IsReadFamily(*value));
    EndAttribute(true);
    return;
  }
  held_.clear();
  // A prefix that an outer element binds to a namespace the viewer reads would fall back to that one: it binds to
  // one the viewer does not read instead, and where no more declarations may be kept, twice, which the parser
  // refuses.
  const auto found = prefix_view ? bindings_.find(prefix) : bindings_.end();
  if (found == bindings_.end() || !found->second.back().Read) return;
  // For the prefix w this gives xmlns:w="urn:orvanel:dropped-declaration". It needs no leading
  // space, since the one before the dropped attribute has already been written.
  const std::string rebound =
      (prefix.empty() ? "xmlns=\"" : "xmlns:" + prefix + "=\"") + std::string(kDroppedNamespace) + "\"";
  out_.insert(out_.end(), rebound.begin(), rebound.end());
  if (kept_declarations_ >= kMaxKeptDeclarations) {
    out_.push_back(' ');
    out_.insert(out_.end(), rebound.begin(), rebound.end());
    return;
  }
  ++kept_declarations_;
  // Recorded as not read, so a further dropped declaration of this prefix within the element finds
  // that binding and writes no second replacement.
  Declare(prefix, false);
}

std::size_t WordXmlAttributeBound::PassingEnd(std::span<const std::uint8_t> bytes, std::size_t at) {
  const std::size_t n = bytes.size();
  // With "<" as the last byte, the kind of markup is still unknown. Zero can stand for no answer
  // because a real end is at least at + 2.
  if (at + 1 >= n) return 0;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), n);
  const auto past = [&](std::size_t from, std::string_view end) -> std::size_t {
    const std::size_t found = from <= n ? text.find(end, from) : std::string_view::npos;
    return found == std::string_view::npos ? 0 : found + end.size();
  };
  switch (bytes[at + 1]) {
    case '/': return past(at + 2, ">");
    case '?': return past(at + 2, "?>");
    case '>': return at + 2;
    case '!': {
      constexpr std::string_view kComment = "<!--", kData = "<![CDATA[";
      const std::string_view head = text.substr(at, kData.size());
      // The search starts after the opening bytes, so the dashes of "<!-->" do not also serve as
      // its end. Take does the same by not matching the bytes that complete the opening.
      if (head.starts_with(kComment)) return past(at + kComment.size(), "-->");
      if (head.starts_with(kData)) return past(at + kData.size(), "]]>");
      if (kComment.starts_with(head) || kData.starts_with(head)) return 0;  // told apart on the next chunk
      return past(at + 2, ">");
    }
    default: break;
  }
  // A start tag: its ">" outside quoted values. Within the bounds when it has no more values than attributes may
  // be kept (so no more declarations either) and is no longer than a value may be.
  std::size_t values = 0;
  for (std::size_t i = at + 1; i < n; ++i) {
    const std::uint8_t b = bytes[i];
    if (b == '>') {
      // A complete tag over the bounds also gives 0, which sends it through Take to be trimmed.
      // The limit on the whole tag covers each value in it.
      if (values > kMaxAttributes || i + 1 - at > std::min(kMaxValueBytes, kMaxTagBytes)) return 0;
      return i + 1;
    }
    if (b == '"' || b == '\'') {
      const void* close = std::memchr(bytes.data() + i + 1, b, n - i - 1);
      if (close == nullptr) return 0;
      // Jumping to the closing quote keeps a ">" inside a value, as in x="a>b", from ending the
      // tag.
      i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(close) - bytes.data());
      ++values;
    }
  }
  return 0;
}

void WordXmlAttributeBound::Filter(std::span<const std::uint8_t> chunk, const Sink& sink) {
  if (chunk.empty()) {
    // The end of the input: an attribute held back goes on unfinished, for the parser to judge.
    if (!held_.empty()) sink(held_);
    held_.clear();
    return;
  }
  const std::size_t n = chunk.size();
  std::size_t i = 0;
  std::size_t passed = 0;  // [passed, i) goes on as it is
  while (i < n) {
    if (state_ == State::Text) {
      const void* lt = std::memchr(chunk.data() + i, '<', n - i);
      // No more markup in this chunk: the rest, from passed on, is handed over after the loop.
      if (lt == nullptr) break;
      const auto at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(lt) - chunk.data());
      if (const std::size_t end = PassingEnd(chunk, at)) {
        Passed(chunk.subspan(at, end - at));
        i = end;
        continue;
      }
      i = at;
    }
    // Byte by byte, until text comes again.
    if (i > passed) sink(chunk.subspan(passed, i - passed));
    // The untouched bytes before this run have just been handed on, which keeps the output in
    // order; out_ then holds this run alone.
    out_.clear();
    while (i < n) {
      Take(chunk[i++]);
      if (state_ == State::Text) break;
    }
    // Nothing may have been written, for instance when the whole chunk lies inside a value that is
    // still held back.
    if (!out_.empty()) sink(out_);
    passed = i;
  }
  if (n > passed) sink(chunk.subspan(passed));
}

std::span<const std::uint8_t> WordXmlAttributeBound::Filter(std::span<const std::uint8_t> chunk) {
  joined_.clear();
  // Pieces are copied because out_ is reused for the next run within the same chunk.
  Filter(chunk,
         [this](std::span<const std::uint8_t> piece) { joined_.insert(joined_.end(), piece.begin(), piece.end()); });
  return joined_;
}

void WordXmlAttributeBound::EndAttribute(bool written) {
  // The spaces around an attribute are written by the Tag state, not held, so a dropped one leaves
  // them behind: a="1" and b="2" end up two spaces apart.
  if (written) out_.insert(out_.end(), held_.begin(), held_.end());
  held_.clear();
}

void WordXmlAttributeBound::Take(std::uint8_t b) {
  switch (state_) {
    case State::Text:
      out_.push_back(b);
      if (b == '<') state_ = State::Open;
      return;
    case State::Open:
      out_.push_back(b);
      if (b == '/' || b == '?' || b == '!') {
        state_ = State::Markup;
        markup_start_.assign(1, static_cast<char>(b));
        markup_end_ = b == '?' ? "?>" : ">";
        markup_matched_ = 0;
        deciding_ = b == '!';
      } else if (b == '>') {
        state_ = State::Text;
      } else {
        state_ = State::ElementName;
        // The counts belong to one start tag and begin again here; a tag that PassingEnd let
        // through never touches them.
        attributes_ = 0;
        attribute_bytes_ = 0;
        declarations_ = 0;
        kept_declarations_ = 0;
        slash_ = false;
      }
      return;
    case State::Markup:
      out_.push_back(b);
      if (deciding_) {
        // A comment or CDATA section ends only with its own end bytes; other declarations with the next ">".
        markup_start_ += static_cast<char>(b);
        constexpr std::string_view kComment = "!--", kData = "![CDATA[";
        if (markup_start_ == kComment || markup_start_ == kData) {
          markup_end_ = markup_start_ == kComment ? "-->" : "]]>";
          deciding_ = false;
          return;
        }
        // While the bytes could still open a comment or CDATA, no end is looked for. "<!D" fits
        // neither, so its "D" goes on to the matching below.
        if (kComment.starts_with(markup_start_) || kData.starts_with(markup_start_)) return;
        deciding_ = false;
      }
      markup_matched_ = Matched(markup_end_, markup_matched_, b);
      if (markup_matched_ == markup_end_.size()) {
        state_ = State::Text;
        if (markup_start_[0] == '/') EndTagEnded();
      }
      return;
    case State::ElementName:
      out_.push_back(b);
      if (b == '>') {
        state_ = State::Text;
        StartTagEnded(false);
      } else if (IsSpace(b) || b == '/') {
        state_ = State::Tag;
        slash_ = b == '/';
      }
      return;
    case State::Tag:
      if (IsSpace(b) || b == '/') {
        out_.push_back(b);
        // A space after the slash clears it, so "<a / >" counts as an open element.
        slash_ = b == '/';
      } else if (b == '>') {
        out_.push_back(b);
        state_ = State::Text;
        StartTagEnded(slash_);
      } else {
        slash_ = false;
        held_.assign(1, b);
        state_ = State::AttributeName;
      }
      return;
    case State::AttributeName:
    case State::BeforeValue:
      if (b == '"' || b == '\'') {
        held_.push_back(b);
        quote_ = b;
        state_ = State::Value;
      } else if (b == '>' || b == '/' || (state_ == State::BeforeValue && !IsSpace(b) && b != '=')) {
        // Not an attribute the parser would take: passed on as it stands.
        EndAttribute(true);
        state_ = State::Tag;
        // The byte is taken again in the Tag state, which ends the tag on ">" or starts a new
        // attribute. In a b="1", the "b" releases the valueless "a " and becomes the next name.
        Take(b);
      } else if (held_.size() >= kMaxNameBytes) {
        // No name is that long: what the tag holds goes on as it stands.
        EndAttribute(true);
        out_.push_back(b);
        state_ = State::Tag;
      } else {
        held_.push_back(b);
        if (b == '=' || IsSpace(b)) state_ = State::BeforeValue;
      }
      return;
    case State::Value: {
      held_.push_back(b);
      if (b == quote_) {
        const std::string_view held(reinterpret_cast<const char*>(held_.data()), held_.size());
        if (held.starts_with("xmlns")) {
          const std::size_t open = held.find(static_cast<char>(quote_));
          // For xmlns:w="urn:w", 15 bytes with the opening quote at 8, this takes 15 - 8 - 2 = 5
          // bytes from 9 on: urn:w.
          EndDeclaration(held.substr(open + 1, held.size() - open - 2));
        } else {
          // attribute_bytes_ never passes kMaxTagBytes, so the subtraction cannot wrap. With
          // 5,592,414 bytes written, 2,796,194 remain: an attribute of 2,796,207 bytes goes, yet a
          // later d="1" fits. One dropped here still uses up a place in attributes_.
          const bool written = ++attributes_ <= kMaxAttributes && held_.size() <= kMaxTagBytes - attribute_bytes_;
          if (written) attribute_bytes_ += held_.size();
          EndAttribute(written);
        }
        state_ = State::Tag;
      } else if (held_.size() > kMaxValueBytes) {
        // The size tested includes the name and the opening quote. The value is incomplete at this
        // point, so a declaration is passed on without one and is not kept.
        if (std::string_view(reinterpret_cast<const char*>(held_.data()), held_.size()).starts_with("xmlns")) {
          EndDeclaration(std::nullopt);
        } else {
          EndAttribute(false);
        }
        state_ = State::Dropped;
      }
      return;
    }
    case State::Dropped:
      // The rest of the value is swallowed with its closing quote, without being stored. quote_
      // still holds the opening kind, so the other kind of quote does not end it.
      if (b == quote_) state_ = State::Tag;
      return;
  }
}

}  // namespace orv::viewer
