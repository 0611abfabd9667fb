/*
 * Guesses the character set of a byte stream by letting probers score it, each returning a state
 * and a confidence. Multi-byte probers run a state machine over the bytes and rate the characters
 * it completes; single-byte probers compare counts of adjacent byte pairs with language models;
 * the remaining ones look for escape sequences, Latin-1 letter pairs and the direction of Hebrew
 * text. The two group probers pass data to their members, drop those that fail and answer with the
 * name of the best one. Models are built once and shared by all threads, while pair counts go
 * through one buffer per thread that the next count overwrites. Single-byte probers take one block
 * of data per Reset and throw on a second.
 */
#include "viewer/encoding/charset_probers.h"

#include <cmath>
#include <mutex>

#include "base/errors.h"

namespace orv::viewer {
namespace um = uchardet_models;

// ---- Models ----

StateMachineModel::StateMachineModel(const um::MachineData& data, const char* name)
    : name_(name), class_factor_(data.class_factor), states_(data.states), classes_(data.classes) {
  // Flattens the class lookup into the table, so that a step is one read at state * 256 + byte.
  // State 1 with byte 0x41 is read at 321.
  transitions_.resize(static_cast<size_t>(states_) * 256);
  for (int state = 0; state < states_; ++state) {
    for (int b = 0; b < 256; ++b) {
      transitions_[state * 256 + b] = data.state_table[state * class_factor_ + classes_[b]];
    }
  }
  for (int b = 0; b < 256; ++b) {
    // The length of a character is looked up by the class of a byte; classes past the end of the
    // length table get 0.
    const uint8_t cls = classes_[b];
    char_lengths_[b] = cls < data.char_length_count ? data.char_lengths[cls] : 0;
  }
  // True when no byte leads out of the error state. Such a machine can be dropped for good after
  // an error, while another one may recover and has to be fed further.
  error_absorbing_ = true;
  for (int b = 0; b < 256; ++b) {
    if (transitions_[kMachineError * 256 + b] != kMachineError) error_absorbing_ = false;
  }
}

namespace {

// Collects the bytes whose order is below 64. Only these can index the 64 by 64 precedence table,
// so HandlePairCounts walks this list instead of all 65536 pairs.
SequenceModel MakeSequenceModel(const uint8_t* order, const uint8_t* precedence, float ratio, const char* name) {
  SequenceModel model{order, precedence, ratio, name, {}};
  for (int b = 0; b < 256; ++b) {
    if (order[b] < 64) model.frequent_bytes.push_back(static_cast<uint8_t>(b));
  }
  return model;
}

}  // namespace

UchardetTables::UchardetTables()
    : utf8(um::kUtf8Machine, "UTF-8"),
      big5(um::kBig5Machine, "Big5"),
      euc_jp(um::kEucJpMachine, "EUC-JP"),
      euc_kr(um::kEucKrMachine, "EUC-KR"),
      euc_tw(um::kEucTwMachine, "x-euc-tw"),
      gb18030(um::kGb18030Machine, "gb18030"),
      sjis(um::kSjisMachine, "Shift_JIS"),
      hz(um::kHzMachine, "HZ-GB-2312"),
      iso2022_cn(um::kIso2022CnMachine, "ISO-2022-CN"),
      iso2022_jp(um::kIso2022JpMachine, "ISO-2022-JP"),
      iso2022_kr(um::kIso2022KrMachine, "ISO-2022-KR") {
  const float ru = um::kRussianPositiveRatio;
  // The positions matter: SbcsGroupProber uses 0 to 10 as plain models and 11, the Hebrew one,
  // twice. A model added before the last entry shifts these numbers.
  sequence_models = {
      MakeSequenceModel(um::kWindows1251RussianOrder, um::kRussianPrecedence, ru, "windows-1251"),
      MakeSequenceModel(um::kKoi8RRussianOrder, um::kRussianPrecedence, ru, "KOI8-R"),
      MakeSequenceModel(um::kIso8859_5RussianOrder, um::kRussianPrecedence, ru, "ISO-8859-5"),
      MakeSequenceModel(um::kMacCyrillicRussianOrder, um::kRussianPrecedence, ru, "x-mac-cyrillic"),
      MakeSequenceModel(um::kIbm866RussianOrder, um::kRussianPrecedence, ru, "IBM866"),
      MakeSequenceModel(um::kIbm855RussianOrder, um::kRussianPrecedence, ru, "IBM855"),
      MakeSequenceModel(um::kIso8859_7GreekOrder, um::kGreekPrecedence, um::kGreekPositiveRatio, "ISO-8859-7"),
      MakeSequenceModel(um::kWindows1253GreekOrder, um::kGreekPrecedence, um::kGreekPositiveRatio,
                        "windows-1253"),
      MakeSequenceModel(um::kIso8859_5BulgarianOrder, um::kBulgarianPrecedence, um::kBulgarianPositiveRatio,
                        "ISO-8859-5"),
      MakeSequenceModel(um::kWindows1251BulgarianOrder, um::kBulgarianPrecedence, um::kBulgarianPositiveRatio,
                        "windows-1251"),
      MakeSequenceModel(um::kTis620ThaiOrder, um::kThaiPrecedence, um::kThaiPositiveRatio, "TIS-620"),
      MakeSequenceModel(um::kWindows1255HebrewOrder, um::kHebrewPrecedence, um::kHebrewPositiveRatio,
                        "windows-1255"),
  };
}

// The static is built on the first call, which the language makes thread-safe, and is const
// afterwards, so probers may keep references into it.
const UchardetTables& UchardetTables::Get() {
  static const UchardetTables tables;
  return tables;
}

// ---- UTF-8 ----

Utf8Prober::Utf8Prober() : machine_(UchardetTables::Get().utf8) {}

void Utf8Prober::Reset() {
  machine_.Reset();
  multibyte_chars_ = 0;
  state_ = ProbingState::Detecting;
}

// A return to the start state ends a character, and only those of two or more bytes count as
// evidence. The machine keeps its state between calls, so a character may be split over two of
// them. An error ends the run without changing the prober's state; the group reads it from the
// machine.
ProbingState Utf8Prober::HandleData(std::span<const uint8_t> bytes) {
  for (uint8_t b : bytes) {
    const int st = machine_.NextState(b);
    if (st == kMachineAccept) {
      state_ = ProbingState::Found;
      break;
    }
    if (st == kMachineError) break;
    if (st == kMachineStart && machine_.CurrentCharLength() >= 2) ++multibyte_chars_;
  }
  if (state_ == ProbingState::Detecting && GetConfidence() > 0.95f) state_ = ProbingState::Found;
  return state_;
}

// Each multi-byte character halves the doubt: none gives 0.01, one 0.505, four about 0.938 and
// five about 0.969, the first value above the 0.95 that HandleData asks for.
float Utf8Prober::GetConfidence() const {
  if (multibyte_chars_ >= 6) return 0.99f;
  float unlike = 0.99f;
  for (int i = 0; i < multibyte_chars_; ++i) unlike *= 0.5f;
  return 1.0f - unlike;
}

// ---- Character distribution ----

namespace {

// The table gives the frequency rank of a character by its order number. The ratio is the one of
// frequent to other characters that GetConfidence takes as typical.
struct DistributionInfo {
  const int16_t* table;
  const int32_t* size;
  float ratio;
};

DistributionInfo InfoOf(DistributionKind kind) {
  switch (kind) {
    case DistributionKind::EucTw:
      return {um::kEucTwFrequencyOrder, &um::kEucTwFrequencyOrderSize, 0.75f};
    case DistributionKind::EucKr:
      return {um::kEucKrFrequencyOrder, &um::kEucKrFrequencyOrderSize, 6.0f};
    case DistributionKind::Gb2312:
      return {um::kGb2312FrequencyOrder, &um::kGb2312FrequencyOrderSize, 0.9f};
    case DistributionKind::Big5:
      return {um::kBig5FrequencyOrder, &um::kBig5FrequencyOrderSize, 0.75f};
    case DistributionKind::Sjis:
      // Shift_JIS and EUC-JP share one table, so OrderOf has to give a character the same number
      // in both. Hiragana A is 82 A0 in the one and A4 A2 in the other: 188 + 96 - 1 and 94 * 3 +
      // 1 are both 283.
      return {um::kJisFrequencyOrder, &um::kJisFrequencyOrderSize, 3.0f};
    case DistributionKind::EucJp:
      return {um::kJisFrequencyOrder, &um::kJisFrequencyOrderSize, 3.0f};
  }
  return {nullptr, nullptr, 1.0f};
}

// Turns a two-byte character into its index in the frequency table; a negative result means that
// it has none. The trail byte is not checked in every case: HandleData passes only pairs that the
// state machine completed as characters.
int OrderOf(DistributionKind kind, int f, int s) {
  switch (kind) {
    case DistributionKind::EucTw:
      return f >= 0xC4 ? 94 * (f - 0xC4) + s - 0xA1 : -1;
    case DistributionKind::EucKr:
      return f >= 0xB0 ? 94 * (f - 0xB0) + s - 0xA1 : -1;
    case DistributionKind::Gb2312:
      return f >= 0xB0 && s >= 0xA1 ? 94 * (f - 0xB0) + s - 0xA1 : -1;
    case DistributionKind::Big5:
      if (f < 0xA4) return -1;
      // A lead byte has 157 trail positions in two ranges: 0x40 to 0x7E are 0 to 62, and 0xA1
      // onwards continues at 63. So A4 40 gives 0 and A4 A1 gives 63.
      return s >= 0xA1 ? 157 * (f - 0xA4) + s - 0xA1 + 63 : 157 * (f - 0xA4) + s - 0x40;
    case DistributionKind::Sjis: {
      int order;
      if (f >= 0x81 && f <= 0x9F) {
        order = 188 * (f - 0x81);
      } else if (f >= 0xE0 && f <= 0xEF) {
        // The second range of lead bytes continues after the 31 leads 0x81 to 0x9F.
        order = 188 * (f - 0xE0 + 31);
      } else {
        return -1;
      }
      order += s - 0x40;
      // 0x7F is no trail byte, so the positions after it move down by one: 0x7E gives 62 and 0x80
      // gives 63.
      if (s >= 0x80) --order;
      return order;
    }
    case DistributionKind::EucJp:
      return f >= 0xA0 ? 94 * (f - 0xA1) + s - 0xA1 : -1;
  }
  return -1;
}

// Each kind's table is built under its own once-flag: two threads filling one table at once would be a data
// race even though both would write the same bytes.
struct PairClassCache {
  std::once_flag once[6];
  std::unique_ptr<uint8_t[]> tables[6];
};

PairClassCache& Cache() {
  static PairClassCache cache;
  return cache;
}

}  // namespace

// Builds the table of a kind on its first use and keeps it for the life of the process, so
// analyses can hold the bare pointer. Building it ahead leaves one lookup per character at run
// time.
const uint8_t* CharDistributionAnalysis::PairClasses(DistributionKind kind) {
  const int k = static_cast<int>(kind);
  PairClassCache& cache = Cache();
  std::call_once(cache.once[k], [&] {
    const DistributionInfo info = InfoOf(kind);
    auto table = std::make_unique<uint8_t[]>(65536);
    for (int f = 0; f < 256; ++f) {
      for (int s = 0; s < 256; ++s) {
        const int order = OrderOf(kind, f, s);
        uint8_t cls = 0;
        // 0 is a pair without an order, 2 one of the 512 most frequent characters, 1 any other. An
        // order past the end of the frequency table is still a character, so it gets 1, and the
        // size test must come first to keep the read in bounds.
        if (order >= 0) cls = (order < *info.size && info.table[order] < 512) ? 2 : 1;
        table[f * 256 + s] = cls;
      }
    }
    cache.tables[k] = std::move(table);
  });
  return cache.tables[k].get();
}

CharDistributionAnalysis::CharDistributionAnalysis(DistributionKind kind)
    : pair_classes_(PairClasses(kind)), typical_ratio_(InfoOf(kind).ratio) {}

float CharDistributionAnalysis::GetConfidence() const {
  // Four frequent characters or fewer prove nothing, whatever their share.
  if (total_chars_ <= 0 || frequent_chars_ <= 4) return 0.01f;
  // Equal counts would make the divisor below zero. Otherwise, with 200 frequent characters out of
  // 300, a ratio of 6 gives 200 / (100 * 6), about 0.33, while 0.75 gives 2.67, which is capped at
  // 0.99.
  if (total_chars_ != frequent_chars_) {
    const float r = static_cast<float>(frequent_chars_) /
                    (static_cast<float>(total_chars_ - frequent_chars_) * typical_ratio_);
    if (r < 0.99f) return r;
  }
  return 0.99f;
}

// ---- Japanese context ----

void JapaneseContextAnalysis::HandleOneChar(uint8_t first, uint8_t second, int char_length) {
  // Tested before the pair is added, so counting stops once 1001 pairs are in.
  if (total_pairs_ > 1000) done_ = true;
  if (done_) return;
  int order = -1;
  if (char_length == 2) {
    if (shift_jis_) {
      // Only hiragana get an order, 0 to 82 in both encodings, which matches the 83 columns of the
      // context table.
      if (first == 0x82 && second >= 0x9F && second <= 0xF1) order = second - 0x9F;
    } else {
      if (first == 0xA4 && second >= 0xA1 && second <= 0xF3) order = second - 0xA1;
    }
  }
  if (order != -1 && last_order_ != -1) {
    ++total_pairs_;
    ++categories_[um::kJapaneseContext[last_order_ * 83 + order]];
  }
  // Any other character stores -1 here and breaks the chain, so only directly adjacent hiragana
  // form a pair. Orders 1 and 3 in a row are read at 1 * 83 + 3 = 86.
  last_order_ = order;
}

// The share of pairs outside category 0: with 8 of 100 pairs in it, 0.92. Up to four pairs give
// -1, which is below every distribution confidence and so loses the comparison in
// MultiByteDistributionProber.
float JapaneseContextAnalysis::GetConfidence() const {
  if (total_pairs_ > 4) {
    return static_cast<float>(total_pairs_ - categories_[0]) / static_cast<float>(total_pairs_);
  }
  return -1.0f;
}

void JapaneseContextAnalysis::Reset() {
  categories_.fill(0);
  total_pairs_ = 0;
  last_order_ = -1;
  done_ = false;
}

// ---- Multi-byte distribution prober ----

MultiByteDistributionProber::MultiByteDistributionProber(const StateMachineModel& model, DistributionKind kind,
                                                         std::string name)
    : machine_(model), distribution_(kind), name_(std::move(name)) {
  if (kind == DistributionKind::Sjis || kind == DistributionKind::EucJp) {
    context_ = std::make_unique<JapaneseContextAnalysis>(kind == DistributionKind::Sjis);
  }
}

void MultiByteDistributionProber::Reset() {
  machine_.Reset();
  distribution_.Reset();
  if (context_) context_->Reset();
  last_byte_ = 0;
  state_ = ProbingState::Detecting;
}

// Lets the state machine find the character borders and rates each completed character. Single
// bytes and longer characters go to the context too, since they must break its chain of hiragana;
// the distribution takes two-byte characters only.
ProbingState MultiByteDistributionProber::HandleData(std::span<const uint8_t> bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    const int st = machine_.NextState(bytes[i]);
    if (st == kMachineAccept) {
      state_ = ProbingState::Found;
      break;
    }
    if (st == kMachineError) break;
    if (st == kMachineStart) {
      const int length = machine_.CurrentCharLength();
      // The lead byte may have been the last byte of the previous call.
      const uint8_t previous = i == 0 ? last_byte_ : bytes[i - 1];
      if (context_) context_->HandleOneChar(previous, bytes[i], length);
      if (length == 2) distribution_.HandleOneChar(previous, bytes[i]);
    }
  }
  if (!bytes.empty()) last_byte_ = bytes.back();
  if (state_ == ProbingState::Detecting) {
    // High confidence on little text is not enough to end detection: it takes more than 100
    // hiragana pairs, or more than 1024 rated characters where there is no context.
    const bool enough = context_ ? context_->TotalPairs() > 100 : distribution_.TotalChars() > 1024;
    if (enough && GetConfidence() > 0.95f) state_ = ProbingState::Found;
  }
  return state_;
}

