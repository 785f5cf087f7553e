#include "core/time/time.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include <absl/time/civil_time.h>
#include <absl/time/time.h>

namespace wexa_core::time {

namespace detail {

// One resolved zone. Zones are made once per name and never freed, so a TimeZone can hold a
// plain pointer and be copied and shared freely.
struct Zone {
  absl::TimeZone tz;
  std::string name;

  static TimeZone handle(const Zone* z) { return TimeZone(z); }
  static const Zone* of(const TimeZone& t) { return t.zone_; }
};

}  // namespace detail

namespace {

using detail::Zone;

constexpr std::int64_t kMinYear = -9999;
constexpr std::int64_t kMaxYear = 9999;

const Zone* utc_zone() {
  static const Zone* z = new Zone{absl::UTCTimeZone(), "UTC"};
  return z;
}

// Zones found so far, by name. Only names the database holds get here, so it stays as small
// as the database.
class Registry {
 public:
  const Zone* find(std::string_view name) {
    std::shared_lock lock(mutex_);
    auto it = zones_.find(std::string(name));
    return it == zones_.end() ? nullptr : it->second.get();
  }
  const Zone* add(std::string name, absl::TimeZone tz) {
    std::unique_lock lock(mutex_);
    auto& slot = zones_[name];
    if (!slot) slot = std::make_unique<Zone>(Zone{tz, std::move(name)});
    return slot.get();
  }

