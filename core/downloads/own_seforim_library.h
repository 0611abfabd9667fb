#pragma once
// The library the program installs itself ("seforim.db" in the own library folder), as front ends show it: its
// size, whether it is the database in use, and the user's choice to keep another library instead.
#include <cstdint>

#include "schema/download_records.h"

namespace orv::downloads {

struct OwnSeforimLibrary {
  // Clears a decline while the own library is in use (the decline ends once it is used), then describes it.
  static schema::OwnSeforimLibraryInfo Describe();
  // Stores the user's choice to keep another library ("OwnLibrary\KeepChosen" = "1").
  static void Decline();
  static bool Declined();
  // Deletes every file directly in the own folder (subfolders and the folder stay). False, with nothing
  // deleted, while it is in use; false when a file could not be deleted (the others are); true without a folder.
  static bool TryDelete();
  // The database the service uses is the own one: both real paths (links resolved) are equal byte for byte.
  static bool IsInUse();
  // The lengths of all files directly in the own folder; a file that cannot be read adds nothing.
  static std::int64_t SizeOnDisk();
};

}  // namespace orv::downloads
