/*
 * Builds names for output files and a directory to hold them. The text functions keep no state and
 * return new strings, so they can be chained. The folder function touches the disk and ends in
 * either a checked path or an exception.
 */
#include "word/word_file_names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "base/env.h"
#include "base/errors.h"
#include "base/utf.h"
#include "platform/runtime_folder.h"

namespace orv::word {

std::string NewGuidHex() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device random;
  std::string out;
  for (int i = 0; i < 4; ++i) {
    std::uint32_t word = random();
    // Digits come from the low end of each word: 0x1234abcd is appended as dcba4321.
    for (int j = 0; j < 8; ++j, word >>= 4) out.push_back(kHex[word & 15]);
  }
  return out;
}

std::string ReplaceForbiddenFileNameCharacters(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    // Without the cast, UTF-8 bytes from 0x80 up could be negative and pass for control
    // characters.
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || std::string_view("\"<>|:*?\\/").find(c) != std::string_view::npos) c = '_';
  }
  return out;
}

std::string CutToUtf16Units(std::string_view text, std::size_t units) {
  std::u16string wide = base::Utf8ToUtf16(text);
  if (wide.size() <= units) return std::string(text);
  std::size_t n = units;
  // With units 2, "a" plus an emoji is three units; the cut leaves a lone high surrogate, so only
  // "a" remains.
  if (n > 0 && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF) --n;
  wide.resize(n);
  return base::Utf16ToUtf8(wide);
}

std::filesystem::path PrivateUserFolder(const std::string& name) {
  // Under the user's runtime folder, which no other user can make first: never a name in the shared temporary
  // folder, which anyone could take before this user does.
  const auto runtime = platform::UserRuntimeFolder();
  if (!runtime) {
    throw base::AccessDeniedError("Word: no private folder of this user for " + name +
                                  " (neither $XDG_RUNTIME_DIR nor the cache folder is one)");
  }
  const std::filesystem::path folder = *runtime / name;
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw base::IoError("Word: cannot create " + folder.string());
  }
  struct stat st {};
  // lstat does not follow links, so a symbolic link is refused even when it leads to the user's
  // own directory.
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    throw base::AccessDeniedError("Word: " + folder.string() + " is not a private folder of this user");
  }
  if ((st.st_mode & 077) != 0) chmod(folder.c_str(), 0700);
  return folder;
}

}  // namespace orv::word
