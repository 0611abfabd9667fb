/*
 * Walks a line once and turns it into a stream of characters for a three-state machine: outside a
 * word, inside one, or after one with a run of quote marks and ignorable characters still
 * undecided. Tags are dropped or become a space, and entities become a space. Beside the states, a
 * small bracket tracker recognises "(a) [b]"; a word begun right after such a "[" is held back
 * until a later character shows whether "]" closes it. Finished words reach the subclass through
 * Report, which sets the term before calling OnWord.
 */
#include "search/html_word_scanner.h"

#include "search/hebrew_chars.h"
#include "search/html_block_tags.h"

namespace orv::search {
namespace {

// These characters may either join two parts of a word or end it, so they are collected until the
// next character decides.
bool IsRunChar(char32_t c) { return HebrewChars::IsQuoteMark(c) || HebrewChars::IsIgnorable(c); }

bool CountsInVisibleText(char32_t c) { return !HebrewChars::IsHebrewMark(c) && !HebrewChars::IsCombiningMark(c); }

}  // namespace

HtmlWordScanner::HtmlWordScanner() {
  run_chars_.reserve(8);
  run_positions_.reserve(8);
}

// Lets one scanner serve many lines. The remaining held_ fields need no reset, since they are read
// only while has_held_ is set.
void HtmlWordScanner::Reset() {
  term_.Clear();
  tag_length_ = 0;
  run_chars_.clear();
  run_positions_.clear();
  state_ = State::kOutside;
  word_start_ = 0;
  word_visible_start_ = 0;
  run_apostrophes_ = 0;
  run_double_quotes_ = 0;
  run_first_quote_ = -1;
  run_first_is_apostrophe_ = false;
  previous_ = u' ';
  bracket_ = 0;
  began_after_paren_ = false;
  began_in_state3_ = false;
  last_sup_transparent_ = false;
  has_held_ = false;
  held_text_.clear();
  word_counter_ = 0;
  reported_text_ = {};
  reported_bytes_ = 0;
}

void HtmlWordScanner::Scan(std::u16string_view html) {
  Reset();
  const int n = static_cast<int>(html.size());
  // "<" opens a tag only when a ">" follows somewhere in the line.
  const std::size_t last_gt_pos = html.rfind(u'>');
  const int last_gt = last_gt_pos == std::u16string_view::npos ? -1 : static_cast<int>(last_gt_pos);

  int visible = 0;
  int i = 0;
  while (i < n) {
    const char16_t u = html[static_cast<std::size_t>(i)];
    // Being before the last ">" guarantees that the inner loop finds one, which is why that loop
    // has no bounds check.
    if (u == u'<' && i < last_gt) {
      const int lt = i;
      tag_length_ = 0;
      bool name_done = false;
      ++i;
      while (html[static_cast<std::size_t>(i)] != u'>') {
        const char16_t t = html[static_cast<std::size_t>(i)];
        // Slashes are left out, so "</p>" and "<br/>" give "p" and "br". A name cut at 16
        // characters cannot match by accident, as the longest known name has 10, or 11 with "!".
        if (!name_done) {
          if (t == u' ' || t == u'\t') {
            name_done = true;
          } else if (t != u'/' && tag_length_ < 16) {
            tag_name_[tag_length_++] = t;
          }
        }
        ++i;
      }
      ClassifyTag(html, lt, i);
      ++i;
      continue;
    }
    if (u == u'&') {
      WordBreak(i);
      i = HtmlBlockTags::SkipEntity(html, n, i);
      // A whole entity counts as one visible character, whatever its length in the HTML.
      visible += 1;
      continue;
    }
    // Fast paths for Hebrew letters, points and spaces; each does exactly what the element step would.
    if (u >= 0x0591 && u <= 0x05EA) {
      if (state_ == State::kInWord && (HebrewChars::IsHebrewLetter(u) || HebrewChars::IsHebrewMark(u))) {
        // The run of letters and points inside a word: letters go to the term, points add nothing.
        char16_t last = u;
        while (i < n) {
          const char16_t h = html[static_cast<std::size_t>(i)];
          if (HebrewChars::IsHebrewLetter(h)) {
            term_.PushHebrewLetter(h);
            ++visible;
          } else if (!HebrewChars::IsHebrewMark(h)) {
            break;
          }
          last = h;
          ++i;
        }
        previous_ = last;
        continue;
      }
      if (HebrewChars::IsHebrewLetter(u)) {
        // With no bracket state and no held word, Track would change nothing, so it can be
        // skipped. Otherwise the letter must take the full step.
        if (state_ == State::kOutside && bracket_ == 0 && !has_held_) {
          BeginWord(u, i, visible, 0);
          previous_ = u;
          ++visible;
          ++i;
          continue;
        }
      }
    } else if (u == u' ') {
      if (state_ == State::kOutside && bracket_ == 0 && !has_held_) {
        previous_ = u;
        ++visible;
        ++i;
        continue;
      }
      // A word begun after "(" or in state 3 leaves something for the tracker when it finishes, so
      // its closing space must go through Element.
      if (state_ == State::kInWord && !began_after_paren_ && !began_in_state3_ && !has_held_) {
        FinishWord(i);
        previous_ = u;
        ++visible;
        ++i;
        continue;
      }
    }
    char32_t c = u;
    int units = 1;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      const char16_t low = html[static_cast<std::size_t>(i) + 1];
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Joins a surrogate pair: D835 DC00 gives 0x10000 + 0xD400 + 0 = 0x1D400. An unpaired
        // surrogate is passed on as it is.
        c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
        units = 2;
      }
    }
    // Runs before visible is advanced, so a word starting here records the offset of its own first
    // character.
    Element(c, i, visible);
    if (CountsInVisibleText(c)) visible += units;
    i += units;
  }
  // Ending the last word may itself put it on hold, so the held word is released only afterwards.
  if (state_ != State::kOutside) EndWord(n);
  if (has_held_) ReleaseHeld(false);
}

