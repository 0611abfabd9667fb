#pragma once
// Decides the encoding of a text file that nobody declared, from its first 128 KiB + 4 bytes: byte-order marks,
// then the universal detector, then UTF-8 and UTF-16 structure tests, then the ICU-style recognizers as a second
// opinion, else the caller's fallback page. Stateless; safe on any number of threads.
#include <cstdint>
#include <ostream>
#include <span>
#include <string>

namespace orv::viewer {

enum class DetectionReason : int32_t {
  EmptyFile = 0,
  ByteOrderMark = 1,
  Uchardet = 2,
  Utf16LittleEndianNoBom = 3,
  SevenBitAscii = 4,
  Utf8Structure = 5,
  UnicodeNoBom = 6,
  SecondOpinion = 7,
  AnsiFallback = 8,
};

// The member name ("ByteOrderMark").
const char* DetectionReasonName(DetectionReason reason);

struct DetectionResult {
  int32_t CodePage = 0;
  std::string Name;
  bool HasBom = false;
  int32_t BomLength = 0;
  float Confidence = 0;
  DetectionReason Reason = DetectionReason::AnsiFallback;
  std::string UchardetCharset;

  bool operator==(const DetectionResult&) const = default;
  // "DetectionResult { CodePage = 1255, Name = windows-1255, … }".
  std::string ToString() const;
};

std::ostream& operator<<(std::ostream& out, const DetectionResult& result);

class TextEncodingDetector {
 public:
  // 128 KiB + 4: the most bytes that are examined.
  static constexpr int64_t kWindow = 131076;

  // prefix holds at least min(file_length, kWindow) bytes of the file's start. Throws
  // base::ArgumentOutOfRangeError ("fileLength") for a negative length and base::ArgumentError for a short prefix.
  static DetectionResult Detect(std::span<const uint8_t> prefix, int64_t file_length, int32_t fallback_code_page,
                                bool compatibility_mode);

  // The charset name of a code page ("windows-1255"; "cp" and the number for pages without one).
  static std::string CodePageName(int32_t code_page);
  // The page of a universal-detector name in the full mode, or -1.
  static int32_t UchardetCodePage(std::string_view name);
  // The smaller table of the compatibility mode, or -1.
  static int32_t NotepadPlusPlusCodePage(std::string_view name);
  // The page of an ICU-style recognizer name (exact), or -1; Hebrew and EBCDIC names have none.
  static int32_t IcuCodePage(std::string_view name);
  static bool IsSingleByte(int32_t code_page);
};

namespace Utf8Structure {
// 0: all 7-bit, no NUL; 1: well-formed with at least one multi-byte sequence (overlong forms and surrogates
// accepted); 2: not UTF-8. A cut last sequence counts as well-formed when allow_truncated_tail.
int Classify(std::span<const uint8_t> bytes, bool allow_truncated_tail);
}  // namespace Utf8Structure

namespace TextUnicodeStatistics {
// True when the bytes look like UTF-16 little-endian text: the high bytes vary much less than the low ones.
bool Passes(std::span<const uint8_t> bytes);
}  // namespace TextUnicodeStatistics

}  // namespace orv::viewer
