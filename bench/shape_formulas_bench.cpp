// Formulas parsed and evaluated per second over 10,000 generated enhanced-geometry formula texts (nested functions,
// if, adjust values as variables, no equation references) through WordCustomShapeFormula, and, in the same run,
// muparser on the same formulas written in its syntax; prints the ratio. Goal: at least muparser's rate. Also
// shapes per second of WordOfficeArtGeometry::Preset over the preset rows and of Custom over generated records.
#include <muParser.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "viewer/officeart/word_custom_shape_engine.h"
#include "viewer/officeart/word_custom_shape_formula.h"
#include "viewer/officeart/word_officeart_geometry.h"

namespace {

using namespace orv::viewer;

constexpr int kFormulas = 10'000;

// One formula in both spellings. The two texts must stay equal in meaning, or the ratio would
// compare different work.
struct Formula {
  std::u16string ours;
  std::string muparser;
};

// A random expression written in both syntaxes at once.
class Generator {
 public:
  explicit Generator(unsigned seed) : random_(seed) {}

  Formula Next() {
    Formula f;
    Expression(f, 0);
    return f;
  }

 private:
  // Gives 0 to n - 1; n must be above zero. The standard fixes the numbers mt19937 gives for a
  // seed, so a plain remainder yields the same formulas with every standard library.
  int Pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }
  // For parts spelled alike in both. Each char is widened to one char16_t, so the text must be
  // ASCII.
  static void Add(Formula& f, std::string_view text) {
    f.ours.append(text.begin(), text.end());
    f.muparser += text;
  }

  void Leaf(Formula& f) {
    switch (Pick(4)) {
      case 0: {
        const std::string n = std::to_string(Pick(21600));
        Add(f, n);
        break;
      }
      case 1: {
        const std::string i = std::to_string(Pick(10));
        // The index, 0 to 9, must have a value in kAdjust and a variable a0 to a9 in BM_Muparser.
        f.ours += u"$" + std::u16string(i.begin(), i.end()) + u" ";
        f.muparser += "a" + i;
        break;
      }
      case 2: Add(f, Pick(2) ? "width" : "height"); break;
      default:
        f.ours += u"pi";
        f.muparser += "_pi";
        break;
    }
  }

  // Writes both texts from left to right, so the recursive calls must stay in text order. At depth
  // 4 only a leaf can follow, which bounds the recursion; before that one call in five is a leaf
  // too, so a whole formula may be a single number.
  void Expression(Formula& f, int depth) {
    if (depth >= 4 || Pick(5) == 0) return Leaf(f);
    switch (Pick(7)) {
      case 0:
      case 1: {
        static constexpr const char* kOps[] = {"+", "-", "*", "/"};
        Add(f, "(");
        Expression(f, depth + 1);
        Add(f, kOps[Pick(4)]);
        Expression(f, depth + 1);
        Add(f, ")");
        break;
      }
      case 2: {
        static constexpr const char* kFunctions[] = {"abs", "sqrt", "sin", "cos", "tan", "atan"};
        Add(f, kFunctions[Pick(6)]);
        Add(f, "(");
        Expression(f, depth + 1);
        Add(f, ")");
        break;
      }
      case 3:
      case 4: {
        static constexpr const char* kBinary[] = {"min", "max", "atan2"};
        Add(f, kBinary[Pick(3)]);
        Add(f, "(");
        Expression(f, depth + 1);
        Add(f, ",");
        Expression(f, depth + 1);
        Add(f, ")");
        break;
      }
      default:
        // if(c, a, b): a when c > 0.
        f.ours += u"if(";
        // muparser has a conditional operator in place of our if: if($1 ,2,3) is written
        // ((a1)>0?(2):(3)). The outer brackets keep an operator before or after it from being
        // drawn into the condition or the last branch.
        f.muparser += "((";
        Expression(f, depth + 1);
        f.ours += u",";
        f.muparser += ")>0?(";
        Expression(f, depth + 1);
        f.ours += u",";
        f.muparser += "):(";
        Expression(f, depth + 1);
        f.ours += u")";
        f.muparser += "))";
        break;
    }
  }

  std::mt19937 random_;
};

// Built on the first call and kept, so both benchmarks work through the same texts in the same
// order. Each calls it before its loop, which keeps the generation out of the times.
const std::vector<Formula>& Formulas() {
  static const std::vector<Formula> formulas = [] {
    Generator generator(20261217);
    std::vector<Formula> all;
    all.reserve(kFormulas);
    for (int i = 0; i < kFormulas; ++i) all.push_back(generator.Next());
    return all;
  }();
  return formulas;
}

const double kAdjust[10] = {5400, 10800, 16200, 2000, 0, 21600, 7, 1000, 300, 12000};

