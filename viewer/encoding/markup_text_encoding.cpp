/*
 * Turns code pages, charset names and raw file bytes into encoding decisions. Plain-text detection
 * runs the detector, asks IsScannable about the page it chose, and runs the detector again with
 * its last argument set if the answer is no. IsScannable settles the listed pages itself and sends
 * others through FromCodePage, so a detected page that no table holds ends in NotSupportedError.
 */
#include "viewer/encoding/markup_text_encoding.h"

#include <charconv>
#include <string>

#include "base/errors.h"
#include "viewer/encoding/text_encoding_detector.h"

namespace orv::viewer {
namespace {

// A fixed set, because std::isspace depends on the locale and is undefined for negative char
// values.
bool IsTrimSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

TextEncoding MarkupTextEncoding::FromCodePage(int32_t code_page) {
  if (auto encoding = LookUpCodePage(code_page)) return *encoding;
  throw base::NotSupportedError("Code pages: code page " + std::to_string(code_page) + " is not available.");
}

// Outer spaces go before quotes, so a padded, quoted "UTF-8" is reduced to the bare name.
std::optional<int32_t> MarkupTextEncoding::CodePageOfCharsetName(std::string_view name) {
  while (!name.empty() && IsTrimSpace(name.front())) name.remove_prefix(1);
  while (!name.empty() && IsTrimSpace(name.back())) name.remove_suffix(1);
  while (!name.empty() && (name.front() == '"' || name.front() == '\'')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == '"' || name.back() == '\'')) name.remove_suffix(1);
  if (name.empty()) return std::nullopt;
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "utf-8" || lower == "utf8") return 65001;
  // A name without a byte order is taken as little-endian.
  if (lower == "utf-16" || lower == "utf-16le") return 1200;
  if (lower == "utf-16be") return 1201;
  if (lower == "iso-8859-8-i" || lower == "iso-8859-8") return 28598;
  // A name with a NUL inside would be cut short by ICU and could match another name.
  if (lower.find('\0') != std::string::npos) return std::nullopt;
  return CodePageOfConverter(lower.c_str());
}

PlainTextEncoding MarkupTextEncoding::DetectPlainText(std::span<const uint8_t> prefix, int64_t file_length) {
  constexpr int32_t kFallback = 1255;
  DetectionResult result = TextEncodingDetector::Detect(prefix, file_length, kFallback, false);
  if (!IsScannable(result.CodePage)) result = TextEncodingDetector::Detect(prefix, file_length, kFallback, true);
  std::string description;
  if (result.Reason == DetectionReason::Uchardet) {
    // Two decimals with a point whatever the process locale.
    char confidence[32];
    // to_chars writes no terminating NUL, so the text ends at written.ptr; 0.987 becomes "0.99".
    const auto written = std::to_chars(confidence, confidence + sizeof confidence,
                                       static_cast<double>(result.Confidence), std::chars_format::fixed, 2);
    description = "uchardet " + result.UchardetCharset + " (" + std::string(confidence, written.ptr) + ")";
  } else {
    description = DetectionReasonName(result.Reason);
  }
  return {std::move(description), result.CodePage, result.BomLength};
}

// Pages named in the switch never reach FromCodePage and so cannot throw.
bool MarkupTextEncoding::IsScannable(int32_t code_page) {
  switch (code_page) {
    case 932: case 936: case 949: case 950: case 1200: case 1201: case 51949: case 65001:
      return true;
    case 12000: case 12001: case 50220: case 50221: case 50222: case 50225: case 50227: case 51932:
    case 52936: case 54936:
      return false;
    default:
      return FromCodePage(code_page).IsSingleByte();
  }
}

// The block lies below the surrogates, so checking single units is enough. Hebrew presentation
// forms, from U+FB1D, do not count.
bool MarkupTextEncoding::ContainsHebrew(std::u16string_view text) {
  for (char16_t u : text) {
    if (u >= 0x0590 && u <= 0x05FF) return true;
  }
  return false;
}

}  // namespace orv::viewer
