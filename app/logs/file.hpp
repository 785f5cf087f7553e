// The writer of the rotating log file "wexa.log" and its rotations "wexa.log.1" to ".9".
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#include "core/time/clock.hpp"

namespace wexa_app::logs {

class RotatingFile {
 public:
  static constexpr std::uint64_t kMaxBytes = 10485760;  // 10 MiB per file
  static constexpr unsigned kKeep = 10;                 // "wexa.log" and nine rotations
  // After a failed open the file is tried again at most this often.
  static constexpr std::chrono::milliseconds kReopenEvery{1000};

  // The retries go by the clock's uptime (the system's clock when none is given).
  explicit RotatingFile(std::filesystem::path dir, std::uint64_t max_bytes = kMaxBytes,
                        std::chrono::milliseconds reopen_every = kReopenEvery,
                        std::shared_ptr<wexa_core::time::Clock> clock = nullptr);
  ~RotatingFile();
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  // Opens (or reopens) "wexa.log" for appending, created 0600. On failure the writer keeps
  // its current state.
  std::error_code open();
  // Appends text and a line feed, rotating first when the line would take the file past
  // max_bytes (a line into an empty file is never rotated away). While no file is open the
  // line is dropped and the open is retried, at most once per reopen_every; no rotation
  // happens then, so a failing disk never eats the kept history.
  std::error_code line(std::string_view text);

  bool is_open() const { return fd_ >= 0; }
  std::uint64_t size() const { return size_; }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path name(unsigned n) const;  // 0: "wexa.log", else "wexa.log.<n>"
  void rotate();

  std::filesystem::path dir_;
  std::uint64_t max_bytes_;
  unsigned keep_ = kKeep;
  std::uint64_t size_ = 0;
  int fd_ = -1;
  std::chrono::milliseconds reopen_every_;
  std::shared_ptr<wexa_core::time::Clock> clock_;
  wexa_core::time::Uptime last_try_{};
};

}  // namespace wexa_app::logs
