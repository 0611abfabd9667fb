/*
 * Turns a volume's saved state into a checksummed byte string and back, refusing input whose parts
 * do not agree. Serialize and Parse go through the fields in the same order, so a change to one
 * needs the same change in the other. Parse checks sizes and values while reading, then the folder
 * tree, and finally lets LocalVolumeJournal::Restore judge the journal part. Load gives Parse a
 * file's contents; Save puts already serialized bytes in place through a temporary file.
 */
#include "platform/local_volume_state.h"

#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <unordered_map>

#include "base/errors.h"
#include "platform/sequential_file.h"

namespace orv::platform {
namespace {

// Little-endian fields after the magic; a CRC-32 of everything before it closes the file.
constexpr char kMagic[8] = {'O', 'R', 'V', 'V', 'O', 'L', 'S', '1'};
// Applied in writing and reading alike; the limit fits the 16-bit length in front of a name.
constexpr std::size_t kMaxName = 1024;

class Writer {
 public:
  void Bytes(const void* p, std::size_t n) { out_.append(static_cast<const char*>(p), n); }
  template <class T>
  void Int(T v) {
    // Shifting the unsigned form gives the same bytes on any host, and negative values come back
    // unchanged through the cast in Reader::Int.
    auto u = static_cast<std::make_unsigned_t<T>>(v);
    for (std::size_t i = 0; i < sizeof(T); ++i) out_.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
  }
  void Name(const std::string& s) {
    // Length and bytes are cut at the same limit, so the field after a long name still starts
    // where the reader expects it.
    Int(static_cast<std::uint16_t>(std::min(s.size(), kMaxName)));
    Bytes(s.data(), std::min(s.size(), kMaxName));
  }
  std::string& Out() { return out_; }

 private:
  std::string out_;
};

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool Bytes(void* p, std::size_t n) {
    // at_ never passes the size, so the subtraction cannot wrap, whereas at_ + n could.
    if (in_.size() - at_ < n) return false;
    std::memcpy(p, in_.data() + at_, n);
    at_ += n;
    return true;
  }
  template <class T>
  bool Int(T& v) {
    if (in_.size() - at_ < sizeof(T)) return false;
    std::make_unsigned_t<T> u = 0;
    // Going through unsigned char prevents sign extension: a byte 0x80 held in a signed char would
    // otherwise set all the higher bits too.
    for (std::size_t i = 0; i < sizeof(T); ++i) u |= static_cast<std::make_unsigned_t<T>>(static_cast<unsigned char>(in_[at_ + i])) << (8 * i);
    at_ += sizeof(T);
    v = static_cast<T>(u);
    return true;
  }
  bool Flag(bool& b) {
    std::uint8_t v = 0;
    // Serialize writes only 0 or 1, so another value means damage.
    if (!Int(v) || v > 1) return false;
    b = v == 1;
    return true;
  }
  // A name as the file system can hold it in a folder: no "/", no NUL, not "." or "..".
  bool Name(std::string& s, bool root = false) {
    std::uint16_t n = 0;
    if (!Int(n) || n == 0 || n > kMaxName || in_.size() - at_ < n) return false;
    s.assign(in_.data() + at_, n);
    at_ += n;
    // The root must be exactly ".", the name that other entries may not have.
    if (root) return s == ".";
    return s != "." && s != ".." && s.find('/') == std::string::npos && s.find('\0') == std::string::npos;
  }
  // A count of items of at least `min_size` bytes each that the rest of the input can hold.
  bool Count(std::uint32_t& n, std::size_t min_size) {
    // Checked before callers resize, so a damaged count cannot demand huge memory: 4,000,000,000
    // gaps of 16 bytes would need 64 GB of input. The product is taken in 64 bits so it does not
    // wrap.
    return Int(n) && static_cast<std::uint64_t>(n) * min_size <= in_.size() - at_;
  }
  std::size_t Left() const { return in_.size() - at_; }

