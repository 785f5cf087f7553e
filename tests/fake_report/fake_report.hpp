// Test helper: starts tests/fake_report/fake_report.py (Debian's Python) on 127.0.0.1 and
// reads what it received, as parsed by its own envelope parser. Test code only.
#pragma once

#include "tests/support/files.hpp"
#include "tests/support/paths.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace wexa_test {

// A fresh folder below the system's temporary folder, removed with everything in it.
using TempDir = wexa_test::TempDir;

class FakeReport {
 public:
  // The public key the tests put into their DSN.
  static constexpr const char* kKey = "5e0d7c93a1f84b26b0c7e19d42af3c58";

  explicit FakeReport(std::vector<std::string> extra = {}) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      std::string script = wexa_test::source_dir() + "/tests/fake_report/fake_report.py";
      std::vector<std::string> args = {"/usr/bin/python3", script, dir_.path().string()};
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    FILE* f = ::fdopen(out[0], "r");
    char line[128] = {};
    if (!f || !std::fgets(line, sizeof line, f) || std::sscanf(line, "PORT %d", &port_) != 1) {
      if (f) std::fclose(f);
      stop();
      throw std::runtime_error("fake report endpoint did not start");
    }
    std::fclose(f);
  }
  ~FakeReport() { stop(); }
  FakeReport(const FakeReport&) = delete;
  FakeReport& operator=(const FakeReport&) = delete;

  int port() const { return port_; }
  std::string dsn() const { return std::string("https://") + kKey + "@127.0.0.1:" + std::to_string(port_) + "/16"; }
  std::string ca_file() const { return (dir_.path() / "ca.pem").string(); }

  // Every request received so far, in order. A line the endpoint is still writing (a large
  // report is copied into the file a page at a time, and a reader can see the first pages
  // before the rest) is not a request yet: only lines that end in a line break count.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(dir_.path() / "requests.jsonl", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      if (end > start) out.push_back(nlohmann::json::parse(text.substr(start, end - start)));
    }
    return out;
  }

  // Waits until at least n requests arrived (or the timeout passed); returns them.
  std::vector<nlohmann::json> wait_for(std::size_t n,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    auto end = std::chrono::steady_clock::now() + wexa_test::ceiling(timeout);
    while (true) {
      auto got = requests();
      if (got.size() >= n || std::chrono::steady_clock::now() >= end) return got;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  void stop() {
    if (stdin_ >= 0) {
      ::close(stdin_);
      stdin_ = -1;
    }
    if (pid_ > 0) {
      for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

}  // namespace wexa_test

namespace wexa_test {

// Parses one envelope text with the fake endpoint's own parser (no network involved).
// Returns {"envelope": ..., "error": ...}.
inline nlohmann::json parse_envelope(const std::string& text) {
  TempDir dir;
  auto file = dir.path() / "envelope";
  {
    std::ofstream out(file, std::ios::binary);
    out << text;
  }
  std::string cmd = std::string("/usr/bin/python3 ") + wexa_test::source_dir() +
                    "/tests/fake_report/fake_report.py --parse " + file.string();
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return nlohmann::json::parse(out, nullptr, false);
}

}  // namespace wexa_test
