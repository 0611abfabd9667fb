#pragma once
// The per-user settings tree that stands in for the registry hive: a root folder (normally
// $XDG_CONFIG_HOME/orvanel/registry), a folder per key named by its path components, and in each key
// folder a values.json of {"Name": {"type": "sz"|"expand_sz"|"dword"|"qword"|"binary", "data": ...}}.
// Front ends write the same files, so the format is a contract (docs/library.md).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orv::platform {

enum class SettingType { Sz, ExpandSz, Dword, Qword, Binary };

// One named value of a key. Texts for sz/expand_sz, numbers for dword/qword, bytes for binary.
struct SettingValue {
  SettingType Type = SettingType::Sz;
  std::variant<std::string, std::uint64_t, std::vector<std::uint8_t>> Data;

  static SettingValue String(std::string text) { return {SettingType::Sz, std::move(text)}; }
  bool IsString() const { return Type == SettingType::Sz || Type == SettingType::ExpandSz; }
  // The text of a sz or expand_sz value (an expand_sz keeps its unexpanded form), else nothing.
  std::optional<std::string> Text() const;
};

class SettingsTree {
 public:
  explicit SettingsTree(std::filesystem::path root) : root_(std::move(root)) {}

  // The current user's tree: $XDG_CONFIG_HOME/orvanel/registry (see KnownFolders::RoamingAppData).
  static SettingsTree ForCurrentUser();

  const std::filesystem::path& Root() const { return root_; }

  // key: components separated by '\' or '/', e.g. "Software\VB and VBA Program Settings\Orvanel\Database".
  // A missing key, value, file or a malformed file (or an unusable key path) reads as nothing; never throws.
  std::optional<SettingValue> Read(std::string_view key, std::string_view name) const;
  // Creates the key's folders and replaces or adds the value: the whole values.json is written to a
  // temporary file in the key folder and renamed into place, under an advisory lock on the key so that
  // concurrent writers of other values of the same key keep theirs. Throws on a bad key path or an I/O
  // failure ("Settings: ...").
  void Write(std::string_view key, std::string_view name, const SettingValue& value) const;
  // The key's folder; throws ("Settings: ...") when a component is empty, "." or "..".
  std::filesystem::path KeyFolder(std::string_view key) const;

 private:
  std::filesystem::path root_;
};

}  // namespace orv::platform
