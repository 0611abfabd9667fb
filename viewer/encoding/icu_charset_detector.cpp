/*
 * Scores a byte buffer against 28 charset candidates and returns those with a confidence above
 * zero, best first. DetectAll wraps the bytes in an IcuInputText, which prepares a limited prefix
 * and a flag for bytes 0x80 to 0x9F, and hands it to one matcher per candidate. The Unicode and
 * multi-byte matchers work on the full buffer, though UTF-16 reads just its start, while the
 * n-gram and escape matchers use the prefix. The matchers only read this shared text, so their
 * results don't depend on the order of calls. That order matters only for breaking ties in the
 * final sort.
 */
#include "viewer/encoding/icu_charset_detector.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "viewer/encoding/icu_recognizer_tables.h"

namespace orv::viewer {
namespace rt = recognizer_tables;
namespace {

// The single-byte and escape recognizers look at no more than this many bytes.
constexpr size_t kInputLimit = 8192;

// Both spans are views, so the caller's bytes must outlive this object.
struct IcuInputText {
  std::span<const uint8_t> raw;
  std::span<const uint8_t> input;
  std::array<int16_t, 256> byte_stats{};
  bool c1 = false;

  explicit IcuInputText(std::span<const uint8_t> bytes)
      : raw(bytes), input(bytes.first(std::min(bytes.size(), kInputLimit))) {
    // The 16-bit counters cannot overflow, because the prefix has at most 8192 bytes.
    for (uint8_t b : input) ++byte_stats[b];
    // ISO-8859 charsets have control codes in this range, where the Windows code pages have mostly
    // printable characters. One such byte is enough for DetectAll to report the Windows name. A
    // byte beyond the prefix has no effect.
    for (int b = 0x80; b <= 0x9F; ++b) {
      if (byte_stats[b] != 0) {
        c1 = true;
        break;
      }
    }
  }
};

struct Result {
  const char* name;
  const char* language;
  int32_t confidence;
};

// ---- Unicode ----

int32_t MatchUtf8(const IcuInputText& text) {
  const auto& in = text.raw;
  // The mark is not skipped below, so it also counts as one valid three-byte character.
  const bool bom = in.size() >= 3 && in[0] == 0xEF && in[1] == 0xBB && in[2] == 0xBF;
  int32_t valid = 0, invalid = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    const uint8_t b = in[i];
    // ASCII says nothing for or against UTF-8 and is left out of both counts.
    if (b < 0x80) continue;
    int trail;
    if ((b & 0xE0) == 0xC0) {
      trail = 1;
    } else if ((b & 0xF0) == 0xE0) {
      trail = 2;
    } else if ((b & 0xF8) == 0xF0) {
      trail = 3;
    } else {
      ++invalid;
      continue;
    }
    // A byte that breaks a sequence is consumed with it and not tried as a new lead. In C3 C3 A9
    // the second C3 ends the first sequence, and A9 is then invalid by itself, which makes two
    // errors. A sequence cut off by the end of the data counts as neither valid nor invalid.
    for (;;) {
      ++i;
      if (i >= in.size()) break;
      if ((in[i] & 0xC0) != 0x80) {
        ++invalid;
        break;
      }
      if (--trail == 0) {
        ++valid;
        break;
      }
    }
  }
  // The tests run from strongest to weakest evidence. Without a mark, four valid characters and no
  // error give 100, one to three give 80, and 11 valid with one error give 25. Pure ASCII and
  // empty input give 15, so UTF-8 stays among the matches.
  if (bom && invalid == 0) return 100;
  if (bom && valid > invalid * 10) return 80;
  if (valid > 3 && invalid == 0) return 100;
  if (valid > 0 && invalid == 0) return 80;
  if (valid == 0 && invalid == 0) return 15;
  if (valid > invalid * 10) return 25;
  return 0;
}

int32_t AdjustConfidence(uint16_t unit, int32_t confidence) {
  if (unit == 0) {
    confidence -= 10;
  } else if ((unit >= 0x20 && unit <= 0xFF) || unit == 0x0A) {
    confidence += 10;
  }
  return std::clamp(confidence, 0, 100);
}

int32_t MatchUtf16(const IcuInputText& text, bool big_endian) {
  const auto& in = text.raw;
  // At most 15 code units are examined, however long the data is.
  const size_t check = std::min<size_t>(in.size(), 30);
  int32_t confidence = 10;
  // The test on i + 1 leaves out an odd last byte.
  for (size_t i = 0; i + 1 < check; i += 2) {
    const uint16_t unit = big_endian ? static_cast<uint16_t>(in[i] << 8 | in[i + 1])
                                     : static_cast<uint16_t>(in[i + 1] << 8 | in[i]);
    if (i == 0 && unit == 0xFEFF) {
      // FF FE 00 00 is also the UTF-32LE mark, so the little-endian matcher gives way to
      // MatchUtf32 here.
      confidence = (!big_endian && in.size() >= 4 && in[2] == 0 && in[3] == 0) ? 0 : 100;
      break;
    }
    confidence = AdjustConfidence(unit, confidence);
    // Both ends are final. From the initial 10, one zero unit at the start settles on 0, and nine
    // Latin units in a row settle on 100.
    if (confidence == 0 || confidence == 100) break;
  }
  // Fewer than four bytes prove nothing unless they begin with the mark, which has already set
  // 100.
  if (check < 4 && confidence < 100) confidence = 0;
  return confidence;
}

int32_t MatchUtf32(const IcuInputText& text, bool big_endian) {
  const auto& in = text.raw;
  const size_t limit = in.size() / 4 * 4;
  // Past this point at least one unit is counted, so there is no case for zero valid and zero
  // invalid as in MatchUtf8. One to three trailing bytes are ignored.
  if (limit == 0) return 0;
  auto unit = [&](size_t i) -> uint32_t {
    return big_endian ? (uint32_t{in[i]} << 24 | uint32_t{in[i + 1]} << 16 | uint32_t{in[i + 2]} << 8 | in[i + 3])
                      : (uint32_t{in[i + 3]} << 24 | uint32_t{in[i + 2]} << 16 | uint32_t{in[i + 1]} << 8 | in[i]);
  };
  const bool bom = unit(0) == 0xFEFF;
  int32_t valid = 0, invalid = 0;
  for (size_t i = 0; i < limit; i += 4) {
    const uint32_t ch = unit(i);
    if (ch >= 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) {
      ++invalid;
    } else {
      ++valid;
    }
  }
  if (bom && invalid == 0) return 100;
  if (bom && valid > invalid * 10) return 80;
  if (valid > 3 && invalid == 0) return 100;
  if (valid > 0 && invalid == 0) return 80;
  if (valid > invalid * 10) return 25;
  return 0;
}

// ---- Single-byte n-grams ----

// An unrolled bisection over the 64 ascending entries.
bool ContainsNgram(const int32_t* table, int32_t value) {
  // The steps add up to 63, so the index stays inside the table. A value equal to entry 37 of a
  // list without duplicates takes the steps 32, 4 and 1. A value below the first entry leaves the
  // index at 0 and fails the final comparison.
  int index = 0;
  if (table[index + 32] <= value) index += 32;
  if (table[index + 16] <= value) index += 16;
  if (table[index + 8] <= value) index += 8;
  if (table[index + 4] <= value) index += 4;
  if (table[index + 2] <= value) index += 2;
  if (table[index + 1] <= value) index += 1;
  return table[index] == value;
}

// Slides a three-byte window over the mapped text and measures how many windows are in a
// language's list. The counters are not reset, so each text needs its own parser.
class NgramParser {
 public:
  NgramParser(const int32_t* ngrams, const uint8_t* byte_map) : ngrams_(ngrams), byte_map_(byte_map) {}

