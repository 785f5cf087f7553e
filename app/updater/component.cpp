#include "app/updater/component.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/updater/fetch.hpp"
#include "app/updater/install.hpp"
#include "app/updater/minisign.hpp"

extern char** environ;

namespace wexa_app::updater {

namespace json = wexa_core::json;
namespace fs = std::filesystem;
using diag::AppError;

namespace {

constexpr std::size_t kMaxManifest = 64 * 1024;

// An unnamed file in the folder, gone when closed (or, where the file system cannot make
// one, a named file removed at once).
int scratch_file(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR)) return fd;
  std::string templ = (folder / ".wexa-update-XXXXXX").string();
  fd = ::mkostemp(templ.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(templ.c_str());
  return fd;
}

fs::path temp_folder() {
  const char* t = std::getenv("TMPDIR");
  return (t && *t == '/') ? fs::path(t) : fs::path("/tmp");
}

// Runs the helper (through the elevation command) with the archive on its standard input.
std::expected<void, std::string> run_helper(const Settings& s, const fs::path& helper, int archive,
                                            const Update& update) {
  if (::lseek(archive, 0, SEEK_SET) != 0)
    return std::unexpected(std::string("cannot read the archive: ") + std::strerror(errno));
  std::vector<std::string> args = s.elevate;
  args.insert(args.end(),
              {helper.string(), "--version", update.version, "--signature", minisign::base64(update.signature)});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0)
    return std::unexpected(std::string("cannot start the helper: ") + std::strerror(errno));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, archive, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&fa, err[1], STDERR_FILENO);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(err[1]);
  if (rc != 0) {
    ::close(err[0]);
    return std::unexpected(std::string("cannot start ") + argv[0] + ": " + std::strerror(rc));
  }
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(err[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (text.size() < 65536) text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(err[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (auto nl = text.rfind('\n'); nl != std::string::npos) text.erase(0, nl + 1);
  if (!s.elevate.empty() && WIFEXITED(status) && WEXITSTATUS(status) == 126)
    return std::unexpected("the administrator's approval was not given");
  if (!s.elevate.empty() && WIFEXITED(status) && WEXITSTATUS(status) == 127 && text.empty())
    return std::unexpected("the administrator's approval is not available");
  if (text.empty())
    text = "the helper ended with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return std::unexpected(text);
}

class SelfUpdate final : public Plugin {
 public:
  explicit SelfUpdate(Settings s) : s_(std::move(s)) {
    if (auto file = minisign::unbase64(s_.pubkey)) key_file_ = std::move(*file);
  }

  std::expected<std::optional<Update>, AppError> check() override {
    if (s_.endpoints.empty()) return std::unexpected(AppError("no update address is set"));
    std::optional<AppError> last;
    for (const auto& url : s_.endpoints) {
      auto got = fetch_text(url, {s_.ca_file, kMaxManifest, 30});
      if (!got) {
        last = AppError(got.error()).context("asking for an update");
        continue;
      }
      if (got->status == 204 || (got->status == 200 && got->body.empty())) return std::nullopt;
      if (got->status != 200)
        return std::unexpected(
            AppError("the update server answered " + std::to_string(got->status)).context("asking for an update"));
      auto update = read_manifest(got->body, s_.version, s_.platform);
      if (!update) return std::unexpected(AppError(update.error()).context("reading the update manifest"));
      return *update;
    }
    return std::unexpected(std::move(*last));
  }

  std::expected<void, AppError> install(const Update& update) override {
    auto fail = [](std::string why, std::string what) {
      return std::unexpected(AppError(std::move(why)).context(std::move(what)));
    };
    auto exe = s_.executable.empty() ? running_executable() : std::optional(s_.executable);
    auto bundle = exe ? bundle_of(*exe) : std::nullopt;
    if (!bundle) return fail("the program is not installed as a bundle", "installing the update");
    fs::path parent = bundle->parent_path();
    bool direct = probe_writable(*bundle) && probe_writable(parent);

    // Beside the bundle when this user may write there, else in the temporary folder (the
    // helper copies it to where the user cannot reach before it checks anything).
    int fd = scratch_file(direct ? parent : temp_folder());
    if (fd < 0) return fail(std::strerror(errno), "downloading the update");
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};

    if (auto ok = fetch_to(update.url, fd, {s_.ca_file, kMaxArchive, 0}); !ok)
      return fail(ok.error(), "downloading the update");
    if (auto ok = verify_archive(fd, key_file_, update.signature, update.version, s_.require_signed_version); !ok)
      return fail(ok.error(), "checking the update's signature");
    if (direct) {
      if (auto ok = replace_bundle(fd, *bundle); !ok) return fail(ok.error(), "installing the update");
      return {};
    }
    if (auto ok = run_helper(s_, exe->parent_path() / kHelper, fd, update); !ok)
      return fail(ok.error(), "installing the update with an administrator's approval");
    return {};
  }

 private:
  Settings s_;
  std::string key_file_;
};

}  // namespace

Settings build_settings() {
  Settings s;
  if (*WEXA_UPDATE_URL != '\0') s.endpoints = {WEXA_UPDATE_URL};
  s.pubkey = minisign::base64(WEXA_UPDATE_KEY);
  return s;
}

json::Value config_object() {
  Settings s = build_settings();
  return json::Value{{"endpoints", s.endpoints},
                     {"pubkey", s.pubkey},
                     {"requireSignedVersion", true},
                     {"windows", {{"installMode", "quiet"}}}};
}

Settings settings_from(const json::Value& config) {
  Settings s;
  if (const auto* e = json::find(config, "endpoints"); e && e->is_array())
    for (const auto& url : *e)
      if (auto t = json::as_text(url)) s.endpoints.emplace_back(*t);
  if (const auto* k = json::find(config, "pubkey"))
    if (auto t = json::as_text(*k)) s.pubkey = *t;
  if (const auto* r = json::find(config, "requireSignedVersion"))
    if (auto b = json::as_bool(*r)) s.require_signed_version = *b;
  return s;
}

std::shared_ptr<Plugin> self_update(Settings settings) { return std::make_shared<SelfUpdate>(std::move(settings)); }

}  // namespace wexa_app::updater

namespace wexa_app::run {
void updater_config(wexa_core::json::Value& plugin_settings) {
  if (!plugin_settings.is_object()) plugin_settings = wexa_core::json::Value::object();
  plugin_settings["updater"] = updater::config_object();
}
}  // namespace wexa_app::run
