/*
 * Checks the argument vectors for the folder dialog, then the search for a program, with shell
 * stubs in temporary folders in place of the real dialogs. No dialog opens: the single Pick call
 * searches a folder that does not exist and throws before it has a program to run.
 */
#include "platform/file_picker.h"

#include <fstream>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace orv::platform {
namespace {

namespace fs = std::filesystem;

TEST(FilePicker, FolderCommandLinesAndTheProgramFound) {
  EXPECT_EQ(NativeFolderPicker::CommandFor("/usr/bin/zenity", "בחר תיקייה"),
            (std::vector<std::string>{"/usr/bin/zenity", "--file-selection", "--directory", "--title=בחר תיקייה"}));
  EXPECT_EQ(NativeFolderPicker::CommandFor("/usr/bin/kdialog", "T"),
            (std::vector<std::string>{"/usr/bin/kdialog", "--title", "T", "--getexistingdirectory"}));

  testing::TempDir dir;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  const std::string path = (dir / "a").string() + ":" + (dir / "b").string();
  // The stub needs the owner's execute permission to be found; its content is not run here.
  auto program = [](const fs::path& p) {
    std::ofstream(p) << "#!/bin/sh\n";
    fs::permissions(p, fs::perms::owner_all);
  };
  EXPECT_EQ(NativeFolderPicker(path).FindProgram(), std::nullopt);
  program(dir / "a" / "kdialog");
  EXPECT_EQ(NativeFolderPicker(path).FindProgram(), (dir / "a" / "kdialog").string());
  // zenity comes first wherever it is in the path; a file that may not be run is no program.
  program(dir / "b" / "zenity");
  EXPECT_EQ(NativeFilePicker(path).FindProgram(), (dir / "b" / "zenity").string());
  // Without the execute permission zenity loses its precedence, and the search falls back to
  // kdialog.
  fs::permissions(dir / "b" / "zenity", fs::perms::owner_read);
  EXPECT_EQ(NativeFilePicker(path).FindProgram(), (dir / "a" / "kdialog").string());
  EXPECT_THROW(NativeFolderPicker((dir / "none").string()).Pick("T"), NoFolderPickerAvailable);
}

}  // namespace
}  // namespace orv::platform