float MultiByteDistributionProber::GetConfidence() const {
  const float distribution = distribution_.GetConfidence();
  if (!context_) return distribution;
  const float context = context_->GetConfidence();
  return context > distribution ? context : distribution;
}

// ---- Escape sequences ----

EscCharSetProber::EscCharSetProber() {
  const UchardetTables& t = UchardetTables::Get();
  machines_.emplace_back(t.hz);
  machines_.emplace_back(t.iso2022_cn);
  machines_.emplace_back(t.iso2022_jp);
  machines_.emplace_back(t.iso2022_kr);
  Reset();
}

void EscCharSetProber::Reset() {
  for (auto& m : machines_) m.Reset();
  active_ = static_cast<int>(machines_.size());
  detected_ = nullptr;
  state_ = ProbingState::Detecting;
}

// Feeds each byte to all machines still running, the last one first, so that one wins if two
// accept on the same byte. Once all have failed it returns early with the state still Detecting
// and no name.
ProbingState EscCharSetProber::HandleData(std::span<const uint8_t> bytes) {
  for (uint8_t b : bytes) {
    for (int j = static_cast<int>(machines_.size()) - 1; j >= 0; --j) {
      CodingStateMachine& m = machines_[j];
      // This test has to match the one below: a failed machine is skipped from then on and
      // therefore lowers active_ only once.
      if (m.State() == kMachineError && m.Model().ErrorAbsorbing()) continue;
      const int st = m.NextState(b);
      if (st == kMachineAccept) {
        state_ = ProbingState::Found;
        detected_ = m.Model().Name();
        return state_;
      }
      if (st == kMachineError && m.Model().ErrorAbsorbing() && --active_ <= 0) return state_;
    }
  }
  return state_;
}

