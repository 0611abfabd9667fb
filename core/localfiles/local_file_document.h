#pragma once
// The values of one document of the local files index, computed before anything reaches the index library:
// the index analyses nothing, every word is made here. The path is kept as the file system spells it (the
// identity, what searches return and folders match); typed words match its lower-cased form.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv::localfiles {

class ToratEmetNames;

struct LocalFileDocument {
  static constexpr std::int64_t kPathKeyFlag = std::int64_t{1} << 32;

  std::string Path;
  std::string PathLower;  // invariant lower case
  std::string VolumeKey;  // the volume whose walk found the path
  std::string Date;       // GetLastWriteUnixMs of the path
  std::int64_t DateValue = 0;
  std::vector<std::u16string> NameWords;    // distinct, in ordinal order
  std::vector<std::u16string> FolderWords;  // distinct; none for a file at the root
  std::vector<std::string> AliasTerms;      // Torat Emet titles, in their order
  // Bits 0-15: name words with repeats, 16-31: distinct name words (each capped at 65535), 32: kPathKeyFlag.
  std::int64_t NameShape = 0;
  std::string PathKey;  // the invariant upper case of PathLower: the sort key of folder searches
  std::string AddinName;         // lower-cased; "" for ordinary files
  std::string AddinNameDisplay;  // as given

  // The flag tells folder searches to read the stored path: an add-in, a path with upper-case letters, or one
  // whose key does not give back its lower-cased form.
  bool PathKeyFlag() const { return (NameShape & kPathKeyFlag) != 0; }

  // Reads the file's last-write time; never throws for a missing or unreadable file.
  static LocalFileDocument Make(std::string_view path, std::string_view volume_key, std::string_view addin_name,
                                const ToratEmetNames& names);
};

}  // namespace orv::localfiles
