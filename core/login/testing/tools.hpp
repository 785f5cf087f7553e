// Test helpers: stand-ins for system tools that record how they were called, and small
// file helpers to read their records.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/slowdown.hpp"

namespace wexa_core::login::fake {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spit(const std::filesystem::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// A stand-in for a system tool: appends one line per call to its log, each argument in
// brackets, and the process id of its caller to callers.log, then prints <dir>/<verb>.out and
// exits with <dir>/<verb>.status when those files exist; the verb is its first argument that
// does not begin with "-".
inline std::filesystem::path fake_tool(const std::filesystem::path& dir, const std::string& name) {
  auto path = dir / name;
  spit(path,
       "#!/bin/sh\n"
       "me=$(readlink -f \"$0\")\n"
       "d=$(dirname \"$me\")\n"
       "echo $PPID >> \"$d/callers.log\"\n"
       "{ printf '%s' \"$(basename \"$me\")\"; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo; } >> "
       "\"$d/calls.log\"\n"
       "for v in \"$@\"; do case \"$v\" in -*) ;; *) break ;; esac; done\n"
       "[ -f \"$d/$v.out\" ] && cat \"$d/$v.out\"\n"
       "[ -f \"$d/$v.err\" ] && cat \"$d/$v.err\" >&2\n"
       "[ -f \"$d/$v.status\" ] && exit $(cat \"$d/$v.status\")\n"
       "exit 0\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Waits until the log has at least n lines (tools started by a detached shell).
inline std::vector<std::string> wait_lines(const std::filesystem::path& log, std::size_t n) {
  std::vector<std::string> got;
  wexa_test::eventually([&] { return (got = lines(slurp(log))).size() >= n; }, std::chrono::seconds(60),
                        std::chrono::milliseconds(50));
  return got;
}

}  // namespace wexa_core::login::fake