// ---- Single-byte models ----

SingleByteCharSetProber::SingleByteCharSetProber(const SequenceModel& model, bool reversed,
                                                 const HebrewProber* name_prober)
    : model_(&model), reversed_(reversed), name_prober_(name_prober) {}

// The two Hebrew models cannot tell the charset by themselves, so they ask the Hebrew prober they
// were given.
std::string SingleByteCharSetProber::GetCharSetName() const {
  return name_prober_ ? name_prober_->GetCharSetName() : model_->charset_name;
}

void SingleByteCharSetProber::Reset() {
  handled_ = false;
  sequences_.fill(0);
  total_sequences_ = total_chars_ = frequent_chars_ = 0;
  state_ = ProbingState::Detecting;
}

ProbingState SingleByteCharSetProber::HandleData(std::span<const uint8_t> bytes) {
  BytePairCounts& counts = BytePairCounts::ForCurrentThread();
  counts.Count(bytes);
  return HandlePairCounts(counts);
}

ProbingState SingleByteCharSetProber::HandlePairCounts(const BytePairCounts& counts) {
  // The counts stand for a whole block, and the pair across two blocks would be missing, so a
  // second block needs a Reset first.
  if (handled_) throw base::InvalidOperationError("one HandleData per Reset");
  handled_ = true;
  const uint8_t* order = model_->char_to_order;
  for (int b = 0; b < 256; ++b) {
    const int32_t n = counts.ByteCount(b);
    if (n == 0) continue;
    if (order[b] < 250) total_chars_ += n;
    if (order[b] < 64) frequent_chars_ += n;
  }
  // Pairs count only when both bytes are frequent. The row for the first byte of the data lies at
  // 256 and is never reached from here.
  for (uint8_t a : model_->frequent_bytes) {
    for (uint8_t b : model_->frequent_bytes) {
      const int32_t n = counts.PairCount(a, b);
      if (n == 0) continue;
      // Visual Hebrew is stored backwards, so the pair is looked up with its letters swapped.
      // Orders 2 and 5 are read at 133, reversed at 322.
      const int index = reversed_ ? order[b] * 64 + order[a] : order[a] * 64 + order[b];
      sequences_[model_->precedence[index]] += n;
      total_sequences_ += n;
    }
  }
  if (state_ == ProbingState::Detecting && total_sequences_ > 1024) {
    const float confidence = GetConfidence();
    if (confidence > 0.95f) {
      state_ = ProbingState::Found;
    } else if (confidence < 0.05f) {
      state_ = ProbingState::Rejected;
    }
  }
  return state_;
}

