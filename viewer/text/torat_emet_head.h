#pragma once
// The head of a Torat Emet book as the markup index stores it: its settings in order, the note lines cut out of
// its text, and where its body starts.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::viewer {

struct ToratEmetNote {
  std::int64_t Start = 0;  // offset of the note line
  std::int64_t End = 0;    // offset of the line after it
  std::string Text;
  bool operator==(const ToratEmetNote&) const = default;
};

struct ToratEmetHead {
  using Settings = std::vector<std::pair<std::string, std::string>>;

  std::shared_ptr<const Settings> KeyValues = std::make_shared<const Settings>();  // shared, never copied
  std::vector<ToratEmetNote> Notes;
  std::int64_t BodyStart = 0;

  // The value of the first setting whose key equals `key` ignoring ASCII case.
  std::optional<std::string> Get(std::string_view key) const;
  std::optional<std::string> BookName() const;      // ForcedBookName, trimmed, not blank
  std::optional<std::string> Source() const;        // TextSource
  std::optional<std::string> Author() const;        // RavMechaber, else Mehaber
  std::optional<std::string> SpecialTitle() const;  // SpecialTitle
  bool IsNewLinesAsIs() const;                      // PutNewLinesAsIs (or PutNewlinesAsIs) is "1"
  // The value as an unsigned decimal that fits int32, else the default.
  std::int32_t Number(std::string_view key, std::int32_t default_value) const;

  bool operator==(const ToratEmetHead& other) const {
    return *KeyValues == *other.KeyValues && Notes == other.Notes && BodyStart == other.BodyStart;
  }
};

}  // namespace orv::viewer
