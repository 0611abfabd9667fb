// The state file of a directory-backed volume: what is written reads back the same, and a file damaged in any
// way (cut short anywhere, a byte changed, or a table that is not one tree) reads as no state.
#include "platform/local_volume_state.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace orv::platform {
namespace {

// A state that Parse accepts, so that a test can spoil one thing at a time. The positions near
// 1099511627800 lie above 2^40 and would be cut short in a 32-bit field. The gap runs from 22,
// right after the record at 21, to 1099511627798, where the next record stands, and folder 11 has
// the same name in its own row and in the root's child list.
LocalVolumeState Sample() {
  LocalVolumeState s;
  s.JournalId = 0x1122334455667788ull;
  s.NextUsn = 1099511627800;
  s.LowestValidUsn = 20;
  s.Gaps = {{22, 1099511627798}};
  s.Records = {{20, kVolumeReasonCreate, false, "a.pdf", 30, 10},
               {21, kVolumeReasonRenameOld, true, "sub", 11, 10},
               {1099511627798, kVolumeReasonRenameNew, true, "moved", 11, 10}};
  s.Identity = {77, 2049, 10};
  s.WrittenAtNs = 1'700'000'000'000'000'000;
  s.Folders = {{10, 10, ".", 5, 6, {{"a.pdf", 30, false}, {"moved", 11, true}}},
               {11, 10, "moved", 7, 8, {{"עברית.docx", 31, false}}}};
  return s;
}

TEST(LocalVolumeState, WhatIsWrittenReadsBackAndDamageReadsAsNone) {
  const LocalVolumeState state = Sample();
  const std::string bytes = state.Serialize();
  const auto back = LocalVolumeState::Parse(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, state);
  // Tries each proper prefix, from no bytes at all to one byte short of the whole.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(LocalVolumeState::Parse(bytes.substr(0, n))) << "cut at " << n;
  }
  for (std::size_t at = 0; at < bytes.size(); at += 7) {
    std::string changed = bytes;
    // Flipping one bit changes the byte whatever it held.
    changed[at] = static_cast<char>(changed[at] ^ 0x20);
    EXPECT_FALSE(LocalVolumeState::Parse(changed)) << "byte " << at;
  }

  testing::TempDir dir;
  LocalVolumeState::Save(dir / "state.bin", bytes);
  EXPECT_EQ(LocalVolumeState::Load(dir / "state.bin"), state);
  EXPECT_FALSE(std::filesystem::exists(dir / "state.bin.tmp"));
  EXPECT_FALSE(LocalVolumeState::Load(dir / "missing.bin"));
}

TEST(LocalVolumeState, OnlyOneTreeOfFoldersWithPlainNamesIsAState) {
  struct Case {
    const char* what;
    std::function<void(LocalVolumeState&)> damage;
  };
  // The numbers are chosen against Sample: position 19 is one below its LowestValidUsn of 20, and
  // 99 is the number of no folder in its table.
  const Case cases[] = {
      {"root not first", [](LocalVolumeState& s) { std::swap(s.Folders[0], s.Folders[1]); }},
      {"a folder before its parent", [](LocalVolumeState& s) { s.Folders[1].ParentFrn = 99; }},
      {"a folder its parent does not list", [](LocalVolumeState& s) { s.Folders[0].Children.pop_back(); }},
      {"a listed folder that is missing", [](LocalVolumeState& s) { s.Folders.pop_back(); }},
      {"a name with a slash", [](LocalVolumeState& s) { s.Folders[1].Children[0].Name = "../x.pdf"; }},
      {"a name that is ..", [](LocalVolumeState& s) { s.Records[0].Name = ".."; }},
      {"a name twice in a folder", [](LocalVolumeState& s) { s.Folders[0].Children.push_back({"a.pdf", 32, false}); }},
      {"a record outside the journal", [](LocalVolumeState& s) { s.Records[0].Usn = 19; }},
      {"a reference beyond 48 bits", [](LocalVolumeState& s) { s.Records[0].Frn = std::uint64_t{1} << 50; }},
  };
  for (const auto& c : cases) {
    // A fresh sample for each case, so that damage does not add up.
    LocalVolumeState s = Sample();
    c.damage(s);
    // Serialize runs after the damage and writes a checksum that matches it, so the refusal has to
    // come from the checks on the structure.
    EXPECT_FALSE(LocalVolumeState::Parse(s.Serialize())) << c.what;
  }
}

}  // namespace
}  // namespace orv::platform
