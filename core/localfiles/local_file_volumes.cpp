/*
 * Works out which folders the index treats as volumes. Configured reads the user's setting first
 * and turns to the kernel's mount table only when the setting yields no root. Mount lines are
 * parsed, filtered by file system type, and passed to a probe that returns the block device or
 * rejects the mount. Both ways end in Make, so that a root has the same spelling and key wherever
 * it came from.
 */
#include "core/localfiles/local_file_volumes.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <array>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/library/app_settings_registry.h"

namespace orv::localfiles {
namespace {

namespace fs = std::filesystem;

std::string_view Trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::string DecodeOctalEscapes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // \040 gives 0 * 64 + 4 * 8 + 0 = 32, a space. The first digit stops at 3 so that the value
    // fits a byte (\377 is 255); a backslash without three such digits after it is copied as it
    // stands.
    if (s[i] == '\\' && i + 3 < s.size()) {
      const char a = s[i + 1], b = s[i + 2], c = s[i + 3];
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Runs of spaces yield no empty fields. The fields are views into the line, so its text must
// outlive them.
std::vector<std::string_view> SplitSpaces(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

bool ParseNumber(std::string_view s, std::uint32_t& out) {
  if (s.empty()) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The whole text has to be the number: "8x" fails, and so does a value too large for 32 bits.
  return ec == std::errc() && end == s.data() + s.size();
}

// The sysfs folder of a block device, or its disk's when the device is a partition; removable says "1".
bool IsRemovable(std::uint64_t device) {
  std::error_code ec;
  const fs::path link = "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
  // Resolving the link gives the device's real folder, where a partition lies inside its disk's
  // folder (".../sda/sda1"). That makes parent_path the disk, which is where "removable" is found.
  fs::path folder = fs::canonical(link, ec);
  if (ec) return false;
  if (fs::exists(folder / "partition", ec)) folder = folder.parent_path();
  std::ifstream in(folder / "removable");
  std::string value;
  // A missing or unreadable "removable" file counts as not removable.
  return in >> value && value == "1";
}

}  // namespace

std::string LocalFileVolumes::KeyOf(std::string_view root) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : root) {
    // The cast matters where char is signed: a byte from 0x80 up would otherwise be sign-extended
    // and change the key of roots with non-ASCII names.
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 1099511628211ull;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key(16, '0');
  // Fills from the last digit backwards, lowest four bits first, so leading zeros stay and the key
  // is 16 characters long.
  for (int i = 15; i >= 0; --i, hash >>= 4) key[static_cast<std::size_t>(i)] = kHex[hash & 15];
  return key;
}

LocalFileVolume LocalFileVolumes::Make(std::string_view root) {
  std::string trimmed(root);
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  // The key is taken from the trimmed root, so "/data" and "/data//" name the same volume.
  LocalFileVolume volume{trimmed, KeyOf(trimmed)};
  return volume;
}

std::vector<LocalFileVolume> LocalFileVolumes::ParseSetting(std::string_view text) {
  std::vector<LocalFileVolume> volumes;
  std::set<std::string> seen;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    platform::VolumeRoad road = platform::VolumeRoad::Auto;
    // Only a known word after the last TAB is cut off. With any other word the line stays whole,
    // so a folder name that itself contains a TAB still works.
    if (const auto tab = line.rfind('\t'); tab != std::string_view::npos) {
      const std::string_view choice = Trim(line.substr(tab + 1));
      if (choice == "journal" || choice == "walk") {
        road = choice == "journal" ? platform::VolumeRoad::Journal : platform::VolumeRoad::Walk;
        line = line.substr(0, tab);
      }
    }
    line = Trim(line);
    if (!line.empty() && line.front() == '/') {
      LocalFileVolume volume = Make(line);
      volume.Road = road;
      // The first line for a root also decides its road: after "/d" with "walk", a later "/d/"
      // with "journal" is dropped.
      if (seen.insert(volume.Root).second) volumes.push_back(std::move(volume));
    }
    start = end + 1;
  }
  return volumes;
}

std::optional<MountInfoEntry> LocalFileVolumes::ParseMountInfoLine(std::string_view line) {
  const std::vector<std::string_view> fields = SplitSpaces(line);
  // id, parent, major:minor, root, mount point, options, optional fields..., "-", type, source, super options
  if (fields.size() < 9) return std::nullopt;
  // The number of optional fields varies and may be zero, so the "-" is searched for from index 6.
  // With one optional field it stands at 7, the type at 8 and the source at 9. A line without "-"
  // leaves separator at the end and fails the next check.
  std::size_t separator = 6;
  while (separator < fields.size() && fields[separator] != "-") ++separator;
  if (separator + 2 >= fields.size()) return std::nullopt;
  MountInfoEntry entry;
  const std::string_view device = fields[2];
  const auto colon = device.find(':');
  if (colon == std::string_view::npos || !ParseNumber(device.substr(0, colon), entry.Major) ||
      !ParseNumber(device.substr(colon + 1), entry.Minor))
    return std::nullopt;
  // Decoding comes after the split, since a decoded space in a path would otherwise cut the field
  // in two.
  entry.Root = DecodeOctalEscapes(fields[3]);
  entry.MountPoint = DecodeOctalEscapes(fields[4]);
  entry.FileSystem = DecodeOctalEscapes(fields[separator + 1]);
  entry.Source = DecodeOctalEscapes(fields[separator + 2]);
  if (entry.MountPoint.empty() || entry.MountPoint.front() != '/') return std::nullopt;
  return entry;
}

bool LocalFileVolumes::IsLocalFileSystem(std::string_view type) {
  static constexpr std::array<std::string_view, 10> kLocal = {"ext2", "ext3",  "ext4",  "xfs",   "btrfs",
                                                              "f2fs", "vfat",  "exfat", "ntfs3", "fuseblk"};
  for (auto t : kLocal) {
    if (t == type) return true;
  }
  return false;
}

std::optional<std::uint64_t> LocalFileVolumes::FixedBlockDevice(const MountInfoEntry& entry) {
  std::uint64_t device = 0;
  struct stat st {};
  // btrfs and fuseblk report an anonymous device number; their source names the block device.
  if (entry.Source.rfind("/dev/", 0) == 0 && ::stat(entry.Source.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
    // st_rdev is the device the node stands for; st_dev would be the file system that holds the
    // node.
    device = st.st_rdev;
  } else if (entry.Major != 0) {
    // Reached when the source is no usable block device node; the line's own numbers then serve,
    // unless major is 0, which marks an anonymous device.
    device = makedev(entry.Major, entry.Minor);
  } else {
    return std::nullopt;
  }
  std::error_code ec;
  if (!fs::exists("/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device)), ec))
    return std::nullopt;
  if (IsRemovable(device)) return std::nullopt;
  return device;
}

std::vector<LocalFileVolume> LocalFileVolumes::FromMountInfo(std::string_view text, const DeviceProbe& probe) {
  std::vector<LocalFileVolume> volumes;
  // Device and root count together: two btrfs subvolumes of one device, "/@" and "/@home", are
  // both listed, while the same subvolume mounted twice is listed once, at its first mount point.
  std::set<std::pair<std::uint64_t, std::string>> devices;
  std::set<std::string> roots;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const auto entry = ParseMountInfoLine(text.substr(start, end - start));
    start = end + 1;
    if (!entry || !IsLocalFileSystem(entry->FileSystem)) continue;
    // The probe runs after the type test, so mounts of other file systems are never probed.
    const auto device = probe(*entry);
    if (!device) continue;
    if (!devices.emplace(*device, entry->Root).second) continue;  // a bind mount of one already listed
    LocalFileVolume volume = Make(entry->MountPoint);
    // When different file systems are mounted on the same folder, the first line supplies the
    // volume.
    if (roots.insert(volume.Root).second) volumes.push_back(std::move(volume));
  }
  return volumes;
}

std::vector<LocalFileVolume> LocalFileVolumes::Configured() {
  const std::string setting =
      library::AppSettingsRegistry::Get(kSettingsApplication, kSettingsSection, kSettingsValue, "");
  std::vector<LocalFileVolume> volumes = ParseSetting(setting);
  // A setting holding only blank or relative lines counts as unset.
  if (!volumes.empty()) return volumes;
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream text;
  // Files in /proc report a size of 0, so the text is read to its end rather than by size. If it
  // cannot be opened, the text stays empty and so does the list.
  text << in.rdbuf();
  return FromMountInfo(text.str(), FixedBlockDevice);
}

}  // namespace orv::localfiles
