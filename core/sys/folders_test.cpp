// The folder tables and the base-directory rules, against the documented layouts.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "core/sys/folders.hpp"

namespace wexa_core::sys {
namespace {

namespace fs = std::filesystem;

// Builds a fake environment from a map, so the tests neither read nor change the variables of the
// process. A name missing from the map gives null, like an unset variable, while an empty string
// stays a variable that is set but empty.
Env env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> const char* {
    auto it = vars.find(name);
    // The pointer refers to text inside the map that the returned function owns, so it stays valid
    // only as long as that function object does.
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

// Each row gives the whole environment, so a variable left out counts as unset. With HOME "/h" and
// XDG_CACHE_HOME "k", the relative value is passed over and the default gives "/h/.cache".
TEST(Folders, BaseDirectoryRules) {
  struct Case {
    std::map<std::string, std::string> env;
    Base base;
    std::optional<fs::path> want;
  };
  const Case cases[] = {
      {{{"HOME", "/h"}}, Base::Home, fs::path("/h")},
      {{{"HOME", "/h"}}, Base::Data, fs::path("/h/.local/share")},
      {{{"HOME", "/h"}}, Base::State, fs::path("/h/.local/state")},
      {{{"HOME", "/h"}}, Base::Config, fs::path("/h/.config")},
      {{{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}}, Base::Data, fs::path("/d")},
      {{{"HOME", "/h"}, {"XDG_STATE_HOME", "/s"}}, Base::State, fs::path("/s")},
      {{{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/c"}}, Base::Config, fs::path("/c")},
      {{{"HOME", "/h"}}, Base::Cache, fs::path("/h/.cache")},
      {{{"HOME", "/h"}, {"XDG_CACHE_HOME", "/k"}}, Base::Cache, fs::path("/k")},
      {{{"HOME", "/h"}, {"XDG_CACHE_HOME", "k"}}, Base::Cache, fs::path("/h/.cache")},
      // Relative or empty XDG values are ignored; the variable of another base is not used.
      {{{"HOME", "/h"}, {"XDG_DATA_HOME", "rel/d"}}, Base::Data, fs::path("/h/.local/share")},
      {{{"HOME", "/h"}, {"XDG_CONFIG_HOME", ""}}, Base::Config, fs::path("/h/.config")},
      {{{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}}, Base::State, fs::path("/h/.local/state")},
      // Without a home folder only an absolute XDG value gives a folder.
      {{}, Base::Home, std::nullopt},
      {{{"HOME", ""}}, Base::Data, std::nullopt},
      {{{"XDG_STATE_HOME", "/s"}}, Base::State, fs::path("/s")},
  };
  // The optionals themselves are compared; "none" appears only in the failure message.
  for (const auto& c : cases) EXPECT_EQ(base_folder(c.base, env_of(c.env)), c.want) << c.want.value_or("none");
}

// Both tables are compiled on every system and only FOLDERS depends on the platform, so one run
// checks both layouts.
TEST(Folders, TheLinuxAndMacosLayouts) {
  // With HOME as the only variable, each XDG base falls back to its default below "/h", which
  // makes the Linux paths predictable.
  auto home = env_of({{"HOME", "/h"}});
  // A place without a folder would come out as "none" and fail the comparison.
  auto at = [&](const Place& p) { return folder(p, home).value_or("none").string(); };
  EXPECT_EQ(at(LINUX_FOLDERS.data), "/h/.local/share/tarnilo.app.wexa");
  EXPECT_EQ(at(LINUX_FOLDERS.group), "/h/.local/share/R9VQ2LKX7M.tarnilo.app.wexa");
  EXPECT_EQ(at(LINUX_FOLDERS.logs), "/h/.local/state/tarnilo.app.wexa");
  EXPECT_EQ(at(LINUX_FOLDERS.login), "/h/.config/systemd/user");
  EXPECT_EQ(at(MACOS_FOLDERS.data), "/h/Library/Application Support/tarnilo.app.wexa");
  EXPECT_EQ(at(MACOS_FOLDERS.group), "/h/Library/Group Containers/R9VQ2LKX7M.tarnilo.app.wexa");
  EXPECT_EQ(at(MACOS_FOLDERS.logs), "/h/Library/Logs/tarnilo.app.wexa");
  EXPECT_EQ(at(MACOS_FOLDERS.login), "/h/Library/LaunchAgents");

  // Keyed by browser name, the maps ignore the order of the tables but still show a missing, extra
  // or renamed browser. Two rows with the same name would leave only the later one.
  std::map<std::string, std::string> linux_hosts, macos_hosts;
  for (const auto& b : LINUX_FOLDERS.browsers) linux_hosts[std::string(b.browser)] = at(b.hosts);
  for (const auto& b : MACOS_FOLDERS.browsers) macos_hosts[std::string(b.browser)] = at(b.hosts);
  EXPECT_EQ(linux_hosts, (std::map<std::string, std::string>{
                             {"brave", "/h/.config/BraveSoftware/Brave-Browser/NativeMessagingHosts"},
                             {"chrome", "/h/.config/google-chrome/NativeMessagingHosts"},
                             {"chromium", "/h/.config/chromium/NativeMessagingHosts"},
                             {"edge", "/h/.config/microsoft-edge/NativeMessagingHosts"},
                             {"firefox", "/h/.mozilla/native-messaging-hosts"}}));
  // Four entries here against five on Linux, since the macOS table has no "chromium" row.
  EXPECT_EQ(macos_hosts,
            (std::map<std::string, std::string>{
                {"brave", "/h/Library/Application Support/BraveSoftware/Brave-Browser/NativeMessagingHosts"},
                {"chrome", "/h/Library/Application Support/Google/Chrome/NativeMessagingHosts"},
                {"edge", "/h/Library/Application Support/Microsoft Edge/NativeMessagingHosts"},
                {"firefox", "/h/Library/Application Support/Mozilla/NativeMessagingHosts"}}));
  // Each browser's own folder holds its hosts folder, except Firefox's on macOS.
  for (const auto& b : LINUX_FOLDERS.browsers) EXPECT_TRUE(at(b.hosts).starts_with(at(b.folder) + "/")) << b.browser;
}

}  // namespace
}  // namespace wexa_core::sys
