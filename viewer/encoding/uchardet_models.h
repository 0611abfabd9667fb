#pragma once
// The numeric models of the universal-detector probers. The build generates their definitions from the data of
// an installed Debian package (tools/gen_uchardet_models.py); nothing here is committed data.
#include <cstdint>

namespace orv::viewer::uchardet_models {

// A coding state machine as published: byte classes, a state table of states × class_factor entries, and the
// length of the character that a start byte of each class begins.
struct MachineData {
  const uint8_t* classes;
  int32_t class_factor;
  int32_t states;
  const uint8_t* state_table;
  const uint8_t* char_lengths;
  int32_t char_length_count;
};

// Byte → frequency order; orders below 64 are the model's frequent letters, 250 and above not letters.
extern const uint8_t kKoi8RRussianOrder[256];
extern const uint8_t kWindows1251RussianOrder[256];
extern const uint8_t kIso8859_5RussianOrder[256];
extern const uint8_t kMacCyrillicRussianOrder[256];
extern const uint8_t kIbm866RussianOrder[256];
extern const uint8_t kIbm855RussianOrder[256];
extern const uint8_t kIso8859_7GreekOrder[256];
extern const uint8_t kWindows1253GreekOrder[256];
extern const uint8_t kIso8859_5BulgarianOrder[256];
extern const uint8_t kWindows1251BulgarianOrder[256];
extern const uint8_t kTis620ThaiOrder[256];
extern const uint8_t kWindows1255HebrewOrder[256];

// 64 × 64 letter-pair categories 0–3 by (first order × 64 + second order).
extern const uint8_t kRussianPrecedence[4096];
extern const uint8_t kGreekPrecedence[4096];
extern const uint8_t kBulgarianPrecedence[4096];
extern const uint8_t kThaiPrecedence[4096];
extern const uint8_t kHebrewPrecedence[4096];

extern const float kRussianPositiveRatio;
extern const float kGreekPositiveRatio;
extern const float kBulgarianPositiveRatio;
extern const float kThaiPositiveRatio;
extern const float kHebrewPositiveRatio;

extern const MachineData kUtf8Machine;
extern const MachineData kBig5Machine;
extern const MachineData kEucJpMachine;
extern const MachineData kEucKrMachine;
extern const MachineData kEucTwMachine;
extern const MachineData kGb18030Machine;
extern const MachineData kSjisMachine;
extern const MachineData kHzMachine;
extern const MachineData kIso2022CnMachine;
extern const MachineData kIso2022JpMachine;
extern const MachineData kIso2022KrMachine;

// Two-byte character order → frequency rank.
extern const int16_t kEucTwFrequencyOrder[];
extern const int32_t kEucTwFrequencyOrderSize;
extern const int16_t kEucKrFrequencyOrder[];
extern const int32_t kEucKrFrequencyOrderSize;
extern const int16_t kGb2312FrequencyOrder[];
extern const int32_t kGb2312FrequencyOrderSize;
extern const int16_t kBig5FrequencyOrder[];
extern const int32_t kBig5FrequencyOrderSize;
extern const int16_t kJisFrequencyOrder[];
extern const int32_t kJisFrequencyOrderSize;

// 83 × 83 categories 0–5 of a pair of hiragana orders.
extern const uint8_t kJapaneseContext[83 * 83];
// Latin-1 byte classes 0–7.
extern const uint8_t kLatin1Classes[256];

}  // namespace orv::viewer::uchardet_models
