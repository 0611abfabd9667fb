/*
 * Keeps typed settings as JSON text on disk. Read and Write both turn the key into a folder with
 * KeyFolder and parse that folder's file with LoadValues, while FromJson and ToJson convert single
 * entries. Write creates the folder first, because the lock file lives in it, and then holds
 * KeyLock across load, change and rename. Read takes no lock: the rename swaps the file whole, so
 * a reader gets either the old content or the new.
 */
#include "platform/settings_tree.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/known_folders.h"

namespace orv::platform {
namespace {

using nlohmann::json;

constexpr const char* kValuesFile = "values.json";
// The lock needs a file of its own. Each write replaces values.json by rename, so a lock taken on
// that file would stay with the old, unlinked one.
constexpr const char* kLockFile = ".values.lock";

const char* TypeName(SettingType t) {
  switch (t) {
    case SettingType::Sz: return "sz";
    case SettingType::ExpandSz: return "expand_sz";
    case SettingType::Dword: return "dword";
    case SettingType::Qword: return "qword";
    case SettingType::Binary: return "binary";
  }
  return "sz";
}

std::optional<SettingType> ParseType(const std::string& s) {
  if (s == "sz") return SettingType::Sz;
  if (s == "expand_sz") return SettingType::ExpandSz;
  if (s == "dword") return SettingType::Dword;
  if (s == "qword") return SettingType::Qword;
  if (s == "binary") return SettingType::Binary;
  return std::nullopt;
}

// The parsed values.json of a key folder; an object, or nothing when missing or malformed.
std::optional<json> LoadValues(const std::filesystem::path& folder) {
  std::ifstream in(folder / kValuesFile, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  // With exceptions off, a syntax error or an empty file gives a discarded value, which the next
  // check turns into nothing.
  json doc = json::parse(buffer.str(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  return doc;
}

// Strict on purpose: an unknown type name, or data whose JSON kind does not fit the type, makes
// the entry read as nothing rather than as a converted value.
std::optional<SettingValue> FromJson(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto t = entry.find("type");
  auto d = entry.find("data");
  if (t == entry.end() || d == entry.end() || !t->is_string()) return std::nullopt;
  auto type = ParseType(t->get<std::string>());
  if (!type) return std::nullopt;
  SettingValue v;
  v.Type = *type;
  switch (*type) {
    case SettingType::Sz:
    case SettingType::ExpandSz:
      if (!d->is_string()) return std::nullopt;
      v.Data = d->get<std::string>();
      return v;
    case SettingType::Dword:
      // The parser marks only non-negative integers as unsigned, so -1 and 7.0 are refused.
      // 4294967295 passes the range check and 4294967296 does not.
      if (!d->is_number_unsigned() || d->get<std::uint64_t>() > 0xFFFFFFFFull) return std::nullopt;
      v.Data = d->get<std::uint64_t>();
      return v;
    case SettingType::Qword:
      if (!d->is_number_unsigned()) return std::nullopt;
      v.Data = d->get<std::uint64_t>();
      return v;
    case SettingType::Binary: {
      if (!d->is_array()) return std::nullopt;
      std::vector<std::uint8_t> bytes;
      for (const auto& b : *d) {
        if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
      }
      v.Data = std::move(bytes);
      return v;
    }
  }
  return std::nullopt;
}

// The shape of "data" follows what the variant holds, not Type. Callers must keep the two in step,
// because FromJson refuses an entry where they disagree.
json ToJson(const SettingValue& v) {
  json entry;
  entry["type"] = TypeName(v.Type);
  if (const auto* s = std::get_if<std::string>(&v.Data)) {
    entry["data"] = *s;
  } else if (const auto* n = std::get_if<std::uint64_t>(&v.Data)) {
    entry["data"] = *n;
  } else {
    entry["data"] = std::get<std::vector<std::uint8_t>>(v.Data);
  }
  return entry;
}

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error("Settings: " + what); }

// Holds an exclusive advisory lock on the key's lock file for the length of one read-modify-write.
class KeyLock {
 public:
  explicit KeyLock(const std::filesystem::path& folder) {
    // Close-on-exec matters because a flock lasts as long as a descriptor for the same open file
    // does; a program started meanwhile would otherwise inherit it and keep the lock.
    fd_ = open((folder / kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) Fail("cannot open the lock of " + folder.string() + ": " + std::strerror(errno));
    // Blocks until the other holder is done. A signal can interrupt the wait, which is no failure,
    // so it is tried again.
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) Fail("cannot lock " + folder.string() + ": " + std::strerror(errno));
    }
  }
  // Closing releases the lock. The lock file stays, since deleting it could leave two writers
  // holding locks on different files.
  ~KeyLock() { close(fd_); }
  KeyLock(const KeyLock&) = delete;
  KeyLock& operator=(const KeyLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

std::optional<std::string> SettingValue::Text() const {
  if (!IsString()) return std::nullopt;
  if (const auto* s = std::get_if<std::string>(&Data)) return *s;
  return std::nullopt;
}

SettingsTree SettingsTree::ForCurrentUser() {
  return SettingsTree(KnownFolders::RoamingAppData() / "orvanel" / "registry");
}

// Splits at either separator and appends one part at a time: "A\B/C" gives root/A/B/C.
std::filesystem::path SettingsTree::KeyFolder(std::string_view key) const {
  std::filesystem::path folder = root_;
  std::size_t start = 0;
  bool any = false;
  // The <= lets an empty last part be seen. For "A/" the second pass starts at 2, equal to the
  // size, finds an empty part and fails; an empty key fails the same way on the first pass.
  while (start <= key.size()) {
    std::size_t end = key.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = key.size();
    const std::string_view part = key.substr(start, end - start);
    // Components come from the program's own key names; anything that could leave the root is refused.
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) {
      Fail("unusable key path '" + std::string(key) + "'");
    }
    folder /= std::string(part);
    any = true;
    start = end + 1;
  }
  if (!any) Fail("empty key path");
  return folder;
}

std::optional<SettingValue> SettingsTree::Read(std::string_view key, std::string_view name) const {
  try {
    auto doc = LoadValues(KeyFolder(key));
    if (!doc) return std::nullopt;
    auto it = doc->find(std::string(name));
    if (it == doc->end()) return std::nullopt;
    return FromJson(*it);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void SettingsTree::Write(std::string_view key, std::string_view name, const SettingValue& value) const {
  const auto folder = KeyFolder(key);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) Fail("cannot create " + folder.string() + ": " + ec.message());

  KeyLock lock(folder);
  // Starting from the parsed document keeps the other entries as they are, even those FromJson
  // would refuse.
  json doc = LoadValues(folder).value_or(json::object());
  doc[std::string(name)] = ToJson(value);
  // Text that is not valid UTF-8 gets replacement characters here instead of making dump throw.
  const std::string text = doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";

  std::random_device rd;
  // The temporary file sits beside its target so that the rename stays within one file system and
  // can replace the file in one step.
  const auto temp = folder / (std::string(".values.json.") + std::to_string(rd()) + ".tmp");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    // Pushes buffered bytes out now, so that a failed write shows in the stream state before the
    // rename.
    out.flush();
    if (!out) {
      std::filesystem::remove(temp, ec);
      Fail("cannot write " + temp.string());
    }
  }
  std::filesystem::rename(temp, folder / kValuesFile, ec);
  if (ec) {
    // A second error code keeps the rename's reason in ec for the message below.
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    Fail("cannot replace " + (folder / kValuesFile).string() + ": " + ec.message());
  }
}

}  // namespace orv::platform
