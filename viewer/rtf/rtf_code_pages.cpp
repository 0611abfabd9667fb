/*
 * Turns RTF charset numbers and font-name suffixes into code page numbers by searching two small
 * constant tables, and text bytes into UTF-16. Decode handles the symbol page, pages without an
 * encoding and plain ASCII by itself and leaves other text to the encoding that EncodingOf finds.
 * EncodingOf holds the lock only while it reads or fills the cache and returns a copy, so the
 * decoding itself runs unlocked.
 */
#include "viewer/rtf/rtf_code_pages.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "base/errors.h"

namespace orv::viewer {
namespace {

// Pairs of charset and code page. Two results are markers that Decode treats specially: 0 (charset
// 1) is read as 1252, and 42 (charset 2) goes to the private-use page.
constexpr std::pair<std::int32_t, std::int32_t> kCharsets[] = {
    {0, 1252},    {1, 0},       {2, 42},      {77, 10000},  {78, 10001}, {79, 10003}, {80, 10008}, {81, 10002},
    {83, 10005},  {84, 10004},  {85, 10006},  {86, 10081},  {87, 10021}, {88, 10029}, {89, 10007}, {128, 932},
    {129, 949},   {130, 1361},  {134, 936},   {136, 950},   {161, 1253}, {162, 1254}, {163, 1258}, {177, 1255},
    {178, 1256},  {186, 1257},  {204, 1251},  {222, 874},   {238, 1250}, {254, 437},  {255, 850},
};

// Compared with the whole text after the last space, so the entries carry their parentheses but no
// leading space.
constexpr std::pair<std::string_view, std::int32_t> kSuffixes[] = {
    {"Baltic", 1257}, {"CE", 1250},         {"Cyr", 1251},         {"Greek", 1253},
    {"Tur", 1254},    {"(Hebrew)", 1255},   {"(Arabic)", 1256},    {"(Vietnamese)", 1258},
};

// Guards the cache; the encodings themselves are immutable and used without it.
std::mutex& CacheLock() {
  static std::mutex lock;
  return lock;
}

std::unordered_map<std::int32_t, std::optional<TextEncoding>>& Cache() {
  // Never deleted, so no destructor runs for it at exit. Callers must hold CacheLock while they
  // use the reference.
  static auto* cache = new std::unordered_map<std::int32_t, std::optional<TextEncoding>>();
  return *cache;
}

}  // namespace

std::int32_t RtfCodePages::CodePageOfCharset(std::int32_t charset) {
  for (const auto& [set, page] : kCharsets)
    if (set == charset) return page;
  return -1;
}

std::pair<std::string, std::int32_t> RtfCodePages::SplitFontNameSuffix(std::string_view name) {
  const std::size_t space = name.rfind(' ');
  if (space != std::string_view::npos) {
    const std::string_view suffix = name.substr(space + 1);
    for (const auto& [text, page] : kSuffixes)
      if (suffix == text) return {std::string(name.substr(0, space)), page};
  }
  return {std::string(name), -1};
}

std::optional<TextEncoding> RtfCodePages::EncodingOf(std::int32_t code_page) {
  std::lock_guard guard(CacheLock());
  auto& cache = Cache();
  if (auto it = cache.find(code_page); it != cache.end()) return it->second;
  std::optional<TextEncoding> encoding;
  // A page without an encoding is cached as an empty entry too, so it is looked up only once.
  if (code_page > 0 && code_page != 42) encoding = LookUpCodePage(code_page);
  cache.emplace(code_page, encoding);
  return encoding;
}

std::uint16_t RtfCodePages::GroupPage(std::int32_t code_page) {
  return static_cast<std::uint16_t>(code_page >= 0 && code_page < 65535 ? code_page : 65535);
}

std::size_t RtfCodePages::Decode(std::span<const std::uint8_t> bytes, std::uint16_t code_page,
                                 std::span<char16_t> destination) {
  // One unit a byte is enough for the branches below that write directly; only the converter can
  // need more.
  if (destination.size() < bytes.size()) throw base::OverflowError("RTF: decode buffer too small.");
  if (code_page == 42) {
    for (std::size_t i = 0; i < bytes.size(); ++i) destination[i] = static_cast<char16_t>(0xF000 + bytes[i]);
    return bytes.size();
  }
  std::optional<TextEncoding> encoding = EncodingOf(code_page == 0 ? 1252 : code_page);
  if (!encoding) {
    // Decoding an unknown page as another would show wrong letters as if they were right ones.
    for (std::size_t i = 0; i < bytes.size(); ++i) destination[i] = bytes[i] < 0x80 ? static_cast<char16_t>(bytes[i]) : u'\uFFFD';
    return bytes.size();
  }
  if (encoding->IsSingleByte() && encoding->CodePage() == 1252) {
    // The common case of ASCII text in the default page needs no converter.
    bool ascii = std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b < 0x80; });
    if (ascii) {
      for (std::size_t i = 0; i < bytes.size(); ++i) destination[i] = bytes[i];
      return bytes.size();
    }
  }
  const std::u16string text = encoding->Decode(bytes);
  // Checked before the copy, so nothing is written on failure. Byte 0x81 in page 10005 gives two
  // units: a one-unit destination passes the first check and fails here.
  if (text.size() > destination.size()) throw base::OverflowError("RTF: decoded text longer than its buffer.");
  std::copy(text.begin(), text.end(), destination.begin());
  return text.size();
}

}  // namespace orv::viewer
