#include "platform/linux/os/proc.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "core/sys/sys.hpp"
#include "core/text/text.hpp"

namespace wexa_platform::proc {
namespace {

std::optional<std::string> read_all(const std::string& path, std::size_t limit = 1 << 20) {
  auto text = wexa_core::sys::read_file(path, limit);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::string base(pid_t pid) { return "/proc/" + std::to_string(pid); }

}  // namespace

std::vector<pid_t> all() {
  std::vector<pid_t> pids;
  DIR* dir = ::opendir("/proc");
  if (!dir) return pids;
  while (auto* e = ::readdir(dir)) {
    std::string_view name(e->d_name);
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec == std::errc() && end == name.data() + name.size() && pid > 0) pids.push_back(pid);
  }
  ::closedir(dir);
  std::sort(pids.begin(), pids.end());
  return pids;
}

std::optional<std::string> exe(pid_t pid) {
  char buf[4096];
  ssize_t n = ::readlink((base(pid) + "/exe").c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
  std::string path(buf, static_cast<std::size_t>(n));
  constexpr std::string_view deleted = " (deleted)";
  if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
  return path;
}

std::vector<std::string> cmdline(pid_t pid) {
  std::vector<std::string> args;
  auto text = read_all(base(pid) + "/cmdline");
  if (!text) return args;
  std::string_view rest(*text);
  while (!rest.empty()) {
    auto end = rest.find('\0');
    args.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return args;
}

std::optional<std::string> env(pid_t pid, std::string_view name) {
  auto text = read_all(base(pid) + "/environ");
  if (!text) return std::nullopt;
  std::string_view rest(*text);
  while (!rest.empty()) {
    auto end = rest.find('\0');
    auto entry = rest.substr(0, end);
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      return std::string(entry.substr(name.size() + 1));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::vector<Mapping> mapped_files(pid_t pid) {
  std::vector<Mapping> out;
  auto text = read_all(base(pid) + "/maps", 4 << 20);
  if (!text) return out;
  std::string_view rest(*text);
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // "start-end perms offset major:minor inode   path"
    std::string_view fields[5];
    bool whole = true;
    for (auto& f : fields) {
      auto b = line.find_first_not_of(' ');
      if (b == std::string_view::npos) {
        whole = false;
        break;
      }
      line.remove_prefix(b);
      auto e = line.find(' ');
      f = line.substr(0, e);
      line.remove_prefix(e == std::string_view::npos ? line.size() : e);
    }
    auto b = line.find_first_not_of(' ');
    if (!whole || b == std::string_view::npos || line[b] != '/') continue;
    Mapping m;
    m.path = std::string(line.substr(b));
    constexpr std::string_view deleted = " (deleted)";
    if (m.path.ends_with(deleted)) m.path.resize(m.path.size() - deleted.size());
    auto colon = fields[3].find(':');
    if (colon == std::string_view::npos) continue;
    auto hex = [](std::string_view t, std::uint32_t& v) {
      return std::from_chars(t.data(), t.data() + t.size(), v, 16).ec == std::errc();
    };
    if (!hex(fields[3].substr(0, colon), m.dev_major) || !hex(fields[3].substr(colon + 1), m.dev_minor)) continue;
    if (std::from_chars(fields[4].data(), fields[4].data() + fields[4].size(), m.inode).ec != std::errc()) continue;
    bool seen = std::any_of(out.begin(), out.end(), [&](const Mapping& o) {
      return o.inode == m.inode && o.dev_major == m.dev_major && o.dev_minor == m.dev_minor;
    });
    if (!seen) out.push_back(std::move(m));
  }
  return out;
}

std::optional<Stat> stat(pid_t pid) {
  auto text = read_all(base(pid) + "/stat");
  if (!text) return std::nullopt;
  // "pid (comm) state ..." where comm may hold spaces and parentheses: fields start after
  // the last ")".
  auto close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*text).substr(close + 1);
  const auto fields = wexa_core::text::words(rest);
  // fields[0] is field 3 (state); start time is field 22.
  if (fields.size() < 20 || fields[0].empty()) return std::nullopt;
  Stat s;
  s.state = fields[0][0];
  auto f = fields[19];
  if (std::from_chars(f.data(), f.data() + f.size(), s.start_time).ec != std::errc()) return std::nullopt;
  struct stat st {};
  if (::stat(base(pid).c_str(), &st) != 0) return std::nullopt;
  s.uid = st.st_uid;
  return s;
}

}  // namespace wexa_platform::proc
