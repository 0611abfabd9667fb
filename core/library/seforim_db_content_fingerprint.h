#pragma once
// The stamp of a seforim database's identity and content that each derived index stores beside its
// format tag: [prefix "|"] "c1|" lower-cased path "|" content [release]. A fresh stamp that differs
// from the stored one means the index must be rebuilt; DescribeChange words the reason.
#include <optional>
#include <string>

namespace orv::library {

struct SeforimDbContentFingerprint {
  // A missing file gives the "missing" content. Throws SeforimDbUnreadableException when the file
  // exists but cannot be read.
  static std::string Compute(const std::string& db_path, const std::string& prefix);
  // The rebuild reason, or nothing when the stamps are equal ignoring case.
  static std::optional<std::string> DescribeChange(const std::optional<std::string>& stored,
                                                   const std::string& current);
  // A stamp written before the "c1" format.
  static bool IsLegacy(const std::optional<std::string>& stamp);
  // Culture-independent lower case (used for paths in stamps and case-blind comparisons).
  static std::string LowerInvariant(const std::string& text);
};

}  // namespace orv::library
