#pragma once
// The probers of the universal detector: coding state machines, the multi-byte distribution and Japanese
// context analyses, the single-byte language models with the Hebrew logical/visual pair, the Latin-1 model and
// the escape-sequence machines, and the two groups that feed them. Each prober is built in its reset state and
// belongs to one detection on one thread.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "viewer/encoding/byte_pair_counts.h"
#include "viewer/encoding/uchardet_models.h"

namespace orv::viewer {

enum class ProbingState : int32_t { Detecting = 0, Found = 1, Rejected = 2 };

// Coding-state values of a machine: 0 start, 1 error, 2 accept; above 2 inside a character.
inline constexpr int kMachineStart = 0;
inline constexpr int kMachineError = 1;
inline constexpr int kMachineAccept = 2;

// A state machine flattened to 256 columns, built once per model.
class StateMachineModel {
 public:
  StateMachineModel(const uchardet_models::MachineData& data, const char* name);
  const char* Name() const { return name_; }
  int ClassFactor() const { return class_factor_; }
  int States() const { return states_; }
  uint8_t ClassOf(uint8_t b) const { return classes_[b]; }
  uint8_t Next(int state, uint8_t b) const { return transitions_[state * 256 + b]; }
  uint8_t CharLength(uint8_t b) const { return char_lengths_[b]; }
  bool ErrorAbsorbing() const { return error_absorbing_; }

 private:
  const char* name_;
  int class_factor_;
  int states_;
  const uint8_t* classes_;
  std::vector<uint8_t> transitions_;
  std::array<uint8_t, 256> char_lengths_{};
  bool error_absorbing_ = false;
};

class CodingStateMachine {
 public:
  explicit CodingStateMachine(const StateMachineModel& model) : model_(&model) {}
  int NextState(uint8_t b) {
    if (state_ == kMachineStart) char_length_ = model_->CharLength(b);
    state_ = model_->Next(state_, b);
    return state_;
  }
  void Reset() { state_ = kMachineStart; }
  int State() const { return state_; }
  int CurrentCharLength() const { return char_length_; }
  const StateMachineModel& Model() const { return *model_; }

 private:
  const StateMachineModel* model_;
  int state_ = kMachineStart;
  int char_length_ = 0;
};

// A single-byte language model.
struct SequenceModel {
  const uint8_t* char_to_order;
  const uint8_t* precedence;
  float typical_positive_ratio;
  const char* charset_name;
  std::vector<uint8_t> frequent_bytes;  // every byte whose order is below 64, ascending
};

// The models, built once on first use.
struct UchardetTables {
  static const UchardetTables& Get();
  StateMachineModel utf8, big5, euc_jp, euc_kr, euc_tw, gb18030, sjis, hz, iso2022_cn, iso2022_jp, iso2022_kr;
  // windows-1251, KOI8-R, ISO-8859-5, x-mac-cyrillic, IBM866, IBM855 (Russian); ISO-8859-7, windows-1253
  // (Greek); ISO-8859-5, windows-1251 (Bulgarian); TIS-620 (Thai); windows-1255 (Hebrew).
  std::vector<SequenceModel> sequence_models;
  UchardetTables();
};

class CharSetProber {
 public:
  virtual ~CharSetProber() = default;
  virtual std::string GetCharSetName() const = 0;
  virtual ProbingState HandleData(std::span<const uint8_t> bytes) = 0;
  virtual ProbingState GetState() const { return state_; }
  virtual void Reset() = 0;
  virtual float GetConfidence() const = 0;

 protected:
  ProbingState state_ = ProbingState::Detecting;
};

class MultiByteProber : public CharSetProber {
 public:
  virtual const CodingStateMachine& Machine() const = 0;
};

class Utf8Prober final : public MultiByteProber {
 public:
  Utf8Prober();
  std::string GetCharSetName() const override { return "UTF-8"; }
  ProbingState HandleData(std::span<const uint8_t> bytes) override;
  void Reset() override;
  float GetConfidence() const override;
  const CodingStateMachine& Machine() const override { return machine_; }

 private:
  CodingStateMachine machine_;
  int multibyte_chars_ = 0;
};

// The kinds of two-byte character distribution, in the order of their pair-class tables.
enum class DistributionKind { EucTw = 0, EucKr = 1, Gb2312 = 2, Big5 = 3, Sjis = 4, EucJp = 5 };

class CharDistributionAnalysis {
 public:
  explicit CharDistributionAnalysis(DistributionKind kind);
  // A two-byte character (first byte, second byte).
  void HandleOneChar(uint8_t first, uint8_t second) {
    const uint8_t cls = pair_classes_[first * 256 + second];
    if (cls != 0) {
      ++total_chars_;
      if (cls == 2) ++frequent_chars_;
    }
  }
  float GetConfidence() const;
  int32_t TotalChars() const { return total_chars_; }
  void Reset() { total_chars_ = frequent_chars_ = 0; }

  // The pair-class table of a kind (65,536 entries by first × 256 + second): 0 not a character of the kind, 2 a
  // character among the 512 most frequent, 1 any other. Built once per kind.
  static const uint8_t* PairClasses(DistributionKind kind);

