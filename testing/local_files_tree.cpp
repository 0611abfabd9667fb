/*
 * Builds a folder tree on disk below one root, with ordinary files, symbolic links and folders of
 * mode 000. The Add methods create missing parents themselves, so they can be called in any order.
 * Folders that were made unreadable are remembered in unreadable_ until the destructor opens them
 * again. AddStandardTree writes the fixed tree from the two path lists, then adds by hand the
 * entries that need links, permissions or particular contents.
 */
#include "testing/local_files_tree.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace orv::testing {

namespace fs = std::filesystem;

// The body uses root_, since root has already been moved from. A root that already exists is kept
// with its contents.
LocalFilesTree::LocalFilesTree(fs::path root) : root_(std::move(root)) { fs::create_directories(root_); }

// A folder of mode 000 that holds a file cannot be listed, so it could not be emptied and removed.
LocalFilesTree::~LocalFilesTree() {
  for (const auto& folder : unreadable_) ::chmod(folder.c_str(), 0700);
}

// The path must not begin with "/": joining an absolute path would replace the root instead of
// extending it.
std::string LocalFilesTree::PathOf(std::string_view relative) const { return (root_ / relative).string(); }

std::string LocalFilesTree::AddFile(std::string_view relative, std::string_view content) {
  const fs::path path = root_ / relative;
  fs::create_directories(path.parent_path());
  // Truncating makes a second call for the same path replace the content.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // A failed open also leaves the stream in a failed state, so this one check covers it.
  if (!out) throw std::runtime_error("LocalFilesTree: cannot write " + path.string());
  return path.string();
}

std::string LocalFilesTree::AddFile(std::string_view relative, std::chrono::system_clock::time_point modified) {
  const std::string path = AddFile(relative);
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(modified.time_since_epoch()).count();
  // The pair is access time, then modification time; both get the same value. 1,500,000 µs becomes
  // 1 s and 500,000 µs.
  const timeval times[2] = {{us / 1'000'000, us % 1'000'000}, {us / 1'000'000, us % 1'000'000}};
  if (::utimes(path.c_str(), times) != 0) throw std::runtime_error("LocalFilesTree: cannot set the time of " + path);
  return path;
}

std::string LocalFilesTree::AddFolder(std::string_view relative) {
  fs::create_directories(root_ / relative);
  return PathOf(relative);
}

void LocalFilesTree::AddLink(std::string_view relative, std::string_view target) {
  const fs::path link = root_ / relative;
  fs::create_directories(link.parent_path());
  // Throws when something already stands at the link's path, so AddStandardTree can run only once
  // per root.
  fs::create_symlink(fs::path(target), link);
}

std::string LocalFilesTree::AddUnreadableFolder(std::string_view relative) {
  // The file has to go in first: once the mode is 0, an ordinary user can create nothing in the
  // folder.
  AddFile(std::string(relative) + "/secret.pdf");
  const fs::path folder = root_ / relative;
  ::chmod(folder.c_str(), 0);
  unreadable_.push_back(folder);
  return folder.string();
}

// Mode bits do not stop the superuser from listing a folder, so tests that expect a refusal must
// ask this first.
bool LocalFilesTree::UnreadableIsEnforced() { return ::geteuid() != 0; }

const std::vector<std::string>& LocalFilesTree::StandardIndexed() {
  // Paths under "zodizar/" are listed here but written by AddStandardTree with their own contents;
  // a new one needs its own AddFile call there.
  static const std::vector<std::string> kIndexed = {
      "Docs/Report.PDF",
      "Docs/notes.txt",
      "Docs/Letter.DocX",
      "Docs/page.Html",
      "Docs/old/a.rtf",
      "Docs/older/x.pdf",
      "Temp.pdf",
      "node_modules.txt",
      "ספרים/בראשית רבה.pdf",
      "ספרים/שולחן_ערוך-אורח_חיים.docx",
      "back\\slash/a\\b.txt",
      "loop/inside.odt",
      "ToratEmetInstall/Books/001_tora/01_bereshit/a01_genesis.txt",
      "ToratEmetInstall/Books/001_tora/01_bereshit/x.txt",
      "ToratEmetInstall/Books/000_accesories/0012_daily.txt",
      "zodizar/plugins/calendar/app/index.html",
      "zodizar/plugins/notes/main.html",
      "zodizar/plugins/nameless/index.html",
      "zodizar/plugins/hostile/index.html",
  };
  return kIndexed;
}

const std::vector<std::string>& LocalFilesTree::StandardLeftOut() {
  // The byte FF never occurs in UTF-8. Each hex escape ends at the "n" of "name"; a hex digit
  // there would be read as part of it.
  static const std::vector<std::string> kLeftOut = {
      "Docs/image.png",         "Docs/archive.pdf.bak",       "Docs/README",
      "Docs/NODE_MODULES/x.pdf", "Docs/temp/y.pdf",           "Docs/.Git/z.txt",
      "proj/.cache/c.pdf",      "proj/Trash/t.pdf",           ".Trash-1000/u.pdf",
      "proj/lost+found/l.txt",  "Docs/bad\xFFname.pdf",       "Docs/odd\xEF\xBF\xBEname.pdf",
  };
  return kLeftOut;
}

void LocalFilesTree::AddStandardTree() {
  for (const auto& relative : StandardIndexed()) {
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    if (relative.rfind("zodizar/", 0) != 0) AddFile(relative);
  }
  for (const auto& relative : StandardLeftOut()) AddFile(relative);
  // A link to the folder that holds it: a walk that followed links would never end.
  AddLink("loop/again", "..");
  // Resolved from loop/, this leads to Docs/notes.txt, which is listed under its own path.
  AddLink("loop/notes-link.txt", "../Docs/notes.txt");
  AddUnreadableFolder("locked");
  // Add-ins: a good one with an entry point, one with "main", one without a name, and one whose entry leaves
  // its folder.
  AddFile("zodizar/plugins/calendar/manifest.json", R"({"name": "לוח שנה", "entrypoint": "/app/index.html"})");
  AddFile("zodizar/plugins/calendar/app/index.html", "<html></html>");
  AddFile("zodizar/plugins/notes/manifest.json", R"({"name": "Notes \"plus\"", "main": "main.html"})");
  AddFile("zodizar/plugins/notes/main.html", "<html></html>");
  AddFile("zodizar/plugins/nameless/manifest.json", R"({"entrypoint": "index.html"})");
  AddFile("zodizar/plugins/nameless/index.html", "<html></html>");
  // Three steps up from zodizar/plugins/hostile reach the root, so the entry names a file that
  // does exist.
  AddFile("zodizar/plugins/hostile/manifest.json", R"({"name": "Hostile", "entrypoint": "../../../Docs/notes.txt"})");
  AddFile("zodizar/plugins/hostile/index.html", "<html></html>");
}

}  // namespace orv::testing
