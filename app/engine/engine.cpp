#include "app/engine/engine.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/logs/logs.hpp"
#include "app/text/text.hpp"
#include "core/json/value.hpp"
#include "core/text/text.hpp"
#include "core/time/time.hpp"

namespace wexa_app::engine {

namespace json = wexa_core::json;

std::atomic<bool> UPGRADE_REQUIRED{false};
EngineHolder ENGINE;

namespace {

constexpr std::string_view kRedeem = paths::redeem;
constexpr std::string_view kRelease = paths::release;
constexpr std::string_view kRefresh = paths::refresh;
constexpr std::string_view kRegister = paths::register_device;
constexpr std::string_view kTarget = "wexa_app::engine";

EngineError plain(std::string_view key, std::uint16_t status = 0) {
  return EngineError::make(status, std::string(key));
}

std::string trim(std::string_view s) { return std::string(wexa_core::text::trim(s)); }

// A text member that is a non-empty string.
std::optional<std::string> token(const Value& from, std::string_view key, bool may_be_empty = false) {
  const Value* v = json::find(from, key);
  if (!v) return std::nullopt;
  auto t = json::as_text(*v);
  if (!t || (!may_be_empty && t->empty())) return std::nullopt;
  return std::string(*t);
}

// access, refresh and accessExpiresAt of a token object, or none when any is unusable.
std::optional<Session> session_from(const Value& tokens) {
  auto access = token(tokens, "access");
  auto refresh = token(tokens, "refresh");
  auto expires = token(tokens, "accessExpiresAt", true);
  if (!access || !refresh || !expires || !wexa_core::time::instant(*expires)) return std::nullopt;
  Session s;
  s.access = std::move(*access);
  s.refresh = std::move(*refresh);
  s.accessExpiresAt = std::move(*expires);
  return s;
}

// Whether a request's pending entry goes once its outcome is known.
bool settles(const Outcome<Value>& result) {
  if (result) return true;
  const EngineError& e = result.error();
  bool repeat_code = e.code == "40002" || e.code == "90006";
  if (e.status == 0) return e.key == keys::network;
  if (e.status < 500) return !repeat_code;
  return e.code == "90004";
}

// The redeem answer's "user" is a child's account.
bool child_account(const Value& content) {
  const Value* user = json::find(content, "user");
  const Value* role = user ? json::find(*user, "role") : nullptr;
  return role && json::as_text(*role) == std::optional<std::string_view>("SLAVE");
}

bool repeat_asked(const EngineError& e) {
  return (e.status == 409 && e.code == "40002") || (e.status == 503 && e.code == "90006");
}

}  // namespace

std::string pending_key(std::string_view path, const Value& body) {
  Value pair = Value::array({Value(json::valid_utf8(path)), body});
  return json::dump(pair);
}

std::uint64_t retry_delay(std::optional<std::string_view> value) {
  if (!value) return 1;
  std::string_view v = *value;
  for (char c : v) {
    auto u = static_cast<unsigned char>(c);
    if (!((u >= 0x21 && u <= 0x7e) || c == '\t')) return 1;
  }
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return 1;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return 1;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return 1;
    n = n * 10 + d;
  }
  return n == 0 ? 1 : n;
}

std::string percent_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '!' || c == '\'' ||
                c == '(' || c == ')' || c == '*' || c == '-' || c == '.' || c == '_' || c == '~';
    if (keep) {
      out += c;
    } else {
      out += '%';
      out += hex[u >> 4];
      out += hex[u & 0x0F];
    }
  }
  return out;
}

HeaderList fixed_headers(const DeviceFacts& facts) {
  HeaderList all = {
      {"X-APP", "DESKTOP_APPLICATION"},
      {"X-CLIENT-VERSION", std::string(APP_VERSION)},
      {"X-APP-BUILD", std::string(APP_BUILD)},
      {"X-DEVICE-MODEL", clip(trim(printable(facts.model)), 64)},
      {"X-OPERATING-SYSTEM", "macOS"},
      {"X-SYSTEM-VERSION", clip(trim(printable(facts.osVersion)), 128)},
      {"X-DEVICE-NAME", percent_encode(clip(facts.name, 80))},
  };
  HeaderList out;
  for (auto& h : all)
    if (!h.second.empty()) out.push_back(std::move(h));
  return out;
}

