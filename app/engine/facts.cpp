/*
 * Collects the computer's model, name and system version, from three programs on Apple systems and
 * from small text files elsewhere. Both ways trim what they read and end in the same DeviceFacts,
 * where a failed source shows as an empty version or as "Mac", not as an error. Nothing is cached.
 */
#include "app/engine/facts.hpp"

#include "core/json/value.hpp"
#include "core/sys/sys.hpp"
#include "core/text/text.hpp"
#include "core/time/time.hpp"

namespace wexa_app::engine {

namespace {

// Returns an owned string, so callers can pass a temporary such as the result of valid_utf8.
std::string trimmed(std::string_view s) { return std::string(wexa_core::text::trim(s)); }

std::string read_file(const std::filesystem::path& path, bool& found) {
  auto text = wexa_core::sys::read_file(path);
  found = text.has_value();
  return found ? std::move(*text) : std::string();
}

std::string read_file(const std::filesystem::path& path) {
  bool found = false;
  return read_file(path, found);
}

std::string or_mac(std::string s) { return s.empty() ? std::string("Mac") : s; }

}  // namespace

std::string run_program(const std::string& program, const std::vector<std::string>& args) {
  auto out = wexa_core::sys::run_ok(program, args, wexa_core::sys::Streams::Quiet);
  return out ? trimmed(*out) : std::string();
}

std::string env_file_value(std::string_view text, std::string_view key) {
  std::string found;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    line = wexa_core::text::trim_start(line);
    // The '=' must follow the key directly, so a search for NAME passes over NAME_X=1; the length
    // test keeps the index inside the line.
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
    std::string_view raw = line.substr(key.size() + 1);
    raw = wexa_core::text::trim_end(raw);
    std::string value;
    char quote = 0;
    // Quotes are dropped and may open or close anywhere in the value: "a\"b" gives a"b. Inside
    // single quotes a backslash is an ordinary character, and a backslash at the very end is kept.
    for (std::size_t i = 0; i < raw.size(); ++i) {
      char c = raw[i];
      if (quote == 0 && (c == '"' || c == '\''))
        quote = c;
      else if (quote != 0 && c == quote)
        quote = 0;
      else if (c == '\\' && quote != '\'' && i + 1 < raw.size())
        value += raw[++i];
      else
        value += c;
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
  // The fallback is read only when the first file cannot be read; an empty first file does not
  // lead to it.
  if (!found) release = read_file(files.os_release_fallback);
  std::string version = env_file_value(release, "PRETTY_NAME");
  if (version.empty()) {
    std::string name = env_file_value(release, "NAME");
    std::string id = env_file_value(release, "VERSION_ID");
    // With NAME=Foo and VERSION_ID=12 this gives "Foo 12"; if one is missing, the other stands
    // alone without a space.
    version = name.empty() || id.empty() ? name + id : name + " " + id;
  }
  f.osVersion = trimmed(valid_utf8(version));
  f.model = or_mac(trimmed(valid_utf8(read_file(files.product_name))));
  std::string name = trimmed(valid_utf8(env_file_value(read_file(files.machine_info), "PRETTY_HOSTNAME")));
  // Tested after trimming, so a pretty name of blanks also falls through to the host name, and a
  // blank host name to "Mac".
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
