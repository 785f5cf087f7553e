#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "core/sys/sys.hpp"
#include "tests/support/files.hpp"

namespace wexa_core::sys {
namespace {

TEST(ReadFile, WholeBytesOrTheSystemsError) {
  wexa_test::TempDir dir;
  const std::string bytes("a\0b\xFF\n", 5);
  std::ofstream(dir.path() / "f", std::ios::binary) << bytes;
  EXPECT_EQ(read_file(dir.path() / "f"), bytes);

  std::string big(100'000, 'x');
  std::ofstream(dir.path() / "big", std::ios::binary) << big;
  EXPECT_EQ(read_file(dir.path() / "big"), big);
  // A limit stops the reading soon after it is passed (files under /proc never end early).
  auto cut = read_file(dir.path() / "big", 10);
  ASSERT_TRUE(cut);
  EXPECT_GT(cut->size(), 10u);
  EXPECT_LT(cut->size(), big.size());

  EXPECT_EQ(read_file(dir.path() / "missing"), std::unexpected(ENOENT));
  EXPECT_EQ(read_file(dir.path() / "f" / "below"), std::unexpected(ENOTDIR));
  EXPECT_EQ(read_file(dir.path()), std::unexpected(EISDIR));
  auto cmdline = read_file("/proc/self/cmdline");  // size 0 in stat, yet has content
  ASSERT_TRUE(cmdline);
  EXPECT_FALSE(cmdline->empty());
}

TEST(Run, StatusAndOutputRepaired) {
  auto ran = run("/bin/sh", {"-c", "printf 'ok\\377\\n'; exit 3"});
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->status, 3);
  EXPECT_EQ(ran->out, "ok\xEF\xBF\xBD\n");
  EXPECT_EQ(run_ok("sh", {"-c", "echo found through PATH"}), "found through PATH\n");
  EXPECT_EQ(run_ok("/bin/sh", {"-c", "echo no; exit 1"}), std::nullopt);
  auto killed = run("/bin/sh", {"-c", "kill -9 $$"});
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->status, -1);
  EXPECT_EQ(run("/nonexistent/program", {}), std::nullopt);
  EXPECT_FALSE(start("/nonexistent/program", {}));
}

TEST(Run, QuietReadsNothingAndShowsNoErrors) {
  // Standard input is /dev/null: cat ends at once; standard error goes nowhere.
  auto ran = run("/bin/sh", {"-c", "cat; echo gone >&2; echo done"}, Streams::Quiet);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->status, 0);
  EXPECT_EQ(ran->out, "done\n");
  auto err = run("/bin/sh", {"-c", "ls -l /proc/self/fd/2"}, Streams::Quiet);
  ASSERT_TRUE(err);
  EXPECT_NE(err->out.find("/dev/null"), std::string::npos) << err->out;
}

// Every descriptor above the standard three is closed in programs started later, whatever
// its number; the standard three stay as they are.
TEST(SealDescriptors, EveryDescriptorAboveTheStandardThreeIsClosedOnExec) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  int high = ::fcntl(pipe_fds[0], F_DUPFD, 1000);
  ASSERT_GE(high, 1000);
  const int fds[] = {pipe_fds[0], pipe_fds[1], high};
  for (int fd : fds) ASSERT_FALSE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  int err_flags = ::fcntl(2, F_GETFD);
  // A program started now sees the high one.
  auto child_sees = [&] {
    std::string script = "[ -e /proc/self/fd/" + std::to_string(high) + " ]";
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
  };
  EXPECT_EQ(child_sees(), 1);
  seal_descriptors();
  for (int fd : fds) EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
  EXPECT_EQ(::fcntl(2, F_GETFD), err_flags);
  EXPECT_EQ(child_sees(), 0);
  for (int fd : fds) ::close(fd);
}

}  // namespace
}  // namespace wexa_core::sys
