#pragma once
// The tables of the ICU-style recognizers. The build generates their definitions from the installed Debian
// ICU4J jar (tools/gen_icu_recognizer_tables.py); nothing here is committed data.
#include <cstddef>
#include <cstdint>

namespace orv::viewer::recognizer_tables {

// Byte → letter value (lower-cased), a space value for non-letters, or 0 to ignore the byte.
extern const uint8_t kIso8859_1[256];
extern const uint8_t kIso8859_2[256];
extern const uint8_t kIso8859_5[256];
extern const uint8_t kIso8859_6[256];
extern const uint8_t kIso8859_7[256];
extern const uint8_t kIso8859_8[256];
extern const uint8_t kIso8859_9[256];
extern const uint8_t kWindows1251[256];
extern const uint8_t kWindows1256[256];
extern const uint8_t kKoi8R[256];
extern const uint8_t kIbm424[256];
extern const uint8_t kIbm420[256];
// Shaped Arabic EBCDIC byte → its base form.
extern const uint8_t kIbm420Unshape[256];

// 64 ascending three-byte n-grams each.
extern const int32_t kNgrams8859_1_en[64];
extern const int32_t kNgrams8859_1_da[64];
extern const int32_t kNgrams8859_1_de[64];
extern const int32_t kNgrams8859_1_es[64];
extern const int32_t kNgrams8859_1_fr[64];
extern const int32_t kNgrams8859_1_it[64];
extern const int32_t kNgrams8859_1_nl[64];
extern const int32_t kNgrams8859_1_no[64];
extern const int32_t kNgrams8859_1_pt[64];
extern const int32_t kNgrams8859_1_sv[64];
extern const int32_t kNgrams8859_2_cs[64];
extern const int32_t kNgrams8859_2_hu[64];
extern const int32_t kNgrams8859_2_pl[64];
extern const int32_t kNgrams8859_2_ro[64];
extern const int32_t kNgrams8859_5_ru[64];
extern const int32_t kNgrams8859_6_ar[64];
extern const int32_t kNgrams8859_7_el[64];
extern const int32_t kNgrams8859_8I_he[64];
extern const int32_t kNgrams8859_8_he[64];
extern const int32_t kNgrams8859_9_tr[64];
extern const int32_t kNgramsWindows1251_ru[64];
extern const int32_t kNgramsWindows1256_ar[64];
extern const int32_t kNgramsKoi8R_ru[64];
extern const int32_t kNgramsIbm424_rtl[64];
extern const int32_t kNgramsIbm424_ltr[64];
extern const int32_t kNgramsIbm420_rtl[64];
extern const int32_t kNgramsIbm420_ltr[64];

// Ascending two-byte values of each encoding's most common characters.
extern const uint16_t kCommonSjis[];
extern const size_t kCommonSjisSize;
extern const uint16_t kCommonEucJp[];
extern const size_t kCommonEucJpSize;
extern const uint16_t kCommonEucKr[];
extern const size_t kCommonEucKrSize;
extern const uint16_t kCommonBig5[];
extern const size_t kCommonBig5Size;
extern const uint16_t kCommonGb18030[];
extern const size_t kCommonGb18030Size;

}  // namespace orv::viewer::recognizer_tables
