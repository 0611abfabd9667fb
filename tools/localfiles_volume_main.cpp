// localfiles-volume: the volume layer of the local files index as a user's machine sees it.
//   localfiles-volume list          the configured volumes, each with its file system and road (journal or walk)
//   localfiles-volume enum FOLDER   the indexable paths of the enumeration of FOLDER as a journal volume, sorted;
//                                   with --walk, those of the directory walk instead (the two sets are the same)
//   localfiles-volume watch FOLDER  the change records of FOLDER as a journal volume, until interrupted
// Nothing is kept across runs: the volume's state lives in a temporary folder removed at the end.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/localfiles/local_file_index_directory_crawler.h"
#include "core/localfiles/local_file_index_mft_crawler.h"
#include "core/localfiles/local_file_index_usn_journal.h"
#include "core/localfiles/local_file_volumes.h"
#include "platform/directory_local_volume.h"
#include "tools/tool_usage.h"

namespace {

namespace fs = std::filesystem;
using namespace orv;
using localfiles::ChangeKind;
using localfiles::LocalFileIndexMftCrawler;
using localfiles::LocalFileIndexUsnJournal;

const char* RoadName(platform::VolumeRoad road) {
  switch (road) {
    case platform::VolumeRoad::Journal: return "journal";
    case platform::VolumeRoad::Walk: return "walk";
    default: return "auto";
  }
}

const char* KindName(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::Created: return "Created";
    case ChangeKind::Deleted: return "Deleted";
    case ChangeKind::RenameOld: return "RenameOld";
    case ChangeKind::RenameNew: return "RenameNew";
  }
  return "?";
}

// A private state folder for the run.
class StateFolder {
 public:
  StateFolder() {
    std::string pattern = (fs::temp_directory_path() / "localfiles-volume-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
  }
  ~StateFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

int List() {
  for (const auto& v : localfiles::LocalFileVolumes::Configured()) {
    const auto choice = platform::DirectoryLocalVolumeLayer::ChooseRoad(v.Root, v.Road);
    std::cout << v.Root << '\t' << choice.FileSystem << '\t' << (choice.Journal ? "journal" : "walk");
    if (v.Road != platform::VolumeRoad::Auto) std::cout << " (chosen: " << RoadName(v.Road) << ")";
    std::cout << '\n';
  }
  return 0;
}

localfiles::LocalFileVolume JournalVolume(const std::string& folder) {
  localfiles::LocalFileVolume v = localfiles::LocalFileVolumes::Make(fs::absolute(folder).lexically_normal().string());
  v.Road = platform::VolumeRoad::Journal;
  return v;
}

int Enum(const std::string& folder, bool walk) {
  const auto volume = JournalVolume(folder);
  std::vector<std::string> paths;
  if (walk) {
    paths = localfiles::LocalFileIndexDirectoryCrawler::EnumeratePathsWithFallback(nullptr, volume, {volume}, {}, {},
                                                                                 {});
  } else {
    StateFolder state;
    platform::DirectoryLocalVolumeLayer layer(state.Path(), LocalFileIndexMftCrawler::VolumeRules());
    paths = LocalFileIndexMftCrawler::EnumeratePaths(layer, LocalFileIndexMftCrawler::SpecOf(volume, {volume}), {},
                                                     {});
  }
  std::sort(paths.begin(), paths.end());
  for (const auto& p : paths) std::cout << p << '\n';
  return 0;
}

int Watch(const std::string& folder) {
  // SIGINT and SIGTERM end the watch through the stop token, so that the volume closes in order.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::stop_source stop;
  std::thread waiter([&] {
    int signal = 0;
    sigwait(&signals, &signal);
    stop.request_stop();
  });

  const auto volume = JournalVolume(folder);
  StateFolder state;
  int status = 0;
  {
    platform::DirectoryLocalVolumeLayer layer(state.Path(), LocalFileIndexMftCrawler::VolumeRules());
    const auto spec = LocalFileIndexMftCrawler::SpecOf(volume, {volume});
    try {
      localfiles::UsnCursor cursor = LocalFileIndexUsnJournal::GetCurrentCursor(layer, spec);
      std::cerr << "watching " << volume.Root << " (journal " << cursor.JournalId << ", next USN " << cursor.NextUsn
                << "); Ctrl-C ends\n";
      while (!stop.stop_requested()) {
        if (!LocalFileIndexUsnJournal::WaitForChanges(layer, spec, cursor, stop.get_token())) {
          if (stop.stop_requested()) break;
          std::cerr << "the journal lost the position (or was replaced); starting again from its end\n";
          cursor = LocalFileIndexUsnJournal::GetCurrentCursor(layer, spec);
          continue;
        }
        const auto changes = LocalFileIndexUsnJournal::ReadChanges(layer, spec, cursor);
        if (!changes.Valid) continue;  // the next wait says what happened
        for (const auto& r : changes.Records) {
          std::cout << KindName(r.Kind) << '\t' << (r.IsDirectory ? "folder" : "file") << '\t' << r.Name << "\tfrn "
                    << r.Frn << "\tparent " << r.ParentFrn << '\n';
        }
        std::cout.flush();
        cursor = changes.Next;
      }
    } catch (const std::exception& e) {
      std::cerr << "localfiles-volume: " << e.what() << '\n';
      status = 1;
    }
  }
  if (!stop.stop_requested()) ::kill(::getpid(), SIGTERM);  // ends the signal thread
  waiter.join();
  return status;
}

}  // namespace

constexpr const char* kUsage = "usage: localfiles-volume list | enum FOLDER [--walk] | watch FOLDER\n";

int main(int argc, char** argv) {
  if (orv::tools::HelpAsked(argc, argv)) return orv::tools::Help(kUsage);
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 1 && args[0] == "list") return List();
    if (args.size() == 2 && args[0] == "enum") return Enum(args[1], false);
    if (args.size() == 3 && args[0] == "enum" && args[2] == "--walk") return Enum(args[1], true);
    if (args.size() == 2 && args[0] == "watch") return Watch(args[1]);
  } catch (const std::exception& e) {
    std::cerr << "localfiles-volume: " << (args.size() > 1 ? args[1] + ": " : std::string()) << e.what() << '\n';
    return 1;
  }
  return orv::tools::UsageError(kUsage);
}
