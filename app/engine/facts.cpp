#include "app/engine/facts.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "core/time/time.hpp"
#include "core/json/value.hpp"

extern char** environ;

namespace wexa_app::engine {

namespace {

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trimmed(std::string_view s) {
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string read_file(const std::filesystem::path& path, bool& found) {
  std::ifstream in(path, std::ios::binary);
  found = static_cast<bool>(in);
  if (!found) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string read_file(const std::filesystem::path& path) {
  bool found = false;
  return read_file(path, found);
}

std::string or_mac(std::string s) { return s.empty() ? std::string("Mac") : s; }

}  // namespace

std::string run_program(const std::string& program, const std::vector<std::string>& args) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return {};
  }
  std::string output;
  char buf[4096];
  for (;;) {
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n > 0) output.append(buf, static_cast<std::size_t>(n));
    else if (n < 0 && errno == EINTR) continue;
    else break;
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {};
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return trimmed(wexa_core::json::valid_utf8(output));
}

std::string env_file_value(std::string_view text, std::string_view key) {
  std::string found;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && space(line.front())) line.remove_prefix(1);
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
    std::string_view raw = line.substr(key.size() + 1);
    while (!raw.empty() && space(raw.back())) raw.remove_suffix(1);
    std::string value;
    char quote = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      char c = raw[i];
      if (quote == 0 && (c == '"' || c == '\'')) quote = c;
      else if (quote != 0 && c == quote) quote = 0;
      else if (c == '\\' && quote != '\'' && i + 1 < raw.size()) value += raw[++i];
      else value += c;
    }
    found = value;  // the last assignment wins, as in a shell
  }
  return found;
}

DeviceFacts facts_from_programs() {
  DeviceFacts f;
  f.osVersion = run_program("sw_vers", {"-productVersion"});
  f.model = or_mac(run_program("sysctl", {"-n", "hw.model"}));
  f.name = or_mac(run_program("scutil", {"--get", "ComputerName"}));
  return f;
}

DeviceFacts facts_from_files(const FactFiles& files) {
  using wexa_core::json::valid_utf8;
  DeviceFacts f;
  bool found = false;
  std::string release = read_file(files.os_release, found);
  if (!found) release = read_file(files.os_release_fallback);
  std::string version = env_file_value(release, "PRETTY_NAME");
  if (version.empty()) {
    std::string name = env_file_value(release, "NAME");
    std::string id = env_file_value(release, "VERSION_ID");
    version = name.empty() || id.empty() ? name + id : name + " " + id;
  }
  f.osVersion = trimmed(valid_utf8(version));
  f.model = or_mac(trimmed(valid_utf8(read_file(files.product_name))));
  std::string name = trimmed(valid_utf8(env_file_value(read_file(files.machine_info), "PRETTY_HOSTNAME")));
  if (name.empty()) name = trimmed(valid_utf8(read_file(files.host_name)));
  f.name = or_mac(name);
  return f;
}

DeviceFacts device_facts() {
#ifdef __APPLE__
  return facts_from_programs();
#else
  return facts_from_files();
#endif
}

std::string time_zone() { return wexa_core::time::zone("").name(); }

}  // namespace wexa_app::engine