 private:
  std::shared_mutex mutex_;
  std::unordered_map<std::string, std::unique_ptr<Zone>> zones_;
};

Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

// Whether the database has a file of that name. Asked before the library, which keeps a
// record of every name it was ever asked for, found or not.
bool in_database(std::string_view name) {
  const char* dir = std::getenv("TZDIR");
  std::string path = dir && *dir ? dir : "/usr/share/zoneinfo";
  path += '/';
  path += name;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '+' || c == '.';
}

absl::CivilSecond civil(const Date& d, int hour, int minute, int second) {
  return absl::CivilSecond(d.year, d.month, d.day, hour, minute, second);
}

Date date_of(const absl::CivilSecond& cs) { return Date{cs.year(), cs.month(), cs.day()}; }

bool in_range(std::int64_t year) { return year >= kMinYear && year <= kMaxYear; }

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(std::int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

const absl::CivilSecond kEpoch(1970, 1, 1, 0, 0, 0);

// Fixed-width decimal field of a timestamp; false unless all n bytes are digits.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

void append_2(std::string& out, int v) {
  out += static_cast<char>('0' + v / 10);
  out += static_cast<char>('0' + v % 10);
}

void append_year(std::string& out, std::int64_t y) {
  if (y >= 0 && y <= 9999) {
    char buf[5];
    for (int i = 3; i >= 0; --i) {
      buf[i] = static_cast<char>('0' + y % 10);
      y /= 10;
    }
    out.append(buf, 4);
  } else {
    out += std::to_string(y);
  }
}

}  // namespace

// ---- Instant ----

Instant Instant::from_unix(std::int64_t seconds, std::uint32_t nanos) {
  Instant t{seconds, nanos % 1'000'000'000u};
  return t.plus_seconds(nanos / 1'000'000'000u);
}

Instant Instant::from(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::int64_t s = ns / 1'000'000'000;
  std::int64_t r = ns % 1'000'000'000;
  if (r < 0) {
    r += 1'000'000'000;
    --s;
  }
  return Instant{s, static_cast<std::uint32_t>(r)};
}

Instant Instant::plus_seconds(std::int64_t delta) const {
  std::int64_t s = 0;
  if (__builtin_add_overflow(seconds, delta, &s)) {
    return delta > 0 ? Instant{INT64_MAX, 999'999'999} : Instant{INT64_MIN, 0};
  }
  return Instant{s, nanos};
}

// ---- Date ----

bool Date::valid() const {
  return in_range(year) && month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month);
}

// ---- TimeZone ----

TimeZone::TimeZone() : zone_(utc_zone()) {}
TimeZone TimeZone::utc() { return TimeZone(); }
const std::string& TimeZone::name() const { return zone_->name; }

bool valid_zone_name(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = name.find('/', start);
    std::string_view seg = name.substr(start, end == std::string_view::npos ? end : end - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    for (char c : seg) {
      if (!is_name_char(c)) return false;
    }
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

std::optional<TimeZone> find_zone(std::string_view name) {
  if (name == "UTC") return TimeZone::utc();
  // "localtime" is the library's own word for the computer's zone, not a zone name.
  if (!valid_zone_name(name) || name == "localtime") return std::nullopt;
  if (const Zone* z = registry().find(name)) return Zone::handle(z);
  if (!in_database(name)) return std::nullopt;
  absl::TimeZone tz;
  if (!absl::LoadTimeZone(std::string(name), &tz)) return std::nullopt;
  return Zone::handle(registry().add(std::string(name), tz));
}

SystemZoneSources system_zone_sources() {
  SystemZoneSources s;
  if (const char* tz = std::getenv("TZ")) s.tz = tz;
  return s;
}

namespace {
// The zone name in a path into a zoneinfo folder ("/usr/share/zoneinfo/Europe/Berlin").
std::optional<std::string_view> name_in_path(std::string_view path) {
  constexpr std::string_view kMark = "zoneinfo/";
  auto at = path.rfind(kMark);
  if (at == std::string_view::npos) return std::nullopt;
  return path.substr(at + kMark.size());
}

// The file's first line (without its line break), read through a descriptor that no started
// process inherits; false when the file cannot be read.
bool first_line(const std::string& path, std::string& line) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  char buf[512];
  while (text.find('\n') == std::string::npos && text.size() < 4096) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  line = text.substr(0, text.find('\n'));
  return true;
}
}  // namespace

std::optional<TimeZone> system_zone(const SystemZoneSources& sources) {
  if (sources.tz && !sources.tz->empty()) {
    std::string_view tz = *sources.tz;
    if (tz.front() == ':') tz.remove_prefix(1);
    std::optional<std::string_view> name = tz;
    if (!tz.empty() && tz.front() == '/') name = name_in_path(tz);
    if (name) {
      if (auto z = find_zone(*name)) return z;
    }
  }
  {
    char buf[4096];
    ssize_t n = ::readlink(sources.localtime_link.c_str(), buf, sizeof buf);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof buf) {
      if (auto name = name_in_path(std::string_view(buf, static_cast<std::size_t>(n)))) {
        if (auto z = find_zone(*name)) return z;
      }
    }
  }
  {
    std::string line;
    if (first_line(sources.timezone_file, line)) {
      auto first = line.find_first_not_of(" \t\r");
      auto last = line.find_last_not_of(" \t\r");
      if (first != std::string::npos) {
        if (auto z = find_zone(std::string_view(line).substr(first, last - first + 1))) return z;
      }
    }
  }
  return std::nullopt;
}

TimeZone zone(std::string_view name) {
  if (auto z = find_zone(name)) return *z;
  if (auto z = system_zone(system_zone_sources())) return *z;
  return TimeZone::utc();
}

// ---- local dates ----

Local local(Instant t, const TimeZone& tz) {
  absl::CivilSecond cs = Zone::of(tz)->tz.At(absl::FromUnixSeconds(t.seconds)).cs;
  return Local{date_of(cs), cs.hour(), cs.minute(), cs.second()};
}

std::string date_text(const Date& d) {
  std::string out;
  out.reserve(10);
  append_year(out, d.year);
  out += '-';
  append_2(out, d.month);
  out += '-';
  append_2(out, d.day);
  return out;
}

std::string date(const TimeZone& tz, Instant t) { return date_text(local(t, tz).date); }

int weekday(const Date& d) {
  switch (absl::GetWeekday(absl::CivilDay(d.year, d.month, d.day))) {
    case absl::Weekday::monday:
      return 1;
    case absl::Weekday::tuesday:
      return 2;
    case absl::Weekday::wednesday:
      return 3;
    case absl::Weekday::thursday:
      return 4;
    case absl::Weekday::friday:
      return 5;
    case absl::Weekday::saturday:
      return 6;
    case absl::Weekday::sunday:
      return 7;
  }
  return 1;
}

std::optional<Date> add_days(const Date& d, std::int64_t days) {
  if (!d.valid()) return std::nullopt;
  // Anything beyond the supported range by more than this is out of it anyway, and the clamp
  // keeps the library's arithmetic far from overflow.
  constexpr std::int64_t kSpan = 20000 * 366;
  if (days > kSpan || days < -kSpan) return std::nullopt;
  absl::CivilDay out = absl::CivilDay(d.year, d.month, d.day) + days;
  if (!in_range(out.year())) return std::nullopt;
  return Date{out.year(), out.month(), out.day()};
}

std::optional<Instant> at(const Date& d, int minute_of_day, const TimeZone& tz) {
  if (!d.valid() || minute_of_day < 0 || minute_of_day > 1439) return std::nullopt;
  absl::TimeZone::TimeInfo info = Zone::of(tz)->tz.At(civil(d, minute_of_day / 60, minute_of_day % 60, 0));
  return Instant{absl::ToUnixSeconds(info.pre), 0};
}

bool steady_day(const Date& d, const TimeZone& tz) {
  if (!d.valid()) return false;
  const absl::TimeZone& z = Zone::of(tz)->tz;
  const absl::CivilSecond midnight = civil(d, 0, 0, 0);
  absl::TimeZone::TimeInfo start = z.At(midnight);
  if (start.kind != absl::TimeZone::TimeInfo::UNIQUE) return false;
  absl::TimeZone::CivilTransition change;
  if (!z.NextTransition(start.pre - absl::Seconds(1), &change)) return true;
  return change.from >= absl::CivilSecond(absl::CivilDay(midnight) + 1);
}

// ---- RFC 3339 ----

std::optional<Instant> instant(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' ||
      !digits(s, 17, 2, sec)) {
    return std::nullopt;
  }
  char sep = s[10];
  if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo) || h > 23 || mi > 59 || sec > 60) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  std::uint32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t first = pos;
    std::uint32_t scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += static_cast<std::uint32_t>(s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == first) return std::nullopt;
  }
  if (pos >= s.size()) return std::nullopt;
  std::int64_t offset = 0;
  char z = s[pos];
  if (z == 'Z' || z == 'z') {
    ++pos;
  } else if (z == '+' || z == '-') {
    int oh = 0, om = 0;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = (oh * 60 + om) * 60;
    if (z == '-') offset = -offset;
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // A leap second (:60) counts as the first second of the next minute.
  std::int64_t local_seconds = absl::CivilSecond(y, mo, d, h, mi, 0) - kEpoch + sec;
  return Instant{local_seconds - offset, nanos};
}

std::string utc_text(Instant t) {
  absl::CivilSecond cs = absl::UTCTimeZone().At(absl::FromUnixSeconds(t.seconds)).cs;
  std::string out;
  out.reserve(30);
  append_year(out, cs.year());
  out += '-';
  append_2(out, cs.month());
  out += '-';
  append_2(out, cs.day());
  out += 'T';
  append_2(out, cs.hour());
  out += ':';
  append_2(out, cs.minute());
  out += ':';
  append_2(out, cs.second());
  if (t.nanos != 0) {
    std::uint32_t n = t.nanos % 1'000'000'000u;
    int width = n % 1'000'000 == 0 ? 3 : n % 1'000 == 0 ? 6 : 9;
    char buf[10];
    for (int i = 8; i >= 0; --i) {
      buf[i] = static_cast<char>('0' + n % 10);
      n /= 10;
    }
    out += '.';
    out.append(buf, static_cast<std::size_t>(width));
  }
  out += 'Z';
  return out;
}

}  // namespace wexa_core::time