  // Adds a byte that went through the byte map, under the space rule.
  void AddMapped(uint8_t mapped) {
    // A byte mapped to 0 vanishes without ending a word: the bytes around it become neighbours,
    // and a run of spaces continues across it.
    if (mapped == 0) return;
    if (!(mapped == 0x20 && ignore_space_)) AddByte(mapped);
    // Updated after the add, so the first space of a run enters the window and the following ones
    // are dropped.
    ignore_space_ = mapped == 0x20;
  }

  int32_t Parse(std::span<const uint8_t> input) {
    for (uint8_t b : input) AddMapped(byte_map_[b]);
    return Finish();
  }

  int32_t ParseIbm420(std::span<const uint8_t> input) {
    for (uint8_t b : input) {
      // Unlike Parse, this scan ends at the first zero byte.
      if (b == 0) break;
      uint8_t alef = 0;
      // Each of these codes is replaced by two letters, so that n-grams run through both. 0xB2,
      // for example, adds the mapped 0xB1 and then the mapped 0x47.
      switch (b) {
        case 0xB2: case 0xB3: alef = 0x47; break;
        case 0xB4: case 0xB5: alef = 0x49; break;
        case 0xB8: case 0xB9: alef = 0x56; break;
        default: break;
      }
      if (alef != 0) {
        AddMapped(byte_map_[0xB1]);
        AddMapped(byte_map_[alef]);
      } else {
        AddMapped(byte_map_[rt::kIbm420Unshape[b]]);
      }
    }
    return Finish();
  }

