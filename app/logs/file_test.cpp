#include "app/logs/file.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "core/time/testing/fake_clock.hpp"
#include "tests/fake_report/fake_report.hpp"

namespace wexa_app::logs {
namespace {

namespace fs = std::filesystem;
using wexa_test::TempDir;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

TEST(RotatingFile, RealLimitIsTenMebibytesAndTenFiles) {
  EXPECT_EQ(RotatingFile::kMaxBytes, 10u * 1024 * 1024);
  EXPECT_EQ(RotatingFile::kKeep, 10u);
}

TEST(RotatingFile, BoundaryOfTheLimit) {
  // size + line + line feed exactly at the limit stays; one byte more rotates.
  const struct {
    std::size_t line;
    bool rotates;
  } cases[] = {{59, false}, {60, true}};
  for (const auto& c : cases) {
    TempDir dir;
    write(dir.path() / "wexa.log", std::string(940, 'a'));
    RotatingFile f(dir.path(), 1000);
    ASSERT_FALSE(f.open());
    EXPECT_EQ(f.size(), 940u);
    ASSERT_FALSE(f.line(std::string(c.line, 'b')));
    EXPECT_EQ(fs::exists(dir.path() / "wexa.log.1"), c.rotates) << c.line;
    if (c.rotates) {
      EXPECT_EQ(read(dir.path() / "wexa.log"), std::string(c.line, 'b') + "\n");
      EXPECT_EQ(read(dir.path() / "wexa.log.1"), std::string(940, 'a'));
    } else {
      EXPECT_EQ(fs::file_size(dir.path() / "wexa.log"), 1000u);
    }
  }
}

TEST(RotatingFile, OversizedLineIntoEmptyFileIsWrittenWhole) {
  TempDir dir;
  RotatingFile f(dir.path(), 100);
  ASSERT_FALSE(f.open());
  ASSERT_FALSE(f.line(std::string(250, 'x')));
  EXPECT_FALSE(fs::exists(dir.path() / "wexa.log.1"));
  EXPECT_EQ(fs::file_size(dir.path() / "wexa.log"), 251u);
  // The next line rotates the oversized file away.
  ASSERT_FALSE(f.line("next"));
  EXPECT_EQ(fs::file_size(dir.path() / "wexa.log.1"), 251u);
  EXPECT_EQ(read(dir.path() / "wexa.log"), "next\n");
}

TEST(RotatingFile, RotationShiftsAndDropsTheOldest) {
  TempDir dir;
  write(dir.path() / "wexa.log", std::string(90, 'c'));
  for (int n = 1; n <= 9; ++n) write(dir.path() / ("wexa.log." + std::to_string(n)), "old " + std::to_string(n));
  RotatingFile f(dir.path(), 100);
  ASSERT_FALSE(f.open());
  ASSERT_FALSE(f.line("the line that did not fit"));
  EXPECT_EQ(read(dir.path() / "wexa.log"), "the line that did not fit\n");
  EXPECT_EQ(read(dir.path() / "wexa.log.1"), std::string(90, 'c'));
  for (int n = 2; n <= 9; ++n) {
    EXPECT_EQ(read(dir.path() / ("wexa.log." + std::to_string(n))), "old " + std::to_string(n - 1));
  }
  EXPECT_FALSE(fs::exists(dir.path() / "wexa.log.10"));
  std::size_t files = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 10u);
}

TEST(RotatingFile, FilesAreOwnerOnly) {
  TempDir dir;
  write(dir.path() / "wexa.log", "older, world-readable\n");
  fs::permissions(dir.path() / "wexa.log", fs::perms(0644));
  RotatingFile f(dir.path(), 100);
  ASSERT_FALSE(f.open());
  EXPECT_EQ(fs::status(dir.path() / "wexa.log").permissions(), fs::perms(0600));
  ASSERT_FALSE(f.line(std::string(90, 'x')));  // rotates; the new file is created 0600
  EXPECT_EQ(fs::status(dir.path() / "wexa.log").permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(dir.path() / "wexa.log.1").permissions(), fs::perms(0600));
}

// Takes every free descriptor of the process and lowers the descriptor limit to the number
// of the open log file, so that even the descriptor a rotation frees cannot be reused: the
// reopen after the rotation fails with EMFILE while renames still work.
class NoDescriptors {
 public:
  explicit NoDescriptors(const fs::path& log) {
    int log_fd = -1;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (fs::read_symlink(e.path(), ec) == log) log_fd = std::stoi(e.path().filename().string());
    }
    EXPECT_GE(log_fd, 0);
    while (true) {
      int fd = ::dup(0);
      if (fd < 0) break;
      held_.push_back(fd);
    }
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lower = saved_;
    lower.rlim_cur = static_cast<rlim_t>(log_fd);
    ::setrlimit(RLIMIT_NOFILE, &lower);
  }
  ~NoDescriptors() { release(); }
  void release() {
    if (held_.empty()) return;
    ::setrlimit(RLIMIT_NOFILE, &saved_);
    for (int fd : held_) ::close(fd);
    held_.clear();
  }

