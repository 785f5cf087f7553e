// The key-value store plug-in: the front end keeps its preferences in a JSON file of its
// own ("settings.json"). Files live directly in the application's data folder; a path with a
// folder in it, or one that names no plain file, is refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "app/shell/desktop.hpp"
#include "core/json/value.hpp"

namespace wexa_app::shell {

class Store {
 public:
  explicit Store(std::filesystem::path folder) : folder_(std::move(folder)) {}
  // "plugin:store|<command>" and "plugin:resources|close" with their JSON arguments.
  Answer handle(std::string_view command, const wexa_core::json::Value& args);

 private:
  struct File {
    std::filesystem::path path;
    wexa_core::json::Value data;  // an object
    wexa_core::json::Value defaults;
  };
  std::filesystem::path folder_;
  std::mutex mu_;
  std::map<std::uint64_t, File> files_;
  std::uint64_t next_ = 1;
};

// A plain file name that may live in the data folder: not empty, no "/" or NUL, not "." or "..".
bool plain_file_name(std::string_view name);

}  // namespace wexa_app::shell
