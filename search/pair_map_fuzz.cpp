// Fuzzes the pair map reader: a map written from batches chosen by the input, then damaged at a few input-chosen
// bytes, opened with its stamp and count and read through every pair's list (to the end and by skips).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "search/data_errors.h"
#include "search/fts_log.h"
#include "search/fuzz_folder.h"
#include "search/pair_map.h"
#include "search/word_pairs.h"

namespace {

using orv::search::FuzzFolder;
using orv::search::PairBatch;
using orv::search::PairMap;
using orv::search::WordPairs;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t damage = data[0] % 8;
  if (size < 2 + damage * 3) return 0;
  const WordPairs words = WordPairs::FromText(std::string("א ב ג ד").substr(0, 2 + (data[1] % 4) * 3));
  // Lines: a byte each, its bits the pair codes the line holds; a zero byte ends a batch.
  std::vector<std::string> batches;
  PairBatch batch(words.CodeCount());
  int64_t position = 0;
  for (size_t at = 2 + damage * 3; at < size && position < 256; ++at) {
    if (data[at] == 0) {
      batches.emplace_back(batch.Serialize());
      batch.Clear();
      continue;
    }
    std::vector<uint16_t> codes;
    for (uint16_t c = 0; c < 8 && c < words.CodeCount(); ++c)
      if (data[at] & (1u << c)) codes.push_back(c);
    batch.Add(codes, ++position);
  }
  batches.emplace_back(batch.Serialize());
  std::vector<PairMap::Batch> readers;
  for (const auto& bytes : batches)
    readers.push_back({[&bytes](uint64_t offset, std::span<char> out) {
      if (offset > bytes.size() || out.size() > bytes.size() - offset) std::abort();
      std::copy_n(bytes.data() + offset, out.size(), out.data());
    }});

  orv::search::FtsLog::SetFolder(FuzzFolder());  // a rejected map logs a line; the log goes with each input
  const std::filesystem::path file = FuzzFolder() / "pairs.map";
  PairMap::Write(file, 9, words, position, readers);
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  for (size_t d = 0; d < damage && !bytes.empty(); ++d) {
    const size_t where = (data[2 + d * 3] | data[3 + d * 3] << 8) % (bytes.size() + 8);
    if (where >= bytes.size()) bytes.resize(where % (bytes.size() + 1));  // cut short
    else bytes[where] = static_cast<char>(data[4 + d * 3]);
  }
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  if (auto map = PairMap::Open(file, 9, position)) {
    for (size_t code = 0; code <= map->Words().CodeCount(); ++code) {
      for (const bool skipping : {false, true}) {
        auto cursor = map->Positions(static_cast<uint16_t>(code));
        try {
          int64_t p = 0;
          while (skipping ? cursor.SkipTo(p + 2, p) : cursor.Next(p))
            if (p < 1 || p > position) std::abort();
        } catch (const orv::search::InvalidDataError&) {
        }
      }
    }
  }
  std::error_code ignored;
  std::filesystem::remove(FuzzFolder() / orv::search::FtsLog::kFileName, ignored);
  return 0;
}
