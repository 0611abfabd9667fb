#include "viewer/core/word_xml_attribute_bound.h"

#include <algorithm>
#include <string_view>

namespace orv::viewer {
namespace {

bool IsSpace(std::uint8_t b) { return b == ' ' || b == '\t' || b == '\n' || b == '\r'; }

// How many bytes of `end` the bytes met so far end with, after `matched` of them and then b.
std::size_t Matched(std::string_view end, std::size_t matched, std::uint8_t b) {
  std::string seen(end.substr(0, matched));
  seen += static_cast<char>(b);
  for (std::size_t n = std::min(seen.size(), end.size()); n > 0; --n) {
    if (std::string_view(seen).substr(seen.size() - n) == end.substr(0, n)) return n;
  }
  return 0;
}

}  // namespace

std::span<const std::uint8_t> WordXmlAttributeBound::Filter(std::span<const std::uint8_t> chunk) {
  out_.clear();
  if (chunk.empty()) {
    // The end of the input: an attribute held back goes on unfinished, for the parser to judge.
    std::swap(out_, held_);
    return out_;
  }
  out_.reserve(chunk.size());
  for (std::size_t i = 0; i < chunk.size();) {
    if (state_ == State::Text) {
      // Text goes on in one piece up to the next markup.
      const auto lt = std::find(chunk.begin() + static_cast<std::ptrdiff_t>(i), chunk.end(), std::uint8_t{'<'});
      out_.insert(out_.end(), chunk.begin() + static_cast<std::ptrdiff_t>(i), lt);
      i = static_cast<std::size_t>(lt - chunk.begin());
      if (i == chunk.size()) break;
    }
    Take(chunk[i++]);
  }
  return out_;
}

void WordXmlAttributeBound::EndAttribute(bool written) {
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
        attributes_ = 0;
        attribute_bytes_ = 0;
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
        if (kComment.starts_with(markup_start_) || kData.starts_with(markup_start_)) return;
        deciding_ = false;
      }
      markup_matched_ = Matched(markup_end_, markup_matched_, b);
      if (markup_matched_ == markup_end_.size()) state_ = State::Text;
      return;
    case State::ElementName:
      out_.push_back(b);
      if (b == '>') {
        state_ = State::Text;
      } else if (IsSpace(b) || b == '/') {
        state_ = State::Tag;
      }
      return;
    case State::Tag:
      if (IsSpace(b) || b == '/') {
        out_.push_back(b);
      } else if (b == '>') {
        out_.push_back(b);
        state_ = State::Text;
      } else {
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
        const bool declaration = std::string_view(reinterpret_cast<const char*>(held_.data()), held_.size())
                                     .starts_with("xmlns");
        bool written = declaration;
        if (!declaration) {
          ++attributes_;
          written = attributes_ <= kMaxAttributes && held_.size() <= kMaxTagBytes - attribute_bytes_;
          if (written) attribute_bytes_ += held_.size();
        }
        EndAttribute(written);
        state_ = State::Tag;
      } else if (held_.size() > kMaxValueBytes) {
        EndAttribute(false);
        state_ = State::Dropped;
      }
      return;
    }
    case State::Dropped:
      if (b == quote_) state_ = State::Tag;
      return;
  }
}

}  // namespace orv::viewer
