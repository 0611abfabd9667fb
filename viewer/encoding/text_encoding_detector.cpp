/*
 * Picks a code page for raw file bytes by running a fixed series of tests, where the first one
 * that gives an answer ends the search. Detect drives it: byte-order marks come first, then the
 * universal detector's charset name is turned into a page through the name tables, then
 * byte-structure tests and the ICU recognizers fill the gaps, and the caller's fallback closes the
 * series. In full mode a single-byte universal answer is also challenged before it is accepted.
 * The functions share only constant tables, so the order that matters is the order of the steps
 * inside Detect.
 */
#include "viewer/encoding/text_encoding_detector.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <vector>

#include "base/errors.h"
#include "viewer/encoding/byte_pair_counts.h"
#include "viewer/encoding/icu_charset_detector.h"
#include "viewer/encoding/universal_detector.h"

namespace orv::viewer {
namespace {

// Folds A to Z only and leaves other bytes alone, so the result does not depend on the process
// locale.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Gates the recognizer check in Detect: a single-byte page that is not listed here, such as 866 or
// 874, is accepted without asking the recognizers.
bool IcuKnows(int32_t cp) {
  return cp == 1251 || cp == 1252 || cp == 1253 || cp == 20866 || cp == 28595 || cp == 28597;
}

bool IsHebrew(int32_t cp) { return cp == 1255 || cp == 28598; }

// Groups single-byte pages by script, so that two pages of one group count as agreement: 1252 and
// 28591 both give 1, while 20866 gives 4. A page outside the groups is its own family, and the
// small group numbers cannot equal a real page used here.
int32_t Family(int32_t cp) {
  switch (cp) {
    case 1250: case 1252: case 1254: case 28591: case 28592: case 28599: case 28605:
      return 1;
    case 1253: case 28597:
      return 2;
    case 1256: case 28596:
      return 3;
    case 855: case 866: case 1251: case 10007: case 20866: case 28595:
      return 4;
    default:
      return cp;
  }
}

// The prefix tests also take in longer names such as "ISO-8859-8-I". These names have no entry in
// IcuCodePage, so Hebrew has to be recognised by name, not by page.
bool IsIcuHebrew(std::string_view name) {
  return StartsWith(name, "ISO-8859-8") || name == "windows-1255" || StartsWith(name, "IBM424");
}

struct Opinion {
  int32_t code_page;
  int32_t confidence;
};

// Asked when the universal detector gave nothing usable.
std::optional<Opinion> SecondOpinion(const std::vector<IcuCharsetMatch>& matches) {
  if (matches.empty()) return std::nullopt;
  const IcuCharsetMatch& top = matches.front();
  const int32_t page = TextEncodingDetector::IcuCodePage(top.Name);
  // A Hebrew match on top also ends here, because its name maps to -1, and Detect then goes on to
  // the fallback page.
  if (page == -1 || top.Confidence < 10) return std::nullopt;
  // Multi-byte and Unicode pages are returned at once; the Hebrew comparison below concerns
  // single-byte answers alone.
  if (!TextEncodingDetector::IsSingleByte(page)) return Opinion{page, top.Confidence};
  // Hebrew close behind a single-byte answer: let the (Hebrew) fallback decide.
  for (const IcuCharsetMatch& m : matches) {
    // Doubling keeps the "at least half" test in integers. With 40 on top, a Hebrew match of 20
    // withdraws the answer (40 >= 40), while one of 19 lets it stand (38 < 40).
    if (IsIcuHebrew(m.Name) && 2 * m.Confidence >= top.Confidence) return std::nullopt;
  }
  return Opinion{page, top.Confidence};
}

// Asked to check a single-byte universal-detector answer.
std::optional<Opinion> SingleByteSecondOpinion(const std::vector<IcuCharsetMatch>& matches) {
  for (const IcuCharsetMatch& m : matches) {
    // The first weak or Hebrew match ends the search, even if a usable one follows. Multi-byte and
    // unmapped names are merely passed over: Big5 at 60 followed by windows-1252 at 45 gives 1252
    // with 45.
    if (m.Confidence < 30 || IsIcuHebrew(m.Name)) return std::nullopt;
    const int32_t page = TextEncodingDetector::IcuCodePage(m.Name);
    if (page != -1 && TextEncodingDetector::IsSingleByte(page)) return Opinion{page, m.Confidence};
  }
  return std::nullopt;
}

// Takes the name from the page, so Name and CodePage agree in each result that Detect returns.
DetectionResult Make(int32_t code_page, bool has_bom, int32_t bom_length, float confidence, DetectionReason reason,
                     std::string uchardet) {
  return DetectionResult{code_page,  TextEncodingDetector::CodePageName(code_page), has_bom, bom_length,
                         confidence, reason, std::move(uchardet)};
}

}  // namespace

const char* DetectionReasonName(DetectionReason reason) {
  switch (reason) {
    case DetectionReason::EmptyFile: return "EmptyFile";
    case DetectionReason::ByteOrderMark: return "ByteOrderMark";
    case DetectionReason::Uchardet: return "Uchardet";
    case DetectionReason::Utf16LittleEndianNoBom: return "Utf16LittleEndianNoBom";
    case DetectionReason::SevenBitAscii: return "SevenBitAscii";
    case DetectionReason::Utf8Structure: return "Utf8Structure";
    case DetectionReason::UnicodeNoBom: return "UnicodeNoBom";
    case DetectionReason::SecondOpinion: return "SecondOpinion";
    case DetectionReason::AnsiFallback: return "AnsiFallback";
  }
  return "Unknown";
}

std::string DetectionResult::ToString() const {
  char confidence[32];
  // to_chars writes the shortest digits that read back as the same float, without locale effects,
  // and adds no terminating NUL. The string is therefore built from the end pointer, and is empty
  // if the conversion fails.
  auto [end, ec] = std::to_chars(confidence, confidence + sizeof confidence, Confidence);
  return "DetectionResult { CodePage = " + std::to_string(CodePage) + ", Name = " + Name +
         ", HasBom = " + (HasBom ? "true" : "false") + ", BomLength = " + std::to_string(BomLength) +
         ", Confidence = " + std::string(confidence, ec == std::errc() ? end : confidence) +
         ", Reason = " + DetectionReasonName(Reason) + ", UchardetCharset = " + UchardetCharset + " }";
}

std::ostream& operator<<(std::ostream& out, const DetectionResult& result) { return out << result.ToString(); }

bool TextEncodingDetector::IsSingleByte(int32_t cp) {
  switch (cp) {
    case 855: case 866: case 874: case 10007: case 20866: case 28591: case 28592:
      return true;
    default:
      return (cp >= 1250 && cp <= 1256) || (cp >= 28595 && cp <= 28599);
  }
}

int32_t TextEncodingDetector::IcuCodePage(std::string_view name) {
  static constexpr std::pair<std::string_view, int32_t> kPages[] = {
      {"Big5", 950},          {"UTF-8", 65001},       {"EUC-JP", 51932},      {"EUC-KR", 51949},
      {"KOI8-R", 20866},      {"GB18030", 54936},     {"UTF-16BE", 1201},     {"UTF-16LE", 1200},
      {"UTF-32BE", 12001},    {"UTF-32LE", 12000},    {"Shift_JIS", 932},     {"ISO-8859-1", 28591},
      {"ISO-8859-2", 28592},  {"ISO-8859-5", 28595},  {"ISO-8859-6", 28596},  {"ISO-8859-7", 28597},
      {"ISO-8859-9", 28599},  {"ISO-2022-CN", 50227}, {"ISO-2022-JP", 50220}, {"ISO-2022-KR", 50225},
      {"windows-1250", 1250}, {"windows-1251", 1251}, {"windows-1252", 1252}, {"windows-1253", 1253},
      {"windows-1254", 1254}, {"windows-1256", 1256}};
  for (const auto& [n, cp] : kPages) {
    if (n == name) return cp;
  }
  return -1;
}

// The keys must be lower case, since they are compared with the folded name. Note that gb18030
// gives 936 here, whereas IcuCodePage gives 54936 for the same charset.
int32_t TextEncodingDetector::NotepadPlusPlusCodePage(std::string_view name) {
  static constexpr std::pair<std::string_view, int32_t> kPages[] = {
      {"big5", 950},          {"utf-8", 65001},        {"ibm855", 855},         {"ibm866", 866},
      {"euc-kr", 51949},      {"gb18030", 936},        {"tis-620", 874},        {"shift_jis", 932},
      {"iso-8859-5", 28595},  {"iso-8859-7", 28597},   {"iso-8859-8", 28598},   {"windows-1251", 1251},
      {"windows-1252", 1252}, {"windows-1253", 1253},  {"windows-1255", 1255},  {"x-mac-cyrillic", 10007}};
  const std::string lower = Lower(name);
  for (const auto& [n, cp] : kPages) {
    if (n == lower) return cp;
  }
  return -1;
}

int32_t TextEncodingDetector::UchardetCodePage(std::string_view name) {
  static constexpr std::pair<std::string_view, int32_t> kPages[] = {
      {"euc-jp", 51932},      {"koi8-r", 20866},      {"tis-620", 874},       {"hz-gb-2312", 52936},
      {"iso-2022-cn", 50227}, {"iso-2022-jp", 50220}, {"iso-2022-kr", 50225}};
  const std::string lower = Lower(name);
  for (const auto& [n, cp] : kPages) {
    if (n == lower) return cp;
  }
  // Falling through to the smaller table makes the full mode's names a superset of the
  // compatibility mode's. An entry added there therefore affects both modes.
  return NotepadPlusPlusCodePage(lower);
}

std::string TextEncodingDetector::CodePageName(int32_t cp) {
  switch (cp) {
    case 855: return "IBM855";
    case 866: return "cp866";
    case 874: return "windows-874";
    case 932: return "shift_jis";
    case 936: return "gb2312";
    case 950: return "big5";
    case 1200: return "utf-16";
    case 1201: return "utf-16BE";
    case 10007: return "x-mac-cyrillic";
    case 12000: return "utf-32";
    case 12001: return "utf-32BE";
    case 20866: return "koi8-r";
    case 28591: return "iso-8859-1";
    case 28592: return "iso-8859-2";
    case 50220: return "iso-2022-jp";
    case 50225: return "iso-2022-kr";
    case 50227: return "x-cp50227";
    case 51932: return "euc-jp";
    case 51949: return "euc-kr";
    case 52936: return "hz-gb-2312";
    case 54936: return "gb18030";
    case 65001: return "utf-8";
    default: break;
  }
  if (cp >= 1250 && cp <= 1256) return "windows-" + std::to_string(cp);
  // The ISO part number is the distance from 28590, so 28597 becomes "iso-8859-7". Pages 28591 and
  // 28592 are handled in the switch, and 28593 gets the plain "cp" form.
  if (cp >= 28595 && cp <= 28599) return "iso-8859-" + std::to_string(cp - 28590);
  return "cp" + std::to_string(cp);
}

int Utf8Structure::Classify(std::span<const uint8_t> bytes, bool allow_truncated_tail) {
  const size_t n = bytes.size();
  bool multibyte = false;
  size_t i = 0;
  while (i < n) {
    // Skips eight plain ASCII bytes at a time. memcpy allows the read at an unaligned offset, and
    // a word with a high bit or a NUL goes to the byte path below, which advances by one character
    // and then tries a word again.
    if (n - i >= 8) {
      uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      if ((word & 0x8080808080808080ULL) == 0 && !Swar::HasZeroByte(word)) {
        i += 8;
        continue;
      }
    }
    const uint8_t b = bytes[i];
    // NUL is a legal UTF-8 character but is refused here, which keeps UTF-16 and binary data from
    // passing as 7-bit text.
    if (b == 0) return 2;
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t need;
    if (b >= 0xC0 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
    } else if (b >= 0xF0 && b <= 0xF7) {
      need = 3;
    } else {
      // Reached for a continuation byte without a lead (80 to BF) and for F8 to FF.
      return 2;
    }
    size_t present = need;
    // i is below n, so the subtraction cannot wrap. For a final E2 82, need is 2 but one byte is
    // left: present becomes 1, and that byte must still be a continuation byte.
    if (n - i - 1 < need) {
      if (!allow_truncated_tail) return 2;
      present = n - i - 1;
    }
    for (size_t k = 1; k <= present; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return 2;
    }
    multibyte = true;
    i += present + 1;
  }
  return multibyte ? 1 : 0;
}

bool TextUnicodeStatistics::Passes(std::span<const uint8_t> bytes) {
  if (bytes.size() < 2) return false;
  size_t length = bytes.size();
  // Drops one trailing zero, which makes the length of even-sized UTF-16LE text odd, so its last
  // pair is not counted. The division below rounds down.
  if (bytes[length - 1] == 0) --length;
  const size_t pairs = std::min<size_t>(length / 2, 256);
  if (pairs == 0) return false;
  // Both previous values start at 0, so the first pair adds its own byte values. For "h\0i\0" one
  // pair remains, giving sums of 104 and 0, and 0 < 104 passes. Two equal sums of zero fail
  // because the comparison is strict.
  int64_t first_sum = 0, second_sum = 0;
  int previous_first = 0, previous_second = 0;
  for (size_t k = 0; k < pairs; ++k) {
    const int first = bytes[2 * k], second = bytes[2 * k + 1];
    first_sum += std::abs(first - previous_first);
    second_sum += std::abs(second - previous_second);
    previous_first = first;
    previous_second = second;
  }
  return 3 * second_sum < first_sum;
}

DetectionResult TextEncodingDetector::Detect(std::span<const uint8_t> prefix, int64_t file_length,
                                             int32_t fallback_code_page, bool compatibility_mode) {
  if (file_length < 0) {
    throw base::ArgumentOutOfRangeError("fileLength", "Text-encoding detector: the file length " +
                                                          std::to_string(file_length) + " is negative.");
  }
  // From here on n is the number of bytes examined, not the file length. The prefix may be longer
  // than n; the surplus is cut off before any test.
  const int64_t n = std::min(file_length, kWindow);
  if (static_cast<int64_t>(prefix.size()) < n) {
    throw base::ArgumentError("Need the first " + std::to_string(n) + " bytes of the file, got " +
                              std::to_string(prefix.size()) + ".");
  }
  if (file_length == 0) return Make(65001, false, 0, 1.0f, DetectionReason::EmptyFile, "");
  const auto window = prefix.first(static_cast<size_t>(n));

  // The UTF-32 marks must be tried before the UTF-16 ones, since FF FE 00 00 also begins with FF
  // FE. Compatibility mode skips them and reports such a file as 1200 with a two-byte mark.
  if (!compatibility_mode && n >= 4) {
    if (window[0] == 0xFF && window[1] == 0xFE && window[2] == 0 && window[3] == 0) {
      return Make(12000, true, 4, 1.0f, DetectionReason::ByteOrderMark, "");
    }
    if (window[0] == 0 && window[1] == 0 && window[2] == 0xFE && window[3] == 0xFF) {
      return Make(12001, true, 4, 1.0f, DetectionReason::ByteOrderMark, "");
    }
  }
  if (n >= 2) {
    if (window[0] == 0xFE && window[1] == 0xFF) return Make(1201, true, 2, 1.0f, DetectionReason::ByteOrderMark, "");
    if (window[0] == 0xFF && window[1] == 0xFE) return Make(1200, true, 2, 1.0f, DetectionReason::ByteOrderMark, "");
  }
  if (n >= 3 && window[0] == 0xEF && window[1] == 0xBB && window[2] == 0xBF) {
    return Make(65001, true, 3, 1.0f, DetectionReason::ByteOrderMark, "");
  }

  const UniversalDetection universal = UniversalDetector::Detect(window);
  int32_t t;
  if (!compatibility_mode) {
    t = UchardetCodePage(universal.charset);
  } else {
    // The smaller table does map tis-620 to 874, so the name is screened out here to keep Thai
    // from being an answer in compatibility mode.
    t = Lower(universal.charset) == "tis-620" ? -1 : NotepadPlusPlusCodePage(universal.charset);
  }
  const std::string& uchardet = universal.charset;

  if (!compatibility_mode && t != -1 && IsSingleByte(t)) {
    // Well-formed multi-byte UTF-8 overrules a single-byte answer. Pure 7-bit text gives 0 and
    // does not, so the universal answer stays in play for it.
    if (Utf8Structure::Classify(window, true) == 1) {
      return Make(65001, false, 0, 1.0f, DetectionReason::Utf8Structure, uchardet);
    }
    if (!IsHebrew(t) && IcuKnows(t)) {
      // Only a match from another script family replaces the answer. If t is 1252 and the
      // recognizers say 28591, t is kept.
      if (auto opinion = SingleByteSecondOpinion(IcuCharsetDetector::DetectAll(window));
          opinion && Family(opinion->code_page) != Family(t)) {
        return Make(opinion->code_page, false, 0, static_cast<float>(opinion->confidence) / 100.0f,
                    DetectionReason::SecondOpinion, uchardet);
      }
    }
  }
  if (t != -1) return Make(t, false, 0, universal.confidence, DetectionReason::Uchardet, uchardet);

  // ASCII-range text in little-endian UTF-16 starts with a nonzero byte and then a zero. The
  // window size is even, so a file cut at the window still meets the parity condition.
  if (n >= 2 && n % 2 == 0 && window[0] != 0 && window[1] == 0 && TextUnicodeStatistics::Passes(window)) {
    return Make(1200, false, 0, 1.0f, DetectionReason::Utf16LittleEndianNoBom, uchardet);
  }
  // Full mode forgives a character cut at the end, as happens when the window ends inside one.
  // Compatibility mode does not, and such a file goes on to the fallback.
  switch (Utf8Structure::Classify(window, !compatibility_mode)) {
    case 0:
      return Make(65001, false, 0, 1.0f, DetectionReason::SevenBitAscii, uchardet);
    case 1:
      return Make(65001, false, 0, 1.0f, DetectionReason::Utf8Structure, uchardet);
    default:
      break;
  }
  if (!compatibility_mode) {
    if (auto opinion = SecondOpinion(IcuCharsetDetector::DetectAll(window))) {
      const int32_t cp = opinion->code_page;
      const bool unicode = cp == 1200 || cp == 1201 || cp == 12000 || cp == 12001;
      return Make(cp, false, 0, static_cast<float>(opinion->confidence) / 100.0f,
                  unicode ? DetectionReason::UnicodeNoBom : DetectionReason::SecondOpinion, uchardet);
    }
  }
  // Confidence is 1.0 here too, so a caller must look at Reason to tell a fallback from a detected
  // page.
  return Make(fallback_code_page, false, 0, 1.0f, DetectionReason::AnsiFallback, uchardet);
}

}  // namespace orv::viewer
