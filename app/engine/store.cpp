#include "app/engine/store.hpp"

#include "app/logs/logs.hpp"

namespace wexa_app::engine {

namespace {

constexpr std::string_view kTarget = "wexa_app::engine";

EngineError plain(std::string_view key) { return EngineError::make(0, std::string(key)); }

// A stored text that cannot be used ends the start; any other failure of the keyring (a
// locked or unreachable keyring) only holds the secrets back.
bool unusable_text(const std::string& error) { return !error.starts_with("Keychain "); }

}  // namespace

// The keyring's sign that it changed reaches the store through this, for as long as the
// store lives.
struct SecretsStore::Watch {
  std::mutex mu;
  SecretsStore* store = nullptr;
};

SecretsStore::SecretsStore(wexa_core::vault::Vault vault, std::function<bool()> paired_before,
                           std::chrono::milliseconds retry)
    : vault_(std::move(vault)), paired_before_fn_(std::move(paired_before)), retry_(retry) {
  if (auto* item = std::get_if<wexa_core::vault::Vault::Keychain>(&vault_.where); item && item->keyring) {
    watch_ = std::make_shared<Watch>();
    watch_->store = this;
    item->keyring->watch([watch = std::weak_ptr<Watch>(watch_)] {
      auto w = watch.lock();
      if (!w) return;
      std::lock_guard lock(w->mu);
      if (w->store) w->store->changed();
    });
  }
}

SecretsStore::~SecretsStore() {
  if (watch_) {
    std::lock_guard lock(watch_->mu);
    watch_->store = nullptr;
  }
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  keeper_cv_.notify_all();
  if (keeper_.joinable()) keeper_.join();
}

std::expected<void, std::string> SecretsStore::start(std::chrono::milliseconds wait) {
  // Whether the device counts as paired while the first read is under way.
  {
    std::lock_guard lock(mu_);
    paired_before_ = paired_before_fn_ && paired_before_fn_();
  }
  keeper_ = std::thread([this] { keep(); });

  std::unique_lock lock(mu_);
  start_cv_.wait_for(lock, wait, [&] { return start_done_; });
  if (start_error_) return std::unexpected(*start_error_);
  if (!loaded_) {
    held_at_open_ = true;
    WEXA_LOG(logs::Level::Warn, kTarget, "device secrets held back by the keyring");
  }
  return {};
}

bool SecretsStore::held() const {
  std::lock_guard lock(mu_);
  return !loaded_;
}

bool SecretsStore::paired() const {
  std::lock_guard lock(mu_);
  if (!loaded_) return paired_before_;
  return secrets_.session.has_value();
}

std::optional<std::string> SecretsStore::unusable() const {
  std::lock_guard lock(mu_);
  return unusable_;
}

std::optional<Secrets> SecretsStore::current() const {
  std::lock_guard lock(mu_);
  if (!loaded_) return std::nullopt;
  return secrets_;
}

Outcome<std::string> SecretsStore::kept_key(const std::string& request) {
  {
    std::lock_guard lock(mu_);
    if (!loaded_) return std::unexpected(plain(keys::vault));
    if (auto it = secrets_.pending.find(request); it != secrets_.pending.end() && !dirty_) return it->second;
  }
  // The key is in the keyring before the request goes out.
  std::string idem;
  const std::string fresh = uuid_v4();
  auto staged = stage([&](Secrets& next) {
    if (auto it = next.pending.find(request); it != next.pending.end()) {
      idem = it->second;
      return false;
    }
    if (next.pending.size() >= MAX_PENDING) next.pending.clear();
    next.pending.emplace(request, fresh);
    idem = fresh;
    return true;
  });
  if (!staged) return std::unexpected(staged.error());
  if (auto written = flush(true); !written) return std::unexpected(written.error());
  return idem;
}

Outcome<void> SecretsStore::drop_key(const std::string& request) {
  bool erased = false;
  force([&](Secrets& now) { erased = now.pending.erase(request) > 0; });
  if (erased) return flush(true);
  return {};
}

void SecretsStore::forget() {
  {
    std::lock_guard lock(mu_);
    if (!loaded_) {
      forget_on_load_ = true;
      return;
    }
  }
  force([](Secrets& now) {
    now.session.reset();
    now.pending.clear();
  });
  // A failure is reported; unpaired in memory either way, and the keyring thread writes it
  // when the keyring takes it.
  (void)flush(true);
}

void SecretsStore::paired_here() {
  std::lock_guard lock(mu_);
  made_ = false;
}

bool SecretsStore::load_now() {
  const bool evidence = paired_before_fn_ && paired_before_fn_();
  auto loaded = vault_.load();
  std::optional<Secrets> read;
  std::optional<std::string> error;
  bool fresh = false;
  if (!loaded) {
    error = loaded.error();
  } else if (!*loaded && evidence) {
    // This device was paired: a keyring that shows no item does not show it yet (a daemon
    // that starts, a collection that opens). Held, and read again.
    error = wexa_core::vault::keychain_error(wexa_core::vault::status::not_found);
    WEXA_LOG(logs::Level::Warn, kTarget, "device secrets absent from the keyring of a device that was paired");
  } else if (!*loaded) {
    read = new_identity();  // absent from a reachable keyring: a first start
    fresh = true;
  } else if (auto r = read_secrets(**loaded); !r) {
    error = "Invalid device vault";
  } else if (r->deviceId.empty() || r->deviceKey.empty()) {
    error = "Missing device identity in vault";
  } else {
    read = std::move(*r);
  }
  std::lock_guard lock(mu_);
  paired_before_ = evidence;
  if (!read) {
    if (unusable_text(*error)) {
      // Nothing is repaired or overwritten: the engine stays held and stops trying.
      if (!start_done_) start_error_ = *error;
      unusable_ = *error;
      WEXA_LOG(logs::Level::Error, kTarget, "device secrets unusable", {"error", *error});
      stop_ = stop_ || start_done_;
    } else {
      WEXA_LOG(logs::Level::Warn, kTarget, "device secrets not read", {"error", *error});
    }
    start_done_ = true;
    start_cv_.notify_all();
    return false;
  }
  secrets_ = std::move(*read);
  fresh_ = fresh;
  made_ = fresh;
  if (forget_on_load_) {
    secrets_.session.reset();
    secrets_.pending.clear();
  }
  loaded_ = true;
  dirty_ = true;  // the secrets are saved at every start
  ++version_;
  return true;
}

void SecretsStore::reread() {
  std::lock_guard writing(write_mu_);
  {
    std::lock_guard lock(mu_);
    if (!loaded_ || !made_ || secrets_.session) return;
  }
  auto loaded = vault_.load();
  if (!loaded || !*loaded) return;
  auto r = read_secrets(**loaded);
  if (!r || r->deviceId.empty() || r->deviceKey.empty() || !r->session) return;
  std::function<void()> opened;
  {
    std::lock_guard lock(mu_);
    if (!loaded_ || !made_ || secrets_.session || r->deviceId == secrets_.deviceId) return;
    WEXA_LOG(logs::Level::Warn, kTarget, "stored pairing found after an identity was made here: it is used");
    secrets_ = std::move(*r);
    made_ = false;
    fresh_ = false;
    dirty_ = false;
    ++version_;
    opened = opened_;
  }
  if (opened) opened();
}

void SecretsStore::keep() {
  std::unique_lock lock(mu_);
  bool waited = false;  // something could not be done since the last success
  while (!stop_) {
    if (reread_) {
      reread_ = false;
      lock.unlock();
      reread();
      lock.lock();
      continue;
    }
    bool work = !loaded_ || dirty_;
    if (!work) {
      poked_ = false;  // a sign with nothing waiting (the keyring's echo of a write) is spent
      keeper_cv_.wait(lock, [&] { return stop_ || !loaded_ || dirty_ || reread_; });
      continue;
    }
    if (!poked_ && std::chrono::steady_clock::now() < retry_at_) {
      keeper_cv_.wait_until(lock, retry_at_, [&] { return stop_ || poked_ || reread_; });
      continue;
    }
    poked_ = false;
    bool ok = false;
    bool was_loaded = loaded_;
    lock.unlock();
    if (!was_loaded) {
      ok = load_now();
      if (ok) ok = flush(false).has_value();
    } else {
      ok = flush(false).has_value();
    }
    lock.lock();
    if (!start_done_ || !was_loaded) {
      start_done_ = true;
      start_cv_.notify_all();
    }
    if (!ok) {
      waited = true;
      retry_at_ = std::chrono::steady_clock::now() + retry_;
      continue;
    }
    retry_at_ = {};
    if (waited) WEXA_LOG(logs::Level::Info, kTarget, "device secrets in step with the keyring");
    std::function<void()> opened = (waited || !was_loaded) ? opened_ : nullptr;
    // Secrets that a held start waited for came before anyone asked to hear of it: whoever
    // asks is told at once.
    if (!opened && !was_loaded && held_at_open_) missed_open_ = true;
    waited = false;
    if (opened) {
      lock.unlock();
      opened();
      lock.lock();
    }
  }
}

void SecretsStore::changed() {
  {
    std::lock_guard lock(mu_);
    poked_ = true;
    if (loaded_ && made_ && !secrets_.session) reread_ = true;
  }
  keeper_cv_.notify_all();
}

void SecretsStore::on_opened(std::function<void()> opened) {
  std::unique_lock lock(mu_);
  opened_ = std::move(opened);
  if (!missed_open_ || !opened_) return;
  missed_open_ = false;
  std::function<void()> now = opened_;
  lock.unlock();
  now();
}

// A keyring can answer "absent" for a moment while it starts or unlocks, and the identity
// made on that answer must never take the place of the stored one: it is written only as a
// new item, and when an item turns out to be there it is given up for the stored one.
// It stops being new once the store gives it back as the stored text.
wexa_core::vault::Result<void> SecretsStore::write(const std::string& text, bool fresh) {
  if (!fresh) return vault_.store(text);
  auto made = vault_.create(text);
  if (!made) {
    if (made.error() == wexa_core::vault::keychain_error(wexa_core::vault::status::duplicate)) drop_fresh();
    return made;
  }
  auto back = vault_.load();
  if (back && *back && **back == text) {
    std::lock_guard lock(mu_);
    fresh_ = false;
  } else if (back && *back) {
    drop_fresh();  // an older item is the stored one
    return std::unexpected(wexa_core::vault::keychain_error(wexa_core::vault::status::duplicate));
  }
  return {};
}

Outcome<void> SecretsStore::save(const Secrets& secrets, bool fresh) {
  auto stored = write(secrets_text(secrets), fresh);
  if (!stored) return std::unexpected(report_vault_error(stored.error()));
  return {};
}

void SecretsStore::drop_fresh() {
  {
    std::lock_guard lock(mu_);
    if (!fresh_) return;
    WEXA_LOG(logs::Level::Warn, kTarget, "device secrets found in the keyring after it read as empty");
    fresh_ = false;
    made_ = false;
    loaded_ = false;
    dirty_ = false;
    forget_on_load_ = false;
    secrets_ = Secrets{};
    ++version_;
    poked_ = true;  // read the stored secrets now, not at the next retry
  }
  keeper_cv_.notify_all();
}

Outcome<void> SecretsStore::flush(bool report) {
  std::lock_guard writing(write_mu_);
  Secrets snapshot;
  std::uint64_t version = 0;
  bool fresh = false;
  {
    std::lock_guard lock(mu_);
    if (!loaded_ || !dirty_) return {};
    snapshot = secrets_;
    version = version_;
    fresh = fresh_;
  }
  auto written = write(secrets_text(snapshot), fresh);
  if (!written) {
    keeper_cv_.notify_all();  // the keyring thread takes over the write
    if (report) return std::unexpected(report_vault_error(written.error()));
    WEXA_LOG(logs::Level::Warn, kTarget, "device secrets not written", {"error", written.error()});
    return std::unexpected(plain(keys::vault));
  }
  std::lock_guard lock(mu_);
  if (version_ == version) dirty_ = false;
  return {};
}

Outcome<void> SecretsStore::stage(const std::function<bool(Secrets&)>& change) {
  std::lock_guard writing(write_mu_);
  Secrets next;
  std::uint64_t version = 0;
  bool fresh = false;
  {
    std::lock_guard lock(mu_);
    if (!loaded_) return std::unexpected(plain(keys::vault));
    next = secrets_;
    version = version_;
    fresh = fresh_;
  }
  if (!change(next)) return {};
  if (auto saved = save(next, fresh); !saved) return saved;
  bool behind = false;
  {
    std::lock_guard lock(mu_);
    if (version_ == version) {
      secrets_ = std::move(next);
      dirty_ = false;
    } else {
      // A change made meanwhile without the store lock: both stand, and the store is
      // brought up to date afterwards.
      change(secrets_);
      dirty_ = true;
      behind = true;
    }
    ++version_;
  }
  if (behind) changed();
  return {};
}

void SecretsStore::force(const std::function<void(Secrets&)>& change) {
  {
    std::lock_guard lock(mu_);
    if (!loaded_) return;
    change(secrets_);
    ++version_;
    dirty_ = true;
  }
}

Secrets SecretsStore::secrets() const {
  std::lock_guard lock(mu_);
  return secrets_;
}

bool SecretsStore::stored() const {
  std::lock_guard lock(mu_);
  return loaded_ && !dirty_;
}

}  // namespace wexa_app::engine