// ---------------------------------------------------------------------------------------
// Set-up, and the secrets as the store keeps them

Engine::Engine(EngineSetup setup)
    : setup_(std::move(setup)), store_(std::move(*setup_.store), setup_.paired_before, setup_.retry) {}

Engine::~Engine() = default;

std::expected<std::unique_ptr<Engine>, std::string> Engine::open(EngineSetup setup) {
  if (!setup.store) {
    setup.store = wexa_core::vault::Vault::keychain(std::string(KEYCHAIN_SERVICE), setup.keyring);
  }
  if (!setup.client) setup.client = service_agent(TIME_LIMIT, std::string(USER_AGENT));
  if (!setup.facts) setup.facts = device_facts;
  if (!setup.zone) setup.zone = time_zone;

  std::unique_ptr<Engine> e(new Engine(std::move(setup)));
  e->base_ = e->setup_.base;
  e->client_ = e->setup_.client;
  e->zone_ = e->setup_.zone();
  e->headers_ = fixed_headers(e->setup_.facts());
  if (auto started = e->store_.start(e->setup_.start_wait); !started) return std::unexpected(started.error());
  return e;
}

void Engine::on_keyring_open(std::function<void()> opened) { store_.on_opened(std::move(opened)); }
void Engine::keyring_changed() { store_.changed(); }
Secrets Engine::secrets() const { return store_.secrets(); }
bool Engine::stored() const { return store_.stored(); }
bool Engine::held() const { return store_.held(); }
bool Engine::paired() const { return store_.paired(); }
std::optional<std::string> Engine::unusable() const { return store_.unusable(); }

Value Engine::user() const {
  auto now = store_.current();
  return now && now->session ? now->session->user : Value();
}

std::string Engine::language() const {
  std::lock_guard lock(locale_mu_);
  return language_;
}

void Engine::set_locale(std::string language, std::string zone) {
  std::lock_guard lock(locale_mu_);
  language_ = std::move(language);
  zone_ = std::move(zone);
}

void Engine::pause(std::uint64_t seconds) {
  auto s = std::chrono::seconds(static_cast<std::int64_t>(seconds));
  if (setup_.sleep)
    setup_.sleep(s);
  else
    std::this_thread::sleep_for(s);  // sleep_for resumes after signals
}

