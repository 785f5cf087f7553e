// A watch over a few files by inotify on a thread of its own. Each file is watched through its
// folder, so that writing, replacing, renaming and removing it are all seen; a folder that is
// not there yet is watched through the nearest one above it that is, and watched itself once
// made.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/login/login.hpp"

namespace wexa_platform {

class FileWatch final : public wexa_core::login::Watch {
 public:
  // What to watch, asked again whenever a watched folder is made, removed or renamed.
  struct Paths {
    std::vector<std::filesystem::path> files;
    // Folders in which a subfolder with a name ending in one of these is made or removed
    // (and so the files list changes).
    std::vector<std::filesystem::path> parents;
    std::vector<std::string> suffixes;
  };
  // Arms the watch before it returns; changed runs on the watch's thread. Without inotify
  // there is no watch (ok() is false).
  FileWatch(std::function<Paths()> paths, std::function<void()> changed);
  ~FileWatch() override;
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;
  bool ok() const { return fd_ >= 0 && stop_ >= 0; }

 private:
  struct Folder {
    std::set<std::string> names;  // files in it that matter
    std::set<std::string> below;  // folders in it on the way to a watched folder
    bool parent = false;          // subfolders with one of the suffixes matter
  };
  void arm();
  void run();
  std::function<Paths()> paths_;
  std::function<void()> changed_;
  std::vector<std::string> suffixes_;
  int fd_ = -1;
  int stop_ = -1;
  std::map<int, Folder> folders_;  // by watch descriptor
  std::thread thread_;
};

}  // namespace wexa_platform
