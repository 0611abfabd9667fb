#pragma once
// Every word occurrence of one HTML line with its positions, the term texts sharing one buffer.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "search/html_word_scanner.h"

namespace orv::search {

// One word occurrence. Start and End are UTF-16 indexes in the HTML (End exclusive), TextStart the offset in the
// visible text, Index the word position (the two readings of a paired reading share one).
struct TextToken {
  const std::u16string* Buffer = nullptr;  // the stream's shared buffer holding the term text
  std::int32_t Start = 0;
  std::int32_t End = 0;
  std::int32_t TextStart = 0;
  std::int32_t Index = 0;
  std::int32_t Offset = 0;  // where the term text starts in Buffer
  std::int32_t Length = 0;  // term text length in UTF-16 units

  std::u16string_view Text() const {
    return Buffer == nullptr ? std::u16string_view{}
                             : std::u16string_view(*Buffer).substr(static_cast<std::size_t>(Offset),
                                                                   static_cast<std::size_t>(Length));
  }

  // "[Start–End] \"term\"" in UTF-8.
  std::string ToString() const;
};

class TokenStream final : public HtmlWordScanner {
 public:
  TokenStream();

  // The tokens of one line. The list and its buffer are reused by the next call: read them before tokenizing again.
  const std::vector<TextToken>& Tokenize(std::u16string_view html);

 protected:
  void OnWord(int start, int end, int visible_start, int index) override;

 private:
  std::vector<TextToken> tokens_;
  std::u16string buffer_;
  std::size_t fill_ = 0;
};

}  // namespace orv::search
