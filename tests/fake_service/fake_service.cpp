#include "tests/fake_service/fake_service.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/support/paths.hpp"

extern char** environ;

namespace wexa_tests {

namespace json = wexa_core::json;

namespace {
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool same(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}
}  // namespace

std::string LoggedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (same(n, name)) return v;
  return {};
}

bool LoggedRequest::has(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (same(n, name)) return true;
  return false;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "wexa-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

FakeService::FakeService() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "wexa-fake-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;

  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string script = wexa_test::source_dir() + "/tests/fake_service/fake_service.py";
  std::string dir = dir_.string();
  std::vector<char*> argv = {const_cast<char*>("/usr/bin/python3"), script.data(), const_cast<char*>("--dir"),
                             dir.data(), nullptr};
  int rc = posix_spawn(&pid_, "/usr/bin/python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  to_ = in[1];
  from_ = out[0];
  if (rc != 0) throw std::runtime_error("the fake service did not start");
  // A test that ends early must not die of a write to a stopped fake.
  signal(SIGPIPE, SIG_IGN);

  auto ready = json::parse(read_line());
  if (!ready || !ready->is_object()) throw std::runtime_error("the fake service did not get ready");
  http_ = (*ready)["http"].get<int>();
  https_ = (*ready)["https"].get<int>();
  ca_ = (*ready)["ca"].get<std::string>();
  other_ca_ = (*ready)["otherCa"].get<std::string>();
}

FakeService::~FakeService() {
  if (to_ >= 0) close(to_);  // the fake ends when its input closes
  if (pid_ > 0) {
    int status = 0;
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      usleep(50'000);
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  if (from_ >= 0) close(from_);
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string FakeService::read_line() {
  for (;;) {
    auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    pollfd p{from_, POLLIN, 0};
    int ready = poll(&p, 1, 60'000);
    if (ready <= 0) throw std::runtime_error("the fake service did not answer");
    char buf[65536];
    ssize_t n = read(from_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the fake service ended");
    buffer_.append(buf, static_cast<std::size_t>(n));
  }
}

Value FakeService::command(const Value& cmd) {
  std::string line = json::dump(cmd) + "\n";
  for (std::size_t at = 0; at < line.size();) {
    ssize_t n = write(to_, line.data() + at, line.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the fake service is gone");
    at += static_cast<std::size_t>(n);
  }
  auto reply = json::parse(read_line());
  if (!reply) throw std::runtime_error("the fake service answered garbage");
  EXPECT_FALSE(reply->contains("error")) << json::dump(*reply);
  return *reply;
}

std::string FakeService::http_url() const { return "http://127.0.0.1:" + std::to_string(http_); }
std::string FakeService::https_url() const { return "https://127.0.0.1:" + std::to_string(https_); }

void FakeService::script(std::string_view path, const Value& answers) {
  command({{"op", "script"}, {"path", std::string(path)}, {"answers", answers}});
}

std::vector<LoggedRequest> FakeService::requests() {
  Value reply = command({{"op", "requests"}});
  std::vector<LoggedRequest> out;
  for (const auto& r : reply["requests"]) {
    LoggedRequest l;
    l.path = r["path"].get<std::string>();
    for (const auto& h : r["headers"]) l.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
    if (r["body"].is_string()) l.body = r["body"].get<std::string>();
    l.tls = r["tls"].get<bool>();
    l.replayed = r["replayed"].get<bool>();
    l.time = r["time"].get<double>();
    out.push_back(std::move(l));
  }
  return out;
}

std::vector<LoggedRequest> FakeService::requests(std::string_view path) {
  std::vector<LoggedRequest> out;
  for (auto& r : requests())
    if (r.path == path) out.push_back(std::move(r));
  return out;
}

void FakeService::clear() { command({{"op", "clear"}}); }

int closed_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

}  // namespace wexa_tests

namespace wexa_app::engine {
std::shared_ptr<HttpClient> TrustForTests::client(std::chrono::milliseconds limit, std::string user_agent,
                                                  const std::filesystem::path& ca_file) {
  auto c = http_agent(limit, std::move(user_agent));
  c->ca_file_ = ca_file.string();
  return c;
}
}  // namespace wexa_app::engine
