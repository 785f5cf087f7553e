// Transfers made through app/net leave nothing to a process started while they run: a child
// started from inside a transfer holds none of this process's sockets, and every socket here
// is close-on-exec.
#include <fcntl.h>
#include <linux/kcmp.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/net/curl.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/support/files.hpp"

namespace {

namespace fs = std::filesystem;

struct Socket {
  int fd;
  bool close_on_exec;
  bool in_child;
};

// This process's sockets, and whether the child holds the same open socket.
std::vector<Socket> sockets_against(pid_t child) {
  std::vector<int> theirs;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(child) + "/fd"))
    theirs.push_back(std::stoi(e.path().filename().string()));
  std::vector<Socket> out;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = fs::read_symlink(e.path(), ec).string();
    if (!target.starts_with("socket:")) continue;
    int fd = std::stoi(e.path().filename().string());
    Socket s{fd, (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0, false};
    for (int t : theirs)
      if (::syscall(SYS_kcmp, ::getpid(), child, KCMP_FILE, fd, t) == 0) s.in_child = true;
    out.push_back(s);
  }
  return out;
}

struct Seen {
  bool looked = false;
  std::vector<Socket> sockets;
};

// At the answer's first header line, mid-transfer: a child is started and compared.
std::size_t on_header(char*, std::size_t size, std::size_t count, void* user) {
  auto* seen = static_cast<Seen*>(user);
  if (!seen->looked) {
    seen->looked = true;
    pid_t child = wexa_test::spawn({"/bin/sleep", "60"}, wexa_test::environment_without({}), {});
    if (child > 0) {
      seen->sockets = sockets_against(child);
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
  }
  return size * count;
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

TEST(Curl, AChildStartedDuringATransferHoldsNoneOfItsSockets) {
  wexa_tests::FakeService fake;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURLM* kept = wexa_app::net::multi();
  ASSERT_NE(kept, nullptr);
  struct Case {
    std::string name;
    std::string url;
    bool own_multi;
  };
  const Case cases[] = {
      {"http, a multi handle per transfer", fake.http_url() + "/a", true},
      {"https, a multi handle per transfer", fake.https_url() + "/b", true},
      {"http, a kept multi handle", fake.http_url() + "/c", false},
      {"https, a kept multi handle, again", fake.https_url() + "/d", false},
  };
  for (const auto& c : cases) {
    CURL* h = curl_easy_init();
    ASSERT_NE(h, nullptr);
    Seen seen;
    curl_easy_setopt(h, CURLOPT_URL, c.url.c_str());
    curl_easy_setopt(h, CURLOPT_CAINFO, fake.ca_file().c_str());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &seen);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
    CURLcode rc = c.own_multi ? wexa_app::net::perform(h) : wexa_app::net::perform(kept, h);
    EXPECT_EQ(rc, CURLE_OK) << c.name << ": " << curl_easy_strerror(rc);
    ASSERT_TRUE(seen.looked) << c.name;
    // The connection and the multi handle's wake-up pair at least.
    EXPECT_GE(seen.sockets.size(), 3u) << c.name;
    for (const auto& s : seen.sockets) {
      EXPECT_TRUE(s.close_on_exec) << c.name << ": socket " << s.fd;
      EXPECT_FALSE(s.in_child) << c.name << ": socket " << s.fd << " is the child's too";
    }
    curl_easy_cleanup(h);
  }
  curl_multi_cleanup(kept);
}

}  // namespace
