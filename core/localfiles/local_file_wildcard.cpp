/*
 * Compiles a wildcard pattern into tokens once, with escapes already resolved, so that the
 * shortcuts derived from them and the matching loop can treat an escaped star like any other
 * character.
 */
#include "core/localfiles/local_file_wildcard.h"

namespace orv::localfiles {

WildcardPattern::WildcardPattern(std::wstring_view pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const wchar_t c = pattern[i];
    if (c == L'\\' && i + 1 < pattern.size()) {
      tokens_.push_back({Kind::Literal, pattern[++i]});
    } else if (c == L'*') {
      // A run of stars becomes one token, so "**" ends up as the lone star handled below, with an
      // empty contained text.
      if (tokens_.empty() || tokens_.back().kind != Kind::Any) tokens_.push_back({Kind::Any, 0});
    } else if (c == L'?') {
      tokens_.push_back({Kind::One, 0});
    } else {
      tokens_.push_back({Kind::Literal, c});
    }
  }
  std::size_t i = 0;
  for (; i < tokens_.size() && tokens_[i].kind == Kind::Literal; ++i) prefix_.push_back(tokens_[i].c);
  if (i == tokens_.size()) {
    exact_ = prefix_;
    return;
  }
  if (tokens_.size() >= 2 && tokens_.front().kind == Kind::Any && tokens_.back().kind == Kind::Any) {
    std::wstring middle;
    for (std::size_t k = 1; k + 1 < tokens_.size(); ++k) {
      // A "?" between the outer stars leaves contains_ unset, since "*a?b*" cannot be tested by a
      // plain substring search.
      if (tokens_[k].kind != Kind::Literal) return;
      middle.push_back(tokens_[k].c);
    }
    contains_ = std::move(middle);
  } else if (tokens_.size() == 1 && tokens_.front().kind == Kind::Any) {
    contains_ = std::wstring();
  }
}

bool WildcardPattern::Matches(std::wstring_view text) const {
  std::size_t p = 0, t = 0;
  std::size_t star = std::wstring_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < tokens_.size() && (tokens_[p].kind == Kind::One ||
                               (tokens_[p].kind == Kind::Literal && tokens_[p].c == text[t]))) {
      ++p;
      ++t;
    } else if (p < tokens_.size() && tokens_[p].kind == Kind::Any) {
      star = p++;
      mark = t;
    } else if (star != std::wstring_view::npos) {
      // The last star takes one more character and the rest is tried again: "*ab" on "aab" fails
      // at index 1, then restarts with mark 1 and matches.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < tokens_.size() && tokens_[p].kind == Kind::Any) ++p;
  return p == tokens_.size();
}

}  // namespace orv::localfiles