// The share of category 3 pairs against the typical share, times the share of frequent bytes. With
// 900 of 1000 pairs, a typical ratio of 0.95 and 900 of 1000 bytes, this is 0.947 * 0.9, about
// 0.85. The second divisor cannot be zero, since each pair counted consists of bytes that are in
// total_chars_ as well.
float SingleByteCharSetProber::GetConfidence() const {
  if (total_sequences_ <= 0) return 0.01f;
  float r = static_cast<float>(sequences_[3]) / static_cast<float>(total_sequences_) /
            model_->typical_positive_ratio;
  r = r * static_cast<float>(frequent_chars_) / static_cast<float>(total_chars_);
  if (r >= 1.0f) r = 0.99f;
  return r;
}

// ---- Hebrew logical / visual ----

namespace {
// These sets equal IsFinalLetter and IsNonFinalLetter in byte_pair_counts.cpp. HandleCounts takes
// scores made there and HandleData scores here, so a change has to be made in both.
bool IsFinal(uint8_t b) { return b == 0xEA || b == 0xED || b == 0xEF || b == 0xF3 || b == 0xF5; }
bool IsNonFinal(uint8_t b) { return b == 0xEB || b == 0xEE || b == 0xF0 || b == 0xF4; }
}  // namespace

void HebrewProber::Reset() {
  logical_score_ = visual_score_ = 0;
  // Two spaces make the data start like a new word.
  previous_ = before_previous_ = ' ';
  handled_ = false;
  state_ = ProbingState::Detecting;
}