std::int64_t Engine::now() const {
  if (setup_.now) return setup_.now();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// ---------------------------------------------------------------------------------------
// The request core

Outcome<Value> Engine::send(std::string_view path, const Value& body, const std::optional<std::string>& bearer) {
  return exchange(path, body, bearer, false);
}

Outcome<Value> Engine::exchange(std::string_view path, const Value& body, const std::optional<std::string>& bearer,
                                bool hold_on_success) {
  const std::string body_text = json::dump(body);
  const PathClass cls = path_class(path);
  // Only a kept request has a key of its own in the store.
  std::optional<std::string> key_text;
  if (cls == PathClass::Kept) key_text = pending_key(path, body);

  std::optional<std::string> idem;
  if (cls == PathClass::Fresh) {
    idem = uuid_v4();
  } else if (key_text) {
    auto kept = store_.kept_key(*key_text);
    if (!kept) return std::unexpected(kept.error());
    idem = std::move(*kept);
  }

  HeaderList list;
  {
    auto now = store_.current();
    if (!now) return std::unexpected(plain(keys::vault));
    std::string language, zone;
    {
      std::lock_guard locale(locale_mu_);
      language = language_;
      zone = zone_;
    }
    list = headers_;
    list.emplace_back("X-PLATFORM", "MACOS");
    list.emplace_back("X-DEVICE-ID", now->deviceId);
    list.emplace_back("X-DEVICE-KEY", now->deviceKey);
    list.emplace_back("Accept-Language", std::move(language));
    list.emplace_back("X-TIMEZONE", std::move(zone));
  }

  HttpRequest request;
  request.url = base_ + std::string(path);
  request.body = body_text;
  request.max_body = MAX_ANSWER;
  request.headers.emplace_back("Content-Type", "application/json");
  for (const auto& h : list)
    if (!h.second.empty()) request.headers.push_back(h);
  if (idem) request.headers.emplace_back("Idempotency-Key", *idem);
  if (bearer) request.headers.emplace_back("Authorization", "Bearer " + *bearer);

  HeaderList logged = list;
  logged.emplace_back("Content-Type", "application/json");
  if (idem) logged.emplace_back("Idempotency-Key", *idem);
  if (bearer) logged.emplace_back("Authorization", "Bearer " + *bearer);

  Outcome<Value> result = Value();
  for (int repeats = 0;; ++repeats) {
    const auto start = std::chrono::steady_clock::now();
    auto got = client_->post(request);
    std::uint16_t log_status = 0;
    std::string_view answer_body;
    if (got) {
      log_status = got->status;
      if (got->status == 426) UPGRADE_REQUIRED.store(true);
      result = answer(got->status, got->body, retry_delay(got->header("Retry-After")));
      answer_body = got->body;
    } else if (got.error().stage == HttpFailure::Stage::Body) {
      log_status = got.error().status;
      if (log_status == 426) UPGRADE_REQUIRED.store(true);
      WEXA_LOG(logs::Level::Warn, kTarget, "reply not read", {"error", got.error().text});
      result = std::unexpected(plain(keys::network_lost));
    } else {
      bool reached = got.error().stage != HttpFailure::Stage::Unreached;
      WEXA_LOG(logs::Level::Warn, kTarget, "request failed",
               {"error", "POST " + std::string(path) + ": " + got.error().text}, {"reached", reached});
      result = std::unexpected(plain(reached ? keys::network_lost : keys::network));
    }
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    logs::http("POST", path, log_status, static_cast<std::uint64_t>(std::max<std::int64_t>(spent.count(), 0)), logged,
               body_text, answer_body);

    if (!result && idem && repeats < MAX_REPEATS && repeat_asked(result.error())) {
      pause(std::min(result.error().retry_after, MAX_RETRY_WAIT));
      continue;
    }
    break;
  }

  if (!idem) return result;
  const bool held = hold_on_success && result.has_value();
  if (key_text && !held && settles(result)) {
    if (auto dropped = store_.drop_key(*key_text); !dropped) return std::unexpected(dropped.error());
  }
  if (!result && result.error().status == 0) return std::unexpected(plain(keys::network));
  return result;
}

// ---------------------------------------------------------------------------------------
// Authenticated calls

Outcome<Session> Engine::renew(const Session& snapshot) {
  Value body = Value::object();
  body["refreshToken"] = json::valid_utf8(snapshot.refresh);
  // A successful refresh keeps its idempotency key until the renewed session is stored with
  // it gone: should the store refuse, the next refresh repeats the same request, and the
  // service answers it with the tokens it already issued instead of refusing a refresh
  // token it has rotated out.
  auto refreshed = exchange(kRefresh, body, std::nullopt, true);
  const std::string key = pending_key(kRefresh, body);

  // The refresh's key goes once the answer is used up; a store that refuses to drop it
  // fails the refresh.
  auto settle = [&](Outcome<Session> result) -> Outcome<Session> {
    if (!refreshed) return result;
    if (auto dropped = store_.drop_key(key); !dropped) return std::unexpected(dropped.error());
    return result;
  };
  auto now = store_.current();
  const bool same = now && now->session && *now->session == snapshot;
  if (!same) return settle(std::unexpected(plain(keys::session_ended, 401)));
  if (!refreshed) return std::unexpected(refreshed.error());
  auto fresh = session_from(*refreshed);
  if (!fresh) return settle(std::unexpected(EngineError::uncertain()));
  fresh->user = snapshot.user;
  bool ended = false;
  auto staged = store_.stage([&](Secrets& next) {
    next.pending.erase(key);
    if (!next.session || !(*next.session == snapshot)) {
      ended = true;  // forgotten meanwhile: the renewed tokens are not kept
      return true;
    }
    next.session = *fresh;
    return true;
  });
  if (!staged) return std::unexpected(staged.error());
  if (ended) return std::unexpected(plain(keys::session_ended, 401));
  return *fresh;
}

Outcome<Value> Engine::call(std::string_view path, const Value& body) {
  std::lock_guard calls(call_mu_);
  Session snapshot;
  {
    auto now = store_.current();
    if (!now) return std::unexpected(plain(keys::vault));
    if (!now->session) return std::unexpected(plain(keys::session_ended, 401));
    snapshot = *now->session;
  }
  auto expires = wexa_core::time::instant(snapshot.accessExpiresAt);
  if (expires && expires->seconds > now() + REFRESH_MARGIN) {
    auto result = send(path, body, snapshot.access);
    // The token looked valid here but the service refused it: the computer's clock may be
    // behind. Renew once and repeat before a 401 can end the pairing.
    if (result || result.error().status != 401) return result;
  }
  auto fresh = renew(snapshot);
  if (!fresh) return std::unexpected(fresh.error());
  return send(path, body, fresh->access);
}

void Engine::forget() {
  std::lock_guard calls(call_mu_);
  store_.forget();
}

// ---------------------------------------------------------------------------------------
// Pairing, release and registration

Outcome<Value> Engine::pair(std::string_view code, std::string_view captcha) {
  bool child = false;
  {
    std::lock_guard calls(call_mu_);
    DeviceFacts facts = setup_.facts();
    Value body = Value::object();
    body["appVersion"] = std::string(APP_VERSION);
    body["captcha"] = json::valid_utf8(captcha);
    body["code"] = json::valid_utf8(code);
    {
      auto now = store_.current();
      if (!now) return std::unexpected(plain(keys::vault));
      body["deviceId"] = now->deviceId;
    }
    body["deviceName"] = clip(facts.name, 80);
    body["model"] = json::valid_utf8(facts.model);
    body["osVersion"] = json::valid_utf8(facts.osVersion);

    // As with a refresh, a successful redeem keeps its key until its session is stored.
    auto redeemed = exchange(kRedeem, body, std::nullopt, true);
    if (!redeemed) return std::unexpected(redeemed.error());
    const Value* tokens = json::find(*redeemed, "tokens");
    auto session = tokens ? session_from(*tokens) : std::nullopt;
    if (!session) {
      if (auto dropped = store_.drop_key(pending_key(kRedeem, body)); !dropped) return std::unexpected(dropped.error());
      return std::unexpected(EngineError::uncertain());
    }
    const Value* user = json::find(*redeemed, "user");
    session->user = user ? *user : Value();
    child = child_account(*redeemed);

    if (child) {
      auto staged = store_.stage([&](Secrets& next) {
        next.session = *session;
        next.pending.clear();
        return true;
      });
      if (!staged) return std::unexpected(staged.error());
      store_.paired_here();
    } else {
      // Not a child's account: its session is never stored here, and the one it replaces
      // ends now, before the call lock goes, so that no call on another thread goes out
      // with it while the release below takes its time.
      store_.force([](Secrets& now) {
        now.session.reset();
        now.pending.clear();
      });
      // A failure is reported; unpaired in memory either way.
      (void)store_.flush(true);
    }
  }
  if (child) return user();
  // Give the device back; a release that fails leaves no key of its own behind either.
  if (auto released = release(); !released) forget();
  return std::unexpected(plain(keys::not_child));
}

Outcome<void> Engine::release() {
  auto released = send(kRelease, Value::object(), std::nullopt);
  if (released || released.error().status == 404) {
    forget();
    return {};
  }
  return std::unexpected(released.error());
}

Outcome<Value> Engine::register_device() {
  DeviceFacts facts = setup_.facts();
  Value body = Value::object();
  {
    auto now = store_.current();
    if (!now) return std::unexpected(plain(keys::vault));
    body["deviceId"] = now->deviceId;
  }
  body["name"] = clip(facts.name, 80);
  body["model"] = json::valid_utf8(facts.model);
  body["osVersion"] = json::valid_utf8(facts.osVersion);
  body["appVersion"] = std::string(APP_VERSION);
  body["tz"] = json::valid_utf8(setup_.zone());
  return call(kRegister, body);
}

// ---------------------------------------------------------------------------------------
// The process's engine

std::expected<void, std::string> init(EngineSetup setup) {
  auto made = Engine::open(std::move(setup));
  if (!made) return std::unexpected(made.error());
  ENGINE.set(std::move(*made));
  return {};
}

Engine& EngineHolder::operator*() const {
  Engine* e = engine_.load(std::memory_order_acquire);
  if (!e) {
    std::fputs("engine::init runs in setup\n", stderr);
    std::abort();
  }
  return *e;
}

bool EngineHolder::set(std::unique_ptr<Engine> engine) {
  std::lock_guard lock(set_mu_);
  if (engine_.load(std::memory_order_acquire)) return false;
  engine_.store(engine.release(), std::memory_order_release);  // lives until the process ends
  return true;
}

}  // namespace wexa_app::engine
