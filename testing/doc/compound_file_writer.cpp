/*
 * Lays out an OLE compound file in memory. The Add methods only record nodes in order; Build then
 * packs small streams into the mini stream, hands out consecutive sectors, sizes the allocation
 * tables, and writes chains, directory and header. The node at index i becomes directory entry i +
 * 1, since entry 0 is the root, and the arrays in Build are indexed by that entry id. Build does
 * not change the nodes, so one writer can produce several images with different options. The
 * returned image keeps the sector numbers and entry ids that its patching methods and callers
 * need.
 */
#include "testing/doc/compound_file_writer.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "base/utf.h"

namespace orv::testing {
namespace {

// Reserved values that stand in a FAT slot in place of a next sector number. kNoStream has the
// same bits as kFree but is used for missing links between directory entries.
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFree = 0xFFFFFFFF;
constexpr std::uint32_t kFatSect = 0xFFFFFFFD;
constexpr std::uint32_t kDifSect = 0xFFFFFFFC;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;

// Little-endian, like the whole format. The vector must already reach past the written bytes, as
// nothing is grown or checked here.
void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// "A/B/Name" gives "A/B", and a name without a slash gives the empty string, which stands for the
// root.
std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The order of siblings in the directory's trees: shorter names first, then by upper-cased UTF-16 units.
bool SiblingLess(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    // Only a to z are folded; other characters compare by their unchanged units.
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
    if (x != y) return x < y;
  }
  return false;
}

}  // namespace

void CompoundFileImage::SetU16(std::size_t offset, std::uint16_t v) { Put16(bytes, offset, v); }
void CompoundFileImage::SetU32(std::size_t offset, std::uint32_t v) { Put32(bytes, offset, v); }

// Finds the FAT sector that covers the given sector, then the slot inside it. With 512-byte
// sectors there are 128 slots each, so sector 130 is slot 2 of the second FAT sector. A sector
// beyond the table makes at() throw.
void CompoundFileImage::SetFatEntry(std::uint32_t sector, std::uint32_t next) {
  const std::uint32_t per = sector_size / 4;
  const std::uint32_t fat_sector = fat_sectors.at(sector / per);
  SetU32(static_cast<std::size_t>(SectorOffset(fat_sector)) + 4 * (sector % per), next);
}

// Entries are 128 bytes and id 0 is the root, so entry 5 begins 640 bytes after the start of the
// directory. The id is not checked against the number of entries.
std::size_t CompoundFileImage::EntryOffset(std::int32_t id) const {
  // The directory is written in consecutive sectors.
  return static_cast<std::size_t>(SectorOffset(directory_start)) + 128 * static_cast<std::size_t>(id);
}

// Returns the entry at this path or creates it, making missing parent storages first, so a parent
// precedes its children in nodes_. An entry that already exists is returned as it is, and the type
// argument is ignored. The reference lasts only until the next node is added, because the vector
// may move.
CompoundFileWriter::Node& CompoundFileWriter::Ensure(const std::string& path, std::uint8_t type) {
  for (Node& n : nodes_) {
    if (n.type != 0 && n.path == path) return n;
  }
  const std::string parent = ParentOf(path);
  if (!parent.empty()) Ensure(parent, 1);
  Node node;
  node.path = path;
  // For "A/B/Name" the parent has 3 characters, so the name begins at 4, after the slash.
  node.name = path.substr(parent.empty() ? 0 : parent.size() + 1);
  node.type = type;
  nodes_.push_back(std::move(node));
  return nodes_.back();
}

void CompoundFileWriter::AddStream(const std::string& path, std::vector<std::uint8_t> bytes) {
  // Adding a stream at the same path again replaces its bytes and keeps its directory position.
  Ensure(path, 2).bytes = std::move(bytes);
}

void CompoundFileWriter::AddStorage(const std::string& path) { Ensure(path, 1); }

// The node has no path and joins no sibling tree, but it does occupy a directory slot and so
// shifts the ids of nodes added later.
void CompoundFileWriter::AddUnusedEntry(std::uint16_t name_length) {
  Node node;
  node.type = 0;
  node.name_length = name_length;
  nodes_.push_back(std::move(node));
}