 private:
  std::string_view in_;
  std::size_t at_ = 0;
};

std::uint32_t Crc(std::string_view bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  std::size_t at = 0;
  while (at < bytes.size()) {
    // zlib takes the length as uInt, which can be narrower than size_t, so the input goes in
    // pieces of at most 1 GiB.
    const auto n = static_cast<uInt>(std::min<std::size_t>(bytes.size() - at, 1u << 30));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + at), n);
    at += n;
  }
  return static_cast<std::uint32_t>(crc);
}

// The folders form one tree under the first: each folder after its parent, and each named exactly once among its
// parent's sub-folders.
bool IsTree(const std::vector<LocalVolumeFolderState>& folders) {
  if (folders.empty() || folders[0].Frn != folders[0].ParentFrn || folders[0].Name != ".") return false;
  std::unordered_map<std::uint64_t, std::size_t> at;
  at.reserve(folders.size());
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const auto& f = folders[i];
    if (!at.emplace(f.Frn, i).second) return false;
    // The folder itself is already in the map, so being its own parent needs a separate test.
    // Requiring the parent to come earlier rules out cycles.
    if (i > 0 && (f.ParentFrn == f.Frn || !at.count(f.ParentFrn))) return false;
  }
  std::size_t sub_folders = 0;
  for (const auto& f : folders) {
    std::set<std::string_view> names;
    for (const auto& c : f.Children) {
      if (!names.insert(c.Name).second) return false;
      if (!c.IsDirectory) continue;
      ++sub_folders;
      const auto it = at.find(c.Frn);
      if (it == at.end()) return false;
      const auto& sub = folders[it->second];
      // The link must hold from both sides: the parent's entry and the folder's own record agree
      // on parent and name.
      if (sub.ParentFrn != f.Frn || sub.Name != c.Name) return false;
    }
  }
  // Names are unique within a parent, so no folder is counted twice, and equal totals mean that
  // none is unlisted. A root with folders a and b needs two entries; listing only a gives 1 + 1,
  // not 3.
  return sub_folders + 1 == folders.size();
}

}  // namespace

std::string LocalVolumeState::Serialize() const {
  Writer w;
  w.Bytes(kMagic, sizeof kMagic);
  w.Int(JournalId);
  w.Int(NextUsn);
  w.Int(LowestValidUsn);
  w.Int(WrittenAtNs);
  w.Int(Identity.FileSystemId);
  w.Int(Identity.Device);
  w.Int(Identity.RootInode);
  w.Int(static_cast<std::uint32_t>(Gaps.size()));
  for (const auto& g : Gaps) {
    w.Int(g.From);
    w.Int(g.To);
  }
  w.Int(static_cast<std::uint32_t>(Records.size()));
  for (const auto& r : Records) {
    w.Int(r.Usn);
    w.Int(r.Reason);
    w.Int(static_cast<std::uint8_t>(r.IsDirectory));
    w.Int(r.Frn);
    w.Int(r.ParentFrn);
    w.Name(r.Name);
  }
  w.Int(static_cast<std::uint32_t>(Folders.size()));
  for (const auto& f : Folders) {
    w.Int(f.Frn);
    w.Int(f.ParentFrn);
    w.Int(f.MtimeNs);
    w.Int(f.CtimeNs);
    w.Name(f.Name);
    w.Int(static_cast<std::uint32_t>(f.Children.size()));
    for (const auto& c : f.Children) {
      w.Name(c.Name);
      w.Int(c.Frn);
      w.Int(static_cast<std::uint8_t>(c.IsDirectory));
    }
  }
  // The checksum is computed before its own bytes are appended, so it covers everything from the
  // magic to the last child.
  w.Int(Crc(w.Out()));
  // Out() returns a reference, so without the move the whole buffer would be copied.
  return std::move(w.Out());
}

