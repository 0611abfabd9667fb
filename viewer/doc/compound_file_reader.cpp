/*
 * Turns the raw bytes of a compound file into tables once, then serves content by following sector
 * chains. The constructor checks the header, loads the FAT, walks it for the directory, and last
 * sets up the mini FAT and the mini stream; the order matters because every later table is itself
 * a chain in fat_. ChainOf turns a table and a start number into runs of neighbouring sectors, and
 * SectorChainStream maps positions in a stream onto those runs. Small streams are stacked: a chain
 * stream reads from the mini stream, which is a chain stream over the file. All of them move the
 * one position of file_, so each read seeks first.
 */
#include "viewer/doc/compound_file_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include <unicode/uchar.h>

#include "base/errors.h"
#include "base/utf.h"
#include "viewer/doc/doc_binary_bytes.h"

namespace orv::viewer {
namespace {

using doc_bytes::I16;
using doc_bytes::I32;
using doc_bytes::U16;
using doc_bytes::U32;

constexpr std::uint32_t kMaxRegularSector = 0xFFFFFFFAu;  // this and above end a chain
// Marks an unused slot in the lists of FAT sectors; LoadFat skips such a slot and goes on with the
// next.
constexpr std::uint32_t kFreeSector = 0xFFFFFFFFu;
constexpr std::uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// Reads count bytes at position; what lies beyond the end of the stream reads as zeros.
void ReadAt(ISeekableReadStream& stream, std::int64_t position, std::uint8_t* buffer, std::size_t count) {
  stream.SetPosition(position);
  std::size_t done = 0;
  // A stream may return fewer bytes than asked for, so reading goes on until the buffer is full or
  // a read returns nothing.
  while (done < count) {
    const std::size_t n = stream.Read(std::span<std::uint8_t>(buffer + done, count - done));
    if (n == 0) break;
    done += n;
  }
  // This lets a cut-off last sector be parsed like a whole one. A FAT entry filled this way says
  // that sector 0 comes next, not that the chain ends, so ChainOf needs its own length limit.
  if (done < count) std::memset(buffer + done, 0, count - done);
}

// Turns 0xFFFFFFFF into -1, so that FindRootChild drops an absent link with its test for negative
// ids.
std::int32_t SignedId(std::uint32_t v) { return static_cast<std::int32_t>(v); }

}  // namespace

// Adds up the runs to learn where each begins in the chain. The body must use runs_, since the
// parameter runs has been moved from.
CompoundFileReader::SectorChainStream::SectorChainStream(ISeekableReadStream& base, std::uint32_t sector_size,
                                                         std::int64_t first_sector_slot, std::vector<SectorRun> runs,
                                                         std::int64_t declared_size)
    : base_(base), sector_size_(sector_size), first_slot_(first_sector_slot), runs_(std::move(runs)) {
  std::int64_t sectors = 0;
  run_starts_.reserve(runs_.size());
  for (const SectorRun& run : runs_) {
    run_starts_.push_back(sectors);
    sectors += run.Count;
  }
  // The shorter of the declared size and the chain wins: ten sectors of 512 bytes with a declared
  // size of 5000 give 5000, with 100000 they give 5120.
  length_ = std::min<std::int64_t>(std::max<std::int64_t>(declared_size, 0), sectors * sector_size_);
}

std::vector<std::uint32_t> CompoundFileReader::SectorChainStream::Chain() const {
  std::vector<std::uint32_t> chain;
  for (const SectorRun& run : runs_) {
    for (std::uint32_t i = 0; i < run.Count; ++i) chain.push_back(run.First + i);
  }
  return chain;
}

void CompoundFileReader::SectorChainStream::SetPosition(std::int64_t position) {
  // Read divides position_ without testing its sign, so it relies on this clamp.
  position_ = std::clamp<std::int64_t>(position, 0, length_);
}

// Serves one run per pass and stops at the stream's end, so the result may be smaller than the
// buffer.
std::size_t CompoundFileReader::SectorChainStream::Read(std::span<std::uint8_t> buffer) {
  std::size_t total = 0;
  std::int64_t count = static_cast<std::int64_t>(buffer.size());
  while (count > 0 && position_ < length_) {
    const std::int64_t index = position_ / sector_size_;
    const std::int64_t within = position_ % sector_size_;
    // The last run that starts at or before index holds it. With run starts 0, 1 and 6, index 5
    // gives upper_bound position 2 and so run 1. The first start is 0, so r cannot fall below
    // zero.
    const auto r = static_cast<std::size_t>(std::upper_bound(run_starts_.begin(), run_starts_.end(), index) -
                                            run_starts_.begin() - 1);
    const std::int64_t in_run = index - run_starts_[r];
    // The run's sectors lie one after another in the base stream: read up to its end at once.
    const std::int64_t start = OffsetOf(runs_[r].First) + in_run * sector_size_;
    // What is left of the run in bytes: a run of 5 sectors of 512, entered at its third sector and
    // 100 bytes in, leaves 3 × 512 - 100 = 1436.
    const std::int64_t run = (static_cast<std::int64_t>(runs_[r].Count) - in_run) * sector_size_ - within;
    const std::int64_t n = std::min({run, count, length_ - position_});
    // Other streams may have moved the shared base since the last read, so its position is set on
    // every pass.
    base_.SetPosition(start + within);
    const std::size_t got = base_.Read(buffer.subspan(total, static_cast<std::size_t>(n)));
    // The chain may count a last sector that the file holds only in part, so the base can end
    // before length_ does. Without this exit the loop would never finish.
    if (got == 0) break;
    position_ += static_cast<std::int64_t>(got);
    total += got;
    count -= static_cast<std::int64_t>(got);
  }
  return total;
}

CompoundFileReader::CompoundFileReader(ISeekableReadStream& file) : file_(file) {
  file_length_ = std::max<std::int64_t>(file_.Length(), 0);
  std::uint8_t header[512];
  ReadAt(file_, 0, header, sizeof header);
  if (file_length_ < 8 || std::memcmp(header, kSignature, 8) != 0) {
    throw base::InvalidDataError("Not an OLE compound file.");
  }
  const int shift = I16(header + 30);
  const int mini_shift = I16(header + 32);
  // This test must come before the shifts below: the stored value can be negative or large, and
  // shifting by such a count is undefined. A file with little more than the signature also fails
  // here, because its missing fields read as zeros.
  if ((shift != 9 && shift != 12) || mini_shift != 6) {
    throw base::InvalidDataError("Damaged compound file: sector shift " + std::to_string(shift) +
                                 " / mini sector shift " + std::to_string(mini_shift) +
                                 " (MS-CFB allows 9 or 12 / 6).");
  }
  sector_size_ = 1u << shift;
  mini_sector_size_ = 1u << mini_shift;
  const std::uint32_t fat_sector_count = U32(header + 44);
  const std::uint32_t first_directory = U32(header + 48);
  mini_stream_cutoff_ = U32(header + 56);
  const std::uint32_t first_mini_fat = U32(header + 60);
  const std::uint32_t mini_fat_count = U32(header + 64);
  const std::uint32_t first_difat = U32(header + 68);
  const std::uint32_t difat_count = U32(header + 72);

  LoadFat(header, fat_sector_count, first_difat, difat_count);
  ReadDirectory(first_directory);
  // Both the code below and FindRootChild use directory_[0] without a test of their own.
  if (directory_.empty()) {
    throw base::InvalidDataError("Damaged compound file: its directory chain is empty (no root entry).");
  }
  mini_fat_ = LoadChainedTable(first_mini_fat, mini_fat_count);
  const DirectoryEntry& root = directory_[0];
  // The root entry's start sector and size describe the mini stream, which lies in regular sectors
  // and so follows fat_, not mini_fat_.
  mini_stream_ = std::make_unique<SectorChainStream>(file_, sector_size_, 1, ChainOf(fat_, root.StartSector, true),
                                                     root.Size);
}

// Sector 0 comes after the header's slot, at offset 512 or 4096. The cast comes before the product
// so that offsets past 4 GiB don't wrap. The buffer must hold sector_size_ bytes.
void CompoundFileReader::ReadSector(std::uint32_t sector, std::uint8_t* buffer) {
  ReadAt(file_, (static_cast<std::int64_t>(sector) + 1) * sector_size_, buffer, sector_size_);
}

void CompoundFileReader::LoadFat(const std::uint8_t* header, std::uint32_t fat_sector_count,
                                 std::uint32_t first_difat, std::uint32_t difat_sector_count) {
  // A FAT sector describes sector size ÷ 4 sectors, so a file of N sectors needs at most ⌈N ÷ (size ÷ 4)⌉ of
  // them. Collecting more only describes sectors that do not exist, and a DIFAT chain that points at itself
  // would otherwise make the FAT grow with the file's square.
  const std::uint32_t per_sector = sector_size_ / 4;
  const std::int64_t file_sectors = (file_length_ + sector_size_ - 1) / sector_size_;
  const std::int64_t most_fat_sectors = (file_sectors + per_sector - 1) / per_sector;
  // A file of 1 MiB with 512-byte sectors has 2048 of them, at 128 entries per FAT sector, so at
  // most 16 FAT sectors are taken, whatever count the header gives.
  const std::int64_t wanted = std::min<std::int64_t>(fat_sector_count, most_fat_sectors);

  std::vector<std::uint32_t> fat_sectors;
  // The 109 numbers of four bytes from offset 76 reach exactly to the header's end at 512. Their
  // order must be kept, since a FAT sector's place in the list decides which sectors it describes.
  for (int i = 0; i < 109 && static_cast<std::int64_t>(fat_sectors.size()) < wanted; ++i) {
    const std::uint32_t s = U32(header + 76 + 4 * i);
    if (s != kFreeSector) fat_sectors.push_back(s);
  }
  std::vector<std::uint8_t> sector(sector_size_);
  std::uint32_t current = first_difat;
  // A looping DIFAT chain whose slots are all free adds nothing to fat_sectors, so the wanted test
  // alone would never end the loop; this bound does.
  const std::int64_t step_bound = file_length_ / sector_size_;
  for (std::int64_t step = 0; step < difat_sector_count && step <= step_bound && current < kMaxRegularSector &&
                              static_cast<std::int64_t>(fat_sectors.size()) < wanted;
       ++step) {
    ReadSector(current, sector.data());
    // The last slot is the link to the next DIFAT sector: with 512 bytes, 127 numbers come first
    // and the link lies at offset 508.
    for (std::uint32_t i = 0; i + 1 < per_sector && static_cast<std::int64_t>(fat_sectors.size()) < wanted; ++i) {
      const std::uint32_t s = U32(sector.data() + 4 * i);
      if (s != kFreeSector) fat_sectors.push_back(s);
    }
    current = U32(sector.data() + 4 * (per_sector - 1));
  }

  // FAT sectors that lie one after another in the file are read in one piece: the FAT of a large document is
  // megabytes long, and mostly contiguous.
  constexpr std::size_t kMostRunSectors = 2048;
  fat_.assign(fat_sectors.size() * per_sector, 0);
  std::vector<std::uint8_t> run;
  for (std::size_t i = 0; i < fat_sectors.size();) {
    std::size_t n = 1;
    // The final comparison rejects a sum that wraps round, which can happen where size_t has 32
    // bits.
    while (i + n < fat_sectors.size() && n < kMostRunSectors && fat_sectors[i + n] == fat_sectors[i] + n &&
           fat_sectors[i] + n > fat_sectors[i])
      ++n;
    const std::int64_t at = (static_cast<std::int64_t>(fat_sectors[i]) + 1) * sector_size_;
    // The entries are stored in little-endian order, so on such a machine the bytes go straight
    // into fat_ without a second buffer.
    if constexpr (std::endian::native == std::endian::little) {
      ReadAt(file_, at, reinterpret_cast<std::uint8_t*>(fat_.data() + i * per_sector), n * sector_size_);
    } else {
      run.resize(n * sector_size_);
      ReadAt(file_, at, run.data(), run.size());
      for (std::size_t j = 0; j < n * per_sector; ++j) fat_[i * per_sector + j] = U32(run.data() + 4 * j);
    }
    i += n;
  }
}

// Follows table from start, where each entry holds the number of the next sector, and joins
// neighbours: 3, 4, 5, 9 becomes the runs {3, 3} and {9, 1}. Pass in_file as false for mini
// sectors, whose numbers are not places in the file.
std::vector<CompoundFileReader::SectorRun> CompoundFileReader::ChainOf(const std::vector<std::uint32_t>& table,
                                                                      std::uint32_t start, bool in_file) const {
  std::vector<SectorRun> runs;
  std::size_t length = 0;
  std::uint32_t current = start;
  // A sector wholly beyond the end of the file holds nothing; stopping there keeps every chain within the
  // file's own sector count, whatever the FAT says.
  auto exists = [&](std::uint32_t s) {
    // In a file of 1536 bytes with 512-byte sectors, sector 1 starts at 1024 and exists, while
    // sector 2 would start at 1536 and does not.
    return !in_file || (static_cast<std::int64_t>(s) + 1) * sector_size_ < file_length_;
  };
  while (current < kMaxRegularSector && exists(current)) {
    if (!runs.empty() && static_cast<std::int64_t>(runs.back().First) + runs.back().Count == current) {
      ++runs.back().Count;
    } else {
      runs.push_back({current, 1});
    }
    ++length;
    // The sector is already in runs here, so one that the table does not cover still ends the
    // chain as its last member. A loop is cut once it has one sector more than the table has
    // entries: 129 for a table of 128.
    if (current >= table.size() || length > table.size()) break;
    current = table[current];
  }
  return runs;
}

// Needs fat_ to be loaded. The count only tells whether there is a table; its length comes from
// the chain.
std::vector<std::uint32_t> CompoundFileReader::LoadChainedTable(std::uint32_t first, std::uint32_t count) {
  std::vector<std::uint32_t> table;
  if (count == 0 || first >= kMaxRegularSector) return table;
  const std::vector<SectorRun> chain = ChainOf(fat_, first, true);
  const std::uint32_t per_sector = sector_size_ / 4;
  std::vector<std::uint8_t> sector(sector_size_);
  for (const SectorRun& run : chain) {
    for (std::uint32_t k = 0; k < run.Count; ++k) {
      ReadSector(run.First + k, sector.data());
      for (std::uint32_t j = 0; j < per_sector; ++j) table.push_back(U32(sector.data() + 4 * j));
    }
  }
  return table;
}

void CompoundFileReader::ReadDirectory(std::uint32_t first) {
  std::vector<std::uint32_t> chain;
  for (const SectorRun& run : ChainOf(fat_, first, true)) {
    for (std::uint32_t k = 0; k < run.Count; ++k) chain.push_back(run.First + k);
  }
  std::vector<std::uint8_t> sector(sector_size_);
  std::int32_t id = 0;
  for (std::uint32_t s : chain) {
    ReadSector(s, sector.data());
    // A 512-byte sector holds 4 entries, a 4096-byte one 32. The id advances for unused entries
    // too, so an entry's id stays its index in directory_, as the tree links require.
    for (std::uint32_t off = 0; off + 128 <= sector_size_; off += 128, ++id) {
      const std::uint8_t* e = sector.data() + off;
      const unsigned name_length = U16(e + 64);
      DirectoryEntry entry;
      entry.Id = id;
      entry.Type = e[66];
      // The length is in bytes, so an odd one cannot be UTF-16. An unused entry with a bad length
      // is kept, with an empty name, to hold its place.
      if (name_length > 64 || name_length % 2 != 0) {
        if (entry.Type != 0) {
          throw base::InvalidDataError("Damaged compound file: directory entry " + std::to_string(id) +
                                       " has a name length of " + std::to_string(name_length) +
                                       " bytes (at most 64).");
        }
      } else if (name_length >= 2) {
        std::u16string name;
        // The stored length includes a two-byte terminator: "Data" has length 10, and four units
        // are read. The branch's test for at least 2 keeps the unsigned subtraction from wrapping.
        for (unsigned i = 0; i + 2 <= name_length - 2; i += 2) {
          name.push_back(static_cast<char16_t>(U16(e + i)));
        }
        entry.Name = base::Utf16ToUtf8(name);
      }
      entry.StartSector = U32(e + 116);
      entry.Size = U32(e + 120);
      entry.Left = SignedId(U32(e + 68));
      entry.Right = SignedId(U32(e + 72));
      entry.Child = SignedId(U32(e + 76));
      directory_.push_back(std::move(entry));
    }
  }
}

namespace {

// A directory name as the format compares names: each UTF-16 code unit in upper case.
std::u16string FoldedName(std::string_view name) {
  std::u16string folded = base::Utf8ToUtf16(name);
  for (char16_t& c : folded) {
    // Half of a surrogate pair is not a character by itself, so it stays as it is.
    if (!U16_IS_SURROGATE(c)) c = static_cast<char16_t>(u_toupper(c));
  }
  return folded;
}

}  // namespace

// Visits the siblings through both links without relying on their sort order, so a badly ordered
// tree still yields its names. Child links of the entries found are not followed.
std::optional<CompoundFileReader::DirectoryEntry> CompoundFileReader::FindRootChild(std::string_view name) const {
  const std::u16string wanted = FoldedName(name);
  const std::int64_t count = static_cast<std::int64_t>(directory_.size());
  std::optional<DirectoryEntry> folded_match;
  std::vector<std::int32_t> stack{directory_[0].Child};
  // A tree of n children takes 2n + 1 steps, counting its empty links. The root is not among them,
  // so 3 children in a directory of 4 need 7 steps of the 8 allowed; a tree that loops is cut off
  // there.
  for (std::int64_t steps = 0; steps < 2 * count && !stack.empty(); ++steps) {
    const std::int32_t id = stack.back();
    stack.pop_back();
    if (id < 0 || id >= count) continue;
    const DirectoryEntry& entry = directory_[static_cast<std::size_t>(id)];
    // Names differing only in case should not share a storage; where they do, the exact one wins.
    if (entry.Name == name) return entry;
    // The walk goes on after this match, because an exact one may still come: a search for "DATA"
    // may meet "Data" first.
    if (!folded_match && FoldedName(entry.Name) == wanted) folded_match = entry;
    stack.push_back(entry.Left);
    stack.push_back(entry.Right);
  }
  return folded_match;
}

std::unique_ptr<CompoundFileReader::SectorChainStream> CompoundFileReader::OpenRootStream(std::string_view name) {
  const std::optional<DirectoryEntry> entry = FindRootChild(name);
  if (!entry) return nullptr;
  // With a cutoff of 4096, a stream of 4095 bytes lies in the mini stream and one of 4096 in
  // regular sectors. An empty stream takes the first path and has length 0 whatever its start
  // sector says.
  if (entry->Size < static_cast<std::int64_t>(mini_stream_cutoff_)) {
    return std::make_unique<SectorChainStream>(*mini_stream_, mini_sector_size_, 0,
                                               ChainOf(mini_fat_, entry->StartSector, false), entry->Size);
  }
  return std::make_unique<SectorChainStream>(file_, sector_size_, 1, ChainOf(fat_, entry->StartSector, true),
                                             entry->Size);
}

}  // namespace orv::viewer
