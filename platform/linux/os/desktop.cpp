#include "platform/linux/os/desktop.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <stdlib.h>

#include <algorithm>

namespace wexa_platform::desktop {
namespace {

constexpr std::string_view SUFFIX = ".desktop";

std::string resolved_program(const char* program) {
  if (!program || !*program) return {};
  gchar* found = g_find_program_in_path(program);
  if (!found) return {};
  std::string path = found;
  g_free(found);
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    path = real;
    ::free(real);
  }
  return path;
}

// The arguments of the entry's Exec line after its program, without field codes ("%U").
std::vector<std::string> exec_args(GAppInfo* app) {
  std::vector<std::string> out;
  const char* line = g_app_info_get_commandline(app);
  gchar** argv = nullptr;
  if (!line || !g_shell_parse_argv(line, nullptr, &argv, nullptr)) return out;
  for (gchar** a = argv; *a; ++a) {
    if (a == argv) continue;
    std::string arg = *a;
    if (arg.size() == 2 && arg[0] == '%' && arg[1] != '%') continue;
    out.push_back(std::move(arg));
  }
  g_strfreev(argv);
  return out;
}

std::optional<Entry> entry_of(GDesktopAppInfo* info, std::string_view fallback_id) {
  if (!info) return std::nullopt;
  auto* app = G_APP_INFO(info);
  Entry e;
  const char* id = g_app_info_get_id(app);
  e.id = id_of(id ? std::string_view(id) : fallback_id);
  const char* name = g_app_info_get_name(app);
  e.name = name ? name : "";
  e.exe = resolved_program(g_app_info_get_executable(app));
  const char* wm = g_desktop_app_info_get_startup_wm_class(info);
  e.wm_class = wm ? wm : "";
  const char* file = g_desktop_app_info_get_filename(info);
  e.file = file ? file : "";
  e.args = exec_args(app);
  const char* program = g_app_info_get_executable(app);
  e.interpreter = interpreter(e.exe) || (program && interpreter(program));
  return e;
}

// Interpreters and launchers by name, without a version ("python3.11" is "python").
constexpr std::string_view INTERPRETERS[] = {
    "sh",    "bash",    "dash",  "zsh",    "ksh",  "mksh",  "fish",  "csh",    "tcsh",
    "env",   "python",  "pypy",  "perl",   "ruby", "node",  "nodejs", "deno",  "bun",
    "java",  "mono",    "dotnet", "lua",   "luajit", "php", "tclsh", "wish",   "gjs",
    "gjs-console", "electron", "flatpak", "snap", "wine", "wine-preloader", "guile", "julia",
    "Rscript", "nohup", "setsid", "sudo",  "pkexec", "bwrap"};

bool same_ascii_case_insensitive(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

bool interpreter(std::string_view program) {
  auto slash = program.rfind('/');
  if (slash != std::string_view::npos) program.remove_prefix(slash + 1);
  // A version at the end: "python3.11", "perl5.36.0", "wine64".
  while (!program.empty() && ((program.back() >= '0' && program.back() <= '9') || program.back() == '.'))
    program.remove_suffix(1);
  if (program.empty()) return false;
  return std::ranges::find(INTERPRETERS, program) != std::end(INTERPRETERS);
}

std::string id_of(std::string_view desktop_file) {
  auto slash = desktop_file.rfind('/');
  if (slash != std::string_view::npos) desktop_file.remove_prefix(slash + 1);
  if (desktop_file.ends_with(SUFFIX)) desktop_file.remove_suffix(SUFFIX.size());
  return std::string(desktop_file);
}

void Index::refresh() {
  auto now = std::chrono::steady_clock::now();
  if (read_ && now - read_at_ < std::chrono::minutes(1)) return;
  // Shown entries first, then hidden helpers, each by id: the first match of a lookup is
  // the application a user would name.
  std::vector<Entry> shown;
  std::vector<Entry> hidden;
  GList* all = g_app_info_get_all();
  for (GList* l = all; l; l = l->next) {
    if (!G_IS_DESKTOP_APP_INFO(l->data)) continue;
    auto* info = G_DESKTOP_APP_INFO(l->data);
    if (auto e = entry_of(info, "")) {
      (g_app_info_should_show(G_APP_INFO(info)) ? shown : hidden).push_back(std::move(*e));
    }
  }
  g_list_free_full(all, g_object_unref);
  auto by_id = [](const Entry& a, const Entry& b) { return a.id < b.id; };
  std::sort(shown.begin(), shown.end(), by_id);
  std::sort(hidden.begin(), hidden.end(), by_id);
  shown.insert(shown.end(), std::make_move_iterator(hidden.begin()), std::make_move_iterator(hidden.end()));
  entries_ = std::move(shown);
  read_at_ = now;
  read_ = true;
}

std::optional<Entry> Index::by_id(std::string_view id) {
  if (id.empty() || id.find('/') != std::string_view::npos) return std::nullopt;
  std::string name = id_of(id) + std::string(SUFFIX);
  GDesktopAppInfo* info = g_desktop_app_info_new(name.c_str());
  auto e = entry_of(info, name);
  if (info) g_object_unref(info);
  return e;
}

std::optional<Entry> Index::by_file(std::string_view path) {
  std::string p(path);
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(p.c_str());
  if (!info) return std::nullopt;
  // A file of the data folders is known by its id; one elsewhere by its file name.
  auto e = entry_of(info, p);
  g_object_unref(info);
  return e;
}

std::optional<Entry> Index::by_wm_class(std::string_view instance, std::string_view klass) {
  std::lock_guard lock(mutex_);
  refresh();
  for (const auto& e : entries_) {
    if (!e.wm_class.empty() && (e.wm_class == klass || e.wm_class == instance)) return e;
  }
  for (const auto& e : entries_) {
    if ((!klass.empty() && same_ascii_case_insensitive(e.id, klass)) ||
        (!instance.empty() && same_ascii_case_insensitive(e.id, instance))) {
      return e;
    }
  }
  return std::nullopt;
}

std::optional<Entry> Index::by_exe(std::string_view exe, std::span<const std::string> args) {
  std::lock_guard lock(mutex_);
  refresh();
  for (const auto& e : entries_) {
    if (e.exe.empty() || e.exe != exe) continue;
    if (!e.interpreter) return e;
    if (!e.args.empty() && args.size() >= e.args.size() && std::equal(e.args.begin(), e.args.end(), args.begin()))
      return e;
  }
  return std::nullopt;
}

bool launchable(std::string_view id) {
  if (id.empty() || id.find('/') != std::string_view::npos) return false;
  std::string name = id_of(id) + std::string(SUFFIX);
  GDesktopAppInfo* info = g_desktop_app_info_new(name.c_str());
  if (!info) return false;
  g_object_unref(info);
  return true;
}

std::optional<pid_t> launch(std::string_view id) {
  if (id.empty() || id.find('/') != std::string_view::npos) return std::nullopt;
  std::string name = id_of(id) + std::string(SUFFIX);
  GDesktopAppInfo* info = g_desktop_app_info_new(name.c_str());
  if (!info) return std::nullopt;
  std::optional<pid_t> launched;
  auto on_pid = [](GDesktopAppInfo*, GPid pid, gpointer data) {
    *static_cast<std::optional<pid_t>*>(data) = static_cast<pid_t>(pid);
  };
  GError* error = nullptr;
  gboolean ok = g_desktop_app_info_launch_uris_as_manager(info, nullptr, nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                                          nullptr, on_pid, &launched, &error);
  if (error) g_error_free(error);
  g_object_unref(info);
  if (!ok) return std::nullopt;
  return launched.value_or(0);
}

}  // namespace wexa_platform::desktop
