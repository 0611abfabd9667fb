#pragma once
// Builds a term from the code points of one word: marks and ignorable characters dropped, quote marks counted
// in the byte length only, presentation forms folded, lower-cased. The word scanner and WordRule::Normalize both
// push through this, so the index and the queries spell every word the same way.
#include <cstdint>
#include <string>

#include "search/hebrew_chars.h"

namespace orv::search {

class TermBuilder {
 public:
  TermBuilder() { text_.reserve(64); }

  void Clear() {
    text_.clear();
    byte_length_ = 0;
    last_ = Kind::kOther;
    before_last_ = Kind::kOther;
  }

  // keep_star: a "*" is part of the term (query words with wildcards allowed) instead of being ignorable.
  void Push(char32_t c, bool keep_star = false) {
    if (HebrewChars::IsHebrewMark(c) || HebrewChars::IsCombiningMark(c)) return;
    if (c == '*' && keep_star) {
      PushOther();
      text_.push_back(u'*');
      byte_length_ += 1;
      return;
    }
    if (HebrewChars::IsIgnorable(c)) return;
    if (HebrewChars::IsDoubleQuoteMark(c)) {
      if (last_ != Kind::kDoubleQuote) byte_length_ += 1;
      before_last_ = last_;
      last_ = Kind::kDoubleQuote;
      return;
    }
    if (HebrewChars::IsApostropheMark(c)) {
      if (last_ == Kind::kApostrophe) {
        // Two apostrophes in a row are one double-quote mark: together they count once, and not at all
        // right after a double-quote mark.
        if (before_last_ == Kind::kDoubleQuote) byte_length_ -= 1;
        before_last_ = Kind::kOther;
        last_ = Kind::kDoubleQuote;
      } else {
        byte_length_ += 1;
        before_last_ = last_;
        last_ = Kind::kApostrophe;
      }
      return;
    }
    PushOther();
    if (const auto folded = HebrewChars::FoldPresentationForm(c)) {
      for (const char16_t u : *folded) {
        if (HebrewChars::IsHebrewMark(u)) continue;
        HebrewChars::AppendLower(text_, u);
        byte_length_ += HebrewChars::Utf8Length(u);
      }
      return;
    }
    HebrewChars::AppendLower(text_, c);
    byte_length_ += HebrewChars::Utf8Length(c);
  }

  // Fast path for a Hebrew letter: no folding, no case, two UTF-8 bytes.
  void PushHebrewLetter(char16_t c) {
    PushOther();
    text_.push_back(c);
    byte_length_ += 2;
  }

  const std::u16string& Text() const { return text_; }
  int ByteLength() const { return byte_length_; }

 private:
  enum class Kind : std::uint8_t { kOther, kApostrophe, kDoubleQuote };

  void PushOther() {
    before_last_ = last_;
    last_ = Kind::kOther;
  }

  std::u16string text_;
  int byte_length_ = 0;
  Kind last_ = Kind::kOther;
  Kind before_last_ = Kind::kOther;
};

}  // namespace orv::search
