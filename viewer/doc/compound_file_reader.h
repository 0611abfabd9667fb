#pragma once
// The compound-file container (structured storage) of a Word 97–2003 document: reads the header, the FAT with its
// DIFAT, the mini FAT, the directory and the mini stream once, and hands out read-only streams for the children of
// the root storage. It reads through a non-owning reference to the file stream and never closes or releases it.
// Not thread-safe: the reader and its streams share the file's position (the owning document's lock).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/core/seekable_read_stream.h"

namespace orv::viewer {

class CompoundFileReader {
 public:
  struct DirectoryEntry {
    std::int32_t Id = 0;
    std::string Name;  // UTF-8
    std::uint8_t Type = 0;  // 0 unused, 1 storage, 2 stream, 5 root
    std::uint32_t StartSector = 0;
    std::int64_t Size = 0;  // the low 32 bits of the stored size
    std::int32_t Left = -1;
    std::int32_t Right = -1;
    std::int32_t Child = -1;
    bool operator==(const DirectoryEntry&) const = default;
  };

  // Sectors First, First + 1, … of a chain that follow one another.
  struct SectorRun {
    std::uint32_t First = 0;
    std::uint32_t Count = 0;
  };

  // A read-only stream over a chain of sectors of a base stream (the file, or the mini stream), kept as runs of
  // consecutive sectors (a large stream is mostly one). Sector s of the chain lies at (s + first) × sector size in
  // the base stream: first is 1 for the file (the header takes the place of sector −1) and 0 for the mini stream.
  // The base is not owned.
  class SectorChainStream final : public ISeekableReadStream {
   public:
    SectorChainStream(ISeekableReadStream& base, std::uint32_t sector_size, std::int64_t first_sector_slot,
                      std::vector<SectorRun> runs, std::int64_t declared_size);
    std::size_t Read(std::span<std::uint8_t> buffer) override;
    std::int64_t Position() const override { return position_; }
    // Clamped to 0..Length, and so is a seek; both answer the clamped position.
    void SetPosition(std::int64_t position) override;
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override {
      ISeekableReadStream::Seek(offset, origin);
      return position_;
    }
    std::int64_t Length() const override { return length_; }
    // The chain's sectors one by one.
    std::vector<std::uint32_t> Chain() const;

   private:
    std::int64_t OffsetOf(std::uint32_t sector) const {
      return (static_cast<std::int64_t>(sector) + first_slot_) * sector_size_;
    }
    ISeekableReadStream& base_;
    std::uint32_t sector_size_;
    std::int64_t first_slot_;
    std::vector<SectorRun> runs_;
    std::vector<std::int64_t> run_starts_;  // the chain index of each run's first sector
    std::int64_t length_;
    std::int64_t position_ = 0;
  };

  // Opens the container. InvalidDataError "Not an OLE compound file." or "Damaged compound file: …" when it is
  // not one or its header or directory cannot be used.
  explicit CompoundFileReader(ISeekableReadStream& file);
  CompoundFileReader(const CompoundFileReader&) = delete;
  CompoundFileReader& operator=(const CompoundFileReader&) = delete;

  // A stream over the content of the root's child of that name, or null when there is none. Valid while the
  // reader is; each stream keeps its own position.
  std::unique_ptr<SectorChainStream> OpenRootStream(std::string_view name);
  // The root's child of that name, whatever its type, names compared as the format compares them: without regard
  // to case (each UTF-16 code unit in upper case); children of child storages are not visited.
  std::optional<DirectoryEntry> FindRootChild(std::string_view name) const;

  const std::vector<DirectoryEntry>& Directory() const { return directory_; }
  std::uint32_t SectorSize() const { return sector_size_; }
  std::uint32_t MiniSectorSize() const { return mini_sector_size_; }
  std::uint32_t MiniStreamCutoff() const { return mini_stream_cutoff_; }
  std::size_t FatEntryCount() const { return fat_.size(); }
  std::size_t MiniFatEntryCount() const { return mini_fat_.size(); }

 private:
  void LoadFat(const std::uint8_t* header, std::uint32_t fat_sector_count, std::uint32_t first_difat,
               std::uint32_t difat_sector_count);
  std::vector<SectorRun> ChainOf(const std::vector<std::uint32_t>& table, std::uint32_t start, bool in_file) const;
  std::vector<std::uint32_t> LoadChainedTable(std::uint32_t first, std::uint32_t count);
  void ReadDirectory(std::uint32_t first);
  void ReadSector(std::uint32_t sector, std::uint8_t* buffer);

  ISeekableReadStream& file_;
  std::int64_t file_length_ = 0;
  std::uint32_t sector_size_ = 512;
  std::uint32_t mini_sector_size_ = 64;
  std::uint32_t mini_stream_cutoff_ = 4096;
  std::vector<std::uint32_t> fat_;
  std::vector<std::uint32_t> mini_fat_;
  std::vector<DirectoryEntry> directory_;
  std::unique_ptr<SectorChainStream> mini_stream_;
};

}  // namespace orv::viewer
