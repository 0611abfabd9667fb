#pragma once
// Writes compound files (structured storage) for tests: 512- or 4096-byte sectors, the mini stream below the
// cutoff, nested storages, more FAT sectors than needed (so that the DIFAT runs past the header's 109 entries),
// header overrides and raw directory oddities. The image it returns tells where everything went, so that tests can
// damage it precisely.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orv::testing {

struct CompoundFileOptions {
  int sector_shift = 9;  // 9 (512-byte sectors) or 12 (4096)
  std::uint32_t mini_stream_cutoff = 4096;
  // At least this many FAT sectors; past 109 the rest are listed in DIFAT sectors.
  std::uint32_t min_fat_sectors = 0;
  // How many FAT sector numbers the header lists (at most 109; the header's other slots are free); the rest go
  // into the DIFAT chain.
  std::uint32_t header_fat_entries = 109;
  // Written into the header instead of the real values (the layout stays that of sector_shift).
  std::optional<int> header_sector_shift;
  std::optional<int> header_mini_sector_shift;
  std::array<std::uint8_t, 8> signature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
};

struct CompoundFileImage {
  std::vector<std::uint8_t> bytes;
  std::uint32_t sector_size = 512;
  std::vector<std::uint32_t> fat_sectors;
  std::vector<std::uint32_t> difat_sectors;
  std::uint32_t directory_start = 0;
  std::map<std::string, std::uint32_t> start_sectors;  // by path, regular streams only
  std::map<std::string, std::int32_t> entry_ids;       // by path

  std::int64_t SectorOffset(std::uint32_t sector) const {
    return (static_cast<std::int64_t>(sector) + 1) * sector_size;
  }
  void SetU16(std::size_t offset, std::uint16_t v);
  void SetU32(std::size_t offset, std::uint32_t v);
  // Rewrites the FAT entry of a sector (its next sector).
  void SetFatEntry(std::uint32_t sector, std::uint32_t next);
  // The byte offset of a directory entry.
  std::size_t EntryOffset(std::int32_t id) const;
};

class CompoundFileWriter {
 public:
  // path "A/B/Name": the storages A and A/B are created as needed. Names are UTF-8.
  void AddStream(const std::string& path, std::vector<std::uint8_t> bytes);
  void AddStorage(const std::string& path);
  // An unused (type 0) directory entry whose name length field holds this value.
  void AddUnusedEntry(std::uint16_t name_length);
  // The name length field of the entry at path, written as given.
  void SetNameLength(const std::string& path, std::uint16_t name_length);

  CompoundFileImage Build(const CompoundFileOptions& options = {}) const;

 private:
  struct Node {
    std::string path;
    std::string name;
    std::uint8_t type = 2;
    std::vector<std::uint8_t> bytes;
    std::optional<std::uint16_t> name_length;
  };
  Node& Ensure(const std::string& path, std::uint8_t type);

  std::vector<Node> nodes_;  // in insertion order; the root is implied
};

}  // namespace orv::testing