void HtmlWordScanner::ClassifyTag(std::u16string_view html, int lt, int gt) {
  if (HtmlBlockTags::IsSup(tag_name_, tag_length_)) {
    // A closing tag follows the decision made for its opening tag: after a transparent sup neither
    // of them breaks the word.
    if (html[static_cast<std::size_t>(lt) + 1] == u'/') {
      if (!last_sup_transparent_) WordBreak(gt);
      last_sup_transparent_ = false;
    } else {
      last_sup_transparent_ = HtmlBlockTags::IsTransparentSup(html, lt, gt);
      if (!last_sup_transparent_) WordBreak(gt);
    }
    return;
  }
  if (HtmlBlockTags::IsWordBreakTag(tag_name_, tag_length_)) WordBreak(gt);
}

// A break tag or an entity acts as a space at p (it adds nothing to the visible text).
void HtmlWordScanner::WordBreak(int p) { Element(u' ', p, 0); }

void HtmlWordScanner::Element(char32_t c, int p, int v) {
  switch (state_) {
    case State::kOutside:
      Outside(c, p, v);
      break;
    case State::kInWord:
      if (HebrewChars::IsWordChar(c)) {
        term_.Push(c);
      } else if (IsRunChar(c)) {
        OpenRun();
        AddToRun(c, p);
      } else {
        FinishWord(p);
        Outside(c, p, v);
      }
      break;
    case State::kAfterWord:
      if (IsRunChar(c)) {
        AddToRun(c, p);
      } else if (HebrewChars::IsWordChar(c)) {
        // Up to two apostrophes or a single double quote may stand inside a word; a run of
        // ignorable characters alone also joins. Three apostrophes, or a double quote with an
        // apostrophe, split it.
        const bool crosses = (run_double_quotes_ == 0 && run_apostrophes_ <= 2) ||
                             (run_double_quotes_ == 1 && run_apostrophes_ == 0);
        if (crosses) {
          for (const char32_t r : run_chars_) term_.Push(r);
          term_.Push(c);
          state_ = State::kInWord;
        } else {
          FinishWord(run_positions_[0]);
          // The tracker has not seen the run yet. It gets it after FinishWord has set the bracket
          // state and before the new character.
          FeedRunToTracker(-1);
          Outside(c, p, v);
        }
      } else {
        EndWord(p);
        Outside(c, p, v);
      }
      break;
  }
  // Set last, because BeginWord needs the character before this one.
  previous_ = c;
}

void HtmlWordScanner::Outside(char32_t c, int p, int v) {
  // Track clears state 3 on the next character, so the state is saved first for BeginWord.
  const int bracket_before = bracket_;
  Track(c);
  if (HebrewChars::IsWordStart(c)) BeginWord(c, p, v, bracket_before);
}

void HtmlWordScanner::BeginWord(char32_t c, int p, int v, int bracket_before) {
  began_after_paren_ = previous_ == u'(';
  began_in_state3_ = bracket_before == 3;
  bracket_ = 0;
  term_.Clear();
  word_start_ = p;
  word_visible_start_ = v;
  state_ = State::kInWord;
  term_.Push(c);
}

