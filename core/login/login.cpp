#include "core/login/login.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "core/json/value.hpp"
#include "core/login/launchd.hpp"
#include "core/login/run.hpp"
#include "core/sys/sys.hpp"

extern char** environ;

namespace wexa_core::login {
namespace {

bool sandboxed(const Process& p) { return p.var("APP_SANDBOX_CONTAINER_ID") != nullptr; }

std::string os_error(int err) { return std::generic_category().message(err); }

// Writes text to path in one go; the error text on failure.
std::optional<std::string> write_file(const std::filesystem::path& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return os_error(errno);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return os_error(err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return os_error(errno);
  return std::nullopt;
}

// Writes text beside path first, then renames it over path; the error text on failure.
std::optional<std::string> replace_file(const std::filesystem::path& path, std::string_view text) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return ec.message();
  auto tmp = path;
  tmp += ".tmp";
  if (auto err = write_file(tmp, text)) return err;
  if (::rename(tmp.c_str(), path.c_str()) != 0) return os_error(errno);
  return std::nullopt;
}

// Deletes the file; one that is not there counts as deleted.
std::optional<std::string> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return os_error(errno);
  return std::nullopt;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  auto text = sys::read_file(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

#ifdef __linux__
std::vector<std::string> own_args() {
  auto text = read_file("/proc/self/cmdline");
  std::vector<std::string> args;
  if (!text) return args;
  std::size_t start = 0;
  while (start < text->size()) {
    auto end = text->find('\0', start);
    if (end == std::string::npos) end = text->size();
    args.push_back(text->substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::expected<std::string, std::string> own_exe() { return exe_path("/proc/self/exe"); }
#else
std::vector<std::string> own_args() { return {}; }
std::expected<std::string, std::string> own_exe() { return std::unexpected(os_error(ENOSYS)); }
#endif

}  // namespace

std::expected<std::string, std::string> exe_path(const std::filesystem::path& link) {
  std::error_code ec;
  std::string path = std::filesystem::read_symlink(link, ec).string();
  if (ec) return std::unexpected(ec.message());
  constexpr std::string_view deleted = " (deleted)";
  struct stat st {};
  // A file whose own name ends so stays as it is.
  if (path.ends_with(deleted) && ::stat(path.c_str(), &st) != 0) path.resize(path.size() - deleted.size());
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(os_error(errno));
  return path;
}

Process Process::current() {
  Process p;
  p.args = own_args();
  if (auto exe = own_exe()) {
    p.exe = std::move(*exe);
  } else {
    p.exe_error = std::move(exe.error());
  }
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    p.env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  p.pid = static_cast<std::uint32_t>(getpid());
  return p;
}

const std::string* Process::var(std::string_view name) const {
  auto it = env.find(name);
  return it == env.end() ? nullptr : &it->second;
}

bool Process::has_arg(std::string_view arg) const {
  for (const auto& a : args) {
    if (a == arg) return true;
  }
  return false;
}

std::optional<std::string> domain(const Process& process) {
  const auto* home = process.var("HOME");
  if (!home) return std::nullopt;
  struct stat st {};
  if (::stat(home->c_str(), &st) != 0) return std::nullopt;
  return "gui/" + std::to_string(st.st_uid);
}

std::string target(std::string_view domain) { return std::string(domain) + "/" + std::string(LABEL); }

std::filesystem::path marker(const std::filesystem::path& definition) {
  auto m = definition;
  m.replace_extension("handover");
  return m;
}

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string shell_word(std::string_view text) {
  bool plain = !text.empty();
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
              c == '_' || c == '-';
    plain = plain && ok;
  }
  return plain ? std::string(text) : shell_quote(text);
}

std::string handover_command(Jobs& jobs, const std::string& domain, std::string_view exe, bool hidden) {
  std::string reopen = hidden ? std::string() : jobs.reopen(exe);
  return "sleep 1; " + jobs.kickstart(domain) + " " + reopen + " || " + shell_quote(exe) + " " +
         std::string(NO_HANDOVER);
}

std::string relaunch_command(const std::vector<std::string>& args) {
  std::string joined;
  for (const auto& a : args) {
    if (!joined.empty()) joined += ' ';
    joined += shell_quote(a);
  }
  return "sleep 2; exec " + joined;
}

bool under_launchd(const Process& process) {
  const auto* name = process.var("XPC_SERVICE_NAME");
  return name && *name == LABEL;
}

bool enabled(Jobs& jobs, const Process& process) {
  if (sandboxed(process)) return jobs.service_enabled();
  auto file = jobs.file(process);
  if (!file) return false;
  struct stat st {};
  if (::stat(file->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (auto autostart = jobs.autostart(process)) {
    if (::stat(autostart->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    auto text = read_file(*autostart);
    if (!text || !jobs.autostart_on(*text, process.exe ? json::valid_utf8(*process.exe) : std::string())) return false;
  }
  auto dom = domain(process);
  if (!dom) return true;
  auto off = jobs.disabled(*dom);
  return !off.value_or(false);
}

std::expected<void, std::string> set(Jobs& jobs, const Process& process, bool on) {
  if (sandboxed(process)) {
    if (on == enabled(jobs, process)) return {};
    return jobs.service_set(on);
  }
  auto file = jobs.file(process);
  if (!file) return std::unexpected("No home folder.");
  auto autostart = jobs.autostart(process);
  if (!on) {
    if (auto err = remove_file(*file)) return std::unexpected(*err);
    if (autostart) {
      if (auto err = remove_file(*autostart)) return std::unexpected(*err);
    }
    return {};
  }
  if (!process.exe) return std::unexpected(process.exe_error.empty() ? os_error(ENOENT) : process.exe_error);
  auto exe = json::valid_utf8(*process.exe);
  if (auto refused = jobs.refusal(exe)) return std::unexpected(*refused);
  if (auto err = replace_file(*file, jobs.definition(exe))) return std::unexpected(*err);
  if (autostart) {
    if (auto err = replace_file(*autostart, jobs.autostart_text(exe))) return std::unexpected(*err);
  }
  if (auto dom = domain(process)) {
    jobs.enable(*dom);
    jobs.bootstrap(*dom, *file);
  }
  return {};
}

std::optional<Stamp> exe_stamp(const Process& process) {
  if (process.args.empty()) return std::nullopt;
  struct stat st {};
  if (::stat(process.args.front().c_str(), &st) != 0) return std::nullopt;
#ifdef __APPLE__
  const auto& mtime = st.st_mtimespec;
#else
  const auto& mtime = st.st_mtim;
#endif
  if (mtime.tv_nsec < 0 || mtime.tv_nsec >= 1000000000) return std::nullopt;
  return Stamp{static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(mtime.tv_sec),
               static_cast<std::int64_t>(mtime.tv_nsec)};
}

void restart_new_build(const Process& process) {
  std::fflush(nullptr);
  const auto* service = process.var("XPC_SERVICE_NAME");
  if (service && *service != "0" && !service->starts_with("application.")) {
    // Our own login agent restarts us after a failure exit.
    ::_exit(1);
  }
  start("/bin/sh", {"-c", relaunch_command(process.args)});
  ::_exit(0);
}

bool hand_over(Jobs& jobs, const Process& process) { return hand_over(jobs, process, *time::system_clock()); }

bool hand_over(Jobs& jobs, const Process& process, time::Clock& clock) {
  if (under_launchd(process)) return false;
  if (sandboxed(process)) return false;
  if (process.has_arg(NO_HANDOVER)) return false;
  if (!enabled(jobs, process)) return false;
  auto dom = domain(process);
  auto file = jobs.file(process);
  if (!dom || !process.exe || !file) return false;

  // At most one hand-over per 30 s: an agent instance that fails to come up must not send
  // every start by hand back to it.
  auto mark = marker(*file);
  const time::Instant now = clock.wall();
  struct stat st {};
  if (::stat(mark.c_str(), &st) == 0) {
#ifdef __APPLE__
    const auto& mtime = st.st_mtimespec;
#else
    const auto& mtime = st.st_mtim;
#endif
    if (mtime.tv_nsec >= 0 && mtime.tv_nsec < 1000000000) {
      // Whole seconds elapsed, rounded down, with the nanoseconds taken into account.
      std::int64_t elapsed_ns = (now.seconds - static_cast<std::int64_t>(mtime.tv_sec)) * 1000000000 +
                                (static_cast<std::int64_t>(now.nanos) - mtime.tv_nsec);
      if (elapsed_ns >= 0 && elapsed_ns / 1000000000 < 30) return false;
    }
  }
  // The marker is dated by the same clock that judges its age.
  if (!write_file(mark, "")) {
    struct timespec times[2] = {{static_cast<time_t>(now.seconds), static_cast<long>(now.nanos)},
                                {static_cast<time_t>(now.seconds), static_cast<long>(now.nanos)}};
    ::utimensat(AT_FDCWD, mark.c_str(), times, 0);
  }

  auto text = read_file(*file);
  if (!text || text->find(jobs.current_mark()) == std::string::npos) {
    if (!set(jobs, process, true)) return false;
    jobs.bootout(*dom);
  }
  if (!jobs.loaded(*dom) && !jobs.bootstrap(*dom, *file)) return false;

  auto exe = json::valid_utf8(*process.exe);
  return start("/bin/sh", {"-c", handover_command(jobs, *dom, exe, process.has_arg(HIDDEN))});
}

bool under_launchd() { return under_launchd(Process::current()); }
JobsItem::JobsItem(std::shared_ptr<Jobs> jobs) : jobs_(std::move(jobs)) {}
bool JobsItem::enabled() { return login::enabled(*jobs_, Process::current()); }
std::expected<void, std::string> JobsItem::set(bool on) { return login::set(*jobs_, Process::current(), on); }
std::optional<Stamp> JobsItem::exe_stamp() { return login::exe_stamp(Process::current()); }
std::unique_ptr<Watch> JobsItem::watch(std::function<void()> changed) {
  return jobs_->watch(Process::current(), std::move(changed));
}
void JobsItem::restart_new_build() { login::restart_new_build(Process::current()); }

std::optional<Stamp> exe_stamp() { return exe_stamp(Process::current()); }
void restart_new_build() { restart_new_build(Process::current()); }

namespace {

struct Failures {
  std::mutex mu;
  std::set<std::string> told;  // reasons
  std::vector<std::string> waiting;
  std::function<void(const std::string&)> listener;
};

Failures& failures() {
  static Failures* f = new Failures;  // used until the process ends, by any thread
  return *f;
}

}  // namespace

void job_failed(const std::string& call, const std::string& reason) {
  constexpr std::size_t WAITING = 8;
  std::string line = call + ": " + reason;
  Failures& f = failures();
  std::function<void(const std::string&)> listener;
  {
    std::lock_guard lock(f.mu);
    if (!f.told.insert(reason).second) return;
    if (!f.listener) {
      if (f.waiting.size() < WAITING) f.waiting.push_back(std::move(line));
      return;
    }
    listener = f.listener;
  }
  listener(line);
}

void on_job_failure(std::function<void(const std::string& line)> listener) {
  Failures& f = failures();
  std::vector<std::string> waiting;
  {
    std::lock_guard lock(f.mu);
    f.listener = listener;
    waiting = std::exchange(f.waiting, {});
  }
  if (listener) {
    for (const auto& line : waiting) listener(line);
  }
}

}  // namespace wexa_core::login
