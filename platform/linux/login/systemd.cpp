#include "platform/linux/login/systemd.hpp"

#include "core/login/run.hpp"
#include "core/sys/folders.hpp"
#include "core/sys/sys.hpp"
#include "core/text/text.hpp"
#include "platform/linux/login/watch.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace wexa_platform {
namespace {

using wexa_core::login::LABEL;

std::string unit_name() { return std::string(LABEL) + ".service"; }

std::string_view first_line(std::string_view text) {
  auto nl = text.find('\n');
  text = text.substr(0, nl);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

// ${XDG_CONFIG_HOME:-$HOME/.config} of the process's environment; none without either.
std::optional<std::filesystem::path> config_home(const wexa_core::login::Process& process) {
  return wexa_core::sys::base_folder(wexa_core::sys::Base::Config, [&](const char* name) -> const char* {
    const auto* value = process.var(name);
    return value ? value->c_str() : nullptr;
  });
}

// One argument of a desktop entry's Exec line: in double quotes, with the characters that
// are special there escaped, then written as a desktop entry string (backslashes doubled)
// with "%" doubled so that it is no field code.
std::string exec_argument(std::string_view arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

// The folders in which the user manager looks for the unit and for the links that enable or
// mask it, for the environment that systemctl runs in (this process's own).
std::vector<std::filesystem::path> unit_roots() {
  std::vector<std::filesystem::path> roots;
  if (auto config = wexa_core::sys::base_folder(wexa_core::sys::Base::Config)) {
    roots.push_back(*config / "systemd/user");
    roots.push_back(*config / "systemd/user.control");
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    roots.push_back(std::filesystem::path(runtime) / "systemd/user");
    roots.push_back(std::filesystem::path(runtime) / "systemd/user.control");
  }
  roots.push_back("/etc/systemd/user");
  return roots;
}

void note(std::string& out, const std::filesystem::path& path) {
  struct stat st {};
  out += path.native();
  if (::lstat(path.c_str(), &st) != 0) {
    out += " -\n";
    return;
  }
  out += ' ' + std::to_string(st.st_dev) + ' ' + std::to_string(st.st_ino) + ' ' + std::to_string(st.st_mode) + ' ' +
         std::to_string(st.st_size) + ' ' + std::to_string(st.st_mtim.tv_sec) + '.' +
         std::to_string(st.st_mtim.tv_nsec) + ' ' + std::to_string(st.st_ctim.tv_sec) + '.' +
         std::to_string(st.st_ctim.tv_nsec) + '\n';
}

constexpr std::string_view LINK_FOLDERS[] = {".wants", ".requires", ".upholds"};

// What the files that decide the unit's enablement look like now: the unit's entry in each
// folder, and the links named after it in each .wants/.requires/.upholds folder there. Any
// change to them (a link made or removed, the unit written, masked or deleted) changes this
// text; other files, of other names or elsewhere, do not.
std::string enablement_files() {
  std::string out;
  const std::string name = unit_name();
  for (const auto& root : unit_roots()) {
    note(out, root / name);
    std::error_code ec;
    std::vector<std::filesystem::path> links;
    for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string sub = it->path().filename().string();
      if (std::ranges::any_of(LINK_FOLDERS, [&](std::string_view s) { return sub.ends_with(s); })) {
        std::error_code link_ec;
        if (std::filesystem::symlink_status(it->path() / name, link_ec).type() !=
                std::filesystem::file_type::not_found &&
            !link_ec) {
          links.push_back(it->path() / name);
        }
      }
    }
    std::sort(links.begin(), links.end());
    for (const auto& link : links) note(out, link);
  }
  return out;
}

}  // namespace

std::string autostart_entry(std::string_view exe, std::string_view systemctl) {
  using wexa_core::login::shell_quote;
  using wexa_core::login::shell_word;
  // The session's display goes to the user manager first, for sessions that do not hand it
  // over themselves; without a user manager both systemctl calls fail and the program starts
  // by itself. A start of the unit while it runs changes nothing.
  const std::string tool = shell_word(systemctl);
  const std::string script = tool + " --user import-environment DISPLAY XAUTHORITY 2>/dev/null; " + tool +
                             " --user start " + shell_quote(unit_name()) + " || exec " + shell_quote(exe) + " " +
                             std::string(wexa_core::login::HIDDEN);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Wexa\n"
         "Exec=/bin/sh -c " +
         exec_argument(script) +
         "\n"
         "NoDisplay=true\n"
         "Terminal=false\n"
         // Sessions run by systemd start the unit through graphical-session.target.
         "X-systemd-skip=true\n"
         "X-GNOME-Autostart-enabled=true\n";
}

namespace {

// One word of a unit's command line, in double quotes: "%" doubled (a specifier otherwise),
// the quote, the apostrophe and the backslash behind a backslash (the unit's reader takes C
// escapes inside quotes) and, in an argument, "$" doubled (a variable otherwise). None for a
// control character, which the reader would not take back as it stands.
std::optional<std::string> unit_word(std::string_view text, bool argument) {
  std::string quoted = "\"";
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return std::nullopt;
    if (c == '%' || (argument && c == '$')) quoted += c;
    if (c == '"' || c == '\'' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

}  // namespace

std::optional<std::string> unit(std::string_view exe) {
  if (exe.empty() || exe.front() != '/') return std::nullopt;
  auto path = unit_word(exe, false);
  if (!path) return std::nullopt;
  // The manager runs no program whose own path holds a quote, an apostrophe or a backslash
  // (a home such as /home/o'brien): the shell starts it then, in its place (same process),
  // with the path as an argument, which may hold them.
  std::string command = *path + " " + std::string(wexa_core::login::HIDDEN);
  if (exe.find_first_of("\"'\\") != std::string_view::npos) {
    command = "/bin/sh -c " + *unit_word("exec \"$0\" " + std::string(wexa_core::login::HIDDEN), true) + " " +
              *unit_word(exe, true);
  }
  // The label, the arguments, the restart rule and its throttle of the launchd job.
  return "[Unit]\n"
         "Description=Wexa\n"
         "PartOf=graphical-session.target\n"
         "After=graphical-session.target\n"
         "StartLimitIntervalSec=0\n"
         "\n"
         "[Service]\n"
         "Type=exec\n"
         "ExecStart=" +
         command +
         "\n"
         "Environment=XPC_SERVICE_NAME=" +
         std::string(LABEL) +
         "\n"
         // Back after any end of its own but an ordinary one: a crash, a kill, a lost session
         // bus. A stop by the manager (the session's end, systemctl stop) is never restarted.
         "Restart=always\n"
         "RestartPreventExitStatus=0\n"
         "RestartSec=5\n"
         "\n"
         "[Install]\n"
         "WantedBy=graphical-session.target\n";
}

SystemdUser::SystemdUser(std::string systemctl) : systemctl_(std::move(systemctl)) {}

std::optional<std::string> SystemdUser::systemctl(std::vector<std::string> args, bool any_status) {
  args.insert(args.begin(), "--user");
  // What systemctl says on failure (in a session without a user manager: at every start) is
  // the program's to log, once, not text on the terminal it was started from.
  auto ran = wexa_core::sys::run(systemctl_, args, wexa_core::sys::Streams::Capture);
  std::string call = "systemctl";
  for (const auto& a : args) call += " " + a;
  if (!ran) {
    wexa_core::login::job_failed(call, "systemctl could not be started");
    return std::nullopt;
  }
  if (ran->status != 0) {
    std::string_view said = ran->err;
    said = said.substr(0, said.find('\n'));
    while (!said.empty() && (said.back() == '\r' || said.back() == ' ')) said.remove_suffix(1);
    if (!said.empty()) wexa_core::login::job_failed(call, std::string(said));
  }
  if (!any_status && ran->status != 0) return std::nullopt;
  return std::move(ran->out);
}

std::optional<std::filesystem::path> SystemdUser::file(const wexa_core::login::Process& process) const {
  auto config = config_home(process);
  if (!config) return std::nullopt;
  return *config / wexa_core::sys::LINUX_FOLDERS.login.below / unit_name();
}

std::optional<std::filesystem::path> SystemdUser::autostart(const wexa_core::login::Process& process) const {
  auto config = config_home(process);
  if (!config) return std::nullopt;
  return *config / "autostart" / (std::string(LABEL) + ".desktop");
}

std::string SystemdUser::autostart_text(std::string_view exe) const { return autostart_entry(exe, systemctl_); }

std::string SystemdUser::definition(std::string_view exe) const { return unit(exe).value_or(""); }

std::string_view SystemdUser::current_mark() const { return "RestartPreventExitStatus=0"; }

bool SystemdUser::autostart_on(std::string_view text, std::string_view exe) const {
  bool main_group = false;
  std::optional<std::string_view> command;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    line = first_line(line);
    if (line.starts_with('[')) {
      main_group = line == "[Desktop Entry]";
      continue;
    }
    auto eq = line.find('=');
    if (!main_group || eq == std::string_view::npos) continue;
    std::string_view key = first_line(line.substr(0, eq));
    std::string_view value = first_line(line.substr(eq + 1));
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
    if (key == "Exec") command = value;
  }
  if (exe.empty()) return true;
  // The command of the entry written for this executable.
  const std::string ours = autostart_text(exe);
  auto at = ours.find("\nExec=");
  std::string_view want = first_line(std::string_view(ours).substr(at + 6));
  return command == want;
}

std::unique_ptr<wexa_core::login::Watch> SystemdUser::watch(const wexa_core::login::Process& process,
                                                            std::function<void()> changed) {
  auto entry = autostart(process);
  auto paths = [entry] {
    FileWatch::Paths p;
    if (entry) p.files.push_back(*entry);
    const std::string name = unit_name();
    for (const auto& root : unit_roots()) {
      p.files.push_back(root / name);
      p.parents.push_back(root);
      std::error_code ec;
      for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string sub = it->path().filename().string();
        if (std::ranges::any_of(LINK_FOLDERS, [&](std::string_view s) { return sub.ends_with(s); }))
          p.files.push_back(it->path() / name);
      }
    }
    for (auto s : LINK_FOLDERS) p.suffixes.emplace_back(s);
    return p;
  };
  auto w = std::make_unique<FileWatch>(std::move(paths), std::move(changed));
  if (!w->ok()) return nullptr;
  return w;
}

std::optional<std::string> SystemdUser::refusal(std::string_view exe) const {
  if (unit(exe)) return std::nullopt;
  return "Wexa is installed in a folder whose name the login service cannot start it from.";
}

// is-enabled prints the unit's state whatever its exit status says. Its answer is kept while
// the files it reads stay as they were, so that a check every few seconds starts no process.
std::optional<bool> SystemdUser::disabled(const std::string&) {
  std::lock_guard lock(cache_mu_);
  std::string files = enablement_files();
  if (seen_ && *seen_ == files) return off_;
  seen_.reset();
  auto out = systemctl({"is-enabled", unit_name()}, true);
  if (!out) return std::nullopt;
  auto state = first_line(*out);
  if (state.empty()) return std::nullopt;
  off_ = state == "disabled" || state == "masked" || state == "masked-runtime";
  // The files once more: a change while systemctl read them is asked about next time.
  if (enablement_files() == files) seen_ = std::move(files);
  return off_;
}

void SystemdUser::enable(const std::string&) {
  {
    std::lock_guard lock(cache_mu_);
    seen_.reset();
  }
  systemctl({"daemon-reload"});
  systemctl({"enable", unit_name()});
}

bool SystemdUser::bootstrap(const std::string&, const std::filesystem::path&) {
  systemctl({"daemon-reload"});
  return systemctl({"start", unit_name()}).has_value();
}

void SystemdUser::bootout(const std::string&) { systemctl({"stop", unit_name()}); }

bool SystemdUser::loaded(const std::string&) { return systemctl({"is-active", "--quiet", unit_name()}).has_value(); }

std::string SystemdUser::kickstart(const std::string&) const {
  return wexa_core::login::shell_word(systemctl_) + " --user start " + wexa_core::login::shell_quote(unit_name());
}

// A second start of the program hands over to the running one, which shows its window.
std::string SystemdUser::reopen(std::string_view exe) const {
  return "&& sleep 1 && " + wexa_core::login::shell_quote(exe) + " " + std::string(wexa_core::login::NO_HANDOVER);
}

// list-jobs prints one job a line: its number, unit, type and state.
bool SystemdUser::session_ending() {
  // The manager's stop sends SIGTERM to every process of the unit, and a tool started in that
  // moment may get it too: one that ended by a signal is asked once more.
  std::optional<wexa_core::login::Ran> ran;
  for (int attempt = 0; attempt < 3; ++attempt) {
    ran = wexa_core::login::run(systemctl_, {"--user", "list-jobs", "--no-legend", "--no-pager"});
    if (!ran || ran->status != -1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!ran || ran->status != 0) return false;
  std::string_view text = ran->out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    const auto words = wexa_core::text::words(line, " \t\r");
    if (words.size() < 3) continue;
    if (words[1] == "graphical-session.target" && words[2] == "stop") return true;
    if ((words[1] == "exit.target" || words[1] == "shutdown.target") && words[2] == "start") return true;
  }
  return false;
}

bool SystemdUser::service_enabled() { return false; }

std::expected<void, std::string> SystemdUser::service_set(bool) {
  return std::unexpected("The login item service is not available.");
}

}  // namespace wexa_platform
