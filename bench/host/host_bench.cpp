// Start plus one "hello" round trip of the real wexa executable in host mode, against the
// minimal framing program: spawn, send one framed hello, read the whole reply, close the
// input, wait for the exit. Runs alternate between the programs; medians are printed.
//
//   bench_host [runs] [folder]     (default: 400 runs of each, in a temporary folder)
//
// The host runs against a paired data folder (web.json present), so each hello reads
// web.json and replaces web-heartbeat as a browser-started host does; the folder decides
// what that atomic replace costs (its fsync), so compare a folder on disk with one on
// tmpfs. A third line runs the host against an unpaired folder (no web.json): the same
// start and framing with no file written.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;

namespace {

std::string frame(std::string_view body) {
  auto n = static_cast<std::uint32_t>(body.size());
  std::string out(reinterpret_cast<const char*>(&n), 4);
  out += body;
  return out;
}

// One start and round trip; the wall time in microseconds, or -1 when the reply was wrong.
double once(const std::string& exe, const std::vector<std::string>& args, char** envp, const std::string& hello) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);

  auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) return -1;
  bool ok = ::write(in[1], hello.data(), hello.size()) == static_cast<ssize_t>(hello.size());
  std::uint32_t length = 0;
  std::size_t got = 0;
  while (ok && got < 4) {
    ssize_t n = ::read(out[0], reinterpret_cast<char*>(&length) + got, 4 - got);
    if (n <= 0)
      ok = false;
    else
      got += static_cast<std::size_t>(n);
  }
  std::string reply(ok ? length : 0, '\0');
  got = 0;
  while (ok && got < reply.size()) {
    ssize_t n = ::read(out[0], reply.data() + got, reply.size() - got);
    if (n <= 0)
      ok = false;
    else
      got += static_cast<std::size_t>(n);
  }
  ::close(in[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  auto end = std::chrono::steady_clock::now();
  ::close(out[0]);
  if (!ok || reply.find("\"ok\":") == std::string::npos || !WIFEXITED(status)) return -1;
  return std::chrono::duration<double, std::micro>(end - start).count();
}

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 400;
  fs::path bin = fs::canonical("/proc/self/exe").parent_path();
  std::string wexa = (bin / "wexa").string(), minimal = (bin / "bench_minimal_host").string();

  std::string templ = ((argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path()) / "wexa-bench-XXXXXX").string();
  if (!::mkdtemp(templ.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  fs::path home = templ;
  fs::path data = home / ".local/share/tarnilo.app.wexa";
  fs::create_directories(data);
  std::ofstream(data / "web.json")
      << R"({"child":"Ada","sources":[{"id":"s1"}],"webFilter":{"allow":["wiki.org"],"block":["games.example"],"categories":["ADULT"],"level":"STRICT"}})";

  fs::path unpaired = home / "unpaired";
  fs::create_directories(unpaired);
  auto environment = [](const fs::path& h) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      if (std::strncmp(*e, "HOME=", 5) != 0 && std::strncmp(*e, "XDG_DATA_HOME=", 14) != 0) env.emplace_back(*e);
    }
    env.push_back("HOME=" + h.string());
    return env;
  };
  auto pointers = [](std::vector<std::string>& env) {
    std::vector<char*> out;
    for (auto& e : env) out.push_back(e.data());
    out.push_back(nullptr);
    return out;
  };
  auto paired_env = environment(home), unpaired_env = environment(unpaired);
  auto envp = pointers(paired_env), envp_unpaired = pointers(unpaired_env);

  const std::string hello = frame(R"({"type":"hello","browser":"chrome","incognito":false})");
  const std::vector<std::string> host_args = {"chrome-extension://nfkodbhpgeajlmcinbhdkpeoagfjmlci/"};
  std::vector<double> host, base, bare;
  for (int i = 0; i < 20; ++i) {  // warm the page cache
    once(wexa, host_args, envp.data(), hello);
    once(minimal, {}, envp.data(), hello);
  }
  for (int i = 0; i < runs; ++i) {
    double a = once(wexa, host_args, envp.data(), hello);
    double b = once(minimal, {}, envp.data(), hello);
    double c = once(wexa, host_args, envp_unpaired.data(), hello);
    if (a < 0 || b < 0 || c < 0) {
      std::fprintf(stderr, "a run failed (wexa %.0f, minimal %.0f, unpaired %.0f)\n", a, b, c);
      return 1;
    }
    host.push_back(a);
    base.push_back(b);
    bare.push_back(c);
  }
  fs::remove_all(home);

  double mh = quantile(host, 0.5), mb = quantile(base, 0.5), mu = quantile(bare, 0.5);
  std::printf("start + hello round trip, %d runs each, folder %s\n", runs, templ.c_str());
  std::printf("  %-22s median %8.0f us   p10 %8.0f   p90 %8.0f\n", "wexa (host mode)", mh, quantile(host, 0.1),
              quantile(host, 0.9));
  std::printf("  %-22s median %8.0f us   p10 %8.0f   p90 %8.0f\n", "minimal framing", mb, quantile(base, 0.1),
              quantile(base, 0.9));
  std::printf("  %-22s median %8.0f us   p10 %8.0f   p90 %8.0f\n", "wexa, unpaired", mu, quantile(bare, 0.1),
              quantile(bare, 0.9));
  std::printf("  ratio of medians %.2fx (goal: at most 1.5x); unpaired %.2fx\n", mh / mb, mu / mb);
  return 0;
}