// Never Found: this prober only chooses between two names, and it gives up when both model probers
// have.
ProbingState HebrewProber::GetState() const {
  if (logical_ && visual_ && logical_->GetState() == ProbingState::Rejected &&
      visual_->GetState() == ProbingState::Rejected) {
    return ProbingState::Rejected;
  }
  return ProbingState::Detecting;
}

ProbingState HebrewProber::HandleCounts(const BytePairCounts& counts) {
  if (GetState() == ProbingState::Rejected) return ProbingState::Rejected;
  if (handled_) throw base::InvalidOperationError("one HandleData per Reset");
  handled_ = true;
  logical_score_ += counts.LogicalScore();
  visual_score_ += counts.VisualScore();
  return GetState();
}

// Scores the words directly, without BytePairCounts. The last two bytes are kept, so the data may
// come in several calls. A final letter at the end of a word speaks for logical order, one at its
// start for visual order.
ProbingState HebrewProber::HandleData(std::span<const uint8_t> bytes) {
  if (GetState() == ProbingState::Rejected) return ProbingState::Rejected;
  for (uint8_t cur : bytes) {
    if (cur == ' ') {
      // Words of a single letter are left out, since their start is also their end.
      if (before_previous_ != ' ') {
        if (IsFinal(previous_)) {
          ++logical_score_;
        } else if (IsNonFinal(previous_)) {
          ++visual_score_;
        }
      }
    } else if (before_previous_ == ' ' && IsFinal(previous_)) {
      ++visual_score_;
    }
    before_previous_ = previous_;
    previous_ = cur;
  }
  return GetState();
}

