#pragma once
// One-pass word scanner over a library line stored as a small HTML fragment: skips tags, breaks words at block and
// break tags, reads entities as spaces, keeps quote marks of abbreviations out of the term, and gives the two
// readings of "(written) [read]" one word position. Terms are those of WordRule::Normalize.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "search/term_builder.h"

namespace orv::search {

class HtmlWordScanner {
 public:
  virtual ~HtmlWordScanner() = default;
  HtmlWordScanner(const HtmlWordScanner&) = delete;
  HtmlWordScanner& operator=(const HtmlWordScanner&) = delete;

  // Scans one line and calls OnWord for each word, in order. Never fails on malformed HTML.
  void Scan(std::u16string_view html);

 protected:
  HtmlWordScanner();

  // start and end: UTF-16 indexes in the HTML; visible_start: offset in the visible text; index: word position
  // (shared by the two readings of a paired reading). The term is Word(), its byte length WordByteLength().
  virtual void OnWord(int start, int end, int visible_start, int index) = 0;

  std::u16string_view Word() const { return reported_text_; }
  int WordByteLength() const { return reported_bytes_; }

 private:
  enum class State : std::uint8_t { kOutside, kInWord, kAfterWord };

  void Reset();
  void ClassifyTag(std::u16string_view html, int lt, int gt);
  void WordBreak(int p);
  void Element(char32_t c, int p, int v);
  void Outside(char32_t c, int p, int v);
  void BeginWord(char32_t c, int p, int v, int bracket_before);
  void OpenRun();
  void AddToRun(char32_t c, int p);
  void EndWord(int p);
  void FinishWord(int end);
  void FeedRunToTracker(int skip);
  void Track(char32_t c);
  void ReleaseHeld(bool paired);
  void Report(int start, int end, int visible_start, int index, std::u16string_view text, int bytes);

  TermBuilder term_;
  char16_t tag_name_[16] = {};
  int tag_length_ = 0;
  std::vector<char32_t> run_chars_;
  std::vector<int> run_positions_;

  State state_ = State::kOutside;
  int word_start_ = 0;
  int word_visible_start_ = 0;

  int run_apostrophes_ = 0;
  int run_double_quotes_ = 0;
  int run_first_quote_ = -1;
  bool run_first_is_apostrophe_ = false;

  char32_t previous_ = u' ';
  int bracket_ = 0;
  bool began_after_paren_ = false;
  bool began_in_state3_ = false;
  bool last_sup_transparent_ = false;

  bool has_held_ = false;
  std::u16string held_text_;
  int held_start_ = 0;
  int held_end_ = 0;
  int held_visible_start_ = 0;
  int held_bytes_ = 0;

  int word_counter_ = 0;
  std::u16string_view reported_text_;
  int reported_bytes_ = 0;
};

}  // namespace orv::search
