// deflate-seek: how a zip entry is entered at any offset.
//   deflate-seek <zip> <entry> [offset...]
// Inflates the entry once with a checkpoint about every 2 MiB of output, prints how many there are and what
// their table costs in an index file (against raw 32 KiB windows), then reads 64 bytes at each offset through
// the random-access stream over the table read back.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "viewer/core/binary_reader.h"
#include "viewer/core/binary_writer.h"
#include "viewer/core/word_document_file_stream.h"
#include "viewer/deflate/deflate_checkpoint_selector.h"
#include "viewer/deflate/deflate_checkpoint_table.h"
#include "viewer/deflate/deflate_random_access_stream.h"
#include "viewer/deflate/zip_entry_locator.h"
#include "viewer/deflate/zip_stored_entry_stream.h"
#include "tools/tool_usage.h"

namespace {

using namespace orv::viewer;

// Output bytes between checkpoints, handed to the selector as its spacing.
constexpr std::int64_t kSpan = 2 * 1024 * 1024;
constexpr std::size_t kShown = 64;

constexpr const char* kUsage = "usage: deflate-seek <zip> <entry> [offset...]\n";

int Usage() { return orv::tools::UsageError(kUsage); }

// The bytes as text, with anything that is not printable ASCII escaped.
std::string Shown(const std::vector<std::uint8_t>& bytes) {
  // The backslash is escaped too, as \x5C, so a backslash in the result always starts an escape.
  // "a", newline, "b" becomes a\x0Ab.
  std::string out;
  for (const std::uint8_t b : bytes) {
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out += static_cast<char>(b);
    } else {
      // Backslash, x, two hex digits and the terminating null fill the five bytes exactly.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    }
  }
  return out;
}

// Takes the stream by its seekable interface, so stored and deflated entries print alike. An
// offset equal to the length is accepted as the end of the entry; a negative or larger one gets a
// message and the run goes on to the next.
void PrintAt(ISeekableReadStream& stream, std::int64_t offset) {
  std::vector<std::uint8_t> bytes(kShown);
  if (offset < 0 || offset > stream.Length()) {
    std::printf("%lld: outside the entry (0..%lld)\n", static_cast<long long>(offset),
                static_cast<long long>(stream.Length()));
    return;
  }
  stream.SetPosition(offset);
  // Read is evaluated first, with the buffer at its full 64 bytes; the resize then cuts off what
  // was not filled, as happens near the end of the entry.
  bytes.resize(stream.Read(bytes));
  std::printf("%lld: %s\n", static_cast<long long>(offset), Shown(bytes).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (orv::tools::HelpAsked(argc, argv)) return orv::tools::Help(kUsage);
  if (argc < 3) return Usage();
  // Every offset is parsed before the zip is opened, so a mistyped one ends the run before any
  // inflating is done.
  std::vector<std::int64_t> offsets;
  for (int i = 3; i < argc; ++i) {
    std::int64_t v = 0;
    const std::string_view s(argv[i]);
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole argument must be a number: "12k" stops from_chars at the k and is refused. "-5"
    // does parse and is turned down later by PrintAt.
    if (ec != std::errc() || end != s.data() + s.size()) return Usage();
    offsets.push_back(v);
  }
  try {
    // Declared ahead of the inflater and the streams that are built over it, so it is destroyed
    // after them.
    WordDocumentFileStream file(argv[1]);
    const auto entry = ZipEntryLocator::Locate(file, argv[2]);
    if (!entry) {
      std::fprintf(stderr, "deflate-seek: no entry \"%s\" in %s\n", argv[2], argv[1]);
      return 1;
    }
    std::printf("%s\n", entry->ToString().c_str());
    // Any method other than deflate takes this path, and the offsets then count within the entry's
    // bytes as they lie in the zip.
    if (!entry->IsDeflate()) {
      std::printf("not deflated: no checkpoints; read as stored\n");
      ZipStoredEntryStream stored(file, entry->DataOffset, entry->CompressedSize);
      for (const std::int64_t offset : offsets) PrintAt(stored, offset);
      return 0;
    }

    const auto started = std::chrono::steady_clock::now();
    DeflateCheckpointInflater inflater(file, entry->DataOffset, entry->CompressedSize);
    // Set up on the inflater before the first Read, since the loop below drives the inflater alone
    // and never calls the selector.
    DeflateCheckpointSelector selector(inflater, kSpan);
    // The inflated bytes are overwritten on each turn; only their number is kept.
    std::vector<std::uint8_t> chunk(256 * 1024);
    std::int64_t total = 0;
    while (const std::size_t n = inflater.Read(chunk)) total += static_cast<std::int64_t>(n);
    // Comes after the loop has drained the entry and before Chosen is read.
    selector.Finish();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const auto& chosen = *selector.Chosen();
    // Megabytes are decimal here: 500,000,000 bytes in 2 s print as 250 MB/s. A zero time prints a
    // rate of 0 instead of dividing by it.
    std::printf("inflated %lld bytes in %.2f s (%.0f MB/s)\n", static_cast<long long>(total), seconds,
                seconds > 0 ? static_cast<double>(total) / seconds / 1e6 : 0.0);
    // A mismatch is only reported; the run continues, and the random-access stream below is still
    // given the declared size.
    if (total != entry->UncompressedSize) std::printf("note: the entry declares %lld bytes\n",
                                                      static_cast<long long>(entry->UncompressedSize));

    BinaryWriter writer;
    DeflateCheckpointTable::Write(writer, chosen, 8);
    // Adds up the window lengths the checkpoints really have, rather than assuming a full window
    // for each.
    std::int64_t raw = 0;
    for (const DeflateCheckpoint& c : chosen) raw += c.WindowLength();
    std::printf("checkpoints: %zu every %lld bytes\n", chosen.size(), static_cast<long long>(kSpan));
    std::printf("table: %lld bytes (%.0f per checkpoint); raw windows would take %lld bytes\n",
                static_cast<long long>(writer.Position()),
                chosen.empty() ? 0.0 : static_cast<double>(writer.Position()) / static_cast<double>(chosen.size()),
                static_cast<long long>(raw));

    // The table is parsed back from the bytes just written, so the reads below depend on the
    // serialized form and not on the selector's own list.
    BinaryReader reader(writer.Bytes());
    auto stored = std::make_shared<const std::vector<DeflateCheckpoint>>(DeflateCheckpointTable::Read(reader));
    DeflateRandomAccessStream view(file, entry->DataOffset, entry->CompressedSize, entry->UncompressedSize, stored);
    for (const std::int64_t offset : offsets) PrintAt(view, offset);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "deflate-seek: %s: %s\n", argv[1], e.what());
    return 1;
  }
  return 0;
}