// A lead of five in the letter scores decides at once. With 7 against 3 the lead is only 4, so the
// model confidences decide if they differ by more than 0.01; after that the sign of the lead does,
// and a tie gives windows-1255.
std::string HebrewProber::GetCharSetName() const {
  const int32_t d = logical_score_ - visual_score_;
  if (d >= 5) return "windows-1255";
  if (d <= -5) return "ISO-8859-8";
  if (logical_ && visual_) {
    const float m = logical_->GetConfidence() - visual_->GetConfidence();
    if (m > 0.01f) return "windows-1255";
    if (m < -0.01f) return "ISO-8859-8";
  }
  return d < 0 ? "ISO-8859-8" : "windows-1255";
}

// ---- Latin-1 ----

namespace {

// The Latin-1 class-pair model: 0 illegal, 1 very unlikely, 2 normal, 3 very likely.
constexpr uint8_t kLatin1Model[64] = {
    0, 0, 0, 0, 0, 0, 0, 0,  //
    0, 3, 3, 3, 3, 3, 3, 3,  //
    0, 3, 3, 3, 3, 3, 3, 3,  //
    0, 3, 3, 3, 1, 1, 3, 3,  //
    0, 3, 3, 3, 1, 2, 1, 2,  //
    0, 3, 3, 3, 3, 3, 3, 3,  //
    0, 3, 1, 3, 1, 1, 1, 3,  //
    0, 3, 1, 3, 1, 1, 3, 3,  //
};

// Values above the letter classes 0 to 7, so one comparison with kDelimiter separates letters from
// the rest.
constexpr uint8_t kDelimiter = 8, kTagOpen = 9, kTagClose = 10;

uint8_t KindOf(uint8_t b) {
  if (b >= 0x80 || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) return um::kLatin1Classes[b];
  if (b == 0x3C) return kTagOpen;
  if (b == 0x3E) return kTagClose;
  return kDelimiter;
}

}  // namespace

void Latin1Prober::Reset() {
  for (auto& bank : banks_) bank.fill(0);
  categories_.fill(0);
  bank_ = 0;
  // Class 1 is also what a delimiter counts as, so the data starts as if after one.
  previous_class_ = 1;
  state_ = ProbingState::Detecting;
}

// Filters and counts in one pass: each letter is counted at once, and when its segment turns out
// to belong to a tag, the counts are taken back. Successive counts go to successive banks, whose
// sum is the real count; kBanks must be a power of two for the mask to work.
ProbingState Latin1Prober::HandleData(std::span<const uint8_t> bytes) {
  bool in_tag = false;
  size_t segment_start = 0;
  uint8_t class_at_segment_start = previous_class_;
  int bank_at_segment_start = bank_;
  auto count = [&](uint8_t previous, uint8_t cls) {
    ++banks_[bank_][previous * 8 + cls];
    bank_ = (bank_ + 1) & (kBanks - 1);
  };
  // Takes back the pairs counted for the segment [segment_start, end): they were counted in consecutive banks.
  auto take_back = [&](size_t end) {
    // Walks the segment again from the saved class and bank, so each decrement hits the cell that
    // was incremented. Reading kLatin1Classes directly is enough, since a segment holds only
    // letters and high bytes.
    uint8_t previous = class_at_segment_start;
    int bank = bank_at_segment_start;
    for (size_t j = segment_start; j < end; ++j) {
      const uint8_t cls = um::kLatin1Classes[bytes[j]];
      --banks_[bank][previous * 8 + cls];
      bank = (bank + 1) & (kBanks - 1);
      previous = cls;
    }
    bank_ = bank_at_segment_start;
    previous_class_ = class_at_segment_start;
  };
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t kind = KindOf(bytes[i]);
    if (kind < kDelimiter) {
      count(previous_class_, kind);
      previous_class_ = kind;
      continue;
    }
    if (kind == kTagClose) in_tag = false;
    if (kind == kTagOpen) in_tag = true;
    if (i > segment_start) {
      if (in_tag) {
        take_back(i);
      } else {
        // One delimiter closes a segment, and those that follow it find an empty segment and add
        // nothing: "a, b" counts a single one between the letters.
        count(previous_class_, 1);
        previous_class_ = 1;
      }
    }
    segment_start = i + 1;
    class_at_segment_start = previous_class_;
    bank_at_segment_start = bank_;
  }
  if (in_tag && bytes.size() > segment_start) take_back(bytes.size());

  // Recomputed from the banks, which keep adding up until Reset, so the categories cover all the
  // data so far.
  categories_.fill(0);
  for (int pair = 0; pair < 64; ++pair) {
    int32_t sum = 0;
    for (const auto& bank : banks_) sum += bank[pair];
    if (sum == 0) continue;
    const uint8_t category = kLatin1Model[pair];
    if (category == 0) {
      state_ = ProbingState::Rejected;
      // The categories stay incomplete here, which does no harm because GetConfidence looks at the
      // rejection first.
      break;
    }
    categories_[category] += sum;
  }
  return state_;
}

