// Fuzzes the FM-index and trigram sidecar readers: raw files, and files built from the input's terms and then
// damaged at a few input-chosen bytes (which reaches the deeper checks far sooner than raw bytes do).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "base/utf.h"
#include "search/data_errors.h"
#include "search/fm_index.h"
#include "search/fuzz_folder.h"
#include "search/trigram_index.h"

namespace {

using orv::search::FmIndex;
using orv::search::FuzzFolder;
using orv::search::InvalidDataError;
using orv::search::NotSupportedError;
using orv::search::TrigramIndex;

std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The bytes as a file the readers can open by name, without touching the disk.
std::string AsFile(const uint8_t* data, size_t size) {
  // The returned path names this descriptor, so it stays open after the call. The next call closes
  // it, so only the latest path may be used.
  static int fd = -1;
  if (fd >= 0) ::close(fd);
  fd = ::memfd_create("sidecar", 0);
  if (fd < 0) std::abort();
  // write may take fewer bytes than asked, so each pass resumes at the first unwritten byte.
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  return "/proc/self/fd/" + std::to_string(fd);
}

// InvalidDataError is the accepted answer to a damaged file and ends the queries; any other
// exception passes through to the fuzzer.
void QueryFm(const std::string& path, const std::vector<std::u16string>& words) {
  try {
    FmIndex::Reader reader(path);
    for (const auto& w : words) {
      reader.FindRowIds(w, false);
      reader.FindRowIds(w, true);
      reader.FindFuzzy(w.substr(0, 6), 2);
    }
  } catch (const InvalidDataError&) {
  }
}

void QueryTrigrams(const std::string& path, const std::vector<std::u16string>& words) {
  try {
    TrigramIndex::Reader reader(path);
    // Adding 3 to i, instead of subtracting it from the size, keeps short words from wrapping
    // around: a two-unit word gives no lookup, a ten-unit word gives eight.
    for (const auto& w : words)
      for (size_t i = 0; i + 3 <= w.size() && i < 8; ++i) reader.Lookup(w.substr(i, 3));
  } catch (const InvalidDataError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Modes 0 and 1 pass raw bytes to the FM-index and the trigram reader; 2 and 3 build and damage
  // those files in the same order. A first byte of 6 gives mode 2.
  const uint8_t mode = data[0] % 4;
  ++data;
  --size;
  std::vector<std::u16string> words = {u"a", u"ab", u"abc", u"\u05D0\u05D1\u05D2"};

  if (mode < 2) {
    const std::string path = AsFile(data, size);
    if (mode == 0) QueryFm(path, words); else QueryTrigrams(path, words);
    return 0;
  }

  // Built mode: up to 8 damage pairs (offset, xor) at the front, then newline-separated terms.
  size_t pairs = size >= 1 ? data[0] % 9 : 0;
  // With 2 pairs the count byte and the damage take 7 bytes; shorter inputs stop here, so the text
  // length below cannot wrap.
  if (size < 1 + pairs * 3) return 0;
  const uint8_t* damage = data + 1;
  const std::string text(reinterpret_cast<const char*>(data + 1 + pairs * 3), size - 1 - pairs * 3);
  std::set<std::u16string> unique;
  std::vector<std::string> utf8;
  size_t start = 0;
  // The last term has no newline after it, so npos is cut to the text size; start then passes that
  // size and ends the loop.
  while (start <= text.size() && unique.size() < 64) {
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::u16string term = orv::base::Utf8ToUtf16(text.substr(start, end - start));
    // The set drops repeats, while utf8 keeps the order of first appearance, which decides the ids
    // below.
    if (!term.empty() && term.size() < 64 && unique.insert(term).second) utf8.push_back(orv::base::Utf16ToUtf8(term));
    start = end + 1;
  }
  for (const auto& t : unique) words.push_back(t);
  const auto built = FuzzFolder() / (mode == 2 ? "f.fmi" : "t.tgm");
  try {
    if (mode == 2) {
      std::vector<int32_t> ids;
      for (size_t i = 0; i < utf8.size(); ++i) ids.push_back(static_cast<int32_t>(i * 3 + 1));
      FmIndex::Build(built, utf8, ids);
    } else {
      std::vector<uint32_t> ids;
      for (size_t i = 0; i < utf8.size(); ++i) ids.push_back(static_cast<uint32_t>(i * 5));
      TrigramIndex::Build(built, utf8, ids, 1);
    }
  } catch (const InvalidDataError&) {
    return 0;  // two terms equal after conversion
  } catch (const NotSupportedError&) {
    return 0;
  }
  std::vector<uint8_t> bytes = ReadAll(built);
  for (size_t p = 0; p < pairs && !bytes.empty(); ++p) {
    // Two bytes, high one first, give the offset: 1 and 2 make 258, which wraps to 58 in a
    // 100-byte file.
    const size_t offset = (static_cast<size_t>(damage[p * 3]) << 8 | damage[p * 3 + 1]) % bytes.size();
    bytes[offset] ^= damage[p * 3 + 2];
  }
  const std::string path = AsFile(bytes.data(), bytes.size());
  if (mode == 2) QueryFm(path, words); else QueryTrigrams(path, words);
  return 0;
}