std::optional<LocalVolumeState> LocalVolumeState::Parse(std::string_view bytes, bool verify_checksum) {
  if (bytes.size() < sizeof kMagic + 4 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return std::nullopt;
  const std::string_view body = bytes.substr(0, bytes.size() - 4);
  // Skipping the comparison still cuts off the last four bytes and leaves the structural checks in
  // force.
  if (verify_checksum) {
    Reader tail(bytes.substr(bytes.size() - 4));
    std::uint32_t crc = 0;
    if (!tail.Int(crc) || crc != Crc(body)) return std::nullopt;
  }
  Reader r(body.substr(sizeof kMagic));
  LocalVolumeState s;
  std::uint32_t n = 0;
  if (!r.Int(s.JournalId) || !r.Int(s.NextUsn) || !r.Int(s.LowestValidUsn) || !r.Int(s.WrittenAtNs) ||
      !r.Int(s.Identity.FileSystemId) || !r.Int(s.Identity.Device) || !r.Int(s.Identity.RootInode))
    return std::nullopt;
  if (!r.Count(n, 16)) return std::nullopt;
  s.Gaps.resize(n);
  for (auto& g : s.Gaps) {
    if (!r.Int(g.From) || !r.Int(g.To)) return std::nullopt;
  }
  // The smallest record: three 8-byte numbers, a 4-byte reason, a 1-byte flag and a name of 2 + 1
  // bytes make 32.
  if (!r.Count(n, 32)) return std::nullopt;
  for (std::uint32_t i = 0; i < n; ++i) {
    VolumeJournalRecord rec;
    if (!r.Int(rec.Usn) || !r.Int(rec.Reason) || !r.Flag(rec.IsDirectory) || !r.Int(rec.Frn) ||
        !r.Int(rec.ParentFrn) || !r.Name(rec.Name))
      return std::nullopt;
    if (rec.Frn > kVolumeReferenceMask || rec.ParentFrn > kVolumeReferenceMask) return std::nullopt;
    s.Records.push_back(std::move(rec));
  }
  // The smallest folder: four 8-byte numbers, a name of 2 + 1 bytes and a 4-byte child count make
  // 39. A child takes at least 12: 3 for its name, 8 for the reference, 1 for the flag.
  if (!r.Count(n, 39)) return std::nullopt;
  s.Folders.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    auto& f = s.Folders[i];
    std::uint32_t children = 0;
    if (!r.Int(f.Frn) || !r.Int(f.ParentFrn) || !r.Int(f.MtimeNs) || !r.Int(f.CtimeNs) || !r.Name(f.Name, i == 0) ||
        !r.Count(children, 12))
      return std::nullopt;
    if (f.Frn > kVolumeReferenceMask || f.ParentFrn > kVolumeReferenceMask) return std::nullopt;
    f.Children.resize(children);
    for (auto& c : f.Children) {
      if (!r.Name(c.Name) || !r.Int(c.Frn) || !r.Flag(c.IsDirectory) || c.Frn > kVolumeReferenceMask)
        return std::nullopt;
    }
  }
  // Bytes left over mean the counts do not describe the whole body.
  if (r.Left() != 0 || !IsTree(s.Folders)) return std::nullopt;
  // A scratch journal, used only for Restore's verdict; gaps and records are passed as copies, so
  // `s` keeps its own.
  LocalVolumeJournal check(0, 0);
  if (!LocalVolumeJournal::Restore(s.JournalId, s.NextUsn, s.LowestValidUsn, s.Gaps, s.Records, check))
    return std::nullopt;
  return s;
}

std::optional<LocalVolumeState> LocalVolumeState::Load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened, a failed read and refused contents look the same to the caller:
  // no state.
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return Parse(bytes);
}

void LocalVolumeState::Save(const std::filesystem::path& file, std::string_view bytes) {
  // Written beside the target, so the rename stays within one directory and the old file remains
  // in place until then.
  const std::filesystem::path temporary = file.string() + ".tmp";
  {
    SequentialFileWriter out(temporary, SequentialFileWriter::Mode::Truncate);
    out.Write(bytes.data(), bytes.size());
    out.Close();
  }
  std::error_code ec;
  std::filesystem::rename(temporary, file, ec);
  if (ec) {
    // The error_code overload keeps a failed clean-up from throwing in place of the IoError below.
    std::filesystem::remove(temporary, ec);
    throw base::IoError("Volume state: cannot replace " + file.string());
  }
}

}  // namespace orv::platform