void BM_WordCustomShapeFormula(benchmark::State& state) {
  const auto& formulas = Formulas();
  WordCustomShapeEngine engine;
  engine.AdjustValues.assign(std::begin(kAdjust), std::end(kAdjust));
  engine.SetPathSize(0);
  double sum = 0;
  for (auto _ : state) {
    for (const Formula& f : formulas) {
      // Parsing is repeated in every round, since the rate covers parsing and evaluating. A text
      // that yields no node adds nothing to the sum.
      const auto node = WordCustomShapeFormula::Parse(f.ours);
      if (node) sum += node->Evaluate(engine);
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(formulas.size()));
}
BENCHMARK(BM_WordCustomShapeFormula)->Unit(benchmark::kMillisecond);

double Atan2(double y, double x) { return std::atan2(y, x); }

void BM_Muparser(benchmark::State& state) {
  const auto& formulas = Formulas();
  mu::Parser parser;
  double adjust[10];
  // DefineVar takes a pointer to a writable double and Eval reads through it, so the constants are
  // copied to a local array that lives as long as the parser is used.
  std::copy(std::begin(kAdjust), std::end(kAdjust), adjust);
  double width = 21600, height = 21600;
  for (int i = 0; i < 10; ++i) parser.DefineVar("a" + std::to_string(i), &adjust[i]);
  parser.DefineVar("width", &width);
  parser.DefineVar("height", &height);
  try {
    // A trial call: a muparser that already has atan2 keeps its own, and one that throws on the
    // unknown name gets ours.
    parser.SetExpr("atan2(1,0)");
    parser.Eval();
  } catch (const mu::Parser::exception_type&) {
    parser.DefineFun("atan2", Atan2);
  }
  double sum = 0;
  std::int64_t failed = 0;
  for (auto _ : state) {
    for (const Formula& f : formulas) {
      try {
        // SetExpr drops the compiled form of the last formula, so the Eval after it parses this
        // text again and both benchmarks do the same two steps.
        parser.SetExpr(f.muparser);
        sum += parser.Eval();
      } catch (const mu::Parser::exception_type&) {
        ++failed;
      }
    }
  }
  benchmark::DoNotOptimize(sum);
  // A total over all rounds, not per round: 3 formulas that throw in each of 10 rounds show as 30.
  state.counters["failed"] = static_cast<double>(failed);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(formulas.size()));
}
BENCHMARK(BM_Muparser)->Unit(benchmark::kMillisecond);

void BM_Preset(benchmark::State& state) {
  static constexpr std::int32_t kTypes[] = {1, 3, 5, 16, 203, 204};
  const std::vector<std::optional<std::int32_t>> adjust = {7000};
  std::size_t points = 0;
  for (auto _ : state) {
    for (const std::int32_t type : kTypes) {
      const auto paths = WordOfficeArtGeometry::Preset(type, 144, 72, adjust);
      points += paths ? paths->size() : 0;
    }
  }
  benchmark::DoNotOptimize(points);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(std::size(kTypes)));
}
BENCHMARK(BM_Preset);

struct Record {
  std::vector<std::int32_t> vertices;
  std::vector<std::uint16_t> segments;
  std::vector<std::int32_t> guides;
};

// Polygons of lines and curves with an arc and a quadrant, some vertices from guides over the adjust values.
std::vector<Record> Records() {
  std::mt19937 random(17);
  std::vector<Record> records(1000);
  for (Record& r : records) {
    const int corners = 4 + static_cast<int>(random() % 12);
    for (int i = 0; i < corners; ++i) {
      r.vertices.push_back(static_cast<std::int32_t>(random() % 21600));
      r.vertices.push_back(static_cast<std::int32_t>(random() % 21600));
    }
    // The second word follows the number of corners, which is 4 to 15: 4 corners give 3.
    r.segments = {0x4000, static_cast<std::uint16_t>(corners - 1), 0x6001, 0x8000};
    r.vertices.insert(r.vertices.end(), {2000, 2000, 8000, 8000, 8000, 5000, 5000, 2000, 9000, 9000});
    r.segments.insert(r.segments.end(), {0x4000, 0xA304, 0xA701, 0x8000});
    r.guides = {0x2001, 327, 2, 3, 0x6000, 1024, 327, 0, 0x8000, 21600, 0, 1025};
    // Replaces the first random value; as a signed number the constant is -2147483647, far outside
    // the 0 to 21599 of the random ones.
    r.vertices[0] = static_cast<std::int32_t>(0x80000001);
  }
  return records;
}

void BM_Custom(benchmark::State& state) {
  const std::vector<Record> records = Records();
  const std::vector<std::optional<std::int32_t>> adjust = {5400};
  std::size_t paths = 0;
  for (auto _ : state) {
    for (const Record& r : records) {
      paths += WordOfficeArtGeometry::Custom(r.vertices, r.segments, r.guides, adjust, 0, 0, 21600, 21600, 144, 72)
                   .size();
    }
  }
  benchmark::DoNotOptimize(paths);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(records.size()));
}
BENCHMARK(BM_Custom);

}  // namespace

int main(int argc, char** argv) {
  // Benchmarks are named after their functions, so renaming one of the two means changing its
  // string here. BM_Preset and BM_Custom are in no pair and get no ratio.
  return orv::bench::RunAndPrintRatios(argc, argv, {{"BM_WordCustomShapeFormula", "BM_Muparser"}});
}