float Latin1Prober::GetConfidence() const {
  if (state_ == ProbingState::Rejected) return 0.01f;
  int32_t total = 0;
  for (int32_t c : categories_) total += c;
  if (total == 0) return 0.0f;
  // One very unlikely pair outweighs twenty very likely ones. With 970 likely and 10 unlikely out
  // of 1000 this is (970 - 200) / 1000 = 0.77, halved to 0.385; the halving keeps Latin-1 at 0.5
  // or less.
  float confidence = (static_cast<float>(categories_[3]) - static_cast<float>(categories_[1]) * 20.0f) /
                     static_cast<float>(total);
  if (confidence < 0.0f) confidence = 0.0f;
  return confidence * 0.5f;
}

// ---- Multi-byte group ----

MbcsGroupProber::MbcsGroupProber() {
  // The order decides ties, because GetConfidence replaces its best only by a greater value: UTF-8
  // comes first.
  const UchardetTables& t = UchardetTables::Get();
  members_.push_back(std::make_unique<Utf8Prober>());
  members_.push_back(std::make_unique<MultiByteDistributionProber>(t.sjis, DistributionKind::Sjis, "Shift_JIS"));
  members_.push_back(std::make_unique<MultiByteDistributionProber>(t.euc_jp, DistributionKind::EucJp, "EUC-JP"));
  members_.push_back(std::make_unique<MultiByteDistributionProber>(t.gb18030, DistributionKind::Gb2312, "gb18030"));
  members_.push_back(std::make_unique<MultiByteDistributionProber>(t.euc_kr, DistributionKind::EucKr, "EUC-KR"));
  members_.push_back(std::make_unique<MultiByteDistributionProber>(t.big5, DistributionKind::Big5, "Big5"));
  members_.push_back(std::make_unique<MultiByteDistributionProber>(t.euc_tw, DistributionKind::EucTw, "x-euc-tw"));
  Reset();
}

void MbcsGroupProber::Reset() {
  for (auto& m : members_) m->Reset();
  active_.assign(members_.size(), true);
  active_count_ = static_cast<int>(members_.size());
  best_guess_ = -1;
  keep_next_ = 0;
  state_ = ProbingState::Detecting;
}

// Gives a run to each active member and stops at the first that is Found, so the later ones do not
// see it. A member is dropped only when its machine cannot leave the error state.
ProbingState MbcsGroupProber::Feed(std::span<const uint8_t> run) {
  for (size_t i = 0; i < members_.size(); ++i) {
    if (!active_[i]) continue;
    MultiByteProber& member = *members_[i];
    if (member.HandleData(run) == ProbingState::Found) {
      best_guess_ = static_cast<int>(i);
      state_ = ProbingState::Found;
      return state_;
    }
    if (member.Machine().State() == kMachineError && member.Machine().Model().ErrorAbsorbing()) {
      active_[i] = false;
      --active_count_;
    }
  }
  return state_;
}

