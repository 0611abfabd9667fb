#pragma once
// The text registry files of a Wine prefix ("user.reg", "system.reg"), read: the keys, and their values as
// texts where they hold text. Wine writes one "[key\\path] time" line per key, then one line per value
// ("name"="text", @= for the default value, str(2):"…", hex(2):…, dword:…), strings with C-like escapes and
// \x escapes of UTF-16 units. Key and value names compare without regard to ASCII case, as the registry does.
// Anything that is not understood is skipped; reading never fails on the content.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::localfiles {

class WineRegistryFile {
 public:
  struct Value {
    bool IsText = false;  // a string, expandable string or string list; false for numbers and binary data
    std::string Text;     // UTF-8; "" when not text
  };

  // The keys and values of a file's text.
  static WineRegistryFile Parse(std::string_view text);
  // The file's keys; nothing when it cannot be read.
  static std::optional<WineRegistryFile> Load(const std::filesystem::path& file);

  // Wine's escapes decoded: \\ \" \a \b \e \f \n \r \t \v, \x with up to 4 hex digits (a UTF-16 unit), up to three
  // octal digits; other bytes read as UTF-8 (invalid ones become U+FFFD).
  static std::string DecodeString(std::string_view escaped);

  bool HasKey(std::string_view path) const;
  // The names of the key's direct sub-keys, as spelled in the file, in their (case-folded) order.
  std::vector<std::string> SubKeyNames(std::string_view path) const;
  // The key's value of that name ("" is the default value), or null.
  const Value* Find(std::string_view key, std::string_view name) const;

  std::size_t KeyCount() const { return keys_.size(); }

 private:
  struct Key {
    std::string Name;                    // the full path as spelled
    std::map<std::string, Value> Values;  // by folded name
  };
  static std::string Fold(std::string_view text);

  std::map<std::string, Key> keys_;  // by folded full path
};

}  // namespace orv::localfiles