 private:
  const uint8_t* pair_classes_;
  float typical_ratio_;
  int32_t total_chars_ = 0;
  int32_t frequent_chars_ = 0;
};

class JapaneseContextAnalysis {
 public:
  explicit JapaneseContextAnalysis(bool shift_jis) : shift_jis_(shift_jis) {}
  void HandleOneChar(uint8_t first, uint8_t second, int char_length);
  float GetConfidence() const;
  int32_t TotalPairs() const { return total_pairs_; }
  void Reset();

 private:
  bool shift_jis_;
  std::array<int32_t, 6> categories_{};
  int32_t total_pairs_ = 0;
  int last_order_ = -1;
  bool done_ = false;
};

class MultiByteDistributionProber final : public MultiByteProber {
 public:
  MultiByteDistributionProber(const StateMachineModel& model, DistributionKind kind, std::string name);
  std::string GetCharSetName() const override { return name_; }
  ProbingState HandleData(std::span<const uint8_t> bytes) override;
  void Reset() override;
  float GetConfidence() const override;
  const CodingStateMachine& Machine() const override { return machine_; }

 private:
  CodingStateMachine machine_;
  CharDistributionAnalysis distribution_;
  std::unique_ptr<JapaneseContextAnalysis> context_;
  std::string name_;
  uint8_t last_byte_ = 0;
};

class EscCharSetProber final : public CharSetProber {
 public:
  EscCharSetProber();
  std::string GetCharSetName() const override { return detected_ ? detected_ : ""; }
  ProbingState HandleData(std::span<const uint8_t> bytes) override;
  void Reset() override;
  float GetConfidence() const override { return 0.99f; }

 private:
  std::vector<CodingStateMachine> machines_;
  int active_ = 0;
  const char* detected_ = nullptr;
};

class HebrewProber;

// A prober that the single-byte group feeds from the shared pair counts.
class PairCountProber : public CharSetProber {
 public:
  virtual ProbingState HandlePairCounts(const BytePairCounts& counts) = 0;
};

class SingleByteCharSetProber final : public PairCountProber {
 public:
  SingleByteCharSetProber(const SequenceModel& model, bool reversed, const HebrewProber* name_prober);
  std::string GetCharSetName() const override;
  ProbingState HandleData(std::span<const uint8_t> bytes) override;
  ProbingState HandlePairCounts(const BytePairCounts& counts) override;
  void Reset() override;
  float GetConfidence() const override;

 private:
  const SequenceModel* model_;
  bool reversed_;
  const HebrewProber* name_prober_;
  bool handled_ = false;
  std::array<int32_t, 4> sequences_{};
  int32_t total_sequences_ = 0;
  int32_t total_chars_ = 0;
  int32_t frequent_chars_ = 0;
};

class HebrewProber final : public PairCountProber {
 public:
  void SetModelProbers(const CharSetProber* logical, const CharSetProber* visual) {
    logical_ = logical;
    visual_ = visual;
  }
  std::string GetCharSetName() const override;
  ProbingState HandleData(std::span<const uint8_t> bytes) override;
  ProbingState HandlePairCounts(const BytePairCounts& counts) override { return HandleCounts(counts); }
  ProbingState HandleCounts(const BytePairCounts& counts);
  ProbingState GetState() const override;
  void Reset() override;
  float GetConfidence() const override { return 0.0f; }
  int32_t LogicalScore() const { return logical_score_; }
  int32_t VisualScore() const { return visual_score_; }

 private:
  const CharSetProber* logical_ = nullptr;
  const CharSetProber* visual_ = nullptr;
  int32_t logical_score_ = 0;
  int32_t visual_score_ = 0;
  uint8_t previous_ = ' ';
  uint8_t before_previous_ = ' ';
  bool handled_ = false;
};

class Latin1Prober final : public CharSetProber {
 public:
  Latin1Prober() { Reset(); }
  std::string GetCharSetName() const override { return "windows-1252"; }
  ProbingState HandleData(std::span<const uint8_t> bytes) override;
  void Reset() override;
  float GetConfidence() const override;

 private:
  static constexpr int kBanks = 4;
  std::array<std::array<int32_t, 64>, kBanks> banks_{};
  std::array<int32_t, 4> categories_{};
  int bank_ = 0;
  uint8_t previous_class_ = 1;
};

class MbcsGroupProber final : public CharSetProber {
 public:
  MbcsGroupProber();
  std::string GetCharSetName() const override;
  ProbingState HandleData(std::span<const uint8_t> bytes) override;
  void Reset() override;
  float GetConfidence() const override;

 private:
  ProbingState Feed(std::span<const uint8_t> run);
  std::vector<std::unique_ptr<MultiByteProber>> members_;
  std::vector<bool> active_;
  int active_count_ = 0;
  mutable int best_guess_ = -1;
  int keep_next_ = 0;
};

class SbcsGroupProber final : public CharSetProber {
 public:
  SbcsGroupProber();
  std::string GetCharSetName() const override;
  ProbingState HandleData(std::span<const uint8_t> bytes) override;
  void Reset() override;
  float GetConfidence() const override;

 private:
  std::vector<std::unique_ptr<PairCountProber>> members_;
  std::vector<bool> active_;
  int active_count_ = 0;
  mutable int best_guess_ = -1;
};

}  // namespace orv::viewer