// Cuts the data into runs that start at a high byte and go on through the second ASCII byte after
// the last high one, since a trail byte may lie in the ASCII range. Of "ab", E9, "cdef" the
// members get E9, "c", "d". Plain ASCII in between is skipped.
ProbingState MbcsGroupProber::HandleData(std::span<const uint8_t> bytes) {
  if (active_count_ == 0) return state_;
  const size_t n = bytes.size();
  // A run left open by the last call continues at the first byte, so run_start is 0 and up to two
  // ASCII bytes still belong to it.
  int keep = keep_next_;
  size_t run_start = 0;
  size_t i = 0;
  while (i < n) {
    if (keep == 0) {
      i = Swar::SkipAscii(bytes, i);
      if (i >= n) break;
    }
    if (bytes[i] >= 0x80) {
      if (keep == 0) run_start = i;
      keep = 2;
    } else if (--keep == 0) {
      if (Feed(bytes.subspan(run_start, i + 1 - run_start)) == ProbingState::Found || active_count_ == 0) {
        keep_next_ = 0;
        return state_;
      }
    }
    ++i;
  }
  if (keep > 0) {
    // The open run is fed now, and keep tells the next call how much of its tail is outstanding.
    if (Feed(bytes.subspan(run_start)) == ProbingState::Found) keep = 0;
  }
  keep_next_ = keep;
  return state_;
}

float MbcsGroupProber::GetConfidence() const {
  if (state_ == ProbingState::Found) return 0.99f;
  if (state_ == ProbingState::Rejected) return 0.01f;
  float best = 0.0f;
  for (size_t i = 0; i < members_.size(); ++i) {
    const float c = members_[i]->GetConfidence();
    if (c > best) {
      best = c;
      // Remembers the winner for GetCharSetName although the method is const. That name follows
      // the last GetConfidence call, so ask for the confidence again after new data.
      best_guess_ = static_cast<int>(i);
    }
  }
  return best;
}

std::string MbcsGroupProber::GetCharSetName() const {
  if (best_guess_ == -1) {
    GetConfidence();
    if (best_guess_ == -1) best_guess_ = 0;
  }
  return members_[best_guess_]->GetCharSetName();
}

// ---- Single-byte group ----

SbcsGroupProber::SbcsGroupProber() {
  const UchardetTables& t = UchardetTables::Get();
  const auto& models = t.sequence_models;
  for (size_t i = 0; i < 11; ++i) {
    members_.push_back(std::make_unique<SingleByteCharSetProber>(models[i], false, nullptr));
  }
  // The Hebrew prober and its two model probers point at each other. Moving the unique_ptrs leaves
  // the objects in place, and members_ owns all three, so the bare pointers stay valid as long as
  // the group.
  auto hebrew = std::make_unique<HebrewProber>();
  auto logical = std::make_unique<SingleByteCharSetProber>(models[11], false, hebrew.get());
  auto visual = std::make_unique<SingleByteCharSetProber>(models[11], true, hebrew.get());
  hebrew->SetModelProbers(logical.get(), visual.get());
  members_.push_back(std::move(hebrew));
  members_.push_back(std::move(logical));
  members_.push_back(std::move(visual));
  Reset();
}

void SbcsGroupProber::Reset() {
  for (auto& m : members_) m->Reset();
  active_.assign(members_.size(), true);
  active_count_ = static_cast<int>(members_.size());
  best_guess_ = -1;
  state_ = ProbingState::Detecting;
}

// Counts the filtered data once and lets all members read the same buffer, which lasts only until
// the next count on this thread.
ProbingState SbcsGroupProber::HandleData(std::span<const uint8_t> bytes) {
  BytePairCounts& counts = BytePairCounts::ForCurrentThread();
  counts.CountFiltered(bytes);
  // Without any high byte there is nothing to rate. Returning here leaves the members' single
  // HandlePairCounts per Reset unused, so a later block can still be scored.
  if (counts.FilteredLength() == 0) return state_;
  for (size_t i = 0; i < members_.size(); ++i) {
    if (!active_[i]) continue;
    const ProbingState st = members_[i]->HandlePairCounts(counts);
    if (st == ProbingState::Found) {
      best_guess_ = static_cast<int>(i);
      state_ = ProbingState::Found;
      return state_;
    }
    if (st == ProbingState::Rejected) {
      active_[i] = false;
      if (--active_count_ <= 0) {
        state_ = ProbingState::Rejected;
        return state_;
      }
    }
  }
  return state_;
}

float SbcsGroupProber::GetConfidence() const {
  if (state_ == ProbingState::Found) return 0.99f;
  if (state_ == ProbingState::Rejected) return 0.01f;
  float best = 0.0f;
  for (size_t i = 0; i < members_.size(); ++i) {
    // Rejected members no longer compete for the best guess.
    if (!active_[i]) continue;
    const float c = members_[i]->GetConfidence();
    if (c > best) {
      best = c;
      best_guess_ = static_cast<int>(i);
    }
  }
  return best;
}

std::string SbcsGroupProber::GetCharSetName() const {
  if (best_guess_ == -1) {
    GetConfidence();
    // No member rose above 0, so the first one supplies a name.
    if (best_guess_ == -1) best_guess_ = 0;
  }
  return members_[best_guess_]->GetCharSetName();
}

}  // namespace orv::viewer