 private:
  void AddByte(uint8_t b) {
    // The mask drops the oldest byte: 0x616263 followed by 0x64 becomes 0x626364. The first two
    // bytes of a text are also counted, as windows with zeros in front.
    ngram_ = ((ngram_ << 8) + b) & 0xFFFFFF;
    ++ngram_count_;
    if (ContainsNgram(ngrams_, ngram_)) ++hit_count_;
  }

  int32_t Finish() {
    // The closing space completes the n-gram at the end of the last word. It also makes the count
    // at least 1, so the division below is defined for empty input.
    AddByte(0x20);
    const double rate = static_cast<double>(hit_count_) / static_cast<double>(ngram_count_);
    // A hit rate of 0.25 gives 75. Above 0.33 the result is fixed at 98, below the 100 that a
    // clear Unicode match gets.
    if (rate > 0.33) return 98;
    return static_cast<int32_t>(rate * 300.0);
  }

  const int32_t* ngrams_;
  const uint8_t* byte_map_;
  int32_t ngram_ = 0;
  int32_t ngram_count_ = 0;
  int32_t hit_count_ = 0;
  bool ignore_space_ = false;
};

int32_t MatchNgrams(const IcuInputText& text, const int32_t* ngrams, const uint8_t* byte_map) {
  return NgramParser(ngrams, byte_map).Parse(text.input);
}

struct LanguageNgrams {
  const char* language;
  const int32_t* ngrams;
};

const LanguageNgrams kLatin1Languages[] = {
    {"en", rt::kNgrams8859_1_en}, {"da", rt::kNgrams8859_1_da}, {"de", rt::kNgrams8859_1_de},
    {"es", rt::kNgrams8859_1_es}, {"fr", rt::kNgrams8859_1_fr}, {"it", rt::kNgrams8859_1_it},
    {"nl", rt::kNgrams8859_1_nl}, {"no", rt::kNgrams8859_1_no}, {"pt", rt::kNgrams8859_1_pt},
    {"sv", rt::kNgrams8859_1_sv}};
const LanguageNgrams kLatin2Languages[] = {
    {"cs", rt::kNgrams8859_2_cs}, {"hu", rt::kNgrams8859_2_hu}, {"pl", rt::kNgrams8859_2_pl},
    {"ro", rt::kNgrams8859_2_ro}};

Result MatchLanguages(const IcuInputText& text, std::span<const LanguageNgrams> languages, const uint8_t* byte_map,
                      const char* name) {
  // Starting at -1 lets the first language win even with confidence 0. With the strict comparison,
  // a tie goes to the language listed first.
  Result best{name, "", -1};
  for (const LanguageNgrams& l : languages) {
    const int32_t confidence = MatchNgrams(text, l.ngrams, byte_map);
    if (confidence > best.confidence) best = {name, l.language, confidence};
  }
  return best;
}

// ---- Multi-byte ----

struct IteratedChar {
  uint32_t value = 0;
  bool error = false;
};

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  // The end of the data is -1, which lies below every byte range tested in NextChar, so a cut-off
  // character fails the same checks as a bad trail byte.
  int Next() { return index_ < bytes_.size() ? bytes_[index_++] : -1; }

 private:
  std::span<const uint8_t> bytes_;
  size_t index_ = 0;
};