 private:
  std::vector<int> held_;
  rlimit saved_{};
};

TEST(RotatingFile, FailedReopenKeepsTheHistory) {
  TempDir dir;
  for (int n = 1; n <= 9; ++n) write(dir.path() / ("wexa.log." + std::to_string(n)), "kept " + std::to_string(n));
  write(dir.path() / "wexa.log", std::string(90, 'c'));
  auto clock = std::make_shared<wexa_core::time::FakeClock>();
  RotatingFile f(dir.path(), 100, std::chrono::milliseconds(50), clock);
  ASSERT_FALSE(f.open());
  {
    NoDescriptors none(dir.path() / "wexa.log");
    EXPECT_TRUE(f.line("rotates, then cannot reopen"));
    EXPECT_FALSE(f.is_open());
    // Twenty more lines while the file cannot be opened: dropped, and no further rotation.
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(f.line("dropped"));
    clock->advance(std::chrono::milliseconds(50));
    EXPECT_FALSE(f.line("dropped after a failed retry"));
    EXPECT_FALSE(f.is_open());
  }
  // The one rotation that happened moved every file by one; nothing more was lost.
  EXPECT_FALSE(fs::exists(dir.path() / "wexa.log"));
  EXPECT_EQ(read(dir.path() / "wexa.log.1"), std::string(90, 'c'));
  for (int n = 2; n <= 9; ++n) {
    EXPECT_EQ(read(dir.path() / ("wexa.log." + std::to_string(n))), "kept " + std::to_string(n - 1));
  }
  // Once descriptors are free again the retry (rate-limited) opens the file and lines flow.
  clock->advance(std::chrono::milliseconds(50));
  EXPECT_FALSE(f.line("back"));
  EXPECT_TRUE(f.is_open());
  EXPECT_FALSE(f.line("again"));
  EXPECT_EQ(read(dir.path() / "wexa.log"), "back\nagain\n");
  EXPECT_EQ(read(dir.path() / "wexa.log.1"), std::string(90, 'c'));
}

TEST(RotatingFile, ReopenRetriesAreRateLimited) {
  TempDir dir;
  write(dir.path() / "wexa.log", std::string(90, 'c'));
  auto clock = std::make_shared<wexa_core::time::FakeClock>();
  RotatingFile f(dir.path(), 100, std::chrono::hours(1), clock);
  ASSERT_FALSE(f.open());
  NoDescriptors none(dir.path() / "wexa.log");
  EXPECT_TRUE(f.line("rotates, then cannot reopen"));
  none.release();
  // Descriptors are free, but the next try is an hour away: lines are dropped meanwhile.
  EXPECT_FALSE(f.line("dropped"));
  clock->advance(std::chrono::hours(1) - std::chrono::nanoseconds(1));
  EXPECT_FALSE(f.line("dropped"));
  EXPECT_FALSE(f.is_open());
  EXPECT_FALSE(fs::exists(dir.path() / "wexa.log"));
  // An hour after the failed try, the next line opens the file again.
  clock->advance(std::chrono::nanoseconds(1));
  EXPECT_FALSE(f.line("back"));
  EXPECT_EQ(read(dir.path() / "wexa.log"), "back\n");
}

}  // namespace
}  // namespace wexa_app::logs
