// Feeds arbitrary bytes to every reader of the index encodings, the first byte choosing the reader: each returns
// its structure or fails with one of its own errors (invalid data, end of data, overflow), never anything else,
// and what it returns survives writing and reading again. Runs with a 64 MB allocation limit, so a count read
// from the bytes that sizes a buffer before it is checked shows up as a failure.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "base/errors.h"
#include "viewer/core/elias_fano_sequence.h"
#include "viewer/core/index_binary_arrays.h"
#include "viewer/core/word_index_deflated_blob.h"
#include "viewer/core/word_index_scan_state.h"
#include "viewer/core/word_index_span_anchor.h"
#include "viewer/core/word_list_counter_state.h"

namespace {

using namespace orv::viewer;
using Bytes = std::vector<std::uint8_t>;

// Aborts instead of throwing, so a broken check cannot be caught by the handlers in
// LLVMFuzzerTestOneInput and pass for rejected input.
void Require(bool ok) {
  if (!ok) std::abort();
}

// Writes into a fresh buffer and reads it back from the start. The writer stays in scope while
// `read` runs, because the reader is built over the writer's bytes.
template <class Write, class Read>
void RoundTrip(const Write& write, const Read& read) {
  BinaryWriter w;
  write(w);
  BinaryReader r(w.Bytes());
  read(r);
}

// The errors that bad input raises are not handled here but leave through the caller. The choice
// is taken modulo 13, so any first byte selects a case: 200 gives 200 % 13 = 5, the byte ids. A
// new case needs the divisor raised with it.
void Run(std::uint8_t choice, std::span<const std::uint8_t> input) {
  BinaryReader reader(input);
  switch (choice % 13) {
    case 0: {
      const IndexBinaryArrays::EncodedArray a = IndexBinaryArrays::ReadEncoded(reader);
      RoundTrip([&](BinaryWriter& w) { IndexBinaryArrays::WriteEncoded(w, a.Count, a.Bytes); },
                [&](BinaryReader& r) { Require(IndexBinaryArrays::ReadEncoded(r).Bytes == a.Bytes); });
      break;
    }
    case 1: {
      const std::vector<std::int64_t> v = IndexBinaryArrays::ReadDeltaVarints(reader);
      bool ascending = true;
      // Decoded deltas may go down, and such a list is not given to the writer. The first value is
      // compared with 0, so {3, 3, 7} is written back while {3, 1} and {-1, 4} are only read.
      for (std::size_t i = 0; i < v.size(); ++i) ascending = ascending && v[i] >= (i == 0 ? 0 : v[i - 1]);
      if (ascending) {
        RoundTrip([&](BinaryWriter& w) { IndexBinaryArrays::WriteDeltaVarints(w, v); },
                  [&](BinaryReader& r) { Require(IndexBinaryArrays::ReadDeltaVarints(r) == v); });
      }
      break;
    }
    case 2:
      // Decoding is the whole test here: nothing is compared, and what counts is which errors come
      // out.
      IndexBinaryArrays::ReadDeltaVarintsInt32(reader);
      break;
    case 3: {
      // The first byte sets how many block starts there are, 0 to 63, spaced 10 apart: 70 gives 70
      // % 64 = 6 starts, 0 to 50. Reading then begins at byte 1, so that the count is not also
      // taken as data.
      std::vector<std::int64_t> starts(input.empty() ? 0 : input[0] % 64);
      for (std::size_t i = 0; i < starts.size(); ++i) starts[i] = static_cast<std::int64_t>(i) * 10;
      reader.SetPosition(input.empty() ? 0 : 1);
      Require(IndexBinaryArrays::ReadBlockEnds(reader, starts).size() == starts.size());
      break;
    }
    case 4: {
      const std::vector<std::int32_t> v = IndexBinaryArrays::ReadVarints(reader);
      RoundTrip([&](BinaryWriter& w) { IndexBinaryArrays::WriteVarints(w, v); },
                [&](BinaryReader& r) { Require(IndexBinaryArrays::ReadVarints(r) == v); });
      break;
    }
    case 5: {
      const std::vector<std::int16_t> v = IndexBinaryArrays::ReadByteIds(reader);
      RoundTrip([&](BinaryWriter& w) { IndexBinaryArrays::WriteByteIds(w, v); },
                [&](BinaryReader& r) { Require(IndexBinaryArrays::ReadByteIds(r) == v); });
      break;
    }
    case 6: {
      const std::vector<std::string> v = IndexBinaryArrays::ReadCompressedStrings(reader);
      RoundTrip([&](BinaryWriter& w) { IndexBinaryArrays::WriteCompressedStrings(w, v); },
                [&](BinaryReader& r) { Require(IndexBinaryArrays::ReadCompressedStrings(r) == v); });
      // The first reader has moved on, so the single-string reader gets a new one over the same
      // bytes. It must agree with the list reader whenever the list holds exactly one string.
      BinaryReader again(input);
      if (v.size() == 1) Require(IndexBinaryArrays::ReadCompressedString(again) == v[0]);
      break;
    }
    case 7: {
      const EliasFanoSequence s = EliasFanoSequence::Read(reader);
      const std::vector<std::int32_t> values = s.ToArray();
      // The steps widen as i grows (0, 1, 2, 3, 4, 6, 8, 11, 14), so random access is checked
      // against the full decoding without visiting each index of a long sequence.
      for (std::int32_t i = 0; i < s.Count(); i += 1 + i / 4) Require(s.Get(i) == values[static_cast<std::size_t>(i)]);
      break;
    }
    case 8: {
      // Three leading bytes give the limits and the anchors follow: 1, 44, 2 means 300 blocks and
      // a length of 2000. Missing bytes leave a limit at 0, and the position is capped at the
      // input's length.
      const std::int32_t blocks = input.size() > 1 ? input[0] * 256 + input[1] : 0;
      const std::int64_t length = input.size() > 2 ? input[2] * 1000 : 0;
      reader.SetPosition(std::min<std::int64_t>(3, reader.Length()));
      const std::vector<WordIndexSpanAnchor> anchors = WordIndexSpanAnchor::ReadAll(reader, blocks, length);
      RoundTrip([&](BinaryWriter& w) { WordIndexSpanAnchor::WriteAll(w, anchors); },
                [&](BinaryReader& r) { Require(WordIndexSpanAnchor::ReadAll(r, blocks, length) == anchors); });
      // Looks up the block number equal to the block count, the upper edge, where the index
      // returned must still lie inside the list.
      if (!anchors.empty()) Require(WordIndexSpanAnchor::IndexOfBlock(anchors, blocks) < static_cast<std::int32_t>(anchors.size()));
      break;
    }
    case 9: {
      const WordIndexScanState::Parts parts = WordIndexScanState::Split(input);
      const WordIndexScanState::Parts again = WordIndexScanState::Split(WordIndexScanState::Join(parts.Scanner, parts.List));
      // Empty input still goes through Split and Join, but its parts are not compared.
      Require(input.empty() || (again.Scanner == parts.Scanner && again.List == parts.List));
      break;
    }
    case 10: {
      const WordListCounterState state = WordListCounterState::Parse(input);
      // States are compared, not bytes, so input that Serialize would write differently can still
      // pass.
      Require(WordListCounterState::Parse(WordListCounterState::Serialize(state)) == state);
      break;
    }
    case 11: {
      // Deltas as length-prefixed pieces; the low bit of the first byte picks the scan-state form.
      std::vector<Bytes> deltas;
      for (std::size_t at = 1; at < input.size();) {
        // A length that runs past the end is cut to what is left. After the first byte, 2, A, B,
        // 5, C gives the pieces {A, B} and {C}. Since `at` moves by at least 1, a zero length adds
        // an empty delta and the loop still ends.
        const std::size_t n = std::min<std::size_t>(input[at], input.size() - at - 1);
        deltas.emplace_back(input.begin() + static_cast<std::ptrdiff_t>(at + 1),
                            input.begin() + static_cast<std::ptrdiff_t>(at + 1 + n));
        at += 1 + n;
      }
      const bool scan = !input.empty() && (input[0] & 1) != 0;
      WordListCounterState::DeltaChain chain(std::move(deltas),
                                             scan ? WordListCounterState::DeltaChain::ApplyFunction(
                                                        WordIndexScanState::Apply)
                                                  : nullptr,
                                             1 + (input.empty() ? 0 : input[0] % 8));
      // Walks from the newest state back to the oldest, so each request lies before the previous
      // one. The first input byte also sets the chain's last argument, 1 to 8.
      for (std::int32_t i = static_cast<std::int32_t>(chain.Count()) - 1; i >= 0; --i) chain.StateAt(i);
      break;
    }
    case 12: {
      const Bytes blob = WordIndexDeflatedBlob::Read(reader);
      RoundTrip([&](BinaryWriter& w) { WordIndexDeflatedBlob::Write(w, blob); },
                [&](BinaryReader& r) { Require(WordIndexDeflatedBlob::Read(r) == blob); });
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without a first byte there is no reader to choose.
  if (size == 0) return 0;
  try {
    Run(data[0], std::span(data + 1, size - 1));
  } catch (const orv::base::InvalidDataError&) {
  } catch (const orv::base::EndOfDataError&) {
  } catch (const orv::base::OverflowError&) {
  }
  return 0;
}