enum class MbcsScheme { Sjis, Euc, Big5, Gb18030 };

// One character of the scheme; false at the end of the data.
bool NextChar(MbcsScheme scheme, ByteReader& reader, IteratedChar& c) {
  c.error = false;
  const int first = reader.Next();
  if (first < 0) return false;
  c.value = static_cast<uint32_t>(first);
  // At the end of the data the value keeps the bytes read so far instead of taking in the -1.
  auto join = [&](int next) {
    if (next >= 0) c.value = c.value << 8 | static_cast<uint32_t>(next);
  };
  switch (scheme) {
    case MbcsScheme::Sjis: {
      // ASCII and the half-width katakana 0xA1 to 0xDF are single bytes.
      if (first <= 0x7F || (first > 0xA0 && first <= 0xDF)) return true;
      const int second = reader.Next();
      join(second);
      if (!((second >= 0x40 && second <= 0x7F) || (second >= 0x80 && second <= 0xFE))) c.error = true;
      return true;
    }
    case MbcsScheme::Euc: {
      if (first <= 0x8D) return true;
      const int second = reader.Next();
      join(second);
      // 0x8E introduces a two-byte form and 0x8F, below, a three-byte form.
      if ((first >= 0xA1 && first <= 0xFE) || first == 0x8E) {
        if (second < 0xA1) c.error = true;
        return true;
      }
      if (first == 0x8F) {
        const int third = reader.Next();
        join(third);
        if (third < 0xA1) c.error = true;
      }
      return true;
    }
    case MbcsScheme::Big5: {
      if (first <= 0x7F || first == 0xFF) return true;
      const int second = reader.Next();
      join(second);
      if (second < 0x40 || second == 0x7F || second == 0xFF) c.error = true;
      return true;
    }
    case MbcsScheme::Gb18030: {
      if (first <= 0x80) return true;
      const int second = reader.Next();
      join(second);
      if (first >= 0x81 && first <= 0xFE) {
        if (second >= 0x40 && second <= 0xFE) return true;
        // A digit as second byte announces a four-byte character. The first two bytes are already
        // in the value, so 81 30 81 30 ends as 0x81308130.
        if (second >= 0x30 && second <= 0x39) {
          const int third = reader.Next();
          if (third >= 0x81 && third <= 0xFE) {
            const int fourth = reader.Next();
            if (fourth >= 0x30 && fourth <= 0x39) {
              c.value = c.value << 16 | static_cast<uint32_t>(third) << 8 | static_cast<uint32_t>(fourth);
              return true;
            }
          }
        }
        c.error = true;
      }
      return true;
    }
  }
  return false;
}

int32_t MatchMbcs(const IcuInputText& text, MbcsScheme scheme, const uint16_t* common, size_t common_size) {
  int32_t multi = 0, common_count = 0, bad = 0, total = 0;
  ByteReader reader(text.raw);
  IteratedChar c;
  while (NextChar(scheme, reader, c)) {
    ++total;
    if (c.error) {
      ++bad;
    } else if (c.value > 0xFF) {
      ++multi;
      // ICU looks the value up as 16 bits, so a three- or four-byte character is found by its last two bytes.
      if (std::binary_search(common, common + common_size, static_cast<uint16_t>(c.value))) {
        ++common_count;
      }
    }
    // Gives up early once errors reach one for every five good multi-byte characters. Two errors
    // among ten are enough, and later good text cannot undo it.
    if (bad >= 2 && bad * 5 >= multi) return 0;
  }
  // Too little evidence for the formula: the result is a token 10, or 0 when fewer than ten
  // characters were seen and none was multi-byte.
  if (multi <= 10 && bad == 0) return (multi == 0 && total < 10) ? 0 : 10;
  // Beyond this line multi is at least 11, because any error demands 20 good characters. The
  // logarithm of multi / 4 is therefore positive and can be divided by.
  if (multi < 20 * bad) return 0;
  const double scale = 90.0 / std::log(static_cast<double>(multi) / 4);
  // With 40 multi-byte characters the scale is about 39.1, so 4 common ones give 72 and none gives
  // 10. The result nears 100 when about a quarter are common, and the clamp cuts off anything
  // above.
  const int32_t confidence = static_cast<int32_t>(std::log(static_cast<double>(common_count) + 1) * scale + 10.0);
  return std::clamp(confidence, 0, 100);
}

