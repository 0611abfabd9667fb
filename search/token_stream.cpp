/*
 * Turns a line of HTML into tokens: Tokenize resets the list and fill_, Scan reports the words to
 * OnWord, and OnWord packs each text behind the earlier ones.
 */
#include "search/token_stream.h"

#include "base/utf.h"

namespace orv::search {

std::string TextToken::ToString() const {
  return "[" + std::to_string(Start) + "\u2013" + std::to_string(End) + "] \"" + base::Utf16ToUtf8(Text()) + "\"";
}

TokenStream::TokenStream() { buffer_.resize(256); }

const std::vector<TextToken>& TokenStream::Tokenize(std::u16string_view html) {
  tokens_.clear();
  fill_ = 0;
  if (html.empty()) return tokens_;
  if (buffer_.size() < html.size()) buffer_.resize(html.size());
  Scan(html);
  return tokens_;
}

void TokenStream::OnWord(int start, int end, int visible_start, int index) {
  const std::u16string_view word = Word();
  // Lower-casing and folding can make a term longer than the characters it came from.
  if (fill_ + word.size() > buffer_.size()) buffer_.resize(std::max(buffer_.size() * 2, fill_ + word.size()));
  word.copy(buffer_.data() + fill_, word.size());
  // Tokens keep the string's address and an offset, not a character pointer, so growing buffer_ in
  // mid-line leaves the earlier tokens valid.
  tokens_.push_back(TextToken{&buffer_, start, end, visible_start, index, static_cast<std::int32_t>(fill_),
                              static_cast<std::int32_t>(word.size())});
  fill_ += word.size();
}

}  // namespace orv::search
