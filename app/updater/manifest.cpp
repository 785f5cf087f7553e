/*
 * Parses and ranks semantic versions, and turns a manifest's JSON text into an Update when it
 * offers a newer version. read_manifest runs both version texts through parse_version, ranks them
 * with compare and only then reads the platform's entry. The signature is merely decoded from
 * base64 here; checking it against a key and an archive is left to the caller. The functions share
 * no state.
 */
#include "app/updater/manifest.hpp"

#include <sys/utsname.h>

#include <charconv>

#include "app/updater/minisign.hpp"
#include "core/json/value.hpp"

namespace wexa_app::updater {

namespace json = wexa_core::json;

namespace {

bool digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A numeric identifier: digits without a leading zero.
std::optional<std::uint64_t> number(std::string_view s) {
  // "0" is a number, "01" is not. A value above 18446744073709551615 makes from_chars report an
  // error, so a version part that is too large is refused instead of wrapping round.
  if (!digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  return true;
}

// Keeps empty parts and returns at least one: "a..b" gives "a", "" and "b", and an empty text
// gives one empty part. parse_version relies on this to notice missing identifiers. The parts are
// views into the caller's text, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

// Has three outcomes: a missing member gives an empty text, a member that is not a text gives
// nullopt, and otherwise its text is copied. A caller that requires the member must therefore test
// for empty as well.
std::optional<std::string> text_member(const json::Value& v, std::string_view key) {
  const auto* m = json::find(v, key);
  if (!m) return std::string();
  auto t = json::as_text(*m);
  if (!t) return std::nullopt;
  return std::string(*t);
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  Version v;
  // Build metadata is cut off before the dash is looked for, because it may contain dashes itself:
  // in "1.2.0+a-b" there is no pre-release.
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = text.substr(plus + 1);
    for (auto part : split(v.build, '.'))
      if (!identifier(part)) return std::nullopt;
    text = text.substr(0, plus);
  }
  // Only the first dash separates; later ones belong to the identifiers. "1.2.0-rc-1.2" gives the
  // pre-release parts "rc-1" and "2".
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    for (auto part : split(text.substr(dash + 1), '.')) {
      if (!identifier(part)) return std::nullopt;
      // Leading zeros are refused only in purely numeric identifiers: "rc.01" fails, "rc.01a"
      // passes.
      if (digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
      v.pre.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto a = number(core[0]), b = number(core[1]), c = number(core[2]);
  if (!a || !b || !c) return std::nullopt;
  v.major = *a;
  v.minor = *b;
  v.patch = *c;
  return v;
}

int compare(const Version& a, const Version& b) {
  // Also applied to the two empty() flags below: false sorts before true, so the version that has
  // a pre-release ranks lower.
  auto cmp = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // A version with a pre-release ranks below the same version without one.
  if (a.pre.empty() || b.pre.empty()) return cmp(a.pre.empty(), b.pre.empty());
  // The first differing identifier decides. For rc.2 against rc.10 the "rc" parts are equal, then
  // 2 against 10 gives -1, where comparing them as text would give the opposite.
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const auto &x = a.pre[i], &y = b.pre[i];
    bool nx = digits(x), ny = digits(y);
    int c;
    if (nx && ny)
      c = cmp(*number(x), *number(y));
    else if (nx != ny)
      c = nx ? -1 : 1;  // numeric identifiers rank below others
    else
      c = x.compare(y) < 0 ? -1 : (x == y ? 0 : 1);
    if (c) return c;
  }
  // All shared identifiers are equal here, so the longer list ranks higher: 1.0.0-rc is below
  // 1.0.0-rc.1.
  return cmp(a.pre.size(), b.pre.size());
}

// If uname fails, the key ends in "unknown", and read_manifest reports a missing download unless
// the manifest lists that key.
std::string platform_key() {
  utsname u{};
  std::string arch = ::uname(&u) == 0 ? u.machine : "unknown";
#ifdef __APPLE__
  return "darwin-" + arch;
#else
  return "linux-" + arch;
#endif
}

std::expected<std::optional<Update>, std::string> read_manifest(std::string_view body, std::string_view current,
                                                                std::string_view platform) {
  auto doc = json::parse(body, 16);
  if (!doc || !doc->is_object()) return std::unexpected("the manifest is not a JSON object");
  const auto* version = json::find(*doc, "version");
  auto text = version ? json::as_text(*version) : std::nullopt;
  if (!text) return std::unexpected("the manifest has no version");
  auto offered = parse_version(*text);
  if (!offered) return std::unexpected("the manifest's version \"" + std::string(*text) + "\" is not a version");
  auto running = parse_version(current);
  if (!running) return std::unexpected("the running version is not a version");
  auto notes = text_member(*doc, "notes");
  auto date = text_member(*doc, "date");
  if (!notes || !date) return std::unexpected("the manifest's notes or date are not texts");
  const auto* platforms = json::find(*doc, "platforms");
  if (!platforms || !platforms->is_object()) return std::unexpected("the manifest has no platforms");
  // An empty optional is a success that means "nothing newer". Returning before the platform's
  // entry is read means a program that is up to date gets no error when its platform has no
  // download. Offered 1.1.0+7 against running 1.1.0 compares as 0 and ends here.
  if (compare(*offered, *running) <= 0) return std::nullopt;

  const auto* entry = json::find(*platforms, platform);
  if (!entry || !entry->is_object())
    return std::unexpected("the manifest has no download for " + std::string(platform));
  auto url = text_member(*entry, "url");
  auto sig = text_member(*entry, "signature");
  if (!url || !url->starts_with("https://")) return std::unexpected("the download address is not an https address");
  if (!sig || sig->empty()) return std::unexpected("the manifest has no signature");
  auto sig_file = minisign::unbase64(*sig);
  if (!sig_file) return std::unexpected("the manifest's signature is not base64");

  Update u;
  // Keeps the manifest's exact spelling, build metadata included, because verify_archive compares
  // versions as text.
  u.version = std::string(*text);
  u.notes = std::move(*notes);
  u.date = std::move(*date);
  u.url = std::move(*url);
  u.signature = std::move(*sig_file);
  return u;
}

}  // namespace wexa_app::updater