// ---- ISO-2022 ----

struct EscapeSequence {
  uint8_t bytes[4];
  // Number of bytes in use; the rest of a shorter sequence is zero and is not compared.
  uint8_t length;
};

const EscapeSequence kIso2022Jp[] = {
    {{0x1B, 0x24, 0x28, 0x43}, 4}, {{0x1B, 0x24, 0x28, 0x44}, 4}, {{0x1B, 0x24, 0x40}, 3},
    {{0x1B, 0x24, 0x41}, 3},       {{0x1B, 0x24, 0x42}, 3},       {{0x1B, 0x26, 0x40}, 3},
    {{0x1B, 0x28, 0x42}, 3},       {{0x1B, 0x28, 0x48}, 3},       {{0x1B, 0x28, 0x49}, 3},
    {{0x1B, 0x28, 0x4A}, 3},       {{0x1B, 0x2E, 0x41}, 3},       {{0x1B, 0x2E, 0x46}, 3}};
const EscapeSequence kIso2022Kr[] = {{{0x1B, 0x24, 0x29, 0x43}, 4}};
const EscapeSequence kIso2022Cn[] = {
    {{0x1B, 0x24, 0x29, 0x41}, 4}, {{0x1B, 0x24, 0x29, 0x47}, 4}, {{0x1B, 0x24, 0x2A, 0x48}, 4},
    {{0x1B, 0x24, 0x29, 0x45}, 4}, {{0x1B, 0x24, 0x2B, 0x49}, 4}, {{0x1B, 0x24, 0x2B, 0x4A}, 4},
    {{0x1B, 0x24, 0x2B, 0x4B}, 4}, {{0x1B, 0x24, 0x2B, 0x4C}, 4}, {{0x1B, 0x24, 0x2B, 0x4D}, 4},
    {{0x1B, 0x4E}, 2},             {{0x1B, 0x4F}, 2}};

int32_t MatchEscapes(const IcuInputText& text, std::span<const EscapeSequence> sequences) {
  const auto& in = text.input;
  int32_t hits = 0, misses = 0, shifts = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == 0x1B) {
      bool hit = false;
      for (const EscapeSequence& seq : sequences) {
        // A sequence longer than the remaining data is skipped, which keeps the comparison inside
        // the buffer.
        if (in.size() - i < seq.length) continue;
        if (std::equal(seq.bytes + 1, seq.bytes + seq.length, in.begin() + static_cast<ptrdiff_t>(i) + 1)) {
          hit = true;
          ++hits;
          // Stops on the last byte of the sequence, and the loop's own increment then moves past
          // it.
          i += seq.length - 1;
          break;
        }
      }
      if (hit) continue;
      // An escape that belongs to another charset's table counts against this one.
      ++misses;
    }
    if (in[i] == 0x0E || in[i] == 0x0F) ++shifts;
  }
  if (hits == 0) return 0;
  // Four hits and one miss give 300 / 5 = 60. The check for zero hits above also protects this
  // division.
  int32_t quality = (100 * hits - 100 * misses) / (hits + misses);
  // Scarce evidence costs 10 for each hit or shift short of five, so a single clean escape scores
  // 100 - 40 = 60.
  if (hits + shifts < 5) quality -= (5 - (hits + shifts)) * 10;
  return std::max(quality, 0);
}

}  // namespace

// An empty language leaves two slashes together, as in "UTF-8//100".
std::string IcuCharsetMatch::ToString() const { return Name + "/" + Language + "/" + std::to_string(Confidence); }

std::ostream& operator<<(std::ostream& out, const IcuCharsetMatch& match) { return out << match.ToString(); }