// Changes only the stated length; the name is still written in full. A path that matches no entry
// is ignored.
void CompoundFileWriter::SetNameLength(const std::string& path, std::uint16_t name_length) {
  for (Node& n : nodes_) {
    if (n.type != 0 && n.path == path) n.name_length = name_length;
  }
}

CompoundFileImage CompoundFileWriter::Build(const CompoundFileOptions& options) const {
  if (options.sector_shift != 9 && options.sector_shift != 12) throw std::invalid_argument("sector shift");
  const std::uint32_t ss = 1u << options.sector_shift;
  const std::uint32_t per = ss / 4;
  const std::size_t entry_count = nodes_.size() + 1;

  // Mini stream and its FAT.
  std::vector<std::uint8_t> mini_stream;
  std::vector<std::uint32_t> mini_fat;
  // Streams without data keep kEndOfChain as their start.
  std::vector<std::uint32_t> start(entry_count, kEndOfChain);
  std::vector<bool> is_mini(entry_count, false);
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    const Node& n = nodes_[i];
    // The cutoff itself is excluded: with the default of 4096, a stream of 4095 bytes goes to the
    // mini stream and one of 4096 gets regular sectors.
    if (n.type != 2 || n.bytes.empty() || n.bytes.size() >= options.mini_stream_cutoff) continue;
    is_mini[i + 1] = true;
    const std::uint32_t first = static_cast<std::uint32_t>(mini_stream.size() / 64);
    // Mini sectors hold 64 bytes. A first stream of 100 bytes takes two, its mini FAT slots become
    // 1 and kEndOfChain, and the padding below brings the mini stream to 128 bytes so that the
    // next stream starts on a boundary.
    const std::uint32_t count = static_cast<std::uint32_t>((n.bytes.size() + 63) / 64);
    start[i + 1] = first;
    for (std::uint32_t k = 0; k < count; ++k) mini_fat.push_back(k + 1 < count ? first + k + 1 : kEndOfChain);
    mini_stream.insert(mini_stream.end(), n.bytes.begin(), n.bytes.end());
    mini_stream.resize(static_cast<std::size_t>(first + count) * 64, 0);
  }

  // Regular sectors in order: the mini stream, the big streams, the directory, the mini FAT, then the FAT and DIFAT.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs(entry_count, {kEndOfChain, 0});  // first, count
  std::uint32_t next = 0;
  // Reserves the next consecutive sectors, rounding up: 1000 bytes take two sectors of 512. Zero
  // bytes take none and yield kEndOfChain as the first sector.
  auto allocate = [&](std::size_t bytes) {
    const std::uint32_t count = static_cast<std::uint32_t>((bytes + ss - 1) / ss);
    const std::uint32_t first = count ? next : kEndOfChain;
    next += count;
    return std::make_pair(first, count);
  };
  runs[0] = allocate(mini_stream.size());
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    const Node& n = nodes_[i];
    if (n.type == 2 && !n.bytes.empty() && !is_mini[i + 1]) runs[i + 1] = allocate(n.bytes.size());
  }
  const auto directory_run = allocate(entry_count * 128);
  const auto mini_fat_run = allocate(mini_fat.size() * 4);
  const std::uint32_t data_sectors = next;
  const std::uint32_t in_header = std::min<std::uint32_t>(options.header_fat_entries, 109);
  std::uint32_t fat_count = std::max<std::uint32_t>(1, options.min_fat_sectors), difat_count = 0;
  // The FAT also has to describe its own sectors and those of the DIFAT, so the counts are raised
  // until they stop changing. With 128 data sectors of 512 bytes, one FAT sector would have to
  // cover 129 sectors, so two are taken; they cover 130 and the loop ends. fat_count never
  // shrinks, which keeps the requested minimum.
  for (;;) {
    // The last slot of a DIFAT sector links to the next one, leaving 127 of 128 for FAT sector
    // numbers. With 109 in the header, 236 FAT sectors need one DIFAT sector and 237 need two.
    const std::uint32_t need_difat = fat_count > in_header ? (fat_count - in_header + per - 2) / (per - 1) : 0;
    const std::uint32_t total = data_sectors + fat_count + need_difat;
    const std::uint32_t need_fat = std::max<std::uint32_t>((total + per - 1) / per, fat_count);
    if (need_fat == fat_count && need_difat == difat_count) break;
    fat_count = need_fat;
    difat_count = need_difat;
  }
  const std::uint32_t total_sectors = data_sectors + fat_count + difat_count;

  CompoundFileImage image;
  image.sector_size = ss;
  // The extra sector is the header's. It fills a whole sector at either size, which is why
  // SectorOffset adds one.
  image.bytes.assign(static_cast<std::size_t>(total_sectors + 1) * ss, 0);
  std::vector<std::uint32_t> fat(static_cast<std::size_t>(fat_count) * per, kFree);
  // Links a run: first 3 and count 2 set slot 3 to 4 and slot 4 to kEndOfChain. An empty run
  // writes nothing, so its first value is never used as an index.
  auto chain = [&](std::pair<std::uint32_t, std::uint32_t> run) {
    for (std::uint32_t k = 0; k < run.second; ++k) fat[run.first + k] = k + 1 < run.second ? run.first + k + 1 : kEndOfChain;
  };
  for (const auto& r : runs) chain(r);
  chain(directory_run);
  chain(mini_fat_run);
  for (std::uint32_t k = 0; k < fat_count; ++k) {
    image.fat_sectors.push_back(data_sectors + k);
    // FAT sectors are marked, not chained; a reader finds them through the header and the DIFAT.
    fat[data_sectors + k] = kFatSect;
  }
  for (std::uint32_t k = 0; k < difat_count; ++k) {
    image.difat_sectors.push_back(data_sectors + fat_count + k);
    fat[data_sectors + fat_count + k] = kDifSect;
  }
  image.directory_start = directory_run.first;

  auto sector_at = [&](std::uint32_t s) { return static_cast<std::size_t>(image.SectorOffset(s)); };
  auto write_run = [&](std::pair<std::uint32_t, std::uint32_t> run, const std::vector<std::uint8_t>& bytes) {
    if (run.second) std::copy(bytes.begin(), bytes.end(), image.bytes.begin() + sector_at(run.first));
  };
  write_run(runs[0], mini_stream);
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    if (runs[i + 1].second) {
      write_run(runs[i + 1], nodes_[i].bytes);
      // Mini streams already have a start, counted in mini sectors. Only streams with regular
      // sectors get one here, counted in those.
      start[i + 1] = runs[i + 1].first;
      image.start_sectors[nodes_[i].path] = runs[i + 1].first;
    }
  }
  for (std::size_t k = 0; k < mini_fat.size(); ++k) Put32(image.bytes, sector_at(mini_fat_run.first) + 4 * k, mini_fat[k]);
  for (std::size_t k = 0; k < fat.size(); ++k) {
    Put32(image.bytes, sector_at(image.fat_sectors[k / per]) + 4 * (k % per), fat[k]);
  }
  for (std::uint32_t k = 0; k < difat_count; ++k) {
    const std::size_t at = sector_at(image.difat_sectors[k]);
    for (std::uint32_t j = 0; j + 1 < per; ++j) {
      // Continues the numbering after the header's share: with 109 there and 128 slots per sector,
      // the second DIFAT sector begins at FAT sector 236.
      const std::size_t f = in_header + static_cast<std::size_t>(k) * (per - 1) + j;
      Put32(image.bytes, at + 4 * j, f < fat_count ? image.fat_sectors[f] : kFree);
    }
    Put32(image.bytes, at + 4 * (per - 1), k + 1 < difat_count ? image.difat_sectors[k + 1] : kEndOfChain);
  }

  // Directory: each storage's children form a balanced binary tree in sibling order.
  std::vector<std::u16string> names(entry_count);
  names[0] = u"Root Entry";
  for (std::size_t i = 0; i < nodes_.size(); ++i) names[i + 1] = base::Utf8ToUtf16(nodes_[i].name);
  std::vector<std::uint32_t> left(entry_count, kNoStream), right(entry_count, kNoStream), child(entry_count, kNoStream);
  std::map<std::string, std::vector<std::size_t>> children;
  std::map<std::string, std::size_t> id_of_storage{{"", 0}};
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    if (nodes_[i].type == 0) continue;
    children[ParentOf(nodes_[i].path)].push_back(i + 1);
    if (nodes_[i].type == 1) id_of_storage[nodes_[i].path] = i + 1;
    image.entry_ids[nodes_[i].path] = static_cast<std::int32_t>(i + 1);
  }
  // Takes the middle of a sorted range as the subtree's top, builds both halves below it and
  // returns its id. Three siblings give the second on top with the others left and right; an empty
  // range gives kNoStream. The ids must already be in sibling order, or lookups by name would take
  // the wrong branch.
  std::function<std::uint32_t(std::vector<std::size_t>&, std::size_t, std::size_t)> tree =
      [&](std::vector<std::size_t>& ids, std::size_t lo, std::size_t hi) -> std::uint32_t {
    if (lo >= hi) return kNoStream;
    const std::size_t mid = (lo + hi) / 2;
    left[ids[mid]] = tree(ids, lo, mid);
    right[ids[mid]] = tree(ids, mid + 1, hi);
    return static_cast<std::uint32_t>(ids[mid]);
  };
  for (auto& [parent, ids] : children) {
    std::sort(ids.begin(), ids.end(), [&](std::size_t a, std::size_t b) { return SiblingLess(names[a], names[b]); });
    // at() throws if the parent path is not a storage, as when a stream "A" is followed by "A/B".
    child[id_of_storage.at(parent)] = tree(ids, 0, ids.size());
  }
  for (std::size_t id = 0; id < entry_count; ++id) {
    const std::size_t at = sector_at(directory_run.first) + 128 * id;
    const Node* node = id ? &nodes_[id - 1] : nullptr;
    const std::uint8_t type = node ? node->type : 5;
    const std::u16string& name = names[id];
    for (std::size_t k = 0; k < name.size() && k < 32; ++k) Put16(image.bytes, at + 2 * k, name[k]);
    // The length is in bytes and counts the terminating zero: "Root Entry" has 10 units and gives
    // 22. It is capped at 64, the size of the name field.
    std::uint16_t name_length = type == 0 ? 0 : static_cast<std::uint16_t>(2 * (std::min<std::size_t>(name.size(), 31) + 1));
    if (node && node->name_length) name_length = *node->name_length;
    Put16(image.bytes, at + 64, name_length);
    image.bytes[at + 66] = type;
    image.bytes[at + 67] = 1;
    Put32(image.bytes, at + 68, left[id]);
    Put32(image.bytes, at + 72, right[id]);
    Put32(image.bytes, at + 76, child[id]);
    std::uint32_t first = kEndOfChain, size = 0;
    if (id == 0) {
      // The root entry's start and size describe the mini stream, not data of its own.
      first = runs[0].first;
      size = static_cast<std::uint32_t>(mini_stream.size());
    } else if (type == 2) {
      first = start[id];
      size = static_cast<std::uint32_t>(node->bytes.size());
    } else if (type == 0) {
      first = 0;
    }
    Put32(image.bytes, at + 116, first);
    Put32(image.bytes, at + 120, size);
  }

  // Header.
  std::vector<std::uint8_t>& b = image.bytes;
  // The header can be filled only now, as it refers to the sectors handed out above.
  std::copy(options.signature.begin(), options.signature.end(), b.begin());
  Put16(b, 24, 0x003E);
  Put16(b, 26, options.sector_shift == 12 ? 4 : 3);
  Put16(b, 28, 0xFFFE);
  // An override changes this field alone; the sectors stay where sector_shift put them.
  Put16(b, 30, static_cast<std::uint16_t>(options.header_sector_shift.value_or(options.sector_shift)));
  Put16(b, 32, static_cast<std::uint16_t>(options.header_mini_sector_shift.value_or(6)));
  // The number of directory sectors is stated only for 4096-byte sectors and is zero otherwise.
  Put32(b, 40, options.sector_shift == 12 ? directory_run.second : 0);
  Put32(b, 44, fat_count);
  Put32(b, 48, directory_run.first);
  Put32(b, 56, options.mini_stream_cutoff);
  Put32(b, 60, mini_fat_run.second ? mini_fat_run.first : kEndOfChain);
  Put32(b, 64, mini_fat_run.second);
  Put32(b, 68, difat_count ? image.difat_sectors[0] : kEndOfChain);
  Put32(b, 72, difat_count);
  // Slots beyond the header's share are free even when more FAT sectors exist. With a share of 0
  // they are all found through the DIFAT.
  for (std::uint32_t k = 0; k < 109; ++k) Put32(b, 76 + 4 * k, k < fat_count && k < in_header ? image.fat_sectors[k] : kFree);
  return image;
}

}  // namespace orv::testing
