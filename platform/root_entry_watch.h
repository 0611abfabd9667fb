#pragma once
// The entry of a followed folder (a volume's root) in the folders above it, watched on an inotify instance that its
// owner reads. A folder's own watch tells when the folder itself is removed or moved (IN_DELETE_SELF,
// IN_MOVE_SELF), not when a folder above it moves, nor when a folder of that name appears again: while the root is
// there this watches the moves of every folder above it, and while it is missing what is made or moved into the
// nearest folder above it that exists. An event on one of these watches only means that the owner looks at the
// root's path again (Look) and compares it with the folder it follows.
#include <sys/inotify.h>
#include <sys/types.h>

#include <cstdint>

#include <optional>
#include <string>
#include <vector>

namespace orv::platform {

class RootEntryWatch {
 public:
  // What a path names when it is a folder (not followed through a link at its last part).
  struct Identity {
    dev_t Device = 0;
    ino_t Inode = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
  };

  // `root` is absolute, without a trailing "/".
  explicit RootEntryWatch(std::string root);
  RootEntryWatch(const RootEntryWatch&) = delete;
  RootEntryWatch& operator=(const RootEntryWatch&) = delete;

  // Replaces the watches this holds on the instance by those for a root that is there (`present`) or missing.
  // False when nothing above a missing root could be watched (the watch limit, or no folder above it exists).
  bool Arm(int inotify_fd, bool present);
  // Removes the watches; the instance's owner calls it before it forgets the instance's watches.
  void Disarm(int inotify_fd);
  // Forgets the watches without removing them (the instance they were on is gone).
  void Forget() { watches_.clear(); }
  // One of this object's watches.
  bool Owns(int wd) const;
  // An event of one of its watches after which the root's path is to be looked at again: a folder above it moved
  // or removed, or the next folder on the way to a missing root arrived.
  bool Concerns(int wd, std::uint32_t mask, const std::string& name) const;

  // The folder at the root's path now, or nothing.
  std::optional<Identity> Look() const;
  static std::optional<Identity> LookAt(const std::string& path);

  // Watch bits a followed root's own watch needs besides its owner's.
  static constexpr std::uint32_t kSelfMask = IN_DELETE_SELF | IN_MOVE_SELF;

 private:
  struct Watch {
    int Wd = -1;
    std::string Next;  // for the nearest folder above a missing root: the name that arrives on the way to it
  };
  std::string root_;
  std::vector<Watch> watches_;
};

}  // namespace orv::platform