std::vector<IcuCharsetMatch> IcuCharsetDetector::DetectAll(std::span<const uint8_t> bytes) {
  const IcuInputText text(bytes);
  const bool c1 = text.c1;
  // The c1 flag changes only the reported name, not the score. Both Hebrew ISO-8859-8 entries
  // become windows-1255 when it is set, so that name can occur twice in the result.
  const Result results[28] = {
      {"UTF-8", "", MatchUtf8(text)},
      {"UTF-16BE", "", MatchUtf16(text, true)},
      {"UTF-16LE", "", MatchUtf16(text, false)},
      {"UTF-32BE", "", MatchUtf32(text, true)},
      {"UTF-32LE", "", MatchUtf32(text, false)},
      MatchLanguages(text, kLatin1Languages, rt::kIso8859_1, c1 ? "windows-1252" : "ISO-8859-1"),
      MatchLanguages(text, kLatin2Languages, rt::kIso8859_2, c1 ? "windows-1250" : "ISO-8859-2"),
      {"ISO-8859-5", "ru", MatchNgrams(text, rt::kNgrams8859_5_ru, rt::kIso8859_5)},
      {"ISO-8859-6", "ar", MatchNgrams(text, rt::kNgrams8859_6_ar, rt::kIso8859_6)},
      {c1 ? "windows-1253" : "ISO-8859-7", "el", MatchNgrams(text, rt::kNgrams8859_7_el, rt::kIso8859_7)},
      {c1 ? "windows-1255" : "ISO-8859-8-I", "he", MatchNgrams(text, rt::kNgrams8859_8I_he, rt::kIso8859_8)},
      {c1 ? "windows-1255" : "ISO-8859-8", "he", MatchNgrams(text, rt::kNgrams8859_8_he, rt::kIso8859_8)},
      {"windows-1251", "ru", MatchNgrams(text, rt::kNgramsWindows1251_ru, rt::kWindows1251)},
      {"windows-1256", "ar", MatchNgrams(text, rt::kNgramsWindows1256_ar, rt::kWindows1256)},
      {"KOI8-R", "ru", MatchNgrams(text, rt::kNgramsKoi8R_ru, rt::kKoi8R)},
      {c1 ? "windows-1254" : "ISO-8859-9", "tr", MatchNgrams(text, rt::kNgrams8859_9_tr, rt::kIso8859_9)},
      {"Shift_JIS", "ja", MatchMbcs(text, MbcsScheme::Sjis, rt::kCommonSjis, rt::kCommonSjisSize)},
      {"GB18030", "zh", MatchMbcs(text, MbcsScheme::Gb18030, rt::kCommonGb18030, rt::kCommonGb18030Size)},
      {"EUC-JP", "ja", MatchMbcs(text, MbcsScheme::Euc, rt::kCommonEucJp, rt::kCommonEucJpSize)},
      {"EUC-KR", "ko", MatchMbcs(text, MbcsScheme::Euc, rt::kCommonEucKr, rt::kCommonEucKrSize)},
      {"Big5", "zh", MatchMbcs(text, MbcsScheme::Big5, rt::kCommonBig5, rt::kCommonBig5Size)},
      {"ISO-2022-JP", "", MatchEscapes(text, kIso2022Jp)},
      {"ISO-2022-KR", "", MatchEscapes(text, kIso2022Kr)},
      {"ISO-2022-CN", "", MatchEscapes(text, kIso2022Cn)},
      {"IBM424_rtl", "he", MatchNgrams(text, rt::kNgramsIbm424_rtl, rt::kIbm424)},
      {"IBM424_ltr", "he", MatchNgrams(text, rt::kNgramsIbm424_ltr, rt::kIbm424)},
      {"IBM420_rtl", "ar", NgramParser(rt::kNgramsIbm420_rtl, rt::kIbm420).ParseIbm420(text.input)},
      {"IBM420_ltr", "ar", NgramParser(rt::kNgramsIbm420_ltr, rt::kIbm420).ParseIbm420(text.input)},
  };
  std::vector<IcuCharsetMatch> matches;
  for (const Result& r : results) {
    // Zero means that the matcher ruled the charset out, so it is not reported and the list can be
    // shorter than 28.
    if (r.confidence > 0) matches.push_back({r.name, r.language, r.confidence});
  }
  // The stable sort keeps equal confidences in table order. Moving an entry in the table can thus
  // change which charset comes first.
  std::stable_sort(matches.begin(), matches.end(),
                   [](const IcuCharsetMatch& a, const IcuCharsetMatch& b) { return a.Confidence > b.Confidence; });
  return matches;
}

}  // namespace orv::viewer