void HtmlWordScanner::OpenRun() {
  run_chars_.clear();
  run_positions_.clear();
  run_apostrophes_ = 0;
  run_double_quotes_ = 0;
  run_first_quote_ = -1;
  run_first_is_apostrophe_ = false;
  state_ = State::kAfterWord;
}

void HtmlWordScanner::AddToRun(char32_t c, int p) {
  if (HebrewChars::IsQuoteMark(c)) {
    const bool apostrophe = HebrewChars::IsApostropheMark(c);
    if (run_first_quote_ < 0) {
      // An index into run_chars_, not a position in the HTML.
      run_first_quote_ = static_cast<int>(run_chars_.size());
      run_first_is_apostrophe_ = apostrophe;
    }
    ++(apostrophe ? run_apostrophes_ : run_double_quotes_);
  }
  run_chars_.push_back(c);
  run_positions_.push_back(p);
}

void HtmlWordScanner::EndWord(int p) {
  if (state_ == State::kInWord) {
    FinishWord(p);
    return;
  }
  if (state_ != State::kAfterWord) return;
  if (run_first_quote_ >= 0 && run_first_is_apostrophe_) {
    // A trailing geresh belongs to the word.
    const int q = run_first_quote_;
    term_.Push(run_chars_[static_cast<std::size_t>(q)]);
    // The word ends where the next run character starts, or at p if there is none: for a letter at
    // 0, a geresh at 1 and a space at 2 the end is 2.
    const int end = q + 1 < static_cast<int>(run_positions_.size()) ? run_positions_[static_cast<std::size_t>(q) + 1] : p;
    FinishWord(end);
    FeedRunToTracker(q);
  } else {
    FinishWord(run_positions_[0]);
    FeedRunToTracker(-1);
  }
}

void HtmlWordScanner::FinishWord(int end) {
  state_ = State::kOutside;
  if (began_in_state3_) {
    // Keeps a second held word from overwriting the first.
    if (has_held_) ReleaseHeld(false);
    // The text is copied because term_ is cleared when the next word begins.
    held_text_.assign(term_.Text());
    held_start_ = word_start_;
    held_end_ = end;
    held_visible_start_ = word_visible_start_;
    held_bytes_ = term_.ByteLength();
    has_held_ = true;
  } else {
    Report(word_start_, end, word_visible_start_, word_counter_++, term_.Text(), term_.ByteLength());
  }
  // Set after the word is finished, so that the characters following it, starting with the one
  // that ended it, are judged from this state.
  bracket_ = began_after_paren_ ? 1 : 0;
}

void HtmlWordScanner::FeedRunToTracker(int skip) {
  for (std::size_t k = 0; k < run_chars_.size(); ++k) {
    if (static_cast<int>(k) != skip) Track(run_chars_[k]);
  }
}

// State 1 follows a word begun right after "(", 2 follows its ")", and 3 follows a "[" after that,
// with whitespace allowed between. For "(a) [b]" the states run 1, 2, 2, 3; then b is held, and
// "]" releases it as paired. Any other character returns to 0.
void HtmlWordScanner::Track(char32_t c) {
  if (has_held_) {
    if (HebrewChars::IsReadingSuffix(c)) return;
    ReleaseHeld(c == u']');
  }
  switch (bracket_) {
    case 1:
      bracket_ = c == u')' ? 2 : HebrewChars::IsReadingSuffix(c) ? 1 : 0;
      break;
    case 2:
      bracket_ = c == u'[' ? 3 : HebrewChars::IsWhitespace(c) ? 2 : 0;
      break;
    default:
      bracket_ = 0;
      break;
  }
}

// A paired second reading takes the position of the first; otherwise it gets a position of its own.
void HtmlWordScanner::ReleaseHeld(bool paired) {
  has_held_ = false;
  // With word_counter_ at 1, a paired reading gets index 0, that of the first reading; an unpaired
  // one raises the counter to 2 and gets index 1.
  if (!paired) ++word_counter_;
  Report(held_start_, held_end_, held_visible_start_, word_counter_ - 1, held_text_, held_bytes_);
}

void HtmlWordScanner::Report(int start, int end, int visible_start, int index, std::u16string_view text,
                             int bytes) {
  // A view into term_ or held_text_, both reused for later words, so a subclass that keeps the
  // term must copy it during OnWord.
  reported_text_ = text;
  reported_bytes_ = bytes;
  OnWord(start, end, visible_start, index);
}

}  // namespace orv::search
